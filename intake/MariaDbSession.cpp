#include "intake/MariaDbSession.h"

#include "intake/QueryWatchdog.h"
#include "intake/StopSignal.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <QByteArray>

#include <algorithm>

namespace signwall {

bool MariaDbSession::connectionGone(unsigned error)
{
    return (error >= CR_MIN_ERROR && error <= CR_MAX_ERROR) || error == ER_CONNECTION_KILLED
           || error == ER_SERVER_SHUTDOWN || error == ER_ABORTING_CONNECTION
           || error == ER_NEW_ABORTING_CONNECTION;
}

bool MariaDbSession::lacksGrant(unsigned error)
{
    return error == ER_TABLEACCESS_DENIED_ERROR || error == ER_COLUMNACCESS_DENIED_ERROR
           || error == ER_DBACCESS_DENIED_ERROR || error == ER_SPECIFIC_ACCESS_DENIED_ERROR;
}

QString MariaDbSession::sqlIdentifier(const QString& name)
{
    const bool plain = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
               || c == u'_' || c == u'$';
    });
    if (plain)
        return name;
    QString quoted = name;
    quoted.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

QString MariaDbSession::sqlText(QString text)
{
    text.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString MariaDbSession::grantAccount(const QString& userName, const QString& currentUser)
{
    const qsizetype at = currentUser.lastIndexOf(QLatin1Char('@'));
    if (at > 0)
        return sqlText(currentUser.left(at)) + QLatin1Char('@') + sqlText(currentUser.mid(at + 1));
    return sqlText(userName) + QStringLiteral("@'%'");
}

MariaDbSession::MariaDbSession(SignInSettings settings, std::shared_ptr<const StopSignal> stop,
                               std::chrono::milliseconds loginBound)
    : settings_(std::move(settings)), stop_(std::move(stop)), loginBound_(loginBound)
{
}

MariaDbSession::~MariaDbSession()
{
    close();
}

unsigned long MariaDbSession::connectionId() const noexcept
{
    return mysql_ ? mysql_thread_id(mysql_) : 0;
}

std::chrono::milliseconds MariaDbSession::loginLimit() const noexcept
{
    // LoginTimeout=0 would mean "no limit" to the library: the bound alone holds then.
    if (settings_.loginTimeoutSeconds == 0)
        return loginBound_;
    return std::min(loginBound_,
                    std::chrono::milliseconds(std::chrono::seconds(settings_.loginTimeoutSeconds)));
}

MariaDbSession::Login MariaDbSession::logIn(Clock::time_point deadline)
{
    mysql_ = mysql_init(nullptr);
    if (!mysql_)
        return Login::OutOfMemory;
    // Options the library counts in seconds get the settings unchanged. No automatic reconnect:
    // a lost connection is opened again by the next request (a reconnect in the middle of a
    // transaction would carry its rest out alone), and some client libraries report their
    // reconnects on standard error.
    mysql_options(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &settings_.loginTimeoutSeconds);
    mysql_options(mysql_, MYSQL_OPT_READ_TIMEOUT, &settings_.readTimeoutSeconds);
    mysql_options(mysql_, MYSQL_OPT_WRITE_TIMEOUT, &settings_.writeTimeoutSeconds);

    const QByteArray database = settings_.database.toUtf8();
    bool connected = false;
    finishLogin(connectUntil(mysql_, settings_, database.constData(), deadline, *stop_, connected));
    return connected ? Login::Taken : Login::Refused;
}

int MariaDbSession::loginStep(Clock::time_point deadline, const std::function<int(int*)>& start,
                              const std::function<int(int*, int)>& resume)
{
    int result = 1;
    NonBlockingCall call(
        mysql_, [&](int events) { return resume(&result, events); }, start(&result));
    finishLogin(call.driveUntil(deadline, *stop_));
    return result;
}

int MariaDbSession::setCharacterSet(Clock::time_point deadline, const char* characterSet)
{
    return loginStep(
        deadline,
        [&](int* result) { return mysql_set_character_set_start(result, mysql_, characterSet); },
        [&](int* result, int events) {
            return mysql_set_character_set_cont(result, mysql_, events);
        });
}

// Where one call of the login came to. Past the deadline, or on the stop request, the connection
// is cut: the next attempt begins again with a new one.
void MariaDbSession::finishLogin(NonBlockingCall::State state)
{
    switch (state) {
    case NonBlockingCall::State::Done:
        return;
    case NonBlockingCall::State::Stopped:
        close();
        abandoned("connecting was abandoned");
    case NonBlockingCall::State::Expired:
        break;
    }
    loginExpired();
}

void MariaDbSession::request(const std::function<int()>& start,
                             const std::function<int(int)>& resume,
                             const std::function<bool()>& failed)
{
    QueryWatchdog watchdog(settings_, *stop_);
    switch (watchdog.run(mysql_, start, resume)) {
    case QueryWatchdog::Outcome::Finished:
        if (failed()) {
            const unsigned error = statement_ ? mysql_stmt_errno(statement_) : mysql_errno(mysql_);
            requestFailed(error, statement_ ? mysql_stmt_error(statement_) : mysql_error(mysql_));
        }
        return;
    // The hooks throw; the compiler cannot know that of a call through the vtable.
    case QueryWatchdog::Outcome::TimedOut:
        requestTimedOut(failed());
        break;
    case QueryWatchdog::Outcome::Dropped:
        close();
        serverSilent();
        break;
    case QueryWatchdog::Outcome::Stopped:
        close();
        abandoned("the request was abandoned");
        break;
    }
}

st_mysql_stmt* MariaDbSession::newStatement()
{
    statement_ = mysql_stmt_init(mysql_);
    return statement_;
}

void MariaDbSession::closeStatement() noexcept
{
    if (statement_) {
        mysql_stmt_close(statement_);
        statement_ = nullptr;
    }
}

void MariaDbSession::close() noexcept
{
    if (!mysql_)
        return;
    // Cut the socket first: closing then never waits for a server that may not answer, and an
    // abandoned non-blocking call is left with nothing to wait for.
    mariadb_cancel(mysql_);
    closeStatement();
    mysql_close(mysql_);
    mysql_ = nullptr;
}

} // namespace signwall
