#include "join/JoinStore.h"

#include "intake/SignInOpenid.h"
#include "join/JoinStoreError.h"
#include "join/NameRule.h"
#include "join/SignInToken.h"

#include <QCryptographicHash>

#include <mysqld_error.h>

namespace signwall {

namespace {

using Kind = JoinStoreError::Kind;
using Value = JoinConnection::Value;
using Grant = JoinConnection::Grant;

const Grant insertAvatar{"INSERT", JoinStore::avatarTable};
const Grant updateAvatar{"UPDATE", JoinStore::avatarTable};
const Grant selectAvatar{"SELECT", JoinStore::avatarTable};
const Grant insertSignIn{"INSERT", JoinStore::signInTable};
const Grant selectSignIn{"SELECT", JoinStore::signInTable};
const Grant transaction{"SELECT", nullptr};

Value text(const QString& value)
{
    return {value.toUtf8(), false};
}

} // namespace

JoinStore::JoinStore(const SignInSettings& settings, std::shared_ptr<const StopSignal> stop,
                     std::chrono::milliseconds loginBound)
    : connection_(settings, std::move(stop), loginBound), publicUrl_(settings.join.publicBase()),
      events_(settings.join.events)
{
}

QString JoinStore::picOf(const QString& openid) const
{
    return publicUrl_ + QStringLiteral("/a/") + openid + QStringLiteral(".jpg");
}

JoinStore::SignIn JoinStore::signIn(const QString& eventId, const QString& token,
                                    const QString& name, const QByteArray& avatarJpeg)
{
    // The last check before the database, whatever the caller checked: a row the wall reads
    // must be of one of the service's events, under a token's openid, with a name the rule
    // accepts, and an avatar the wall can download.
    if (!events_.contains(eventId))
        throw JoinStoreError(Kind::Refused, "not an event of Events= in [join]");
    if (!SignInToken::isWellFormed(token))
        throw JoinStoreError(Kind::Refused, "not a sign-in token");
    if (NameRule::accepted(name) != name)
        throw JoinStoreError(Kind::Refused, "not a name the name rule accepts as it is");
    if (!avatarJpeg.startsWith("\xFF\xD8\xFF"))
        throw JoinStoreError(Kind::Refused, "the avatar is not a JPEG");
    if (!publicUrl_.startsWith(QLatin1String("http://"))
        && !publicUrl_.startsWith(QLatin1String("https://")))
        throw JoinStoreError(Kind::Refused, "PublicUrl= in [join] is not an http or https address");
    const QString openid = SignInOpenid(eventId, token);
    const QByteArray event = eventId.toUtf8();
    const QByteArray id = openid.toLatin1();
    const SignIn fresh{name, picOf(openid), openid, false};

    connection_.open();
    // A claim that stood in the way and was gone by the time it was looked at is tried again in a
    // transaction of its own, which sees what happened meanwhile. That takes other phones
    // clearing and claiming the same name in between, again and again: a database that busy is
    // Busy.
    for (int attempt = 0; attempt < 4; ++attempt) {
        connection_.execute("START TRANSACTION", transaction);
        try {
            const Claim claimed = claim(event, id, NameRule::wallKey(name), avatarJpeg);
            switch (claimed.outcome) {
            case Claim::Claimed:
                break;
            case Claim::SignedInBefore:
                rollBack();
                return *claimed.first;
            case Claim::NameTaken: // taken back below
                throw JoinStoreError(Kind::NameTaken,
                                     "another phone signed in to the event under this name");
            case Claim::LookAgain:
                rollBack();
                continue;
            }
            // The server's clock, to the microsecond, orders the sign-ins for the wall (ORDER BY
            // qdrq); a column of whole seconds keeps the seconds.
            connection_.query("INSERT INTO qd_detail (qdid, openid, name, pic, qdrq) "
                              "VALUES (?, ?, ?, ?, NOW(6))",
                              {{event}, {id}, text(name), text(fresh.pic)}, insertSignIn);
            connection_.execute("COMMIT", transaction);
            return fresh;
        } catch (...) {
            rollBack();
            throw;
        }
    }
    throw JoinStoreError(Kind::Busy, "the name's claim changed hands on every try");
}

// The avatar's row claims the sign-in: its primary key (qdid, openid) the phone's one sign-in to
// the event, its unique (qdid, name_key) the card on the wall. A second sign-in of the same phone,
// or another phone's with the same name, even one at the same moment, waits for the first and
// then finds the key taken, so there is never a second row in qd_detail for one phone nor for one
// card. A claim is only as good as the sign-in it was made for: one whose row of qd_detail the
// operator cleared, or renamed, gives way.
JoinStore::Claim JoinStore::claim(const QByteArray& eventId, const QByteArray& openid,
                                  const QString& nameKey, const QByteArray& avatarJpeg)
{
    const QByteArray key = nameKey.toUtf8();
    const auto insert = [&] {
        try {
            connection_.query("INSERT INTO signwall_avatar (qdid, openid, name_key, jpeg, `time`) "
                              "VALUES (?, ?, ?, ?, NOW(6))",
                              {{eventId}, {openid}, {key}, {avatarJpeg, true}}, insertAvatar);
            return true;
        } catch (const JoinStoreError& error) {
            if (error.errorNumber() != ER_DUP_ENTRY)
                throw;
            return false;
        }
    };
    if (insert())
        return {Claim::Claimed, {}};

    // What stood in the way, locked as it is now so that it stays so until this transaction ends:
    // the phone's own claim, another phone's claim of the name, or both. The reads of qd_detail
    // below come after the locks, so they see the sign-ins those claims were committed with.
    const bool own = !connection_
                          .query("SELECT 1 FROM signwall_avatar WHERE qdid = ? AND openid = ? "
                                 "FOR UPDATE",
                                 {{eventId}, {openid}}, updateAvatar)
                          .empty();
    if (own) {
        if (std::optional<SignIn> first = firstSignIn(eventId, openid))
            return {Claim::SignedInBefore, std::move(first)};
    }
    const auto holders =
        connection_.query("SELECT openid FROM signwall_avatar WHERE qdid = ? AND name_key = ? "
                          "FOR UPDATE",
                          {{eventId}, {key}}, updateAvatar);
    const QByteArray holder = holders.empty() ? QByteArray() : holders[0][0].value_or(QByteArray());
    if (!holder.isEmpty() && holder != openid) {
        if (holdsName(eventId, holder, nameKey))
            return {Claim::NameTaken, {}};
        connection_.query(
            "UPDATE signwall_avatar SET name_key = NULL WHERE qdid = ? AND openid = ?",
            {{eventId}, {holder}}, updateAvatar);
    }
    if (own) {
        // Its row of qd_detail is gone (an operator cleared the event's sign-ins): the phone
        // signs in anew, with the name and photo it sent now.
        connection_.query("UPDATE signwall_avatar SET name_key = ?, jpeg = ?, `time` = NOW(6) "
                          "WHERE qdid = ? AND openid = ?",
                          {{key}, {avatarJpeg, true}, {eventId}, {openid}}, updateAvatar);
        return {Claim::Claimed, {}};
    }
    if (holder.isEmpty() || !insert())
        return {Claim::LookAgain, {}};
    return {Claim::Claimed, {}};
}

// Whether the sign-in `openid` made at `eventId` still stands on the wall under the name key.
bool JoinStore::holdsName(const QByteArray& eventId, const QByteArray& openid,
                          const QString& nameKey)
{
    const auto rows = connection_.query("SELECT name FROM qd_detail WHERE qdid = ? AND openid = ?",
                                        {{eventId}, {openid}}, selectSignIn);
    for (const JoinConnection::Row& row : rows)
        if (row[0] && NameRule::wallKey(QString::fromUtf8(*row[0])) == nameKey)
            return true;
    return false;
}

std::optional<JoinStore::SignIn> JoinStore::firstSignIn(const QByteArray& eventId,
                                                        const QByteArray& openid)
{
    const auto rows =
        connection_.query("SELECT name, pic FROM qd_detail WHERE qdid = ? AND openid = ? "
                          "ORDER BY qdrq LIMIT 1",
                          {{eventId}, {openid}}, selectSignIn);
    if (rows.empty())
        return std::nullopt;
    return SignIn{QString::fromUtf8(rows[0][0].value_or(QByteArray())),
                  QString::fromUtf8(rows[0][1].value_or(QByteArray())), QString::fromLatin1(openid),
                  true};
}

std::optional<JoinStore::SignIn> JoinStore::signInOf(const QString& eventId, const QString& token)
{
    if (!SignInToken::isWellFormed(token) || !events_.contains(eventId))
        return std::nullopt;
    connection_.open();
    return firstSignIn(eventId.toUtf8(), SignInOpenid(eventId, token).toLatin1());
}

std::optional<JoinStore::Avatar> JoinStore::avatar(const QString& openid)
{
    // An openid has a token's form: nothing else is ever stored under one.
    if (!SignInToken::isWellFormed(openid))
        return std::nullopt;
    connection_.open();
    // An openid names one event's sign-in. Avatars stored before the openid was the event's own
    // were under the phone's token, one for each event it signed in to: the latest stands.
    const auto rows = connection_.query("SELECT jpeg FROM signwall_avatar WHERE openid = ? "
                                        "ORDER BY `time` DESC LIMIT 1",
                                        {text(openid)}, selectAvatar);
    if (rows.empty() || !rows[0][0])
        return std::nullopt;
    Avatar avatar{*rows[0][0], {}};
    const QByteArray hash = QCryptographicHash::hash(avatar.jpeg, QCryptographicHash::Sha256);
    avatar.etag = '"' + hash.left(16).toHex() + '"';
    return avatar;
}

void JoinStore::rollBack() noexcept
{
    if (!connection_.isOpen())
        return; // the server took the transaction back when the connection went
    try {
        connection_.execute("ROLLBACK", transaction);
    } catch (...) {
        // A connection whose transaction may still be open is of no more use.
        connection_.close();
    }
}

} // namespace signwall
