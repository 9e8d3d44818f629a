#include "join/AvatarMaker.h"

#include <QFont>
#include <QPainter>
#include <QTextBoundaryFinder>

namespace signwall::AvatarMaker {

QString initialOf(const QString& name)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    if (end <= 0)
        return {};
    const QString initial = name.left(end);
    // "ß" would become "SS" and "ǆ" the wrong letter's case: such a letter stays as written.
    const QString upper = initial.toUpper();
    return upper.size() == initial.size() ? upper : initial;
}

QColor colourOf(const QString& name)
{
    // FNV-1a of the name's UTF-8: fixed, unlike qHash, which is seeded anew in every process.
    quint32 hash = 2166136261u;
    for (const char byte : name.toUtf8()) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    // Any hue, at a saturation and lightness that keep white letters readable on it.
    return QColor::fromHsl(int(hash % 360), 150, 105);
}

QImage fromName(const QString& name)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colourOf(name));
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // Chinese first, then emoji, in Linux's fonts and then Windows' (a system has one set or the
    // other); the font database falls back further for other scripts.
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"),
                      QStringLiteral("Noto Color Emoji"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("Segoe UI"), QStringLiteral("Segoe UI Emoji")});
    font.setPixelSize(side * 9 / 16);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, initialOf(name));
    return image;
}

} // namespace signwall::AvatarMaker
