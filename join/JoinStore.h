#pragma once

#include "join/JoinConnection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace signwall {

class StopSignal;

// What the sign-in service keeps in the sign-in database: an attendee's row of qd_detail, which
// the wall reads, and their avatar in signwall_avatar, which the wall downloads from the service.
// The two programs meet only here. Every value is a bound parameter, so a name is stored as typed
// whatever it holds. Throws JoinStoreError; Busy means nothing was stored and the phone may try
// again. Used by one thread at a time (the service keeps one per worker).
class JoinStore {
public:
    static constexpr const char* signInTable = "qd_detail";
    static constexpr const char* avatarTable = "signwall_avatar";

    // `settings`: [database]'s server and time-outs, [join]'s user, password and PublicUrl.
    JoinStore(const SignInSettings& settings, std::shared_ptr<const StopSignal> stop,
              std::chrono::milliseconds loginBound = JoinConnection::longestLogin);

    struct SignIn {
        QString name;   // as stored
        QString pic;    // the avatar's address, as the wall downloads it
        QString openid; // SignInOpenid(event, token): the row's openid and the avatar's name
        // The same phone had signed in to this event before: its first sign-in stands, and
        // nothing was stored now.
        bool alreadySignedIn = false;
    };

    // Signs the phone holding `token` in to `eventId` as `name`, with `avatarJpeg`: the row of
    // qd_detail, recorded at the server's time to the microsecond, and the avatar, in one
    // transaction, so that the wall never sees a sign-in without its avatar nor the reverse.
    // Both are stored under SignInOpenid(eventId, token), never under the token. Once per event
    // and phone: a second sign-in gives back the first. Once per event and name as the wall tells
    // names apart (NameRule::wallKey): a name another phone signed in with is refused with
    // NameTaken. Refused unless the event is one of Events=, `token` a token (SignInToken),
    // `name` as NameRule accepts it and the avatar a JPEG: the caller checks them first, and this
    // is the last check.
    SignIn signIn(const QString& eventId, const QString& token, const QString& name,
                  const QByteArray& avatarJpeg);

    // The sign-in of the phone holding `token` at `eventId`, for its page when it comes back;
    // nothing when it has none (nor for anything that is not a token, without asking the
    // database).
    std::optional<SignIn> signInOf(const QString& eventId, const QString& token);

    struct Avatar {
        QByteArray jpeg;
        QByteArray etag; // a strong ETag, quoted: the same bytes always give the same one
    };
    // The avatar stored under `openid`, for GET /a/<openid>.jpg; nothing when there is none (nor
    // for anything that has not an openid's form, without asking the database).
    std::optional<Avatar> avatar(const QString& openid);

    // <PublicUrl>/a/<openid>.jpg
    QString picOf(const QString& openid) const;

    JoinConnection& connection() { return connection_; }

private:
    struct Claim {
        enum Outcome { Claimed, SignedInBefore, NameTaken, LookAgain } outcome;
        std::optional<SignIn> first; // with SignedInBefore
    };
    Claim claim(const QByteArray& eventId, const QByteArray& openid, const QString& nameKey,
                const QByteArray& avatarJpeg);
    bool holdsName(const QByteArray& eventId, const QByteArray& openid, const QString& nameKey);
    std::optional<SignIn> firstSignIn(const QByteArray& eventId, const QByteArray& openid);
    void rollBack() noexcept;

    JoinConnection connection_;
    QString publicUrl_;
    QStringList events_;
};

} // namespace signwall
