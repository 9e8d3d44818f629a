#include "support/BrokenPngs.h"

#include "support/TempFolder.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <stdexcept>

namespace signwall::test {

namespace {

constexpr int kWidth = 40;
constexpr int kHeight = 30;

struct Chunk {
    QByteArray type;
    QByteArray data;
};

// A whole PNG of noise: its rows do not compress away, so the image data is long enough to cut.
QByteArray noisePng()
{
    const QImage image = noiseImage(kWidth, kHeight, 2024);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::vector<Chunk> chunksOf(const QByteArray& png)
{
    std::vector<Chunk> chunks;
    for (qsizetype i = 8; i + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + i);
        chunks.push_back({png.mid(i + 4, 4), png.mid(i + 8, length)});
        i += 12 + length;
    }
    return chunks;
}

QByteArray assemble(const std::vector<Chunk>& chunks)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    for (const Chunk& c : chunks)
        png += pngChunk(c.type, c.data);
    return png;
}

// The writer's image data as one zlib stream, and the same rows compressed again.
QByteArray imageData(const std::vector<Chunk>& chunks)
{
    QByteArray data;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT")
            data += c.data;
    return data;
}

QByteArray inflate(const QByteArray& zlib, qsizetype expected)
{
    // qUncompress takes the expected size, big-endian, before a zlib stream.
    const QByteArray rows = qUncompress(bigEndian32(quint32(expected)) + zlib);
    if (rows.size() != expected)
        throw std::runtime_error("the PNG's image data does not inflate");
    return rows;
}

QByteArray deflate(const QByteArray& rows)
{
    return qCompress(rows).mid(4); // past qCompress's own size prefix
}

// `chunks` with all image data replaced by one IDAT chunk of `zlib`.
std::vector<Chunk> withImageData(const std::vector<Chunk>& chunks, const QByteArray& zlib)
{
    std::vector<Chunk> out;
    for (const Chunk& c : chunks) {
        if (c.type != "IDAT")
            out.push_back(c);
        else if (out.back().type != "IDAT")
            out.push_back({"IDAT", zlib});
    }
    return out;
}

// `chunks` with `extra` right after the header chunk.
std::vector<Chunk> afterHeader(std::vector<Chunk> chunks, const Chunk& extra)
{
    chunks.insert(chunks.begin() + 1, extra);
    return chunks;
}

} // namespace

std::vector<BrokenPng> brokenPngs()
{
    const QByteArray whole = noisePng();
    const std::vector<Chunk> chunks = chunksOf(whole);
    if (chunks.size() < 3 || chunks.front().type != "IHDR" || chunks.back().type != "IEND")
        throw std::runtime_error("unexpected chunks in the written PNG");
    const QByteArray zlib = imageData(chunks);
    const qsizetype rowBytes = 1 + kWidth * 3; // the filter type, then 8-bit RGB
    const QByteArray rows = inflate(zlib, rowBytes * kHeight);

    // The first deflate block's header, right after the two bytes of zlib's: type 3 is reserved.
    QByteArray badBlock = zlib;
    badBlock[2] = char(quint8(badBlock[2]) | 0x06);

    // A filter type of 5 in the middle row: libpng meets it only once it has read the rows above.
    QByteArray badFilter = rows;
    badFilter[rowBytes * (kHeight / 2)] = char(5);

    // Cut halfway through the image data, with no chunk after it.
    const qsizetype idatStart = whole.indexOf("IDAT") + 4;
    const QByteArray cut = whole.left(idatStart + zlib.size() / 2);

    return {
        {"deflate stream with an invalid block type", assemble(withImageData(chunks, badBlock))},
        {"cut in the image data", cut},
        {"IEND before the image data", assemble(afterHeader(chunks, {"IEND", {}}))},
        {"acTL declaring zero frames",
         assemble(afterHeader(chunks, {"acTL", bigEndian32(0) + bigEndian32(0)})), true},
        {"row filter type 5", assemble(withImageData(chunks, deflate(badFilter)))},
    };
}

} // namespace signwall::test
