#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <optional>

namespace signwall {
namespace {

// A line too long for the reader is left out whole, never read cut off, and the check can say so.
TEST(SettingsFile, OverlongLinesAreLeftOutAndNamed)
{
    const QByteArray fits(SettingsFile::maxLineBytes - 9, 'a');
    const QByteArray tooLong(SettingsFile::maxLineBytes - 8, 'b');
    const SettingsFile file = SettingsFile::parse("[database]\n"
                                                  "Password="
                                                  + fits
                                                  + "\n"
                                                    "CaFile="
                                                  + tooLong
                                                  + "=c\n"
                                                    "Server=db\n");
    EXPECT_EQ(file.value(QStringLiteral("database"), QStringLiteral("Password")),
              QString::fromLatin1(fits));
    EXPECT_FALSE(file.value(QStringLiteral("database"), QStringLiteral("CaFile")));
    EXPECT_EQ(file.value(QStringLiteral("database"), QStringLiteral("Server")),
              QStringLiteral("db"));
    EXPECT_EQ(file.overlongLines(), QList<int>{3});
}

// Sections, separators and lines that are neither, as files written for the wall have always been
// read: a line that is not a key or a whole section header is passed over, and the lines after it
// still count.
TEST(SettingsFile, SectionsAndSeparatorsReadAsTheyAlwaysHave)
{
    const struct {
        QByteArray text;
        const char* section;
        const char* key;
        std::optional<QString> value;
    } cases[] = {
        {"[database]\nServer: db", "database", "Server", QStringLiteral("db")},
        {"[database]\nServer:a=b", "database", "Server", QStringLiteral("a=b")},
        {"[database]\nServer=a:b", "database", "Server", QStringLiteral("a:b")},
        {"[ Database ] ; main\nServer=db", " Database ", "Server", QStringLiteral("db")},
        {"[database]\n[wall\nServer=db", "database", "Server", QStringLiteral("db")},
        {"[database]\n[wall ;]\nServer=db", "database", "Server", QStringLiteral("db")},
        {"[database]\nno separator\nServer=db", "database", "Server", QStringLiteral("db")},
        {"[database]\nSer ;ver=db", "database", "Ser", std::nullopt},
        {"[database]\nServer =\t;db", "database", "Server", QString()},
        {"[database]\nServer=\t db \t\r", "database", "Server", QStringLiteral("db")},
        {"\xEF\xBB\xBF[database]\nServer=db", "database", "Server", QStringLiteral("db")},
        {"Server=db\n[database]", "", "Server", QStringLiteral("db")},
        {"[database]\n=db", "database", "", QStringLiteral("db")},
        {"[database]\nServer=\xE6\x9C\x8D", "database", "Server", QStringLiteral("\u670D")},
        {"[a]\nb/c=1\n[a/b]\nc=2", "a", "b/c", QStringLiteral("1")},
        {"[a]\nb/c=1\n[a/b]\nc=2", "a/b", "c", QStringLiteral("2")},
        {QByteArray("[database]\nServer=db\0\nPort=1", 28), "database", "Port", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toPercentEncoding().constData());
        EXPECT_EQ(SettingsFile::parse(c.text).value(QString::fromUtf8(c.section),
                                                    QString::fromUtf8(c.key)),
                  c.value);
    }
}

} // namespace
} // namespace signwall
