/*
 * Makes tokens from random bytes and checks text for that same form.
 */
#include "join/SignInToken.h"

#include "base/System.h"

namespace signwall::SignInToken {

QString make()
{
    const QByteArray random = System::randomBytes(randomBytes);
    if (random.size() != randomBytes)
        return {};
    // Two digits a byte: 16 bytes give the 32 that isWellFormed() requires.
    return QString::fromLatin1(random.toHex());
}

bool isWellFormed(QStringView text)
{
    if (text.size() != length)
        return false;
    // Uppercase A to F fails too, as toHex() writes lowercase.
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

} // namespace signwall::SignInToken
