// The real build/signwall-join with the embedded store (File= in [database]), as an organiser runs
// it: no server, no user, no init-db. Its first start makes the file beside the program; a kill in
// the middle of a burst of sign-ins loses none that a phone was told of; the file it writes opens
// in any SQLite tool; a file of the first layout is brought up to date at its start, and a kill in
// the middle of that leaves it as it was.
#include "JoinHttp.h"

#include "intake/SignInOpenid.h"
#include "intake/SqliteSchema.h"
#include "intake/SqliteSignInStore.h"
#include "intake/StopSignal.h"
#include "support/JoinProcess.h"
#include "support/SignInFile.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace signwall {
namespace {

using namespace std::chrono_literals;

const QString event = QStringLiteral("活动1");

std::vector<SignInRow> wallReads(const QString& file, const QString& eventId = event)
{
    SignInSettings settings;
    settings.file = file;
    settings.cmdExecTimeoutMs = 10'000;
    return SqliteSignInStore(settings, std::make_shared<StopSignal>()).readSignIns(eventId);
}

QString valueOf(const QString& file, const char* sql)
{
    SqliteDatabase database(file, SqliteDatabase::Access::ReadOnly, std::make_shared<StopSignal>());
    const auto rows = database.query(sql, {}, 10s);
    return rows.empty() || !rows[0][0] ? QString() : QString::fromUtf8(*rows[0][0]);
}

QString integrityOf(const QString& file)
{
    return valueOf(file, "PRAGMA integrity_check");
}

// What Python's own sqlite3 module, with nothing of this system loaded, makes of the file: its
// integrity check, and for each id asked the event's rows as a technician reads them, by the id in
// compared form.
QJsonObject pythonReads(const QString& file, const QStringList& asked)
{
    static const char script[] = R"(
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
rows = {}
for asked in sys.argv[2:]:
    key = asked.rstrip(" ").casefold()
    rows[asked] = db.execute("SELECT openid, name, pic FROM qd_detail WHERE qdkey = ? "
                             "ORDER BY qdrq", (key,)).fetchall()
print(json.dumps({
    "integrity": db.execute("PRAGMA integrity_check").fetchone()[0],
    "rows": rows,
    "by_id_as_typed": db.execute("SELECT count(*) FROM qd_detail WHERE qdid = 'Gala'").fetchone()[0],
}))
)";
    QProcess python;
    python.start(QStringLiteral("python3"),
                 QStringList{QStringLiteral("-c"), QString::fromUtf8(script), file} + asked);
    if (!python.waitForFinished(60'000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 could not read the file: "
                      << python.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// File=signins.db is the program's folder's, wherever it is started from: its first start makes
// the file with its tables, and a phone's sign-in reaches the wall's read of it.
TEST(JoinFileProgramTest, TheFirstStartMakesTheFileBesideTheProgram)
{
    test::JoinProcess join;
    const test::TempFolder elsewhere;
    join.writeFileSettings(QStringLiteral("signins.db"), {event});
    join.runFrom(elsewhere.path());
    ASSERT_TRUE(join.start()) << join.standardOutput().toStdString()
                              << join.standardError().toStdString();
    const QString file = join.folder().path() + QStringLiteral("signins.db");
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(elsewhere.path() + QStringLiteral("signins.db")));
    EXPECT_TRUE(join.standardOutput().contains(("created " + file).toUtf8()));

    const test::HttpReply posted = test::JoinClient(quint16(join.port())).signIn(event, "文件");
    EXPECT_EQ(posted.status, 303) << posted.error;
    const std::vector<SignInRow> rows = wallReads(file);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, QStringLiteral("文件"));
    EXPECT_EQ(rows[0].openid, SignInOpenid(event, QString::fromLatin1(posted.cookieToken())));
    EXPECT_TRUE(join.stop());
}

// --init-db with File= makes the file and its tables too, and says so; again, it finds them.
TEST(JoinFileProgramTest, InitDbMakesTheFileAndSaysSo)
{
    test::JoinProcess join;
    join.writeFileSettings(QStringLiteral("signins.db"), {event});
    const QString file = join.folder().path() + QStringLiteral("signins.db");
    ASSERT_EQ(join.initDb(), 0) << join.standardError().toStdString();
    const QString said = QString::fromUtf8(join.standardOutput());
    EXPECT_TRUE(said.contains(QStringLiteral("created ") + file + QLatin1Char('\n')))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("created qd_detail\n")));
    EXPECT_TRUE(said.contains(
        QStringLiteral("the sign-in file %1 is ready for signwall-join\n").arg(file)));
    ASSERT_EQ(join.initDb(), 0);
    EXPECT_EQ(QString::fromUtf8(join.standardOutput()).count(QStringLiteral("created")), 3);
}

// Neither Server= nor File=, or both: it says which and does not start, nor makes a file.
TEST(JoinFileProgramTest, NeitherOrBothStoresRefuseToStart)
{
    const struct {
        const char* what;
        QByteArray database;
        QString says;
    } cases[] = {
        {"neither", "", QStringLiteral("no sign-in store: set File=signins.db")},
        {"both", "Server=127.0.0.1\nFile=signins.db\n",
         QStringLiteral("both Server= and File= in [database]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::JoinProcess join;
        join.folder().write(QStringLiteral("signwall.ini"),
                            "[database]\n" + c.database
                                + "[join]\nListen=127.0.0.1:0\nPublicUrl=http://127.0.0.1:9\n"
                                  "Events=活动1\n");
        EXPECT_FALSE(join.start());
        EXPECT_TRUE(QString::fromUtf8(join.standardError()).contains(c.says))
            << join.standardError().toStdString();
        EXPECT_EQ(join.initDb(), 1);
        EXPECT_FALSE(QFile::exists(join.folder().path() + QStringLiteral("signins.db")));
    }
}

// kill -9 in the middle of a burst of sign-ins: after a restart every sign-in a phone was told of
// (303) is in the file, once, and the file is whole.
TEST(JoinFileProgramTest, AKillInABurstLosesNoAcknowledgedSignIn)
{
    const test::TempFolder data;
    const QString file = data.path() + QStringLiteral("signins.db");
    test::JoinProcess first;
    first.writeFileSettings(file, {event});
    ASSERT_TRUE(first.start()) << first.standardError().toStdString();

    std::mutex mutex;
    std::set<QString> acknowledged;
    std::atomic<bool> killed{false};
    std::vector<std::thread> phones;
    // Enough phones at once that sign-ins wait for the commit ahead and go in together.
    for (int p = 0; p < 16; ++p)
        phones.emplace_back([&, p] {
            const test::JoinClient client(quint16(first.port()));
            for (int i = 0; !killed || i % 8 != 0; ++i) { // a few more after the kill
                const test::HttpReply reply =
                    client.signIn(event, QStringLiteral("来宾%1-%2").arg(p).arg(i).toUtf8());
                if (reply.status == 303) {
                    std::lock_guard lock(mutex);
                    acknowledged.insert(
                        SignInOpenid(event, QString::fromLatin1(reply.cookieToken())));
                }
            }
        });
    const auto enough = [&] {
        std::lock_guard lock(mutex);
        return acknowledged.size() >= 60;
    };
    for (int waited = 0; !enough() && waited < 600; ++waited)
        std::this_thread::sleep_for(100ms);
    first.kill();
    killed = true;
    for (std::thread& phone : phones)
        phone.join();
    ASSERT_GE(acknowledged.size(), 60u);

    test::JoinProcess second;
    second.writeFileSettings(file, {event});
    ASSERT_TRUE(second.start()) << second.standardError().toStdString();
    std::set<QString> stored;
    size_t rows = 0;
    for (const SignInRow& row : wallReads(file)) {
        stored.insert(row.openid);
        ++rows;
    }
    EXPECT_EQ(rows, stored.size()); // no phone twice
    for (const QString& openid : acknowledged)
        EXPECT_TRUE(stored.count(openid)) << openid.toStdString();
    EXPECT_EQ(integrityOf(file), QStringLiteral("ok"));
    EXPECT_TRUE(second.stop());
}

// What the page writes opens in any SQLite tool: Python's sqlite3 with nothing of ours loaded
// checks the file and reads every event's sign-ins, for its id in any letter case and with
// trailing spaces, as the wall reads them; a technician's count by the id as typed works too.
TEST(JoinFileProgramTest, AnySqliteToolReadsTheFileAsTheWallDoes)
{
    const QStringList events = {QStringLiteral("Gala"), QStringLiteral("GALA"),
                                QStringLiteral("年会")};
    test::JoinProcess join;
    join.writeFileSettings(QStringLiteral("signins.db"), events);
    ASSERT_TRUE(join.start()) << join.standardError().toStdString();
    const test::JoinClient client(quint16(join.port()));
    for (int i = 0; i < 9; ++i) {
        const QString& to = events[i % 3];
        EXPECT_EQ(client.signIn(to, QStringLiteral("来宾%1").arg(i).toUtf8()).status, 303);
    }
    EXPECT_TRUE(join.stop());
    const QString file = join.folder().path() + QStringLiteral("signins.db");

    const QStringList asked = {QStringLiteral("gala"), QStringLiteral("GALA  "),
                               QStringLiteral("Gala"), QStringLiteral("年会 "),
                               QStringLiteral("Gala2")};
    const QJsonObject read = pythonReads(file, asked);
    EXPECT_EQ(read[QStringLiteral("integrity")].toString(), QStringLiteral("ok"));
    EXPECT_EQ(read[QStringLiteral("by_id_as_typed")].toInt(), 3);
    const std::map<QString, size_t> expected = {{QStringLiteral("gala"), 6},
                                                {QStringLiteral("GALA  "), 6},
                                                {QStringLiteral("Gala"), 6},
                                                {QStringLiteral("年会 "), 3},
                                                {QStringLiteral("Gala2"), 0}};
    for (const QString& id : asked) {
        SCOPED_TRACE(id.toStdString());
        const std::vector<SignInRow> wall = wallReads(file, id);
        const QJsonArray python = read[QStringLiteral("rows")].toObject()[id].toArray();
        EXPECT_EQ(wall.size(), expected.at(id));
        ASSERT_EQ(size_t(python.size()), wall.size());
        for (size_t i = 0; i < wall.size(); ++i) {
            const QJsonArray row = python[qsizetype(i)].toArray();
            EXPECT_EQ(row[0].toString(), wall[i].openid);
            EXPECT_EQ(row[1].toString(), wall[i].name);
            EXPECT_EQ(row[2].toString(), wall[i].pic);
        }
    }
}

// A first layout's file of an event's worth of sign-ins: killed in the middle of bringing it up to
// date, the file is as it was (the wall reads every sign-in, the layout is the old one, the file is
// whole); the next start brings it up to date and says so, and nothing is lost.
TEST(JoinFileProgramTest, AKillInTheMiddleOfTheUpgradeLeavesTheOldFileAndTheNextStartEndsIt)
{
    constexpr int rows = 150'000;
    const QStringList events = {event, QStringLiteral("其他")};
    const test::TempFolder data;
    const QString file = data.path() + QStringLiteral("signins.db");
    test::makeFirstLayoutFile(file, rows, events);
    const size_t eventRows = wallReads(file).size();
    ASSERT_EQ(eventRows, size_t(rows / 2));

    test::JoinProcess first;
    first.writeFileSettings(file, events);
    const QString log = file + QStringLiteral("-wal");
    // The copy under way: its pages spill into the log long before its commit.
    const bool served = first.start(60'000, [&] { return QFileInfo(log).size() > (4 << 20); });
    ASSERT_FALSE(served) << "the upgrade ended before the kill: make the file larger";
    first.kill();
    EXPECT_EQ(valueOf(file, "PRAGMA user_version"), QStringLiteral("0"));
    EXPECT_EQ(wallReads(file).size(), eventRows);
    EXPECT_EQ(integrityOf(file), QStringLiteral("ok"));

    test::JoinProcess second;
    second.writeFileSettings(file, events);
    ASSERT_TRUE(second.start(60'000)) << second.standardError().toStdString();
    EXPECT_TRUE(second.standardOutput().contains(
        QStringLiteral("brought %1 up to the current layout, with its %2 sign-ins")
            .arg(file)
            .arg(rows)
            .toUtf8()))
        << second.standardOutput().toStdString();
    EXPECT_TRUE(second.stop());
    EXPECT_EQ(valueOf(file, "PRAGMA user_version"), QString::number(SqliteSchema::currentLayout));
    EXPECT_EQ(wallReads(file).size(), eventRows);
    EXPECT_EQ(pythonReads(file, {})[QStringLiteral("integrity")].toString(), QStringLiteral("ok"));
}

} // namespace
} // namespace signwall
