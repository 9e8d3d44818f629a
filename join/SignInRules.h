#pragma once

#include "join/JoinStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace signwall {

struct SignInSettings;

// What every store checks last before it writes a sign-in, and the addresses and ETags it gives:
// one rule for the server and the embedded file, so that the wall sees the same rows from either.
// The bounds are the server's: MariaDB, strict, refuses a value longer than its column, where
// SQLite would store it, so the embedded store would take sign-ins the server never holds.
class SignInRules {
public:
    // qd_detail's columns on the server, in characters (code points): qdid VARCHAR(200), pic
    // VARCHAR(2048). A name is bounded well inside its VARCHAR(255) by NameRule.
    static constexpr int maxEventIdLength = 200;
    static constexpr int maxPicLength = 2048;

    // [join]'s PublicUrl and Events.
    explicit SignInRules(const SignInSettings& settings);

    // Throws JoinStoreError (Refused) unless the event is one of Events= and fits qd_detail,
    // `token` a token (SignInToken), `name` as NameRule accepts it, the avatar a JPEG and
    // PublicUrl an http or https address whose avatar addresses fit qd_detail.
    void check(const QString& eventId, const QString& token, const QString& name,
               const QByteArray& avatarJpeg) const;

    bool isEvent(const QString& eventId) const { return events_.contains(eventId); }
    // <PublicUrl>/a/<openid>.jpg
    QString picOf(const QString& openid) const;
    // A sign-in stored now by the phone holding `token`.
    JoinStore::SignIn fresh(const QString& eventId, const QString& token,
                            const QString& name) const;
    // The avatar as GET /a/ serves it: its bytes and a strong ETag of them.
    static JoinStore::Avatar avatarOf(QByteArray jpeg);

private:
    QString publicUrl_;
    QStringList events_;
};

// Code points of `text`: what MariaDB's VARCHAR(n) counts in utf8mb4.
int codePoints(const QString& text);

} // namespace signwall
