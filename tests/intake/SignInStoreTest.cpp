#include "intake/SignInStore.h"

#include "intake/QueryWatchdog.h"
#include "intake/SignInStoreError.h"
#include "intake/StopSignal.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateMariaDb.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

namespace signwall {
namespace {

using Kind = SignInStoreError::Kind;
using namespace std::chrono_literals;

std::optional<Kind> failureOf(SignInStore& store, const QString& eventId)
{
    try {
        store.readSignIns(eventId);
    } catch (const SignInStoreError& error) {
        return error.kind();
    }
    return std::nullopt;
}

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
    std::unique_ptr<SignInStore> makeStore(const SignInSettings& settings)
    {
        return std::make_unique<SignInStore>(settings, stop_);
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
}

// Quit must never wait for the database: the stop request abandons a slow statement and a
// connection attempt that the server never answers.
TEST_F(SignInStoreTest, StopRequestAbandonsAnyWait)
{
    test::LocalHttpServer mute; // accepts and never greets, like a hung database server
    mute.route("/", test::HttpAnswer::silent());
    const struct {
        const char* what;
        bool slowView;
        int port;
    } cases[] = {
        {"slow statement", true, db_.port()},
        {"server that never greets", false, mute.port()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stop_ = std::make_shared<StopSignal>();
        SignInSettings settings = db_.settings();
        settings.port = c.port;
        settings.loginTimeoutSeconds = 60;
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

// LoginTimeout reaches the client library in seconds, unchanged.
TEST_F(SignInStoreTest, LoginTimeoutBoundsAConnectThatIsNeverAnswered)
{
    test::LocalHttpServer mute;
    SignInSettings settings = db_.settings();
    settings.port = mute.port();
    settings.loginTimeoutSeconds = 1;
    auto s = makeStore(settings);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(*s, QStringLiteral("E")), Kind::Connect);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 10s);
}

} // namespace
} // namespace signwall
