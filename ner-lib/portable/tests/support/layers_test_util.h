// Helpers of the gzip, encrypted-stream, factory and zip tests: running the reference tools
// (gzip, openssl, python3, unzip) on files in a test's own folder, and a text of test data.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "portable/formats/ner-stream-layers.h"
#include "portable/tests/support/stream_test_util.h"
#include "portable/tests/support/test_util.h"

namespace layertest {

struct RunResult {
    int status = -1; // the exit code, -1 when the command did not end normally
    std::string out;
};

// A path as one shell word.
inline std::string Quote(const std::string& path) {
    std::string q = "'";
    for (char c : path)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command line built from fixed words and quoted paths under a test's own folder;
// stderr joins stdout.
inline RunResult RunTool(const std::string& command) {
    RunResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
        r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Text that compresses but not to nothing: numbered lines with a little variety.
inline std::string SampleText(size_t bytes) {
    std::string s;
    for (unsigned i = 0; s.size() < bytes; ++i)
        s += "line " + std::to_string(i) + " value " + std::to_string((i * 2654435761u) % 100000) + "\n";
    s.resize(bytes);
    return s;
}

// Every byte a read stream delivers until it fails; the failure stays in err and errText.
inline std::string Drain(CNerStream& s, DWORD& err, CStringW& errText) {
    std::string out;
    BYTE ch;
    while (s.GetChar(ch, err, errText))
        out += static_cast<char>(ch);
    return out;
}

// A write-only stream below a layer that takes room bytes and then fails every write with
// kind 112 and "disk full", as a full disk would.
class SinkStream : public CNerStream {
public:
    SinkStream(size_t room, std::string* bytes) : m_room(room), m_bytes(bytes) {}
    bool Open(bool bRead, DWORD& err, CStringW& errText) override {
        if (!CNerStream::Open(bRead, err, errText))
            return false;
        m_bOpen = true;
        return true;
    }
    bool GetChar(BYTE&, DWORD& err, CStringW& errText) override {
        err = NER::kNerStreamErr;
        errText = u"sink cannot be read";
        return false;
    }
    bool PutChar(BYTE ch, DWORD& err, CStringW& errText) override {
        if (m_bytes->size() >= m_room) {
            err = 112;
            errText = u"disk full";
            return false;
        }
        *m_bytes += static_cast<char>(ch);
        return true;
    }
    bool Close(DWORD&, CStringW&) override {
        ResetState();
        return true;
    }

private:
    size_t m_room;
    std::string* m_bytes;
};

// A read-only stream that hands its bytes up in blocks of a fixed size through its read
// window, as a file read in blocks does: the layers above may take whole blocks from it.
class BlockStream : public CNerStream {
public:
    BlockStream(std::string bytes, size_t block) : m_bytes(std::move(bytes)), m_block(block) {}
    bool Open(bool bRead, DWORD& err, CStringW& errText) override {
        if (!bRead || !CNerStream::Open(bRead, err, errText))
            return false;
        m_bOpen = true;
        return true;
    }
    bool GetChar(BYTE& ch, DWORD& err, CStringW& errText) override {
        if (TakePushedBack(ch))
            return true;
        if (m_pWindow == m_pWindowEnd) {
            if (m_next >= m_bytes.size()) {
                err = NER::kNerStreamEnd;
                errText = u"End of file";
                return false;
            }
            const size_t n = std::min(m_block, m_bytes.size() - m_next);
            m_pWindow = reinterpret_cast<const BYTE*>(m_bytes.data()) + m_next;
            m_pWindowEnd = m_pWindow + n;
            m_next += n;
        }
        ch = *m_pWindow++;
        ++m_nPos;
        return true;
    }
    bool PutChar(BYTE, DWORD& err, CStringW& errText) override {
        err = NER::kNerStreamErr;
        errText = u"read only";
        return false;
    }
    bool Close(DWORD&, CStringW&) override {
        ResetState();
        return true;
    }

private:
    std::string m_bytes;
    size_t m_block;
    size_t m_next = 0; // the first byte not yet in a window
};

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

} // namespace layertest
