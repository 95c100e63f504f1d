// Ports of 127.0.0.1 for test servers that must be told their port before they start.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>

namespace testutil {

// Whether a port on 127.0.0.1 could be bound just now (port 0: the system's choice, returned).
inline int BindableLoopbackPort(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof a;
    int bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        bound = ntohs(a.sin_port);
    ::close(fd);
    return bound;
}

// A port on 127.0.0.1 that was free a moment ago, below the range the system gives outgoing
// connections: a server that (re)starts on its port finds it free unless a test took it, never
// because a client connection of a neighbouring test happened to get it as its own end.
inline int FreeLoopbackPort() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    static std::mt19937 rng(
        static_cast<unsigned>(::getpid()) * 2654435761u ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static std::mutex lock;
    if (low > 11024) {
        std::lock_guard<std::mutex> hold(lock);
        for (int i = 0; i < 200; ++i) {
            const int port = 10000 + static_cast<int>(rng() % static_cast<unsigned>(low - 10000));
            if (BindableLoopbackPort(port) == port)
                return port;
        }
    }
    return BindableLoopbackPort(0);
}

} // namespace testutil
