#pragma once

#include <QString>

#include "intake/NonBlockingCall.h"
#include "intake/SignInSettings.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct st_mysql;
struct st_mysql_stmt;

namespace signwall {

class StopSignal;

// One connection to the sign-in database (MariaDB Connector/C) and the statement under way on it:
// the login under one deadline, every request under CmdExecTimeout (QueryWatchdog), the stop
// request ending any wait at once, and the closing. What a failure means differs between the
// wall's store and the sign-in service (the one retries on its next pass, the other tells a
// phone), so each says what it throws through the hooks below; whatever the hook is given to
// close is already closed. Used by one thread at a time.
class MariaDbSession {
public:
    // Errors after which the connection is of no more use: the client's own (the socket broke,
    // the server went away) and the server's "you are being disconnected".
    static bool connectionGone(unsigned error);
    // Whether the server refused a statement for want of a grant.
    static bool lacksGrant(unsigned error);
    // What a GRANT shown to the operator names: a database or table as it is when plain, else in
    // backquotes; text as a quoted string; the account `currentUser` (CURRENT_USER(),
    // "user@host") or, when the server did not say, `userName` from any host.
    static QString sqlIdentifier(const QString& name);
    static QString sqlText(QString text);
    static QString grantAccount(const QString& userName, const QString& currentUser);

    virtual ~MariaDbSession();
    MariaDbSession(const MariaDbSession&) = delete;
    MariaDbSession& operator=(const MariaDbSession&) = delete;

    bool isOpen() const noexcept { return mysql_ != nullptr; }
    // The server's id of the open connection (0 when closed): shows whether a failure kept it.
    unsigned long connectionId() const noexcept;
    // How long a login is given before it is cut: the bound, or LoginTimeout when that is
    // shorter.
    std::chrono::milliseconds loginLimit() const noexcept;
    // The settings it logs in with.
    const SignInSettings& settings() const noexcept { return settings_; }
    void close() noexcept;

protected:
    using Clock = NonBlockingCall::Clock;
    enum class Login { Taken, Refused, OutOfMemory };

    MariaDbSession(SignInSettings settings, std::shared_ptr<const StopSignal> stop,
                   std::chrono::milliseconds loginBound);

    // Makes the connection and logs in as the settings' user, with their database, by
    // `deadline`. Refused: the server said no (mysql_errno() and mysql_error() say why), and the
    // caller closes the connection.
    Login logIn(Clock::time_point deadline);
    // One more call of the login (`start` a *_start, `resume` its *_cont), by the same deadline;
    // returns the call's own result (0: the server agreed).
    int loginStep(Clock::time_point deadline, const std::function<int(int*)>& start,
                  const std::function<int(int*, int)>& resume);
    int setCharacterSet(Clock::time_point deadline, const char* characterSet);

    // Runs one request (on the statement, when there is one) under the watchdog; every way it
    // can fail ends in a hook.
    void request(const std::function<int()>& start, const std::function<int(int)>& resume,
                 const std::function<bool()>& failed);

    st_mysql* mysql() const noexcept { return mysql_; }
    st_mysql_stmt* statement() const noexcept { return statement_; }
    const StopSignal& stop() const noexcept { return *stop_; }
    // A new statement on the connection (null when out of memory).
    st_mysql_stmt* newStatement();
    void closeStatement() noexcept;

    // The stop request came first; the connection is closed.
    [[noreturn]] virtual void abandoned(const char* what) = 0;
    // The login's deadline passed; the connection is still open (so that the hook can see how far
    // the login came) and the hook closes it.
    [[noreturn]] virtual void loginExpired() = 0;
    // The request ended and the server refused it.
    [[noreturn]] virtual void requestFailed(unsigned error, const std::string& message) = 0;
    // The server cancelled the request at CmdExecTimeout, or seemed to (`failed`: the call ended
    // with an error); connection and statement are as they were, and the hook closes them.
    [[noreturn]] virtual void requestTimedOut(bool failed) = 0;
    // The server answered neither the request nor its cancellation; the connection is closed.
    [[noreturn]] virtual void serverSilent() = 0;

private:
    void finishLogin(NonBlockingCall::State state);

    SignInSettings settings_;
    std::shared_ptr<const StopSignal> stop_;
    std::chrono::milliseconds loginBound_;
    st_mysql* mysql_ = nullptr;
    st_mysql_stmt* statement_ = nullptr;
};

} // namespace signwall
