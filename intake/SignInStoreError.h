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
        Connect,   // the server could not be reached, or refused the login
        Statement, // the server refused the statement; the connection stays open
        TimedOut,  // a request ran past CmdExecTimeout and was cancelled on the server
        Lost,      // the connection broke or the server stopped answering; it was closed
        Stopped,   // the stop request abandoned the request
    };

    SignInStoreError(Kind kind, const std::string& message, unsigned errorNumber = 0)
        : std::runtime_error(message), kind_(kind), errorNumber_(errorNumber)
    {
    }

    Kind kind() const noexcept { return kind_; }
    // The client library's or the server's error number (1045, 2003, ...), 0 when the failure has
    // none: the installation check turns it into a reason and a fix.
    unsigned errorNumber() const noexcept { return errorNumber_; }

private:
    Kind kind_;
    unsigned errorNumber_;
};

} // namespace signwall
