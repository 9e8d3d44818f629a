#pragma once

#include <QColor>
#include <QImage>

namespace signwall {

// The soft edge of a tile's drop shadow. The shadow is blurred once, when the tile's sprite is
// built, so drawing the wall never runs a live blur effect.
namespace ShadowBlur {

// Blurs an Format_Alpha8 mask in place with a separable Gaussian that reaches `radius` pixels
// on each side (sigma = radius / 3, so the truncated tail is about 1% of the centre weight).
// Pixels outside the mask count as transparent.
void blurAlpha(QImage& mask, int radius);

// An ARGB32-premultiplied picture of `mask`'s size, `color` at each pixel's mask value scaled
// by `opacity`.
QImage colorize(const QImage& mask, QColor color, qreal opacity);

} // namespace ShadowBlur
} // namespace signwall
