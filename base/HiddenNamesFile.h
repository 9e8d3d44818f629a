#pragma once

#include <QString>
#include <QStringList>

namespace signwall {

// hidden.txt beside the program: the picture names the operator took off the wall, one a line, so
// that they stay off after a restart. The wall reads it at start and writes it whole at each hide;
// signwall-check counts it. Names are kept byte-true, like every picture name (System.h): a name
// whose bytes are not UTF-8 (a file named on an old system) is written as those bytes and read
// back as the same name, so it cannot be told from a file saved in another encoding, and it need
// not be.
namespace HiddenNamesFile {

inline constexpr QLatin1String fileName{"hidden.txt"};
// Far more than any event's names (some 65 000 of the longest): a larger file is no list of them.
inline constexpr qint64 maxFileBytes = 16 * 1024 * 1024;

// The file of the program in `programFolder` (which ends in "/").
QString path(const QString& programFolder);

struct Reading {
    QStringList names;   // in the file's order, as written
    bool exists = false; // false: no such file, so nobody is hidden
    QString error;       // why the file cannot be read, naming it; empty when it was read
};

// Reads `file`. A missing file is no error; a folder, a file that is not a regular file, one that
// may not be read or is larger than maxFileBytes is. A byte-order mark at the start (a Windows
// editor) and a carriage return at a line's end are left out: no picture name holds either.
// Never waits for a writer, whatever stands at that path.
Reading read(const QString& file);

// Writes `names` as the whole content of `file`: into a part file beside it, on the disk, then
// moved over the old one, so a crash leaves the old list or the new one, never a piece. Empty on
// success, else the system's words for what failed.
QString write(const QString& file, const QStringList& names);

} // namespace HiddenNamesFile
} // namespace signwall
