#include "support/QrReader.h"

#include <zbar.h>

#include <cstring>
#include <memory>

namespace signwall::test {

QStringList readQrCodes(const QImage& picture)
{
    // zbar takes 8-bit grey rows without padding; the image frees its copy of them itself.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width(), height = grey.height();
    if (width <= 0 || height <= 0)
        return {};
    auto* pixels = static_cast<unsigned char*>(std::malloc(std::size_t(width) * height));
    if (!pixels)
        return {};
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + std::size_t(y) * width, grey.constScanLine(y), std::size_t(width));

    const std::unique_ptr<zbar::zbar_image_scanner_t, void (*)(zbar::zbar_image_scanner_t*)>
        scanner(zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
    const std::unique_ptr<zbar::zbar_image_t, void (*)(zbar::zbar_image_t*)> image(
        zbar::zbar_image_create(), zbar::zbar_image_destroy);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), unsigned(width), unsigned(height));
    zbar::zbar_image_set_data(image.get(), pixels, std::size_t(width) * height,
                              zbar::zbar_image_free_data);
    QStringList texts;
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0)
        return texts;
    for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get()); symbol;
         symbol = zbar::zbar_symbol_next(symbol))
        texts << QString::fromUtf8(zbar::zbar_symbol_get_data(symbol),
                                   qsizetype(zbar::zbar_symbol_get_data_length(symbol)));
    return texts;
}

} // namespace signwall::test
