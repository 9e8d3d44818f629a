/*
 * Turns a list of keys into one sorted by bytes with no key twice, and checks whether a list has
 * that form. The plain sort and the pool build share one helper, which encodes each key once,
 * skips those in the left-out set, sorts the encodings and takes each distinct one back to a
 * string.
 */
#include "draw/DrawPool.h"

#include "base/System.h"

#include <algorithm>
#include <vector>

namespace signwall::DrawPool {

namespace {

struct Entry {
    QByteArray bytes;
    qsizetype index; // in the caller's list
};

bool lessBytes(const QByteArray& a, const QByteArray& b)
{
    // QByteArray compares as unsigned bytes, a prefix first: the order of the definition.
    return a < b;
}

// The key in the one form its bytes give: a string holding stray surrogates is spelled anew.
QString canonical(const QString& key, const QByteArray& bytes)
{
    // Any surrogate sends the key through decodePath, the proper pair of a character beyond U+FFFF
    // too. Spellings with equal bytes then give one string, whichever of them the sort put first.
    for (const QChar c : key)
        if (c.isSurrogate())
            return System::decodePath(bytes);
    return key;
}

QStringList sortedWithout(const QStringList& keys, const QSet<QByteArray>& leftOut)
{
    std::vector<Entry> entries;
    entries.reserve(std::size_t(keys.size()));
    for (qsizetype i = 0; i < keys.size(); ++i) {
        QByteArray bytes = keyBytes(keys.at(i));
        if (!leftOut.contains(bytes))
            entries.push_back({std::move(bytes), i});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return lessBytes(a.bytes, b.bytes); });
    QStringList list;
    list.reserve(qsizetype(entries.size()));
    // Equal bytes are neighbours after the sort, so a look at the entry before is enough: b, a, b
    // sorts to a, b, b and gives a, b.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (i == 0 || entries[i].bytes != entries[i - 1].bytes)
            list.append(canonical(keys.at(entries[i].index), entries[i].bytes));
    return list;
}

} // namespace

QByteArray keyBytes(const QString& key)
{
    return System::encodePath(key);
}

QStringList sorted(const QStringList& keys)
{
    return sortedWithout(keys, {});
}

bool isSorted(const QStringList& keys)
{
    QByteArray before;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        QByteArray bytes = keyBytes(keys.at(i));
        // The comparison is strict, so a key equal to the one before fails as well as one out of
        // order.
        if (i > 0 && !lessBytes(before, bytes))
            return false;
        before = std::move(bytes);
    }
    return true;
}

QStringList build(const QStringList& keys, const QStringList& leftOut)
{
    QSet<QByteArray> out;
    out.reserve(leftOut.size());
    for (const QString& key : leftOut)
        out.insert(keyBytes(key));
    return sortedWithout(keys, out);
}

} // namespace signwall::DrawPool
