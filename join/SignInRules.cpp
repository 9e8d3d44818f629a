/*
 * Tests a sign-in against the limits of its database row and derives that row's openid and picture
 * address, plus an avatar's ETag. check() and fresh() derive the openid from the same event id and
 * token, so the address measured by the one is the address handed out by the other.
 */
#include "join/SignInRules.h"

#include "intake/SignInOpenid.h"
#include "intake/SignInSettings.h"
#include "join/JoinStoreError.h"
#include "join/NameRule.h"
#include "join/SignInToken.h"

#include <QCryptographicHash>

namespace signwall {

namespace {

using Kind = JoinStoreError::Kind;

} // namespace

int codePoints(const QString& text)
{
    // A surrogate pair becomes one element here: an emoji such as U+1F600 counts 1, where size()
    // gives 2.
    return int(text.toUcs4().size());
}

SignInRules::SignInRules(const SignInSettings& settings)
    : publicUrl_(settings.join.publicBase()), events_(settings.join.events)
{
}

QString SignInRules::picOf(const QString& openid) const
{
    return publicUrl_ + QStringLiteral("/a/") + openid + QStringLiteral(".jpg");
}

void SignInRules::check(const QString& eventId, const QString& token, const QString& name,
                        const QByteArray& avatarJpeg) const
{
    // A row the wall reads must be of one of the service's events, under a token's openid, with a
    // name the rule accepts, and an avatar the wall can download.
    if (!events_.contains(eventId))
        throw JoinStoreError(Kind::Refused, "not an event of Events= in [join]");
    if (codePoints(eventId) > maxEventIdLength)
        throw JoinStoreError(Kind::Refused, "an event id of Events= in [join] is longer than the "
                                            "200 characters of qd_detail's qdid");
    if (!SignInToken::isWellFormed(token))
        throw JoinStoreError(Kind::Refused, "not a sign-in token");
    // An empty optional equals no string, so this throws for a refused name and also for one that
    // trimming would change, such as "Li ".
    if (NameRule::accepted(name) != name)
        throw JoinStoreError(Kind::Refused, "not a name the name rule accepts as it is");
    if (!avatarJpeg.startsWith("\xFF\xD8\xFF"))
        throw JoinStoreError(Kind::Refused, "the avatar is not a JPEG");
    if (!publicUrl_.startsWith(QLatin1String("http://"))
        && !publicUrl_.startsWith(QLatin1String("https://")))
        throw JoinStoreError(Kind::Refused, "PublicUrl= in [join] is not an http or https address");
    // "/a/", a 32-digit openid and ".jpg" take 39 characters, which leaves the base address at
    // most 2009.
    if (codePoints(picOf(SignInOpenid(eventId, token))) > maxPicLength)
        throw JoinStoreError(Kind::Refused, "PublicUrl= in [join] is too long for the avatar "
                                            "addresses of qd_detail's pic (2048 characters)");
}

JoinStore::SignIn SignInRules::fresh(const QString& eventId, const QString& token,
                                     const QString& name) const
{
    const QString openid = SignInOpenid(eventId, token);
    return JoinStore::SignIn{name, picOf(openid), openid, false};
}

JoinStore::Avatar SignInRules::avatarOf(QByteArray jpeg)
{
    // Hashed before the move below empties `jpeg`. Half the digest gives 32 hex digits, and the
    // quotes belong to the ETag's syntax.
    const QByteArray hash = QCryptographicHash::hash(jpeg, QCryptographicHash::Sha256);
    return JoinStore::Avatar{std::move(jpeg), '"' + hash.left(16).toHex() + '"'};
}

} // namespace signwall
