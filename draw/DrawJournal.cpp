/*
 * Writes draw records as JSON lines and reads them back, setting apart a tail that a crash cut
 * short. lineOf() and recordOf() mirror each other, so a field added to one needs the other, and
 * kindNames ties both to JournalRecord::Kind. read() and cutTornTail() load the file and hand its
 * bytes to parse(), whose wholeBytes tells cutTornTail() where to cut. Failures on the disk come
 * back as a message, empty on success. cutTornTail() belongs before append(), which does not look
 * at how the file ends.
 */
#include "draw/DrawJournal.h"

#include "base/System.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <climits>
#include <optional>

namespace signwall::DrawJournal {

namespace {

// Indexed by JournalRecord::Kind, so the order here must be the enum's: "cancel" stands at 2, as
// Kind::Cancel does.
const QLatin1String kindNames[] = {QLatin1String("start"), QLatin1String("result"),
                                   QLatin1String("cancel"), QLatin1String("absent")};

bool isHex64(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

QJsonArray arrayOf(const QStringList& keys)
{
    QJsonArray array;
    for (const QString& key : keys)
        array.append(key);
    return array;
}

// A record from one line's object, or the reason it is none.
struct Reader {
    const QJsonObject& object;
    // The first reason found. Reading goes on after a failure with 0 or whatever text could be
    // had, so recordOf() must check this before it returns the record.
    QString why;

    int number(const char* name)
    {
        // toInteger() gives the default for a missing field, a string or a fraction such as 1.5,
        // so these become -1 and fail the same range check as 0.
        const qint64 value = object.value(QLatin1String(name)).toInteger(-1);
        if (value < 1 || value > INT_MAX) {
            fail(QStringLiteral("\"%1\" is no whole number from 1").arg(QLatin1String(name)));
            return 0;
        }
        return int(value);
    }
    QString text(const char* name)
    {
        const QJsonValue value = object.value(QLatin1String(name));
        if (!value.isString())
            fail(QStringLiteral("\"%1\" is no string").arg(QLatin1String(name)));
        return value.toString();
    }
    QStringList keys(const char* name)
    {
        const QJsonValue value = object.value(QLatin1String(name));
        QStringList list;
        if (!value.isArray()) {
            fail(QStringLiteral("\"%1\" is no list").arg(QLatin1String(name)));
            return list;
        }
        const QJsonArray array = value.toArray();
        list.reserve(array.size());
        for (const QJsonValue& key : array) {
            if (!key.isString())
                fail(QStringLiteral("\"%1\" holds something other than a key")
                         .arg(QLatin1String(name)));
            list.append(key.toString());
        }
        return list;
    }
    QString hex(const char* name)
    {
        const QString value = text(name);
        if (why.isEmpty() && !isHex64(value))
            fail(QStringLiteral("\"%1\" is not 64 lowercase hexadecimal digits")
                     .arg(QLatin1String(name)));
        return value;
    }
    void fail(const QString& reason)
    {
        if (why.isEmpty())
            why = reason;
    }
};

std::optional<JournalRecord> recordOf(const QByteArray& line, QString& why)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        why = error.error != QJsonParseError::NoError ? error.errorString()
                                                      : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    Reader reader{object, {}};
    JournalRecord record;
    const QString kind = reader.text("record");
    qsizetype k = 0;
    while (k < qsizetype(std::size(kindNames)) && kind != kindNames[k])
        ++k;
    // No match leaves k at 4, which the switch below has no case for; the reason noted here then
    // rejects the record.
    if (k == qsizetype(std::size(kindNames)))
        reader.fail(QStringLiteral("no record of a known kind"));
    record.kind = JournalRecord::Kind(k);
    record.draw = reader.number("draw");
    record.time = reader.text("time");
    switch (record.kind) {
    case JournalRecord::Kind::Start:
        record.prize = reader.text("prize");
        record.prizeNumber = reader.number("prizeNumber");
        record.count = reader.number("count");
        record.pool = reader.keys("pool");
        record.commitment = reader.hex("commitment");
        break;
    case JournalRecord::Kind::Result:
        // Only 64 digits pass hex(), so an accepted record holds 32 bytes; fromHex() by itself
        // skips characters that are not hexadecimal.
        record.seed = QByteArray::fromHex(reader.hex("seed").toLatin1());
        record.winners = reader.keys("winners");
        break;
    case JournalRecord::Kind::Cancel:
        break;
    case JournalRecord::Kind::Absent:
        record.key = reader.text("key");
        record.prize = reader.text("prize");
        record.prizeNumber = reader.number("prizeNumber");
        break;
    }
    if (!reader.why.isEmpty()) {
        why = reader.why;
        return std::nullopt;
    }
    return record;
}

// `file` with `suffix` and a time before its ".jsonl": the first such name not taken.
QString asideName(const QString& file, const QDateTime& time, const QString& suffix, int attempt)
{
    // The time goes before the extension, so the file still opens with its program.
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    // The dot must come after at least one character of the file name: in "/a/draws.jsonl" it is
    // at 8, past 3, while in "/a/.draws" it is at 3 and the name counts as having no extension.
    const bool hasExtension = dot > file.lastIndexOf(QLatin1Char('/')) + 1;
    QString stem = hasExtension ? file.left(dot) : file;
    const QString extension = hasExtension ? file.mid(dot) : QString();
    stem += QLatin1Char('-') + time.toString(QStringLiteral("yyyyMMdd-HHmmss")) + suffix;
    // The disk is not looked at here; the callers raise `attempt` until a name is free. The second
    // try with "-torn" gives "draws-20240501-201500-torn-2.jsonl".
    if (attempt > 1)
        stem += QLatin1Char('-') + QString::number(attempt);
    return stem + extension;
}

} // namespace

QString path(const QString& programFolder)
{
    return programFolder + fileName;
}

QString timeText(const QDateTime& time)
{
    // Qt::ISODate writes a local time without its offset; the offset says when it was anywhere.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

QByteArray lineOf(const JournalRecord& record)
{
    QJsonObject object;
    object.insert(QLatin1String("record"), kindNames[int(record.kind)]);
    object.insert(QLatin1String("draw"), record.draw);
    object.insert(QLatin1String("time"), record.time);
    switch (record.kind) {
    case JournalRecord::Kind::Start:
        object.insert(QLatin1String("prize"), record.prize);
        object.insert(QLatin1String("prizeNumber"), record.prizeNumber);
        object.insert(QLatin1String("count"), record.count);
        object.insert(QLatin1String("pool"), arrayOf(record.pool));
        object.insert(QLatin1String("commitment"), record.commitment);
        break;
    case JournalRecord::Kind::Result:
        object.insert(QLatin1String("seed"), QString::fromLatin1(record.seed.toHex()));
        object.insert(QLatin1String("winners"), arrayOf(record.winners));
        break;
    case JournalRecord::Kind::Cancel:
        break;
    case JournalRecord::Kind::Absent:
        object.insert(QLatin1String("key"), record.key);
        object.insert(QLatin1String("prize"), record.prize);
        object.insert(QLatin1String("prizeNumber"), record.prizeNumber);
        break;
    }
    // JSON escapes a line break inside a string, so the record stays on one line and the newline
    // added last marks it as fully written, which parse() relies on.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Walks the bytes line by line. Given two records of 100 and 80 bytes, newlines included, and then
// 30 bytes without a newline, it returns both records, tornTail set and wholeBytes 180.
JournalReading parse(const QByteArray& bytes)
{
    JournalReading reading;
    struct Pending {
        int line;
        QString why;
        qsizetype start;
    };
    std::optional<Pending> unread; // the last line that is no record, torn if nothing follows
    qsizetype start = 0;
    int line = 0;
    while (start < bytes.size()) {
        ++line;
        const qsizetype newline = bytes.indexOf('\n', start);
        if (newline < 0) {
            // Cut short: the write of this line never came back.
            reading.tornTail = true;
            reading.wholeBytes = start;
            // Returns without looking at `unread`: a bad line before this piece is not the last
            // one, so it stays in badLines.
            return reading;
        }
        QByteArray text = bytes.mid(start, newline - start);
        if (text.endsWith('\r'))
            text.chop(1);
        const qsizetype lineStart = start;
        start = newline + 1;
        // Blank lines count in the numbering but do not clear `unread`, so a bad line with nothing
        // but blank lines after it is still taken for the tail.
        if (text.trimmed().isEmpty())
            continue;
        QString why;
        if (std::optional<JournalRecord> record = recordOf(text, why)) {
            record->line = line;
            reading.records.push_back(std::move(*record));
            unread.reset();
        } else {
            unread = Pending{line, why, lineStart};
            reading.badLines.push_back({line, why});
        }
    }
    if (unread) {
        // A last line that is no record is taken for one cut short too.
        reading.badLines.pop_back();
        reading.tornTail = true;
        reading.wholeBytes = unread->start;
    } else {
        reading.wholeBytes = bytes.size();
    }
    return reading;
}

JournalReading read(const QString& file)
{
    QByteArray bytes;
    const int error = System::readFile(file, maxFileBytes, bytes);
    if (error == ENOENT)
        return {};
    // Records are empty here as for a missing file, so a caller has to look at `error` before it
    // takes the journal for empty.
    if (error != 0) {
        JournalReading reading;
        reading.error = QStringLiteral("Cannot read the draw journal \"%1\": %2")
                            .arg(System::displayText(file), System::errorMessage(error));
        return reading;
    }
    return parse(bytes);
}

QString append(const QString& file, const JournalRecord& record)
{
    if (const int error = System::appendDurably(file, lineOf(record)); error != 0)
        return QStringLiteral("Cannot write the draw journal \"%1\": %2")
            .arg(System::displayText(file), System::errorMessage(error));
    return {};
}

QString moveAside(const QString& file, const QDateTime& time, QString* movedTo)
{
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString aside = asideName(file, time, {}, attempt);
        if (System::moveNoReplace(file, aside)) {
            if (movedTo)
                *movedTo = aside;
            return {};
        }
        // A regular file under the new name means the name is taken, and the next attempt adds
        // "-2"; otherwise another name would not help.
        if (!System::isRegularFile(aside))
            break; // refused for another reason than the name
    }
    return QStringLiteral("Cannot move \"%1\" aside").arg(System::displayText(file));
}

QString cutTornTail(const QString& file, const QDateTime& time)
{
    QByteArray bytes;
    if (const int error = System::readFile(file, maxFileBytes, bytes); error != 0)
        return error == ENOENT ? QString()
                               : QStringLiteral("Cannot read the draw journal \"%1\": %2")
                                     .arg(System::displayText(file), System::errorMessage(error));
    const JournalReading reading = parse(bytes);
    if (!reading.tornTail)
        return {};
    QString kept;
    for (int attempt = 1; attempt < 1000 && kept.isEmpty(); ++attempt) {
        const QString aside = asideName(file, time, QStringLiteral("-torn"), attempt);
        if (!System::isRegularFile(aside))
            kept = aside;
    }
    // The full copy comes first and the journal is replaced only if that succeeded, so the torn
    // piece is kept. Of 210 bytes with wholeBytes 180, the copy gets 210 and the journal 180. With
    // 999 names taken, `kept` is empty and EEXIST is reported with nothing written.
    int error = kept.isEmpty() ? EEXIST : System::writeWholeFile(kept, bytes, true);
    if (error == 0)
        error = System::replaceFileDurably(file, bytes.left(reading.wholeBytes));
    if (error != 0)
        return QStringLiteral("Cannot cut the torn last line off the draw journal \"%1\": %2")
            .arg(System::displayText(file), System::errorMessage(error));
    return {};
}

} // namespace signwall::DrawJournal
