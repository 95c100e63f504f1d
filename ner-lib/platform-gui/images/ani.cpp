// Animated cursor files: a RIFF form of type "ACON" whose "anih" header counts the frames and
// the steps, whose "fram" list holds each frame as a whole icon or cursor file ("icon" chunks),
// and whose optional "rate" and "seq " chunks give each step its time and its frame. Every
// chunk is checked against the bytes that hold it and every count against the header and a
// limit; the frames themselves are read later by the icon reader, which checks them again.
#include <cstring>

#include "platform-gui/images/image-codecs.h"

namespace NER::gui {

namespace {

constexpr uint32_t kAniIconFrames = 0x1; // frames are icon or cursor files, not raw bitmaps
constexpr uint32_t kAniSequence = 0x2;   // a "seq " chunk orders the frames
constexpr size_t kAniHeaderBytes = 36;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool Is(const uint8_t* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

// One chunk at [at, end): its id, where its data begins and how long it is. Chunks are padded
// to an even length; the padding of the last one may be missing.
struct Chunk {
    const uint8_t* id;
    size_t data;
    size_t size;
    size_t next;
};

bool NextChunk(const uint8_t* base, size_t at, size_t end, Chunk& c, std::string& error) {
    if (end - at < 8) {
        error = "a chunk header runs past the end";
        return false;
    }
    c.id = base + at;
    c.size = Le32(base + at + 4);
    c.data = at + 8;
    if (c.size > end - c.data) {
        error = "a chunk runs past the end";
        return false;
    }
    c.next = c.data + c.size + (c.size & 1);
    if (c.next > end)
        c.next = end;
    return true;
}

// The frames of the "fram" list: each "icon" chunk is one frame; other chunks are skipped.
bool ReadFrames(const uint8_t* base, size_t at, size_t end, AniCursor& out, std::string& error) {
    while (at < end) {
        Chunk c;
        if (!NextChunk(base, at, end, c, error))
            return false;
        if (Is(c.id, "icon")) {
            if (out.frames.size() >= kMaxAniFrames) {
                error = "too many frames";
                return false;
            }
            out.frames.push_back(AniCursor::Frame{c.data, c.size});
        }
        at = c.next;
    }
    return true;
}

bool ReadSteps(const uint8_t* base, const Chunk& c, uint32_t steps, std::vector<uint32_t>& out,
               const char* what, std::string& error) {
    if (!out.empty()) {
        error = std::string("a second ") + what + " chunk";
        return false;
    }
    if (c.size / 4 < steps) {
        error = std::string("the ") + what + " chunk is shorter than the steps";
        return false;
    }
    for (uint32_t i = 0; i < steps; ++i)
        out.push_back(Le32(base + c.data + 4 * static_cast<size_t>(i)));
    return true;
}

} // namespace

bool IsAniCursor(const uint8_t* data, size_t size) {
    return data != nullptr && size >= 12 && Is(data, "RIFF") && Is(data + 8, "ACON");
}

bool ReadAniCursor(const uint8_t* data, size_t size, AniCursor& out, std::string& error) {
    out = AniCursor();
    if (!IsAniCursor(data, size)) {
        error = "not an animated cursor";
        return false;
    }
    const size_t riff = Le32(data + 4);
    if (riff < 4 || riff > size - 8) {
        error = "the RIFF form runs past the end";
        return false;
    }
    const size_t end = 8 + riff;
    bool haveHeader = false;
    uint32_t frames = 0, steps = 0, rate = 0, flags = 0;
    std::vector<uint32_t> rates, sequence;
    for (size_t at = 12; at < end;) {
        Chunk c;
        if (!NextChunk(data, at, end, c, error))
            return false;
        if (Is(c.id, "anih")) {
            if (haveHeader) {
                error = "a second anih header";
                return false;
            }
            if (c.size < kAniHeaderBytes || Le32(data + c.data) < kAniHeaderBytes) {
                error = "the anih header is too short";
                return false;
            }
            const uint8_t* h = data + c.data;
            frames = Le32(h + 4);
            steps = Le32(h + 8);
            rate = Le32(h + 28);
            flags = Le32(h + 32);
            haveHeader = true;
            if (frames == 0 || frames > kMaxAniFrames || steps == 0 || steps > kMaxAniSteps) {
                error = "the frame or step count is out of range";
                return false;
            }
        } else if (Is(c.id, "LIST")) {
            if (c.size >= 4 && Is(data + c.data, "fram")) {
                if (!out.frames.empty()) {
                    error = "a second frame list";
                    return false;
                }
                if (!ReadFrames(data, c.data + 4, c.data + c.size, out, error))
                    return false;
            }
        } else if (Is(c.id, "rate") || Is(c.id, "seq ")) {
            // The header gives the step count these chunks are read with.
            if (!haveHeader) {
                error = "a rate or sequence chunk before the header";
                return false;
            }
            const bool isRate = Is(c.id, "rate");
            if (!ReadSteps(data, c, steps, isRate ? rates : sequence, isRate ? "rate" : "seq", error))
                return false;
        }
        at = c.next;
    }
    if (!haveHeader) {
        error = "no anih header";
        return false;
    }
    if ((flags & kAniIconFrames) == 0) {
        error = "raw bitmap frames are not read";
        return false;
    }
    if (out.frames.size() != frames) {
        error = "the frame list does not hold the frames the header counts";
        return false;
    }
    if ((flags & kAniSequence) != 0 && sequence.empty()) {
        error = "the sequence the header announces is missing";
        return false;
    }
    // Without a sequence the frames show in their order, once each.
    if (sequence.empty() && steps != frames) {
        error = "the step count differs from the frame count without a sequence";
        return false;
    }
    for (uint32_t i = 0; i < steps; ++i) {
        AniCursor::Step s;
        s.frame = sequence.empty() ? i : sequence[i];
        if (s.frame >= frames) {
            error = "a step names a frame that is not there";
            return false;
        }
        s.jiffies = rates.empty() ? rate : rates[i];
        // A step of no time would spin; it shows for one jiffy.
        if (s.jiffies == 0)
            s.jiffies = 1;
        out.steps.push_back(s);
    }
    return true;
}

} // namespace NER::gui
