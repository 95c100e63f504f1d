// The program's own PNG and APNG decoder for the UI's images: non-interlaced greyscale,
// truecolour, indexed and truecolour-with-alpha images at the depths the UI uses, turned into
// top-down 32-bit pixels (bytes blue, green, red, alpha; colour premultiplied by alpha) for a
// device-independent bitmap. An animated PNG is played by asking for the frame of the moment on
// every timer tick; the delay returned says when to ask again.
//
// Files are outside data: every length, dimension and frame rectangle is checked against what
// the file holds and against fixed limits before memory is used for it, and a bad file fails
// with a text. Chunk CRC fields are read and not checked, as the files the program shows rely
// on. The whole compressed file and the inflated frames stay in memory.
//
// A decoder belongs to one UI element and is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "portable/system/ner-file.h"
#include "portable/base/ner-string.h"

namespace NER {

// The control record of one animation frame.
struct NerPngFrame {
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nX = 0;
    uint32_t m_nY = 0;
    uint32_t m_nDelayMs = 0;
    BYTE m_nDisposeOp = 0; // 0 none, 1 clear to transparent black, 2 restore what was there before
    BYTE m_nBlendOp = 0;   // 0 source, 1 over
};

class CNerPngDecoder {
public:
    // The animation clock in milliseconds; the process clock unless a test gives another.
    using ClockFn = uint32_t (*)();

    CNerPngDecoder();
    CNerPngDecoder(const CNerPngDecoder&) = delete;
    CNerPngDecoder& operator=(const CNerPngDecoder&) = delete;

    void Reset();
    // The signature and IHDR of a file opened for reading; the decoder is reset first.
    bool ReadHeader(CNerBufferedFile& file, DWORD& eErr, CStringW& sErr);
    // Every chunk up to IEND, then every frame inflated.
    bool ReadChunks(CNerBufferedFile& file, DWORD& eErr, CStringW& sErr);
    // The picture of the moment into pixels (at least width x height x 4 bytes). delay: 0 for a
    // still picture, the shown frame's delay in milliseconds while animating, -1 when the last
    // play has ended and the last frame stays.
    bool GetFrame(BYTE* pixels, size_t size, int32_t& delay, CStringW& sErr);
    void StartAnimation();
    void StopAnimation() { m_bAnimating = false; }

    uint32_t GetWidth() const { return m_nWidth; }
    uint32_t GetHeight() const { return m_nHeight; }
    BYTE GetColourType() const { return m_nColourType; }
    uint32_t GetFrameCount() const { return m_nFrameCount; }
    uint32_t GetPlayCount() const { return m_nPlayCount; }
    uint64_t GetTotalDelay() const { return m_nTotalDelay; }
    void SetClock(ClockFn clock) { m_clock = clock; }

private:
    bool ReadData(CNerBufferedFile& file, uint32_t length, std::string* out, const char16_t* what,
                  DWORD& eErr, CStringW& sErr);
    bool Inflate(uint32_t slot, CStringW& sErr);
    std::string* Slot(uint32_t index);
    bool FrameOf(uint32_t k, NerPngFrame& frame, CStringW& sErr) const;
    bool Render(uint32_t k, BYTE* target, CStringW& sErr);
    uint32_t Now() const;

    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    BYTE m_nColourType = 255;
    BYTE m_nBitDepth = 0;
    BYTE m_nInterlace = 0;
    uint32_t m_nBytesPerPixel = 0;
    std::string m_palette;
    uint32_t m_nPaletteEntries = 0;
    std::string m_transparency;
    uint32_t m_nFrameCount = 0;
    uint32_t m_nPlayCount = 0;
    // Slots made so far (slot 0 the default image, 1.. the frames); the animation's slots
    // exist from its acTL on and are filled as their data comes.
    uint32_t m_nSlotCount = 0;
    std::vector<std::string> m_slots;
    std::vector<NerPngFrame> m_frames; // frame k at index k - 1
    uint64_t m_nTotalDelay = 0;
    uint64_t m_nCompressed = 0;
    uint64_t m_nInflated = 0;
    std::vector<BYTE> m_canvas;
    std::vector<BYTE> m_saved;
    uint32_t m_nLastRendered = 0;
    bool m_bPrepared = false;
    bool m_bAnimating = false;
    uint32_t m_nStartTime = 0;
    ClockFn m_clock = nullptr;
};

} // namespace NER

using NER::CNerPngDecoder;
using NER::NerPngFrame;
