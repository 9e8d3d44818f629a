#include "intake/SignInStoreSession.h"

#include "base/System.h"
#include "intake/SignInStoreError.h"

#include <mysql.h>

namespace signwall {

namespace {

using Kind = SignInStoreError::Kind;
using Stage = SignInStoreError::Stage;

// How far the connection attempt on `mysql` has come: whether the server's host took the TCP
// connection, and whether the server has sent its greeting (which tells the library its version).
Stage loginStage(MYSQL* mysql)
{
    if (!System::hasPeer(mysql_get_socket(mysql)))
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

void SignInStoreSession::open()
{
    if (mysql())
        return;
    if (settings().store() != SignInSettings::Store::Server)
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

void SignInStoreSession::abandoned(const char* what)
{
    throw SignInStoreError(Kind::Stopped, what);
}

// Past the login's deadline: the error tells how far the login came, for the technician's check.
void SignInStoreSession::loginExpired()
{
    const Stage stage = loginStage(mysql());
    close();
    throw SignInStoreError(Kind::LoginTimedOut, givenUp(stage, loginLimit()), 0, stage);
}

// Every failure of a request closes whatever it leaves unusable.
void SignInStoreSession::requestFailed(unsigned error, const std::string& message)
{
    if (connectionGone(error)) {
        close();
        throw SignInStoreError(Kind::Lost, message, error);
    }
    closeStatement();
    throw SignInStoreError(Kind::Statement, message, error);
}

void SignInStoreSession::requestTimedOut(bool failed)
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

void SignInStoreSession::serverSilent()
{
    throw SignInStoreError(Kind::Lost, "the server stopped answering");
}

} // namespace signwall
