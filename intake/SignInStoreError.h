#pragma once

#include <stdexcept>
#include <string>

namespace signwall {

// A failed request of the sign-in database. The poller treats every kind alike; the kinds tell
// tests (and a reader of a core dump) what happened. Messages come from the client library and
// never hold the password.
class SignInStoreError : public std::runtime_error {
public:
    enum class Kind {
        Connect,       // the server could not be reached, or refused the login
        LoginTimedOut, // the connection attempt was given up (see SignInStore::loginLimit)
        Statement,     // the server refused the statement; the connection stays open
        TimedOut,      // a request ran past CmdExecTimeout and was cancelled on the server
        Lost,          // the connection broke or the server stopped answering; it was closed
        Stopped,       // the stop request abandoned the request
    };

    // How far a connection attempt that was given up (LoginTimedOut) had come: each points at a
    // different culprit, from a firewall that drops the connection to a hung server.
    enum class Stage {
        None,       // not a connection attempt that was given up
        Connecting, // the connection was neither accepted nor refused
        Greeting,   // accepted, but the server never sent the greeting a MySQL server opens with
        LoggingIn,  // greeted, but the login or the choice of character set never finished
    };

    SignInStoreError(Kind kind, const std::string& message, unsigned errorNumber = 0,
                     Stage stage = Stage::None)
        : std::runtime_error(message), kind_(kind), errorNumber_(errorNumber), stage_(stage)
    {
    }

    Kind kind() const noexcept { return kind_; }
    // The client library's or the server's error number (1045, 2003, ...), 0 when the failure has
    // none: the installation check turns it into a reason and a fix.
    unsigned errorNumber() const noexcept { return errorNumber_; }
    Stage stage() const noexcept { return stage_; }

private:
    Kind kind_;
    unsigned errorNumber_;
    Stage stage_;
};

} // namespace signwall
