#include "settings/SettingsLine.h"

#include "settings/SettingsFile.h"

#include <cstring>

namespace signwall {

namespace {

// Where the first of `stops` is in `text`, or where a comment starts (a ";" right after a blank);
// text.size() when neither comes.
qsizetype stopOrComment(QByteArrayView text, const char* stops)
{
    bool afterBlank = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((stops && c != '\0' && std::strchr(stops, c)) || (afterBlank && c == ';'))
            return i;
        afterBlank = SettingsLine::isBlank(c);
    }
    return text.size();
}

// The first character that is not a blank and the end of the last, in [begin, end) of `text`.
void trim(QByteArrayView text, qsizetype& begin, qsizetype& end)
{
    while (begin < end && SettingsLine::isBlank(text[begin]))
        ++begin;
    while (end > begin && SettingsLine::isBlank(text[end - 1]))
        --end;
}

// Where a line ends without its "\r", and where it starts past the blanks and tabs before it: an
// indented key is a key, never the continuation of the value before it.
void bounds(QByteArrayView line, qsizetype& begin, qsizetype& end)
{
    end = line.size();
    if (end > 0 && line[end - 1] == '\r')
        --end;
    begin = 0;
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t'))
        ++begin;
}

} // namespace

qsizetype SettingsLine::measuredLength(QByteArrayView line)
{
    qsizetype begin = 0, end = 0;
    bounds(line, begin, end);
    return end - begin;
}

SettingsLine SettingsLine::of(QByteArrayView line, bool first)
{
    SettingsLine result;
    qsizetype begin = 0, end = 0;
    bounds(line, begin, end);
    result.overlong = end - begin > SettingsFile::maxLineBytes;
    if (first && line.sliced(begin, end - begin).startsWith("\xEF\xBB\xBF"))
        begin += 3;
    trim(line, begin, end);
    if (begin == end || line[begin] == ';' || line[begin] == '#')
        return result;
    const QByteArrayView text = line.sliced(begin, end - begin);
    if (text[0] == '[') {
        // A header is whole or not at all: a "[" without its "]" leaves the section as it was.
        const QByteArrayView rest = text.sliced(1);
        const qsizetype close = stopOrComment(rest, "]");
        if (close < rest.size() && rest[close] == ']') {
            result.kind = Kind::Section;
            result.name = rest.first(close).toByteArray();
        }
        return result;
    }
    const qsizetype separator = stopOrComment(text, "=:");
    if (separator == text.size() || (text[separator] != '=' && text[separator] != ':'))
        return result;
    qsizetype nameBegin = 0, nameEnd = separator;
    trim(text, nameBegin, nameEnd);
    result.kind = Kind::Key;
    result.name = text.sliced(nameBegin, nameEnd - nameBegin).toByteArray();
    const qsizetype valueStart = begin + separator + 1;
    result.valueBegin = valueStart;
    result.valueEnd =
        valueStart + stopOrComment(line.sliced(valueStart, end - valueStart), nullptr);
    trim(line, result.valueBegin, result.valueEnd);
    if (result.valueBegin == result.valueEnd)
        result.valueBegin = result.valueEnd = valueStart;
    return result;
}

QString SettingsLine::value(QByteArrayView line) const
{
    QString text = QString::fromUtf8(line.sliced(valueBegin, valueEnd - valueBegin));
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        return text.mid(1, text.size() - 2);
    return text;
}

} // namespace signwall
