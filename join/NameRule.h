#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace signwall {

// The name an attendee types on the sign-in page, as the wall will show it under their picture.
// It is kept as typed, trimmed of blanks at both ends (an input method's full-width space too),
// and refused when it is empty or shows nothing (blanks, fillers, joiners), longer than
// maxCodePoints, not UTF-8, or holds a character that is not text or an invisible one out of its
// place (see accepted()). Anything else is stored as it is: quotes, SQL and markup are only text
// to the database (bound parameters) and to the wall (drawn, never interpreted).
namespace NameRule {

// Counted in code points, not in user-perceived characters: a grapheme may carry any number of
// combining marks, so a limit in graphemes would bound neither the bytes stored nor the width
// drawn. 32 code points are at most 128 bytes of UTF-8, well inside the wall's 251-byte names, so
// the wall never cuts one. An emoji sequence (👨‍👩‍👧 is five code points) costs more
// than it shows.
inline constexpr int maxCodePoints = 32;
// The server refuses a name longer than qd_detail's name or signwall_avatar's name_key (both
// VARCHAR(255), in code points) where the embedded file would store it: this bound is what keeps
// the two stores alike. A name's wallKey() is no longer than the name, each code point folded
// into at most three.
inline constexpr int storedNameColumn = 255;
static_assert(maxCodePoints * 3 <= storedNameColumn);

// What the phone is told when a name is refused.
QString refusal();
// What the phone is told when another phone signed in to the event under a name with the same
// wallKey(): the wall would show one card for the two of them.
QString taken();

// The name to store for the form field's bytes, or nothing when they are refused.
std::optional<QString> fromUtf8(QByteArrayView typed);
// The same for text already decoded.
std::optional<QString> accepted(const QString& typed);

// What the wall tells names apart by: it keeps one picture per picture name (MakePictureName),
// compared without regard to letter case, so two sign-ins of one event whose names have the same
// key would stand on the wall as one card, the first one's photo over the second one's name.
QString wallKey(const QString& name);

} // namespace NameRule
} // namespace signwall
