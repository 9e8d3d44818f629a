#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <random>

namespace signwall::bench {

// A photo-like picture: gradients, shapes and sensor grain, so that its JPEG has the size of a
// phone photo (about 3 MB at 4000 by 3000) and decoding it does real work.
inline QImage photo(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromHsv(int(random() % 360), 160, 200));
    gradient.setColorAt(1, QColor::fromHsv(int(random() % 360), 200, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv(int(random() % 360), 180, 230, 140));
        painter.setPen(Qt::NoPen);
        const int r = int(random() % unsigned(width / 4)) + width / 40;
        painter.drawEllipse(
            QPoint(int(random() % unsigned(width)), int(random() % unsigned(height))), r, r);
    }
    painter.end();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const unsigned grain = random();
            line[x] = qRgb(std::min(255, qRed(line[x]) + int(grain & 15)),
                           std::min(255, qGreen(line[x]) + int((grain >> 8) & 15)),
                           std::min(255, qBlue(line[x]) + int((grain >> 16) & 15)));
        }
    }
    return image;
}

} // namespace signwall::bench
