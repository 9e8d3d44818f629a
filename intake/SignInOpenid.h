#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QtEndian>

namespace signwall {

// The `openid` under which signwall-join stores a phone's sign-in to an event, and the name of
// its avatar (<PublicUrl>/a/<openid>.jpg): 128 bits of SHA-256 over the event id and the phone's
// token, as 32 lowercase hex digits. The token is the phone's secret (its cookie signs in as it);
// the openid is published (the wall downloads the avatar over plain HTTP, the table is read by
// the wall's own user), so it must not give the token back, and a phone's sign-ins to two events
// must not share an address. One home, so that signwall-join and signwall-check, which finds its
// own test sign-in, never disagree.
inline QString SignInOpenid(const QString& eventId, const QString& token)
{
    // The event id's length first: no other pair of an event id and a token gives these bytes.
    const QByteArray event = eventId.toUtf8();
    const quint32 length = qToBigEndian(quint32(event.size()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("signwall-join openid", 21)); // with its NUL: a label apart
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&length), sizeof length));
    hash.addData(event);
    hash.addData(token.toUtf8());
    return QString::fromLatin1(hash.result().left(16).toHex());
}

} // namespace signwall
