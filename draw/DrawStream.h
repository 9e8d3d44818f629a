#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace signwall {

// The draw itself, in words precise enough to redo it in any language (tests/draw/
// draw_reference.py does, in Python with hashlib, and the known answers of the tests come from it):
//
//   Seed. 32 bytes from the system's random source, drawn when the draw starts.
//
//   Commitment. The lowercase hexadecimal SHA-256 of the 32 seed bytes (64 characters), written to
//   the journal and shown as its first 8 characters ("本轮校验码") before anyone knows the
//   winners; the seed itself is shown and written only when the draw stops.
//
//   Stream. Block i is SHA-256(seed || i), i = 0, 1, 2, ..., where i is written as 8 bytes, most
//   significant first ("||" joins bytes). The stream is block 0, then block 1, and so on (32 bytes
//   each), taken in order and never reused.
//
//   Pick in [0, n), n >= 1. Take the next 8 bytes of the stream as an unsigned 64-bit number u,
//   most significant byte first. Let limit = 2^64 - (2^64 mod n). While u >= limit, take the
//   next 8 bytes as u instead. The pick is u mod n. (Every pick takes at least 8 bytes, a pick in
//   [0, 1) too; when n is a power of two nothing is ever rejected.)
//
//   List. The pool's keys, each once, sorted by the bytes of the key in UTF-8, shorter first when
//   one is the start of the other (DrawPool.h); it is frozen and written to the journal when the
//   draw starts.
//
//   Winners of k places from a list of n keys. If n < k, all n are drawn: k = n. For j = 0, 1, ...,
//   k - 1: r = j + pick(n - j); swap the keys at positions j and r. The winners are the keys at
//   positions 0 .. k - 1, in that order (the first drawn first).
//
// Worked example (DrawStreamTest.cpp): seed 0x00 0x01 ... 0x1f; list Ann, Bob, Cai, 张三, 李四;
// k = 3. Commitment 630dcd29...; picks 1 of [0,5), 3 of [0,4), 2 of [0,3); winners Bob, 李四,
// Ann.
namespace DrawStream {

inline constexpr int seedBytes = 32;
// How much of the commitment the screen shows.
inline constexpr int shownCommitmentLength = 8;

// The commitment of `seed`: 64 lowercase hexadecimal characters.
QString commitmentOf(const QByteArray& seed);

// The stream of `seed`, taken a piece at a time.
class Stream {
public:
    explicit Stream(QByteArray seed);

    // The next `count` bytes of the stream.
    QByteArray take(int count);
    // The next pick in [0, n); n must be at least 1.
    quint64 pick(quint64 n);

private:
    quint64 next64();

    QByteArray seed_;
    quint64 block_ = 0;
    QByteArray buffered_; // what is left of the last block
    qsizetype used_ = 0;  // of buffered_
};

// The winners of `places` places from the frozen, sorted `list` (min(places, size) of them).
QStringList winners(const QByteArray& seed, const QStringList& list, int places);

} // namespace DrawStream
} // namespace signwall
