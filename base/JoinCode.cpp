#include "base/JoinCode.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace signwall {

namespace {

struct FreeCode {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using CodePointer = std::unique_ptr<QRcode, FreeCode>;
struct FreeInput {
    void operator()(QRinput* input) const { QRinput_free(input); }
};

// ECI 26 declares the bytes UTF-8. Without it a reader guesses the character set of bytes beyond
// ASCII, and readers guess Shift-JIS for Chinese as often as not.
constexpr unsigned kUtf8Eci = 26;

CodePointer encodeAt(const QByteArray& bytes, int version, QRecLevel level)
{
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // Mode hint 8: what is not a digit or an upper-case letter goes in as bytes;
        // case-sensitive, since paths and queries are. No ECI, which a few old readers trip over.
        return CodePointer(QRcode_encodeString(bytes.constData(), version, level, QR_MODE_8, 1));
    }
    const std::unique_ptr<QRinput, FreeInput> input(QRinput_new2(version, level));
    if (!input || QRinput_appendECIheader(input.get(), kUtf8Eci) != 0
        || QRinput_append(input.get(), QR_MODE_8, int(bytes.size()),
                          reinterpret_cast<const unsigned char*>(bytes.constData()))
               != 0)
        return nullptr;
    return CodePointer(QRcode_encodeInput(input.get()));
}

} // namespace

JoinCode JoinCode::encode(const QString& address)
{
    JoinCode code;
    code.address_ = address;
    if (address.isEmpty())
        return code;
    const QByteArray bytes = address.toUtf8();
    errno = 0;
    CodePointer encoded = encodeAt(bytes, 0, QR_ECLEVEL_M);
    if (!encoded) {
        code.problem_ = errno == ERANGE ? Problem::TooLong : Problem::Failed;
        return code;
    }
    code.correction_ = 'M';
    // The same version asked with more correction comes back larger when the data no longer fits.
    for (const auto& [level, letter] :
         {std::pair{QR_ECLEVEL_H, 'H'}, std::pair{QR_ECLEVEL_Q, 'Q'}}) {
        CodePointer stronger = encodeAt(bytes, encoded->version, level);
        if (stronger && stronger->version == encoded->version) {
            encoded = std::move(stronger);
            code.correction_ = letter;
            break;
        }
    }
    code.problem_ = Problem::None;
    code.version_ = encoded->version;
    code.modules_ = encoded->width;
    code.dark_.resize(std::size_t(code.modules_) * std::size_t(code.modules_));
    for (std::size_t i = 0; i < code.dark_.size(); ++i)
        code.dark_[i] = (encoded->data[i] & 1) != 0;
    return code;
}

int JoinCode::modulePixelsWithin(int side) const
{
    if (isNull() || side <= 0)
        return 0;
    return side / (modules_ + 2 * quietModules);
}

QImage JoinCode::render(int modulePixels) const
{
    if (isNull() || modulePixels < 1)
        return {};
    const int side = (modules_ + 2 * quietModules) * modulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules_; ++y) {
        for (int x = 0; x < modules_; ++x) {
            if (!isDark(x, y))
                continue;
            const int left = (x + quietModules) * modulePixels;
            const int top = (y + quietModules) * modulePixels;
            for (int row = top; row < top + modulePixels; ++row)
                std::fill_n(image.scanLine(row) + left, modulePixels, uchar(0));
        }
    }
    return image;
}

} // namespace signwall
