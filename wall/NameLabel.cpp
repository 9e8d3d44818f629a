#include "wall/NameLabel.h"

#include "wall/TileLayout.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace signwall::NameLabel {

namespace {

// Fontconfig's fallback for emoji is often a monochrome outline font (DejaVu Sans), so emoji are
// given the colour emoji font by name: Linux's, then Windows' (a system has one or the other).
// Only emoji runs get it: as a second family for the whole text it would also lend its very wide
// space to the space after an emoji.
const QStringList kEmojiFamilies = {QStringLiteral("Noto Color Emoji"),
                                    QStringLiteral("Segoe UI Emoji")};

bool isEmojiPart(char32_t c)
{
    return c >= 0x1F000                    // pictographs, emoticons, flags, skin tones
           || (c >= 0x2600 && c <= 0x27BF) // miscellaneous symbols and dingbats
           || (c >= 0x2B00 && c <= 0x2BFF) // arrows and stars
           || c == 0x200D                  // zero-width joiner of emoji sequences
           || c == 0xFE0F                  // emoji presentation selector
           || c == 0x20E3;                 // keycap
}

QList<QTextLayout::FormatRange> emojiRuns(const QString& text)
{
    QTextCharFormat emoji;
    emoji.setFontFamilies(kEmojiFamilies);
    QList<QTextLayout::FormatRange> runs;
    const auto codePoints = text.toUcs4();
    int at = 0; // in UTF-16 units
    for (const char32_t c : codePoints) {
        const int length = QChar::requiresSurrogates(c) ? 2 : 1;
        if (isEmojiPart(c)) {
            if (!runs.isEmpty() && runs.back().start + runs.back().length == at)
                runs.back().length += length;
            else
                runs.append({at, length, emoji});
        }
        at += length;
    }
    return runs;
}

} // namespace

QFont font()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(int(TileLayout::labelFontPixelSize));
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    font.setStretch(QFont::Unstretched);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

void paint(QPainter& painter, const QString& text, const QRectF& box, qreal lowest, qreal fontScale)
{
    if (text.isEmpty())
        return;
    QFont scaled = font();
    if (fontScale != 1.0)
        scaled.setPixelSize(
            std::max(1, int(std::lround(TileLayout::labelFontPixelSize * fontScale))));
    QTextLayout layout(text, scaled);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFormats(emojiRuns(text));
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    const qreal top = std::min(box.center().y() - height / 2, lowest - height);
    layout.draw(&painter, QPointF(box.left(), top));
}

void warmUpFonts()
{
    QImage image(64, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QStringLiteral("签到小明 Ag \U0001F600"), QRectF(image.rect()), image.height());
}

} // namespace signwall::NameLabel
