#include "check/JoinCheck.h"

#include "check/CheckReport.h"
#include "check/InstallationCheck.h"
#include "check/SettingsCheck.h"
#include "intake/StopSignal.h"
#include "join/DatabaseSetup.h"
#include "join/JoinConnection.h"
#include "join/JoinServer.h"
#include "join/JoinService.h"
#include "support/FileMode.h"
#include "support/PrivateMariaDb.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace signwall {
namespace {

using test::PrivateMariaDb;
using Verdict = CheckFinding::Verdict;

const QString event = QStringLiteral("活动1");
const QString joinPassword = QStringLiteral("join-pass-1");

// A real signwall-join in the test's process: its service and HTTP server on 127.0.0.1, with
// the sign-in database of `settings`, serving at `publicUrl` what it believes its address is.
class RunningJoin {
public:
    RunningJoin(SignInSettings settings, int port, const QString& publicUrl)
    {
        settings.join.listen = QStringLiteral("127.0.0.1:%1").arg(port);
        settings.join.publicUrl = publicUrl;
        // The cases sign in many times from 127.0.0.1 within a minute.
        settings.join.perAddressPerMinute = 10'000;
        service_ = std::make_unique<JoinService>(settings, stop_);
        server_ = std::make_unique<JoinServer>(*service_, settings);
    }
    ~RunningJoin()
    {
        stop_->request();
        server_.reset();
    }

private:
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
    std::unique_ptr<JoinService> service_;
    std::unique_ptr<JoinServer> server_;
};

QString url(int port)
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// The sign-in database as an installation has it (the wall's user and table, signwall-join's
// tables made by init-db), with join users of several grants, and two signwall-joins on it:
// one as it should run, and one started with a PublicUrl that no longer reaches it, as when the
// address was changed in signwall.ini and the service was not restarted. Shared by the cases.
class JoinCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        db_ = new PrivateMariaDb;
        const auto user = [](const char* name, const QString& grants) {
            db_->exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'")
                          .arg(QLatin1String(name), joinPassword));
            for (const QString& grant : grants.split(QLatin1Char(';')))
                db_->exec(QStringLiteral("GRANT %1 TO '%2'@'%'").arg(grant, QLatin1String(name)));
        };
        user("wall_join", QStringLiteral("SELECT, INSERT, UPDATE, DELETE, CREATE ON wx_tavrin.*"));
        auto stop = std::make_shared<StopSignal>();
        JoinConnection setup(serviceSettings(QStringLiteral("wall_join")), stop);
        DatabaseSetup::run(setup);
        // The grants the README asks for, without DELETE.
        user("join_nodelete", QStringLiteral("SELECT, INSERT, UPDATE ON wx_tavrin.*"));
        user("join_readonly", QStringLiteral("SELECT ON wx_tavrin.*"));

        goodPort_ = test::freeLocalPort();
        good_ = new RunningJoin(serviceSettings(QStringLiteral("wall_join")), goodPort_,
                                url(goodPort_));
        stalePort_ = test::freeLocalPort();
        stale_ = new RunningJoin(serviceSettings(QStringLiteral("wall_join")), stalePort_,
                                 url(test::freeLocalPort()));
    }
    static void TearDownTestSuite()
    {
        delete stale_;
        delete good_;
        delete db_;
        stale_ = good_ = nullptr;
        db_ = nullptr;
    }

    static SignInSettings serviceSettings(const QString& user)
    {
        SignInSettings s = db_->settings();
        s.join.userName = user;
        s.join.password = joinPassword;
        s.join.events = QStringList{event, QLatin1String(JoinCheck::testEvent)};
        return s;
    }

    // The Join section of the check of `eventId`, with `join` as the [join] lines of signwall.ini.
    CheckReport check(const QString& eventId, const QString& join) const
    {
        const QString text =
            QStringLiteral("[database]\nServer=127.0.0.1\nPort=%1\nUser_Name=%2\nPassword=%3\n"
                           "LoginTimeout=2\n%4")
                .arg(db_->port())
                .arg(QLatin1String(PrivateMariaDb::user), QLatin1String(PrivateMariaDb::password),
                     join);
        const QString file = folder_.write(QStringLiteral("signwall.ini"), text.toUtf8());
        EXPECT_TRUE(test::setFileMode(file, 0600));
        CheckReport report(eventId, file);
        SettingsCheck settings(file);
        settings.run(report);
        FetchLimits limits;
        limits.stallTimeout = std::chrono::seconds(2);
        limits.totalTimeout = std::chrono::seconds(4);
        JoinCheck(settings, 5, limits, std::chrono::seconds(5)).run(eventId, report);
        return report;
    }

    static QString joinLines(int port, const QString& events, const QString& user)
    {
        return QStringLiteral("[join]\nPublicUrl=%1/\nEvents=%2\nUser_Name=%3\nPassword=%4\n")
            .arg(url(port), events, user, joinPassword);
    }

    static int rows(const QString& table, const QString& eventId)
    {
        return db_
            ->value(QStringLiteral("SELECT COUNT(*) FROM wx_tavrin.%1 WHERE qdid = '%2'")
                        .arg(table, eventId))
            .toInt();
    }

    static inline PrivateMariaDb* db_ = nullptr;
    static inline RunningJoin* good_ = nullptr;
    static inline RunningJoin* stale_ = nullptr;
    static inline int goodPort_ = 0;
    static inline int stalePort_ = 0;
    test::TempFolder folder_;
};

QString all(const CheckFinding& f)
{
    return QStringList{f.what, f.details.join(QLatin1Char('\n')), f.reason, f.fix}.join(
        QLatin1Char('\n'));
}

QString all(const std::vector<CheckFinding>& findings)
{
    QStringList lines;
    for (const CheckFinding& f : findings)
        lines << all(f);
    return lines.join(QLatin1String("\n--\n"));
}

// The first finding whose line starts with `what`.
std::optional<CheckFinding> findingOf(const std::vector<CheckFinding>& findings,
                                      const QString& what)
{
    for (const CheckFinding& f : findings)
        if (f.what.startsWith(what))
            return f;
    return std::nullopt;
}

TEST_F(JoinCheckTest, AWorkingSetUpPassesAndLeavesNoRowBehind)
{
    const QString events = event + QStringLiteral(",") + QLatin1String(JoinCheck::testEvent);
    const CheckReport report = check(event, joinLines(goodPort_, events, "wall_join"));
    const auto join = report.section(QLatin1String(JoinCheck::section));
    ASSERT_FALSE(join.empty());
    for (const CheckFinding& f : join)
        EXPECT_EQ(f.verdict, Verdict::Passed) << all(f).toStdString();
    const auto photo = findingOf(join, QStringLiteral("test photo comes back through /a/"));
    ASSERT_TRUE(photo) << all(join).toStdString();
    EXPECT_EQ(photo->what, QStringLiteral("test photo comes back through /a/: JPEG 640×640"));
    EXPECT_TRUE(photo->details.join(QLatin1Char('\n')).contains(url(goodPort_) + "/a/"));
    // The page of the event as the wall's join code gives it: the id percent-encoded.
    const QString page = url(goodPort_) + QStringLiteral("/e/")
                         + QString::fromLatin1(QUrl::toPercentEncoding(event));
    EXPECT_TRUE(findingOf(join, QStringLiteral("sign-in page: ") + page))
        << all(join).toStdString();

    // The test sign-in is gone, and nothing was ever written for the wall's own event.
    EXPECT_EQ(rows(QStringLiteral("qd_detail"), QLatin1String(JoinCheck::testEvent)), 0);
    EXPECT_EQ(rows(QStringLiteral("signwall_avatar"), QLatin1String(JoinCheck::testEvent)), 0);
    EXPECT_EQ(rows(QStringLiteral("qd_detail"), event), 0);
    EXPECT_EQ(rows(QStringLiteral("signwall_avatar"), event), 0);
}

// signwall-join takes one sign-in per name and event. A test sign-in the join user may not
// remove stays with its name, and the next run of the check still gets its photo back.
TEST_F(JoinCheckTest, ATestSignInLeftBehindDoesNotStopTheNextRun)
{
    const QString both = event + QStringLiteral(",") + QLatin1String(JoinCheck::testEvent);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const CheckReport report = check(event, joinLines(goodPort_, both, "join_nodelete"));
        const auto join = report.section(QLatin1String(JoinCheck::section));
        const auto photo = findingOf(join, QStringLiteral("test photo comes back through /a/"));
        ASSERT_TRUE(photo) << all(join).toStdString();
        EXPECT_EQ(photo->verdict, Verdict::Passed) << all(*photo).toStdString();
        EXPECT_TRUE(findingOf(join, QStringLiteral("test sign-in left in the database")));
    }
    EXPECT_EQ(rows(QStringLiteral("qd_detail"), QLatin1String(JoinCheck::testEvent)), 2);
    db_->exec(QStringLiteral("DELETE FROM wx_tavrin.qd_detail"));
    db_->exec(QStringLiteral("DELETE FROM wx_tavrin.signwall_avatar"));
}

struct FailureCase {
    const char* name;
    QString eventId;
    QString join; // the [join] lines
    Verdict verdict;
    QString what;   // the finding's line starts so
    QString reason; // its why holds this
    QString fix;    // its fix holds this
    QString test;   // the finding on the test photo starts so
    // The value of SignInSettings::joinPasswordVariable during the check; unset when null.
    const char* passwordVariable = nullptr;
};

TEST_F(JoinCheckTest, EachFailureIsNamedWithWhyAndFix)
{
    const QString both = event + QStringLiteral(",") + QLatin1String(JoinCheck::testEvent);
    const int nobody = test::freeLocalPort();
    const FailureCase cases[] = {
        {"address not answering", event, joinLines(nobody, both, "wall_join"), Verdict::Failed,
         QStringLiteral("sign-in page: %1/e/").arg(url(nobody)),
         QStringLiteral("nothing answers at 127.0.0.1:%1").arg(nobody),
         QStringLiteral("start signwall-join"), QStringLiteral("test photo: not tried")},
        {"event not listed anywhere", QStringLiteral("活动9"),
         joinLines(goodPort_, both, "wall_join"), Verdict::Failed,
         QStringLiteral("event \"活动9\" is not in Events="),
         QStringLiteral("a phone that scans the wall's code is told “没有这个活动”"),
         QStringLiteral("add 活动9 to Events= in [join], then restart signwall-join"),
         QStringLiteral("test photo comes back")},
        // Listed in the file, but the running service was started before it was added.
        {"event listed but not by the running service", QStringLiteral("活动9"),
         joinLines(goodPort_, both + QStringLiteral(",活动9"), "wall_join"), Verdict::Failed,
         QStringLiteral("sign-in page: "), QStringLiteral("404 “没有这个活动”"),
         QStringLiteral("restart signwall-join"), QStringLiteral("test photo comes back")},
        {"user without INSERT grant", event, joinLines(goodPort_, both, "join_readonly"),
         Verdict::Failed, QStringLiteral("join user join_readonly may not sign attendees in"),
         QStringLiteral("服务器忙"),
         QStringLiteral("GRANT INSERT ON wx_tavrin.qd_detail TO 'join_readonly'@'%'"),
         QStringLiteral("test photo: not tried")},
        {"wrong password", event,
         joinLines(goodPort_, both, "wall_join").replace(joinPassword, "wrong-pass"),
         Verdict::Failed, QStringLiteral("cannot log in to 127.0.0.1:"),
         QStringLiteral("User_Name=wall_join"), QStringLiteral("SIGNWALL_JOIN_DB_PASSWORD"),
         QStringLiteral("test photo: not tried")},
        // Set, even empty, the variable takes the place of the private file's Password=: that
        // is not a file open to other users.
        {"password variable set but empty", event, joinLines(goodPort_, both, "wall_join"),
         Verdict::Failed, QStringLiteral("cannot log in to 127.0.0.1:"),
         QStringLiteral("User_Name=wall_join"), QStringLiteral("SIGNWALL_JOIN_DB_PASSWORD"),
         QStringLiteral("test photo: not tried"), ""},
        // The page answers at PublicUrl, but the service stores avatar addresses of another.
        {"avatar not served", event, joinLines(stalePort_, both, "wall_join"), Verdict::Failed,
         QStringLiteral("test photo: not served back"), QStringLiteral("cannot connect"),
         QStringLiteral("restart it"), QStringLiteral("test photo: not served back")},
        {"test sign-in cannot be removed", event, joinLines(goodPort_, both, "join_nodelete"),
         Verdict::Warning, QStringLiteral("test sign-in left in the database"),
         QStringLiteral("may not DELETE"),
         QStringLiteral("DELETE FROM wx_tavrin.qd_detail WHERE qdid = 'signwall-check'"),
         QStringLiteral("test photo comes back")},
        {"no test event", event, joinLines(goodPort_, event, "wall_join"), Verdict::Warning,
         QStringLiteral("test photo: not sent"), QStringLiteral("no wall shows"),
         QStringLiteral("add signwall-check to Events="), QStringLiteral("test photo: not sent")},
        {"no PublicUrl", event,
         joinLines(goodPort_, both, "wall_join").remove(QRegularExpression("PublicUrl=.*\n")),
         Verdict::Failed, QStringLiteral("sign-in page: no address"), QStringLiteral("PublicUrl="),
         QStringLiteral("set PublicUrl= in [join]"), QStringLiteral("test photo: not tried")},
    };
    for (const FailureCase& c : cases) {
        if (c.passwordVariable && !*c.passwordVariable && test::onWindows)
            continue; // a variable set to nothing is removed on Windows (set NAME= in cmd too)
        SCOPED_TRACE(c.name);
        if (c.passwordVariable)
            qputenv(SignInSettings::joinPasswordVariable, c.passwordVariable);
        const CheckReport report = check(c.eventId, c.join);
        qunsetenv(SignInSettings::joinPasswordVariable);
        const auto join = report.section(QLatin1String(JoinCheck::section));
        const std::optional<CheckFinding> f = findingOf(join, c.what);
        ASSERT_TRUE(f) << all(join).toStdString();
        EXPECT_EQ(f->verdict, c.verdict) << all(*f).toStdString();
        EXPECT_TRUE(f->reason.contains(c.reason)) << all(*f).toStdString();
        EXPECT_TRUE(f->fix.contains(c.fix)) << all(*f).toStdString();
        EXPECT_TRUE(findingOf(join, c.test)) << all(join).toStdString();
        EXPECT_EQ(report.passed(), c.verdict != Verdict::Failed) << all(join).toStdString();
        // Whatever failed, the wall's events never got a row from the check.
        EXPECT_EQ(rows(QStringLiteral("qd_detail"), event), 0);
        EXPECT_EQ(rows(QStringLiteral("qd_detail"), QStringLiteral("活动9")), 0);
        db_->exec(QStringLiteral("DELETE FROM wx_tavrin.qd_detail"));
        db_->exec(QStringLiteral("DELETE FROM wx_tavrin.signwall_avatar"));
    }
}

// signwall-join's HTTPS key is held to the rule of the password's file: a key others may read
// is warned of with the chmod that fixes it; one of the two files alone fails, as signwall-join
// does not start with it.
TEST_F(JoinCheckTest, TheHttpsFilesAreBothSetAndTheKeyPrivate)
{
    const QString cert = folder_.write(QStringLiteral("join.pem"), "certificate");
    const QString key = folder_.write(QStringLiteral("join.key"), "key");
    // Windows' access lists know no group: a key others may read is shown as 0644 there.
    const QString groupMayRead = test::onWindows ? QStringLiteral("0644") : QStringLiteral("0640");
    const QString anyoneMayRead = test::onWindows ? QStringLiteral("0644") : QStringLiteral("0604");
    const struct {
        const char* name;
        QString lines;                  // besides the working [join] lines
        int mode;                       // of the key file
        std::optional<Verdict> verdict; // of the finding; none: there is none
        QString what;
        QString says; // its why and fix hold this
    } cases[] = {
        {"private key", QStringLiteral("CertFile=%1\nKeyFile=%2\n").arg(cert, key), 0600,
         std::nullopt, QString(), QString()},
        {"key its group may read", QStringLiteral("CertFile=%1\nKeyFile=%2\n").arg(cert, key), 0640,
         Verdict::Warning, QStringLiteral("KeyFile %1 may be read by others").arg(key),
         groupMayRead},
        {"key anyone may read", QStringLiteral("CertFile=%1\nKeyFile=%2\n").arg(cert, key), 0604,
         Verdict::Warning, QStringLiteral("KeyFile %1 may be read by others").arg(key),
         anyoneMayRead},
        {"certificate without key", QStringLiteral("CertFile=%1\n").arg(cert), 0600,
         Verdict::Failed, QStringLiteral("HTTPS: CertFile= without KeyFile="),
         QStringLiteral("both")},
        {"key without certificate", QStringLiteral("KeyFile=%1\n").arg(key), 0600, Verdict::Failed,
         QStringLiteral("HTTPS: KeyFile= without CertFile="), QStringLiteral("both")},
    };
    // The command that leaves the key to its owner alone.
    const QString ownerOnly =
        test::onWindows ? QStringLiteral("icacls \"%1\"").arg(QDir::toNativeSeparators(key))
                        : QStringLiteral("chmod 600 ") + key;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::setFileMode(key, c.mode));
        const CheckReport report = check(event, joinLines(goodPort_, event, "wall_join") + c.lines);
        const auto join = report.section(QLatin1String(JoinCheck::section));
        if (!c.verdict) {
            EXPECT_FALSE(findingOf(join, QStringLiteral("KeyFile"))) << all(join).toStdString();
            EXPECT_FALSE(findingOf(join, QStringLiteral("HTTPS"))) << all(join).toStdString();
            continue;
        }
        const std::optional<CheckFinding> f = findingOf(join, c.what);
        ASSERT_TRUE(f) << all(join).toStdString();
        EXPECT_EQ(f->verdict, *c.verdict);
        EXPECT_TRUE((f->reason + f->fix).contains(c.says)) << all(*f).toStdString();
        // A key others may read is a warning: the page works all the same.
        EXPECT_EQ(report.passed(), *c.verdict != Verdict::Failed) << all(join).toStdString();
        if (*c.verdict == Verdict::Warning) {
            EXPECT_TRUE(f->fix.startsWith(ownerOnly)) << all(*f).toStdString();
        }
    }
}

TEST_F(JoinCheckTest, WithoutJoinSettingsTheSectionSaysItIsNotSetUp)
{
    const CheckReport report = check(event, QString());
    const auto join = report.section(QLatin1String(JoinCheck::section));
    ASSERT_EQ(join.size(), 1u);
    EXPECT_EQ(join[0].verdict, Verdict::Skipped);
    EXPECT_TRUE(join[0].what.contains(QLatin1String("not set up")));
}

// The whole check carries the section, after the avatars, also when nobody has signed in yet.
TEST_F(JoinCheckTest, TheInstallationCheckEndsWithTheSignInPage)
{
    const QString file = folder_.write(
        QStringLiteral("signwall.ini"),
        QStringLiteral("[database]\nServer=127.0.0.1\nPort=%1\nUser_Name=wall\nPassword=%2\n%3")
            .arg(db_->port())
            .arg(QLatin1String(PrivateMariaDb::password), joinLines(goodPort_, event, "wall_join"))
            .toUtf8());
    EXPECT_TRUE(test::setFileMode(file, 0600));
    const CheckReport report = InstallationCheck(file, event).run();
    ASSERT_FALSE(report.findings().empty());
    EXPECT_EQ(report.findings().back().section, QLatin1String(JoinCheck::section));
    EXPECT_TRUE(findingOf(report.section(QLatin1String(JoinCheck::section)),
                          QStringLiteral("sign-in page: ")));
}

} // namespace
} // namespace signwall
