#pragma once

#include "intake/MariaDbSession.h"

namespace signwall {

// A session on the sign-in database whose failures are SignInStoreErrors, shared by the wall's
// store and the technician's check of signwall-join's user: the login under one deadline with
// the connection talking utf8mb4, and hooks that close what a failure left unusable and say what
// happened (for a login that ran out of time, how far it came).
class SignInStoreSession : public MariaDbSession {
public:
    // The character set of the connection, whatever CharacterSet= says (see open()).
    static constexpr const char* wireCharacterSet = "utf8mb4";

protected:
    using MariaDbSession::MariaDbSession;

    // Logs in, unless the connection is open. Throws SignInStoreError.
    void open();

    [[noreturn]] void abandoned(const char* what) override;
    [[noreturn]] void loginExpired() override;
    [[noreturn]] void requestFailed(unsigned error, const std::string& message) override;
    [[noreturn]] void requestTimedOut(bool failed) override;
    [[noreturn]] void serverSilent() override;
};

} // namespace signwall
