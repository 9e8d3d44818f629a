#pragma once

#include "intake/SignInSource.h"

#include <chrono>
#include <memory>

namespace signwall {

class StopSignal;
struct SignInSettings;

// The sign-in source the settings name (SignInSettings::store()): the server's SignInStore, the
// embedded file's SqliteSignInStore, or, with neither or both named, a source whose every read
// fails, so that the wall reads nothing rather than guess. The poller and the check both open
// theirs here. `loginBound` bounds a server's login (SignInStore::longestLogin for the wall).
std::unique_ptr<SignInSource> openSignInSource(const SignInSettings& settings,
                                               std::shared_ptr<const StopSignal> stop,
                                               std::chrono::milliseconds loginBound);

} // namespace signwall
