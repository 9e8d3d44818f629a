#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace signwall {

// A request of the sign-in service to its database that did not succeed. The kind says what the
// service does about it; the message, for its log and the operator, says why and, for a missing
// grant, the GRANT that fixes it. Messages never hold the password.
class JoinStoreError : public std::runtime_error {
public:
    enum class Kind {
        // The database is down, overloaded, or did not answer in time: nothing was stored, and
        // the same request may succeed in a moment. The phone is told busyText().
        Busy,
        // The server refused: a wrong password, a missing grant, table or column. Trying again
        // will not help until the operator acts on the message.
        Refused,
        // The table cannot hold a value as given: a name whose characters its character set
        // lacks (an emoji in a gbk column), or longer than its column. Nothing was stored.
        Unstorable,
        // Another phone has signed in to the event under a name the wall would show as the same
        // card (NameRule::wallKey). Nothing was stored; the phone is told NameRule::taken().
        NameTaken,
        // The service is stopping and abandoned the request.
        Stopped,
    };

    JoinStoreError(Kind kind, const std::string& message, unsigned errorNumber = 0)
        : std::runtime_error(message), kind_(kind), errorNumber_(errorNumber)
    {
    }

    Kind kind() const noexcept { return kind_; }
    // The client library's or the server's error number, within the server's store
    // (JoinConnection, DatabaseSetup); 0 when the failure has none, and for what a store throws
    // to its callers, which go by the kind alone.
    unsigned errorNumber() const noexcept { return errorNumber_; }

    // What the phone is told while the database is busy (HTTP 503).
    static QString busyText() { return QStringLiteral("服务器忙，请稍后再试"); }

private:
    Kind kind_;
    unsigned errorNumber_;
};

} // namespace signwall
