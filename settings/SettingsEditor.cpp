/*
 * Edits settings text in memory one key at a time and writes it back to its file. Both set and
 * remove split the current text into lines with byte offsets, build a changed copy, have the
 * settings reader parse that copy, and adopt it only when the reader agrees. A refused edit
 * therefore leaves the text as it was, and bytes outside the edit are carried over unchanged.
 * Problems come back as a message, and an empty string means success. Nothing reaches the disk
 * until save, which first compares the file with what was last read or written.
 */
#include "settings/SettingsEditor.h"

#include "base/System.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsLine.h"

#include <cerrno>
#include <vector>

namespace signwall {

namespace {

const QByteArray byteOrderMark = "\xEF\xBB\xBF";

// One line of the text as the reader takes it, and where it stands.
struct Line {
    // The three offsets count from the start of the whole text, while the offsets inside `syntax`
    // count from `begin`.
    qsizetype begin = 0; // its first byte
    qsizetype end = 0;   // its "\n", or the end of the text
    // Equals `end` only for a last line without a line break; set() uses that to see that a line
    // end has to be added first.
    qsizetype next = 0;  // where the line after it starts
    SettingsLine syntax;
    QString section; // the reader's section on this line, case folded
};

QString folded(QByteArrayView name)
{
    return QString::fromUtf8(name).toCaseFolded();
}

// A text ending in "\n" yields no extra empty line after it: "a=1\n" is one line with begin 0, end
// 3 and next 4. A "\r" before the "\n" stays part of the line.
std::vector<Line> linesOf(const QByteArray& text)
{
    std::vector<Line> lines;
    QString section;
    for (qsizetype begin = 0; begin < text.size();) {
        Line line;
        line.begin = begin;
        const qsizetype newline = text.indexOf('\n', begin);
        line.end = newline < 0 ? text.size() : newline;
        line.next = newline < 0 ? text.size() : newline + 1;
        const QByteArrayView bytes = QByteArrayView(text).sliced(begin, line.end - begin);
        // The flag is true for the first line alone, the one place where a byte-order mark can
        // stand.
        line.syntax = SettingsLine::of(bytes, lines.empty());
        // A header updates the section before it is stored, so a header line belongs to the
        // section it opens. An overlong header opens nothing, and the keys below it stay with the
        // section before.
        if (line.syntax.kind == SettingsLine::Kind::Section && !line.syntax.overlong)
            section = folded(line.syntax.name);
        line.section = section;
        lines.push_back(line);
        begin = line.next;
    }
    return lines;
}

bool isKeyLine(const Line& line)
{
    return line.syntax.kind == SettingsLine::Kind::Key && !line.syntax.overlong;
}

// The line end new lines take: the first line's.
QByteArray lineEndOf(const QByteArray& text)
{
    // Testing for more than 0 keeps the look at the byte before the break inside the text when the
    // first line is empty. Text without a break takes "\n".
    const qsizetype newline = text.indexOf('\n');
    return newline > 0 && text[newline - 1] == '\r' ? QByteArray("\r\n") : QByteArray("\n");
}

// A blank as the reader trims it around a value, of those a one-line value may hold.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString notUnicode(const QString& text)
{
    // An unpaired surrogate has no UTF-8 form and is replaced on encoding, so the round trip gives
    // a different string.
    if (QString::fromUtf8(text.toUtf8()) == text)
        return {};
    return QStringLiteral("holds a character that is not Unicode text");
}

// Where a blank before a ";" is in `text`, from which the reader reads a comment; -1 when nowhere.
qsizetype commentStart(const QString& text)
{
    // Starts at 1 because a blank must come before the ";": "a ;b" gives 1, while "a;b" and ";b"
    // give -1. A value that begins with ";" is handled by quoting in written().
    for (qsizetype i = 1; i < text.size(); ++i)
        if (text[i] == u';' && isBlank(text[i - 1]))
            return i - 1;
    return -1;
}

// What keeps `name` from being read back as the name of a section (or a key), or empty.
QString nameProblem(const QString& name, bool isSection)
{
    if (!isSection && name.isEmpty())
        return QStringLiteral("a key needs a name");
    // Runs before the control character test, so a tab at either end is reported as a blank and
    // one inside the name as a control character.
    if (!name.isEmpty() && (isBlank(name.front()) || isBlank(name.back())))
        return QStringLiteral("the name has blanks around it, which the wall leaves out");
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("the name holds a control character (a line break, a tab...)");
    if (const QString why = notUnicode(name); !why.isEmpty())
        return QStringLiteral("the name ") + why;
    if (commentStart(name) >= 0)
        return QStringLiteral(
            "the name holds a blank before \";\", where the wall reads a comment");
    // An empty section name is accepted and stands for the keys above the first header. An empty
    // key was refused at the top, so the front() calls below always have a character to look at.
    if (isSection) {
        if (name.contains(u']'))
            return QStringLiteral("a section's name cannot hold \"]\", which ends it");
        return {};
    }
    if (name.contains(u'=') || name.contains(u':'))
        return QStringLiteral("a key's name cannot hold \"=\" or \":\", which end it");
    if (name.front() == u'[')
        return QStringLiteral("a key's name cannot start with \"[\", which starts a section");
    if (name.front() == u';' || name.front() == u'#')
        return QStringLiteral(
            "a key's name cannot start with \";\" or \"#\", which start a comment");
    return {};
}

QString valueProblem(const QString& value)
{
    if (value.contains(u'\n') || value.contains(u'\r'))
        return QStringLiteral("a value is one line: it cannot hold a line break");
    if (value.contains(QChar(0)))
        return QStringLiteral("a value cannot hold a NUL character, after which the wall reads "
                              "nothing of the file");
    if (const QString why = notUnicode(value); !why.isEmpty())
        return QStringLiteral("the value ") + why;
    // The position found counts from 0 and the message counts from 1: for "a ;b" it names
    // character 2, the blank.
    if (const qsizetype at = commentStart(value); at >= 0)
        return QStringLiteral("the value holds a blank before \";\" (at character %1), from which "
                              "the wall reads the rest of the line as a comment, in quotes too")
            .arg(at + 1);
    return {};
}

// `value` as it is written after "=": in quotes where the reader would read it otherwise.
QByteArray written(const QString& value)
{
    // A value that itself starts with a quote gets a second pair, so "hi" with its quotes is
    // written as ""hi"" and keeps its own pair when the outer one is taken off. An empty value is
    // written as nothing after the "=".
    const bool quote = !value.isEmpty()
                       && (isBlank(value.front()) || isBlank(value.back()) || value.front() == u'"'
                           || value.front() == u';');
    return (quote ? quoted(value) : value).toUtf8();
}

QString where(const QString& section, const QString& key)
{
    return QStringLiteral("[%1] %2: ").arg(section, key);
}

// Why `line` is too long for the reader, or empty.
QString lengthProblem(QByteArrayView line)
{
    const qsizetype length = SettingsLine::measuredLength(line);
    if (length <= SettingsFile::maxLineBytes)
        return {};
    return QStringLiteral("the line would be %1 bytes long, and the wall leaves out lines longer "
                          "than %2 bytes")
        .arg(length)
        .arg(SettingsFile::maxLineBytes);
}

} // namespace

// `read_` copies the text before `text_` moves it away, which requires `read_` to be declared
// first, as members are initialised in declaration order. No path is set here, so save() refuses
// such an editor.
SettingsEditor::SettingsEditor(QByteArray text) : read_(text), text_(std::move(text)) {}

SettingsEditor SettingsEditor::open(const QString& path)
{
    SettingsEditor editor;
    editor.path_ = path;
    const int error = System::readFile(path, SettingsFile::maxFileBytes, editor.read_);
    editor.existed_ = error == 0;
    // A missing file is no error: editing starts from empty text, and save() may create the file.
    // Any other failure is kept in `error_` and blocks set, remove and save.
    if (error != 0 && error != ENOENT)
        editor.error_ =
            QStringLiteral("%1 cannot be read: %2").arg(path, System::errorMessage(error));
    editor.text_ = editor.read_;
    return editor;
}

QString SettingsEditor::refusal() const
{
    if (!error_.isEmpty())
        return error_;
    if (const qsizetype nul = text_.indexOf('\0'); nul >= 0)
        return QStringLiteral("the settings hold a NUL byte on line %1, after which the wall reads "
                              "nothing: the file needs mending by hand first")
            .arg(text_.first(nul).count('\n') + 1);
    return {};
}

QString SettingsEditor::set(const QString& section, const QString& key, const QString& value)
{
    if (const QString why = refusal(); !why.isEmpty())
        return why;
    for (const QString& why :
         {nameProblem(section, true), nameProblem(key, false), valueProblem(value)})
        if (!why.isEmpty())
            return where(section, key) + why;

    const std::vector<Line> lines = linesOf(text_);
    const QString sectionFolded = section.toCaseFolded();
    const QString keyFolded = key.toCaseFolded();
    // A section may be opened several times and a key may be repeated, so the last match of each
    // is remembered. -1 means none was found.
    qsizetype lastKey = -1, lastInSection = -1, lastHeader = -1;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const Line& line = lines[i];
        if (line.section != sectionFolded)
            continue;
        if (isKeyLine(line)) {
            // Key lines alone count here, so a new key goes straight after the last key and before
            // any comments or blank lines that trail the section.
            lastInSection = i;
            if (folded(line.syntax.name) == keyFolded)
                lastKey = i;
        } else if (line.syntax.kind == SettingsLine::Kind::Section && !line.syntax.overlong) {
            lastHeader = i;
        }
    }

    const QByteArray eol = lineEndOf(text_);
    const QByteArray keyLine = key.toUtf8() + '=' + written(value);
    QByteArray next = text_;
    QString tooLong;
    if (lastKey >= 0) {
        const Line& line = lines[lastKey];
        QByteArray changed = text_.sliced(line.begin, line.end - line.begin);
        // Replaces the value's range alone, so the name's spelling and whatever else stands on the
        // line survive.
        changed.replace(line.syntax.valueBegin, line.syntax.valueEnd - line.syntax.valueBegin,
                        written(value));
        tooLong = lengthProblem(changed);
        next.replace(line.begin, line.end - line.begin, changed);
    } else if (lastInSection >= 0 || lastHeader >= 0) {
        const Line& line = lines[lastInSection >= 0 ? lastInSection : lastHeader];
        QByteArray indent;
        // The indentation is copied from a key line but never from a header: with only a header to
        // follow, the loop ends at once and the new key starts at the margin.
        for (qsizetype i = line.begin; lastInSection >= 0 && i < line.end; ++i) {
            if (text_[i] != ' ' && text_[i] != '\t')
                break;
            indent += text_[i];
        }
        tooLong = lengthProblem(keyLine);
        next.insert(line.next,
                    (line.next == line.end ? eol : QByteArray()) + indent + keyLine + eol);
    } else if (section.isEmpty()) {
        // The new line goes above everything else, where no header has been opened yet, but behind
        // a byte-order mark, which must stay the first bytes. The mark then shares the key's line
        // and is measured with it.
        const qsizetype at = text_.startsWith(byteOrderMark) ? byteOrderMark.size() : 0;
        tooLong = lengthProblem(text_.first(at) + keyLine);
        next.insert(at, keyLine + eol);
    } else {
        const QByteArray header = '[' + section.toUtf8() + ']';
        tooLong = lengthProblem(header);
        if (tooLong.isEmpty())
            tooLong = lengthProblem(keyLine);
        QByteArray content =
            text_.startsWith(byteOrderMark) ? text_.sliced(byteOrderMark.size()) : text_;
        if (!content.isEmpty()) {
            // Dropping the final "\n" makes the last real line visible: "a=1\n" leaves "a=1", so a
            // blank line is added, while "a=1\n\n" leaves an empty last line and gets none.
            // Trimming also discards the "\r" of a "\r\n" ending. A text holding just the
            // byte-order mark counts as empty.
            if (content.endsWith('\n'))
                content.chop(1);
            else
                next += eol;
            if (!content.sliced(content.lastIndexOf('\n') + 1).trimmed().isEmpty())
                next += eol; // a blank line between the sections
        }
        next += header + eol + keyLine + eol;
    }
    if (!tooLong.isEmpty())
        return where(section, key) + tooLong;
    // The reader itself has the last word: an edit it would read otherwise is not made.
    if (SettingsFile::parse(next).value(section, key) != value)
        return where(section, key)
               + QStringLiteral("the wall would not read the value back as it is written");
    text_ = next;
    return {};
}

QString SettingsEditor::remove(const QString& section, const QString& key)
{
    if (const QString why = refusal(); !why.isEmpty())
        return why;
    const std::vector<Line> lines = linesOf(text_);
    const QString sectionFolded = section.toCaseFolded();
    const QString keyFolded = key.toCaseFolded();
    QByteArray next = text_;
    // Goes from the last line to the first because the offsets belong to `text_`: cutting a later
    // line out of `next` does not shift the earlier ones. Every match goes, since a remaining
    // duplicate could still supply a value. With no match the text is unchanged and the call
    // succeeds.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (!isKeyLine(*line) || line->section != sectionFolded
            || folded(line->syntax.name) != keyFolded)
            continue;
        // The byte-order mark stays first when the first line goes.
        const qsizetype begin = line->begin == 0 && text_.startsWith(byteOrderMark)
                                    ? byteOrderMark.size()
                                    : line->begin;
        next.remove(begin, line->next - begin);
    }
    if (SettingsFile::parse(next).value(section, key))
        return where(section, key) + QStringLiteral("the wall would still read a value there");
    text_ = next;
    return {};
}

QString SettingsEditor::save()
{
    if (!error_.isEmpty())
        return error_;
    if (path_.isEmpty())
        return QStringLiteral("these settings were not read from a file");
    // Edits that cancel out write nothing, and a file that did not exist is not created for empty
    // text.
    if (text_ == read_ && (existed_ || text_.isEmpty()))
        return {};

    // Nobody else's edit is overwritten unseen: the file must still be what was read. (A writer
    // that comes between this look and the move below is not seen; the console is the one writer
    // while an organiser edits.)
    QByteArray now;
    const int reading = System::readFile(path_, SettingsFile::maxFileBytes, now);
    // The existence checks come before the general error because ENOENT is the expected answer for
    // a file that was missing at the first read.
    if (existed_ && reading == ENOENT)
        return QStringLiteral("%1 was removed since it was read: read it again").arg(path_);
    if (!existed_ && reading == 0)
        return QStringLiteral("%1 was made since it was read: read it again").arg(path_);
    if (reading != 0 && reading != ENOENT)
        return QStringLiteral("%1 cannot be read again to see that it is unchanged: %2")
            .arg(path_, System::errorMessage(reading));
    if (existed_ && now != read_)
        return QStringLiteral("%1 was changed since it was read, by another program or person: "
                              "read it again and make the changes anew")
            .arg(path_);

    const int oldMode = System::regularFileMode(path_);
    // Permission bits of the existing file are kept, and 0644 serves when there are none to keep.
    // With a secret in the text, group and others lose all access, so 0644 becomes 0600. Removing
    // the secret later does not widen the mode again, as the old mode is taken over.
    int mode = oldMode >= 0 ? oldMode & 0777 : 0644;
    if (holdsSecret(text_))
        mode &= ~077;
    if (const int error = System::replaceFileDurably(path_, text_, mode); error != 0)
        return QStringLiteral("%1 cannot be saved: %2").arg(path_, System::errorMessage(error));
    // The saved text becomes the new basis for comparison, so the next save() does not take this
    // one for someone else's change. After a failed write it stays as it was, and save() can be
    // tried again.
    read_ = text_;
    existed_ = true;
    return {};
}

bool SettingsEditor::holdsSecret(const QByteArray& text)
{
    for (const Line& line : linesOf(text)) {
        // Overlong key lines are deliberately included, unlike in isKeyLine(): the reader leaves
        // them out, but their bytes are still in the file for others to read. A secret's key with
        // an empty value does not count.
        if (line.syntax.kind != SettingsLine::Kind::Key
            || line.syntax.value(QByteArrayView(text).sliced(line.begin, line.end - line.begin))
                   .isEmpty())
            continue;
        const std::optional<SettingKey> key =
            findSetting(line.section, QString::fromUtf8(line.syntax.name));
        if (key && settingInfo(*key).secret())
            return true;
    }
    return false;
}

} // namespace signwall
