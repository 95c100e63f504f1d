/*
 * Decodes PNG and APNG files into 32-bit pixels in stages that share the decoder's member state.
 * ReadHeader takes in the signature and IHDR, and ReadChunks goes on from that point in the file,
 * gathering compressed data into slots and frame records until IEND, where Inflate turns each
 * filled slot into raw filtered rows. GetFrame then either draws a still picture straight into the
 * caller's buffer or, after StartAnimation, picks a frame by the clock and lets Render bring the
 * kept canvas up to it. StartAnimation must follow ReadChunks, which clears the canvas and stops
 * the animation.
 */
#include "portable/formats/ner-png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// Bounds the frame count of acTL as well as chunk lengths, so adding one slot for the default
// image cannot wrap 32 bits.
constexpr uint32_t kMaxChunkLength = 0x7fffffffu;
// The canvas and the row data of a frame must each fit in 2^31 - 1 bytes.
constexpr uint64_t kMaxImageBytes = 0x7fffffffu;
// All compressed data, and all inflated frames together: far above any picture of the UI,
// far below what would exhaust memory.
constexpr uint64_t kMaxCompressedBytes = uint64_t(1) << 30;
constexpr uint64_t kMaxInflatedBytes = uint64_t(1) << 30;
// Output grows by at most this much per turn of Inflate, so a short stream never claims the whole
// frame's memory up front.
constexpr size_t kInflateStep = 256 * 1024;

const BYTE kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Big-endian read. The BYTE casts matter where char is signed: 0x80 would otherwise widen to
// 0xffffff80 and spoil the higher bytes. Nothing is checked here, so the caller must have read at
// least at + 4 bytes into d.
uint32_t Be32(const std::string& d, size_t at) {
    return (uint32_t(BYTE(d[at])) << 24) | (uint32_t(BYTE(d[at + 1])) << 16) |
           (uint32_t(BYTE(d[at + 2])) << 8) | uint32_t(BYTE(d[at + 3]));
}

uint16_t Be16(const std::string& d, size_t at) {
    return static_cast<uint16_t>((BYTE(d[at]) << 8) | BYTE(d[at + 1]));
}

// Gives back false in every case, so a caller can set the error and leave in one return statement.
// Without a kind the failure counts as bad data; callers passing on a read error hand over the
// kind they already have.
bool Fail(DWORD& eErr, CStringW& sErr, const CStringW& text, DWORD kind = kNerErrKindBadData) {
    eErr = kind;
    sErr = text;
    return false;
}

CStringW Prefixed(const char16_t* what, const char16_t* text) {
    CStringW s(what);
    s += text;
    return s;
}

// One byte; end of file and read errors become texts behind the prefix.
bool Byte(CNerBufferedFile& file, BYTE& b, const char16_t* what, const char16_t* eofText, DWORD& eErr,
          CStringW& sErr) {
    // GetByte reports two different endings: a read error, whose own kind is kept in eErr, and the
    // end of the file, which becomes bad data because the callers ask only for bytes the format
    // still owes them.
    bool end = false;
    CStringW why;
    if (!file.GetByte(b, end, eErr, why))
        return Fail(eErr, sErr, Prefixed(what, why), eErr);
    if (end)
        return Fail(eErr, sErr, Prefixed(what, eofText));
    return true;
}

// Most significant byte first: the bytes 0, 0, 1, 2 give 258. On failure v holds only the bytes
// read so far and must not be used.
bool U32(CNerBufferedFile& file, uint32_t& v, const char16_t* what, DWORD& eErr, CStringW& sErr) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
        BYTE b = 0;
        if (!Byte(file, b, what, u"unexpected eof", eErr, sErr))
            return false;
        v = (v << 8) | b;
    }
    return true;
}

// The terminating zero lets the type be formatted as a string in the error texts, which is why the
// array has five places for four characters.
bool ChunkType(CNerBufferedFile& file, char type[5], const char16_t* what, DWORD& eErr, CStringW& sErr) {
    for (int i = 0; i < 4; ++i) {
        BYTE b = 0;
        if (!Byte(file, b, what, u"unexpected eof reading chunk type", eErr, sErr))
            return false;
        type[i] = static_cast<char>(b);
    }
    type[4] = 0;
    return true;
}

// The value is dropped, but the four bytes must be consumed: otherwise the next chunk's length
// would be read out of this field.
bool Crc(CNerBufferedFile& file, DWORD& eErr, CStringW& sErr) {
    uint32_t ignored = 0;
    return U32(file, ignored, u"reading chunk CRC field: ", eErr, sErr);
}

// The PNG predictor: of left (a), above (b) and upper left (c), the one nearest to a + b - c. For
// a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c wins. Ties go to
// a, then b; this order is part of the format, and another one would decode wrong bytes. The sum
// runs from -255 to 510, hence int.
BYTE Paeth(BYTE a, BYTE b, BYTE c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

} // namespace

CNerPngDecoder::CNerPngDecoder() {
    Reset();
}

// Colour type 255 marks a decoder without a header; ReadChunks refuses it as unsupported. The
// clock set by SetClock is left alone, so it outlives the reset that ReadHeader makes.
void CNerPngDecoder::Reset() {
    m_nWidth = m_nHeight = 0;
    m_nColourType = 255;
    m_nBitDepth = m_nInterlace = 0;
    m_nBytesPerPixel = 0;
    m_palette.clear();
    m_nPaletteEntries = 0;
    m_transparency.clear();
    m_nFrameCount = m_nPlayCount = 0;
    m_nSlotCount = 0;
    m_slots.clear();
    m_frames.clear();
    m_nTotalDelay = m_nCompressed = m_nInflated = 0;
    m_canvas.clear();
    m_saved.clear();
    m_nLastRendered = 0;
    m_bPrepared = m_bAnimating = false;
    m_nStartTime = 0;
}

// Milliseconds from the clock given to SetClock, or from the process clock while none is set.
// StartAnimation and GetFrame must both go through here, or their difference would mix two clocks.
uint32_t CNerPngDecoder::Now() const {
    return m_clock ? m_clock() : NerClock();
}

// Appends to out and never clears it, which is how the data of several IDAT or fdAT chunks joins
// into one zlib stream. A null out reads the bytes and drops them, to skip over data.
bool CNerPngDecoder::ReadData(CNerBufferedFile& file, uint32_t length, std::string* out, const char16_t* what,
                              DWORD& eErr, CStringW& sErr) {
    // Memory grows with the bytes the file really holds, never with the length it declares.
    for (uint32_t i = 0; i < length; ++i) {
        BYTE b = 0;
        if (!Byte(file, b, what, u"unexpected eof in chunk data", eErr, sErr))
            return false;
        if (out)
            out->push_back(static_cast<char>(b));
    }
    return true;
}

// Leaves the file just behind the IHDR chunk, where ReadChunks must start. The size and format
// members are set only after all the checks here have passed, so a failure leaves the decoder in
// its reset state. Interlacing and colour type 4 are let through here and refused by ReadChunks,
// so the dimensions of such a file can still be asked for.
bool CNerPngDecoder::ReadHeader(CNerBufferedFile& file, DWORD& eErr, CStringW& sErr) {
    Reset();
    for (BYTE expected : kSignature) {
        BYTE b = 0;
        bool end = false;
        CStringW why;
        if (!file.GetByte(b, end, eErr, why))
            return Fail(eErr, sErr, why, eErr);
        if (end)
            return Fail(eErr, sErr, u"unexpected eof in signature");
        if (b != expected)
            return Fail(eErr, sErr, u"not a PNG");
    }
    uint32_t length = 0;
    char type[5];
    if (!U32(file, length, u"in header chunk length: ", eErr, sErr))
        return false;
    if (length > kMaxChunkLength)
        return Fail(eErr, sErr, u"header chunk length exceeds 2^31 - 1");
    if (!ChunkType(file, type, u"in header chunk type: ", eErr, sErr))
        return false;
    if (std::memcmp(type, "IHDR", 4) != 0)
        return Fail(eErr, sErr, u"bad header chunk type");
    if (length < 13)
        return Fail(eErr, sErr, u"header too small");
    std::string data;
    // IHDR has 13 bytes of fields. A longer chunk is accepted and its tail skipped, so that the
    // CRC is read from the right place.
    if (!ReadData(file, 13, &data, u"in header data: ", eErr, sErr) ||
        !ReadData(file, length - 13, nullptr, u"in header data: ", eErr, sErr) || !Crc(file, eErr, sErr))
        return false;

    const uint32_t width = Be32(data, 0), height = Be32(data, 4);
    const int depth = BYTE(data[8]), colour = BYTE(data[9]);
    const int compression = BYTE(data[10]), filter = BYTE(data[11]);
    if (width == 0)
        return Fail(eErr, sErr, u"zero image width");
    if (height == 0)
        return Fail(eErr, sErr, u"zero image height");
    if (depth == 0)
        return Fail(eErr, sErr, u"zero bit depth");
    // Each colour type has its own set of depths: indices reach no further than 8 bits, and the
    // types with several samples per pixel start at 8.
    bool depthOk = false;
    switch (colour) {
    case 2:
    case 4:
    case 6:
        depthOk = depth == 8 || depth == 16;
        break;
    case 3:
        depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8;
        break;
    case 0:
        depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        break;
    default: {
        CStringW t;
        t.Format(u"bad colour type %d", colour);
        return Fail(eErr, sErr, t);
    }
    }
    CStringW t;
    if (!depthOk) {
        t.Format(u"bad bit depth %d for colour type %d", depth, colour);
        return Fail(eErr, sErr, t);
    }
    if (compression != 0) {
        t.Format(u"unknown compression method %d", compression);
        return Fail(eErr, sErr, t);
    }
    if (filter != 0) {
        t.Format(u"unknown filter method %d", filter);
        return Fail(eErr, sErr, t);
    }
    m_nWidth = width;
    m_nHeight = height;
    m_nBitDepth = static_cast<BYTE>(depth);
    m_nColourType = static_cast<BYTE>(colour);
    m_nInterlace = BYTE(data[12]);
    return true;
}

// The string for a slot, or null when the index is beyond the slots announced. Strings are made on
// demand, so an acTL claiming a billion frames costs no memory by itself. Growing the vector can
// move the strings: use the pointer before the next call and do not keep it.
std::string* CNerPngDecoder::Slot(uint32_t index) {
    if (index >= m_nSlotCount)
        return nullptr;
    if (index >= m_slots.size())
        m_slots.resize(size_t(index) + 1);
    return &m_slots[index];
}

// Expects the file where ReadHeader left it. Everything but the header fields is cleared first,
// and m_bPrepared is set only at IEND, so after a failure GetFrame refuses to draw from half-read
// slots.
bool CNerPngDecoder::ReadChunks(CNerBufferedFile& file, DWORD& eErr, CStringW& sErr) {
    m_palette.clear();
    m_nPaletteEntries = 0;
    m_transparency.clear();
    m_nSlotCount = 0;
    m_slots.clear();
    m_frames.clear();
    m_nFrameCount = m_nPlayCount = 0;
    m_nTotalDelay = m_nCompressed = m_nInflated = 0;
    m_canvas.clear();
    m_saved.clear();
    m_bPrepared = m_bAnimating = false;
    m_nLastRendered = 0;

    CStringW t;
    if (m_nInterlace != 0)
        return Fail(eErr, sErr, u"interlaced images not supported");
    const bool deep = m_nBitDepth == 16;
    // Bytes per pixel of the unfiltered rows, also the distance to the left neighbour in the row
    // filters. Depths below 8 are counted as a whole byte per pixel here; Render turns those
    // images down before it touches their rows.
    switch (m_nColourType) {
    case 0:
        m_nBytesPerPixel = deep ? 2 : 1;
        break;
    case 2:
        m_nBytesPerPixel = deep ? 6 : 3;
        break;
    case 3:
        m_nBytesPerPixel = 1;
        break;
    case 6:
        m_nBytesPerPixel = deep ? 8 : 4;
        break;
    default:
        t.Format(u"unsupported colour type %d", int(m_nColourType));
        return Fail(eErr, sErr, t);
    }
    if (uint64_t(m_nWidth) * m_nHeight * 4 > kMaxImageBytes ||
        (uint64_t(m_nWidth) * m_nBytesPerPixel + 1) * m_nHeight > kMaxImageBytes) {
        t.Format(u"image too large (%u x %u pixels)", m_nWidth, m_nHeight);
        return Fail(eErr, sErr, t);
    }

    bool haveAcTL = false, seenIDAT = false;
    // One numbering runs through fcTL and fdAT chunks together, as in fcTL 0, IDAT, fcTL 1, fdAT
    // 2, fdAT 3, fcTL 4. IDAT carries no number and does not advance it.
    uint32_t nextSequence = 0;
    for (;;) {
        uint32_t length = 0;
        char type[5];
        if (!U32(file, length, u"reading chunk length: ", eErr, sErr))
            return false;
        if (length > kMaxChunkLength)
            return Fail(eErr, sErr, u"chunk length exceeds 2^31 - 1");
        if (!ChunkType(file, type, u"reading chunk type: ", eErr, sErr))
            return false;
        const std::string kind(type, 4);

        if (kind == "IEND") {
            if (m_nColourType == 3 && m_nPaletteEntries == 0)
                return Fail(eErr, sErr, u"missing PLTE palette data for indexed colour");
            // Inflating waits for IEND because a frame's stream may be spread over several chunks
            // and is complete only now. Slot 0 may be empty, as when the default image is itself
            // the first frame and its data went to slot 1. An announced frame without data is not
            // skipped: zlib makes no progress on empty input, and the file fails.
            for (uint32_t s = 0; s < m_nSlotCount; ++s) {
                const bool empty = s >= m_slots.size() || m_slots[s].empty();
                if (s == 0 && empty)
                    continue;
                if (!Inflate(s, sErr)) {
                    eErr = kNerErrKindBadData;
                    return false;
                }
            }
            // The length of one play, by which GetFrame divides the elapsed time. It can be 0 when
            // the delays all round down to nothing.
            m_nTotalDelay = 0;
            for (const NerPngFrame& f : m_frames)
                m_nTotalDelay += f.m_nDelayMs;
            m_bPrepared = true;
            return true;
        }

        if (kind == "PLTE") {
            if (m_nColourType == 3) {
                // Entries are three bytes each, red, green, blue. Render indexes the palette by
                // threes and relies on whole entries.
                if (length % 3 != 0) {
                    t.Format(u"bad PLTE size (not divisible by 3) %d", static_cast<int>(length));
                    return Fail(eErr, sErr, t);
                }
                std::string palette;
                if (!ReadData(file, length, &palette, u"reading PLTE palette data: ", eErr, sErr))
                    return false;
                // An 8-bit index reaches 256 entries; more are never looked at.
                if (palette.size() > 768)
                    palette.resize(768);
                m_palette = palette;
                m_nPaletteEntries = static_cast<uint32_t>(m_palette.size() / 3);
            } else if (!ReadData(file, length, nullptr, u"skipping PLTE palette data: ", eErr, sErr)) {
                return false;
            }
        } else if (kind == "IDAT") {
            // Without acTL the data is the still picture, slot 0. With acTL the number of fcTL
            // chunks seen so far decides: none yet means a default image outside the animation,
            // slot 0; one means that the image is also frame 1, slot 1.
            uint32_t slot = 0;
            if (!haveAcTL) {
                if (m_nSlotCount == 0)
                    m_nSlotCount = 1;
            } else {
                slot = static_cast<uint32_t>(m_frames.size());
            }
            std::string* data = Slot(slot);
            if (!data)
                return Fail(eErr, sErr, u"internal error (1)");
            // Checked before the bytes are read, so the limit holds across all chunks together. It
            // also keeps each slot small enough for zlib's 32-bit input count in Inflate.
            if (m_nCompressed + length > kMaxCompressedBytes)
                return Fail(eErr, sErr, u"image data too large");
            m_nCompressed += length;
            if (!ReadData(file, length, data, u"reading IDAT chunk: ", eErr, sErr))
                return false;
            seenIDAT = true;
        } else if (kind == "tRNS") {
            std::string trns;
            if (!ReadData(file, length, &trns, u"reading tRNS transparency data: ", eErr, sErr))
                return false;
            if (trns.size() > 256)
                trns.resize(256);
            m_transparency = trns;
        } else if (kind == "acTL") {
            // acTL must come before the image data because it changes how IDAT picks its slot and
            // how many slots there are. A second acTL would change the count under frames already
            // placed.
            if (seenIDAT || haveAcTL)
                return Fail(eErr, sErr, u"bad APNG data: acTL chunk after IDAT?");
            if (!m_frames.empty())
                return Fail(eErr, sErr, u"bad APNG data: acTL chunk after fcTL?");
            if (length < 8) {
                t.Format(u"invalid acTL chunk size %d (expected 8)", static_cast<int>(length));
                return Fail(eErr, sErr, t);
            }
            std::string d;
            if (!ReadData(file, 8, &d, u"reading acTL chunk: ", eErr, sErr) ||
                !ReadData(file, length - 8, nullptr, u"reading acTL chunk: ", eErr, sErr))
                return false;
            const uint32_t frames = Be32(d, 0);
            if (frames == 0 || frames > kMaxChunkLength) {
                t.Format(u"bad acTL num_frames %d", static_cast<int>(frames));
                return Fail(eErr, sErr, t);
            }
            m_nFrameCount = frames;
            // One more than the frames, for the default image in slot 0: three frames make slots 0
            // to 3.
            m_nSlotCount = frames + 1;
            m_nPlayCount = Be32(d, 4);
            haveAcTL = true;
        } else if (kind == "fcTL") {
            if (!haveAcTL)
                return Fail(eErr, sErr, u"missing acTL chunk, but have fcTL");
            // The fields take 26 bytes: five 32-bit numbers (sequence, width, height, x, y), two
            // 16-bit ones for the delay, and one byte each for disposal and blending.
            if (length < 26) {
                t.Format(u"bad fcTL chunk size %d", static_cast<int>(length));
                return Fail(eErr, sErr, t);
            }
            std::string d;
            if (!ReadData(file, 26, &d, u"reading fcTL chunk: ", eErr, sErr) ||
                !ReadData(file, length - 26, nullptr, u"reading fcTL chunk: ", eErr, sErr))
                return false;
            const uint32_t sequence = Be32(d, 0);
            NerPngFrame f;
            f.m_nWidth = Be32(d, 4);
            f.m_nHeight = Be32(d, 8);
            f.m_nX = Be32(d, 12);
            f.m_nY = Be32(d, 16);
            const uint16_t num = Be16(d, 20), den = Be16(d, 22);
            f.m_nDisposeOp = BYTE(d[24]);
            f.m_nBlendOp = BYTE(d[25]);
            // A frame without pixels has no rows to draw and no row buffer to draw them from.
            if (f.m_nWidth == 0)
                return Fail(eErr, sErr, u"bad fcTL: zero frame width");
            if (f.m_nHeight == 0)
                return Fail(eErr, sErr, u"bad fcTL: zero frame height");
            // Added in 64 bits, since an offset of 0xffffffff with a width of 2 would wrap to 1 in
            // 32 bits and pass. Render writes the frame's rectangle without checking it again, so
            // this test and the next keep it inside the canvas.
            if (uint64_t(f.m_nX) + f.m_nWidth > m_nWidth) {
                t.Format(u"bad fcTL: outside of header image width (xoffset=%d,width=%d)",
                         static_cast<int>(f.m_nX), static_cast<int>(f.m_nWidth));
                return Fail(eErr, sErr, t);
            }
            if (uint64_t(f.m_nY) + f.m_nHeight > m_nHeight) {
                t.Format(u"bad fcTL: outside of header image width (yoffset=%d,height=%d)",
                         static_cast<int>(f.m_nY), static_cast<int>(f.m_nHeight));
                return Fail(eErr, sErr, t);
            }
            // The delay is num / den seconds, with a zero den standing for hundredths. Thus 1/30
            // gives 33 ms, 5/0 gives 50 ms, and a zero num gets 50 ms instead of no delay. A tiny
            // fraction such as 1/2000 still truncates to 0.
            if (num == 0)
                f.m_nDelayMs = 50;
            else if (den == 0)
                f.m_nDelayMs = uint32_t(num) * 10;
            else
                f.m_nDelayMs =
                    static_cast<uint32_t>(static_cast<float>(num) * 1000.0f / static_cast<float>(den));
            if (f.m_nDisposeOp > 2) {
                t.Format(u"unrecognized dispose_op value %d in fcTL", int(f.m_nDisposeOp));
                return Fail(eErr, sErr, t);
            }
            if (f.m_nBlendOp > 1) {
                t.Format(u"unrecognized blend_op value %d in fcTL", int(f.m_nBlendOp));
                return Fail(eErr, sErr, t);
            }
            if (m_frames.empty()) {
                if (sequence != 0) {
                    t.Format(u"first fcTL out of sequence: %d", static_cast<int>(sequence));
                    return Fail(eErr, sErr, t);
                }
            } else if (sequence != nextSequence) {
                t.Format(u"fcTL out of sequence: expected %d, got %d", static_cast<int>(nextSequence),
                         static_cast<int>(sequence));
                return Fail(eErr, sErr, t);
            }
            // A frame beyond the count acTL announced has no slot to go to.
            if (m_frames.size() >= m_nFrameCount) {
                t.Format(u"bad APNG data: more fcTL chunks than acTL num_frames %d",
                         static_cast<int>(m_nFrameCount));
                return Fail(eErr, sErr, t);
            }
            nextSequence = sequence + 1;
            m_frames.push_back(f);
        } else if (kind == "fdAT") {
            if (length < 4)
                return Fail(eErr, sErr, u"invalid fdAT chunk, less than 4 bytes");
            uint32_t sequence = 0;
            if (!U32(file, sequence, u"reading fdAT sequence number: ", eErr, sErr))
                return false;
            if (m_frames.empty())
                return Fail(eErr, sErr, u"missing fcTL before fdAT");
            if (sequence != nextSequence) {
                t.Format(u"fdAT out of sequence: expected %d, got %d", static_cast<int>(nextSequence),
                         static_cast<int>(sequence));
                return Fail(eErr, sErr, t);
            }
            // Frame k has its data in slot k and its record at index k - 1, so the number of
            // records so far is the slot of the frame now being filled.
            std::string* data = Slot(static_cast<uint32_t>(m_frames.size()));
            if (!data) {
                t.Format(u"missing fcTL for fdAT sequence number %d", static_cast<int>(sequence));
                return Fail(eErr, sErr, t);
            }
            if (m_nCompressed + length > kMaxCompressedBytes)
                return Fail(eErr, sErr, u"image data too large");
            m_nCompressed += length;
            nextSequence = sequence + 1;
            // The chunk's length includes the sequence number already read. Those four bytes must
            // stay out of the slot, or they would break the zlib stream.
            if (!ReadData(file, length - 4, data, u"reading fdAT chunk: ", eErr, sErr))
                return false;
        } else {
            CStringW why;
            if (!ReadData(file, length, nullptr, u"", eErr, why) || !Crc(file, eErr, why)) {
                t.Format(u"skipping type %S chunk: %s", type, why);
                return Fail(eErr, sErr, t, eErr);
            }
            // The CRC was read above, within the same error text. Falling through to the shared
            // read below would swallow the first four bytes of the next chunk.
            continue;
        }
        if (!Crc(file, eErr, sErr))
            return false;
    }
}

// Replaces the compressed data of a slot with its inflated rows, so it must run just once per
// slot. On failure the slot keeps its compressed bytes, and ReadChunks does not mark the decoder
// as prepared.
bool CNerPngDecoder::Inflate(uint32_t slot, CStringW& sErr) {
    std::string none;
    std::string& in = slot < m_slots.size() ? m_slots[slot] : none;
    // Inflate no further than the frame can use: a stream that expands beyond its frame is
    // cut there instead of filling memory.
    NerPngFrame f;
    if (slot == 0 || slot > m_frames.size()) {
        f.m_nWidth = m_nWidth;
        f.m_nHeight = m_nHeight;
    } else {
        f = m_frames[slot - 1];
    }
    // Every row is preceded by one filter byte: a frame 10 pixels wide and 4 high at 4 bytes per
    // pixel needs (40 + 1) * 4 = 164 bytes.
    const uint64_t need = (uint64_t(f.m_nWidth) * m_nBytesPerPixel + 1) * f.m_nHeight;

    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Window bits of 15 accept the largest window and expect the zlib header that PNG data starts
    // with.
    const int init = inflateInit2(&zs, 15);
    if (init != Z_OK) {
        sErr.Format(u"frame %d, zlib header error %d", static_cast<int>(slot), init);
        return false;
    }
    zs.next_in = reinterpret_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    int ret = Z_OK;
    while (out.size() < need) {
        // For a need of 600000 bytes the steps are 262144, 262144 and 75712. The last one is cut
        // to fit, so the output cannot pass the need.
        const size_t step = static_cast<size_t>(std::min<uint64_t>(kInflateStep, need - out.size()));
        // The whole step counts here, before it is allocated, though fewer bytes may come out. The
        // stream must be ended on each way out from here on, or zlib's state would leak.
        if (m_nInflated + step > kMaxInflatedBytes) {
            inflateEnd(&zs);
            sErr = u"image data too large";
            return false;
        }
        const size_t have = out.size();
        out.resize(have + step);
        zs.next_out = reinterpret_cast<Bytef*>(&out[have]);
        zs.avail_out = static_cast<uInt>(step);
        ret = inflate(&zs, Z_NO_FLUSH);
        // The string is cut back to what zlib really wrote, so its size stays the true count of
        // bytes. When the input runs out early, the next turn makes no progress and gets an error
        // code, which ends the loop. A stream that ends properly but too soon is accepted here and
        // refused by Render as incomplete.
        const size_t produced = step - zs.avail_out;
        out.resize(have + produced);
        m_nInflated += produced;
        if (ret == Z_STREAM_END)
            break;
        if (ret != Z_OK) {
            inflateEnd(&zs);
            sErr.Format(u"zlib error %d", ret);
            return false;
        }
    }
    inflateEnd(&zs);
    if (slot < m_slots.size())
        m_slots[slot].swap(out);
    return true;
}

// Slot 0 has no fcTL of its own, so a record covering the whole canvas is made up for it, with its
// pixels replacing what is there. Other numbers are 1-based and looked up in m_frames.
bool CNerPngDecoder::FrameOf(uint32_t k, NerPngFrame& frame, CStringW& sErr) const {
    if (k == 0) {
        frame = NerPngFrame();
        frame.m_nWidth = m_nWidth;
        frame.m_nHeight = m_nHeight;
        frame.m_nDisposeOp = 1;
        frame.m_nBlendOp = 0;
        return true;
    }
    if (k > m_frames.size()) {
        sErr = u"internal error (2)";
        return false;
    }
    frame = m_frames[k - 1];
    return true;
}

// Draws frame k over what target holds, so target must already show frame k - 1, and it must have
// room for the whole canvas: nothing here checks its size. A failure can leave it partly drawn.
bool CNerPngDecoder::Render(uint32_t k, BYTE* target, CStringW& sErr) {
    const int colour = m_nColourType, depth = m_nBitDepth;
    if (colour != 0 && colour != 2 && colour != 3 && colour != 6) {
        sErr.Format(u"unsupported colour type %d", colour);
        return false;
    }
    // Greyscale and indexed pixels below 8 bits have no conversion.
    if ((colour == 0 && depth != 8 && depth != 16) || (colour == 3 && depth != 8)) {
        sErr.Format(u"unsupported bit depth %d in colour type %d", depth, colour);
        return false;
    }
    NerPngFrame f;
    if (!FrameOf(k, f, sErr))
        return false;
    const size_t W = m_nWidth;
    // Byte offset of a pixel. The rows of target lie without padding, four bytes per pixel, so on
    // a canvas 100 wide pixel (2, 3) is at 1208.
    auto at = [W](size_t x, size_t y) { return (y * W + x) * 4; };

    // The previous frame is disposed of only when the next is drawn, so it stays visible for its
    // full delay. Disposal touches that frame's rectangle alone. Frame 1 and the default image
    // have no predecessor within the loop and skip this.
    if (k >= 2) {
        NerPngFrame prev;
        if (!FrameOf(k - 1, prev, sErr))
            return false;
        for (size_t y = prev.m_nY; y < size_t(prev.m_nY) + prev.m_nHeight; ++y) {
            BYTE* row = target + at(prev.m_nX, y);
            const size_t bytes = size_t(prev.m_nWidth) * 4;
            if (prev.m_nDisposeOp == 1)
                std::memset(row, 0, bytes);
            else if (prev.m_nDisposeOp == 2 && m_saved.size() == m_canvas.size() && !m_saved.empty())
                std::memcpy(row, m_saved.data() + at(prev.m_nX, y), bytes);
        }
    }

    const std::string empty;
    const std::string& data = k < m_slots.size() ? m_slots[k] : empty;
    const size_t bpp = m_nBytesPerPixel;
    const size_t rowBytes = size_t(f.m_nWidth) * bpp;
    const uint64_t need = (uint64_t(rowBytes) + 1) * f.m_nHeight;
    // The row loop below walks src without looking at the end, so the full amount must be there
    // before it starts.
    if (data.size() < need) {
        NerAssertReport("ner-png", 400, 0, u"incomplete frame", 1);
        sErr.Format(u"incomplete frame, expected %d got %d", static_cast<int>(need),
                    static_cast<int>(data.size()));
        return false;
    }

    // Filters work on the decoded bytes of the row above, and for the first row of a frame that
    // row counts as zeros. Each frame starts anew, whatever the canvas holds.
    std::vector<BYTE> prevRow(rowBytes, 0), row(rowBytes, 0);
    const BYTE* src = reinterpret_cast<const BYTE*>(data.data());
    // The still path of GetFrame can come here with no animation buffers made; both are then empty
    // and nothing may be saved.
    const bool save = f.m_nDisposeOp == 2 && !m_saved.empty() && m_saved.size() == m_canvas.size();
    for (size_t y = 0; y < f.m_nHeight; ++y) {
        const BYTE filter = *src++;
        std::memcpy(row.data(), src, rowBytes);
        src += rowBytes;
        switch (filter) {
        case 0:
            break;
        case 1:
            // The order from left to right matters: row[i - bpp] must already be decoded. The
            // first pixel has no left neighbour, which counts as zero, so its bytes stay as they
            // are.
            for (size_t i = bpp; i < rowBytes; ++i)
                row[i] = static_cast<BYTE>(row[i] + row[i - bpp]);
            break;
        case 2:
            for (size_t i = 0; i < rowBytes; ++i)
                row[i] = static_cast<BYTE>(row[i] + prevRow[i]);
            break;
        case 3:
            for (size_t i = 0; i < rowBytes; ++i) {
                // The sum is taken in int, because the average must not lose the ninth bit: 200
                // and 101 give 150. The addition to the row byte does wrap at 256, as the filters
                // require.
                const int left = i >= bpp ? row[i - bpp] : 0;
                row[i] = static_cast<BYTE>(row[i] + ((left + prevRow[i]) >> 1));
            }
            break;
        case 4:
            for (size_t i = 0; i < rowBytes; ++i) {
                const BYTE left = i >= bpp ? row[i - bpp] : 0;
                const BYTE upLeft = i >= bpp ? prevRow[i - bpp] : 0;
                row[i] = static_cast<BYTE>(row[i] + Paeth(left, prevRow[i], upLeft));
            }
            break;
        default:
            sErr.Format(u"unsupported filter type %d", int(filter));
            return false;
        }

        BYTE* out = target + at(f.m_nX, f.m_nY + y);
        // Must come before the pixels of this row are written: it keeps what lies under the frame,
        // which the next Render puts back for dispose op 2.
        if (save)
            std::memcpy(m_saved.data() + at(f.m_nX, f.m_nY + y), out, size_t(f.m_nWidth) * 4);
        const size_t step = depth == 16 ? 2 : 1; // the high byte of a 16-bit sample
        // The output pointer advances in the loop header, so the continue statements below still
        // move on to the next pixel.
        for (size_t x = 0; x < f.m_nWidth; ++x, out += 4) {
            const BYTE* s = row.data() + x * bpp;
            unsigned r = 0, g = 0, b = 0, a = 255;
            bool withAlpha = false;
            if (colour == 0) {
                r = g = b = s[0];
            } else if (colour == 2) {
                r = s[0];
                g = s[step];
                b = s[2 * step];
            } else if (colour == 3) {
                const unsigned index = s[0];
                // A palette can have fewer than 256 entries, so an index from the file may point
                // past its end.
                if (index >= m_nPaletteEntries) {
                    sErr = u"pixel value outside of palette range";
                    return false;
                }
                r = BYTE(m_palette[index * 3]);
                g = BYTE(m_palette[index * 3 + 1]);
                b = BYTE(m_palette[index * 3 + 2]);
                // The transparency table may be shorter than the palette; the colours beyond it
                // are opaque.
                a = index < m_transparency.size() ? BYTE(m_transparency[index]) : 255;
                withAlpha = true;
            } else {
                r = s[0];
                g = s[step];
                b = s[2 * step];
                a = s[3 * step];
                withAlpha = true;
            }
            // Greyscale and truecolour pixels are opaque here and replace the canvas under either
            // blend op, so only pixels with alpha are blended.
            if (withAlpha && f.m_nBlendOp == 1) {
                if (a == 0)
                    continue;
                if (a == 255) {
                    out[0] = static_cast<BYTE>(b * 255 / 255);
                    out[1] = static_cast<BYTE>(g * 255 / 255);
                    out[2] = static_cast<BYTE>(r * 255 / 255);
                    out[3] = 255;
                    continue;
                }
                // The colour is weighted by its alpha here, which leaves the canvas premultiplied.
                // With a = 128, a blue of 200 over 100 gives (127 * 100 + 128 * 200) / 255 = 150;
                // over a cleared pixel it gives 100 with alpha 128.
                out[0] = static_cast<BYTE>(((255 - a) * out[0] + a * b) / 255);
                out[1] = static_cast<BYTE>(((255 - a) * out[1] + a * g) / 255);
                out[2] = static_cast<BYTE>(((255 - a) * out[2] + a * r) / 255);
                out[3] = static_cast<BYTE>(a + (255 - a) * out[3] / 255);
                continue;
            }
            // Replacing pixels also have to be premultiplied: a red of 200 with alpha 128 is
            // stored as 100. Greyscale and truecolour have alpha 255 and need no scaling.
            if (colour == 3) {
                r = r * a / 255;
                g = g * a / 255;
                b = b * a / 255;
            } else if (colour == 6) {
                r = (r * a) >> 8;
                g = (g * a) >> 8;
                b = (b * a) >> 8;
            }
            out[0] = static_cast<BYTE>(b);
            out[1] = static_cast<BYTE>(g);
            out[2] = static_cast<BYTE>(r);
            out[3] = static_cast<BYTE>(a);
        }
        // The decoded row becomes the reference for the next one. A swap is enough, as row is
        // wholly overwritten before it is read again.
        prevRow.swap(row);
    }
    return true;
}

// Calling it again restarts from frame 1 on a transparent canvas. Last rendered 0 means that no
// frame is on the canvas yet, so GetFrame composes from the first one.
void CNerPngDecoder::StartAnimation() {
    // The sizes were checked by ReadChunks; before it there is nothing to animate.
    const size_t bytes = m_bPrepared ? size_t(m_nWidth) * m_nHeight * 4 : 0;
    m_canvas.assign(bytes, 0);
    m_saved.assign(bytes, 0);
    m_nLastRendered = 0;
    m_nStartTime = Now();
    m_bAnimating = true;
}

bool CNerPngDecoder::GetFrame(BYTE* pixels, size_t size, int32_t& delay, CStringW& sErr) {
    delay = 0;
    if (!m_bPrepared || m_nSlotCount == 0) {
        sErr = u"have nothing to display";
        return false;
    }
    const size_t bytes = size_t(m_nWidth) * m_nHeight * 4;
    // Render writes into the buffer without bounds of its own, so a short or null one must be
    // turned away here.
    if (!pixels || size < bytes) {
        sErr.Format(u"pixel buffer too small: %llu bytes for %u x %u pixels",
                    static_cast<unsigned long long>(size), m_nWidth, m_nHeight);
        return false;
    }
    // The still picture, also shown for an animation that is not running. It is drawn afresh into
    // the caller's buffer, cleared first because frame 1 may cover only part of it or leave pixels
    // untouched. The default image is preferred; frame 1 stands in when slot 0 has no data.
    if (!m_bAnimating || m_nFrameCount == 0) {
        std::memset(pixels, 0, bytes);
        if (!m_slots.empty() && !m_slots[0].empty())
            return Render(0, pixels, sErr);
        if (m_nSlotCount >= 2)
            return Render(1, pixels, sErr);
        sErr = u"default frame is empty, no animation";
        return false;
    }
    if (m_canvas.size() != bytes) {
        sErr = u"have nothing to display";
        return false;
    }

    const int64_t elapsed = std::abs(int64_t(Now()) - int64_t(m_nStartTime));
    // The place in the animation comes from the clock and not from a count of calls, so late ticks
    // do not slow it down. With delays of 100 and 200 ms, an elapsed 750 ms is 2 full loops and a
    // position of 150. A total of 0 would divide by zero, so it counts as position 0 of the first
    // loop.
    const uint64_t loops = m_nTotalDelay ? uint64_t(elapsed) / m_nTotalDelay : 0;
    int64_t position = m_nTotalDelay ? int64_t(uint64_t(elapsed) % m_nTotalDelay) : 0;
    uint32_t shown = 0;
    bool ended = false;
    // A play count of 0 means to go on without end. Otherwise the last frame stays once that many
    // loops have passed.
    if (m_nPlayCount != 0 && loops >= m_nPlayCount) {
        shown = m_nFrameCount;
        ended = true;
    } else {
        for (uint32_t k = 1;; ++k) {
            if (k > m_frames.size()) {
                sErr = u"internal error (2)";
                return false;
            }
            // Takes off each delay until nothing is left: position 150 with delays of 100 and 200
            // becomes 50, then -150, so frame 2 is shown. A position of exactly 100 still belongs
            // to frame 1.
            position -= m_frames[k - 1].m_nDelayMs;
            if (position < 1) {
                shown = k;
                break;
            }
        }
    }
    NerPngFrame f;
    if (!FrameOf(shown, f, sErr))
        return false;

    if (shown != m_nLastRendered) {
        // A later frame composes the ones in between; an earlier one begins a new loop over
        // the canvas as it stands.
        const uint32_t from = shown > m_nLastRendered ? m_nLastRendered + 1 : 1;
        for (uint32_t k = from; k <= shown; ++k) {
            if (!Render(k, m_canvas.data(), sErr))
                return false;
            // Recorded after each frame, so when a later Render fails the next call goes on from
            // the last frame that succeeded.
            m_nLastRendered = k;
        }
    }
    std::memcpy(pixels, m_canvas.data(), bytes);
    delay = ended ? -1 : static_cast<int32_t>(f.m_nDelayMs);
    return true;
}

} // namespace NER
