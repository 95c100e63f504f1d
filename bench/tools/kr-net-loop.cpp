// The socket benchmark's two sides: the same bytes over loopback through NerSocket on both ends
// (the sender with SendData, pieces of 512 KiB; the receiver with RecvBody, reads of 32 KiB into
// the body), and the bare loops it is measured against: send and recv on the sockets themselves,
// SSL_write and SSL_read on OpenSSL sessions, with the same sizes, the same kind of target (reads
// of 32 KiB filling bodies of 64 MiB) and the one cipher. One thread
// receives, the main thread sends; the time runs from the first write (after the handshake) to
// the last byte read. bench/net_bench.sh runs the four and compares them.
//
//   kr-net-loop bare|socket plain|tls <bytes> [<cert.pem> <key.pem>]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "portable/net/ner-socket.h"
#include "portable/net/ner-ssl.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace netloop {

constexpr size_t kWriteSize = 524288;
constexpr size_t kReadSize = 32768;
// The receiver's target: bodies of 64 MiB, each filled by reads of kReadSize.
constexpr size_t kBodySize = 64u << 20;
// The one TLS cipher of both loops.
constexpr const char* kCipher = "TLS_AES_128_GCM_SHA256";

struct Args {
    bool tls = false;
    uint64_t bytes = 1ull << 30;
    std::string cert;
    std::string key;
};

// <plain|tls> <bytes> [<cert.pem> <key.pem>]
inline bool ParseArgs(int argc, char** argv, Args& args) {
    if (argc < 3)
        return false;
    args.tls = std::string(argv[1]) == "tls";
    args.bytes = std::strtoull(argv[2], nullptr, 10);
    if (args.tls && argc < 5)
        return false;
    if (args.tls) {
        args.cert = argv[3];
        args.key = argv[4];
    }
    return args.bytes > 0;
}

// A socket listening on 127.0.0.1 and a port the system chose.
inline int Listen(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof in;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&in), length) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length) != 0)
        return -1;
    port = ntohs(in.sin_port);
    return fd;
}

inline double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

inline std::vector<char> Pattern() {
    std::vector<char> data(kWriteSize);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + 7);
    return data;
}

// The processor time of the whole process (both threads, user and system) so far.
inline double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The wall time of the transfer and the processor time it took: on a machine other work shares,
// the second varies far less than the first.
inline int Report(const char* what, uint64_t bytes, double seconds, double cpu) {
    std::printf("%s bytes=%llu seconds=%.3f cpu=%.3f MiB/s=%.1f\n", what,
                static_cast<unsigned long long>(bytes), seconds, cpu,
                static_cast<double>(bytes) / (1 << 20) / seconds);
    return 0;
}

} // namespace netloop

namespace {

SSL_CTX* BareContext(bool server, const netloop::Args& args) {
    SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx, netloop::kCipher);
    if (server && (SSL_CTX_use_certificate_file(ctx, args.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
                   SSL_CTX_use_PrivateKey_file(ctx, args.key.c_str(), SSL_FILETYPE_PEM) != 1))
        return nullptr;
    return ctx;
}

int BareLoop(const netloop::Args& args) {
    int port = 0;
    const int listener = netloop::Listen(port);
    SSL_CTX* serverCtx = args.tls ? BareContext(true, args) : nullptr;
    SSL_CTX* clientCtx = args.tls ? BareContext(false, args) : nullptr;
    if (listener < 0 || (args.tls && (serverCtx == nullptr || clientCtx == nullptr)))
        return 1;
    std::chrono::steady_clock::time_point received;
    uint64_t got = 0;
    std::thread receiver([&] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::vector<char> body(netloop::kBodySize);
        SSL* ssl = nullptr;
        if (args.tls) {
            ssl = SSL_new(serverCtx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1)
                return;
        }
        for (size_t at = 0; got < args.bytes; at = at + netloop::kReadSize >= body.size() ? 0 : at) {
            const long n = args.tls ? SSL_read(ssl, body.data() + at, static_cast<int>(netloop::kReadSize))
                                    : ::recv(fd, body.data() + at, netloop::kReadSize, 0);
            if (n <= 0)
                break;
            got += static_cast<uint64_t>(n);
            at += static_cast<size_t>(n);
        }
        received = std::chrono::steady_clock::now();
        SSL_free(ssl);
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0)
        return 1;
    SSL* ssl = nullptr;
    if (args.tls) {
        ssl = SSL_new(clientCtx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1)
            return 1;
    }
    const std::vector<char> data = netloop::Pattern();
    const double cpuStarted = netloop::CpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    for (uint64_t sent = 0; sent < args.bytes;) {
        const size_t piece =
            args.bytes - sent < data.size() ? static_cast<size_t>(args.bytes - sent) : data.size();
        const long n = args.tls ? SSL_write(ssl, data.data(), static_cast<int>(piece))
                                : ::send(fd, data.data(), piece, MSG_NOSIGNAL);
        if (n <= 0)
            return 1;
        sent += static_cast<uint64_t>(n);
    }
    receiver.join();
    SSL_free(ssl);
    ::close(fd);
    if (got != args.bytes)
        return 1;
    return netloop::Report(args.tls ? "bare-tls" : "bare-plain", got, netloop::Seconds(started, received),
                           netloop::CpuSeconds() - cpuStarted);
}

int SocketLoop(const netloop::Args& args) {
    DWORD eErr = 0;
    CStringW sErr;
    NerSslServerParams params;
    if (args.tls) {
        SSL_CTX* ctx = nullptr;
        if (!NerSslClientContextCreate(ctx, nullptr, eErr, sErr) ||
            !NerSslSetCipherList(ctx, netloop::kCipher, eErr, sErr) ||
            !NerSslLoadCertificateFile(NerPathFromNative(args.cert.c_str()), kNerSslFileTypePem,
                                       params.m_pCert, eErr, sErr) ||
            !NerSslLoadRsaKeyFile(NerPathFromNative(args.key.c_str()), kNerSslFileTypePem, params.m_pKey,
                                  eErr, sErr)) {
            std::fprintf(stderr, "%s\n", NerWideToUtf8(sErr).GetString());
            return 1;
        }
    }
    int port = 0;
    const int listener = netloop::Listen(port);
    if (listener < 0)
        return 1;
    std::chrono::steady_clock::time_point received;
    uint64_t got = 0;
    std::thread receiver([&] {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        NerSocket socket;
        socket.Attach(fd, reinterpret_cast<sockaddr*>(&peer), length, 90, 90);
        DWORD e = 0;
        CStringW s;
        if (args.tls && !socket.StartServerTls(&params, e, s))
            return;
        // Bodies of 64 MiB, read as a body is.
        CStringA body;
        while (got < args.bytes) {
            const uint64_t want = args.bytes - got < (64u << 20) ? args.bytes - got : (64u << 20);
            if (!socket.RecvBody(static_cast<int64_t>(want), body, e, s))
                break;
            got += static_cast<uint64_t>(body.GetLength());
        }
        received = std::chrono::steady_clock::now();
    });
    NerSocket socket;
    if (!socket.Connect("127.0.0.1", port, args.tls, true, kNerTlsServerName | kNerTlsNoSessionCache, 10, 90,
                        90, nullptr, eErr, sErr)) {
        std::fprintf(stderr, "%s\n", NerWideToUtf8(sErr).GetString());
        return 1;
    }
    const std::vector<char> data = netloop::Pattern();
    const double cpuStarted = netloop::CpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    for (uint64_t sent = 0; sent < args.bytes;) {
        const uint32_t piece = args.bytes - sent < data.size() ? static_cast<uint32_t>(args.bytes - sent)
                                                               : static_cast<uint32_t>(data.size());
        if (!socket.SendData(data.data(), piece, eErr, sErr)) {
            std::fprintf(stderr, "%s\n", NerWideToUtf8(sErr).GetString());
            return 1;
        }
        sent += piece;
    }
    receiver.join();
    if (got != args.bytes)
        return 1;
    return netloop::Report(args.tls ? "socket-tls" : "socket-plain", got, netloop::Seconds(started, received),
                           netloop::CpuSeconds() - cpuStarted);
}

} // namespace

int main(int argc, char** argv) {
    netloop::Args args;
    if (argc < 2 || !netloop::ParseArgs(argc - 1, argv + 1, args)) {
        std::fprintf(stderr, "usage: kr-net-loop bare|socket plain|tls <bytes> [<cert.pem> <key.pem>]\n");
        return 2;
    }
    return std::string(argv[1]) == "bare" ? BareLoop(args) : SocketLoop(args);
}
