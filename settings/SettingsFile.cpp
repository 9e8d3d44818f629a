#include "settings/SettingsFile.h"

#include "base/System.h"
#include "settings/SettingsLine.h"

namespace signwall {

namespace {

// A line break stands between the two, since neither can hold one: with "/" there, key "b/c" of
// [a] and key "c" of [a/b] were one key.
QString keyOf(const QString& section, const QString& name)
{
    return (section + QLatin1Char('\n') + name).toCaseFolded();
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
    // A line longer than a line may be is left out whole rather than read cut off. A NUL byte
    // ends the text, as it always has: what follows it is not read.
    QByteArray section;
    int number = 0;
    const qsizetype nul = text.indexOf('\0');
    for (const QByteArray& raw : (nul < 0 ? text : text.first(nul)).split('\n')) {
        ++number;
        const SettingsLine line = SettingsLine::of(raw, number == 1);
        if (line.overlong)
            settings.overlongLines_.append(number);
        else if (line.kind == SettingsLine::Kind::Section)
            section = line.name;
        else if (line.kind == SettingsLine::Kind::Key)
            settings.values_.insert(keyOf(QString::fromUtf8(section), QString::fromUtf8(line.name)),
                                    line.value(raw));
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
