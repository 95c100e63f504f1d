// JPEG pictures through libjpeg-turbo. The coder reads only from the bytes it is given (no
// file, no stream of its own), reports its errors through a jump back to the reader instead of
// ending the process, stays quiet about warnings, and is held to the layer's image limits: at
// most kMaxImageSide pixels a side, and a bounded number of scans, so a progressive file made
// of endless scans cannot keep it busy.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "platform-gui/images/image-codecs.h"

namespace NER::gui {

namespace {

// More scans than any real progressive picture has (they use ten or so).
constexpr int kMaxJpegScans = 500;

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->text);
    std::longjmp(e->jump, 1);
}

void OnJpegMessage(j_common_ptr, int) {}

struct JpegProgress {
    jpeg_progress_mgr pub;
};

void OnJpegProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (cinfo->is_decompressor && d->input_scan_number > kMaxJpegScans) {
        auto* e = reinterpret_cast<JpegError*>(cinfo->err);
        std::snprintf(e->text, sizeof e->text, "more than %d scans", kMaxJpegScans);
        std::longjmp(e->jump, 1);
    }
}

// Adobe's CMYK JPEGs store the inks inverted; the colour is what is left of white.
uint32_t FromCmyk(const uint8_t* p, bool inverted) {
    uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
    }
    const uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (y * k + 127) / 255;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// The two steps below are kept apart from every object with a destructor: the error jump
// skips them.
bool StartDecode(const uint8_t* data, size_t size, jpeg_decompress_struct& cinfo, JpegError& err, bool& cmyk,
                 std::string& error) {
    if (setjmp(err.jump) != 0) {
        error = err.text;
        return false;
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        error = "no JPEG picture";
        return false;
    }
    if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > kMaxImageSide ||
        cinfo.image_height > kMaxImageSide) {
        error = "the picture's size is out of range";
        return false;
    }
    cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
        cinfo.output_components != 4) {
        error = "the coder gave an unexpected output";
        return false;
    }
    return true;
}

bool ReadRows(jpeg_decompress_struct& cinfo, JpegError& err, bool cmyk, uint8_t* row, uint32_t* argb,
              std::string& error) {
    if (setjmp(err.jump) != 0) {
        error = err.text;
        return false;
    }
    const size_t width = cinfo.output_width;
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION y = cinfo.output_scanline;
        uint8_t* rows[1] = {row};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) {
            error = "a row could not be read";
            return false;
        }
        uint32_t* dst = argb + static_cast<size_t>(y) * width;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = row + 4 * x;
            // B, G, R and a filler byte in memory: the layer's 0xAARRGGBB, made opaque.
            dst[x] = cmyk ? FromCmyk(p, cinfo.saw_Adobe_marker)
                          : 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

} // namespace

bool IsJpeg(const uint8_t* data, size_t size) {
    return data != nullptr && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool ReadJpeg(const uint8_t* data, size_t size, NerImage& out, std::string& error) {
    out = NerImage();
    if (!IsJpeg(data, size)) {
        error = "not a JPEG picture";
        return false;
    }
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    JpegProgress progress{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    err.pub.emit_message = OnJpegMessage;
    progress.pub.progress_monitor = OnJpegProgress;
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress.pub;
    bool cmyk = false;
    bool ok = StartDecode(data, size, cinfo, err, cmyk, error);
    if (ok) {
        out.width = static_cast<int>(cinfo.output_width);
        out.height = static_cast<int>(cinfo.output_height);
        out.argb.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
        std::vector<uint8_t> row(static_cast<size_t>(out.width) * 4);
        ok = ReadRows(cinfo, err, cmyk, row.data(), out.argb.data(), error);
    }
    jpeg_destroy_decompress(&cinfo);
    if (!ok)
        out = NerImage();
    return ok;
}

} // namespace NER::gui
