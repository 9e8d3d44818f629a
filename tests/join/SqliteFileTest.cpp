// The embedded store's file as other programs find it: its statements use their indexes, and a
// file of the first layout (qdid with a collation of the programs' own) is read by the wall as it
// is and brought up to the current layout by the page, with every sign-in, id and order kept.
#include "JoinStores.h"

#include "intake/SqliteSchema.h"
#include "intake/SqliteSignInStore.h"
#include "intake/StopSignal.h"
#include "join/SignInToken.h"
#include "join/SqliteJoinStore.h"
#include "support/TempFolder.h"

#include <chrono>
#include <map>

namespace signwall {
namespace {

using namespace std::chrono_literals;
using test::fakeJpeg;

const QStringList events = {QStringLiteral("Gala"), QStringLiteral("gala "), QStringLiteral("GALA"),
                            QStringLiteral("年会")};

SignInSettings fileSettings(const QString& file)
{
    SignInSettings settings;
    settings.file = file;
    settings.cmdExecTimeoutMs = 10'000;
    settings.join.publicUrl = QStringLiteral("http://192.168.1.20:8080");
    settings.join.events = events;
    return settings;
}

QString valueOf(const QString& file, const char* sql)
{
    SqliteDatabase database(file, SqliteDatabase::Access::ReadOnly, std::make_shared<StopSignal>());
    const auto rows = database.query(sql, {}, 10s);
    return rows.empty() || !rows[0][0] ? QString() : QString::fromUtf8(*rows[0][0]);
}

// What the wall reads of each event, as openid and name lines in order.
QStringList wallReadsOf(const QString& file, const QString& eventId)
{
    QStringList lines;
    for (const SignInRow& row :
         SqliteSignInStore(fileSettings(file), std::make_shared<StopSignal>()).readSignIns(eventId))
        lines << row.openid + QLatin1Char(' ') + row.name + QLatin1Char(' ') + row.pic;
    return lines;
}

// The wall's read of an event and the phone's look-up search their indexes, as on the server:
// neither reads the whole table as an event's sign-ins grow.
TEST(SqliteFileTest, TheWallsReadAndThePhonesLookUpUseTheirIndexes)
{
    test::SignInFile file;
    SqliteDatabase database(file.path(), SqliteDatabase::Access::ReadOnly,
                            std::make_shared<StopSignal>());
    using Value = SqliteDatabase::Value;
    const struct {
        const char* sql;
        std::vector<Value> parameters;
        const char* plan; // the whole of it
    } cases[] = {
        {SqliteSchema::readEvent,
         {Value::text(QStringLiteral("gala"))},
         "SEARCH qd_detail USING INDEX qd_detail_by_event (qdkey=?)"},
        {SqliteSchema::readPhone,
         {Value::text(QStringLiteral("gala")), Value::text(QStringLiteral("o1"))},
         "SEARCH qd_detail USING INDEX qd_detail_by_phone (qdkey=? AND openid=?)"},
    };
    for (const auto& c : cases) {
        const QByteArray explain = QByteArray("EXPLAIN QUERY PLAN ") + c.sql;
        QStringList plan;
        for (const auto& row : database.query(explain.constData(), c.parameters, 10s))
            plan << QString::fromUtf8(row.back().value_or(QByteArray()));
        EXPECT_EQ(plan.join(QLatin1Char('\n')).toStdString(), std::string(c.plan));
    }
}

// A file of the first layout: the wall reads it as it is; the page's first start brings it up to
// date in one go, after which the wall reads the same rows, in the same order, for every form of
// an event's id; the ids are kept and the next is past the old ones; the file needs nothing of
// the programs' own to be checked; the next start finds nothing to do; sign-ins go on.
TEST(SqliteFileTest, AFirstLayoutFileIsBroughtUpToDateWithEverySignIn)
{
    test::TempFolder folder;
    const QString file = folder.path() + QStringLiteral("signins.db");
    test::makeFirstLayoutFile(file, 40, events);
    EXPECT_EQ(valueOf(file, "PRAGMA user_version"), QStringLiteral("0"));
    const QString idsBefore =
        valueOf(file, "SELECT group_concat(id) FROM (SELECT id FROM qd_detail ORDER BY id)");
    const QString nextBefore =
        valueOf(file, "SELECT seq FROM sqlite_sequence WHERE name = 'qd_detail'");
    std::map<QString, QStringList> before;
    for (const QString& asked : {QStringLiteral("gala"), QStringLiteral("GALA  "),
                                 QStringLiteral("年会"), QStringLiteral("Gala2")})
        before[asked] = wallReadsOf(file, asked);
    ASSERT_EQ(before[QStringLiteral("gala")].size(), 30); // 3 of every 4 rows, ids 1 and 42 gone
    EXPECT_EQ(before[QStringLiteral("GALA  ")], before[QStringLiteral("gala")]);
    EXPECT_TRUE(before[QStringLiteral("Gala2")].isEmpty());

    const auto store =
        std::make_unique<SqliteJoinStore>(fileSettings(file), std::make_shared<StopSignal>());
    const QStringList said = store->prepare();
    EXPECT_EQ(said, QStringList{QStringLiteral("brought %1 up to the current layout, with its 40 "
                                               "sign-ins: any SQLite tool reads it now")
                                    .arg(file)});
    EXPECT_EQ(valueOf(file, "PRAGMA user_version"), QString::number(SqliteSchema::currentLayout));
    EXPECT_EQ(valueOf(file, "SELECT sql FROM sqlite_schema WHERE name = 'qd_detail'")
                  .contains(QLatin1String(SqliteSchema::legacyEventCollation)),
              false);
    EXPECT_EQ(valueOf(file, "SELECT count(*) FROM sqlite_schema WHERE sql LIKE '%signwall_ci%'"),
              QStringLiteral("0"));
    EXPECT_EQ(valueOf(file, "SELECT group_concat(id) FROM (SELECT id FROM qd_detail ORDER BY id)"),
              idsBefore);
    EXPECT_EQ(valueOf(file, "SELECT seq FROM sqlite_sequence WHERE name = 'qd_detail'"),
              nextBefore);
    EXPECT_EQ(valueOf(file, "SELECT count(*) FROM sqlite_sequence"), QStringLiteral("1"));
    for (const auto& [asked, rows] : before)
        EXPECT_EQ(wallReadsOf(file, asked), rows) << asked.toStdString();
    EXPECT_EQ(valueOf(file, "PRAGMA integrity_check"), QStringLiteral("ok"));

    EXPECT_EQ(std::make_unique<SqliteJoinStore>(fileSettings(file), std::make_shared<StopSignal>())
                  ->prepare(),
              QStringList());
    store->signIn(QStringLiteral("gala "), SignInToken::make(), QStringLiteral("新来的"),
                  fakeJpeg());
    const QStringList after = wallReadsOf(file, QStringLiteral("Gala"));
    ASSERT_EQ(after.size(), 31);
    EXPECT_TRUE(after.last().contains(QStringLiteral("新来的")));
    EXPECT_GT(valueOf(file, "SELECT max(id) FROM qd_detail").toInt(), nextBefore.toInt());
}

} // namespace
} // namespace signwall
