#pragma once

#include "join/JoinConnection.h"
#include "join/JoinStore.h"
#include "join/SignInRules.h"

#include <chrono>
#include <memory>
#include <optional>

namespace signwall {

class StopSignal;

// The sign-in store on a MariaDB server (Server= in [database]), logged in as [join]'s user. A
// connection kept from an earlier request may have died since (the server restarted, or closed it
// while idle): a request whose first statement finds it gone runs once more on a new one, rather
// than the phone being told "busy" for a connection that was dead before it asked. The server's
// error numbers stay here: what leaves is a JoinStoreError's kind and message.
class MariaDbJoinStore final : public JoinStore {
public:
    // `settings`: [database]'s server and time-outs, [join]'s user, password and PublicUrl.
    MariaDbJoinStore(const SignInSettings& settings, std::shared_ptr<const StopSignal> stop,
                     std::chrono::milliseconds loginBound = JoinConnection::longestLogin);

    SignIn signIn(const QString& eventId, const QString& token, const QString& name,
                  const QByteArray& avatarJpeg) override;
    std::optional<SignIn> signInOf(const QString& eventId, const QString& token) override;
    std::optional<Avatar> avatar(const QString& openid) override;
    // `--init-db`: DatabaseSetup.
    QStringList prepare() override;

    JoinConnection& connection() { return connection_; }

private:
    struct Claim {
        enum Outcome { Claimed, SignedInBefore, NameTaken, LookAgain } outcome;
        std::optional<SignIn> first; // with SignedInBefore
    };
    template <typename Work> auto onLiveConnection(Work&& work) -> decltype(work());
    SignIn signInOnce(const QString& eventId, const QString& token, const QString& name,
                      const QByteArray& avatarJpeg);
    Claim claim(const QByteArray& eventId, const QByteArray& openid, const QString& nameKey,
                const QByteArray& avatarJpeg);
    bool holdsName(const QByteArray& eventId, const QByteArray& openid, const QString& nameKey);
    std::optional<SignIn> firstSignIn(const QByteArray& eventId, const QByteArray& openid);
    void rollBack() noexcept;

    JoinConnection connection_;
    SignInRules rules_;
};

} // namespace signwall
