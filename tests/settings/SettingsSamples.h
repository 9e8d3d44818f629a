#pragma once

#include <QByteArray>

#include <utility>
#include <vector>

namespace signwall::test {

// A settings file as a technician leaves one: comments, a key before any section, aligned
// comments after values, an indented key with blanks around "=", a key given twice (and once more
// in a comment), Chinese values, a section spelled in capitals, and a last line without its line
// end.
inline const QByteArray galaSettings = "; signwall.ini for the gala\n"
                                       "Event=年会          ; before any section\n"
                                       "\n"
                                       "[database]\n"
                                       "Server=db.example.org     ; the venue's server\n"
                                       "Port=3306\n"
                                       "  Password = first ; replaced below\n"
                                       "; Password=commented out\n"
                                       "password=second\n"
                                       "  CmdExecTimeout = 15000   ; milliseconds\n"
                                       "\n"
                                       "[wall]\n"
                                       "JoinCaption=扫码签到\n"
                                       "ShowCount=no\n"
                                       "; the draw below\n"
                                       "\n"
                                       "[Draw]\n"
                                       "Prize1=一等奖, 3";

// The keys of galaSettings with the values the reader reads there.
struct SampleKey {
    const char* section;
    const char* key;
    const char* value;
};
inline const SampleKey galaKeys[] = {
    {"", "Event", "年会"},
    {"database", "Server", "db.example.org"},
    {"database", "Port", "3306"},
    {"database", "Password", "second"},
    {"database", "CmdExecTimeout", "15000"},
    {"wall", "JoinCaption", "扫码签到"},
    {"wall", "ShowCount", "no"},
    {"Draw", "Prize1", "一等奖, 3"},
};

inline const QByteArray byteOrderMark = "\xEF\xBB\xBF";

// `text` as a Windows editor saves it.
inline QByteArray withCrLf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// The lines of `text`, each without its "\n" (a "\r" before it kept).
inline std::vector<QByteArray> linesOf(const QByteArray& text)
{
    std::vector<QByteArray> lines;
    for (const QByteArray& line : text.split('\n'))
        lines.push_back(line);
    if (text.endsWith('\n') || text.isEmpty())
        lines.pop_back();
    return lines;
}

// Where `after` differs from `before` as one run of lines: how many of `before`'s lines it
// replaced and with how many, the lines before and after the run being the same.
inline std::pair<qsizetype, qsizetype> changedRun(const QByteArray& before, const QByteArray& after)
{
    const std::vector<QByteArray> a = linesOf(before), b = linesOf(after);
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix
           && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    return {qsizetype(a.size() - prefix - suffix), qsizetype(b.size() - prefix - suffix)};
}

} // namespace signwall::test
