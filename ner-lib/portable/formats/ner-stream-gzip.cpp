// The gzip adapter (members of CNerStream that keep a gzip container on the stream they are
// called on) and CNerGzipStream over it. Compressed input is taken from the read window of the
// stream below when it keeps one, else one byte at a time; either way only the bytes zlib
// consumed are taken, so nothing after a member's trailer is ever read.
#include "portable/formats/ner-stream-layers.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace NER {

namespace {

constexpr uint32_t kGzBufferBytes = 16384;
constexpr uint32_t kUserBufferBytes = 32768;
constexpr BYTE kGzMagic1 = 31;
constexpr BYTE kGzMagic2 = 139;
constexpr BYTE kGzDeflate = 8;
constexpr BYTE kGzOsNtfs = 11;

// The zlib results the state records.
constexpr int kGzGood = 0;
constexpr int kGzStreamEnd = 1;
constexpr int kGzDamaged = -3;
constexpr int kGzInputFailed = -1;

bool Fail(DWORD kind, const char16_t* text, DWORD& err, CStringW& errText) {
    err = kind;
    errText = text;
    return false;
}

} // namespace

struct NerGzState {
    z_stream zs{};
    bool zStarted = false;
    int error = kGzGood;
    bool inputEnded = false;
    std::unique_ptr<BYTE[]> buffer;
    uLong crc = 0;
    char mode = 0; // 'r' or 'w'
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    // Reading: the failure of the stream below, kept to report it once the bytes decoded
    // before it have been delivered.
    DWORD inputErr = 0;
    CStringW inputErrText;

    ~NerGzState() {
        if (zStarted) {
            if (mode == 'w')
                deflateEnd(&zs);
            else
                inflateEnd(&zs);
        }
    }
};

void CNerGzipStream::StateDeleter::operator()(NerGzState* state) const {
    delete state;
}

// ---- the adapter ------------------------------------------------------------------------------

NerGzState* CNerStream::GzOpen(const char* mode, DWORD& err, CStringW& errText) {
    char direction = 0;
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
    for (const char* p = mode != nullptr ? mode : ""; *p != 0; ++p) {
        if (*p >= '0' && *p <= '9')
            level = *p - '0';
        else if (*p == 'r')
            direction = 'r';
        else if (*p == 'w' || *p == 'a')
            direction = 'w';
        else if (*p == 'f')
            strategy = Z_FILTERED;
        else if (*p == 'h')
            strategy = Z_HUFFMAN_ONLY;
        else if (*p == 'R')
            strategy = Z_RLE;
    }
    if (direction == 0) {
        Fail(kNerStreamErr, u"Bad GZIP mode", err, errText);
        return nullptr;
    }

    std::unique_ptr<NerGzState> state(new (std::nothrow) NerGzState);
    if (state)
        state->buffer.reset(new (std::nothrow) BYTE[kGzBufferBytes]);
    if (!state || !state->buffer) {
        Fail(kNerStreamErr, u"GZIP out of memory", err, errText);
        return nullptr;
    }
    state->mode = direction;

    if (direction == 'w') {
        if (deflateInit2(&state->zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) {
            Fail(kNerStreamErr, u"GZIP cannot start deflating", err, errText);
            return nullptr;
        }
        state->zStarted = true;
        state->zs.next_out = state->buffer.get();
        state->zs.avail_out = kGzBufferBytes;
        const char header[10] = {static_cast<char>(kGzMagic1),
                                 static_cast<char>(kGzMagic2),
                                 kGzDeflate,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 kGzOsNtfs};
        if (!PutStringA(CStringA(header, 10), err, errText))
            return nullptr;
        return state.release();
    }

    if (inflateInit2(&state->zs, -MAX_WBITS) != Z_OK) {
        Fail(kNerStreamErr, u"GZIP cannot start inflating", err, errText);
        return nullptr;
    }
    state->zStarted = true;

    BYTE b1 = 0, b2 = 0;
    if (!GetChar(b1, err, errText) || !GetChar(b2, err, errText))
        return nullptr;
    if (b1 != kGzMagic1 || b2 != kGzMagic2) {
        Fail(kNerStreamErr, u"not ZIP file", err, errText);
        return nullptr;
    }
    // A byte the header lacks counts as -1: it fails the method check, and it ends the skipping
    // of the optional fields, whose loss then shows as cut data at the first read.
    DWORD eSkip = 0;
    CStringW sSkip;
    auto next = [&]() -> int {
        BYTE b;
        return GetChar(b, eSkip, sSkip) ? b : -1;
    };
    const int method = next();
    const int flags = next();
    if (method != kGzDeflate || flags < 0 || (flags & 0xE0) != 0) {
        Fail(kNerStreamErr, u"bad ZIP file", err, errText);
        return nullptr;
    }
    bool ended = false;
    for (int i = 0; i < 6 && !ended; ++i)
        ended = next() < 0;
    if (!ended && (flags & 0x04) != 0) {
        const int lo = next();
        const int hi = lo < 0 ? -1 : next();
        ended = hi < 0;
        for (int n = ended ? 0 : lo | (hi << 8); n > 0 && !ended; --n)
            ended = next() < 0;
    }
    for (int bit : {0x08, 0x10}) {
        if (!ended && (flags & bit) != 0) {
            for (int c = next(); c != 0; c = next()) {
                if (c < 0) {
                    ended = true;
                    break;
                }
            }
        }
    }
    if (!ended && (flags & 0x02) != 0)
        ended = next() < 0 || next() < 0;
    return state.release();
}

int CNerStream::GzRead(NerGzState* s, BYTE* buffer, uint32_t length, DWORD& err, CStringW& errText) {
    if (s == nullptr || s->mode != 'r') {
        Fail(kNerStreamErr, u"Stream error", err, errText);
        return -2;
    }
    if (s->error == kGzInputFailed) {
        err = s->inputErr;
        errText = s->inputErrText;
        return -1;
    }
    if (s->error == kGzDamaged) {
        Fail(kNerStreamErr, u"bad ZIP file", err, errText);
        return -1;
    }
    if (s->error == kGzStreamEnd) {
        Fail(kNerStreamEnd, u"End of ZIP file", err, errText);
        return 0;
    }
    if (length == 0)
        return 0;

    // A trailer number, low byte first; false when the data ends inside it.
    auto readNumber = [&](uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            BYTE b;
            DWORD e = 0;
            CStringW t;
            if (!GetChar(b, e, t))
                return false;
            value |= static_cast<uint32_t>(b) << (8 * i);
        }
        return true;
    };

    z_stream& zs = s->zs;
    zs.next_out = buffer;
    zs.avail_out = length;
    BYTE* counted = buffer;
    // Whether the input zlib holds is this stream's read window rather than the state's one
    // byte: bytes of the window are consumed only as far as zlib took them, so the bytes after
    // the member's trailer stay undelivered in the window, as when they are taken one by one.
    bool fromWindow = false;
    while (zs.avail_out > 0) {
        if (zs.avail_in == 0 && m_nPushedBack < 0 && m_pWindow != m_pWindowEnd) {
            zs.next_in = const_cast<BYTE*>(m_pWindow);
            zs.avail_in = WindowLeft();
            fromWindow = true;
        } else if (zs.avail_in == 0) {
            fromWindow = false;
            BYTE b;
            DWORD e = 0;
            CStringW t;
            if (!GetChar(b, e, t)) {
                s->inputEnded = true;
                if (e == kNerStreamEnd) {
                    // The data ends before the deflate data did: a cut file, not a shorter one.
                    s->error = kGzDamaged;
                } else {
                    s->error = kGzInputFailed;
                    s->inputErr = e;
                    s->inputErrText = t;
                }
                break;
            }
            s->buffer[0] = b;
            zs.next_in = s->buffer.get();
            zs.avail_in = 1;
            ++s->bytesIn;
        }
        const BYTE* before = zs.next_in;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (fromWindow) {
            const uint32_t taken = static_cast<uint32_t>(zs.next_in - before);
            m_pWindow += taken;
            m_nPos += taken;
            s->bytesIn += taken;
        }
        if (rc == Z_STREAM_END) {
            zs.avail_in = 0; // the trailer is read from the stream below
            s->crc = crc32(s->crc, counted, static_cast<uInt>(zs.next_out - counted));
            counted = zs.next_out;
            uint32_t crc = 0, size = 0;
            if (!readNumber(crc) || !readNumber(size) || crc != static_cast<uint32_t>(s->crc) ||
                size != static_cast<uint32_t>(zs.total_out))
                s->error = kGzDamaged;
            else
                s->error = kGzStreamEnd;
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            s->error = kGzDamaged;
            break;
        }
    }
    // zlib keeps no pointer into the window between calls: what it has not taken stays there.
    if (fromWindow)
        zs.avail_in = 0;
    s->crc = crc32(s->crc, counted, static_cast<uInt>(zs.next_out - counted));
    const int produced = static_cast<int>(zs.next_out - buffer);
    s->bytesOut += static_cast<uint64_t>(produced);
    if (produced > 0)
        return produced;
    // Nothing new: the failure met on the way is the answer.
    return GzRead(s, buffer, length, err, errText);
}

bool CNerStream::GzWrite(NerGzState* s, const BYTE* buffer, uint32_t length, DWORD& err, CStringW& errText) {
    if (s == nullptr || s->mode != 'w')
        return Fail(kNerStreamErr, u"GZIP stream error", err, errText);
    z_stream& zs = s->zs;
    zs.next_in = const_cast<BYTE*>(buffer);
    zs.avail_in = length;
    while (zs.avail_in > 0) {
        if (zs.avail_out == 0) {
            if (!PutBytes(reinterpret_cast<const char*>(s->buffer.get()), static_cast<int>(kGzBufferBytes),
                          err, errText))
                return false;
            zs.next_out = s->buffer.get();
            zs.avail_out = kGzBufferBytes;
        }
        if (deflate(&zs, Z_NO_FLUSH) != Z_OK)
            return Fail(kNerStreamErr, u"GZIP cannot compress", err, errText);
    }
    s->crc = crc32(s->crc, buffer, length);
    s->bytesIn += length;
    return true;
}

bool CNerStream::GzClose(NerGzState* s, DWORD& err, CStringW& errText) {
    if (s == nullptr)
        return Fail(kNerStreamErr, u"GZIP stream error", err, errText);
    std::unique_ptr<NerGzState> owned(s);
    if (s->mode != 'w')
        return true;
    z_stream& zs = s->zs;
    zs.next_in = nullptr;
    zs.avail_in = 0;
    for (;;) {
        const int rc = deflate(&zs, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return Fail(kNerStreamErr, u"GZIP cannot compress", err, errText);
        const uint32_t filled = kGzBufferBytes - zs.avail_out;
        if (!PutBytes(reinterpret_cast<const char*>(s->buffer.get()), static_cast<int>(filled), err, errText))
            return false;
        zs.next_out = s->buffer.get();
        zs.avail_out = kGzBufferBytes;
        if (rc == Z_STREAM_END)
            break;
    }
    const uint32_t trailer[2] = {static_cast<uint32_t>(s->crc), static_cast<uint32_t>(zs.total_in)};
    for (uint32_t value : trailer) {
        for (int i = 0; i < 4; ++i) {
            if (!PutChar(static_cast<BYTE>(value >> (8 * i)), err, errText))
                return false;
        }
    }
    return true;
}

bool CNerStream::GzAtEnd(const NerGzState* s) {
    return s != nullptr && s->mode == 'r' && (s->inputEnded || s->error == kGzStreamEnd);
}

// ---- CNerGzipStream ---------------------------------------------------------------------------

CNerGzipStream::CNerGzipStream() = default;

CNerGzipStream::~CNerGzipStream() {
    DWORD err = 0;
    CStringW text;
    Close(err, text);
    // A failed close may leave the state; it goes with its holder.
}

bool CNerGzipStream::Open(bool bRead, DWORD& err, CStringW& errText) {
    if (m_bOpen)
        return Fail(kNerStreamErr, u"Stream already open", err, errText);
    CNerStream::Open(bRead, err, errText);
    m_nNext = 0;
    m_nDecoded = 0;
    if (!m_pInner || !m_pInner->IsOpen() || m_pInner->IsReadMode() != bRead)
        return Fail(kNerStreamErr, u"Cannot open ZIP file: Dest not ZIP file", err, errText);
    NerGzState* state = m_pInner->GzOpen(bRead ? "rb" : "wb5", err, errText);
    if (state == nullptr) {
        CStringW text = errText;
        errText = u"Cannot open ZIP file: ";
        errText += text;
        return false;
    }
    m_pState.reset(state);
    m_bOpen = true;
    return true;
}

bool CNerGzipStream::GetChar(BYTE& ch, DWORD& err, CStringW& errText) {
    if (TakePushedBack(ch))
        return true;
    if (m_bEof)
        return Fail(kNerStreamEnd, u"Unexpected EOF in GetChar", err, errText);
    if (!m_bOpen || !m_bRead)
        return Fail(kNerStreamErr, u"not in read mode", err, errText);
    if (m_pWindow == m_pWindowEnd) {
        if (!m_pBuffer) {
            m_pBuffer.reset(new (std::nothrow) BYTE[kUserBufferBytes]);
            if (!m_pBuffer)
                return Fail(kNerStreamErr, u"Cannot get from ZIP file: out of memory", err, errText);
        }
        DWORD e = 0;
        CStringW t;
        const int n = m_pInner->GzRead(m_pState.get(), m_pBuffer.get(), kUserBufferBytes, e, t);
        if (n == 0 || (n < 0 && e == kNerStreamEnd)) {
            m_bEof = true;
            errText.Format(u"End of file at pos %d", m_nPos);
            err = kNerStreamEnd;
            return false;
        }
        if (n < 0) {
            err = e != 0 ? e : kNerStreamErr;
            errText = u"Cannot get from ZIP file: ";
            errText += t.IsEmpty() ? CStringW(u"bad ZIP file") : t;
            return false;
        }
        m_nDecoded += static_cast<uint32_t>(n);
        if (m_nDecoded > m_nReadLimit) {
            errText.Format(u"Cannot get from ZIP file: its data grows beyond %lld bytes",
                           static_cast<long long>(m_nReadLimit));
            err = kNerStreamErr;
            return false;
        }
        // The decoded block is the read window: the readers of the formats take their bytes
        // from it directly (NextChar), this function only when it runs dry.
        m_pWindow = m_pBuffer.get();
        m_pWindowEnd = m_pWindow + n;
    }
    ch = *m_pWindow++;
    ++m_nPos;
    return true;
}

uint64_t CNerGzipStream::GetReadLimit() const {
    const uint64_t base = CNerStream::GetReadLimit();
    if (m_nReadLimit == UINT64_MAX)
        return base;
    const uint64_t delivered = m_nDecoded - WindowLeft();
    const uint64_t left = delivered < m_nReadLimit ? m_nReadLimit - delivered : 0;
    return left < base ? left : base;
}

bool CNerGzipStream::IsEof() {
    return m_bEof || !m_pState;
}

bool CNerGzipStream::PutChar(BYTE ch, DWORD& err, CStringW& errText) {
    if (!m_bOpen || m_bRead)
        return Fail(kNerStreamErr, u"not in write mode", err, errText);
    if (!m_pBuffer) {
        m_pBuffer.reset(new (std::nothrow) BYTE[kUserBufferBytes]);
        if (!m_pBuffer)
            return Fail(kNerStreamErr, u"GZIP out of memory", err, errText);
    }
    if (m_nNext == kUserBufferBytes) {
        if (!m_pInner->GzWrite(m_pState.get(), m_pBuffer.get(), m_nNext, err, errText))
            return false;
        m_nNext = 0;
    }
    m_pBuffer[m_nNext++] = ch;
    ++m_nPos;
    return true;
}

// The same as PutChar byte by byte, a buffer's worth at a time.
bool CNerGzipStream::PutBytes(const char* p, int n, DWORD& err, CStringW& errText) {
    if (n <= 0)
        return true;
    if (!m_bOpen || m_bRead)
        return Fail(kNerStreamErr, u"not in write mode", err, errText);
    if (!m_pBuffer) {
        m_pBuffer.reset(new (std::nothrow) BYTE[kUserBufferBytes]);
        if (!m_pBuffer)
            return Fail(kNerStreamErr, u"GZIP out of memory", err, errText);
    }
    while (n > 0) {
        if (m_nNext == kUserBufferBytes) {
            if (!m_pInner->GzWrite(m_pState.get(), m_pBuffer.get(), m_nNext, err, errText))
                return false;
            m_nNext = 0;
        }
        const uint32_t room = kUserBufferBytes - m_nNext;
        const uint32_t take = static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room;
        std::memcpy(m_pBuffer.get() + m_nNext, p, take);
        m_nNext += take;
        m_nPos += take;
        p += take;
        n -= static_cast<int>(take);
    }
    return true;
}

bool CNerGzipStream::Close(DWORD& err, CStringW& errText) {
    if (!m_bOpen)
        return true;
    bool ok = true;
    if (!m_bRead && m_nNext > 0) {
        ok = m_pInner->GzWrite(m_pState.get(), m_pBuffer.get(), m_nNext, err, errText);
        m_nNext = 0;
    }
    // The adapter frees the state whatever happens; a failed write leaves no trailer to add.
    if (ok)
        ok = m_pInner->GzClose(m_pState.release(), err, errText);
    m_pState.reset();
    if (ok) {
        ok = m_pInner->Close(err, errText);
    } else {
        DWORD eIgnored = 0;
        CStringW sIgnored;
        m_pInner->Close(eIgnored, sIgnored);
    }
    ResetState();
    m_nNext = 0;
    return ok;
}

} // namespace NER
