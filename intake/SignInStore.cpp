#include "intake/SignInStore.h"

#include "intake/SignInStoreError.h"
#include "intake/StopSignal.h"

#include <mysql.h>
#include <mysqld_error.h>

#include <cstring>

namespace signwall {

namespace {

using Kind = SignInStoreError::Kind;

} // namespace

SignInStore::SignInStore(SignInSettings settings, std::shared_ptr<const StopSignal> stop,
                         std::chrono::milliseconds loginBound)
    : SignInStoreSession(std::move(settings), std::move(stop), loginBound)
{
}

SignInStore::~SignInStore() = default;

std::vector<SignInRow> SignInStore::readSignIns(const QString& eventId)
{
    open();
    if (!statement())
        prepare();
    if (!execute(eventId.toUtf8()))
        return {};
    return fetchRows();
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
