#pragma once

#include "check/CheckFinding.h"

#include <QString>

namespace signwall {

class SettingsCheck;
class SignInStoreError;

// Turns a failure of the sign-in connection into words for the technician: what went wrong, told
// apart by the client library's or the server's error number, and which setting or which part of
// the database to look at. The server's own message is kept as a detail.
class DatabaseAdvice {
public:
    static constexpr const char* section = "Database";

    // `loginWaitSeconds`: how long the check waits for the server to answer a connection.
    DatabaseAdvice(const SettingsCheck& settings, unsigned loginWaitSeconds);

    CheckFinding explain(const SignInStoreError& error) const;

    // The detail line that keeps `error`'s own words: "server: <message> (error N)" when the
    // server answered, "client: <message>" when the client library gave up.
    static QString serverSays(const SignInStoreError& error);

private:
    void explainLogin(unsigned number, const QString& message, CheckFinding& finding) const;
    void explainHangingLogin(const SignInStoreError& error, CheckFinding& finding) const;
    QString checkAddress() const;
    void explainStatement(unsigned number, const QString& message, CheckFinding& finding) const;
    QString passwordFix() const;

    const SettingsCheck& settings_;
    unsigned loginWaitSeconds_;
};

} // namespace signwall
