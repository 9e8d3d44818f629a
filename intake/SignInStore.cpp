#include "intake/SignInStore.h"

#include "intake/SignInStoreError.h"
#include "intake/StopSignal.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <sys/socket.h>

#include <cstring>

namespace signwall {

namespace {

using Kind = SignInStoreError::Kind;

using Stage = SignInStoreError::Stage;

// How far the connection attempt on `mysql` has come: whether the server's host took the TCP
// connection, and whether the server has sent its greeting (which tells the library its version).
Stage loginStage(MYSQL* mysql)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const auto socket = mysql_get_socket(mysql);
    if (socket < 0 || ::getpeername(int(socket), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return Stage::Connecting;
    const char* version = mysql_get_server_info(mysql);
    return version && *version ? Stage::LoggingIn : Stage::Greeting;
}

std::string givenUp(Stage stage, std::chrono::milliseconds limit)
{
    const std::string seconds = QString::number(double(limit.count()) / 1000).toStdString();
    switch (stage) {
    case Stage::Connecting:
        return "the connection was neither accepted nor refused within " + seconds + " s";
    case Stage::Greeting:
        return "the server accepted the connection but sent no greeting within " + seconds + " s";
    case Stage::LoggingIn:
    case Stage::None:
        break;
    }
    return "the server did not finish the login within " + seconds + " s";
}

} // namespace

SignInStore::SignInStore(SignInSettings settings, std::shared_ptr<const StopSignal> stop,
                         std::chrono::milliseconds loginBound)
    : MariaDbSession(std::move(settings), std::move(stop), loginBound)
{
}

SignInStore::~SignInStore() = default;

std::vector<SignInRow> SignInStore::readSignIns(const QString& eventId)
{
    if (!mysql())
        open();
    if (!statement())
        prepare();
    if (!execute(eventId.toUtf8()))
        return {};
    return fetchRows();
}

void SignInStore::open()
{
    if (settings().server.isEmpty())
        throw SignInStoreError(Kind::Connect, "no sign-in database server is configured");

    // One deadline for the whole attempt. The library counts LoginTimeout for the TCP connect and
    // for the greeting one at a time, and the login after them waits up to ReadTimeout: with the
    // defaults, a server that accepts the connection and never answers would hold the poller for
    // hours, and the sign-ins would stop coming in without a word.
    const auto deadline = Clock::now() + loginLimit();
    switch (logIn(deadline)) {
    case Login::Taken:
        break;
    case Login::OutOfMemory:
        throw SignInStoreError(Kind::Connect, "out of memory");
    case Login::Refused: {
        const std::string message = mysql_error(mysql());
        const unsigned error = mysql_errno(mysql());
        close();
        throw SignInStoreError(Kind::Connect, message, error);
    }
    }

    // The connection always talks utf8mb4, whatever CharacterSet= says: the server converts every
    // column from the table's own character set (gbk, big5, latin1, ...) and the event id to the
    // column's for the comparison, so names and event ids arrive whole in any character set the
    // server knows, and all text is UTF-8 here. A connection in the table's character set would
    // leave its bytes to a decoder of ours, which knows only some of those, and would send the
    // event id in an encoding the column does not hold. utf8mb4 rather than "utf8", which holds
    // no emoji.
    if (setCharacterSet(deadline, wireCharacterSet) != 0) {
        const std::string message = std::string("character set refused: ") + mysql_error(mysql());
        const unsigned error = mysql_errno(mysql());
        close();
        throw SignInStoreError(Kind::Connect, message, error);
    }
}

void SignInStore::abandoned(const char* what)
{
    throw SignInStoreError(Kind::Stopped, what);
}

// Past the login's deadline: the error tells how far the login came, for the technician's check.
void SignInStore::loginExpired()
{
    const Stage stage = loginStage(mysql());
    close();
    throw SignInStoreError(Kind::LoginTimedOut, givenUp(stage, loginLimit()), 0, stage);
}

// Every failure of a request closes whatever it leaves unusable.
void SignInStore::requestFailed(unsigned error, const std::string& message)
{
    if (connectionGone(error)) {
        close();
        throw SignInStoreError(Kind::Lost, message, error);
    }
    closeStatement();
    throw SignInStoreError(Kind::Statement, message, error);
}

void SignInStore::requestTimedOut(bool failed)
{
    // The server cancelled the statement and said so: the connection is fine, the statement is
    // prepared again. Had the statement finished after all, its rows would still be on the way,
    // so the connection goes.
    if (failed && !connectionGone(mysql_stmt_errno(statement())))
        closeStatement();
    else
        close();
    throw SignInStoreError(Kind::TimedOut, "the request took longer than CmdExecTimeout");
}

void SignInStore::serverSilent()
{
    throw SignInStoreError(Kind::Lost, "the server stopped answering");
}

void SignInStore::prepare()
{
    if (!newStatement()) {
        close();
        throw SignInStoreError(Kind::Lost, "out of memory");
    }
    // Field lengths are learnt per row while fetching; nothing else is asked of the server.
    int result = 1;
    request(
        [&] { return mysql_stmt_prepare_start(&result, statement(), query, std::strlen(query)); },
        [&](int events) { return mysql_stmt_prepare_cont(&result, statement(), events); },
        [&] { return result != 0; });
    if (mysql_stmt_param_count(statement()) != 1 || mysql_stmt_field_count(statement()) != 3) {
        closeStatement();
        throw SignInStoreError(Kind::Statement, "unexpected statement shape");
    }
}

bool SignInStore::execute(const QByteArray& eventId)
{
    MYSQL_BIND parameter{};
    unsigned long length = static_cast<unsigned long>(eventId.size());
    parameter.buffer_type = MYSQL_TYPE_STRING;
    parameter.buffer = const_cast<char*>(eventId.constData());
    parameter.buffer_length = length;
    parameter.length = &length;
    if (mysql_stmt_bind_param(statement(), &parameter)) {
        closeStatement();
        throw SignInStoreError(Kind::Statement, "cannot bind the event id");
    }
    int result = 1;
    try {
        request([&] { return mysql_stmt_execute_start(&result, statement()); },
                [&](int events) { return mysql_stmt_execute_cont(&result, statement(), events); },
                [&] { return result != 0; });
    } catch (const SignInStoreError& error) {
        // An event id with a character the column's character set cannot hold (an emoji against a
        // gbk column) matches no row, but the server refuses the comparison instead of saying so.
        if (error.kind() != Kind::Statement || error.errorNumber() != ER_CANT_AGGREGATE_2COLLATIONS)
            throw;
        return false;
    }
    // The whole result is fetched now, as its own request with its own time limit.
    request([&] { return mysql_stmt_store_result_start(&result, statement()); },
            [&](int events) { return mysql_stmt_store_result_cont(&result, statement(), events); },
            [&] { return result != 0; });
    return true;
}

std::vector<SignInRow> SignInStore::fetchRows()
{
    // Bound with no room, each fetch reports the columns' lengths; each column is then read into a
    // buffer of its own size, whatever the column's type.
    MYSQL_BIND columns[3]{};
    unsigned long lengths[3]{};
    my_bool nulls[3]{};
    my_bool truncated[3]{};
    for (int i = 0; i < 3; ++i) {
        columns[i].buffer_type = MYSQL_TYPE_STRING;
        columns[i].length = &lengths[i];
        columns[i].is_null = &nulls[i];
        columns[i].error = &truncated[i];
    }
    if (mysql_stmt_bind_result(statement(), columns)) {
        closeStatement();
        throw SignInStoreError(Kind::Statement, "cannot bind the result");
    }

    std::vector<SignInRow> rows;
    rows.reserve(static_cast<size_t>(mysql_stmt_num_rows(statement())));
    QByteArray bytes;
    const auto column = [&](unsigned i) -> QString {
        if (nulls[i] || lengths[i] == 0)
            return QString();
        bytes.resize(static_cast<qsizetype>(lengths[i]));
        MYSQL_BIND one{};
        unsigned long length = 0;
        one.buffer_type = MYSQL_TYPE_STRING;
        one.buffer = bytes.data();
        one.buffer_length = lengths[i];
        one.length = &length;
        if (mysql_stmt_fetch_column(statement(), &one, i, 0))
            throw SignInStoreError(Kind::Statement, "cannot read a column");
        return QString::fromUtf8(bytes); // the connection is utf8mb4 (see open())
    };
    int status = 0;
    while ((status = mysql_stmt_fetch(statement())) == 0 || status == MYSQL_DATA_TRUNCATED)
        rows.push_back(SignInRow{column(0), column(1), column(2)});
    const bool failed = status != MYSQL_NO_DATA;
    mysql_stmt_free_result(statement());
    if (failed) {
        closeStatement();
        throw SignInStoreError(Kind::Statement, "cannot fetch the rows");
    }
    return rows;
}

} // namespace signwall
