/*
 * Translates a failed database login or query into a finding with a title, a reason and a remedy
 * that quote the settings in use. explain() sorts by the kind of error and passes one finding on
 * to be filled in place: to explainLogin(), explainHangingLogin() or explainStatement(). For
 * logins and refused queries it sets a general title first, which the helper replaces only when it
 * knows a better one. Where the error number alone is not enough, the helpers search the message
 * text for a system error number or a quoted name.
 */
#include "check/DatabaseAdvice.h"

#include "base/System.h"
#include "check/SettingsCheck.h"
#include "intake/SignInStore.h"
#include "intake/SignInStoreError.h"

#include <QRegularExpression>

#include <errmsg.h>
#include <mysqld_error.h>

#include <chrono>

namespace signwall {

namespace {

using Kind = SignInStoreError::Kind;

// The system's error number a client message ends with, as in "... (111)", or on Windows
// "... (10061)"; 0 when none.
int systemError(const QString& message)
{
    // Anchored to the end, so a number in brackets earlier in the message does not count: "...
    // (111)" gives 111, "(111) while connecting" gives 0. A number too large for an int also gives
    // 0, as toInt() does on failure.
    static const QRegularExpression trailing(QStringLiteral("\\((\\d+)\\)\\s*$"));
    const QRegularExpressionMatch match = trailing.match(message);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The name quoted first in a server message: the column of "Unknown column 'pic' in 'field
// list'", the table of "Table 'wx_tavrin.qd_detail' doesn't exist".
QString firstQuoted(const QString& message)
{
    // The match stops at the next quote, so "Unknown column 'pic' in 'field list'" gives pic and
    // not everything up to the last quote.
    static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
    const QRegularExpressionMatch match = quoted.match(message);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

// Keeps a reference to the settings check, which must outlive this object. The wait is the one
// quoted in the messages about silent servers, so it must be the one the failed attempt really
// had.
DatabaseAdvice::DatabaseAdvice(const SettingsCheck& settings, unsigned loginWaitSeconds)
    : settings_(settings), loginWaitSeconds_(loginWaitSeconds)
{
}

CheckFinding DatabaseAdvice::explain(const SignInStoreError& error) const
{
    const SignInSettings& s = settings_.settings();
    const QString message = QString::fromUtf8(error.what());
    CheckFinding finding;
    finding.verdict = CheckFinding::Verdict::Failed;
    finding.section = QLatin1String(section);
    // The original message goes into every finding, whatever the kind. The general branches
    // further down rely on it when they send the reader to "the server's message above".
    finding.details << serverSays(error);

    switch (error.kind()) {
    case Kind::Connect:
    case Kind::Stopped:
        // This title remains for the login errors that explainLogin() describes only by reason and
        // fix, such as an unknown host name or a blocked computer.
        finding.what = QStringLiteral("cannot log in to %1:%2").arg(s.server).arg(s.port);
        explainLogin(error.errorNumber(), message, finding);
        break;
    case Kind::LoginTimedOut:
        explainHangingLogin(error, finding);
        break;
    case Kind::Statement:
        finding.what = QStringLiteral("the sign-in query fails");
        explainStatement(error.errorNumber(), message, finding);
        break;
    // No error number is needed here: the kind alone says that the limit was reached, and the
    // reason quotes the limit from the settings. The suggested index has qdid first because the
    // query selects by it, then qdrq because it sorts by it, so the rows can be read already in
    // order.
    case Kind::TimedOut:
        finding.what = QStringLiteral("the sign-in query is too slow");
        finding.reason = QStringLiteral("it took longer than CmdExecTimeout (%1 ms); the wall "
                                        "would read no sign-in while this lasts")
                             .arg(s.cmdExecTimeoutMs);
        finding.fix = QStringLiteral("ask the database administrator for an index on qd_detail "
                                     "(qdid, qdrq), or raise CmdExecTimeout= in [database]");
        break;
    case Kind::Lost:
        finding.what = QStringLiteral("the connection broke during the query");
        finding.reason = QStringLiteral("the server went away or the network dropped the "
                                        "connection");
        finding.fix = QStringLiteral("run the check again; if it repeats, look at the network "
                                     "and at the server's error log");
        break;
    }
    return finding;
}

QString DatabaseAdvice::serverSays(const SignInStoreError& error)
{
    const QString message = QString::fromUtf8(error.what());
    return error.errorNumber() != 0
               ? QStringLiteral("server: %1 (error %2)").arg(message).arg(error.errorNumber())
               : QStringLiteral("client: %1").arg(message);
}

void DatabaseAdvice::explainLogin(unsigned number, const QString& message,
                                  CheckFinding& finding) const
{
    const SignInSettings& s = settings_.settings();
    const QString where = QStringLiteral("%1:%2").arg(s.server).arg(s.port);
    // The ER_ numbers are answers of a MySQL server, the CR_ numbers come from the client library.
    // Cases that return have their full explanation; those that break need the system's error
    // number to tell what happened.
    switch (number) {
    case ER_ACCESS_DENIED_ERROR:
    case ER_ACCESS_DENIED_NO_PASSWORD_ERROR:
        finding.what = QStringLiteral("wrong user or password");
        finding.reason = QStringLiteral("the server refused the login of user %1").arg(s.userName);
        // The remedy depends on where the password came from, so passwordFix() chooses it.
        finding.fix = passwordFix();
        return;
    // MySQL gives this answer to a user without rights on the database whether or not it exists,
    // so the reason has to name both possibilities. ER_BAD_DB_ERROR below is the definite "does
    // not exist".
    case ER_DBACCESS_DENIED_ERROR:
        finding.what = QStringLiteral("no access to database %1").arg(s.database);
        finding.reason = QStringLiteral("there is no database %1, or user %2 may not use it")
                             .arg(s.database, s.userName);
        finding.fix = QStringLiteral("check Database= in [database] (default wx_tavrin); the "
                                     "database administrator can GRANT SELECT ON %1.qd_detail "
                                     "TO %2")
                          .arg(s.database, s.userName);
        return;
    case ER_BAD_DB_ERROR:
        finding.what = QStringLiteral("no database %1").arg(s.database);
        finding.reason = QStringLiteral("the server at %1 has no database of that name").arg(where);
        finding.fix = QStringLiteral("check Database= in [database] (default wx_tavrin)");
        return;
    case ER_HOST_NOT_PRIVILEGED:
    case ER_HOST_IS_BLOCKED:
        finding.reason = QStringLiteral("the server does not accept connections from this "
                                        "computer");
        finding.fix = QStringLiteral("ask the database administrator to let user %1 in from "
                                     "this computer's address")
                          .arg(s.userName);
        return;
    case ER_UNKNOWN_CHARACTER_SET:
    case CR_CANT_READ_CHARSET:
        // The wall talks utf8mb4 whatever CharacterSet= says: only a server older than MySQL
        // 5.5.3 does not know it.
        finding.reason = QStringLiteral("the server does not know the character set %1, which "
                                        "the wall always uses to talk to it")
                             .arg(QLatin1String(SignInStore::wireCharacterSet));
        finding.fix = QStringLiteral("the database server is older than MySQL 5.5.3: ask its "
                                     "administrator to upgrade it");
        return;
    case CR_UNKNOWN_HOST:
        finding.reason = QStringLiteral("the host name %1 cannot be resolved").arg(s.server);
        finding.fix = QStringLiteral("check the spelling of Server= in [database], or give the "
                                     "server's IP address; check this computer's network");
        return;
    // These numbers, and 0 for none, say only that the connection did not come about or broke off.
    // They leave the switch to be told apart by the system error in the message.
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_SERVER_GONE_ERROR:
    case 0:
        break;
    // Any other number still gets a finding, with the general title and a pointer to the message
    // in the details.
    default:
        finding.reason = QStringLiteral("the server at %1 refused the connection").arg(where);
        finding.fix = QStringLiteral("see the server's message above");
        return;
    }
    // Nothing answered as a MySQL server should: tell a closed port from one that stays silent.
    const System::ConnectError system = System::connectErrorOf(systemError(message));
    // On Linux, for example, a message ending in "(111)" carries the number of a refused
    // connection. That means the computer answered but the port is closed, so the advice is about
    // the port and the server program, not about the network.
    if (system == System::ConnectError::Refused) {
        finding.what = QStringLiteral("server unreachable: %1").arg(where);
        finding.reason = QStringLiteral("connection refused: nothing listens on port %1 of %2")
                             .arg(s.port)
                             .arg(s.server);
        finding.fix = checkAddress();
    } else if (system == System::ConnectError::Unreachable) {
        finding.what = QStringLiteral("server unreachable: %1").arg(where);
        finding.reason = QStringLiteral("there is no route to %1 from this computer").arg(s.server);
        finding.fix = QStringLiteral("check this computer's network and Server= in [database]");
    } else {
        // Also taken when the message ends in no number, so this text claims no more than that no
        // MySQL answer came in time.
        finding.what = QStringLiteral("no answer from %1").arg(where);
        finding.reason = QStringLiteral("the server did not answer as a MySQL server within %1 s")
                             .arg(loginWaitSeconds_);
        finding.fix = checkAddress();
    }
}

// A connection attempt given up: where it stalled tells a firewall from a hung server.
void DatabaseAdvice::explainHangingLogin(const SignInStoreError& error, CheckFinding& finding) const
{
    const SignInSettings& s = settings_.settings();
    const QString where = QStringLiteral("%1:%2").arg(s.server).arg(s.port);
    const QString askAdministrator =
        QStringLiteral("ask the database administrator to look at the server (its error log, its "
                       "load, its connections) or to restart it");
    // The stage is the last point the attempt reached. Each stage needs its own advice: before the
    // connection stands the network is suspect, after it the server or whatever else holds the
    // port.
    switch (error.stage()) {
    case SignInStoreError::Stage::Greeting:
        finding.what = QStringLiteral("%1 accepts the connection but never answers").arg(where);
        finding.reason = QStringLiteral("the connection was accepted, but the server did not "
                                        "answer within %1 s: a MySQL server greets at once, and "
                                        "no greeting came. The database server hangs, or the "
                                        "port belongs to another program or to a firewall that "
                                        "holds connections")
                             .arg(loginWaitSeconds_);
        // Two different waits appear in this finding: the reason quotes the check's own, this text
        // the wall's longest login. The latter is rounded up to whole seconds, so 2500 ms would
        // read 3 s and the text never promises less than the real wait.
        finding.fix =
            QStringLiteral("check Port= in [database] (MySQL usually listens on 3306); "
                           "if it is right, %1. Until then the wall gives up each "
                           "attempt after %2 s and tries again")
                .arg(askAdministrator)
                .arg(std::chrono::ceil<std::chrono::seconds>(SignInStore::longestLogin).count());
        return;
    case SignInStoreError::Stage::LoggingIn:
        finding.what = QStringLiteral("the login to %1 never finishes").arg(where);
        finding.reason = QStringLiteral("the server greeted, but did not let user %1 in within "
                                        "%2 s: it is overloaded or hangs")
                             .arg(s.userName)
                             .arg(loginWaitSeconds_);
        // Host and port are not questioned here, unlike in the other stages: a greeting proves
        // that a database server answers there.
        finding.fix = askAdministrator;
        return;
    // With no stage recorded nothing is known beyond the silence, so it shares the text for a
    // connection that was never made.
    case SignInStoreError::Stage::Connecting:
    case SignInStoreError::Stage::None:
        break;
    }
    // Unlike a refused connection, silence has two causes that look the same from here, so the
    // reason names both of them.
    finding.what = QStringLiteral("no answer from %1").arg(where);
    finding.reason = QStringLiteral("the connection was neither accepted nor refused within %1 s: "
                                    "a firewall drops it, or no computer answers at %2")
                         .arg(loginWaitSeconds_)
                         .arg(s.server);
    finding.fix = checkAddress();
}

// Shared by the cases where host, port or firewall may each be at fault, so that they all give the
// same advice.
QString DatabaseAdvice::checkAddress() const
{
    return QStringLiteral("check Server= and Port= in [database] (Port defaults to 65535; MySQL "
                          "usually listens on 3306), that the server runs, and that no firewall "
                          "blocks the port");
}

void DatabaseAdvice::explainStatement(unsigned number, const QString& message,
                                      CheckFinding& finding) const
{
    const SignInSettings& s = settings_.settings();
    // Used only for the missing column; the other cases name the table themselves. It is empty
    // when the message quotes nothing.
    const QString named = firstQuoted(message);
    switch (number) {
    case ER_NO_SUCH_TABLE:
        finding.what = QStringLiteral("no table qd_detail");
        finding.reason = QStringLiteral("database %1 has no table qd_detail").arg(s.database);
        finding.fix = QStringLiteral("check Database= in [database]: it must name the database "
                                     "the sign-in service writes to");
        return;
    // The server names the first column it could not find, so with several missing the next one
    // shows up only in another run. The five columns of the fix are the three read plus qdid and
    // qdrq.
    case ER_BAD_FIELD_ERROR:
        finding.what = QStringLiteral("missing column %1").arg(named);
        finding.reason = QStringLiteral("table qd_detail has no column %1; the wall reads "
                                        "openid, name and pic, by qdid, in order of qdrq")
                             .arg(named);
        finding.fix = QStringLiteral("check Database= in [database]; the sign-in service's "
                                     "qd_detail has all five columns");
        return;
    // A right missing on the table or on a single column has the same remedy, because SELECT
    // granted on the whole table covers all its columns.
    case ER_TABLEACCESS_DENIED_ERROR:
    case ER_COLUMNACCESS_DENIED_ERROR:
        finding.what = QStringLiteral("no right to read qd_detail");
        finding.reason = QStringLiteral("user %1 may not read qd_detail").arg(s.userName);
        finding.fix = QStringLiteral("the database administrator can GRANT SELECT ON "
                                     "%1.qd_detail TO %2")
                          .arg(s.database, s.userName);
        return;
    // Leaves the title that explain() set, "the sign-in query fails", and adds only what is
    // certain.
    default:
        finding.reason = QStringLiteral("the server refused the query");
        finding.fix = QStringLiteral("see the server's message above");
        return;
    }
}

QString DatabaseAdvice::passwordFix() const
{
    // The order of these tests matters. While the file's password is ignored, correcting it would
    // change nothing, so making the file private comes before any advice on its value.
    if (settings_.passwordIgnored())
        return QStringLiteral("make the settings file private first (see Settings above)");
    // Tested before the file's own password, because the variable takes its place: an empty or
    // wrong Password= does not matter while the variable is in use.
    if (settings_.passwordFromEnvironment())
        return QStringLiteral("check User_Name= in [database] and SIGNWALL_DB_PASSWORD (it "
                              "takes the place of Password= in the file)");
    // A password newly written into a file that others can read would lead to the ignored case
    // above, so the advice includes the command that restricts the file to its owner.
    if (settings_.settings().password.isEmpty())
        return QStringLiteral("set Password= in [database] (then: %1) or SIGNWALL_DB_PASSWORD")
            .arg(System::ownerOnlyCommand(settings_.iniFile()));
    // What remains is a password that came from the file and was used, so either it or the user
    // name is wrong; the server's refusal does not say which.
    return QStringLiteral("check User_Name= and Password= in [database]");
}

} // namespace signwall
