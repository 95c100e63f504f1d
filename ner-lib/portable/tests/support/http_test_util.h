// Pieces of the HTTP client's tests: the body every peer serves (byte i is 'a' + i % 26), the
// HTTP stub of tools/test-peers (plain or over TLS), nginx-light and tinyproxy started with a
// configuration and prefix the test writes into its own folder on a free loopback port, a
// progress sink that records the client's messages, a socket fed from a byte string through a
// socket pair, and a connection to a peer on 127.0.0.1.
//
// Threads: one object per test thread; the sink's record is locked, since a socket may report
// from the thread that owns it while the test reads.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portable/http/ner-http-connection.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/loopback_port.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace httptest {

inline std::string S(const CStringW& text) {
    return testutil::A(NER::NerWideToUtf8(text));
}

// The n bytes the peers serve from offset on.
inline std::string Body(size_t n, size_t offset = 0) {
    std::string body(n, '\0');
    for (size_t i = 0; i < n; ++i)
        body[i] = static_cast<char>('a' + (offset + i) % 26);
    return body;
}

// Waits up to 5 seconds until something accepts connections on 127.0.0.1:port.
inline bool WaitForListener(int port, const std::string& what, const std::string& output,
                            std::string* error) {
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in.sin_port = htons(static_cast<uint16_t>(port));
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
        ::close(fd);
        if (up)
            return true;
        ::usleep(25000);
    }
    if (error != nullptr)
        *error = what + " did not listen on port " + std::to_string(port) + ": " + output;
    return false;
}

// The resolver of the tests: "localhost" and every name under ".test" are 127.0.0.1, nothing
// else has an address (NerSetResolverForTests).
inline int LoopbackNames(const char* host, const char* port, int, std::vector<NER::NerResolvedAddress>& out,
                         int&) {
    const std::string name = host;
    if (name != "localhost" && (name.size() < 5 || name.compare(name.size() - 5, 5, ".test") != 0))
        return EAI_NONAME;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    NER::NerResolvedAddress one;
    one.m_address.Set(reinterpret_cast<const sockaddr*>(&in), sizeof in);
    out.push_back(one);
    return 0;
}

// Records every message.
class RecordingSink : public NER::ICopyProgress {
public:
    void Message(int level, const CStringW& sText) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(std::to_string(level) + " " + S(sText));
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    std::string All() const {
        std::string all;
        for (const std::string& line : Lines())
            all += line + "\n";
        return all;
    }
    // The lines that begin with the text (after the level).
    std::vector<std::string> LinesWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.find(prefix) != std::string::npos)
                found.push_back(line);
        return found;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// tools/test-peers/http-stub.py with its arguments.
class HttpStub : public testpeer::TestPeer {
public:
    bool Start(const std::vector<std::string>& args = {}, std::string* error = nullptr) {
        return testpeer::TestPeer::Start("http-stub.py", args, error);
    }
    // Reads what the stub has said so far (a line it is still writing is waited for briefly).
    void Drain() {
        std::string line;
        while (ReadLine(line, 200)) {
        }
    }
    // The request heads the stub received so far, in order.
    std::vector<std::string> RawHeads() {
        Drain();
        std::vector<std::string> heads;
        const std::string& out = Output();
        for (size_t at = out.find("RAWHEAD "); at != std::string::npos; at = out.find("RAWHEAD ", at + 1)) {
            const std::string hex = out.substr(at + 8, out.find('\n', at) - at - 8);
            std::string head;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                head += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            heads.push_back(head);
        }
        return heads;
    }
    // How many lines of the stub's output so far begin with the (non-empty) prefix.
    int Count(const std::string& prefix) {
        Drain();
        int n = 0;
        size_t at = 0;
        const std::string& out = Output();
        while ((at = out.find(prefix, at)) != std::string::npos) {
            if (at == 0 || out[at - 1] == '\n')
                ++n;
            at += prefix.size();
        }
        return n;
    }
};

// Parameters for a plain or TLS connection to a peer on 127.0.0.1.
inline NER::NerHttpConnParams Params(int port, bool https = false, int timeout = 10) {
    NER::NerHttpConnParams params;
    params.m_sHostA = https ? "localhost" : "127.0.0.1";
    params.m_nPort = port;
    params.m_bHttps = https;
    params.m_nSendTimeout = timeout;
    params.m_nRecvTimeout = timeout;
    return params;
}

// A GET (or another method) of the target as one transaction.
inline NER::NerHttpTxn Request(const char* verb, const std::string& target) {
    NER::NerHttpTxn txn;
    txn.m_sVerbA = verb;
    txn.m_sUriA = target.c_str();
    return txn;
}

// A socket whose peer sends the bytes and then ends its sending side (from a thread of its own,
// so that more than the socket pair holds can be sent), or, without closeAfter, has sent them
// (they must fit into the pair) and stays open for more: for the readers that need no network.
class FedSocket {
public:
    explicit FedSocket(const std::string& bytes, bool closeAfter = true) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_peer = fds[1];
        sockaddr_storage peer{};
        peer.ss_family = AF_UNIX;
        m_socket.Attach(fds[0], reinterpret_cast<sockaddr*>(&peer), sizeof(sa_family_t), 5, 5);
        if (!closeAfter) {
            Write(bytes);
            return;
        }
        m_writer = std::thread([this, bytes] {
            Write(bytes);
            ::shutdown(m_peer, SHUT_WR);
        });
    }
    ~FedSocket() {
        Join();
        if (m_peer >= 0)
            ::close(m_peer);
    }
    FedSocket(const FedSocket&) = delete;
    FedSocket& operator=(const FedSocket&) = delete;

    // More bytes, once the first ones are written.
    void Feed(const std::string& bytes) {
        Join();
        Write(bytes);
    }
    void CloseFeed() {
        Join();
        ::shutdown(m_peer, SHUT_WR);
    }
    NER::NerSocket& Socket() { return m_socket; }
    // What the client wrote, read without waiting.
    std::string Written() {
        std::string out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                return out;
            out.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    void Join() {
        if (m_writer.joinable())
            m_writer.join();
    }
    void Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    NER::NerSocket m_socket;
    int m_peer = -1;
    std::thread m_writer;
};

// nginx-light serving a folder on a free port of 127.0.0.1, plain or over TLS, from a
// configuration, prefix and logs in the test's folder; in the foreground, one process.
class Nginx : public testpeer::TestProgram {
public:
    // extraHttp: more directives of the http block ("gzip on; ...").
    bool Start(const std::string& folder, const std::string& root, const std::string& cert = {},
               const std::string& key = {}, std::string* error = nullptr, const std::string& extraHttp = {}) {
        m_port = testutil::FreeLoopbackPort();
        const std::string conf = folder + "/nginx.conf";
        std::string listen = "listen 127.0.0.1:" + std::to_string(m_port);
        std::string tls;
        if (!cert.empty()) {
            listen += " ssl";
            tls = "ssl_certificate " + cert + "; ssl_certificate_key " + key + ";";
        }
        testutil::WriteAll(conf, "daemon off; master_process off; worker_processes 1; pid " + folder +
                                     "/nginx.pid;\n"
                                     "error_log " +
                                     folder +
                                     "/error.log;\n"
                                     "events { worker_connections 64; }\n"
                                     "http { access_log off; client_body_temp_path " +
                                     folder + "/body; proxy_temp_path " + folder +
                                     "/proxy; fastcgi_temp_path " + folder + "/fastcgi; uwsgi_temp_path " +
                                     folder + "/uwsgi; scgi_temp_path " + folder +
                                     "/scgi;\n"
                                     "  keepalive_requests 100000; sendfile on; " +
                                     extraHttp +
                                     "\n"
                                     "  server { " +
                                     listen + "; server_name localhost; root " + root + "; " + tls +
                                     " }\n"
                                     "}\n");
        if (!TestProgram::Start({"nginx", "-p", folder, "-e", folder + "/error.log", "-c", conf}, error))
            return false;
        return WaitForListener(m_port, "nginx", Output() + testutil::ReadAll(folder + "/error.log"), error);
    }
    int Port() const { return m_port; }

private:
    int m_port = 0;
};

// tinyproxy on a free port of 127.0.0.1 that only 127.0.0.1 may use, in the foreground; extra:
// more lines of its configuration ("BasicAuth user password\n").
class Tinyproxy : public testpeer::TestProgram {
public:
    bool Start(const std::string& folder, std::string* error = nullptr, const std::string& extra = {}) {
        m_port = testutil::FreeLoopbackPort();
        const std::string conf = folder + "/tinyproxy.conf";
        testutil::WriteAll(conf, "Port " + std::to_string(m_port) +
                                     "\nListen 127.0.0.1\nBind 127.0.0.1\n"
                                     "Timeout 30\nMaxClients 16\nAllow 127.0.0.1\nLogLevel Info\n"
                                     "PidFile \"" +
                                     folder + "/tinyproxy.pid\"\n" + extra);
        if (!TestProgram::Start({"tinyproxy", "-d", "-c", conf}, error))
            return false;
        return WaitForListener(m_port, "tinyproxy", Output(), error);
    }
    int Port() const { return m_port; }

private:
    int m_port = 0;
};

} // namespace httptest
