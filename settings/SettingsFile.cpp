#include "settings/SettingsFile.h"

#include "base/System.h"

#include <QByteArrayView>

#include <cstring>

namespace signwall {

namespace {

// Larger than any settings file; a bigger one is not read at all rather than read in part.
constexpr qint64 maxFileBytes = 1 << 20;

QString keyOf(const QString& section, const QString& name)
{
    return (section + QLatin1Char('/') + name).toCaseFolded();
}

QString unquoted(QString value)
{
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

QByteArray trimmed(QByteArrayView text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

// Where the first of `stops` is in `text`, or where a comment starts (a ";" right after a blank);
// text.size() when neither comes.
qsizetype stopOrComment(QByteArrayView text, const char* stops)
{
    bool afterBlank = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((stops && c != '\0' && std::strchr(stops, c)) || (afterBlank && c == ';'))
            return i;
        afterBlank = isBlank(c);
    }
    return text.size();
}

// One line, blanks at both ends already gone: a section header, a key, or nothing. A line that is
// none of these (no "]", no "=" or ":") is passed over.
void readLine(QByteArrayView line, QByteArray& section, QHash<QString, QString>& values)
{
    if (line.isEmpty() || line[0] == ';' || line[0] == '#')
        return;
    if (line[0] == '[') {
        const QByteArrayView rest = line.sliced(1);
        const qsizetype end = stopOrComment(rest, "]");
        if (end < rest.size() && rest[end] == ']')
            section = rest.first(end).toByteArray();
        return;
    }
    const qsizetype separator = stopOrComment(line, "=:");
    if (separator == line.size() || (line[separator] != '=' && line[separator] != ':'))
        return;
    QByteArrayView value = line.sliced(separator + 1);
    value = value.first(stopOrComment(value, nullptr));
    values.insert(
        keyOf(QString::fromUtf8(section), QString::fromUtf8(trimmed(line.first(separator)))),
        unquoted(QString::fromUtf8(trimmed(value))));
}

} // namespace

SettingsFile SettingsFile::read(const QString& path)
{
    QByteArray text;
    if (System::readFile(path, maxFileBytes, text) != 0)
        return {};
    SettingsFile settings = parse(text);
    settings.exists_ = true;
    return settings;
}

SettingsFile SettingsFile::parse(const QByteArray& text)
{
    SettingsFile settings;
    settings.exists_ = true;
    // Every line is read without the blanks at its ends: an indented key is a key, never the
    // continuation of the value before it. A line longer than a line may be is left out whole
    // rather than read cut off; a byte-order mark before the first line is passed over. A NUL byte
    // ends the text, as it always has: what follows it is not read.
    QByteArray section;
    int number = 0;
    const qsizetype nul = text.indexOf('\0');
    for (const QByteArray& raw : (nul < 0 ? text : text.first(nul)).split('\n')) {
        ++number;
        QByteArrayView line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        qsizetype start = 0;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        line = line.sliced(start);
        if (line.size() > maxLineBytes) {
            settings.overlongLines_.append(number);
            continue;
        }
        if (number == 1 && line.startsWith("\xEF\xBB\xBF"))
            line = line.sliced(3);
        readLine(trimmed(line), section, settings.values_);
    }
    return settings;
}

std::optional<QString> SettingsFile::value(const QString& section, const QString& name) const
{
    const auto found = values_.constFind(keyOf(section, name));
    if (found == values_.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace signwall
