/*
 * Reaches the user's SSH agent over its Unix socket, and builds and reads the messages for a
 * signature. A request runs connect, send, a four-byte length and then the body, on a non-blocking
 * socket whose waits go through poll with a time limit. A failed step leaves the answer null, so
 * callers look at the answer and not at the return value. To sign, a caller passes the message
 * from agent_sign_request to agent_send_request and hands the answer to
 * agent_sign_answer_signature.
 */
#include "ssh/agent/agent-client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ssh/base/ssh-memory.h"

namespace {

// How long the agent may take for one step of a request: a signature by a key on a token may
// need a touch, but a hung agent must not hold a job for ever.
constexpr int kAgentWaitMs = 30000;

// The strict comparison leaves room for the closing zero in sun_path, so the later copy fits; a
// longer path counts as no agent.
const char* SocketPath() {
    const char* p = std::getenv("SSH_AUTH_SOCK");
    return p && *p && std::strlen(p) < sizeof(sockaddr_un{}.sun_path) ? p : nullptr;
}

uint32_t U32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void Put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Any event ends the wait, a hang-up or an error included; the send or recv that follows then
// reports it. A signal starts the full wait again.
bool WaitFor(int fd, short what) {
    pollfd p{fd, what, 0};
    for (;;) {
        const int r = ::poll(&p, 1, kAgentWaitMs);
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

bool SendAll(int fd, const unsigned char* p, int n) {
    while (n > 0) {
        if (!WaitFor(fd, POLLOUT))
            return false;
        // MSG_NOSIGNAL turns a closed agent into an error return; without it SIGPIPE could end the
        // process.
        const ssize_t w = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<int>(w);
    }
    return true;
}

bool RecvAll(int fd, unsigned char* p, int n) {
    while (n > 0) {
        if (!WaitFor(fd, POLLIN))
            return false;
        const ssize_t r = ::recv(fd, p, static_cast<size_t>(n), 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<int>(r);
    }
    return true;
}

} // namespace

int agent_is_running() {
    const char* path = SocketPath();
    struct stat st;
    return path && ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode) ? 1 : 0;
}

int agent_send_request(const unsigned char* request, int request_len, unsigned char** answer,
                       int* answer_len) {
    *answer = nullptr;
    *answer_len = 0;
    const char* path = SocketPath();
    if (!path || request_len < 4 || request_len > kSshAgentMaxMessage)
        return 1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return 1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path, std::strlen(path));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ||
              (errno == EINPROGRESS && WaitFor(fd, POLLOUT));
    int error = 0;
    socklen_t elen = sizeof error;
    // A socket also turns writable when its connect has failed, so SO_ERROR decides whether the
    // connection stands.
    ok = ok && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &elen) == 0 && error == 0;
    unsigned char head[4];
    ok = ok && SendAll(fd, request, request_len) && RecvAll(fd, head, 4);
    const uint32_t n = ok ? U32(head) : 0;
    // The length is another program's word: it is bounded before it sizes the buffer, and a body
    // of 0 has no type byte to read.
    if (ok && n >= 1 && n <= static_cast<uint32_t>(kSshAgentMaxMessage - 4)) {
        auto* buf = static_cast<unsigned char*>(ssh_alloc(n + 4, 1));
        std::memcpy(buf, head, 4);
        if (RecvAll(fd, buf + 4, static_cast<int>(n))) {
            *answer = buf;
            *answer_len = static_cast<int>(n) + 4;
        } else {
            ssh_free(buf);
        }
    }
    ::close(fd);
    return 1;
}

unsigned char* agent_sign_request(const unsigned char* blob, int blob_len, const unsigned char* data,
                                  int data_len, uint32_t flags, int* len) {
    // Type, blob length, blob, data length, data, flags. A blob of 100 and data of 32 give a body
    // of 145 in a buffer of 149: blob at 9, data at 113, flags at 145.
    const int body = 1 + 4 + blob_len + 4 + data_len + 4;
    auto* p = static_cast<unsigned char*>(ssh_alloc(static_cast<size_t>(body) + 4, 1));
    Put32(p, static_cast<uint32_t>(body));
    p[4] = SSH2_AGENTC_SIGN_REQUEST;
    Put32(p + 5, static_cast<uint32_t>(blob_len));
    std::memcpy(p + 9, blob, static_cast<size_t>(blob_len));
    Put32(p + 9 + blob_len, static_cast<uint32_t>(data_len));
    std::memcpy(p + 13 + blob_len, data, static_cast<size_t>(data_len));
    Put32(p + 13 + blob_len + data_len, flags);
    *len = body + 4;
    return p;
}

const unsigned char* agent_sign_answer_signature(const unsigned char* answer, int answer_len, int* sig_len) {
    if (!answer || answer_len < 9 || answer[4] != SSH2_AGENT_SIGN_RESPONSE)
        return nullptr;
    // Nine bytes come before the signature (length, type, signature length), so an answer of 92
    // bytes can hold a signature of at most 83.
    const uint32_t n = U32(answer + 5);
    if (n > static_cast<uint32_t>(answer_len - 9))
        return nullptr;
    *sig_len = static_cast<int>(n);
    return answer + 9;
}
