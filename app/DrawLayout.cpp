#include "app/DrawLayout.h"

#include "wall/TileLayout.h"

#include <algorithm>
#include <cmath>

namespace signwall::DrawLayout {

namespace {

// The room between two cards, and around the grid, as a share of a card's width.
constexpr double kGap = 0.14;

} // namespace

QRectF Place::card() const
{
    return QRectF(topLeft, QSizeF(TileLayout::cardWidth, TileLayout::cardHeight) * scale);
}

std::vector<Place> places(const QRectF& area, int count, double maxScale)
{
    std::vector<Place> result;
    if (count <= 0 || area.width() <= 0 || area.height() <= 0)
        return result;
    const double w = TileLayout::cardWidth;
    const double h = TileLayout::cardHeight;

    // A grid of c columns and r rows needs (c + (c + 1) gap) card widths across and
    // (r + (r + 1) gap') card heights down, where the gap is measured in card widths both ways.
    int bestColumns = 1;
    double bestScale = 0;
    for (int columns = 1; columns <= count; ++columns) {
        const int rows = (count + columns - 1) / columns;
        const double across = columns * w + (columns + 1) * kGap * w;
        const double down = rows * h + (rows + 1) * kGap * w;
        const double scale = std::min(area.width() / across, area.height() / down);
        if (scale > bestScale) {
            bestScale = scale;
            bestColumns = columns;
        }
    }
    const double scale = std::min(bestScale, maxScale);
    const int columns = bestColumns;
    const int rows = (count + columns - 1) / columns;
    const double cardW = w * scale;
    const double cardH = h * scale;
    const double gap = kGap * w * scale;
    const double gridH = rows * cardH + (rows - 1) * gap;
    const double top = area.top() + (area.height() - gridH) / 2;

    result.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const int row = i / columns;
        const int inRow = std::min(columns, count - row * columns);
        const double rowW = inRow * cardW + (inRow - 1) * gap;
        const double left = area.left() + (area.width() - rowW) / 2;
        const int column = i % columns;
        result.push_back(
            Place{QPointF(left + column * (cardW + gap), top + row * (cardH + gap)), scale});
    }
    return result;
}

} // namespace signwall::DrawLayout
