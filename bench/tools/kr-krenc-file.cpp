// Encrypts a file into the krencst1 format or decrypts one back, for bench/krenc_bench.sh:
//   kr-krenc-file write|read METHOD IN OUT PASSWORD [file|block]
// The stream below the encryption is the library's file stream ("file"), or a plain descriptor
// stream moving blocks ("block"), which times the layer alone.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "portable/formats/ner-stream-krenc.h"
#include "portable/system/ner-path.h"

namespace {

// Copies one file to another through the krencst1 encryption stream, encrypting on write and
// decrypting on read. On write, main reads plain blocks from a descriptor and puts them into the
// encrypting stream, which lies over the inner stream made by OpenInner. On read the inner stream
// is the source, and the decrypted chunks go straight to a descriptor. The written data is
// complete only after the outer stream's Close succeeds, so its result decides the exit code.
constexpr size_t kBlock = 1 << 20;

// A file descriptor read into a window or written through a buffer, a block at a time.
class BlockFileStream : public CNerStream {
public:
    explicit BlockFileStream(const char* path) : m_path(path), m_buffer(new BYTE[kBlock]) {}
    ~BlockFileStream() override {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Open(bool bRead, DWORD& err, CStringW& errText) override {
        if (!CNerStream::Open(bRead, err, errText))
            return false;
        // Writing truncates an existing output file, and a newly created one gets owner-only
        // permissions.
        m_fd = bRead ? ::open(m_path.c_str(), O_RDONLY)
                     : ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (m_fd < 0) {
            err = NER::kNerStreamErr;
            errText = u"cannot open the file";
            return false;
        }
        m_bOpen = true;
        return true;
    }
    bool GetChar(BYTE& ch, DWORD& err, CStringW& errText) override {
        // A pushed-back byte comes before the window, since it precedes the window's next byte in
        // the stream.
        if (TakePushedBack(ch))
            return true;
        // The window is refilled only once it is used up, because the read overwrites the same
        // buffer from its start.
        if (m_pWindow == m_pWindowEnd) {
            const ssize_t n = ::read(m_fd, m_buffer.get(), kBlock);
            if (n <= 0) {
                err = NER::kNerStreamEnd;
                errText = u"end";
                return false;
            }
            m_pWindow = m_buffer.get();
            m_pWindowEnd = m_pWindow + n;
        }
        ch = *m_pWindow++;
        ++m_nPos;
        return true;
    }
    bool PutChar(BYTE ch, DWORD& err, CStringW& errText) override {
        return PutBytes(reinterpret_cast<const char*>(&ch), 1, err, errText);
    }
    // Fills the buffer and flushes it the moment it is full, so after a successful call m_used is
    // below kBlock and the next copy has room. With 1,000,000 bytes held and 100,000 arriving,
    // 48,576 complete the block of 1,048,576, Flush empties it, and the other 51,424 stay
    // buffered.
    bool PutBytes(const char* p, int n, DWORD& err, CStringW& errText) override {
        while (n > 0) {
            const size_t take = std::min(static_cast<size_t>(n), kBlock - m_used);
            std::memcpy(m_buffer.get() + m_used, p, take);
            m_used += take;
            p += take;
            n -= static_cast<int>(take);
            if (m_used == kBlock && !Flush(err, errText))
                return false;
        }
        return true;
    }
    bool Close(DWORD& err, CStringW& errText) override {
        // The flush must come while the descriptor is still open: it writes the last partial
        // block. A read stream has nothing to flush.
        const bool ok = m_bRead || Flush(err, errText);
        ::close(m_fd);
        // Keeps the destructor from closing the same descriptor number a second time.
        m_fd = -1;
        ResetState();
        return ok;
    }

private:
    bool Flush(DWORD& err, CStringW& errText) {
        // An empty buffer counts as success without a write, as when the data ended exactly on a
        // block boundary. A short write is treated as a failure.
        if (m_used > 0 && ::write(m_fd, m_buffer.get(), m_used) != static_cast<ssize_t>(m_used)) {
            err = NER::kNerStreamErr;
            errText = u"write failed";
            return false;
        }
        m_used = 0;
        return true;
    }

    std::string m_path;
    std::unique_ptr<BYTE[]> m_buffer;
    // Bytes waiting in m_buffer to be written; stays 0 on a read stream, where the buffer backs
    // the window instead.
    size_t m_used = 0;
    int m_fd = -1;
};

CNerStream* OpenInner(const char* path, bool read, bool block, DWORD& err, CStringW& text) {
    CNerStreamPtr s(block ? static_cast<CNerStream*>(new BlockFileStream(path))
                          : new CNerFileStream(NER::NerPathFromNative(path)));
    if (!s->Open(read, err, text))
        return nullptr;
    // Detach hands the opened stream to the caller, so the local pointer doesn't release it on
    // return.
    return s.Detach();
}

int Report(const CStringW& text) {
    std::string s;
    // Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair prints as two.
    for (const char16_t* p = text.GetString(); *p; ++p)
        s += *p < 128 ? static_cast<char>(*p) : '?';
    std::fprintf(stderr, "kr-krenc-file: %s\n", s.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: kr-krenc-file write|read METHOD IN OUT PASSWORD [file|block]\n");
        return 2;
    }
    const bool write = std::strcmp(argv[1], "write") == 0;
    const uint32_t method = static_cast<uint32_t>(std::atoi(argv[2]));
    // Without the last argument the block stream is used.
    const bool block = argc < 7 || std::strcmp(argv[6], "block") == 0;
    DWORD err = 0;
    CStringW text;
    std::unique_ptr<BYTE[]> buffer(new BYTE[kBlock]);
    if (write) {
        const int in = ::open(argv[3], O_RDONLY);
        CNerStream* inner = OpenInner(argv[4], false, block, err, text);
        if (in < 0 || inner == nullptr)
            return Report(u"cannot open the files");
        CNerStreamPtr s;
        if (!NerOpenEncryptedWriteStreamEx(inner, CStringA(argv[5]), method, 1024, false, s, err, text))
            return Report(text);
        ssize_t n;
        while ((n = ::read(in, buffer.get(), kBlock)) > 0) {
            if (!s->PutBytes(reinterpret_cast<const char*>(buffer.get()), static_cast<int>(n), err, text))
                return Report(text);
        }
        ::close(in);
        // Close pushes out what is still buffered, so a full disk may show up only here.
        return s->Close(err, text) ? 0 : Report(text);
    }
    CNerStream* inner = OpenInner(argv[3], true, block, err, text);
    const int out = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (inner == nullptr || out < 0)
        return Report(u"cannot open the files");
    CNerStreamPtr s;
    uint32_t m = 0, iterations = 0;
    if (!NerOpenEncryptedReadStreamEx(inner, CStringA(argv[5]), s, m, iterations, err, text))
        return Report(text);
    for (;;) {
        CStringA chunk;
        // A call that returns false can still have delivered bytes, so the chunk is written before
        // ok is tested; otherwise the tail of the file would be lost.
        const bool ok = s->GetBytes(chunk, kBlock, err, text);
        if (chunk.GetLength() > 0 &&
            ::write(out, chunk.GetString(), static_cast<size_t>(chunk.GetLength())) != chunk.GetLength())
            return Report(u"write failed");
        if (!ok)
            break;
    }
    ::close(out);
    // The loop ends on any false result, and err tells the normal end of the stream from a real
    // failure.
    return err == NER::kNerStreamEnd ? 0 : Report(text);
}
