#pragma once

#include <QString>
#include <QStringView>

namespace signwall {

// The token a phone keeps in its cookie and signs in with. 128 bits from the kernel's random
// source, so that nobody can guess another attendee's token and sign in as them. It is the phone's
// secret: the database and every address hold only SignInOpenid(event, token)
// (intake/SignInOpenid.h), which the wall and anyone who sees an avatar's address may read.
namespace SignInToken {

inline constexpr int randomBytes = 16;
inline constexpr int length = 2 * randomBytes; // hex digits

// A new token of `length` lowercase hex digits; empty when the system gives no random bytes (the
// service then answers that it is busy rather than hand out a token anyone could guess).
QString make();

// Whether `text` has a token's form, which an openid shares. What a phone sends as its cookie, or
// asks for as an avatar, is checked with this before it reaches the database.
bool isWellFormed(QStringView text);

} // namespace SignInToken
} // namespace signwall
