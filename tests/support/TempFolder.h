#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace signwall::test {

// A real folder for one test, removed with it. path() ends in "/", like the program folder.
class TempFolder {
public:
    TempFolder();

    QString path() const;
    // Writes `content` to `relativePath` (creating missing folders) and returns the full path.
    QString write(const QString& relativePath, const QByteArray& content = {}) const;
    bool exists(const QString& relativePath) const;
    // The names directly in `relativeFolder`, hidden ones included, sorted.
    QStringList entries(const QString& relativeFolder) const;

private:
    QTemporaryDir dir_;
};

// Polls `condition` (letting Qt deliver events) until it holds or `ms` pass; its last value.
bool waitUntil(int ms, const std::function<bool()>& condition);

// A small valid JPEG (or PNG) of the given size and colour, as file bytes.
QByteArray jpegBytes(int width = 8, int height = 8, unsigned rgb = 0x3366cc);
QByteArray pngBytes(int width = 8, int height = 8, unsigned rgb = 0x3366cc);
// A picture of random pixels from `seed`: its rows do not compress away, so its file is long and
// a cut lands inside the picture's data.
QImage noiseImage(int width, int height, quint32 seed);

// Four bytes, most significant first, as PNG and JPEG write their numbers.
QByteArray bigEndian32(quint32 value);
// A PNG chunk of `type` holding `data`, with its length and CRC.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data);

// A small PNG file that declares a picture of `width` by `height` (its data is a few bytes): what a
// decompression bomb looks like to a reader.
QByteArray pngDeclaring(quint32 width, quint32 height);

} // namespace signwall::test
