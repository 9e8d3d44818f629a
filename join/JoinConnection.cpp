/*
 * Carries the service's SQL to the database over one kept connection and turns failures into a
 * JoinStoreError, whose Kind separates what may pass (Busy) from what needs a change (Refused,
 * Unstorable) and from a stop (Stopped). open() has to come first: query() and execute() do not
 * log in, and answer Busy when there is no connection. Both hand the client library's start and
 * continue calls to request(), and trouble comes back through overrides such as requestFailed()
 * and requestTimedOut(), which throw. Where the connection itself is lost it is closed as well, so
 * the next open() logs in afresh.
 */
#include "join/JoinConnection.h"

#include "intake/SignInStore.h"
#include "intake/StopSignal.h"
#include "join/JoinStoreError.h"

#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <cstring>

namespace signwall {

namespace {

using Kind = JoinStoreError::Kind;

// Refusals that pass: too many connections, a lock held by another sign-in, a server short of
// memory or read-only for a moment. The phone may try again.
bool passes(unsigned error)
{
    // A number listed here ends as Busy, both at login and for a statement. One that is not falls
    // through to the other tests, and in the end to Refused, so only a condition that clears
    // without anybody's help belongs in the list.
    switch (error) {
    case ER_CON_COUNT_ERROR:
    case ER_TOO_MANY_USER_CONNECTIONS:
    case ER_LOCK_WAIT_TIMEOUT:
    case ER_LOCK_DEADLOCK:
    case ER_QUERY_INTERRUPTED:
    case ER_STATEMENT_TIMEOUT:
    case ER_OPTION_PREVENTS_STATEMENT:
    case ER_OUT_OF_RESOURCES:
    case ER_OUTOFMEMORY:
        return true;
    default:
        return false;
    }
}

constexpr char noAnswer[] = "the database did not answer within CmdExecTimeout";

std::string withNumber(const std::string& message, unsigned error)
{
    return message + " (error " + std::to_string(error) + ")";
}

// The settings of [database] with [join]'s user and password.
SignInSettings asJoinUser(SignInSettings settings)
{
    // `settings` is the function's own copy, so the caller's object keeps its user and password.
    settings.userName = settings.join.userName;
    settings.password = settings.join.password;
    return settings;
}

} // namespace

// Connects to nothing yet; the first open() does. The base class is given the changed settings, so
// the login and the names in messages are those of [join]'s user.
JoinConnection::JoinConnection(const SignInSettings& settings,
                               std::shared_ptr<const StopSignal> stop,
                               std::chrono::milliseconds loginBound)
    : MariaDbSession(asJoinUser(settings), std::move(stop), loginBound)
{
}

JoinConnection::~JoinConnection() = default;

void JoinConnection::open()
{
    // With the default of 30 s, a connection last used 12 s ago is taken as it is, and one last
    // used 45 s ago is pinged first. The comparison is >=, so an idle time of zero pings each
    // time. A failed ping is no error here: the connection is closed and the login below replaces
    // it.
    if (mysql() && Clock::now() - lastUsed_ >= idleBeforeCheck_ && !stillAnswers())
        close();
    if (!mysql())
        login();
}

void JoinConnection::login()
{
    if (settings().store() != SignInSettings::Store::Server)
        throw JoinStoreError(Kind::Refused, "no sign-in database server is configured");
    // One deadline for the whole login, as the wall's store has (SignInStore::open).
    const auto deadline = Clock::now() + loginLimit();
    switch (logIn(deadline)) {
    case Login::Taken:
        break;
    case Login::OutOfMemory:
        throw JoinStoreError(Kind::Busy, "out of memory");
    case Login::Refused: {
        // Number and text are copied before close(), because both are read from the handle that
        // close() gives up.
        const unsigned error = mysql_errno(mysql());
        const std::string message = mysql_error(mysql());
        close();
        // Too many connections is a matter of waiting, so it becomes Busy; a wrong password stays
        // wrong however often the phone tries, so it becomes Refused and names the user.
        if (connectionGone(error) || passes(error))
            throw JoinStoreError(Kind::Busy, withNumber(message, error), error);
        throw JoinStoreError(Kind::Refused,
                             withNumber("the server refused the login of "
                                            + settings().userName.toStdString() + ": " + message,
                                        error),
                             error);
    }
    }

    // utf8mb4 whatever the table holds, as the wall reads it; a
    // strict session, so that a name the table's character set lacks, or too long for its
    // column, is an error instead of a row of question marks; and never a table of another
    // engine than the one asked for, which would lose the transaction.
    const auto check = [&](const char* what, int result) {
        // A session that refused one of these settings is closed rather than kept, since open()
        // takes whatever connection it finds as ready for use and would not set them again.
        if (result != 0) {
            const unsigned error = mysql_errno(mysql());
            const std::string message = std::string(what) + " refused: " + mysql_error(mysql());
            close();
            throw JoinStoreError(connectionGone(error) ? Kind::Busy : Kind::Refused, message,
                                 error);
        }
    };
    // Both steps run against the deadline set before logIn(), so a slow login leaves them less
    // time instead of adding to the phone's wait.
    check("the character set", setCharacterSet(deadline, SignInStore::wireCharacterSet));
    static constexpr char mode[] =
        "SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION'";
    check("the session's mode", loginStep(
                                    deadline,
                                    [&](int* result) {
                                        return mysql_real_query_start(result, mysql(), mode,
                                                                      std::strlen(mode));
                                    },
                                    [&](int* result, int events) {
                                        return mysql_real_query_cont(result, mysql(), events);
                                    }));
    // Set only after the last step, so the idle time counts from a finished login.
    lastUsed_ = Clock::now();
}

void JoinConnection::abandoned(const char* what)
{
    throw JoinStoreError(Kind::Stopped, what);
}

void JoinConnection::loginExpired()
{
    // The login was cut off half-way; closing makes the next open() start from the beginning
    // rather than find a connection without its session settings.
    close();
    throw JoinStoreError(Kind::Busy, "the database did not finish the login within "
                                         + std::to_string(loginLimit().count()) + " ms");
}

// One round trip, bounded: whether the server still answers on this connection.
bool JoinConnection::stillAnswers()
{
    // The shorter of the two counts: a CmdExecTimeout of 30000 ms gives 5 s, one of 2000 ms gives
    // 2 s. A login may still have to follow while the phone waits.
    const auto limit = std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(settings().cmdExecTimeoutMs), std::chrono::seconds(5));
    // Starts as a failure, so that only a ping that has written its 0 counts as an answer.
    int result = 1;
    NonBlockingCall ping(
        mysql(), [&](int events) { return mysql_ping_cont(&result, mysql(), events); },
        mysql_ping_start(&result, mysql()));
    // Driven here and not through request(), whose failures throw: a dead connection is an
    // expected outcome, to be reported as false. Running out of time gives a state other than
    // Done, and so false as well.
    const NonBlockingCall::State state = ping.driveUntil(Clock::now() + limit, stop());
    if (state == NonBlockingCall::State::Stopped) {
        // The ping may be half done, so the connection cannot carry another request; it is closed
        // before abandoned() throws.
        close();
        abandoned("the request was abandoned");
    }
    return state == NonBlockingCall::State::Done && result == 0;
}

void JoinConnection::request(const std::function<int()>& start,
                             const std::function<int(int)>& resume,
                             const std::function<bool()>& failed, Grant needs)
{
    // requestFailed() is handed just the error and its text, so what the statement needs is left
    // here for it before the request starts.
    needs_ = needs;
    MariaDbSession::request(start, resume, failed);
}

void JoinConnection::requestFailed(unsigned error, const std::string& message)
{
    // Naming the missing grant asks the server again, which sets needs_ anew.
    const Grant needs = needs_;
    // Comes before missingGrant(), which may run a query of its own through account(), and that
    // takes a new statement.
    closeStatement();
    if (connectionGone(error)) {
        close();
        throw JoinStoreError(Kind::Busy, withNumber(message, error), error);
    }
    // The connection stays open after these: a deadlock, say, ends the work under way but not the
    // session.
    if (passes(error))
        throw JoinStoreError(Kind::Busy, withNumber(message, error), error);
    if (lacksGrant(error))
        throw JoinStoreError(Kind::Refused, missingGrant(needs) + " (server: " + message + ")",
                             error);
    // The strict mode set in login() is what makes these errors: a name of 300 characters for a
    // VARCHAR(255) column fails with ER_DATA_TOO_LONG instead of being cut. Its own Kind lets the
    // caller tell a value that cannot be stored from a fault of the setup.
    if (error == ER_TRUNCATED_WRONG_VALUE_FOR_FIELD || error == ER_DATA_TOO_LONG)
        throw JoinStoreError(Kind::Unstorable, withNumber(message, error), error);
    throw JoinStoreError(Kind::Refused, withNumber(message, error), error);
}

void JoinConnection::requestTimedOut(bool)
{
    // Closing the connection takes back whatever the transaction had done.
    close();
    throw JoinStoreError(Kind::Busy, noAnswer);
}

void JoinConnection::serverSilent()
{
    throw JoinStoreError(Kind::Busy, noAnswer);
}

void JoinConnection::execute(const char* sql, Grant needs)
{
    // A lost connection is reported and not reopened, or a COMMIT could reach a new session that
    // knows nothing of the transaction and appear to succeed.
    if (!mysql())
        throw JoinStoreError(Kind::Busy, "the connection was lost");
    int result = 1;
    // No result is fetched afterwards, so `sql` must not return rows: they would be left unread
    // and the next command on the connection would be out of step.
    request([&] { return mysql_real_query_start(&result, mysql(), sql, std::strlen(sql)); },
            [&](int events) { return mysql_real_query_cont(&result, mysql(), events); },
            [&] { return result != 0; }, needs);
    lastUsed_ = Clock::now();
}

std::vector<JoinConnection::Row>
JoinConnection::query(const char* sql, const std::vector<Value>& parameters, Grant needs)
{
    // Never opened here: a connection that broke in the middle of a transaction must not be
    // replaced by a new one that carries out the rest of it alone.
    if (!mysql())
        throw JoinStoreError(Kind::Busy, "the connection was lost");
    if (!newStatement()) {
        close();
        throw JoinStoreError(Kind::Busy, "out of memory");
    }
    int result = 1;
    request([&] { return mysql_stmt_prepare_start(&result, statement(), sql, std::strlen(sql)); },
            [&](int events) { return mysql_stmt_prepare_cont(&result, statement(), events); },
            [&] { return result != 0; }, needs);
    // Checked before binding, because the library reads as many binds as the statement has
    // question marks, whatever the length of the array.
    if (mysql_stmt_param_count(statement()) != parameters.size()) {
        closeStatement();
        throw JoinStoreError(Kind::Refused, "unexpected statement shape");
    }

    std::vector<MYSQL_BIND> binds(parameters.size());
    // Sized once and not grown afterwards: the binds keep pointers into it, as they do into the
    // bytes of `parameters`, until the execute below is done.
    std::vector<unsigned long> lengths(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        lengths[i] = static_cast<unsigned long>(parameters[i].bytes.size());
        binds[i].buffer_type = parameters[i].binary ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        // The cast is only for the library's type; an input buffer is read, not written. No
        // is_null is set, so an empty value goes out as an empty string and not as NULL.
        binds[i].buffer = const_cast<char*>(parameters[i].bytes.constData());
        binds[i].buffer_length = lengths[i];
        binds[i].length = &lengths[i];
    }
    if (!binds.empty() && mysql_stmt_bind_param(statement(), binds.data())) {
        closeStatement();
        throw JoinStoreError(Kind::Refused, "cannot bind the parameters");
    }
    request([&] { return mysql_stmt_execute_start(&result, statement()); },
            [&](int events) { return mysql_stmt_execute_cont(&result, statement(), events); },
            [&] { return result != 0; }, needs);

    std::vector<Row> rows;
    const unsigned columns = mysql_stmt_field_count(statement());
    // Zero for a statement without a result, such as an INSERT, which then returns no rows.
    // Otherwise the whole result is brought to the client first, within the bounded request, so
    // that the plain fetch calls below do not wait for the server.
    if (columns > 0) {
        request(
            [&] { return mysql_stmt_store_result_start(&result, statement()); },
            [&](int events) { return mysql_stmt_store_result_cont(&result, statement(), events); },
            [&] { return result != 0; }, needs);
        // Bound with no room, each fetch reports the columns' lengths; each column is then read
        // into a buffer of its own size (SignInStore::fetchRows does the same).
        std::vector<MYSQL_BIND> out(columns);
        std::vector<unsigned long> sizes(columns);
        std::vector<my_bool> nulls(columns);
        std::vector<my_bool> truncated(columns);
        for (unsigned i = 0; i < columns; ++i) {
            // Asking for bytes whatever the column's type makes numbers arrive as text: a COUNT(*)
            // of 0 comes back as "0".
            out[i].buffer_type = MYSQL_TYPE_BLOB;
            out[i].length = &sizes[i];
            out[i].is_null = &nulls[i];
            out[i].error = &truncated[i];
        }
        if (mysql_stmt_bind_result(statement(), out.data())) {
            closeStatement();
            throw JoinStoreError(Kind::Refused, "cannot bind the result");
        }
        int status = 0;
        // MYSQL_DATA_TRUNCATED is the usual status here, since the buffers have no room: a column
        // of 41 bytes reports it and sets its size to 41. It is a row like any other, and 0 comes
        // when nothing was cut, as with a row of NULLs.
        while ((status = mysql_stmt_fetch(statement())) == 0 || status == MYSQL_DATA_TRUNCATED) {
            Row row(columns);
            for (unsigned i = 0; i < columns; ++i) {
                // The entry stays without a value, which keeps NULL apart from an empty string;
                // the latter becomes an empty QByteArray, with no fetch needed.
                if (nulls[i])
                    continue;
                QByteArray bytes(qsizetype(sizes[i]), Qt::Uninitialized);
                MYSQL_BIND one{};
                unsigned long length = 0;
                one.buffer_type = MYSQL_TYPE_BLOB;
                one.buffer = bytes.data();
                one.buffer_length = sizes[i];
                one.length = &length;
                if (sizes[i] > 0 && mysql_stmt_fetch_column(statement(), &one, i, 0)) {
                    closeStatement();
                    throw JoinStoreError(Kind::Refused, "cannot read a column");
                }
                row[i] = bytes;
            }
            rows.push_back(std::move(row));
        }
        // The loop also ends on an error. Without this test a result that broke off would pass for
        // a complete, shorter one.
        if (status != MYSQL_NO_DATA) {
            closeStatement();
            throw JoinStoreError(Kind::Refused, "cannot fetch the rows");
        }
    }
    // The rows hold their own copies of the bytes, so they outlive the statement and its stored
    // result.
    closeStatement();
    lastUsed_ = Clock::now();
    return rows;
}

QString JoinConnection::account()
{
    if (!account_.isEmpty())
        return account_;
    // What the settings say, until the server has said better (and should asking fail).
    QString currentUser;
    // An error is swallowed because this mostly serves to word another error's message, which must
    // not be lost to a second failure. currentUser is then empty and grantAccount() works from the
    // configured name.
    try {
        const std::vector<Row> rows = query("SELECT CURRENT_USER()", {}, {"SELECT", nullptr});
        if (!rows.empty() && rows[0][0])
            currentUser = QString::fromUtf8(*rows[0][0]);
    } catch (const JoinStoreError&) {
    }
    account_ = grantAccount(settings().userName, currentUser);
    return account_;
}

std::string JoinConnection::missingGrant(Grant needs)
{
    const QString database = sqlIdentifier(settings().database);
    const QString privilege = QString::fromLatin1(needs.privilege);
    QString what;
    QString on;
    if (needs.table) {
        const QString table = database + QLatin1Char('.') + QString::fromLatin1(needs.table);
        // Compares the whole privilege, so "SELECT, INSERT" gets "on", while "INSERT" alone reads
        // "may not INSERT into".
        const char* preposition = std::strcmp(needs.privilege, "SELECT") == 0   ? "from"
                                  : std::strcmp(needs.privilege, "INSERT") == 0 ? "into"
                                                                                : "on";
        what = QStringLiteral("%1 %2").arg(QLatin1String(preposition), table);
        on = table;
    } else {
        // A grant without a table, such as the one for CREATE, covers the whole database: "may not
        // CREATE in database ..." with GRANT CREATE ON ... .* after it.
        what = QStringLiteral("in database %1").arg(database);
        on = database + QStringLiteral(".*");
    }
    // All five values go in with one arg() call, so a percent sign in a user or database name is
    // not taken for a place marker. %2 appears twice: in the complaint and in the GRANT.
    return QStringLiteral("the user %1 may not %2 %3: GRANT %2 ON %4 TO %5")
        .arg(settings().userName, privilege, what, on, account())
        .toStdString();
}

} // namespace signwall
