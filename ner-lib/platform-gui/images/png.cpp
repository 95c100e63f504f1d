// PNG through libpng, reading from memory with every failure turned into a refusal, and the
// writer of snapshots.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform-gui/images/image-codecs.h"

namespace NER::gui {

namespace {

// Everything a decode changes lives here, in memory the longjmp of libpng's errors leaves alone.
struct ReadState {
    // Borrowed from the caller of ReadPng, not copied, so the buffer must outlive the decode.
    const uint8_t* data;
    size_t size;
    // Bytes already handed to libpng. It stays at or below size, which keeps the subtraction in
    // ReadFn from wrapping round.
    size_t pos;
    std::string error;
    // One pointer per row into pixels. Both vectors sit here rather than in Decode so that a
    // longjmp skips no destructor: ReadPng frees them when its state goes out of scope.
    std::vector<png_bytep> rows;
    std::vector<uint8_t> pixels;
};

// Called by libpng whenever it wants n more bytes. It delivers all of them or ends the decode, as
// libpng expects no short reads.
void ReadFn(png_structp png, png_bytep out, png_size_t n) {
    auto* st = static_cast<ReadState*>(png_get_io_ptr(png));
    if (n > st->size - st->pos) {
        // Set before png_error, because ErrorFn keeps a message that is already there and would
        // otherwise store the less helpful "truncated".
        st->error = "the PNG data ends early";
        png_error(png, "truncated");
    }
    std::memcpy(out, st->data + st->pos, n);
    st->pos += n;
}

// The first message wins, since later ones tend to follow from it. libpng requires that an error
// function does not return, so it ends with the jump to the setjmp in Decode.
void ErrorFn(png_structp png, png_const_charp message) {
    auto* st = static_cast<ReadState*>(png_get_error_ptr(png));
    if (st != nullptr && st->error.empty())
        st->error = std::string("damaged PNG: ") + (message != nullptr ? message : "unknown");
    png_longjmp(png, 1);
}

// Takes the place of libpng's default, which prints to stderr. A warning does not stop the decode.
void WarningFn(png_structp, png_const_charp) {}

// Points at the caller's vector, which grows as libpng hands over encoded bytes.
struct WriteState {
    std::vector<uint8_t>* out;
};

void WriteFn(png_structp png, png_bytep data, png_size_t n) {
    auto* st = static_cast<WriteState*>(png_get_io_ptr(png));
    st->out->insert(st->out->end(), data, data + n);
}

// Nothing to flush in a vector, but the function must exist: given a null one, libpng falls back
// on its own, which treats the io pointer as a FILE.
void FlushFn(png_structp) {}

// Fills out after libpng is finished, so a jump out of the middle leaves it untouched. Each
// failure path frees the libpng structs and returns false with the reason in st.error.
bool Decode(ReadState& st, NerImage& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, ErrorFn, WarningFn);
    if (png == nullptr) {
        st.error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        st.error = "out of memory";
        return false;
    }
    std::vector<png_bytep>& rows = st.rows;
    std::vector<uint8_t>& pixels = st.pixels;
    // ErrorFn lands here with a nonzero value. png and info were assigned before setjmp and are
    // not changed until they are destroyed, so their values are still good after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &st, ReadFn);
    // The limits go in before png_read_info, so that an oversized header is refused while it is
    // parsed, ahead of any pixel buffer. The second line caps the memory of one ancillary chunk at
    // 8 << 20 = 8,388,608 bytes.
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, color = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &color, nullptr, nullptr, nullptr);
    if (w == 0 || h == 0 || w > static_cast<png_uint_32>(kMaxImageSide) ||
        h > static_cast<png_uint_32>(kMaxImageSide)) {
        st.error = "the PNG is larger than the layer reads";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // From here to png_set_filler, the transforms bring each colour type to four bytes per pixel
    // in the order R, G, B, A. They must be registered before png_read_update_info, which works
    // out the row layout from them.
    if (depth == 16)
        png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Adds an opaque fourth byte to images without alpha; libpng leaves rows that already have an
    // alpha channel as they are.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers below are spaced w * 4 bytes apart, so a longer row would run into the next
    // one and, at the last, past the buffer.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) {
        st.error = "unexpected PNG row size";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    pixels.resize(static_cast<size_t>(w) * h * 4);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = pixels.data() + static_cast<size_t>(y) * w * 4;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so data cut off after the last row is refused too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.argb.resize(static_cast<size_t>(w) * h);
    out.hasAlpha = false;
    for (size_t i = 0; i < out.argb.size(); ++i) {
        // PNG stores straight alpha while argb holds premultiplied values, rounded to nearest: red
        // 200 at alpha 128 gives (25600 + 127) / 255 = 100. Alpha 0 turns every colour into 0.
        uint32_t r = pixels[i * 4], g = pixels[i * 4 + 1], b = pixels[i * 4 + 2], a = pixels[i * 4 + 3];
        if (a != 255)
            out.hasAlpha = true;
        out.argb[i] =
            (a << 24) | (((r * a + 127) / 255) << 16) | (((g * a + 127) / 255) << 8) | ((b * a + 127) / 255);
    }
    return true;
}

} // namespace

// The size test comes before memcmp, so short input is not read past its end.
bool IsPng(const uint8_t* data, size_t size) {
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return data != nullptr && size >= 8 && std::memcmp(data, kSig, 8) == 0;
}

// On failure out is an empty image and error holds the reason; on success error is left as it was.
bool ReadPng(const uint8_t* data, size_t size, NerImage& out, std::string& error) {
    out = NerImage{};
    if (!IsPng(data, size)) {
        error = "not a PNG";
        return false;
    }
    ReadState st{data, size, 0, {}, {}, {}};
    if (!Decode(st, out)) {
        error = st.error.empty() ? "damaged PNG" : st.error;
        out = NerImage{};
        return false;
    }
    return true;
}

// Encodes as 8-bit RGBA into memory. On failure out is empty, even when part of the PNG had been
// produced.
bool WritePng(const NerImage& image, std::vector<uint8_t>& out) {
    out.clear();
    // The loops below index by width and height, so argb must hold exactly that many pixels.
    if (image.width <= 0 || image.height <= 0 ||
        image.argb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
        return false;
    // With null handlers libpng uses its own, which report to stderr and jump to png_jmpbuf.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> rgba(image.argb.size() * 4);
    for (size_t i = 0; i < image.argb.size(); ++i) {
        uint32_t p = image.argb[i];
        uint32_t a = p >> 24;
        // Undoes the premultiplying: 100 at alpha 128 gives (25500 + 64) / 128 = 199, so the 200
        // that ReadPng started from does not come back exactly. The cap at 255 covers a colour
        // larger than its alpha, and alpha 0 avoids the division.
        auto un = [a](uint32_t c) { return a == 0 ? 0u : std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
        rgba[i * 4] = static_cast<uint8_t>(un((p >> 16) & 0xFF));
        rgba[i * 4 + 1] = static_cast<uint8_t>(un((p >> 8) & 0xFF));
        rgba[i * 4 + 2] = static_cast<uint8_t>(un(p & 0xFF));
        rgba[i * 4 + 3] = static_cast<uint8_t>(a);
    }
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[static_cast<size_t>(y)] = rgba.data() + static_cast<size_t>(y) * image.width * 4;
    WriteState ws{&out};
    // The buffers are built before setjmp, so that the jump passes over no constructor or
    // destructor. A null info is tested first and shares the clean-up.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        out.clear();
        return false;
    }
    png_set_write_fn(png, &ws, WriteFn, FlushFn);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePngFile(const NerImage& image, const std::string& path) {
    std::vector<uint8_t> bytes;
    // Encoding comes first, so an image that cannot be encoded does not create or empty the file.
    if (!WritePng(image, bytes))
        return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands on the left of && so the file is closed even after a short write. Its result
    // counts because buffered bytes may fail to reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

} // namespace NER::gui
