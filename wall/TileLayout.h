#pragma once

#include <QPointF>
#include <QRectF>
#include <QRgb>

#include <cmath>
#include <numbers>

namespace signwall {

// The fixed make-up of the wall's 24 tiles: where each card stands when the window is created, and
// what a card looks like. Plain values, so the tile cycle and the renderer read the same numbers.
namespace TileLayout {

// The card, unscaled, in its own coordinates (origin at its top-left corner).
inline constexpr double cardWidth = 121.0;
inline constexpr double cardHeight = 145.0;
inline constexpr double cornerRadius = 8.0; // the same horizontally and vertically
inline constexpr QRgb cardFill = 0xFFFFFFFF;
inline constexpr double padding = 5.0; // the picture and the label sit inside (5, 5)..(116, 140)

// The avatar, stretched to a square as wide as the padded card whatever its own proportions
// (111 x 111), and the name in the rest of the padded card under it (111 x 24).
inline constexpr double pictureSide = cardWidth - 2 * padding;
inline constexpr QRectF pictureRect{padding, padding, pictureSide, pictureSide};
inline constexpr QRectF labelRect{padding, padding + pictureSide, pictureSide,
                                  cardHeight - 2 * padding - pictureSide};
inline constexpr QRgb labelColour = 0xFF696969; // dim grey; every other text setting is default
// The label font's size is 12 logical pixels (the toolkit's device-independent unit), not points.
inline constexpr double labelFontPixelSize = 12.0;

// The drop shadow: the card's silhouette in medium spring green, blurred with a softness of 0.3 on
// a 0..3 scale, which reaches at most 20 times the softness past the card's edge, and shifted by 2
// towards 45 degrees (down and to the right, y pointing down).
inline constexpr QRgb shadowColour = 0xFF00FA9A;
inline constexpr double shadowSoftness = 0.3;
inline constexpr double shadowReach = 20.0 * shadowSoftness; // 6
inline constexpr double shadowDistance = 2.0;
inline constexpr double shadowDirectionDegrees = 45.0;
// The shift of the shadow, about (1.41, 1.41).
inline constexpr double shadowDirectionRadians = shadowDirectionDegrees * std::numbers::pi / 180.0;
inline const QPointF shadowOffset{std::cos(shadowDirectionRadians) * shadowDistance,
                                  std::sin(shadowDirectionRadians) * shadowDistance};

// The cards lie in a grid of 6 columns and 4 rows, in number order row by row. The first column
// step is 136, the others 128.
inline constexpr int gridColumns = 6;
inline constexpr double columnX[gridColumns] = {24, 160, 288, 416, 544, 672};
inline constexpr double rowY[4] = {16, 176, 336, 496};

// The top-left corner of tile `tile` (1..24) at the window's creation, in client coordinates.
constexpr QPointF designPlace(int tile)
{
    return {columnX[(tile - 1) % gridColumns], rowY[(tile - 1) / gridColumns]};
}

// Tile 1's shadow is stronger than all others.
constexpr double shadowOpacity(int tile)
{
    return tile == 1 ? 0.9 : 0.4;
}

// Tiles 12 to 24 carry an outline of thickness 1 that draws nothing, but its presence still insets
// their white fill by half its thickness on every side: white from 0.5 to 120.5 across and 0.5 to
// 144.5 down. Tiles 1 to 11 are white to their very edge.
constexpr double fillInset(int tile)
{
    return tile >= 12 ? 0.5 : 0.0;
}

constexpr QRectF fillRect(int tile)
{
    return {fillInset(tile), fillInset(tile), cardWidth - 2 * fillInset(tile),
            cardHeight - 2 * fillInset(tile)};
}

} // namespace TileLayout
} // namespace signwall
