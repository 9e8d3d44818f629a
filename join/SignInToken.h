#pragma once

#include <QString>
#include <QStringView>

namespace signwall {

// The token a phone keeps in its cookie and signs in with: the `openid` of its row in qd_detail
// and the name of its avatar (/a/<token>.jpg). 128 bits from the kernel's random source, so that
// nobody can guess another attendee's token and sign in as them or replace their picture.
namespace SignInToken {

inline constexpr int randomBytes = 16;
inline constexpr int length = 2 * randomBytes; // hex digits

// A new token of `length` lowercase hex digits; empty when the system gives no random bytes (the
// service then answers that it is busy rather than hand out a token anyone could guess).
QString make();

// Whether `text` has a token's form. What a phone sends as its cookie, or asks for as an avatar,
// is checked with this before it reaches the database.
bool isWellFormed(QStringView text);

} // namespace SignInToken
} // namespace signwall
