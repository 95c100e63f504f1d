// The plainest copy of a file over TCP on 127.0.0.1: read and send in one loop, receive and write
// in another, the copy synced to the disk before the receiver ends. It is the floor the krtp
// transfers are measured against, so it does nothing a real transfer would need (no framing, no
// checks, no resume).
//
//   kr-tcp-copy recv OUTFILE         listens on a free port of 127.0.0.1, prints the port, takes
//                                    one connection and writes what comes until it closes
//   kr-tcp-copy send PORT INFILE     connects to 127.0.0.1:PORT and sends the file
//   kr-tcp-copy relay PORT COUNTS    listens on a free port, prints it, and passes every
//                                    connection on to 127.0.0.1:PORT; after each one ends COUNTS
//                                    holds the bytes all of them carried, "to-server from-server"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBuffer = 256 * 1024;

int Fail(const char* what) {
    std::fprintf(stderr, "kr-tcp-copy: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads from one descriptor and writes to the other until the end; false on an error.
bool Pump(int from, int to, std::atomic<uint64_t>* counted = nullptr) {
    std::vector<char> buffer(kBuffer);
    for (;;) {
        const ssize_t r = ::read(from, buffer.data(), buffer.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            return true;
        if (counted != nullptr)
            *counted += static_cast<uint64_t>(r);
        if (!WriteAll(to, buffer.data(), static_cast<size_t>(r)))
            return false;
    }
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

int Receive(const char* path) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return Fail("listen");
    std::printf("%d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        return Fail("accept");
    const int out = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return Fail("open the copy");
    if (!Pump(peer, out))
        return Fail("receive");
    if (::fsync(out) != 0 || ::close(out) != 0)
        return Fail("sync the copy");
    ::close(peer);
    ::close(listener);
    return 0;
}

int Send(int port, const char* path) {
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return Fail("open the file");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return Fail("connect");
    if (!Pump(in, fd))
        return Fail("send");
    ::close(fd);
    ::close(in);
    return 0;
}

int Relay(int port, const char* countsPath) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return Fail("listen");
    std::printf("%d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    static std::atomic<uint64_t> toServer{0}, fromServer{0};
    static std::mutex countsLock;
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return Fail("accept");
        }
        std::thread([client, port, countsPath] {
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to = Loopback(port);
            if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                // Each way ends by closing its writing half, so that the other way can finish.
                std::thread up([&] {
                    Pump(client, server, &toServer);
                    ::shutdown(server, SHUT_WR);
                });
                Pump(server, client, &fromServer);
                ::shutdown(client, SHUT_WR);
                up.join();
            }
            if (server >= 0)
                ::close(server);
            ::close(client);
            std::lock_guard<std::mutex> guard(countsLock);
            std::ofstream(countsPath, std::ios::trunc) << toServer.load() << " " << fromServer.load() << "\n";
        }).detach();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "recv") == 0)
        return Receive(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "send") == 0)
        return Send(std::atoi(argv[2]), argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "relay") == 0)
        return Relay(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: kr-tcp-copy recv OUTFILE | send PORT INFILE | relay PORT COUNTS\n");
    return 2;
}
