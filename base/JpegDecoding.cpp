#include "base/JpegDecoding.h"

#include <QList>

#include <csetjmp>
#include <cstdio>
#include <cstring>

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
    Outcome refused = Outcome::Broken; // why a longjmp ended the decode
};

void jpegFailed(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    // Past max_memory_to_use the library asks for a temporary file, which this build has not.
    const int code = errors->manager.msg_code;
    if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY)
        errors->refused = Outcome::TooLarge;
    std::longjmp(errors->failed, 1);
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

// The library's progress monitor, called before each row of blocks it reads and so at the start of
// each scan, before any of the scan's data is decoded: it counts the scans and the blocks they
// cover, and ends the decode at the first scan past a bound.
struct ScanWatch {
    jpeg_progress_mgr manager; // first, so that the library's pointer is this watch's
    Bounds bounds;
    int scans = 0;
    qint64 blocks = 0;
};

void watchScans(j_common_ptr common)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    auto* watch = reinterpret_cast<ScanWatch*>(common->progress);
    while (watch->scans < info->input_scan_number) {
        ++watch->scans;
        for (int i = 0; i < info->comps_in_scan; ++i)
            watch->blocks += qint64(info->cur_comp_info[i]->width_in_blocks)
                             * info->cur_comp_info[i]->height_in_blocks;
        if ((watch->bounds.scans > 0 && watch->scans > watch->bounds.scans)
            || (watch->bounds.scanBlocks > 0 && watch->blocks > watch->bounds.scanBlocks)) {
            auto* errors = reinterpret_cast<JpegErrors*>(common->err);
            errors->refused = Outcome::TooCostly;
            std::longjmp(errors->failed, 1);
        }
    }
}

// The library's byte order for QImage::Format_RGB32, whose pixels are 0xffRRGGBB words.
#ifdef JCS_EXTENSIONS
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE rgb32 = JCS_EXT_BGRX;
#else
constexpr J_COLOR_SPACE rgb32 = JCS_EXT_XRGB;
#endif
#endif

// What decodeRows() is asked: the part of the picture at 1/denominator to decode into rows of
// plain memory, and the bounds.
struct Request {
    const unsigned char* data;
    unsigned long size;
    int denominator;
    JDIMENSION width; // the whole picture at that scale
    JDIMENSION height;
    JDIMENSION left; // the part of it
    JDIMENSION top;
    JDIMENSION partWidth;
    JDIMENSION partHeight;
    uchar* bits;
    qsizetype bytesPerLine;
    Bounds bounds;
};

// Decodes into rows of plain memory: nothing with a destructor lives in this frame, so that a
// longjmp back into it is sound.
Outcome decodeRows(const Request& r)
{
#ifdef JCS_EXTENSIONS
    jpeg_decompress_struct info{};
    JpegErrors errors;
    ScanWatch watch{};
    listenQuietly(info, errors);
    if (setjmp(errors.failed)) {
        jpeg_destroy_decompress(&info);
        return errors.refused;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = long(r.bounds.memory);
    if (r.bounds.scans > 0 || r.bounds.scanBlocks > 0) {
        watch.manager.progress_monitor = watchScans;
        watch.bounds = r.bounds;
        info.progress = &watch.manager;
    }
    jpeg_mem_src(&info, r.data, r.size);
    jpeg_read_header(&info, TRUE);
    const J_COLOR_SPACE source = info.jpeg_color_space;
    const bool cmyk = source == JCS_CMYK || source == JCS_YCCK;
    if (source != JCS_YCbCr && source != JCS_RGB && source != JCS_GRAYSCALE && !cmyk) {
        jpeg_destroy_decompress(&info);
        return Outcome::Unsupported;
    }
    info.out_color_space = cmyk ? JCS_CMYK : rgb32;
    info.scale_num = 1;
    info.scale_denom = unsigned(r.denominator);
    jpeg_start_decompress(&info);
    if (info.output_width != r.width || info.output_height != r.height
        || info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return Outcome::Broken;
    }
    // Only the columns of the part are decoded into pixels, from the iMCU column it starts in.
    JDIMENSION from = r.left;
    JDIMENSION across = r.partWidth;
    jpeg_crop_scanline(&info, &from, &across);
    const JDIMENSION skip = r.left - from;
    // The row comes from the library's own pool, freed with it, so that a longjmp leaks nothing.
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               across * 4, 1);
    if (r.top > 0)
        jpeg_skip_scanlines(&info, r.top);
    while (info.output_scanline < r.top + r.partHeight && !errors.endedEarly) {
        auto* out = reinterpret_cast<QRgb*>(
            r.bits + qsizetype(info.output_scanline - r.top) * r.bytesPerLine);
        jpeg_read_scanlines(&info, row, 1);
        const uchar* in = row[0] + skip * 4;
        if (cmyk) {
            for (JDIMENSION x = 0; x < r.partWidth; ++x, in += 4) {
                const int k = in[3];
                out[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
            }
        } else {
            std::memcpy(out, in, std::size_t(r.partWidth) * 4);
        }
    }
    // The rows below the part: their data is read to the end of the picture, to judge it whole.
    // Skipping every row to the bottom would stop reading, so the last row is decoded.
    if (!errors.endedEarly && info.output_scanline < info.output_height) {
        if (info.output_height - info.output_scanline > 1)
            jpeg_skip_scanlines(&info, info.output_height - info.output_scanline - 1);
        if (!errors.endedEarly)
            jpeg_read_scanlines(&info, row, 1);
    }
    if (!errors.endedEarly)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return errors.endedEarly ? Outcome::CutOff : Outcome::Whole;
#else
    (void)r;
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

Outcome decodeInto(const QByteArray& bytes, int denominator, QSize scaled, QImage& image, QPoint at,
                   const Bounds& bounds)
{
    if (image.format() != QImage::Format_RGB32 || image.isNull() || at.x() < 0 || at.y() < 0
        || at.x() + image.width() > scaled.width() || at.y() + image.height() > scaled.height())
        return Outcome::Broken;
    Request request{};
    request.data = reinterpret_cast<const unsigned char*>(bytes.constData());
    request.size = static_cast<unsigned long>(bytes.size());
    request.denominator = denominator;
    request.width = JDIMENSION(scaled.width());
    request.height = JDIMENSION(scaled.height());
    request.left = JDIMENSION(at.x());
    request.top = JDIMENSION(at.y());
    request.partWidth = JDIMENSION(image.width());
    request.partHeight = JDIMENSION(image.height());
    request.bits = image.bits();
    request.bytesPerLine = image.bytesPerLine();
    request.bounds = bounds;
    return decodeRows(request);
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
