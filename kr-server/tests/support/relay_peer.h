// The forwarder in the test process on a loopback port (each connection on a thread of its own,
// request after request as the file port serves them), its ticket check answered from a table
// and counted, and a raw HTTP client that shows the answers as they come off the wire.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kr-server/relay/forwarder.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/tests/support/socket_test_util.h"

namespace relaytest {

struct Reply {
    int status = 0;
    std::string head; // the whole head as received
    std::string body;
    bool closed = false; // the connection ended before a whole answer

    // The value of the first line of that name (lower-case name).
    std::string Header(const std::string& name) const {
        size_t at = head.find("\r\n");
        while (at != std::string::npos && at + 2 < head.size()) {
            const size_t end = head.find("\r\n", at + 2);
            const std::string line = head.substr(at + 2, end - at - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string n = line.substr(0, colon);
                for (char& c : n)
                    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                if (n == name)
                    return line.substr(line.find_first_not_of(' ', colon + 1));
            }
            at = end;
        }
        return std::string();
    }
    bool Has(const std::string& name) const {
        return head.find("\r\n" + name + ":") != std::string::npos;
    }
};

using Lines = std::vector<std::pair<std::string, std::string>>;

// One connection of the raw client.
class Conn {
public:
    explicit Conn(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<uint16_t>(port));
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(m_fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    }
    ~Conn() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    int Fd() const { return m_fd; }

    // The head of a POST of the verb; the body follows as given (it may be shorter than said).
    void SendPost(const std::string& verb, const Lines& lines, const std::string& body, size_t length) {
        std::string out = "POST /" + verb + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto& [name, value] : lines)
            out += name + ": " + value + "\r\n";
        out += "Content-Length: " + std::to_string(length) + "\r\n\r\n" + body;
        SendRaw(out);
    }
    void SendRaw(const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += static_cast<size_t>(n);
        }
    }
    // Everything up to n bytes or the end, waiting at most timeoutMs for each piece.
    std::string ReadUpTo(size_t n, int timeoutMs = 10000) {
        std::string out;
        while (out.size() < n) {
            if (!m_buffer.empty()) {
                const size_t take = std::min(n - out.size(), m_buffer.size());
                out += m_buffer.substr(0, take);
                m_buffer.erase(0, take);
                continue;
            }
            if (!Fill(timeoutMs))
                break;
        }
        return out;
    }
    Reply ReadReply(int timeoutMs = 30000) {
        Reply r;
        while (m_buffer.find("\r\n\r\n") == std::string::npos)
            if (!Fill(timeoutMs)) {
                r.closed = true;
                return r;
            }
        const size_t end = m_buffer.find("\r\n\r\n") + 4;
        r.head = m_buffer.substr(0, end);
        m_buffer.erase(0, end);
        r.status = std::atoi(r.head.c_str() + r.head.find(' ') + 1);
        const std::string length = r.Header("content-length");
        const size_t n = length.empty() ? 0 : std::stoul(length);
        r.body = ReadUpTo(n, timeoutMs);
        r.closed = r.body.size() < n;
        return r;
    }
    Reply Post(const std::string& verb, const Lines& lines, const std::string& body = std::string()) {
        SendPost(verb, lines, body, body.size());
        return ReadReply();
    }
    // Whether the peer ended the connection (reads until the end, at most timeoutMs).
    bool SeesEnd(int timeoutMs = 10000) {
        while (Fill(timeoutMs))
            ;
        return m_ended;
    }

private:
    bool Fill(int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_ended = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
    int m_fd = -1;
    std::string m_buffer;
    bool m_ended = false;
};

// A client's request through the forwarder, asked again while the forwarder answers 519 ("wait
// and ask again"), as the protocol's clients do: on a loaded machine the worker may take longer
// than one wait of the forwarder. Gives up after a minute with the last answer.
inline Reply PostUntilServed(int port, const std::string& verb, const Lines& lines,
                             const std::string& body = std::string()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        Conn c(port);
        Reply r = c.Post(verb, lines, body);
        if (r.status != 519 || std::chrono::steady_clock::now() > until)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The forwarder served on a loopback port of the test process.
class Forwarder {
public:
    Forwarder() {
        NER::KrResetForwarder();
        NER::KrSetForwarderTicketCheck([this](const CStringA& user, const CStringA& ticket, NER::ICopyProgress*,
                                              DWORD& eErr, CStringW& sErr) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_checks.push_back(std::string(user.GetString()) + "/" + ticket.GetString());
            if (m_valid.count(std::string(user.GetString()) + "/" + ticket.GetString()) != 0)
                return true;
            eErr = 9;
            sErr = u"server: Ticket not valid for this user";
            return false;
        });
        m_accepter = std::thread([this] { Accept(); });
    }
    ~Forwarder() {
        m_stop.RequestStop(true, "test");
        m_done = true;
        m_accepter.join();
        for (std::thread& t : m_threads)
            t.join();
        NER::KrSetForwarderTicketCheck(nullptr);
        NER::KrSetForwarderClock(nullptr);
        NER::KrResetForwarder();
    }
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    int Port() const { return m_listener.Port(); }
    // From now on every connection speaks TLS with this certificate (krtps).
    void UseTls(const NER::NerSslServerParams& params) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_tls = params;
        m_bTls = true;
    }
    void Accept(const std::string& user, const std::string& ticket) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_valid.insert(user + "/" + ticket);
    }
    std::vector<std::string> Checks() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_checks;
    }

private:
    void Accept() {
        while (!m_done) {
            auto sock = std::make_shared<NER::NerSocket>();
            if (!m_listener.AcceptInto(*sock, 200, 60))
                continue;
            m_threads.emplace_back([this, sock] { Serve(*sock); });
        }
    }
    void Serve(NER::NerSocket& sock) {
        NER::NerSslServerParams tls;
        bool useTls = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            useTls = m_bTls;
            if (useTls)
                tls = m_tls;
        }
        DWORD tlsErr = 0;
        CStringW tlsText;
        if (useTls && !sock.StartServerTls(&tls, tlsErr, tlsText)) {
            sock.Close(true);
            return;
        }
        for (;;) {
            NER::NerServerTxn txn;
            txn.m_pProgress = &m_stop;
            DWORD eErr = 0;
            CStringW sErr;
            bool end = false;
            if (!txn.RecvRequest(sock, end, eErr, sErr) || end)
                break;
            CStringA verb = txn.m_sUri.Mid(1);
            txn.m_sMethod = verb;
            txn.m_sUri = txn.GetHeader("uri");
            bool bEnd = false;
            if (!NER::KrServeForwarder(txn, sock, bEnd, &m_stop, nullptr, eErr, sErr) || bEnd)
                break;
        }
        sock.Close(true);
    }

    sockettest::Listener m_listener;
    NER::ICopyProgress m_stop;
    std::atomic<bool> m_done{false};
    std::thread m_accepter;
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::set<std::string> m_valid;
    std::vector<std::string> m_checks;
    NER::NerSslServerParams m_tls;
    bool m_bTls = false;
};

} // namespace relaytest
