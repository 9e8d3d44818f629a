// The real build/signwall-join, copied into a program folder of its own with a signwall.ini of
// the test's making, as an operator runs it: what it prints, that it serves, how it ends.

#include "JoinHttp.h"

#include "intake/SignInOpenid.h"
#include "intake/SignInStore.h"
#include "intake/StopSignal.h"
#include "support/PrivateMariaDb.h"
#include "support/SanitizerReports.h"
#include "support/TempFolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

#include <signal.h>
#include <sys/types.h>

namespace signwall {
namespace {

const QString event = QStringLiteral("活动1");

class JoinProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_ = folder_.path() + QStringLiteral("signwall-join");
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("SIGNWALL_BINARY_DIR")
                                    + QStringLiteral("/signwall-join"),
                                program_));
        QFile::setPermissions(program_, QFile::permissions(program_) | QFile::ExeOwner);
    }

    void TearDown() override
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        sanitizerReports_.expectNone(QStringLiteral("signwall-join"));
    }

    // signwall.ini for a server on `databasePort`, with [join]'s `lines` (key=value, in order),
    // private to its owner as a file that holds a password must be.
    void writeSettings(int databasePort, const QStringList& joinLines)
    {
        QByteArray ini = "[database]\nServer=127.0.0.1\nPort=" + QByteArray::number(databasePort)
                         + "\nDatabase=wx_tavrin\nLoginTimeout=5\n[join]\n";
        for (const QString& line : joinLines)
            ini += line.toUtf8() + '\n';
        const QString file = folder_.write(QStringLiteral("signwall.ini"), ini);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    }

    static QStringList joinLines(const QStringList& without = {})
    {
        QStringList lines;
        for (const QString& line :
             {QStringLiteral("Listen=127.0.0.1:0"), QStringLiteral("PublicUrl=http://127.0.0.1:9"),
              QStringLiteral("Events=") + event, QStringLiteral("User_Name=wall_join"),
              QStringLiteral("Password=join-pass-1")})
            if (!without.contains(line.section(QLatin1Char('='), 0, 0)))
                lines << line;
        return lines;
    }

    // Started with the test's environment, without the password variables, and with `extra`.
    void start(const QStringList& arguments, const QProcessEnvironment& extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("SIGNWALL_DB_PASSWORD"));
        env.remove(QStringLiteral("SIGNWALL_JOIN_DB_PASSWORD"));
        env.insert(extra);
        sanitizerReports_.directInto(env);
        process_.setProcessEnvironment(env);
        // Started from elsewhere: the settings are found beside the program.
        process_.setWorkingDirectory(QDir::tempPath());
        process_.start(program_, arguments);
        ASSERT_TRUE(process_.waitForStarted(10'000));
    }

    // Runs to its end (at most a minute): its exit code, -1 when it crashed or did not end.
    int run(const QStringList& arguments, const QProcessEnvironment& extra = {})
    {
        start(arguments, extra);
        if (!process_.waitForFinished(60'000)) {
            ADD_FAILURE() << "signwall-join did not end";
            return -1;
        }
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        err_ += QString::fromUtf8(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    // Reads standard output until `pattern` is in it (at most `ms`): its first capture.
    QString waitForLine(const QRegularExpression& pattern, int ms = 30'000)
    {
        QRegularExpressionMatch match;
        const auto found = [&] {
            out_ += QString::fromUtf8(process_.readAllStandardOutput());
            match = pattern.match(out_);
            return match.hasMatch();
        };
        QElapsedTimer timer;
        timer.start();
        while (!found() && timer.elapsed() < ms && process_.state() == QProcess::Running)
            process_.waitForReadyRead(200);
        return found() ? match.captured(1) : QString();
    }

    // The port the started program says it serves on; 0 when it says none in time.
    quint16 servingPort()
    {
        return quint16(
            waitForLine(QRegularExpression(QStringLiteral("^signwall-join: serving HTTP on port "
                                                          "(\\d+)\\n"),
                                           QRegularExpression::MultilineOption))
                .toUInt());
    }

    test::TempFolder folder_;
    test::SanitizerReports sanitizerReports_;
    QString program_;
    QProcess process_;
    QString out_;
    QString err_;
};

// An installation from the start: init-db as the service's user, then the service, which says
// where it serves, takes a sign-in the wall reads, and ends cleanly on SIGTERM.
TEST_F(JoinProgramTest, ServesUntilSigterm)
{
    test::PrivateMariaDb db;
    db.createJoinUser();
    writeSettings(db.port(), joinLines());
    ASSERT_EQ(run({QStringLiteral("--init-db")}), 0) << err_.toStdString();
    EXPECT_TRUE(out_.contains(QStringLiteral("created signwall_avatar"))) << out_.toStdString();
    // The README's user may not add the index to the wall's qd_detail: the line that says how.
    EXPECT_TRUE(out_.contains(QStringLiteral("CREATE INDEX by_phone ON wx_tavrin.qd_detail "
                                             "(qdid, openid)\n")))
        << out_.toStdString();
    EXPECT_TRUE(out_.contains(QStringLiteral("the database is ready for signwall-join")));
    out_.clear();

    start({});
    const quint16 port = servingPort();
    ASSERT_NE(port, 0) << out_.toStdString() << err_.toStdString();
    EXPECT_FALSE(waitForLine(QRegularExpression(QStringLiteral("^(sign-in page: "
                                                               "http://127\\.0\\.0\\.1:9/e/"
                                                               "%E6%B4%BB%E5%8A%A81)\\n"),
                                                QRegularExpression::MultilineOption))
                     .isEmpty())
        << out_.toStdString();

    const test::JoinClient client(port);
    const test::HttpReply form = client.get("/e/" + event.toUtf8().toPercentEncoding());
    EXPECT_EQ(form.status, 200) << form.error;
    EXPECT_TRUE(form.text().contains(QStringLiteral("姓名")));
    const test::HttpReply posted = client.signIn(event, "程序", std::nullopt);
    EXPECT_EQ(posted.status, 303) << posted.error;
    SignInStore wall(db.settings(), std::make_shared<StopSignal>());
    const std::vector<SignInRow> read = wall.readSignIns(event);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, QStringLiteral("程序"));
    EXPECT_EQ(read[0].pic,
              QStringLiteral("http://127.0.0.1:9/a/%1.jpg")
                  .arg(SignInOpenid(event, QString::fromLatin1(posted.cookieToken()))));

    ASSERT_EQ(::kill(pid_t(process_.processId()), SIGTERM), 0);
    ASSERT_TRUE(process_.waitForFinished(20'000));
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0);
    EXPECT_TRUE(process_.readAllStandardError().isEmpty());
}

// The operator's other stop signals end it as cleanly as SIGTERM; a SIGPIPE, which a phone that
// hangs up mid-answer raises, leaves it serving.
TEST_F(JoinProgramTest, EndsCleanlyOnEachStopSignalAndNotOnAHangUp)
{
    for (const int stopSignal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(stopSignal);
        out_.clear();
        // The page is served without the database; nothing listens on its port.
        writeSettings(test::freeLocalPort(), joinLines());
        start({});
        const quint16 port = servingPort();
        ASSERT_NE(port, 0) << out_.toStdString();
        const auto pid = pid_t(process_.processId());
        ASSERT_EQ(::kill(pid, SIGPIPE), 0);
        const test::HttpReply form =
            test::JoinClient(port).get("/e/" + event.toUtf8().toPercentEncoding());
        EXPECT_EQ(form.status, 200) << form.error;

        ASSERT_EQ(::kill(pid, stopSignal), 0);
        ASSERT_TRUE(process_.waitForFinished(20'000));
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0);
    }
}

// The database passwords given in the environment are used, and then gone from it: no program
// it would start inherits them, and a reader of /proc/<pid>/environ of the running service
// finds neither the names nor the values.
TEST_F(JoinProgramTest, PasswordVariablesAreErasedOnceRead)
{
    test::PrivateMariaDb db;
    db.createJoinUser();
    writeSettings(db.port(), joinLines({QStringLiteral("Password")}));
    QProcessEnvironment passwords;
    passwords.insert(QStringLiteral("SIGNWALL_JOIN_DB_PASSWORD"), QStringLiteral("join-pass-1"));
    passwords.insert(QStringLiteral("SIGNWALL_DB_PASSWORD"), QStringLiteral("wall-pass-env-7"));
    passwords.insert(QStringLiteral("SIGNWALL_TEST_KEPT"), QStringLiteral("kept-value-3"));
    ASSERT_EQ(run({QStringLiteral("--init-db")}, passwords), 0) << err_.toStdString();

    start({}, passwords);
    const quint16 port = servingPort();
    ASSERT_NE(port, 0) << out_.toStdString() << err_.toStdString();
    // The join user logs in with the variable's password.
    EXPECT_EQ(test::JoinClient(port).signIn(event, "变量", std::nullopt).status, 303);

    QFile environment(QStringLiteral("/proc/%1/environ").arg(process_.processId()));
    ASSERT_TRUE(environment.open(QIODevice::ReadOnly));
    const QByteArray seen = environment.readAll();
    EXPECT_TRUE(seen.contains("SIGNWALL_TEST_KEPT=kept-value-3")); // the reading reads
    for (const char* secret :
         {"join-pass-1", "wall-pass-env-7", "SIGNWALL_JOIN_DB_PASSWORD", "SIGNWALL_DB_PASSWORD"})
        EXPECT_FALSE(seen.contains(secret)) << secret;
}

// init-db as a user that may not create the avatar table: it names the GRANT and fails.
TEST_F(JoinProgramTest, InitDbNamesAMissingGrant)
{
    test::PrivateMariaDb db;
    db.createUser(QStringLiteral("wall_join"), QStringLiteral("join-pass-1"),
                  {QStringLiteral("SELECT, INSERT, UPDATE ON wx_tavrin.qd_detail")});
    writeSettings(db.port(), joinLines());
    EXPECT_EQ(run({QStringLiteral("--init-db")}), 1);
    EXPECT_TRUE(err_.contains(QStringLiteral("GRANT CREATE ON wx_tavrin.* TO 'wall_join'@'%'")))
        << err_.toStdString();
    EXPECT_FALSE(err_.contains(QStringLiteral("join-pass-1")));
    EXPECT_FALSE(out_.contains(QStringLiteral("ready")));
}

// What it cannot start without is said on standard error, with exit code 1, before it serves.
TEST_F(JoinProgramTest, MissingSettingsAreAStartUpError)
{
    const struct {
        const char* what;
        QStringList lines;
        QString says;
    } cases[] = {
        {"no Events=", joinLines({QStringLiteral("Events")}), QStringLiteral("Events=")},
        {"an empty Events=", joinLines({QStringLiteral("Events")}) << QStringLiteral("Events= , "),
         QStringLiteral("Events=")},
        {"no PublicUrl=", joinLines({QStringLiteral("PublicUrl")}), QStringLiteral("PublicUrl=")},
        {"a PublicUrl= without http",
         joinLines({QStringLiteral("PublicUrl")}) << QStringLiteral("PublicUrl=join.example.org"),
         QStringLiteral("PublicUrl=")},
        {"a certificate without its key", joinLines() << QStringLiteral("CertFile=/nonexistent"),
         QStringLiteral("KeyFile=")},
        {"a Listen= that is no address",
         joinLines({QStringLiteral("Listen")}) << QStringLiteral("Listen=everywhere"),
         QStringLiteral("Listen=")},
        {"a trusted proxy that is no address",
         joinLines() << QStringLiteral("TrustedProxies=127.0.0.1, proxy.example.org"),
         QStringLiteral("TrustedProxies= in [join] holds \"proxy.example.org\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        out_.clear();
        err_.clear();
        // Nothing listens on the database's port: none of these gets as far as the database.
        writeSettings(test::freeLocalPort(), c.lines);
        EXPECT_EQ(run({}), 1);
        EXPECT_TRUE(err_.startsWith(QStringLiteral("signwall-join: "))) << err_.toStdString();
        EXPECT_TRUE(err_.contains(c.says)) << err_.toStdString();
        EXPECT_FALSE(out_.contains(QStringLiteral("serving"))) << out_.toStdString();
    }
}

} // namespace
} // namespace signwall
