#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace signwall {

// The name label of a tile: dim grey text in the application's default family at 12 logical
// pixels, centred, wrapped, never elided.
namespace NameLabel {

// Pixel size rather than point size, so the label keeps the card's proportions whatever the
// screen's dots per inch.
QFont font();

// Draws `text` centred in `box`, in the painter's current transform (card coordinates). Lines
// wrap at word boundaries, or inside a word wider than the box. A name too tall for the box is
// never cut short: it overflows the box equally above and below, except that its last line never
// goes below `lowest` (the card's bottom edge); the extra lines then rise over the picture.
// Emoji are drawn from the colour emoji font, the rest from the default family and its fallbacks.
// `fontScale` enlarges the text over the wall's 12 pixels (the draw screen's names, read from the
// back of the room, are larger on the same card).
void paint(QPainter& painter, const QString& text, const QRectF& box, qreal lowest,
           qreal fontScale = 1.0);

// Draws a Chinese and emoji text once, off screen. The first such draw loads the fallback fonts
// and can take tens of milliseconds; the window calls this at start so that the first tile with a
// Chinese name does not stall a fade.
void warmUpFonts();

} // namespace NameLabel
} // namespace signwall
