#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace signwall {

// The address attendees scan to sign in, as a QR code: encoded once with libqrencode, then drawn
// as whole pixels, black on white, with the quiet zone readers need around it. The wall shows it
// on its join panel and signwall-check decodes the very same picture back, so both go through
// render().
class JoinCode {
public:
    enum class Problem {
        None,
        Empty,   // no address: there is nothing to scan
        TooLong, // more bytes than the largest QR code holds at error correction M
        Failed,  // the encoder gave up for another reason (out of memory)
    };

    // White modules a reader needs on every side of the code to find it.
    static constexpr int quietModules = 4;
    // The smallest module the wall draws, in device pixels: one pixel per module turns to mush
    // once a projector scales the picture. signwall-check reads the code back at this size.
    static constexpr int smallestModulePixels = 2;

    JoinCode() = default; // no code: problem() is Empty

    // `address` as UTF-8 in the smallest code that holds it at error correction M, with the
    // correction raised to Q or H when that fits in the same size: more of the code may then be
    // hidden or smudged and it still reads.
    static JoinCode encode(const QString& address);

    bool isNull() const { return modules_ == 0; }
    Problem problem() const { return problem_; }
    const QString& address() const { return address_; }
    // 1 to 40; 0 for no code.
    int version() const { return version_; }
    // 'M', 'Q' or 'H'.
    char correction() const { return correction_; }
    // Modules on a side, without the quiet zone.
    int modules() const { return modules_; }
    bool isDark(int x, int y) const { return dark_[std::size_t(y * modules_ + x)]; }

    // The largest whole number of pixels a module may take for the code with its quiet zone to fit
    // in a square of `side` pixels; 0 when not even one pixel a module fits.
    int modulePixelsWithin(int side) const;
    // The code with its quiet zone, each module a square of `modulePixels` by `modulePixels`,
    // black (0) on white (255), in Format_Grayscale8. A null image for no code.
    QImage render(int modulePixels) const;

private:
    Problem problem_ = Problem::Empty;
    QString address_;
    int version_ = 0;
    char correction_ = 0;
    int modules_ = 0;
    std::vector<bool> dark_;
};

} // namespace signwall
