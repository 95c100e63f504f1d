// The client side of bench/krtp_port_bench.sh: many krtp sessions against kr-server's file port
// at once, each on a connection and a thread of its own, sent as plain HTTP requests so that the
// client costs as little as wrk does on the other side of the comparison.
//
//   kr-krtp-load sessions PORT ACCOUNTS COUNT READS PATH SIZE
//       COUNT sessions, session i as account "load<i % ACCOUNTS>" (password
//       "load<k>-Pass-77"): Connect qhome://S0, ListDir of the path's folder, OpenFile of the
//       path, READS reads of 64 KiB, and the connection held open. Prints
//       "DONE sessions=%d ok=%d errors=%d", then waits for its standard input to end.
//   kr-krtp-load rate PORT ACCOUNTS COUNT SECONDS PATH SIZE
//       COUNT sessions that read 64 KiB blocks for SECONDS. Prints
//       "RATE sessions=%d requests=%lld seconds=%.2f req/s=%.1f MiB/s=%.1f errors=%d".
//
// The blocks read are those bench/krtp_port_bench.sh asks of nginx: block (s * 7919 + j) mod
// (SIZE / 64 KiB) for request j of session s. Talks to 127.0.0.1 only.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long long kBlock = 65536;

std::string Base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
    }
    if (i + 1 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
    }
    return out;
}

// One session on one connection.
class Session {
public:
    Session(int port, int account, int id) : m_port(port), m_id(id) {
        const std::string user = "load" + std::to_string(account);
        m_user = user;
        m_auth = Base64(user + ":" + user + "-Pass-77");
    }
    ~Session() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool Open() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(m_port));
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }

    // Sends the verb and reads the whole answer; true for a 200 whose body has bodySize bytes
    // (any size when negative).
    bool Call(const char* verb, const std::string& uri, const std::string& headers, long long bodySize = -1) {
        std::string request = std::string("POST /") + verb + " HTTP/1.1\r\nHost: 127.0.0.1\r\nuri: " + uri +
                              "\r\nx-ner-session: load-" + std::to_string(m_id) +
                              "\r\nx-ner-seqno: " + std::to_string(++m_seq) + "\r\nuser: " + m_user +
                              "\r\nAuthorization: Basic " + m_auth + "\r\n" + headers +
                              "Content-Length: 0\r\n\r\n";
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(m_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return Error(verb, "send failed");
            sent += static_cast<size_t>(n);
        }
        size_t end;
        while ((end = m_in.find("\r\n\r\n")) == std::string::npos)
            if (!Fill())
                return Error(verb, "connection ended in the head");
        const std::string head = m_in.substr(0, end + 2);
        m_in.erase(0, end + 4);
        const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
        long long length = 0;
        for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
            at += 2;
            if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0)
                length = std::atoll(head.c_str() + at + 15);
        }
        while (static_cast<long long>(m_in.size()) < length)
            if (!Fill())
                return Error(verb, "connection ended in the body");
        m_in.erase(0, static_cast<size_t>(length));
        m_bytes += length;
        if (status != 200)
            return Error(verb, head.substr(0, head.find("\r\n")).c_str());
        if (bodySize >= 0 && length != bodySize)
            return Error(verb, "short body");
        return true;
    }

    bool Start(const std::string& path) {
        const std::string folder = path.substr(0, path.rfind('/'));
        return Open() && Call("Connect", "qhome://S0", "copy-locked: 0\r\n") && Call("ListDir", folder, "") &&
               Call("OpenFile", path, "dix: 1\r\nrws-mode: 0\r\n");
    }
    bool Read(long long block) {
        return Call("ReadBufPosn", "",
                    "dix: 1\r\nposition: " + std::to_string(block * kBlock) +
                        "\r\nlength: " + std::to_string(kBlock) + "\r\n",
                    kBlock);
    }
    long long Bytes() const { return m_bytes; }

private:
    bool Fill() {
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_in.append(buffer, static_cast<size_t>(n));
        return true;
    }
    bool Error(const char* verb, const char* what) {
        static std::atomic<int> shown{0};
        if (shown.fetch_add(1) < 5)
            std::fprintf(stderr, "session %d %s: %s\n", m_id, verb, what);
        return false;
    }

    int m_port;
    int m_id;
    int m_fd = -1;
    int m_seq = 0;
    long long m_bytes = 0;
    std::string m_user, m_auth, m_in;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: kr-krtp-load sessions|rate PORT ACCOUNTS COUNT READS|SECONDS PATH SIZE\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    const int accounts = std::atoi(argv[3]);
    const int count = std::atoi(argv[4]);
    const double amount = std::atof(argv[5]);
    const std::string path = argv[6];
    const long long blocks = std::atoll(argv[7]) / kBlock;
    if (accounts <= 0 || count <= 0 || blocks <= 0 || (mode != "sessions" && mode != "rate"))
        return 2;

    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < count; ++i)
        sessions.push_back(std::make_unique<Session>(port, i % accounts, i));
    std::atomic<int> ok{0}, errors{0};
    std::atomic<long long> requests{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            Session& s = *sessions[i];
            if (!s.Start(path)) {
                ++errors;
                return;
            }
            long long j = 0;
            if (mode == "sessions") {
                for (; j < static_cast<long long>(amount); ++j)
                    if (!s.Read((i * 7919LL + j) % blocks)) {
                        ++errors;
                        return;
                    }
                ++ok;
                return;
            }
            for (; !stop.load(std::memory_order_relaxed); ++j) {
                if (!s.Read((i * 7919LL + j) % blocks)) {
                    ++errors;
                    return;
                }
                requests.fetch_add(1, std::memory_order_relaxed);
            }
            ++ok;
        });
    }
    if (mode == "rate") {
        std::this_thread::sleep_for(std::chrono::duration<double>(amount));
        stop = true;
    }
    for (std::thread& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (mode == "sessions") {
        std::printf("DONE sessions=%d ok=%d errors=%d\n", count, ok.load(), errors.load());
        std::fflush(stdout);
        // The sessions stay open until the script has measured the server.
        char buffer[64];
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
        return errors.load() == 0 ? 0 : 1;
    }
    long long bytes = 0;
    for (const auto& s : sessions)
        bytes += s->Bytes();
    std::printf("RATE sessions=%d requests=%lld seconds=%.2f req/s=%.1f MiB/s=%.1f errors=%d\n", count,
                requests.load(), seconds, requests.load() / seconds, bytes / seconds / 1048576.0, errors.load());
    return errors.load() == 0 ? 0 : 1;
}
