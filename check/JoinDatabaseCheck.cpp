/*
 * Finds out whether the database user of signwall-join may do its work, by logging in as that user
 * and trying statements that touch no row. Refusals are sorted by the server's error number, and a
 * missing grant, table or column is reported with the statement or command that supplies it. The
 * same session then serves the test photo, reading its stored address back and deleting its rows.
 * run() opens the session and learns whether DELETE is permitted, so it has to come before the
 * lookup and the removal.
 */
#include "check/JoinDatabaseCheck.h"

#include "base/System.h"
#include "check/CheckReport.h"
#include "check/DatabaseAdvice.h"
#include "check/JoinCheck.h"
#include "check/SettingsCheck.h"
#include "intake/JoinGrantProbes.h"
#include "intake/MariaDbSession.h"
#include "intake/SignInStoreError.h"
#include "settings/SettingsKeys.h"

#include <mysqld_error.h>

#include <algorithm>
#include <map>
#include <vector>

namespace signwall {

namespace {

using Verdict = CheckFinding::Verdict;
using Kind = SignInStoreError::Kind;

constexpr const char* section = JoinCheck::section;

// What signwall-join sends, each on no row, and beside them what only the check sends: DELETE
// takes the check's own test sign-in back again; the service never deletes.
struct Probe {
    const char* privilege;
    const char* table;
    const char* sql;
    bool serviceNeeds = true;
};

// The service's own statements come from joinGrantProbes, and the check's two deletions are added
// here. Every entry needs exactly two placeholders, because run() binds two values to each.
std::vector<Probe> probes()
{
    std::vector<Probe> all;
    for (const JoinGrantProbe& probe : joinGrantProbes)
        all.push_back({probe.privilege, probe.table, probe.sql});
    // The server checks the privilege for the statement as a whole, while AND FALSE keeps it from
    // matching a row, so the right is tested without deleting anything.
    all.push_back({"DELETE", "qd_detail",
                   "DELETE FROM qd_detail WHERE qdid = ? AND openid = ? AND FALSE", false});
    all.push_back({"DELETE", "signwall_avatar",
                   "DELETE FROM signwall_avatar WHERE qdid = ? AND openid = ? AND FALSE", false});
    return all;
}

// "GRANT SELECT, INSERT ON db.t TO 'u'@'%'" for each table, in the order first named.
QStringList grants(const std::vector<std::pair<QString, QString>>& missing, const QString& account)
{
    // The map sorts its tables by name, so this list keeps the order of first mention. SELECT and
    // INSERT missing on qd_detail and INSERT on signwall_avatar give two statements, the first
    // with “SELECT, INSERT” and the second with “INSERT”.
    std::vector<QString> tables;
    std::map<QString, QStringList> privileges;
    for (const auto& [privilege, table] : missing) {
        if (!privileges.count(table))
            tables.push_back(table);
        privileges[table] << privilege;
    }
    QStringList statements;
    // One arg() call with three values replaces them in a single pass, so a percent sign in the
    // account, as in 'u'@'%', is not taken for a placeholder.
    for (const QString& table : tables)
        statements << QStringLiteral("GRANT %1 ON %2 TO %3")
                          .arg(privileges[table].join(QStringLiteral(", ")), table, account);
    return statements;
}

} // namespace

JoinDatabaseCheck::JoinDatabaseCheck(const SettingsCheck& settings,
                                     std::chrono::milliseconds loginBound)
    : settings_(settings), session_(settings.settings(), loginBound)
{
}

// Puts the database in front, since an administrator may run the shown statements with another
// default database. The database name comes from the settings and is quoted; the table names are
// fixed words of this code.
QString JoinDatabaseCheck::table(const char* name) const
{
    return MariaDbSession::sqlIdentifier(session_.settings().database) + QLatin1Char('.')
           + QLatin1String(name);
}

// Asks the server until it has an account and then keeps it. If the query fails, currentUser stays
// empty and the account is made from the configured user name, so the advice is still given.
QString JoinDatabaseCheck::account()
{
    if (!account_.isEmpty())
        return account_;
    QString currentUser;
    try {
        // CURRENT_USER() names the account the server matched at login, host part included. A
        // grant to the same user name with another host would not reach this login.
        const auto result = session_.run("SELECT CURRENT_USER()", {});
        currentUser = QString::fromUtf8(result.first.value_or(QByteArray()));
    } catch (const SignInStoreError&) {
        // What the settings say stands.
    }
    account_ = MariaDbSession::grantAccount(session_.settings().userName, currentUser);
    return account_;
}

bool JoinDatabaseCheck::run(CheckReport& report)
{
    const SignInSettings& s = session_.settings();
    if (!settings_.canConnect()) {
        report.add(finding(section, Verdict::Skipped,
                           QStringLiteral("database: not tried: no database server")));
        return false;
    }
    try {
        session_.open();
    } catch (const SignInStoreError& error) {
        explainLogin(error, report);
        return false;
    }

    std::vector<std::pair<QString, QString>> missing; // privilege, table
    QStringList problems;
    QStringList messages;
    // Holds until a DELETE probe fails. Both tables need the right, so one refusal is enough to
    // withdraw it.
    mayDelete_ = true;
    const QByteArray none;
    for (const Probe& probe : probes()) {
        try {
            session_.run(probe.sql, {none, none});
        } catch (const SignInStoreError& error) {
            // Tested before the kind of error, so a failed DELETE probe neither ends the run nor
            // adds to the messages.
            if (!probe.serviceNeeds) {
                mayDelete_ = false;
                continue;
            }
            // The other kinds concern the connection and not this one statement, so the remaining
            // probes are not tried and the refusals gathered so far are not reported.
            if (error.kind() != Kind::Statement) {
                explainLogin(error, report);
                return false;
            }
            messages << DatabaseAdvice::serverSays(error);
            // A missing grant keeps its privilege, to build the GRANT from. For a missing table or
            // column the table's name is enough, as the advice is the same for both.
            if (MariaDbSession::lacksGrant(error.errorNumber()))
                missing.emplace_back(QLatin1String(probe.privilege), table(probe.table));
            else if (error.errorNumber() == ER_NO_SUCH_TABLE
                     || error.errorNumber() == ER_BAD_FIELD_ERROR)
                problems << QLatin1String(probe.table);
        }
    }
    // Several probes use the same table: if signwall_avatar is missing, its SELECT, INSERT and
    // UPDATE would otherwise name it three times.
    messages.removeDuplicates();
    problems.removeDuplicates();

    const QString user = QStringLiteral("join user %1").arg(s.userName);
    // Comes before the grants, which are little help while a table is missing. Grants that are
    // missing as well show up in the next run.
    if (!problems.isEmpty()) {
        CheckFinding f = finding(
            section, Verdict::Failed,
            QStringLiteral("%1: %2 not as signwall-join makes it")
                .arg(user, problems.join(QStringLiteral(" and "))),
            QStringLiteral("the table is missing, or lacks a column signwall-join writes, in "
                           "database %1")
                .arg(s.database),
            QStringLiteral("run signwall-join --init-db, which makes its tables and names what "
                           "else is missing"));
        f.details = messages;
        report.add(f);
        return false;
    }
    if (!missing.empty()) {
        CheckFinding f = finding(
            section, Verdict::Failed, QStringLiteral("%1 may not sign attendees in").arg(user),
            QStringLiteral(
                "signwall-join stores every sign-in as this user; without these grants "
                "each phone is told “服务器忙，请稍后再试” and nothing reaches the wall"),
            QStringLiteral("as the database's administrator: %1")
                .arg(grants(missing, account()).join(QStringLiteral("; "))));
        f.details = messages;
        report.add(f);
        return false;
    }
    CheckFinding f =
        finding(section, Verdict::Passed, QStringLiteral("%1 may sign attendees in").arg(user));
    f.details << QStringLiteral("SELECT, INSERT on %1; SELECT, INSERT, UPDATE on %2, each tried on "
                                "no row")
                     .arg(table("qd_detail"), table("signwall_avatar"));
    report.add(f);
    return true;
}

void JoinDatabaseCheck::explainLogin(const SignInStoreError& error, CheckReport& report) const
{
    const SignInSettings& s = session_.settings();
    // Takes out the errors that strike after a login, which return with a finding of their own.
    // The other kinds go on to the login finding below, where the server's error number chooses
    // the advice.
    switch (error.kind()) {
    case Kind::Connect:
    case Kind::LoginTimedOut:
    case Kind::Stopped:
    case Kind::Statement:
        break;
    case Kind::TimedOut:
    case Kind::Lost: {
        // The login went through: blaming it would send the technician to the password.
        CheckFinding f =
            finding(section, Verdict::Failed,
                    QStringLiteral("join user %1: its statements broke off").arg(s.userName));
        f.details << DatabaseAdvice::serverSays(error);
        if (error.kind() == Kind::TimedOut) {
            f.reason = QStringLiteral("the login went through, but the server did not answer "
                                      "one of signwall-join's statements within CmdExecTimeout "
                                      "(%1 ms)")
                           .arg(s.cmdExecTimeoutMs);
            f.fix = QStringLiteral("ask the database administrator why the server is slow (its "
                                   "load, locks on qd_detail or signwall_avatar), or raise "
                                   "CmdExecTimeout= in [database]");
        } else {
            f.reason = QStringLiteral("the connection broke during one of signwall-join's "
                                      "statements: the server went away or the network dropped "
                                      "it");
            f.fix = QStringLiteral("run the check again; if it repeats, look at the network and "
                                   "at the server's error log");
        }
        report.add(f);
        return;
    }
    }
    CheckFinding f = finding(
        section, Verdict::Failed,
        QStringLiteral("cannot log in to %1:%2 as %3").arg(s.server).arg(s.port).arg(s.userName));
    f.details << DatabaseAdvice::serverSays(error);
    switch (error.errorNumber()) {
    case ER_ACCESS_DENIED_ERROR:
    case ER_ACCESS_DENIED_NO_PASSWORD_ERROR: {
        f.reason = QStringLiteral("the server refused the login of [join] User_Name=%1, the user "
                                  "signwall-join signs attendees in as")
                       .arg(s.userName);
        // When the file is open to others its Password= is not used, so even a correct one leads
        // to a refused login and the file's mode is what needs repair. With the variable set, the
        // file's password plays no part and the mode is not blamed.
        const bool ignored =
            judgeSetting(SettingKey::JoinPassword, settings_.file(), settings_.fileMode()).kind
            == SettingVerdict::Kind::SecretIgnored;
        // The variable, when set (even empty), takes the place of the file's Password=.
        const bool fromVariable = qEnvironmentVariableIsSet(SignInSettings::joinPasswordVariable);
        if (ignored && !fromVariable)
            f.fix = QStringLiteral("signwall.ini is open to other users, so its [join] "
                                   "Password= is not used: %1")
                        .arg(System::ownerOnlyCommand(report.settingsFile()));
        else
            f.fix = QStringLiteral("set Password= in [join] (in a file only its owner may read) "
                                   "or %1 to the password of %2")
                        .arg(QLatin1String(SignInSettings::joinPasswordVariable), s.userName);
        break;
    }
    case ER_DBACCESS_DENIED_ERROR:
        f.reason = QStringLiteral("user %1 may not use database %2").arg(s.userName, s.database);
        // After a refused login there is no session to ask for CURRENT_USER(), so the account is
        // made from the user name alone.
        f.fix = QStringLiteral("as the database's administrator: GRANT SELECT, INSERT ON %1 TO "
                               "%3; GRANT SELECT, INSERT, UPDATE ON %2 TO %3")
                    .arg(table("qd_detail"), table("signwall_avatar"),
                         MariaDbSession::grantAccount(s.userName, {}));
        break;
    default:
        f.reason = QStringLiteral("signwall-join reaches the server of [database] as its own "
                                  "user, and so could not either");
        f.fix = QStringLiteral("see the server's message above, and the Database section");
        break;
    }
    report.add(f);
}

// An empty result means that the statement ran and gave no value; a statement that fails throws
// SignInStoreError, which the caller has to catch.
std::optional<QString> JoinDatabaseCheck::picOf(const QString& eventId, const QString& openid)
{
    const auto result =
        session_.run("SELECT pic FROM qd_detail WHERE qdid = ? AND openid = ? LIMIT 1",
                     {eventId.toUtf8(), openid.toUtf8()});
    if (!result.first)
        return std::nullopt;
    return QString::fromUtf8(*result.first);
}

QString JoinDatabaseCheck::where() const
{
    const SignInSettings& s = settings_.settings();
    return QStringLiteral("database %1 on %2").arg(s.database, s.server);
}

// These statements go by the event alone, so they also clear what earlier runs left behind,
// whatever its openid.
QString JoinDatabaseCheck::removalAdvice(const QString& eventId)
{
    return QStringLiteral("as the database's administrator: DELETE FROM %1 WHERE qdid = '%3'; "
                          "DELETE FROM %2 WHERE qdid = '%3'. Or GRANT DELETE ON %1 and on %2 to "
                          "%4, and the check removes its own")
        .arg(table("qd_detail"), table("signwall_avatar"), eventId, account());
}

void JoinDatabaseCheck::remove(const QString& eventId, const QString& openid)
{
    // Both statements take the same pair, event first, in the order of their placeholders. An
    // error from either one goes on to the caller, so a normal return means that both have run.
    const QList<QByteArray> key{eventId.toUtf8(), openid.toUtf8()};
    // The sign-in first: without its row the wall never reads the avatar.
    session_.run("DELETE FROM qd_detail WHERE qdid = ? AND openid = ?", key);
    session_.run("DELETE FROM signwall_avatar WHERE qdid = ? AND openid = ?", key);
}

} // namespace signwall
