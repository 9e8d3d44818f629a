#include "support/TempFolder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QThread>

namespace signwall::test {

TempFolder::TempFolder() : dir_(QDir::tempPath() + QStringLiteral("/signwall-test-XXXXXX")) {}

QString TempFolder::path() const
{
    return dir_.path() + QLatin1Char('/');
}

QString TempFolder::write(const QString& relativePath, const QByteArray& content) const
{
    const QString full = path() + relativePath;
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(content);
    return full;
}

bool TempFolder::exists(const QString& relativePath) const
{
    return QFileInfo::exists(path() + relativePath);
}

QStringList TempFolder::entries(const QString& relativeFolder) const
{
    return QDir(path() + relativeFolder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDir::Name);
}

bool waitUntil(int ms, const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() >= ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

namespace {

QByteArray encode(int width, int height, unsigned rgb, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(rgb));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

QByteArray jpegBytes(int width, int height, unsigned rgb)
{
    return encode(width, height, rgb, "JPEG");
}

QByteArray pngBytes(int width, int height, unsigned rgb)
{
    return encode(width, height, rgb, "PNG");
}

namespace {

quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray chunk;
    const auto be32 = [&chunk](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk += char((v >> shift) & 0xFF);
    };
    be32(quint32(data.size()));
    chunk += type + data;
    const quint32 crc = crc32(type + data);
    be32(crc);
    return chunk;
}

} // namespace

QByteArray pngDeclaring(quint32 width, quint32 height)
{
    QByteArray header;
    for (const quint32 v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char((v >> shift) & 0xFF);
    header += QByteArray("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header)
           + pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8))
           + pngChunk("IEND", {});
}

} // namespace signwall::test
