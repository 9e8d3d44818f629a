#pragma once

#include "intake/MariaDbSession.h"
#include "intake/SignInSettings.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace signwall {

class StopSignal;

// The sign-in service's connection to the sign-in database (MariaDB Connector/C): the server,
// port, database and time-outs of [database], logged in as [join]'s user. Opened on demand and
// kept; closed when it breaks, and opened again by the next request. Every wait is bounded: the
// login by loginLimit(), every request by CmdExecTimeout (QueryWatchdog), and the stop request
// ends any wait at once. Text travels as utf8mb4, and the session is strict, so a value the
// table cannot hold is refused rather than stored mangled. settings() are [join]'s user and
// password. Used by one thread at a time.
class JoinConnection : public MariaDbSession {
public:
    // A phone waits for the answer: a login that takes longer than this is given up, and the
    // phone is told to try again, where the wall would wait up to 30 s.
    static constexpr std::chrono::milliseconds longestLogin{10'000};
    // A connection unused for this long is checked (one round trip) before it is trusted: the
    // server closes idle connections (wait_timeout) and may have been restarted meanwhile, and a
    // phone would be told "busy" for a connection that was dead before it asked.
    static constexpr std::chrono::milliseconds idleBeforeCheck{30'000};

    // What a statement needs of the user's grants, so that a refusal names the GRANT that fixes
    // it.
    struct Grant {
        const char* privilege; // "SELECT", "INSERT", "CREATE", ...
        const char* table;     // in the settings' database; nullptr: the database itself
    };
    // A bound parameter: text (utf8mb4) or bytes.
    struct Value {
        QByteArray bytes;
        bool binary = false;
    };
    using Row = std::vector<std::optional<QByteArray>>; // a column that is NULL holds nothing

    JoinConnection(const SignInSettings& settings, std::shared_ptr<const StopSignal> stop,
                   std::chrono::milliseconds loginBound = longestLogin);
    ~JoinConnection() override;
    JoinConnection(const JoinConnection&) = delete;
    JoinConnection& operator=(const JoinConnection&) = delete;

    // Logs in when closed; checks a connection that has been idle. Throws JoinStoreError.
    void open();
    // Runs `sql` as a prepared statement, `parameters` bound in order, and returns its rows (none
    // for a statement without a result). Throws JoinStoreError.
    std::vector<Row> query(const char* sql, const std::vector<Value>& parameters, Grant needs);
    // Runs a fixed statement without parameters or rows (START TRANSACTION, COMMIT, CREATE TABLE).
    void execute(const char* sql, Grant needs);

    // Takes the place of idleBeforeCheck (tests make it zero: every request checks first).
    void checkAfterIdle(std::chrono::milliseconds idle) noexcept { idleBeforeCheck_ = idle; }

    // The account the server took the login as ('wall_join'@'%'), for a GRANT in a message.
    QString account();
    // "the user wall_join may not INSERT into wx_tavrin.qd_detail: GRANT INSERT ON ... TO ...".
    std::string missingGrant(Grant needs);

private:
    void login();
    bool stillAnswers();
    void request(const std::function<int()>& start, const std::function<int(int)>& resume,
                 const std::function<bool()>& failed, Grant needs);

    [[noreturn]] void abandoned(const char* what) override;
    [[noreturn]] void loginExpired() override;
    [[noreturn]] void requestFailed(unsigned error, const std::string& message) override;
    [[noreturn]] void requestTimedOut(bool failed) override;
    [[noreturn]] void serverSilent() override;

    // What the request under way needs of the grants, for requestFailed().
    Grant needs_{"SELECT", nullptr};
    std::chrono::steady_clock::time_point lastUsed_;
    std::chrono::milliseconds idleBeforeCheck_ = idleBeforeCheck;
    QString account_;
};

} // namespace signwall
