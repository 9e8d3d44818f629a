/*
 * Maps the store choice in the settings to one concrete JoinStore, and either returns a non-null
 * store or throws.
 */
#include "join/JoinStore.h"

#include "intake/SignInSettings.h"
#include "join/JoinStoreError.h"
#include "join/MariaDbJoinStore.h"
#include "join/SqliteJoinStore.h"

namespace signwall {

// StoreLease calls this when its pool has no idle store; a throw here leaves its constructor, so
// its destructor never runs and no null store enters the pool.
std::unique_ptr<JoinStore> openJoinStore(const SignInSettings& settings,
                                         std::shared_ptr<const StopSignal> stop)
{
    using Kind = JoinStoreError::Kind;
    switch (settings.store()) {
    case SignInSettings::Store::Server:
        return std::make_unique<MariaDbJoinStore>(settings, std::move(stop));
    case SignInSettings::Store::File:
        return std::make_unique<SqliteJoinStore>(settings, std::move(stop));
    case SignInSettings::Store::Both:
        // The wall reads neither of two: the page writing to one of them would sign in nobody.
        throw JoinStoreError(Kind::Refused,
                             "both Server= and File= in [database] of signwall.ini name a "
                             "sign-in store: keep the one the wall is to read, remove the other");
    case SignInSettings::Store::None:
        break;
    }
    // Refused, not Busy, is what makes JoinService pass this text to its log; with Busy the
    // operator would hear nothing.
    throw JoinStoreError(Kind::Refused,
                         "no sign-in store: set File=signins.db in [database] of signwall.ini "
                         "for a file beside the programs, or Server= for a MariaDB server");
}

} // namespace signwall
