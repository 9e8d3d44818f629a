#include "wall/ShadowBlur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace signwall::ShadowBlur {

namespace {

// Weights in 16.16 fixed point; they add up to exactly 1 << 16 so a solid area stays solid.
std::vector<int> gaussianWeights(int radius)
{
    const double sigma = radius / 3.0;
    std::vector<double> real(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        real[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
        sum += real[i + radius];
    }
    std::vector<int> weights(real.size());
    int total = 0;
    for (size_t i = 0; i < real.size(); ++i) {
        weights[i] = int(std::lround(real[i] / sum * 65536.0));
        total += weights[i];
    }
    weights[radius] += 65536 - total;
    return weights;
}

// One pass along rows (step 1) or columns (step = the stride) of `count` lines of `length`
// pixels each, reading `source` and writing `target`.
void blurLines(const uchar* source, uchar* target, int length, int count, qsizetype along,
               qsizetype across, const std::vector<int>& weights)
{
    const int radius = int(weights.size() / 2);
    for (int line = 0; line < count; ++line) {
        const uchar* in = source + line * across;
        uchar* out = target + line * across;
        for (int i = 0; i < length; ++i) {
            const int first = std::max(-radius, -i);
            const int last = std::min(radius, length - 1 - i);
            int sum = 0;
            for (int k = first; k <= last; ++k)
                sum += weights[k + radius] * in[(i + k) * along];
            out[i * along] = uchar(std::min(255, (sum + 32768) >> 16));
        }
    }
}

} // namespace

void blurAlpha(QImage& mask, int radius)
{
    if (radius <= 0 || mask.isNull())
        return;
    Q_ASSERT(mask.format() == QImage::Format_Alpha8);
    const std::vector<int> weights = gaussianWeights(radius);
    const int width = mask.width();
    const int height = mask.height();
    const qsizetype stride = mask.bytesPerLine();
    std::vector<uchar> temp(size_t(stride) * height, 0);
    blurLines(mask.constBits(), temp.data(), width, height, 1, stride, weights);
    blurLines(temp.data(), mask.bits(), height, width, stride, 1, weights);
}

QImage colorize(const QImage& mask, QColor color, qreal opacity)
{
    QImage image(mask.size(), QImage::Format_ARGB32_Premultiplied);
    const int scale = int(std::lround(std::clamp(opacity, 0.0, 1.0) * 255));
    const QRgb rgb = color.rgb();
    for (int y = 0; y < mask.height(); ++y) {
        const uchar* in = mask.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            const int alpha = (in[x] * scale + 127) / 255;
            out[x] = qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), alpha));
        }
    }
    return image;
}

} // namespace signwall::ShadowBlur
