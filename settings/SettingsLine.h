#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace signwall {

// One line of a settings file as the reader takes it (see SettingsFile for the rules), with where
// its parts stand in the line. The reader reads a file through it, and the editor changes a value
// exactly where the reader finds it: the two can never disagree on what a line says.
struct SettingsLine {
    enum class Kind {
        Nothing, // blank, a comment, or text that is neither a section header nor a key
        Section, // "[name]", anything after the "]" passed over
        Key,     // "name=value" or "name:value"
    };
    Kind kind = Kind::Nothing;
    // Too long for the reader, which leaves it out whole; kind and the rest still say what it
    // would have been, for a writer that must know whether it holds a secret.
    bool overlong = false;
    QByteArray name; // the section's name (untrimmed) or the key's (blanks around it trimmed)
    // A key's value in the line: blanks around it and the comment after it left out, its quotes
    // kept. An empty value stands right after the separator.
    qsizetype valueBegin = 0;
    qsizetype valueEnd = 0;

    // `line` is a line of the file without its "\n" (a "\r" before it is left out here); `first`
    // when it is the file's first, which may start with a byte-order mark.
    static SettingsLine of(QByteArrayView line, bool first);

    // The length the reader measures `line` by against SettingsFile::maxLineBytes: without the
    // "\r" at its end and the blanks and tabs before its first character, but with a byte-order
    // mark, the blanks at its end and its comment.
    static qsizetype measuredLength(QByteArrayView line);

    // The value of a Key line as the reader reads it: one pair of double quotes around the whole
    // removed.
    QString value(QByteArrayView line) const;

    // The characters the reader trims around a line and a value, and after which a ";" starts a
    // comment.
    static bool isBlank(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
};

} // namespace signwall
