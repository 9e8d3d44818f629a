// The real build/signwall-join with the embedded store (File= in [database]), as an organiser runs
// it: no server, no user, no init-db. Its first start makes the file beside the program; a kill in
// the middle of a burst of sign-ins loses none that a phone was told of.
#include "JoinHttp.h"

#include "intake/SignInOpenid.h"
#include "intake/SqliteSignInStore.h"
#include "intake/StopSignal.h"
#include "support/JoinProcess.h"
#include "support/TempFolder.h"

#include <QFile>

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

std::vector<SignInRow> wallReads(const QString& file)
{
    SignInSettings settings;
    settings.file = file;
    settings.cmdExecTimeoutMs = 10'000;
    return SqliteSignInStore(settings, std::make_shared<StopSignal>()).readSignIns(event);
}

QString integrityOf(const QString& file)
{
    SqliteDatabase database(file, SqliteDatabase::Access::ReadOnly, std::make_shared<StopSignal>());
    const auto rows = database.query("PRAGMA integrity_check", {}, 10s);
    return rows.empty() || !rows[0][0] ? QString() : QString::fromUtf8(*rows[0][0]);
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
    for (int p = 0; p < 4; ++p)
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
        return acknowledged.size() >= 40;
    };
    for (int waited = 0; !enough() && waited < 600; ++waited)
        std::this_thread::sleep_for(100ms);
    first.kill();
    killed = true;
    for (std::thread& phone : phones)
        phone.join();
    ASSERT_GE(acknowledged.size(), 40u);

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

} // namespace
} // namespace signwall
