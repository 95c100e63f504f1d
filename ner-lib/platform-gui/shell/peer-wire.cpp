// The frames between the layer's programs (peer-wire.h).
#include "platform-gui/shell/peer-wire.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace NER::gui::peer {

void Writer::U32(uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    m_buf.append(b, 4);
}

void Writer::U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
}

void Writer::Text(const std::u16string* text) {
    if (text == nullptr) {
        U32(0xFFFFFFFFu);
        return;
    }
    U32(static_cast<uint32_t>(text->size()));
    for (char16_t c : *text) {
        m_buf.push_back(static_cast<char>(c & 0xFF));
        m_buf.push_back(static_cast<char>(c >> 8));
    }
}

bool Reader::Take(size_t n) {
    if (!m_ok || n > m_left) {
        m_ok = false;
        return false;
    }
    return true;
}

uint32_t Reader::U32() {
    if (!Take(4))
        return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(m_p[i])) << (8 * i);
    m_p += 4;
    m_left -= 4;
    return v;
}

uint64_t Reader::U64() {
    uint64_t lo = U32();
    uint64_t hi = U32();
    return lo | (hi << 32);
}

bool Reader::Text(std::u16string& out) {
    out.clear();
    uint32_t n = U32();
    if (!m_ok || n == 0xFFFFFFFFu)
        return false;
    if (n > kMaxText || !Take(size_t(n) * 2)) {
        m_ok = false;
        return false;
    }
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(m_p[2 * i]) |
                                       (static_cast<unsigned char>(m_p[2 * i + 1]) << 8));
    m_p += size_t(n) * 2;
    m_left -= size_t(n) * 2;
    return true;
}

std::string_view Reader::Block(uint32_t n) {
    if (!Take(n))
        return {};
    std::string_view v(m_p, n);
    m_p += n;
    m_left -= n;
    return v;
}

uint64_t NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

namespace {

constexpr uint64_t kIdleSliceMs = 5;

// Waits for the descriptor until the deadline; false when it passed or the socket failed.
bool WaitFor(int fd, short events, uint64_t deadlineMs, const Idle* idle) {
    for (;;) {
        uint64_t now = NowMs();
        if (now >= deadlineMs)
            return false;
        uint64_t slice = deadlineMs - now;
        if (idle != nullptr && slice > kIdleSliceMs)
            slice = kIdleSliceMs;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(slice));
        if (r > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (r < 0 && errno != EINTR)
            return false;
        if (r == 0 && idle != nullptr)
            (*idle)();
    }
}

void PutU32(char* b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t GetU32(const char* b) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    return v;
}

bool ReadAll(int fd, char* p, size_t n, uint64_t deadlineMs, const Idle* idle = nullptr) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
            continue;
        }
        if (r == 0)
            return false;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd, POLLIN, deadlineMs, idle))
            return false;
    }
    return true;
}

} // namespace

bool WriteFrame(int fd, uint32_t kind, std::string_view part1, std::string_view part2, uint64_t deadlineMs,
                const Idle* idle) {
    size_t body = part1.size() + part2.size();
    if (body > 0xFFFFFFFFu)
        return false;
    char head[kHeadSize];
    PutU32(head, kMagic);
    PutU32(head + 4, kind);
    PutU32(head + 8, static_cast<uint32_t>(body));
    iovec parts[3] = {{head, kHeadSize},
                      {const_cast<char*>(part1.data()), part1.size()},
                      {const_cast<char*>(part2.data()), part2.size()}};
    int first = 0;
    while (first < 3) {
        msghdr m{};
        m.msg_iov = parts + first;
        m.msg_iovlen = static_cast<size_t>(3 - first);
        ssize_t w = ::sendmsg(fd, &m, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd, POLLOUT, deadlineMs, idle))
                return false;
            continue;
        }
        size_t done = static_cast<size_t>(w);
        while (first < 3 && done >= parts[first].iov_len) {
            done -= parts[first].iov_len;
            ++first;
        }
        if (first < 3) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
            parts[first].iov_len -= done;
        }
    }
    return true;
}

bool ReadFrame(int fd, uint32_t& kind, std::string& body, uint32_t maxBody, uint64_t deadlineMs,
               const Idle* idle) {
    char head[kHeadSize];
    if (!ReadAll(fd, head, kHeadSize, deadlineMs, idle) || GetU32(head) != kMagic)
        return false;
    kind = GetU32(head + 4);
    uint32_t n = GetU32(head + 8);
    if (n > maxBody)
        return false;
    body.resize(n);
    return ReadAll(fd, body.data(), n, deadlineMs, idle);
}

bool FrameBuffer::Reserve(size_t n) {
    if (n <= capacity)
        return true;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[n]);
    if (!grown)
        return false;
    data = std::move(grown);
    capacity = n;
    return true;
}

bool ReadFrame(int fd, uint32_t& kind, FrameBuffer& body, uint32_t maxBody, uint64_t deadlineMs) {
    char head[kHeadSize];
    body.size = 0;
    if (!ReadAll(fd, head, kHeadSize, deadlineMs) || GetU32(head) != kMagic)
        return false;
    kind = GetU32(head + 4);
    uint32_t n = GetU32(head + 8);
    if (n > maxBody || !body.Reserve(n) || !ReadAll(fd, body.data.get(), n, deadlineMs))
        return false;
    body.size = n;
    return true;
}

int Connect(const std::string& path, uint64_t deadlineMs) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        if (errno == EINTR)
            continue;
        // A full backlog: the listener is busy, try again until the deadline.
        if (errno == EAGAIN && NowMs() < deadlineMs) {
            ::usleep(2000);
            continue;
        }
        ::close(fd);
        return -1;
    }
}

} // namespace NER::gui::peer
