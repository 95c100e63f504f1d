/*
 * The base class supplies the reading and writing helpers that work over any variant, and two
 * variants supply the bytes: a local file and a caller's string. A read looks first at the
 * one-byte push-back slot, then at the read window if the variant keeps one, and only then calls
 * the variant's GetChar. Position and push-back move together, so a byte that is returned and read
 * again counts once. Open must succeed before bytes are moved, and a file being written needs a
 * successful Close; Abandon gives it up instead.
 */
#include "portable/formats/ner-stream.h"

#include "portable/system/ner-fileinfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/pathcodec.h"

namespace NER {

namespace {

// The result is false in every case, so a caller can set the error and return in one statement.
bool Fail(DWORD kind, const char16_t* text, DWORD& err, CStringW& errText) {
    err = kind;
    errText = text;
    return false;
}

} // namespace

// ---- CNerStream -----------------------------------------------------------------------------

void CNerStream::ResetState() {
    m_bOpen = false;
    m_bEof = false;
    m_nPushedBack = -1;
    m_nPos = 0;
    m_nLine = 0;
    m_pWindow = nullptr;
    m_pWindowEnd = nullptr;
}

// The attached inner stream is left alone, because a layer gets it before its own Open.
bool CNerStream::Open(bool bRead, DWORD& err, CStringW& errText) {
    if (m_bOpen)
        return Fail(kNerStreamErr, u"Stream already open", err, errText);
    m_bRead = bRead;
    m_bEof = false;
    m_nPushedBack = -1;
    m_nPos = 0;
    m_nLine = 0;
    m_pWindow = nullptr;
    m_pWindowEnd = nullptr;
    return true;
}

// The inner stream goes first, so the call reaches the bottom of the stack before this layer
// forgets its state. The inner stream stays attached, and its pointer deletes it later.
void CNerStream::Abandon() {
    if (m_pInner)
        m_pInner->Abandon();
    ResetState();
}

bool CNerStream::PutStringA(const CStringA& s, DWORD& err, CStringW& errText) {
    return PutBytes(s.GetString(), s.GetLength(), err, errText);
}

bool CNerStream::PutBytes(const char* p, int n, DWORD& err, CStringW& errText) {
    for (int i = 0; i < n; ++i) {
        if (!PutChar(static_cast<BYTE>(p[i]), err, errText))
            return false;
    }
    return true;
}

bool CNerStream::GetBytes(CStringA& out, uint32_t n, DWORD& err, CStringW& errText) {
    // The bound is tested while n is still unsigned, before the casts to int below.
    if (n > static_cast<uint32_t>(CStringHeader::MaxChars(1)))
        return Fail(kNerStreamErr, u"cannot read so many bytes at once", err, errText);
    char* p = out.GetBuffer(static_cast<int>(n));
    if (p == nullptr)
        return Fail(kNerStreamErr, u"out of memory for the bytes to read", err, errText);
    uint32_t got = 0;
    const bool ok = GetBlock(reinterpret_cast<BYTE*>(p), n, got, err, errText);
    // The length is set to what arrived even when the read failed, so the string holds those bytes
    // and nothing beyond them.
    out.ReleaseBuffer(static_cast<int>(got));
    return ok;
}

bool CNerStream::GetBlock(BYTE* p, uint32_t n, uint32_t& got, DWORD& err, CStringW& errText) {
    got = 0;
    while (got < n) {
        // A pushed-back byte precedes the window's bytes, so the window counts as empty until
        // GetChar has delivered it. With n = 10 and 4 bytes in the window, 4 are copied at once,
        // GetChar fetches the fifth, and the loop looks at the window again in case that call
        // refilled it.
        const uint32_t inWindow = m_nPushedBack < 0 ? WindowLeft() : 0;
        if (inWindow > 0) {
            const uint32_t take = inWindow < n - got ? inWindow : n - got;
            std::memcpy(p + got, m_pWindow, take);
            m_pWindow += take;
            m_nPos += take;
            got += take;
            continue;
        }
        BYTE ch;
        if (!GetChar(ch, err, errText))
            return false;
        p[got++] = ch;
    }
    return true;
}

// There is one slot, so a second push-back before the next read fails. At position 0 the unsigned
// position wraps round, and taking the byte back brings it to 0 again.
bool CNerStream::UngetChar(BYTE ch, DWORD& err, CStringW& errText) {
    if (m_nPushedBack >= 0)
        return Fail(kNerStreamErr, u"cannot unget char", err, errText);
    m_nPushedBack = ch;
    --m_nPos;
    return true;
}

bool CNerStream::GetCharSkipping(const char* set, BYTE& ch, DWORD& err, CStringW& errText) {
    for (;;) {
        if (!NextChar(ch, err, errText))
            return false;
        // strchr also finds the terminator of the set, so without the test for 0 a zero byte would
        // pass as a member of every set.
        if (ch == 0 || std::strchr(set, ch) == nullptr)
            return true;
    }
}

bool CNerStream::GetCharUntil(const char* set, BYTE& ch, DWORD& err, CStringW& errText) {
    for (;;) {
        if (!NextChar(ch, err, errText))
            return false;
        // For the same reason a zero byte is read past here and never ends the search.
        if (ch != 0 && std::strchr(set, ch) != nullptr)
            return true;
    }
}

bool CNerStream::PutCharRepeated(BYTE ch, int n, DWORD& err, CStringW& errText) {
    for (int i = 0; i < n; ++i) {
        if (!PutChar(ch, err, errText))
            return false;
    }
    return true;
}

bool CNerStream::PutString(const char* text, DWORD& err, CStringW& errText) {
    if (text == nullptr)
        return true;
    return PutBytes(text, static_cast<int>(std::strlen(text)), err, errText);
}

bool CNerStream::GetCharNoEofSlow(BYTE& ch, DWORD& err, CStringW& errText) {
    if (NextChar(ch, err, errText))
        return true;
    // Only the end of the data is reworded; another failure keeps the kind and text it came with.
    if (err == kNerStreamEnd)
        Fail(kNerStreamErr, u"Truncated data", err, errText);
    return false;
}

bool CNerStream::ReadBytes(BYTE* buffer, uint32_t n, DWORD& err, CStringW& errText) {
    for (uint32_t i = 0; i < n; ++i) {
        if (!GetCharNoEof(buffer[i], err, errText))
            return false;
    }
    return true;
}

// ---- CNerFileStream -------------------------------------------------------------------------

CNerFileStream::CNerFileStream(const CStringW& path) : m_sPath(path), m_file(32768) {}

CNerFileStream::~CNerFileStream() {
    // A write never closed is not known to be complete: the file keeps its old content.
    Abandon();
}

void CNerFileStream::Abandon() {
    // Also after a failed Close, which leaves the file open for this.
    m_file.Abandon();
    ResetState();
}

bool CNerFileStream::Open(bool bRead, DWORD& err, CStringW& errText) {
    // Tested here as well as in the base Open, which runs only after the file has been opened and
    // would be too late to protect a file in use.
    if (m_bOpen)
        return Fail(kNerStreamErr, u"Stream already open", err, errText);
    if (bRead) {
        if (!m_file.OpenRead(m_sPath, err, errText))
            return false;
    } else {
        // A read-only file is made writable so that it can be truncated and rewritten; a
        // missing file is simply created, and any other problem shows in the open below.
        DWORD eIgnored = 0;
        CStringW sIgnored;
        NerMakeWritable(m_sPath, eIgnored, sIgnored);
        if (!m_file.OpenWrite(m_sPath, false, kNerDefaultFileMode, err, errText))
            return false;
    }
    CNerStream::Open(bRead, err, errText);
    m_bOpen = true;
    return true;
}

bool CNerFileStream::GetChar(BYTE& ch, DWORD& err, CStringW& errText) {
    if (TakePushedBack(ch))
        return true;
    if (m_bEof)
        return Fail(kNerStreamEnd, u"Unexpected EOF in GetChar", err, errText);
    bool end = false;
    if (!m_file.GetByte(ch, end, err, errText))
        return false;
    if (end) {
        // 255 is also a valid data byte, so the end shows only in the false result and kind 19.
        ch = 255;
        errText.Format(u"End of file at pos %d", m_nPos);
        err = kNerStreamEnd;
        m_bEof = true;
        return false;
    }
    // Lines are counted only here, for bytes fresh from the file; a line feed pushed back and read
    // again returned earlier and is not counted twice.
    ++m_nPos;
    if (ch == 10)
        ++m_nLine;
    return true;
}

bool CNerFileStream::GetBlock(BYTE* p, uint32_t n, uint32_t& got, DWORD& err, CStringW& errText) {
    got = 0;
    if (n == 0)
        return true;
    // The pushed-back byte becomes p[0] and the file fills the rest. If n is 100 and the file then
    // gives 40 bytes and reports its end, got is 41 and the call fails with kind 19.
    if (TakePushedBack(p[0]))
        got = 1;
    if (got == n)
        return true;
    if (m_bEof)
        return Fail(kNerStreamEnd, u"Unexpected EOF in GetChar", err, errText);
    DWORD part = 0;
    bool end = false;
    const bool ok = m_file.GetBlock(p + got, n - got, part, end, err, errText);
    // Lines count the line feeds taken from the file, as GetChar counts them.
    m_nLine += static_cast<uint32_t>(std::count(p + got, p + got + part, BYTE{10}));
    // Added before the result is tested, so position and got are right for a partial block too.
    m_nPos += part;
    got += part;
    if (!ok)
        return false;
    if (end) {
        errText.Format(u"End of file at pos %d", m_nPos);
        err = kNerStreamEnd;
        m_bEof = true;
        return false;
    }
    return true;
}

bool CNerFileStream::PutChar(BYTE ch, DWORD& err, CStringW& errText) {
    if (m_bRead)
        return Fail(kNerStreamErr, u"not in write mode", err, errText);
    if (!m_file.PutByte(ch, err, errText))
        return false;
    ++m_nPos;
    return true;
}

bool CNerFileStream::PutBytes(const char* p, int n, DWORD& err, CStringW& errText) {
    if (m_bRead)
        return Fail(kNerStreamErr, u"not in write mode", err, errText);
    if (n <= 0)
        return true;
    DWORD put = 0;
    const bool ok =
        m_file.PutBlock(reinterpret_cast<const BYTE*>(p), static_cast<DWORD>(n), put, err, errText);
    m_nPos += put;
    return ok;
}

bool CNerFileStream::Close(DWORD& err, CStringW& errText) {
    if (!m_bOpen)
        return true;
    // After a failed flush the file is not closed here, but the stream already counts as closed.
    // CNerStreamPtr then skips Abandon, and the destructor's own call gives the write up.
    if (!m_bRead && !m_file.Flush(err, errText)) {
        ResetState();
        return false;
    }
    const bool ok = m_file.Close(err, errText);
    ResetState();
    return ok;
}

// ---- CNerStringStream -----------------------------------------------------------------------

uint32_t CNerStringStream::Left() const {
    const uint32_t length = static_cast<uint32_t>(m_pString->GetLength());
    // The comparison keeps the unsigned subtraction from wrapping if the string is shorter than
    // the index.
    const uint32_t fromString = m_nIndex < length ? length - m_nIndex : 0;
    return fromString + (m_nPushedBack >= 0 ? 1 : 0);
}

bool CNerStringStream::Open(bool bRead, DWORD& err, CStringW& errText) {
    if (!CNerStream::Open(bRead, err, errText))
        return false;
    m_nIndex = 0;
    m_bOpen = true;
    return true;
}

bool CNerStringStream::GetChar(BYTE& ch, DWORD& err, CStringW& errText) {
    if (TakePushedBack(ch))
        return true;
    if (m_nIndex >= static_cast<uint32_t>(m_pString->GetLength()))
        return Fail(kNerStreamEnd, u"end of string", err, errText);
    ch = static_cast<BYTE>(m_pString->GetString()[m_nIndex]);
    ++m_nIndex;
    ++m_nPos;
    return true;
}

bool CNerStringStream::IsEof() {
    // True as soon as nothing is left, whereas the file stream reports the end only after a read
    // has met it.
    return m_bRead && Left() == 0;
}

// All or nothing, unlike the base form: with 3 bytes left and n = 5 it fails, consumes nothing and
// leaves out as it was.
bool CNerStringStream::GetBytes(CStringA& out, uint32_t n, DWORD& err, CStringW& errText) {
    if (Left() < n)
        return Fail(kNerStreamEnd, u"end of string", err, errText);
    char* p = out.GetBuffer(static_cast<int>(n));
    if (p == nullptr)
        return Fail(kNerStreamErr, u"out of memory for the bytes to read", err, errText);
    uint32_t done = 0;
    // The index has already passed the pushed-back byte, so only the position counts it. After two
    // reads of "abcd" and one push-back, index is 2 and position 1; asking for 3 bytes takes the
    // slot and two from the string, leaving both at 4.
    if (n > 0 && m_nPushedBack >= 0) {
        p[done++] = static_cast<char>(m_nPushedBack);
        m_nPushedBack = -1;
    }
    std::memcpy(p + done, m_pString->GetString() + m_nIndex, n - done);
    m_nIndex += n - done;
    m_nPos += n;
    out.ReleaseBuffer(static_cast<int>(n));
    return true;
}

// Appending moves neither index nor position.
bool CNerStringStream::PutChar(BYTE ch, DWORD& /*err*/, CStringW& /*errText*/) {
    m_pString->AppendChar(static_cast<char>(ch));
    return true;
}

bool CNerStringStream::PutStringA(const CStringA& s, DWORD& /*err*/, CStringW& /*errText*/) {
    m_pString->AppendString(s);
    return true;
}

// The caller's string keeps its content; only the reading state is cleared.
bool CNerStringStream::Close(DWORD& /*err*/, CStringW& /*errText*/) {
    ResetState();
    m_nIndex = 0;
    return true;
}

uint64_t CNerStringStream::GetReadLimit() const {
    return Left();
}

// Whatever stack out held is abandoned if open, and deleted. The result of Open is dropped because
// a new stream is not open yet, the one case in which it fails.
void NerOpenStringReadStream(CStringA* s, CNerStreamPtr& out) {
    out.Reset(new CNerStringStream(s));
    DWORD err = 0;
    CStringW text;
    out->Open(true, err, text);
}

void NerOpenStringWriteStream(CStringA* s, CNerStreamPtr& out) {
    out.Reset(new CNerStringStream(s));
    DWORD err = 0;
    CStringW text;
    out->Open(false, err, text);
}

} // namespace NER
