#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace signwall {

// The settings file read as people write it, by the INI rules below (those of the reader the wall
// used first, kept so that every file written for it reads the same):
//   - a value is the text after "=" to the end of the line, blanks around it trimmed, and one pair
//     of double quotes around the whole value removed (to keep leading or trailing blanks);
//   - a comment is a line that starts with ";" or "#", or the text from a ";" that follows a
//     blank;
//   - nothing else is special: "\", ",", "#" and quotes inside a value are kept as they are.
// Blanks before a key are allowed (a line never continues the one before it), ":" separates a key
// from its value as "=" does, section and key names compare without regard to letter case, and a
// key given twice takes its last value.
class SettingsFile {
public:
    // The longest line the reader takes whole; a longer one is left out rather than read cut off.
    static constexpr int maxLineBytes = 198;
    // Larger than any settings file; a bigger one is not read at all rather than read in part.
    static constexpr qint64 maxFileBytes = 1 << 20;

    // The file at `path`; an empty SettingsFile (exists() false) when it is missing or cannot be
    // read.
    static SettingsFile read(const QString& path);
    // The same rules applied to `text`, for tests and for a file already in memory.
    static SettingsFile parse(const QByteArray& text);

    bool exists() const { return exists_; }

    // The value of `name` in `[section]` as written (see above); nothing when the key is absent.
    std::optional<QString> value(const QString& section, const QString& name) const;

    // The numbers (from 1) of the lines that were too long to read and were left out.
    const QList<int>& overlongLines() const { return overlongLines_; }

private:
    bool exists_ = false;
    QHash<QString, QString> values_; // folded "section/name" to value
    QList<int> overlongLines_;
};

} // namespace signwall
