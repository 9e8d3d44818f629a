#pragma once

#include <QByteArray>
#include <QString>

namespace signwall {

// The pages of the sign-in service, in the wall's language, each under the event's name
// ([join] EventName=; "签到" without one), escaped as everything else: the form (a name field
// "姓名", a photo picker "头像" and the button "签到"), the page of a phone that has signed in
// ("签到成功" and the card as the wall draws it), and a page with one message. Everything an
// attendee typed is escaped before it goes into a page. The form works as a plain post; its
// script (script()) only makes the upload smaller and shows its progress.
namespace JoinPage {

// The form of `eventId`, with `error` above it (none when empty) and `typedName` kept in the
// field, so that a refused sign-in is corrected rather than typed again.
QByteArray form(const QString& title, const QString& eventId, const QString& error = {},
                const QString& typedName = {});
// The page of a phone signed in as `name`, its card showing the avatar of `openid`.
QByteArray signedIn(const QString& title, const QString& name, const QString& openid);
// A page that only says `text` (an unknown event, a busy server).
QByteArray message(const QString& title, const QString& text);

// The page of `eventId`: "/e/<id>", the id percent-encoded as one path segment, as the wall's
// join code gives it.
QByteArray eventPath(const QString& eventId);
// The avatar of `openid`: "/a/<openid>.jpg".
QByteArray avatarPath(const QString& openid);

// The assets the pages load, built into the program.
inline constexpr const char* styleSheetPath = "/s/join.css";
inline constexpr const char* scriptPath = "/s/join.js";
QByteArray styleSheet();
QByteArray script();

// What a phone is told of an unknown event, with 404.
QString unknownEvent();

} // namespace JoinPage
} // namespace signwall
