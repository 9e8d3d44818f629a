#include "intake/SignInSources.h"

#include "intake/SignInSettings.h"
#include "intake/SignInStore.h"
#include "intake/SignInStoreError.h"
#include "intake/SqliteSignInStore.h"

namespace signwall {

namespace {

class UnconfiguredSource final : public SignInSource {
public:
    explicit UnconfiguredSource(const char* why) : why_(why) {}
    std::vector<SignInRow> readSignIns(const QString&) override
    {
        throw SignInStoreError(SignInStoreError::Kind::Connect, why_);
    }

private:
    const char* why_;
};

} // namespace

std::unique_ptr<SignInSource> openSignInSource(const SignInSettings& settings,
                                               std::shared_ptr<const StopSignal> stop,
                                               std::chrono::milliseconds loginBound)
{
    switch (settings.store()) {
    case SignInSettings::Store::Server:
        return std::make_unique<SignInStore>(settings, std::move(stop), loginBound);
    case SignInSettings::Store::File:
        return std::make_unique<SqliteSignInStore>(settings, std::move(stop));
    case SignInSettings::Store::Both:
        return std::make_unique<UnconfiguredSource>(
            "both Server= and File= name a sign-in store; the wall reads neither");
    case SignInSettings::Store::None:
        break;
    }
    return std::make_unique<UnconfiguredSource>("no sign-in store is configured");
}

} // namespace signwall
