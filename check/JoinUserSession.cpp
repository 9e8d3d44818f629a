/*
 * Runs one SQL statement at a time as the join user and hands back the affected rows and, for a
 * query, the first value. The constructor swaps the join user's name and password into the
 * settings before the base session sees them. run() opens the session, then takes a statement
 * through prepare, bind, execute and fetch, and closes it before returning. The steps that wait
 * for the server go through request() as the start and continue halves of MariaDB's non-blocking
 * calls.
 */
#include "check/JoinUserSession.h"

#include "intake/SignInStoreError.h"
#include "intake/StopSignal.h"

#include <mysql.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace signwall {

namespace {

using Kind = SignInStoreError::Kind;

// Works on its own copy, so the caller's settings keep the wall's user; server, port and database
// stay as they were.
SignInSettings asJoinUser(SignInSettings settings)
{
    settings.userName = settings.join.userName;
    settings.password = settings.join.password;
    return settings;
}

} // namespace

JoinUserSession::JoinUserSession(const SignInSettings& settings,
                                 std::chrono::milliseconds loginBound)
    : SignInStoreSession(asJoinUser(settings), std::make_shared<StopSignal>(), loginBound)
{
}

JoinUserSession::~JoinUserSession() = default;

JoinUserSession::Result JoinUserSession::run(const char* sql, const QList<QByteArray>& parameters)
{
    open();
    if (!newStatement()) {
        close();
        throw SignInStoreError(Kind::Lost, "out of memory");
    }
    int result = 1;
    // The start half sends the request and the continue half resumes it with the socket events
    // that occurred; the last function tells request() whether the finished call failed.
    request([&] { return mysql_stmt_prepare_start(&result, statement(), sql, std::strlen(sql)); },
            [&](int events) { return mysql_stmt_prepare_cont(&result, statement(), events); },
            [&] { return result != 0; });
    // Binding reads one entry per placeholder, so a count that differs must stop here: two '?'
    // with one parameter would read past the end of binds.
    if (mysql_stmt_param_count(statement()) != unsigned(parameters.size())) {
        closeStatement();
        throw SignInStoreError(Kind::Statement, "unexpected statement shape");
    }
    std::vector<MYSQL_BIND> binds(std::size_t(parameters.size()));
    // Sized once and never grown, because each bind keeps a pointer to its element until the
    // statement has run. The parameter bytes are not copied either; the caller's list outlives the
    // call.
    std::vector<unsigned long> lengths(std::size_t(parameters.size()));
    for (std::size_t i = 0; i < binds.size(); ++i) {
        const QByteArray& value = parameters[qsizetype(i)];
        lengths[i] = static_cast<unsigned long>(value.size());
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        binds[i].buffer = const_cast<char*>(value.constData());
        binds[i].buffer_length = lengths[i];
        binds[i].length = &lengths[i];
    }
    if (!binds.empty() && mysql_stmt_bind_param(statement(), binds.data())) {
        closeStatement();
        throw SignInStoreError(Kind::Statement, "cannot bind the parameters");
    }
    request([&] { return mysql_stmt_execute_start(&result, statement()); },
            [&](int events) { return mysql_stmt_execute_cont(&result, statement(), events); },
            [&] { return result != 0; });

    Result done;
    done.affectedRows = mysql_stmt_affected_rows(statement());
    // An INSERT, UPDATE or DELETE yields no columns and skips this block, so first stays empty.
    if (mysql_stmt_field_count(statement()) > 0) {
        request(
            [&] { return mysql_stmt_store_result_start(&result, statement()); },
            [&](int events) { return mysql_stmt_store_result_cont(&result, statement(), events); },
            [&] { return result != 0; });
        // The one value the check reads is an address (qd_detail.pic): a buffer of its column's
        // size holds it; a longer value is cut, which the check would see as another address.
        QByteArray buffer(4096, Qt::Uninitialized);
        unsigned long length = 0;
        my_bool isNull = 0;
        my_bool truncated = 0;
        std::vector<MYSQL_BIND> out(mysql_stmt_field_count(statement()));
        for (MYSQL_BIND& column : out)
            column.buffer_type = MYSQL_TYPE_NULL; // read none but the first
        out[0].buffer_type = MYSQL_TYPE_STRING;
        out[0].buffer = buffer.data();
        out[0].buffer_length = static_cast<unsigned long>(buffer.size());
        out[0].length = &length;
        out[0].is_null = &isNull;
        out[0].error = &truncated;
        if (mysql_stmt_bind_result(statement(), out.data())) {
            closeStatement();
            throw SignInStoreError(Kind::Statement, "cannot bind the result");
        }
        const int status = mysql_stmt_fetch(statement());
        // No row and an SQL NULL both leave first empty, while an empty string gives an empty
        // value. length is the full size of the column's value, so one of 5,000 bytes has to be
        // capped at the 4,096 that the buffer holds.
        if ((status == 0 || status == MYSQL_DATA_TRUNCATED) && !isNull)
            done.first = buffer.left(qsizetype(std::min<unsigned long>(length, 4096)));
    }
    closeStatement();
    return done;
}

} // namespace signwall
