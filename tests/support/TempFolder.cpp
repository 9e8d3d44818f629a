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

} // namespace signwall::test
