#pragma once

#include <QByteArray>
#include <QString>

namespace signwall {

// Changes signwall.ini in place, as the organiser's console sets a value: the file stays the one a
// technician wrote, its comments, blank lines, unknown keys and sections in their order, and every
// line an edit does not change stays byte for byte, its line end too ("\r\n" or "\n"), a byte-order
// mark first.
//
// Where an edit goes (sections and keys found without regard to letter case, as the reader finds
// them):
//   - a key that is there: its last line, the one the reader reads, gets the new value in place of
//     the old, its indentation, spelling, blanks around "=" and inline comment kept; earlier lines
//     of the same key stay as they are;
//   - a key that is not there: a line of its own right after the last key line of its section, with
//     that line's indentation, so that comment and blank lines closing the section stay after it;
//     in a section with a header but no key, right after the header; a key of no section ("", the
//     keys before the first header), when there is none, at the top of the file;
//   - a section that is not there: added at the end of the file, after a blank line;
//   - removing a key removes every line of it in its section, so that no earlier one comes back.
// New lines end as the file's first line does; a last line without a line end gets one.
//
// A value is written as it is unless the reader would read it otherwise, and then in one pair of
// double quotes, which the reader takes off: when it starts or ends with a blank (space, tab,
// vertical tab, form feed), which the reader trims, starts with a double quote, or starts with
// ";", a comment after a blank before it. Refused, with the reason, and the text left as it was:
//   - a value holding a line break or a NUL character, or a blank right before a ";": the reader
//     takes a comment from there on, in quotes too;
//   - a line (without its indentation, with its inline comment) longer than
//     SettingsFile::maxLineBytes, which the reader would leave out;
//   - a key name that is empty, has blanks around it, holds "=" or ":", starts with "[", ";" or
//   "#",
//     or holds a blank before a ";"; a section name with blanks around it, or holding "]" or a
//     blank before a ";"; a name holding a control character; any text that is not Unicode;
//   - any edit of a file holding a NUL byte, after which the reader reads nothing.
class SettingsEditor {
public:
    // The settings in `text`, a file's bytes, edited in memory: save() has no file to write.
    explicit SettingsEditor(QByteArray text = {});
    // The file at `path` as it is now. A missing file is an empty one, which save() makes; a file
    // that cannot be read (refused, too large, not a file) takes no edit, and error() says why.
    static SettingsEditor open(const QString& path);

    const QString& error() const { return error_; }

    // Sets `key` of `[section]` ("" for the keys before any section) to `value`: empty when done,
    // else why not. The reader then reads exactly `value` there.
    QString set(const QString& section, const QString& key, const QString& value);
    // Takes `key` out of `[section]`: empty when done or when it was not there, else why not.
    QString remove(const QString& section, const QString& key);

    // The file as the edits left it.
    const QByteArray& text() const { return text_; }

    // Puts text() in place of the file open() read, never torn (System::replaceFileDurably):
    // empty when done or when nothing changed, else why not. Only when the file still holds what
    // was read: a file that another program or person changed, made or removed meanwhile is left
    // as it is, and the edits go through open() again. The new file keeps the old one's permission
    // bits (0644 for a new one), and is readable by its owner alone when it holds a password
    // (holdsSecret), or the wall would not use the password.
    QString save();

    // Whether `text` holds a key the registry marks secret (SettingsKeys.h: the database's
    // passwords) with a value on any line: the one the reader reads, an earlier one of the same
    // key, or one too long for the reader, since its bytes are there all the same.
    static bool holdsSecret(const QByteArray& text);

private:
    // Why no edit is taken at all; empty when they are.
    QString refusal() const;

    QString path_; // empty: edited in memory
    bool existed_ = false;
    QByteArray read_; // what the file held when it was read
    QByteArray text_;
    QString error_;
};

} // namespace signwall
