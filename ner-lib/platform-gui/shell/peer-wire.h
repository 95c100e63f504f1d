// The frames the layer's programs exchange over their per-user sockets (peer-windows.h): a
// 12-byte head (magic, kind, body length) and a body of little-endian numbers, counted UTF-16
// texts and counted byte blocks. The readers check every length against what is left and the
// frame against its kind's limit; the socket calls wait at most until their deadline.
//
// Threads: the records are a caller's own; the socket calls may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace NER::gui::peer {

constexpr uint32_t kMagic = 0x4D57524B; // "KRWM"
constexpr uint32_t kHeadSize = 12;
// Texts in lookups: class names and titles are short; a longer one is refused.
constexpr uint32_t kMaxText = 4096;
// Everything but a send's data fits in this.
constexpr uint32_t kMaxSmallFrame = 1u << 20;

enum Kind : uint32_t {
    kFind = 1,
    kEnum = 2,
    kSend = 3,
    kPost = 4,
    kIsWindow = 5,
    kActivate = 6,
    kReply = 0x80,
};

// What a send or post carries: a number, a registered message by name, or WM_COPYDATA.
enum MessageForm : uint32_t { kPlain = 0, kRegistered = 1, kCopyData = 2 };

class Writer {
public:
    void U32(uint32_t v);
    void U64(uint64_t v);
    // A text that may be absent (a null class or title): its length or 0xFFFFFFFF, then units.
    void Text(const std::u16string* text);
    void Text(const std::u16string& text) { Text(&text); }
    const std::string& Bytes() const { return m_buf; }

private:
    std::string m_buf;
};

class Reader {
public:
    Reader(const char* data, size_t size) : m_p(data), m_left(size) {}
    uint32_t U32();
    uint64_t U64();
    // False for an absent text.
    bool Text(std::u16string& out);
    // A block of n bytes, pointing into the frame.
    std::string_view Block(uint32_t n);
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && m_left == 0; }

private:
    bool Take(size_t n);
    const char* m_p;
    size_t m_left;
    bool m_ok = true;
};

// Milliseconds of CLOCK_MONOTONIC.
uint64_t NowMs();

// Writes the frame's head and its parts (the second part may be empty). False when the peer
// went or the deadline passed.
// idle, when given, runs every few milliseconds while the call waits (a waiting sender serves
// what is sent to its own thread meanwhile).
using Idle = std::function<void()>;
bool WriteFrame(int fd, uint32_t kind, std::string_view part1, std::string_view part2, uint64_t deadlineMs,
                const Idle* idle = nullptr);
// Reads one frame of at most maxBody bytes. False for a bad head, a longer frame, a closed
// socket or a passed deadline.
bool ReadFrame(int fd, uint32_t& kind, std::string& body, uint32_t maxBody, uint64_t deadlineMs,
               const Idle* idle = nullptr);

// A frame's body in a buffer that grows without clearing and is kept for the next frame, so
// a large WM_COPYDATA block is read once into memory that is already there.
struct FrameBuffer {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t size = 0;
    bool Reserve(size_t n);
};
bool ReadFrame(int fd, uint32_t& kind, FrameBuffer& body, uint32_t maxBody, uint64_t deadlineMs);

// A non-blocking connection to the socket at path, or -1.
int Connect(const std::string& path, uint64_t deadlineMs);

} // namespace NER::gui::peer
