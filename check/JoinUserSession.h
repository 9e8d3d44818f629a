#pragma once

#include "intake/SignInStoreSession.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace signwall {

// The installation check's connection to the sign-in database as signwall-join's user ([join]
// User_Name and Password, with [database]'s server, port, database and time-outs), on the
// session code the wall's store uses: the login under one deadline, every statement under
// CmdExecTimeout. Text travels as utf8mb4. Throws SignInStoreError, whose kinds and numbers the
// check turns into words.
class JoinUserSession final : private SignInStoreSession {
public:
    JoinUserSession(const SignInSettings& settings, std::chrono::milliseconds loginBound);
    ~JoinUserSession() override;
    JoinUserSession(const JoinUserSession&) = delete;
    JoinUserSession& operator=(const JoinUserSession&) = delete;

    using SignInStoreSession::open;

    struct Result {
        unsigned long long affectedRows = 0;
        std::optional<QByteArray> first; // the first column of the first row, when there is one
    };
    // Runs `sql` as a prepared statement with `parameters` bound as text, in order.
    Result run(const char* sql, const QList<QByteArray>& parameters);

    using MariaDbSession::loginLimit;
    using MariaDbSession::settings;
};

} // namespace signwall
