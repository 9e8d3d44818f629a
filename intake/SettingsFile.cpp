#include "intake/SettingsFile.h"

#include "base/System.h"

#include <ini.h>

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

int store(void* user, const char* section, const char* name, const char* value)
{
    auto* values = static_cast<QHash<QString, QString>*>(user);
    values->insert(keyOf(QString::fromUtf8(section), QString::fromUtf8(name)),
                   unquoted(QString::fromUtf8(value)));
    return 1;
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
    // Each line goes to the reader without its leading blanks: an indented key is a key, never
    // the continuation of the value before it. A line the reader would cut in two is left out.
    QByteArray lines;
    lines.reserve(text.size() + 1);
    int number = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++number;
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        qsizetype start = 0;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        line = line.mid(start);
        if (line.size() > maxLineBytes) {
            settings.overlongLines_.append(number);
            line.clear();
        }
        lines += line;
        lines += '\n';
    }
    ini_parse_string(lines.constData(), store, &settings.values_);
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
