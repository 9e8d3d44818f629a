#pragma once

#include <QByteArray>

#include <vector>

namespace signwall::test {

// A PNG file damaged in one way, as an avatar server may hand one out.
struct BrokenPng {
    const char* what;
    QByteArray bytes;
    // Whether a libpng may still read it: one without animation support skips an acTL chunk as
    // an unknown ancillary chunk, one with it refuses the frame count. The others never decode.
    bool mayDecode = false;
};

// PNG files that libpng gives up on with an error, each made from a whole PNG of noise (so that
// its image data spans several rows of real compressed bytes) with one fault, and every chunk's
// CRC right so that only the named fault stands: a deflate stream with an invalid block type, a
// file cut in its image data, an IEND chunk before the image data, an animation control chunk
// declaring zero frames, and a row whose filter type is not one of PNG's five.
std::vector<BrokenPng> brokenPngs();

} // namespace signwall::test
