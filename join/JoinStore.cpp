#include "join/JoinStore.h"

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

JoinStore::SignIn JoinStore::signIn(const QString& eventId, const QString& openid,
                                    const QString& name, const QByteArray& avatarJpeg)
{
    // The last check before the database, whatever the caller checked: a row the wall reads
    // must be of one of the service's events, under a token, with a name the rule accepts, and
    // an avatar the wall can download.
    if (!events_.contains(eventId))
        throw JoinStoreError(Kind::Refused, "not an event of Events= in [join]");
    if (!SignInToken::isWellFormed(openid))
        throw JoinStoreError(Kind::Refused, "not a sign-in token");
    if (NameRule::accepted(name) != name)
        throw JoinStoreError(Kind::Refused, "not a name the name rule accepts as it is");
    if (!avatarJpeg.startsWith("\xFF\xD8\xFF"))
        throw JoinStoreError(Kind::Refused, "the avatar is not a JPEG");
    if (!publicUrl_.startsWith(QLatin1String("http://"))
        && !publicUrl_.startsWith(QLatin1String("https://")))
        throw JoinStoreError(Kind::Refused, "PublicUrl= in [join] is not an http or https address");
    const QByteArray event = eventId.toUtf8();
    const QByteArray token = openid.toUtf8();
    const SignIn fresh{name, picOf(openid), false};

    connection_.open();
    connection_.execute("START TRANSACTION", transaction);
    try {
        // The avatar first: its primary key (qdid, openid) claims the sign-in. A second sign-in
        // of the same phone, even one that runs at the same moment, waits for the first and then
        // finds its key taken, so there is never a second row in qd_detail for one phone.
        bool claimed = true;
        try {
            connection_.query("INSERT INTO signwall_avatar (qdid, openid, jpeg, `time`) "
                              "VALUES (?, ?, ?, NOW(6))",
                              {{event}, {token}, {avatarJpeg, true}}, insertAvatar);
        } catch (const JoinStoreError& error) {
            if (error.errorNumber() != ER_DUP_ENTRY)
                throw;
            claimed = false;
        }
        if (!claimed) {
            if (std::optional<SignIn> first = firstSignIn(event, token)) {
                rollBack();
                return *first;
            }
            // Its row of qd_detail is gone (an operator cleared the event's sign-ins): the phone
            // signs in anew, with the photo it sent now.
            connection_.query("UPDATE signwall_avatar SET jpeg = ?, `time` = NOW(6) "
                              "WHERE qdid = ? AND openid = ?",
                              {{avatarJpeg, true}, {event}, {token}}, updateAvatar);
        }
        // The server's clock, to the microsecond, orders the sign-ins for the wall (ORDER BY
        // qdrq); a column of whole seconds keeps the seconds.
        connection_.query("INSERT INTO qd_detail (qdid, openid, name, pic, qdrq) "
                          "VALUES (?, ?, ?, ?, NOW(6))",
                          {{event}, {token}, text(name), text(fresh.pic)}, insertSignIn);
        connection_.execute("COMMIT", transaction);
    } catch (...) {
        rollBack();
        throw;
    }
    return fresh;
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
                  QString::fromUtf8(rows[0][1].value_or(QByteArray())), true};
}

std::optional<JoinStore::SignIn> JoinStore::signInOf(const QString& eventId, const QString& openid)
{
    if (!SignInToken::isWellFormed(openid) || !events_.contains(eventId))
        return std::nullopt;
    connection_.open();
    return firstSignIn(eventId.toUtf8(), openid.toUtf8());
}

std::optional<JoinStore::Avatar> JoinStore::avatar(const QString& openid)
{
    if (!SignInToken::isWellFormed(openid))
        return std::nullopt; // never asked for: no token is stored in any other form
    connection_.open();
    // A phone signed in to two events has two avatars under one address: the latest stands.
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
