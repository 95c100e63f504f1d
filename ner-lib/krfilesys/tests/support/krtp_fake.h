// The recording fake of kr-server's file port (tools/test-peers/krtp_fake.py) for the tests of
// the own protocol's client: started on a free port of 127.0.0.1, told its rules through its
// input, and read back request by request; a retry clock that never sleeps; and a connection
// record for the fake.
//
// Threads: one test thread drives a fake.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/core/InetRetryWait.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"

namespace krtptest {

// One request as the fake got it.
struct Request {
    std::string verb;
    std::string seq;
    std::string raw; // head and body
    std::string Line() const { return raw.substr(0, raw.find("\r\n")); }
    std::string Head() const { return raw.substr(0, raw.find("\r\n\r\n") + 4); }
    std::string Body() const { return raw.substr(raw.find("\r\n\r\n") + 4); }
    // The value of the first header of that name (compared without regard to case), or
    // "<none>".
    std::string Header(const std::string& name) const {
        const std::string head = Head();
        size_t at = head.find("\r\n");
        while (at != std::string::npos && at + 2 < head.size()) {
            const size_t end = head.find("\r\n", at + 2);
            const std::string line = head.substr(at + 2, end - at - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos && Lower(line.substr(0, colon)) == Lower(name)) {
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ')
                    ++v;
                return line.substr(v);
            }
            at = end;
        }
        return "<none>";
    }
    static std::string Lower(std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
};

class Fake {
public:
    bool Start(const std::vector<std::string>& args = {}) {
        std::string error;
        if (!m_peer.Start("krtp_fake.py", args, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        return true;
    }
    int Port() const { return m_peer.Port(); }
    // The verbs of the requests so far and the fake's other lines, for a failure's message.
    std::string Story() {
        Pump([](const std::string&) { return false; }, 300);
        std::string text;
        for (const Request& r : m_requests)
            text += r.verb + " " + r.seq + "; ";
        return text + m_faults;
    }
    std::string Url(const std::string& path = "/data", const char* scheme = "krtp") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(Port()) + path;
    }

    // A command line; waits for its "OK".
    void Command(std::string json) {
        for (char& c : json)
            if (c == '\n')
                c = ' ';
        ASSERT_TRUE(m_peer.Write(json + "\n"));
        ASSERT_TRUE(Pump([](const std::string& line) { return line == "OK"; })) << json;
    }
    void Rule(const std::string& json) { Command("{\"rule\": " + json + "}"); }

    // Reads the fake's output until n requests more than taken so far arrived.
    bool WaitRequests(size_t n) {
        return Pump([&](const std::string&) { return m_requests.size() >= m_taken + n; });
    }
    // The requests that came since the last call, after waiting for at least n of them.
    std::vector<Request> Take(size_t n) {
        EXPECT_TRUE(WaitRequests(n)) << "fewer than " << n << " requests";
        std::vector<Request> got(m_requests.begin() + static_cast<long>(m_taken), m_requests.end());
        m_taken = m_requests.size();
        return got;
    }
    // How many connections the fake closed so far (after reading what is there).
    int Closed() {
        Pump([](const std::string&) { return false; }, 300);
        return m_closed;
    }
    int Accepted() {
        Pump([](const std::string&) { return false; }, 300);
        return m_accepted;
    }
    std::string Dump(const std::string& path) {
        m_dump.clear();
        EXPECT_TRUE(m_peer.Write("{\"dump\": \"" + path + "\"}\n"));
        Pump([&](const std::string&) { return !m_dump.empty(); });
        Pump([](const std::string& line) { return line == "OK"; });
        return m_dump.empty() ? std::string() : m_dump.substr(1);
    }

private:
    template <typename Done>
    bool Pump(Done done, int timeoutMs = 10000) {
        std::string line;
        if (done(line))
            return true;
        for (;;) {
            if (!m_pending.empty()) {
                line = m_pending;
                m_pending.clear();
            } else if (!m_peer.ReadLine(line, timeoutMs)) {
                return false;
            }
            if (line.rfind("REQUEST ", 0) == 0) {
                Request r;
                const size_t a = 8, b = line.find(' ', a), c = line.find(' ', b + 1);
                r.verb = line.substr(a, b - a);
                r.seq = line.substr(b + 1, c - b - 1);
                const std::string hex = line.substr(c + 1);
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    r.raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
                m_requests.push_back(r);
            } else if (line == "CLOSED") {
                ++m_closed;
            } else if (line == "ACCEPTED") {
                ++m_accepted;
            } else if (line.rfind("FAULT ", 0) == 0) {
                m_faults += line + "\n";
            } else if (line.rfind("DUMP ", 0) == 0) {
                const std::string hex = line.substr(line.rfind(' ') + 1);
                m_dump = "=";
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    m_dump.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
            if (done(line))
                return true;
        }
    }

    testpeer::TestPeer m_peer;
    std::vector<Request> m_requests;
    size_t m_taken = 0;
    int m_closed = 0;
    int m_accepted = 0;
    std::string m_pending;
    std::string m_dump;
    std::string m_faults;
};

// A sink that takes every report; RequestStop on it asks the file system to stop.
class QuietSink : public ICopyProgress {
public:
    bool OnProgress(LONGLONG, int, DWORD&, CStringW&) override { return true; }
    void Message(int, const CStringW&) override {}
};

// A clock whose sleeps only advance it.
class FakeClock : public NER::IKrRetryClock {
public:
    int64_t Now() override { return m_now; }
    void SleepMs(DWORD ms) override {
        m_slept += ms;
        m_now += ms / 1000;
    }
    int Random() override { return 0; }
    int64_t m_now = 1700000000;
    int64_t m_slept = 0;
};

inline NER::KrConnectInfo Record(const std::string& url, const char16_t* user = u"ann") {
    NER::KrConnectInfo conn;
    conn.m_sUrl = CStringW(NER::NerUtf8ToWide(CStringA(url.c_str())));
    conn.m_sUserID = user;
    return conn;
}

} // namespace krtptest
