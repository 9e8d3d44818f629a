#include "intake/SignInStore.h"

#include "intake/QueryWatchdog.h"
#include "intake/SignInStoreError.h"
#include "intake/StopSignal.h"
#include "support/FileMode.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateMariaDb.h"
#include "support/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

namespace signwall {
namespace {

using Kind = SignInStoreError::Kind;
using Stage = SignInStoreError::Stage;
using Hold = test::StallingProxy::Hold;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::optional<SignInStoreError> errorOf(SignInStore& store, const QString& eventId)
{
    try {
        store.readSignIns(eventId);
    } catch (const SignInStoreError& error) {
        return error;
    }
    return std::nullopt;
}

std::optional<Kind> failureOf(SignInStore& store, const QString& eventId)
{
    const std::optional<SignInStoreError> error = errorOf(store, eventId);
    return error ? std::optional(error->kind()) : std::nullopt;
}

#ifndef _WIN32
// Stops `pid` and waits until the system shows it stopped.
bool freeze(pid_t pid)
{
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0)
        return false;
    for (int i = 0; i < 500; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const qsizetype close = text.lastIndexOf(')');
            if (close > 0 && text.mid(close + 2, 1) == "T")
                return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}
#endif

QStringList names(const std::vector<SignInRow>& rows)
{
    QStringList result;
    for (const SignInRow& row : rows)
        result << row.name;
    return result;
}

class SignInStoreTest : public ::testing::Test {
protected:
    SignInStore store(SignInSettings settings) { return SignInStore(std::move(settings), stop_); }
    std::unique_ptr<SignInStore>
    makeStore(const SignInSettings& settings,
              std::chrono::milliseconds loginBound = SignInStore::longestLogin)
    {
        return std::make_unique<SignInStore>(settings, stop_, loginBound);
    }
    // Whether a statement of the wall's user is still running on the server.
    bool wallQueryRunning()
    {
        return db_.value(QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist "
                                        "WHERE user = 'wall' AND command <> 'Sleep'"))
               != QStringLiteral("0");
    }

    test::PrivateMariaDb db_;
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
};

TEST_F(SignInStoreTest, ReadsTheEventsRowsInSignInOrder)
{
    db_.exec(
        QStringLiteral("INSERT INTO wx_tavrin.qd_detail (qdid, openid, name, pic, qdrq) VALUES "
                       "('E1', 'o3', 'third', 'http://h/3', '2024-05-01 10:00:03'),"
                       "('E1', 'o1', 'first', 'http://h/1', '2024-05-01 10:00:01'),"
                       "('E2', 'o9', 'other event', 'http://h/9', '2024-05-01 10:00:00'),"
                       "('E1', 'o2', 'second', 'http://h/2', '2024-05-01 10:00:02')"));
    auto s = makeStore(db_.settings());
    const std::vector<SignInRow> rows = s->readSignIns(QStringLiteral("E1"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(names(rows), (QStringList{QStringLiteral("first"), QStringLiteral("second"),
                                        QStringLiteral("third")}));
    EXPECT_EQ(rows[0].openid, QStringLiteral("o1"));
    EXPECT_EQ(rows[0].pic, QStringLiteral("http://h/1"));
    EXPECT_TRUE(s->readSignIns(QStringLiteral("E3")).empty());
}

// A password full of punctuation, pasted into the settings file as it is, logs in: the file is
// read as written, and the password goes to the server unchanged.
TEST_F(SignInStoreTest, PasswordWithPunctuationWrittenAsIsLogsIn)
{
    const QByteArray password = R"(Pw\8,x"y;z)";
    db_.exec(QStringLiteral("CREATE USER 'punct'@'%' IDENTIFIED BY 'Pw\\\\8,x\"y;z'"));
    db_.exec(QStringLiteral("GRANT SELECT ON wx_tavrin.* TO 'punct'@'%'"));
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("张三"), QStringLiteral("http://h/a.jpg"));

    test::TempFolder folder;
    const SignInSettings server = db_.settings();
    const QString ini =
        folder.write(QStringLiteral("signwall.ini"),
                     QStringLiteral("[database]\nServer=%1\nPort=%2\nUser_Name=punct\n")
                             .arg(server.server)
                             .arg(server.port)
                             .toUtf8()
                         + "Password=" + password + "   ; pasted from the password manager\n");
    ASSERT_TRUE(test::setFileMode(ini, 0600)); // else the password would not be read
    const SignInSettings settings = SignInSettings::load(ini);
    ASSERT_EQ(settings.password, QString::fromLatin1(password));

    auto s = makeStore(settings);
    const std::vector<SignInRow> rows = s->readSignIns(QStringLiteral("E"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, QStringLiteral("张三"));
}

// Names come back exactly as stored: NULL as empty text, and characters outside MySQL's
// three-byte "utf8" (emoji) intact, because "utf8" is widened to utf8mb4.
TEST_F(SignInStoreTest, TextComesBackWhole)
{
    const QString cases[] = {
        QString(),
        QStringLiteral(""),
        QStringLiteral("张三"),
        QStringLiteral("小明😀"),
        QStringLiteral("A/B:C*"),
        QStringLiteral("tab\there"),
        QStringLiteral("O'Brien \"Bob\" \\ 100%"),
    };
    for (const QString& name : cases)
        db_.addSignIn(QStringLiteral("E"), name, QString());
    auto s = makeStore(db_.settings());
    const std::vector<SignInRow> rows = s->readSignIns(QStringLiteral("E"));
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, cases[i].isNull() ? QString() : cases[i]) << i;
        EXPECT_TRUE(rows[i].pic.isEmpty());
    }
}

TEST_F(SignInStoreTest, Latin1ConnectionDecodesLatin1)
{
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("Zoë"), QStringLiteral("http://h/ë"));
    SignInSettings settings = db_.settings();
    settings.characterSet = QStringLiteral("latin1");
    auto s = makeStore(settings);
    const std::vector<SignInRow> rows = s->readSignIns(QStringLiteral("E"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, QStringLiteral("Zoë"));
}

// Whatever character set qd_detail's columns are declared in, and whatever CharacterSet= says,
// names arrive as stored and the event id finds exactly its own rows. The other event's id is the
// same with "?" for each character beyond ASCII, as a lossy conversion would make it. An id with a
// character the table cannot hold finds nothing, and is no error.
TEST_F(SignInStoreTest, TextArrivesWholeWhateverTheTablesCharacterSet)
{
    const struct {
        const char* table;   // the columns' character set
        const char* setting; // CharacterSet=
        QString eventId;
        QString otherEvent;
        QStringList names;
        const char* firstNameStored; // the bytes the table holds for names[0], in hex
    } cases[] = {
        {"gbk",
         "gbk",
         QStringLiteral("活动1"),
         QStringLiteral("??1"),
         {QStringLiteral("张三"), QStringLiteral("李四")},
         "D5C5C8FD"},
        {"gbk",
         "utf8",
         QStringLiteral("活动1"),
         QStringLiteral("??1"),
         {QStringLiteral("张三")},
         "D5C5C8FD"},
        {"big5",
         "big5",
         QStringLiteral("活動1"),
         QStringLiteral("??1"),
         {QStringLiteral("陳大文")},
         "B3AFA46AA4E5"},
        {"latin1",
         "latin1",
         QStringLiteral("Zoë's"),
         QStringLiteral("Zo?'s"),
         {QStringLiteral("Zoë"), QStringLiteral("Ångström")},
         "5A6FEB"},
        {"cp1251",
         "cp1251",
         QStringLiteral("Событие"),
         QStringLiteral("???????"),
         {QStringLiteral("Иван")},
         "C8E2E0ED"},
        // A setting that cannot hold the text changes nothing either.
        {"utf8mb4",
         "latin1",
         QStringLiteral("活动😀"),
         QStringLiteral("???"),
         {QStringLiteral("小明😀")},
         "E5B08FE6988EF09F9880"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " table, CharacterSet=" + c.setting);
        db_.clearSignIns();
        db_.convertSignIns(QLatin1String(c.table));
        for (const QString& name : c.names) {
            db_.addSignIn(c.eventId, name, QStringLiteral("http://h/") + name);
            db_.addSignIn(c.otherEvent, QStringLiteral("not ") + name, QString());
        }
        ASSERT_EQ(db_.value(QStringLiteral("SELECT HEX(name) FROM wx_tavrin.qd_detail ORDER BY "
                                           "qdrq LIMIT 1")),
                  QLatin1String(c.firstNameStored));

        SignInSettings settings = db_.settings();
        settings.characterSet = QLatin1String(c.setting);
        auto s = makeStore(settings);
        const std::vector<SignInRow> rows = s->readSignIns(c.eventId);
        EXPECT_EQ(names(rows), c.names);
        ASSERT_EQ(rows.size(), std::size_t(c.names.size()));
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i].pic, QStringLiteral("http://h/") + c.names[qsizetype(i)]);
        EXPECT_TRUE(s->readSignIns(c.eventId + QStringLiteral("😀")).empty());
        EXPECT_EQ(names(s->readSignIns(c.eventId)), c.names);
    }
}

// The event id is a bound parameter: text that would change a spliced statement matches only a
// row with exactly that event id, and harms nothing.
TEST_F(SignInStoreTest, EventIdIsNeverPartOfTheStatement)
{
    const QString hostile[] = {
        QStringLiteral("x' OR '1'='1"),
        QStringLiteral("1; DROP TABLE qd_detail; --"),
        QStringLiteral("\\' OR 1=1 #"),
        QStringLiteral("E1\" OR \"\"=\""),
    };
    db_.addSignIn(QStringLiteral("E1"), QStringLiteral("plain"), QString());
    for (const QString& id : hostile)
        db_.addSignIn(id, QStringLiteral("exact ") + id, QString());
    auto s = makeStore(db_.settings());
    for (const QString& id : hostile) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(names(s->readSignIns(id)), QStringList{QStringLiteral("exact ") + id});
    }
    EXPECT_EQ(db_.value(QStringLiteral("SELECT COUNT(*) FROM wx_tavrin.qd_detail")),
              QString::number(std::size(hostile) + 1));
}

TEST_F(SignInStoreTest, KeepsItsConnectionFromOneReadToTheNext)
{
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("a"), QString());
    auto s = makeStore(db_.settings());
    EXPECT_FALSE(s->isOpen());
    s->readSignIns(QStringLiteral("E"));
    const unsigned long first = s->connectionId();
    EXPECT_NE(first, 0u);
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("b"), QString());
    EXPECT_EQ(s->readSignIns(QStringLiteral("E")).size(), 2u);
    EXPECT_EQ(s->connectionId(), first);
}

TEST_F(SignInStoreTest, RefusedConnectionsFailEveryReadAndStayClosed)
{
    const struct {
        const char* what;
        void (*change)(SignInSettings&);
    } cases[] = {
        {"wrong password", [](SignInSettings& s) { s.password = QStringLiteral("wrong"); }},
        {"unknown user", [](SignInSettings& s) { s.userName = QStringLiteral("nobody"); }},
        {"unknown database", [](SignInSettings& s) { s.database = QStringLiteral("missing"); }},
        {"no server configured", [](SignInSettings& s) { s.server.clear(); }},
        {"nothing listening", [](SignInSettings& s) { s.port = test::freeLocalPort(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignInSettings settings = db_.settings();
        c.change(settings);
        auto s = makeStore(settings);
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(failureOf(*s, QStringLiteral("E")), Kind::Connect);
            EXPECT_FALSE(s->isOpen());
        }
    }
}

TEST_F(SignInStoreTest, RefusedStatementKeepsTheConnection)
{
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("a"), QString());
    auto s = makeStore(db_.settings());
    s->readSignIns(QStringLiteral("E"));
    const unsigned long id = s->connectionId();
    db_.exec(QStringLiteral("RENAME TABLE wx_tavrin.qd_detail TO wx_tavrin.qd_elsewhere"));
    EXPECT_EQ(failureOf(*s, QStringLiteral("E")), Kind::Statement);
    EXPECT_EQ(s->connectionId(), id);
    db_.exec(QStringLiteral("RENAME TABLE wx_tavrin.qd_elsewhere TO wx_tavrin.qd_detail"));
    EXPECT_EQ(s->readSignIns(QStringLiteral("E")).size(), 1u);
    EXPECT_EQ(s->connectionId(), id);
}

// A statement slower than CmdExecTimeout is cancelled on the server, not merely left behind; the
// connection stays open and the next read works.
TEST_F(SignInStoreTest, SlowStatementIsCancelledAndTheNextReadWorks)
{
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("a"), QString());
    SignInSettings settings = db_.settings();
    settings.cmdExecTimeoutMs = 300;
    auto s = makeStore(settings);
    s->readSignIns(QStringLiteral("E"));
    const unsigned long id = s->connectionId();

    db_.slowDown(30);
    EXPECT_EQ(failureOf(*s, QStringLiteral("E")), Kind::TimedOut);
    EXPECT_FALSE(wallQueryRunning());
    EXPECT_EQ(s->connectionId(), id);

    db_.speedUp();
    EXPECT_EQ(names(s->readSignIns(QStringLiteral("E"))), QStringList{QStringLiteral("a")});
    EXPECT_EQ(s->connectionId(), id);
}

TEST_F(SignInStoreTest, ServerDownAtFirstThenUp)
{
    if (!test::PrivateMariaDb::ownsServer())
        GTEST_SKIP() << "stops the server: " << test::PrivateMariaDb::sharedServer;
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("a"), QString());
    db_.stop();
    auto s = makeStore(db_.settings());
    EXPECT_EQ(failureOf(*s, QStringLiteral("E")), Kind::Connect);
    db_.start();
    EXPECT_EQ(names(s->readSignIns(QStringLiteral("E"))), QStringList{QStringLiteral("a")});
}

// A restart breaks the open connection: the first read after it fails and closes it, and the next
// one connects again.
TEST_F(SignInStoreTest, ServerRestartIsSurvived)
{
    if (!test::PrivateMariaDb::ownsServer())
        GTEST_SKIP() << "restarts the server: " << test::PrivateMariaDb::sharedServer;
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("a"), QString());
    auto s = makeStore(db_.settings());
    s->readSignIns(QStringLiteral("E"));
    db_.stop();
    db_.start();
    EXPECT_EQ(failureOf(*s, QStringLiteral("E")), Kind::Lost);
    EXPECT_FALSE(s->isOpen());
    EXPECT_EQ(names(s->readSignIns(QStringLiteral("E"))), QStringList{QStringLiteral("a")});
}

// A server that answers nothing at all (here: frozen) cannot cancel the statement either; the
// connection is dropped and opened again once the server is back.
TEST_F(SignInStoreTest, FrozenServerCostsTheConnectionNotThePoller)
{
#ifdef _WIN32
    GTEST_SKIP() << "freezes the server with SIGSTOP: " << test::PrivateMariaDb::sharedServer;
#else
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("a"), QString());
    SignInSettings settings = db_.settings();
    settings.cmdExecTimeoutMs = 300;
    auto s = makeStore(settings);
    s->readSignIns(QStringLiteral("E"));

    ASSERT_TRUE(freeze(db_.serverPid()));
    const auto began = std::chrono::steady_clock::now();
    const std::optional<Kind> failure = failureOf(*s, QStringLiteral("E"));
    const auto took = std::chrono::steady_clock::now() - began;
    ::kill(db_.serverPid(), SIGCONT);

    EXPECT_EQ(failure, Kind::Lost);
    EXPECT_FALSE(s->isOpen());
    EXPECT_LT(took, 300ms + QueryWatchdog::killTimeout + QueryWatchdog::killGrace + 5s);
    EXPECT_EQ(names(s->readSignIns(QStringLiteral("E"))), QStringList{QStringLiteral("a")});
#endif
}

// Quit must never wait for the database: the stop request abandons a slow statement and a
// connection attempt that the server never answers.
TEST_F(SignInStoreTest, StopRequestAbandonsAnyWait)
{
    test::LocalHttpServer mute; // accepts and never greets, like a hung database server
    mute.route("/", test::HttpAnswer::silent());
    test::StallingProxy greetedOnly(db_.port(), {Hold::Login});
    const struct {
        const char* what;
        bool slowView;
        int port;
    } cases[] = {
        {"slow statement", true, db_.port()},
        {"server that never greets", false, mute.port()},
        {"server that never lets the user in", false, greetedOnly.port()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stop_ = std::make_shared<StopSignal>();
        SignInSettings settings = db_.settings();
        settings.port = c.port;
        settings.loginTimeoutSeconds = 15000;
        settings.cmdExecTimeoutMs = 60'000;
        if (c.slowView)
            db_.slowDown(60);
        auto s = makeStore(settings);
        std::thread quit([this] {
            std::this_thread::sleep_for(500ms);
            stop_->request();
        });
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(failureOf(*s, QStringLiteral("E")), Kind::Stopped);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
        EXPECT_FALSE(s->isOpen());
        quit.join();
        if (c.slowView)
            db_.speedUp();
    }
}

// A LoginTimeout shorter than the store's own bound ends a connect that is never answered.
TEST_F(SignInStoreTest, LoginTimeoutBoundsAConnectThatIsNeverAnswered)
{
    test::LocalHttpServer mute;
    SignInSettings settings = db_.settings();
    settings.port = mute.port();
    settings.loginTimeoutSeconds = 1;
    auto s = makeStore(settings);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(*s, QStringLiteral("E")), Kind::LoginTimedOut);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 10s);
}

// As installed, LoginTimeout is 15000 s. A database that takes the connection and never greets
// costs one pass of 30 s, not four hours: the attempt is cut, and the next pass connects anew and
// reads the sign-ins.
TEST_F(SignInStoreTest, HangingLoginIsGivenUpAfterThirtySecondsAndTheNextPassReads)
{
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("a"), QString());
    test::StallingProxy proxy(db_.port(), {Hold::Everything});
    SignInSettings settings = db_.settings();
    settings.port = proxy.port();
    settings.loginTimeoutSeconds = 15000;
    auto s = makeStore(settings);

    const auto began = Clock::now();
    const std::optional<SignInStoreError> error = errorOf(*s, QStringLiteral("E"));
    const auto givenUp = Clock::now() - began;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::LoginTimedOut);
    EXPECT_EQ(error->stage(), Stage::Greeting);
    EXPECT_FALSE(s->isOpen());
    EXPECT_GE(givenUp, 30s);
    EXPECT_LT(givenUp, 33s);

    EXPECT_EQ(names(s->readSignIns(QStringLiteral("E"))), QStringList{QStringLiteral("a")});
    const auto read = Clock::now() - began;
    EXPECT_LT(read, 35s);
    EXPECT_EQ(proxy.accepted(), 2u);
    RecordProperty("login_given_up_ms",
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(givenUp).count()));
    RecordProperty("sign_ins_read_ms",
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(read).count()));
}

// Whichever of the store's bound and LoginTimeout is shorter cuts a connection attempt, wherever it
// stalls, and the error says where. Once the way is clear, the next pass reads.
TEST_F(SignInStoreTest, StalledLoginIsCutAtTheShorterLimitAndSaysWhereItStalled)
{
    db_.addSignIn(QStringLiteral("E"), QStringLiteral("a"), QString());
    const struct {
        const char* what;
        std::optional<Hold> hold; // nullopt: a port that neither accepts nor refuses
        unsigned loginTimeoutSeconds;
        std::chrono::milliseconds bound;
        std::chrono::milliseconds cutAfter;
        Stage stage;
    } cases[] = {
        {"connection dropped unanswered", std::nullopt, 15000, 1500ms, 1500ms, Stage::Connecting},
        {"no greeting", Hold::Everything, 15000, 1500ms, 1500ms, Stage::Greeting},
        {"greeting, but no login", Hold::Login, 15000, 1500ms, 1500ms, Stage::LoggingIn},
        {"LoginTimeout shorter than the bound", Hold::Everything, 1, 4s, 1s, Stage::Greeting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::UnansweredPort unanswered;
        test::StallingProxy proxy(db_.port(), {c.hold.value_or(Hold::Everything)});
        SignInSettings settings = db_.settings();
        settings.port = c.hold ? proxy.port() : unanswered.port();
        settings.loginTimeoutSeconds = c.loginTimeoutSeconds;
        auto s = makeStore(settings, c.bound);

        const auto began = Clock::now();
        const std::optional<SignInStoreError> error = errorOf(*s, QStringLiteral("E"));
        const auto took = Clock::now() - began;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::LoginTimedOut) << error->what();
        EXPECT_EQ(error->stage(), c.stage) << error->what();
        EXPECT_FALSE(s->isOpen());
        EXPECT_GE(took, c.cutAfter);
        EXPECT_LT(took, c.cutAfter + 3s);
        if (c.hold) {
            EXPECT_EQ(names(s->readSignIns(QStringLiteral("E"))), QStringList{QStringLiteral("a")});
        }
    }
}

} // namespace
} // namespace signwall
