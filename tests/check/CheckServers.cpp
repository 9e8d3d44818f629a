#include "CheckServers.h"

#include "support/BrokenPngs.h"

#include <QBuffer>
#include <QImage>

#include <chrono>
#include <string>

namespace signwall::test {

namespace {

// A 16 by 16 grey TIFF, uncompressed, written out by hand: Qt's TIFF plugin is not in every build
// (the Windows one has none), and the wall reads no TIFF whoever writes it.
QByteArray tiffBytes()
{
    const int side = 16;
    const struct {
        quint16 tag, type; // type 3: SHORT, 4: LONG
        quint32 value;
    } entries[] = {
        {256, 3, side}, {257, 3, side}, {258, 3, 8},
        {259, 3, 1},    {262, 3, 1},    {273, 4, 8 + 2 + 9 * 12 + 4},
        {277, 3, 1},    {278, 3, side}, {279, 4, side * side},
    };
    QByteArray tiff("II*\0", 4);
    const auto put = [&tiff](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            tiff.append(char((value >> (8 * i)) & 0xff));
    };
    put(8, 4); // the first directory follows the header
    put(std::size(entries), 2);
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 4);
        put(e.value, 4); // a SHORT sits in the first two bytes of the field, little-endian
    }
    put(0, 4); // no further directory
    tiff.append(QByteArray(side * side, char(0x80)));
    return tiff;
}

} // namespace

namespace {

std::string bytes(const QByteArray& data)
{
    return data.toStdString();
}

QByteArray gradientJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x * y) % 256));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return data;
}

} // namespace

CheckServers::CheckServers()
{
    if (tlsServersAvailable) {
        https_.emplace(authority_.issue("IP:127.0.0.1"));
        otherHost_.emplace(authority_.issue("DNS:other.example"));
    }
    caFile_ = folder_.write(QStringLiteral("ca.pem"),
                            QByteArray::fromStdString(authority_.certificatePem()));
    const std::string jpeg = bytes(jpegBytes(48, 32));
    // A photo-like picture, whose coded rows make up most of the file: cut short, its head is
    // whole and the reader still makes a (grey-ended) picture of it.
    const std::string photo = bytes(gradientJpeg(240, 160));
    const std::string png = bytes(pngBytes(20, 24));
    http_.route("/a.jpg", HttpAnswer::ok(jpeg));
    http_.route("/b.png", HttpAnswer::ok(png, "image/png"));
    http_.route("/page.html",
                HttpAnswer::ok("<html><body>Please log in</body></html>", "text/html"));
    // Whole as HTTP goes, but the picture stops halfway: the file on the server is cut off.
    http_.route("/half.jpg", HttpAnswer::ok(photo.substr(0, photo.size() / 2)));
    // Only the first bytes of a picture, its head cut: damaged beyond decoding.
    http_.route("/head.jpg", HttpAnswer::ok(jpeg.substr(0, 40)));
    // The connection breaks halfway through the body.
    http_.route("/broken.jpg", HttpAnswer::cut(photo.substr(0, photo.size() / 2), photo.size()));
    // Never silent, but 20 bytes a second: far below what the wall asks of a server.
    http_.route("/slow.jpg", HttpAnswer::trickle(photo, std::chrono::milliseconds(50)));
    // 5 KiB a second, enough for every window, but a mebibyte that takes minutes in all.
    std::string big = photo;
    big.resize(std::size_t(1) << 20, 'x');
    http_.route("/long.jpg", HttpAnswer::trickle(big, std::chrono::milliseconds(50), 256));
    // A small file that declares 30000 by 30000 pixels: a decompression bomb.
    http_.route("/bomb.jpg", HttpAnswer::ok(bytes(pngDeclaring(30000, 30000)), "image/png"));
    // A picture in a format the wall does not read.
    http_.route("/tiff.jpg", HttpAnswer::ok(bytes(tiffBytes()), "image/tiff"));
    http_.route("/moved.jpg", HttpAnswer::status(301, "Moved Permanently", "",
                                                 "Location: https://127.0.0.1/a.jpg\r\n"));
    if (https_) {
        https_->route("/a.jpg", HttpAnswer::ok(jpeg));
        otherHost_->route("/a.jpg", HttpAnswer::ok(jpeg));
    }

    const QString local =
        QStringLiteral("file://") + folder_.write(QStringLiteral("local.jpg"), jpegBytes(8, 8));
    const struct {
        const char* event;
        QString pic;
    } rows[] = {
        {"good", http_.url("/a.jpg")},
        {"good", http_.url("/b.png")},
        {"missing", http_.url("/missing.jpg")},
        {"moved", http_.url("/moved.jpg")},
        {"page", http_.url("/page.html")},
        {"half", http_.url("/half.jpg")},
        {"head", http_.url("/head.jpg")},
        {"broken", http_.url("/broken.jpg")},
        {"slow", http_.url("/slow.jpg")},
        {"long", http_.url("/long.jpg")},
        {"bomb", http_.url("/bomb.jpg")},
        {"tiff", http_.url("/tiff.jpg")},
        {"file", local},
        {"no-address", QString()},
    };
    int n = 0;
    for (const auto& row : rows)
        db_.addSignIn(QString::fromLatin1(row.event), QStringLiteral("Guest %1").arg(++n), row.pic);
    if (https_) {
        db_.addSignIn(QStringLiteral("tls"), QStringLiteral("Guest %1").arg(++n),
                      https_->url("/a.jpg"));
        db_.addSignIn(QStringLiteral("other-host"), QStringLiteral("Guest %1").arg(++n),
                      otherHost_->url("/a.jpg"));
    }

    // PNG files that libpng gives up on, one sign-in each, named after the fault.
    int broken = 0;
    for (const BrokenPng& png : brokenPngs()) {
        const std::string path = "/broken-" + std::to_string(++broken) + ".png";
        http_.route(path, HttpAnswer::ok(bytes(png.bytes), "image/png"));
        db_.addSignIn(QStringLiteral("broken-png"), QString::fromLatin1(png.what), http_.url(path));
    }

    // Databases the wall's user may use that are not the sign-in service's: one whose qd_detail
    // is a view without pic, one without qd_detail.
    db_.exec(QStringLiteral("CREATE DATABASE wx_nopic"));
    db_.exec(QStringLiteral("CREATE VIEW wx_nopic.qd_detail AS SELECT qdid, openid, name, qdrq "
                            "FROM wx_tavrin.qd_detail"));
    db_.exec(QStringLiteral("CREATE DATABASE wx_notable"));
    db_.exec(QStringLiteral("GRANT SELECT ON wx_nopic.* TO 'wall'@'%'"));
    db_.exec(QStringLiteral("GRANT SELECT ON wx_notable.* TO 'wall'@'%'"));
}

QByteArray CheckServers::settings(const QString& password, const QString& more, int port) const
{
    QString text = QStringLiteral("[database]\nServer=127.0.0.1\nPort=%1\nUser_Name=%2\n")
                       .arg(port ? port : db_.port())
                       .arg(QLatin1String(PrivateMariaDb::user));
    if (!password.isNull())
        text += QStringLiteral("Password=%1\n").arg(password);
    // A server on this machine answers at once; only the silent one makes the check wait.
    text += QStringLiteral("LoginTimeout=2\n") + more;
    return text.toUtf8();
}

} // namespace signwall::test
