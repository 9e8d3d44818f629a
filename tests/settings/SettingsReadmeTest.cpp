// README.md's settings blocks against the registry: the technician installs from the README, so a
// key it names must be one the programs read, every key they read must be in it, and a default
// it states must be the programs' own.

#include "settings/SettingsKeys.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace signwall {
namespace {

struct ReadmeKey {
    QString section;
    QString name;
    QString comment; // after the ";", trimmed
    int line = 0;
};

// The keys of README.md's settings blocks: the indented blocks that start with a "[section]"
// line, each key a line "Name=value ; comment" under it.
std::vector<ReadmeKey> readmeKeys()
{
    QFile file(qEnvironmentVariable("SIGNWALL_SOURCE_DIR") + QStringLiteral("/README.md"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    static const QRegularExpression header(QStringLiteral("^    \\[(\\w+)\\]\\s*$"));
    static const QRegularExpression key(
        QStringLiteral("^    ([A-Za-z_][A-Za-z0-9_]*)=[^;]*(?:;\\s*(.*))?$"));
    std::vector<ReadmeKey> keys;
    QString section; // empty: not in a settings block
    for (int number = 1; number <= lines.size(); ++number) {
        const QString& line = lines[number - 1];
        if (const QRegularExpressionMatch m = header.match(line); m.hasMatch()) {
            section = m.captured(1);
        } else if (!line.startsWith(QLatin1String("    "))) {
            section.clear();
        } else if (const QRegularExpressionMatch m = key.match(line);
                   m.hasMatch() && !section.isEmpty()) {
            keys.push_back({section, m.captured(1), m.captured(2).trimmed(), number});
        }
    }
    return keys;
}

TEST(SettingsReadme, NamesEveryKeyTheProgramsReadAndNoOther)
{
    std::map<std::pair<SettingKey, int>, int> named; // key and index to its README line
    for (const ReadmeKey& key : readmeKeys()) {
        int index = 0;
        const std::optional<SettingKey> found = findSetting(key.section, key.name, &index);
        EXPECT_TRUE(found) << "README.md line " << key.line << ": [" << key.section.toStdString()
                           << "] " << key.name.toStdString() << " is no key of the registry";
        if (found)
            named[{*found, index}] = key.line;
    }
    for (const SettingInfo& key : settingKeys())
        EXPECT_TRUE(named.count({key.key, key.family() ? 1 : 0}))
            << "[" << key.section << "] " << key.nameAt(1).toStdString()
            << " is not in README.md's settings blocks";
}

// "(default X)", "default X" or "no default" in a key's comment is the registry's default, and a
// yes/no's comment, where it has one, tells what the other answer does ("ShowCount=no ; yes:
// ..."). The README's examples elsewhere show a key without a comment.
TEST(SettingsReadme, StatesTheDefaultsTheProgramsUse)
{
    static const QRegularExpression stated(QStringLiteral("(?:^|[(;] ?)default ([^\\s);]+)"));
    static const QRegularExpression none(QStringLiteral("\\bno default\\b"));
    int checked = 0;
    for (const ReadmeKey& key : readmeKeys()) {
        const std::optional<SettingKey> found = findSetting(key.section, key.name);
        if (!found)
            continue; // the test above names it
        const SettingInfo& info = settingInfo(*found);
        SCOPED_TRACE(testing::Message()
                     << "README.md line " << key.line << ": " << key.comment.toStdString());
        if (const QRegularExpressionMatch m = stated.match(key.comment); m.hasMatch()) {
            EXPECT_EQ(m.captured(1), QString::fromUtf8(info.defaultValue));
            ++checked;
        }
        if (none.match(key.comment).hasMatch()) {
            EXPECT_STREQ(info.defaultValue, "");
            ++checked;
        }
        if (info.type == SettingType::YesNo && !key.comment.isEmpty()) {
            const bool byDefault = judgeSetting(info.key, std::nullopt).yes();
            EXPECT_TRUE(
                key.comment.startsWith(byDefault ? QLatin1String("no:") : QLatin1String("yes:")));
            ++checked;
        }
    }
    EXPECT_GE(checked, 10); // the README states them; a parser that finds none tests nothing
}

} // namespace
} // namespace signwall
