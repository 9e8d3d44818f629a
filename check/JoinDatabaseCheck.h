#pragma once

#include "check/JoinStoreCheck.h"
#include "check/JoinUserSession.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace signwall {

class CheckReport;
class SignInStoreError;
class SettingsCheck;

// What signwall-join needs of the sign-in database, checked as its own user ([join] User_Name and
// Password): the login, and every statement the service sends, each run on no row at all (an
// INSERT that selects nothing, an UPDATE and a DELETE whose condition is false), so that the
// server checks the grants, the tables and the columns and nothing is written. Also reads and
// removes the check's own test sign-in.
class JoinDatabaseCheck final : public JoinStoreCheck {
public:
    // `settings` as read for the check; `loginBound`: the longest wait for the login.
    JoinDatabaseCheck(const SettingsCheck& settings, std::chrono::milliseconds loginBound);

    // Logs in and tries the service's statements; true when signwall-join can sign attendees
    // in. Adds its findings to `report`.
    bool run(CheckReport& report) override;

    // Whether the user may remove a sign-in (the service itself never does).
    bool mayDelete() const override { return mayDelete_; }

    // The avatar address of the sign-in of `openid` at `eventId` in qd_detail, as the wall would
    // download it; nothing when there is no such row. Throws SignInStoreError.
    std::optional<QString> picOf(const QString& eventId, const QString& openid) override;
    // Removes the sign-in of `openid` at `eventId` from qd_detail and signwall_avatar. Throws
    // SignInStoreError.
    void remove(const QString& eventId, const QString& openid) override;
    // "database wx_tavrin on db.example.org"
    QString where() const override;
    // The DELETEs for the database's administrator, or the GRANT that lets the check do it.
    QString removalAdvice(const QString& eventId) override;

    // "'wall_join'@'%'", as a GRANT names the account, from what the server took the login as.
    QString account();
    // "wx_tavrin.qd_detail", quoted where the names need it.
    QString table(const char* name) const;

private:
    // A failure that ends the check of the join user: of its login, or of a statement that timed
    // out or lost the connection after it.
    void explainLogin(const SignInStoreError& error, CheckReport& report) const;

    const SettingsCheck& settings_;
    JoinUserSession session_;
    bool mayDelete_ = false;
    QString account_;
};

} // namespace signwall
