#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

namespace signwall {

// Who can win: the keys of the people signed in (the wall keys a person as it keys their picture,
// by the picture's name), each once however often it comes, less those the operator hid, those who
// have won a prize already and those marked absent.
//
// A key is the bytes its name has on the disk (System::encodePath: UTF-8, with each byte that is
// not UTF-8 as it stands); two keys with the same bytes are one key, kept in the form
// System::decodePath gives those bytes. The list is sorted by those bytes, compared as unsigned
// bytes, a key that is the start of another first, so that any language redoes the order from the
// journal (Python: sorted(keys, key=lambda k: k.encode("utf-8", "surrogateescape"))). Comparing
// QStrings would not do: UTF-16 sorts U+E000..U+FFFF after the characters beyond U+FFFF, UTF-8
// before them.
namespace DrawPool {

// The key as its bytes.
QByteArray keyBytes(const QString& key);

// `keys`, each once, sorted as above.
QStringList sorted(const QStringList& keys);

// Whether `keys` is sorted as above with no key twice (a frozen list read back from the journal).
bool isSorted(const QStringList& keys);

// The pool from `keys`: sorted, each once, without the keys in `left out` (compared by bytes).
QStringList build(const QStringList& keys, const QStringList& leftOut);

} // namespace DrawPool
} // namespace signwall
