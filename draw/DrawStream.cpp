#include "draw/DrawStream.h"

#include <QCryptographicHash>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace signwall::DrawStream {

QString commitmentOf(const QByteArray& seed)
{
    return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex());
}

Stream::Stream(QByteArray seed) : seed_(std::move(seed)) {}

QByteArray Stream::take(int count)
{
    QByteArray bytes;
    bytes.reserve(count);
    while (bytes.size() < count) {
        if (used_ == buffered_.size()) {
            QByteArray counter(8, '\0');
            for (int i = 0; i < 8; ++i)
                counter[7 - i] = char((block_ >> (8 * i)) & 0xff);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            hash.addData(seed_);
            hash.addData(counter);
            buffered_ = hash.result();
            used_ = 0;
            ++block_;
        }
        const qsizetype n = std::min<qsizetype>(count - bytes.size(), buffered_.size() - used_);
        bytes.append(buffered_.constData() + used_, n);
        used_ += n;
    }
    return bytes;
}

quint64 Stream::next64()
{
    const QByteArray bytes = take(8);
    quint64 u = 0;
    for (const char byte : bytes)
        u = (u << 8) | quint64(uchar(byte));
    return u;
}

quint64 Stream::pick(quint64 n)
{
    // 2^64 mod n, in 64 bits: (2^64 - n) mod n. Zero when n is a power of two, where every u is
    // taken (limit would be 2^64, which 64 bits do not hold).
    const quint64 excess = (0 - n) % n;
    const quint64 limit = 0 - excess;
    for (;;) {
        const quint64 u = next64();
        if (excess == 0 || u < limit)
            return u % n;
    }
}

QStringList winners(const QByteArray& seed, const QStringList& list, int places)
{
    const qsizetype n = list.size();
    const qsizetype k = std::clamp<qsizetype>(places, 0, n);
    // The shuffle touches at most 2k positions: those it moved are kept aside, so a pool of a
    // hundred thousand is never copied for a handful of places.
    std::unordered_map<qsizetype, qsizetype> moved;
    const auto at = [&](qsizetype i) {
        const auto found = moved.find(i);
        return found == moved.end() ? i : found->second;
    };
    Stream stream(seed);
    QStringList drawn;
    drawn.reserve(k);
    for (qsizetype j = 0; j < k; ++j) {
        const qsizetype r = j + qsizetype(stream.pick(quint64(n - j)));
        const qsizetype atJ = at(j);
        const qsizetype atR = at(r);
        moved[j] = atR;
        moved[r] = atJ;
        drawn.append(list.at(atR));
    }
    return drawn;
}

} // namespace signwall::DrawStream
