// Tic: the compact typed format. Every value starts with the character of its form: "=" number,
// ":" counted string, "!" blob, "[" record, "{" array, "<" list.

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

bool FormatError(DWORD& err) {
    err = kNerStreamErr;
    return false;
}

bool IsDigit(BYTE c) {
    return c >= '0' && c <= '9';
}

// What went wrong in ReadNumber; the stream's own failure keeps its kind and text.
enum class NumberFault { Stream, Prefix, Terminator };

struct TicNumber {
    uint64_t magnitude = 0;
    bool negative = false;
    BYTE bad = 0; // the character the prefix or terminator check rejected
    NumberFault fault = NumberFault::Stream;
};

// The number form without the checks of its field type: the prefix, an optional "-" (when the
// type allows one), digits, the terminator. A digit that would take the magnitude beyond the
// limit of its sign ends the number there, so the terminator check rejects that digit.
bool ReadNumber(CNerStream& s, char prefix, char terminator, bool signAllowed, uint64_t maxPositive,
                uint64_t maxNegative, TicNumber& n, DWORD& err, CStringW& errText) {
    // A number that lies whole in the read window, as nearly every one of a state file does, is
    // parsed in place; any other case, and every fault, takes the byte-by-byte way below.
    uint32_t avail = 0;
    const BYTE* p = s.WindowBytes(avail);
    if (avail >= 2 && p[0] == static_cast<BYTE>(prefix)) {
        uint32_t i = 1;
        const bool negative = signAllowed && p[1] == '-';
        if (negative)
            ++i;
        const uint64_t limit = negative ? maxNegative : maxPositive;
        uint64_t magnitude = 0;
        bool fits = true;
        for (; i < avail && IsDigit(p[i]); ++i) {
            const uint64_t d = p[i] - '0';
            if (magnitude > (limit - d) / 10) {
                fits = false;
                break;
            }
            magnitude = magnitude * 10 + d;
        }
        if (fits && i < avail && p[i] == static_cast<BYTE>(terminator)) {
            s.TakeWindowBytes(i + 1);
            n.magnitude = magnitude;
            n.negative = negative;
            return true;
        }
    }
    BYTE c;
    if (!s.NextChar(c, err, errText))
        return false;
    if (c != static_cast<BYTE>(prefix)) {
        n.fault = NumberFault::Prefix;
        n.bad = c;
        return false;
    }
    if (signAllowed) {
        if (!s.PeekChar(c, err, errText))
            return false;
        if (c == '-') {
            s.NextChar(c, err, errText);
            n.negative = true;
        }
    }
    const uint64_t limit = n.negative ? maxNegative : maxPositive;
    for (;;) {
        if (!s.NextChar(c, err, errText))
            return false;
        if (!IsDigit(c))
            break;
        const uint64_t d = c - '0';
        if (n.magnitude > (limit - d) / 10)
            break;
        n.magnitude = n.magnitude * 10 + d;
    }
    if (c != static_cast<BYTE>(terminator)) {
        n.fault = NumberFault::Terminator;
        n.bad = c;
        return false;
    }
    return true;
}

constexpr uint64_t kInt64Max = 0x7FFFFFFFFFFFFFFFull;

// The texts of a failed UInt16 or UInt32 read; a failure of the stream itself keeps its own.
bool UnsignedNumberFailed(const TicNumber& n, uint32_t pos, char tag, DWORD& err, CStringW& errText) {
    if (n.fault == NumberFault::Prefix) {
        errText.Format(u"Posn %d: @%c: UInt prefix wrong: %c", pos, tag, static_cast<char>(n.bad));
        return FormatError(err);
    }
    if (n.fault == NumberFault::Terminator) {
        errText.Format(u"Posn %d: @%c: bad char %c after Int number. '|' expected.", pos, tag,
                       static_cast<char>(n.bad));
        return FormatError(err);
    }
    return false;
}

// A string or blob count must be neither negative nor more than the stream can still deliver.
bool CheckCount(CNerStream& s, int32_t count, const char16_t* format, char tag, DWORD& err,
                CStringW& errText) {
    if (count >= 0 && static_cast<uint64_t>(count) <= s.GetReadLimit())
        return true;
    errText.Format(format, s.GetPosition(), tag, count);
    return FormatError(err);
}

// Not NerHexDigitValue: a Tic escape is written with capitals only, so a small letter is no digit.
int HexValue(BYTE c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// ---- writers --------------------------------------------------------------------------------

bool CNerStream::PutTicBool(char tag, bool value, DWORD& err, CStringW& errText) {
    return PutChar(static_cast<BYTE>(tag), err, errText) && PutString(value ? "=1|" : "=0|", err, errText);
}

namespace {

// "<tag>=<value>|" (or "=<value>|" without the tag) rendered on the stack: a state file puts
// several of these for every item it records.
template <typename T>
int RenderTicNumber(char (&buf)[32], bool withTag, char tag, T value) {
    int n = 0;
    if (withTag)
        buf[n++] = tag;
    buf[n++] = '=';
    const std::to_chars_result r = std::to_chars(buf + n, buf + sizeof buf - 1, value);
    n = static_cast<int>(r.ptr - buf);
    buf[n++] = '|';
    return n;
}

template <typename T>
bool PutTicNumber(CNerStream& stream, char tag, T value, DWORD& err, CStringW& errText, bool withTag = true) {
    char buf[32];
    return stream.PutBytes(buf, RenderTicNumber(buf, withTag, tag, value), err, errText);
}

} // namespace

bool CNerStream::PutTicInt32(char tag, int32_t value, DWORD& err, CStringW& errText) {
    return PutTicNumber(*this, tag, value, err, errText);
}

bool CNerStream::PutTicInt32Value(int32_t value, DWORD& err, CStringW& errText) {
    return PutTicNumber(*this, 0, value, err, errText, false);
}

bool CNerStream::PutTicInt64(char tag, int64_t value, DWORD& err, CStringW& errText) {
    return PutTicNumber(*this, tag, value, err, errText);
}

bool CNerStream::PutTicUInt16(char tag, uint16_t value, DWORD& err, CStringW& errText) {
    if (value == 65535)
        return PutTicNumber(*this, tag, -1, err, errText);
    return PutTicNumber(*this, tag, value, err, errText);
}

bool CNerStream::PutTicUInt32(char tag, uint32_t value, DWORD& err, CStringW& errText) {
    if (value == 4294967295u)
        return PutTicNumber(*this, tag, -1, err, errText);
    if (value == 4294967294u)
        return PutTicNumber(*this, tag, -2, err, errText);
    return PutTicNumber(*this, tag, value, err, errText);
}

bool CNerStream::PutTicUInt64(char tag, uint64_t value, DWORD& err, CStringW& errText) {
    return PutTicNumber(*this, tag, value, err, errText);
}

bool CNerStream::PutTicStringA(const CStringA& value, DWORD& err, CStringW& errText) {
    char buf[32];
    int n = 0;
    buf[n++] = ':';
    n = static_cast<int>(std::to_chars(buf + n, buf + sizeof buf - 1, value.GetLength()).ptr - buf);
    buf[n++] = ':';
    return PutBytes(buf, n, err, errText) && PutStringA(value, err, errText) && PutChar('|', err, errText);
}

bool CNerStream::PutTicStringW(const CStringW& value, DWORD& err, CStringW& errText) {
    return PutTicStringA(NerWideToUtf8(value), err, errText);
}

bool CNerBlob::PutTic(CNerStream& stream, DWORD& err, CStringW& errText) const {
    static const char kHex[] = "0123456789ABCDEF";
    CStringA text;
    text.Format("!%d<", static_cast<int32_t>(m_nCount));
    for (uint32_t i = 0; i < m_nCount; ++i) {
        const BYTE b = m_pData[i];
        if (b < 32 || b > 126 || b == '\\') {
            text.AppendChar('\\');
            text.AppendChar(kHex[b >> 4]);
            text.AppendChar(kHex[b & 15]);
        } else {
            text.AppendChar(static_cast<char>(b));
        }
    }
    text.AppendChar('>');
    return stream.PutStringA(text, err, errText);
}

// ---- readers --------------------------------------------------------------------------------

bool CNerStream::GetTicPrefix(char expected, DWORD& err, CStringW& errText) {
    BYTE c;
    if (!NextChar(c, err, errText))
        return false;
    if (c == static_cast<BYTE>(expected))
        return true;
    errText.Format(u"GetTicPrefix: Posn %d: bad type '%c' (%X), '%c' expected", m_nPos, static_cast<char>(c),
                   c, expected);
    return FormatError(err);
}

bool CNerStream::GetTicBool(char tag, bool& value, DWORD& err, CStringW& errText) {
    BYTE c;
    if (!NextChar(c, err, errText))
        return false;
    if (c != '=') {
        errText.Format(u"Posn %d: @%c: Bool prefix wrong: %c", m_nPos, tag, static_cast<char>(c));
        return FormatError(err);
    }
    if (!NextChar(c, err, errText))
        return false;
    if (c < '0' || c > '2') {
        errText.Format(u"Posn %d: @%c: bad char %c, '0/1' expected", m_nPos, tag, static_cast<char>(c));
        return FormatError(err);
    }
    const bool result = c == '1';
    if (!NextChar(c, err, errText))
        return false;
    if (c != '|') {
        errText.Format(u"Posn %d: @%c: bad char %c after Int number, '|' expected", m_nPos, tag,
                       static_cast<char>(c));
        return FormatError(err);
    }
    value = result;
    return true;
}

bool GetTicInt32No(CNerStream& stream, char tag, char prefix, char terminator, int32_t& value, DWORD& err,
                   CStringW& errText) {
    TicNumber n;
    if (!ReadNumber(stream, prefix, terminator, true, 0x7FFFFFFFu, 0x80000000u, n, err, errText)) {
        if (n.fault == NumberFault::Prefix) {
            errText.Format(u"Posn %d: @%c: Int prefix wrong '%c', expected '%c'", stream.GetPosition(), tag,
                           static_cast<char>(n.bad), prefix);
            return FormatError(err);
        }
        if (n.fault == NumberFault::Terminator) {
            errText.Format(u"GetTicInt32No: posn %d: bad char %X after Int number, '|' expected",
                           stream.GetPosition(), n.bad);
            return FormatError(err);
        }
        return false;
    }
    value = n.negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(n.magnitude))
                       : static_cast<int32_t>(n.magnitude);
    return true;
}

bool CNerStream::GetTicInt32(char tag, int32_t& value, DWORD& err, CStringW& errText) {
    return GetTicInt32No(*this, tag, '=', '|', value, err, errText);
}

bool CNerStream::GetTicInt64(char tag, int64_t& value, DWORD& err, CStringW& errText) {
    TicNumber n;
    if (!ReadNumber(*this, '=', '|', true, kInt64Max, kInt64Max + 1, n, err, errText)) {
        if (n.fault == NumberFault::Prefix) {
            errText.Format(u"Posn %d: @%c: UInt prefix wrong: %c", m_nPos, tag, static_cast<char>(n.bad));
            return FormatError(err);
        }
        if (n.fault == NumberFault::Terminator) {
            errText.Format(u"Posn %d: @%c: bad char %X after UInt64 number. '|' expected", m_nPos, tag,
                           n.bad);
            return FormatError(err);
        }
        return false;
    }
    value = static_cast<int64_t>(n.negative ? 0 - n.magnitude : n.magnitude);
    return true;
}

bool CNerStream::GetTicUInt16(char tag, uint16_t& value, DWORD& err, CStringW& errText) {
    TicNumber n;
    if (!ReadNumber(*this, '=', '|', true, 65535, 65535, n, err, errText)) {
        return UnsignedNumberFailed(n, m_nPos, tag, err, errText);
    }
    if (n.negative) {
        if (n.magnitude != 1) {
            errText.Format(u"Posn %d: @%c: negative number %d where unsigned expected.", m_nPos, tag,
                           -static_cast<int32_t>(n.magnitude));
            return FormatError(err);
        }
        value = 65535;
        return true;
    }
    value = static_cast<uint16_t>(n.magnitude);
    return true;
}

bool CNerStream::GetTicUInt32(char tag, uint32_t& value, DWORD& err, CStringW& errText) {
    TicNumber n;
    // A negative magnitude beyond the 32-bit signed range cannot even be shown in the error
    // text, so it counts as a number that does not fit.
    if (!ReadNumber(*this, '=', '|', true, 0xFFFFFFFFu, 0x80000000u, n, err, errText)) {
        return UnsignedNumberFailed(n, m_nPos, tag, err, errText);
    }
    if (n.negative) {
        if (n.magnitude < 1 || n.magnitude > 3) {
            errText.Format(u"Posn %d: @%c: negative number %d where unsigned expected", m_nPos, tag,
                           static_cast<int32_t>(0u - static_cast<uint32_t>(n.magnitude)));
            return FormatError(err);
        }
        value = static_cast<uint32_t>(0x100000000ull - n.magnitude);
        return true;
    }
    value = static_cast<uint32_t>(n.magnitude);
    return true;
}

bool CNerStream::GetTicUInt64(char tag, uint64_t& value, DWORD& err, CStringW& errText) {
    TicNumber n;
    if (!ReadNumber(*this, '=', '|', false, ~0ull, 0, n, err, errText)) {
        if (n.fault == NumberFault::Prefix) {
            errText.Format(u"Posn %d: @%c: UInt prefix wrong: %c", m_nPos, tag, static_cast<char>(n.bad));
            return FormatError(err);
        }
        if (n.fault == NumberFault::Terminator) {
            errText.Format(u"Posn %d: @%c: bad char %X after UInt64 number. '|' expected", m_nPos, tag,
                           n.bad);
            return FormatError(err);
        }
        return false;
    }
    value = n.magnitude;
    return true;
}

namespace {

// The count of a counted string, checked against what the stream can still deliver.
bool GetTicStringCount(CNerStream& s, char tag, uint32_t& count, DWORD& err, CStringW& errText) {
    int32_t n = 0;
    if (!GetTicInt32No(s, tag, ':', ':', n, err, errText))
        return false;
    if (!CheckCount(s, n, u"Posn %d: @%c: bad string length %d", tag, err, errText))
        return false;
    count = static_cast<uint32_t>(n);
    return true;
}

bool GetTicStringEnd(CNerStream& s, char tag, DWORD& err, CStringW& errText) {
    BYTE c;
    if (!s.NextChar(c, err, errText))
        return false;
    if (c != '|') {
        errText.Format(u"Posn %d: @%c: string delimiter wrong: %c", s.GetPosition(), tag,
                       static_cast<char>(c));
        return FormatError(err);
    }
    return true;
}

} // namespace

bool CNerStream::GetTicStringA(char tag, CStringA& value, DWORD& err, CStringW& errText) {
    uint32_t count = 0;
    if (!GetTicStringCount(*this, tag, count, err, errText))
        return false;
    CStringA bytes;
    if (!GetBytes(bytes, count, err, errText) || !GetTicStringEnd(*this, tag, err, errText))
        return false;
    value = bytes;
    return true;
}

bool CNerStream::GetTicBytes(char tag, std::string& value, DWORD& err, CStringW& errText) {
    uint32_t count = 0;
    if (!GetTicStringCount(*this, tag, count, err, errText))
        return false;
    value.resize(count);
    uint32_t got = 0;
    if (!GetBlock(reinterpret_cast<BYTE*>(value.data()), count, got, err, errText)) {
        value.resize(got);
        return false;
    }
    return GetTicStringEnd(*this, tag, err, errText);
}

bool CNerStream::GetTicStringW(char tag, CStringW& value, DWORD& err, CStringW& errText) {
    CStringA bytes;
    if (!GetTicStringA(tag, bytes, err, errText))
        return false;
    CStringW decoded;
    if (!NerUtf8ToWideChecked(bytes, decoded, errText))
        return FormatError(err);
    value = decoded;
    return true;
}

bool CNerBlob::SetData(const void* data, uint32_t count) {
    Free();
    if (count == 0)
        return true;
    m_pData = static_cast<BYTE*>(std::malloc(count));
    if (m_pData == nullptr)
        return false;
    if (data != nullptr)
        std::memcpy(m_pData, data, count);
    else
        std::memset(m_pData, 0, count);
    m_nCount = count;
    return true;
}

void CNerBlob::Free() {
    std::free(m_pData);
    m_pData = nullptr;
    m_nCount = 0;
}

bool CNerBlob::operator==(const CNerBlob& other) const {
    return m_nCount == other.m_nCount &&
           (m_nCount == 0 || std::memcmp(m_pData, other.m_pData, m_nCount) == 0);
}

bool CNerBlob::GetTic(CNerStream& stream, DWORD& err, CStringW& errText) {
    Free();
    int32_t count = 0;
    if (!GetTicInt32No(stream, 'z', '!', '<', count, err, errText))
        return false;
    if (!CheckCount(stream, count, u"Posn %d: @%c: bad blob length %d", 'z', err, errText))
        return false;
    if (!SetData(nullptr, static_cast<uint32_t>(count))) {
        errText.Format(u"Posn %d: cannot allocate a blob of %d bytes", stream.GetPosition(), count);
        return FormatError(err);
    }
    for (int32_t i = 0; i < count; ++i) {
        BYTE c;
        if (!stream.NextChar(c, err, errText)) {
            Free();
            return false;
        }
        if (c == '\\') {
            BYTE h1, h2;
            if (!stream.NextChar(h1, err, errText)) {
                Free();
                return false;
            }
            if (HexValue(h1) < 0) {
                Free();
                errText = u"bad hex char c1";
                return FormatError(err);
            }
            if (!stream.NextChar(h2, err, errText)) {
                Free();
                return false;
            }
            if (HexValue(h2) < 0) {
                Free();
                errText = u"bad hex char c2";
                return FormatError(err);
            }
            c = static_cast<BYTE>(HexValue(h1) * 16 + HexValue(h2));
        }
        m_pData[i] = c;
    }
    BYTE c;
    if (!stream.NextChar(c, err, errText)) {
        Free();
        return false;
    }
    if (c != '>') {
        Free();
        errText.Format(u"Posn %d: blob delimiter wrong: %c", stream.GetPosition(), static_cast<char>(c));
        return FormatError(err);
    }
    return true;
}

// ---- skipping -------------------------------------------------------------------------------

bool CNerStream::SkipTicValue(char tag, DWORD& err, CStringW& errText) {
    return SkipTicValueAt(tag, 0, err, errText);
}

// depth counts the records, arrays and lists around the value; the input is outside data, so
// the recursion is bounded.
bool CNerStream::SkipTicValueAt(char tag, int depth, DWORD& err, CStringW& errText) {
    BYTE c;
    if (!NextChar(c, err, errText) || !UngetChar(c, err, errText))
        return false;
    const bool opens = c == '[' || c == '{' || c == '<';
    if (opens && depth >= kNerMaxSkipDepth) {
        errText.Format(u"Cannot skip: Posn %d: values nested deeper than %d levels", m_nPos,
                       kNerMaxSkipDepth);
        return FormatError(err);
    }
    switch (c) {
    case ':': {
        CStringA dropped;
        return GetTicStringA('?', dropped, err, errText);
    }
    case '=': {
        // The number form does not tell its width: an unknown field may hold any 64-bit value.
        TicNumber n;
        if (ReadNumber(*this, '=', '|', true, ~0ull, kInt64Max + 1, n, err, errText))
            return true;
        if (n.fault == NumberFault::Terminator) {
            errText.Format(u"GetTicInt32No: posn %d: bad char %X after Int number, '|' expected", m_nPos,
                           n.bad);
            return FormatError(err);
        }
        return false;
    }
    case '!': {
        // A blob is one of the value forms too; a record of a newer writer may hold one.
        CNerBlob dropped;
        return dropped.GetTic(*this, err, errText);
    }
    case '[':
        NextChar(c, err, errText);
        for (;;) {
            BYTE fieldTag;
            if (!NextChar(fieldTag, err, errText))
                return false;
            if (fieldTag == ']')
                return true;
            if (!SkipTicValueAt(static_cast<char>(fieldTag), depth + 1, err, errText))
                return false;
        }
    case '{': {
        NextChar(c, err, errText);
        uint32_t count = 0;
        if (!GetTicUInt32('{', count, err, errText))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            if (!SkipTicValueAt(tag, depth + 1, err, errText))
                return false;
            if (!NextChar(c, err, errText))
                return false;
            if (c != '|') {
                errText.Format(u"bad char after array element: %c", static_cast<char>(c));
                return FormatError(err);
            }
        }
        if (!NextChar(c, err, errText))
            return false;
        if (c != '}') {
            errText.Format(u"bad char after array: %c", static_cast<char>(c));
            return FormatError(err);
        }
        return true;
    }
    case '<':
        NextChar(c, err, errText);
        for (;;) {
            if (!NextChar(c, err, errText) || !UngetChar(c, err, errText))
                return false;
            if (c == '>') {
                NextChar(c, err, errText);
                return true;
            }
            if (c == '\n') {
                NextChar(c, err, errText);
                if (!NextChar(c, err, errText) || !UngetChar(c, err, errText))
                    return false;
            }
            if (!SkipTicValueAt(static_cast<char>(c), depth + 1, err, errText))
                return false;
        }
    default:
        errText.Format(u"Cannot skip: Posn %d: type='%X' name='%X'", m_nPos, c, static_cast<BYTE>(tag));
        return FormatError(err);
    }
}

} // namespace NER
