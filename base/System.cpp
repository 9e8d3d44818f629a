// What the Linux and the Windows layer share: the path text of both and the steps built on the
// calls of each. The calls themselves are in SystemPosix.cpp and SystemWindows.cpp.
#include "base/System.h"

#include <cerrno>

namespace signwall::System {

namespace {

// The length of the well-formed UTF-8 sequence at `s` (of `n` bytes), or 0.
int utf8Sequence(const uchar* s, qsizetype n)
{
    const uchar b = s[0];
    int length = 0;
    char32_t low = 0;
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        low = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        low = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        low = 0x10000;
    } else {
        return 0;
    }
    if (n < length)
        return 0;
    char32_t code = b & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (s[i] & 0x3F);
    }
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString decodePath(const QByteArray& bytes)
{
    QString path;
    path.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const int length = utf8Sequence(s + i, n - i);
        if (length == 0) {
            path += QChar(char16_t(0xDC00 + s[i]));
            ++i;
            continue;
        }
        path += QString::fromUtf8(reinterpret_cast<const char*>(s + i), length);
        i += length;
    }
    return path;
}

QByteArray encodePath(const QString& path)
{
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype start = 0; // of the run of ordinary text not yet encoded
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path.at(i).unicode();
        if (c < 0xDC80 || c > 0xDCFF)
            continue;
        // A surrogate of this range right after a high one is half of a real character.
        if (i > 0 && QChar::isHighSurrogate(path.at(i - 1).unicode()))
            continue;
        bytes += QStringView(path).mid(start, i - start).toUtf8();
        bytes += char(c - 0xDC00);
        start = i + 1;
    }
    bytes += QStringView(path).mid(start).toUtf8();
    return bytes;
}

QString displayText(const QString& name)
{
    return QString::fromUtf8(encodePath(name));
}

QByteArray entryPath(const QString& folder, const QByteArray& name)
{
    QByteArray path = encodePath(folder);
    if (!path.endsWith('/'))
        path += '/';
    return path + name;
}

int replaceFileDurably(const QString& file, const QByteArray& bytes)
{
    const QString part = file + QStringLiteral(".part");
    int error = writeWholeFile(part, bytes, true);
    if (error == 0)
        error = moveReplacing(part, file, true);
    if (error != 0)
        removeFile(part);
    return error;
}

int replaceFileDurably(const QString& file, const QByteArray& bytes, int mode)
{
    // A part file that is there already may be open in another program, which would then read the
    // new bytes through it whatever its bits say: a new file is made instead.
    const QString part = file + QStringLiteral(".part");
    removeFile(part);
    int error = createFileDurably(part, bytes, mode);
    if (error == 0)
        error = moveReplacing(part, file, true);
    if (error != 0 && error != EEXIST)
        removeFile(part);
    return error;
}

} // namespace signwall::System
