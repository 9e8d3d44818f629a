#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

namespace signwall {

// The avatar the wall downloads for an attendee: a square JPEG of side × side pixels, made once at
// sign-in, either from the photo the phone sent or, without one, from the name. A photo is read by
// the wall's own picture rules (PictureDecoder: five formats recognised by content, at most 100
// megapixels declared, whole to its end), turned upright by its EXIF orientation, cut to its
// centred square and scaled. The JPEG written holds the pixels and nothing else: a phone's photo
// carries EXIF with the place it was taken, the phone's make and serial numbers, and none of it
// may leave the server. Painting needs a QGuiApplication (for the fonts of a generated avatar);
// any thread may call these.
namespace AvatarMaker {

inline constexpr int side = 640;
// A larger upload is refused unread. A 48-megapixel phone JPEG is some 15 MB; the pixel bound
// stops a larger picture anyway, this stops the bytes of one from being held at all.
inline constexpr qint64 maxPhotoBytes = 32ll << 20;
inline constexpr int jpegQuality = 85;

// What the phone is told of a photo that is refused.
QString tooLarge();   // more bytes than maxPhotoBytes, or more pixels than the wall takes
QString unreadable(); // not one of the five formats, does not decode, or cut off

struct Result {
    QByteArray jpeg; // the avatar; empty when the photo is refused
    QString refusal; // why, in the phone's words
};

// The avatar from `photo`, or from `name` when no photo was sent (empty bytes).
Result make(const QByteArray& photo, const QString& name);

// The avatar from a photo, or why not.
Result fromPhoto(const QByteArray& photo);

// The generated avatar: a square of colourOf(name) with initialOf(name) large in white (an emoji
// keeps its own colours).
QImage fromName(const QString& name);
// The first user-perceived character of `name`: a letter with its marks, a whole emoji sequence
// (👨‍👩‍👧, 🇨🇳); a lower-case letter in upper case.
QString initialOf(const QString& name);
// A colour of its own for each name, the same on every run and every computer.
QColor colourOf(const QString& name);

// `image` as a JPEG of nothing but its pixels: no EXIF, no comment, no colour profile.
QByteArray encode(const QImage& image);

} // namespace AvatarMaker
} // namespace signwall
