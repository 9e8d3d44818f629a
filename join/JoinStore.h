#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace signwall {

class StopSignal;
struct SignInSettings;

// What the sign-in service keeps in the sign-in store: an attendee's row of qd_detail, which the
// wall reads, and their avatar in signwall_avatar, which the wall downloads from the service. The
// two programs meet only here. Two stores hold them, with one meaning: a MariaDB server
// (MariaDbJoinStore, Server= in [database]) and the embedded SQLite file (SqliteJoinStore, File=).
// Every value is a bound parameter, so a name is stored as typed whatever it holds. Throws
// JoinStoreError; Busy means nothing was stored and the phone may try again. Used by one thread at
// a time (the service keeps one per worker).
class JoinStore {
public:
    static constexpr const char* signInTable = "qd_detail";
    static constexpr const char* avatarTable = "signwall_avatar";

    struct SignIn {
        QString name;   // as stored
        QString pic;    // the avatar's address, as the wall downloads it
        QString openid; // SignInOpenid(event, token): the row's openid and the avatar's name
        // The same phone had signed in to this event before: its first sign-in stands, and
        // nothing was stored now.
        bool alreadySignedIn = false;
    };

    struct Avatar {
        QByteArray jpeg;
        QByteArray etag; // a strong ETag, quoted: the same bytes always give the same one
    };

    virtual ~JoinStore() = default;

    // Signs the phone holding `token` in to `eventId` as `name`, with `avatarJpeg`: the row of
    // qd_detail, recorded at the store's time to the microsecond, and the avatar, in one
    // transaction, so that the wall never sees a sign-in without its avatar nor the reverse.
    // Both are stored under SignInOpenid(eventId, token), never under the token. Once per event
    // and phone: a second sign-in gives back the first. Once per event and name as the wall tells
    // names apart (NameRule::wallKey): a name another phone signed in with is refused with
    // NameTaken, unless that phone's row of qd_detail is gone or renamed. Refused unless
    // SignInRules::check passes: the caller checks first, and this is the last check.
    virtual SignIn signIn(const QString& eventId, const QString& token, const QString& name,
                          const QByteArray& avatarJpeg) = 0;

    // The sign-in of the phone holding `token` at `eventId`, for its page when it comes back;
    // nothing when it has none (nor for anything that is not a token, without asking the store).
    virtual std::optional<SignIn> signInOf(const QString& eventId, const QString& token) = 0;

    // The latest avatar stored under `openid`, for GET /a/<openid>.jpg; nothing when there is none
    // (nor for anything that has not an openid's form, without asking the store).
    virtual std::optional<Avatar> avatar(const QString& openid) = 0;

    // Makes the store ready for the service (`signwall-join --init-db`): its tables, and
    // qd_detail when missing. What it did, a line each, for the operator.
    virtual QStringList prepare() = 0;
};

// The store the settings name (SignInSettings::store()), not yet opened: the server's with
// [join]'s user, or the embedded file. Throws JoinStoreError (Refused) when Server= and File=
// name neither or both, with the message the operator is shown.
std::unique_ptr<JoinStore> openJoinStore(const SignInSettings& settings,
                                         std::shared_ptr<const StopSignal> stop);

} // namespace signwall
