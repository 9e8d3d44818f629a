#include "base/JpegDecoding.h"

#include <QList>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
// jpeglib.h must come first.
#include <jerror.h>

namespace signwall::JpegDecoding {

namespace {

// The JPEG library's errors end the decode through longjmp; its warnings are counted, never
// printed.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf failed;
    bool endedEarly = false;
};

void jpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->failed, 1);
}

void jpegMessage(j_common_ptr info, int level)
{
    // Level -1 is a warning. Running out of data before the end of the picture is what a cut-off
    // download looks like; stray bytes between segments, as some editors write them, are not.
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (level == -1 && errors->manager.msg_code == JWRN_JPEG_EOF)
        errors->endedEarly = true;
}

void jpegSilent(j_common_ptr) {}

void listenQuietly(jpeg_decompress_struct& info, JpegErrors& errors)
{
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.emit_message = jpegMessage;
    errors.manager.output_message = jpegSilent;
}

// The library's byte order for QImage::Format_RGB32, whose pixels are 0xffRRGGBB words.
#ifdef JCS_EXTENSIONS
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE rgb32 = JCS_EXT_BGRX;
#else
constexpr J_COLOR_SPACE rgb32 = JCS_EXT_XRGB;
#endif
#endif

// Decodes into rows of plain memory: nothing with a destructor lives in this frame, so that a
// longjmp back into it is sound.
Outcome decodeRows(const unsigned char* data, unsigned long size, int denominator, uchar* bits,
                   qsizetype bytesPerLine, JDIMENSION width, JDIMENSION height)
{
#ifdef JCS_EXTENSIONS
    jpeg_decompress_struct info{};
    JpegErrors errors;
    listenQuietly(info, errors);
    if (setjmp(errors.failed)) {
        jpeg_destroy_decompress(&info);
        return Outcome::Broken;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    const J_COLOR_SPACE source = info.jpeg_color_space;
    if (source != JCS_YCbCr && source != JCS_RGB && source != JCS_GRAYSCALE) {
        jpeg_destroy_decompress(&info);
        return Outcome::Unsupported;
    }
    info.out_color_space = rgb32;
    info.scale_num = 1;
    info.scale_denom = unsigned(denominator);
    jpeg_start_decompress(&info);
    if (info.output_width != width || info.output_height != height || info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return Outcome::Broken;
    }
    while (info.output_scanline < info.output_height && !errors.endedEarly) {
        JSAMPROW row = bits + qsizetype(info.output_scanline) * bytesPerLine;
        jpeg_read_scanlines(&info, &row, 1);
    }
    if (!errors.endedEarly)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return errors.endedEarly ? Outcome::CutOff : Outcome::Whole;
#else
    (void)data, (void)size, (void)denominator, (void)bits, (void)bytesPerLine, (void)width;
    (void)height;
    return Outcome::Unsupported; // a JPEG library without libjpeg-turbo's RGBX output
#endif
}

} // namespace

// Decoded at an eighth of its size with the fast transform: every byte of the coded data is still
// read.
bool isWhole(const QByteArray& bytes)
{
    jpeg_decompress_struct info{};
    JpegErrors errors;
    listenQuietly(info, errors);
    // Only plain data lives in this frame from here on, so a longjmp back into it is sound.
    if (setjmp(errors.failed)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    jpeg_start_decompress(&info);
    // The row comes from the library's own pool, freed with it, so that a longjmp leaks nothing.
    JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                info.output_width * info.output_components, 1);
    while (info.output_scanline < info.output_height && !errors.endedEarly)
        jpeg_read_scanlines(&info, rows, 1);
    if (!errors.endedEarly)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return !errors.endedEarly;
}

Outcome decodeInto(const QByteArray& bytes, int denominator, QImage& image)
{
    if (image.format() != QImage::Format_RGB32)
        return Outcome::Broken;
    return decodeRows(reinterpret_cast<const unsigned char*>(bytes.constData()),
                      static_cast<unsigned long>(bytes.size()), denominator, image.bits(),
                      image.bytesPerLine(), JDIMENSION(image.width()), JDIMENSION(image.height()));
}

QByteArray iccProfile(const QByteArray& bytes)
{
    // The segments before the image data; a profile too long for one segment is cut into
    // several, each "ICC_PROFILE\0", its number from 1, and the count.
    static const QByteArray signature("ICC_PROFILE\0", 12);
    QList<QByteArray> parts;
    qsizetype at = 2; // past the start of image
    while (at + 4 <= bytes.size() && uchar(bytes[at]) == 0xFF) {
        const uchar marker = uchar(bytes[at + 1]);
        if (marker == 0xFF) { // fill before a marker
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // the image data, or the end
            break;
        const qsizetype length = (qsizetype(uchar(bytes[at + 2])) << 8) | uchar(bytes[at + 3]);
        if (length < 2 || at + 2 + length > bytes.size())
            break;
        if (marker == 0xE2 && length >= 2 + 14 && bytes.mid(at + 4, 12) == signature) {
            const int number = uchar(bytes[at + 16]);
            const int count = uchar(bytes[at + 17]);
            if (parts.isEmpty())
                parts.resize(count);
            if (count != parts.size() || number < 1 || number > count)
                return {};
            parts[number - 1] = bytes.mid(at + 18, length - 16);
        }
        at += 2 + length;
    }
    QByteArray profile;
    for (const QByteArray& part : parts) {
        if (part.isEmpty())
            return {};
        profile += part;
    }
    return profile;
}

} // namespace signwall::JpegDecoding
