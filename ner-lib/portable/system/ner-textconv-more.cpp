// Code pages, wide buffers, hexadecimal text and the small text tools of ner-textconv.h.
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-utf8.h"

namespace NER {

namespace {

// Windows-1252 at 0x80-0x9F; 0 marks the five bytes that have no character.
constexpr char16_t kWin1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool KnownSingleByte(UINT codePage) {
    return codePage == kNerCodePageLatin1 || codePage == kNerCodePageWindows1252;
}

// The unit for one byte; 0 when the code page has no character for it.
char16_t DecodeByte(unsigned char b, UINT codePage) {
    if (codePage == kNerCodePageWindows1252 && b >= 0x80 && b <= 0x9F)
        return kWin1252High[b - 0x80];
    return b;
}

// The byte for one unit; 0 when the code page lacks the character.
unsigned char EncodeUnit(char16_t u, UINT codePage) {
    if (codePage == kNerCodePageWindows1252) {
        if (u >= 0x80 && u <= 0x9F)
            return 0; // these units are other characters' bytes in 1252
        if (u > 0xFF) {
            for (int i = 0; i < 32; ++i)
                if (kWin1252High[i] == u)
                    return static_cast<unsigned char>(0x80 + i);
            return 0;
        }
        return static_cast<unsigned char>(u);
    }
    return u <= 0xFF ? static_cast<unsigned char>(u) : 0;
}

template <class S>
S BytesToHex(const void* bytes, int count, bool lowerCase) {
    S out;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (!p || count <= 0)
        return out;
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    using T = typename S::XCHAR;
    T* buf = out.GetBuffer(count * 2);
    if (!buf)
        return out;
    for (int i = 0; i < count; ++i) {
        buf[2 * i] = static_cast<T>(digits[p[i] >> 4]);
        buf[2 * i + 1] = static_cast<T>(digits[p[i] & 15]);
    }
    out.ReleaseBufferSetLength(count * 2);
    return out;
}

bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Trims ASCII white space only: a byte such as 0xA0 is part of a UTF-8 character here.
CStringA TrimAscii(const CStringA& s) {
    const char* p = s.GetString();
    int begin = 0, end = s.GetLength();
    while (begin < end && IsAsciiSpace(p[begin]))
        ++begin;
    while (end > begin && IsAsciiSpace(p[end - 1]))
        --end;
    return CStringA(p + begin, end - begin);
}

bool StartsWithNoCase(const char* p, int len, const char* prefix) {
    int i = 0;
    for (; prefix[i]; ++i) {
        if (i >= len)
            return false;
        char a = p[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a + 32);
        if (a != prefix[i])
            return false;
    }
    return true;
}

void FillRandom(unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r < 0 && errno != EINTR) {
            break;
        }
    }
    if (got == n)
        return;
    // No kernel randomness: still unique within this process, which is what the callers need
    // from a GUID.
    NerAssertReport("ner-string-util", __LINE__, errno, u"getrandom", 1);
    static std::atomic<uint64_t> counter{0};
    uint64_t seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                    (static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
    for (size_t i = got; i < n; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        out[i] = static_cast<unsigned char>(seed >> 24);
    }
}

} // namespace

// ---- code pages -------------------------------------------------------------------------------

bool NerMultiByteToWide(const char* text, int length, UINT codePage, bool lenient, CStringW& result,
                        CStringW& sErr) {
    result.Empty();
    if (!text || length == 0 || text[0] == 0)
        return true;
    int len = 0;
    while ((length < 0 || len < length) && text[len])
        ++len;
    if (codePage == kNerCodePageUtf8)
        return NerUtf8ToWideChecked(text, len, result, sErr);
    if (!KnownSingleByte(codePage)) {
        sErr.Format(u"cannot convert text from code page %u: only the code pages 65001 (UTF-8), 28591 "
                    u"(Latin-1) and 1252 are known here",
                    codePage);
        return false;
    }
    char16_t* buf = result.GetBuffer(len + 1);
    if (!buf)
        return false;
    for (int i = 0; i < len; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        char16_t u = DecodeByte(b, codePage);
        if (u == 0) {
            if (!lenient) {
                result.ReleaseBufferSetLength(0);
                result.Empty();
                sErr.Format(u"byte %u at pos %d has no character in code page %u", static_cast<UINT>(b), i,
                            codePage);
                return false;
            }
            u = 0xFFFD;
        }
        buf[i] = u;
    }
    result.ReleaseBufferSetLength(len);
    return true;
}

CStringA NerWideToCodePage(const CStringW& text, UINT codePage) {
    if (codePage == kNerCodePageUtf8) {
        const int zero = text.FindChar(u'\0');
        return NerWideToUtf8(zero >= 0 ? text.Left(zero) : text);
    }
    CStringA out;
    if (!KnownSingleByte(codePage)) {
        NerAssertReport("ner-string-util", __LINE__, static_cast<int>(codePage), u"code page not supported",
                        1);
        return out;
    }
    const char16_t* p = text.GetString();
    int len = 0;
    while (len < text.GetLength() && p[len])
        ++len;
    if (len == 0)
        return out;
    char* buf = out.GetBuffer(len);
    if (!buf) {
        NerAssertReport("ner-string-util", __LINE__, 0, u"pBuf", 1);
        return out;
    }
    for (int i = 0; i < len; ++i) {
        const unsigned char b = EncodeUnit(p[i], codePage);
        buf[i] = b ? static_cast<char>(b) : '?';
    }
    out.ReleaseBufferSetLength(len);
    return out;
}

// ---- wide buffers -------------------------------------------------------------------------------

int NerCopyWideToBuf(const CStringW& text, char16_t* buffer, int capacity) {
    if (!buffer || capacity <= 0)
        return 0;
    return NerUtf16Sanitize(text.GetString(), text.GetLength(), buffer, capacity, nullptr, nullptr);
}

CStringW NerStringFromWideBuf(const char16_t* buffer, int count) {
    int n = 0;
    if (buffer)
        while ((count < 0 || n < count) && buffer[n])
            ++n;
    return CStringW(buffer, n);
}

bool NerIsLatin1(const CStringW& text) {
    const char16_t* p = text.GetString();
    for (int i = 0; i < text.GetLength(); ++i)
        if (p[i] > 255)
            return false;
    return true;
}

// ---- hexadecimal --------------------------------------------------------------------------------

CStringA NerBytesToHexA(const void* bytes, int count, bool lowerCase) {
    return BytesToHex<CStringA>(bytes, count, lowerCase);
}

CStringW NerBytesToHexW(const void* bytes, int count, bool lowerCase) {
    return BytesToHex<CStringW>(bytes, count, lowerCase);
}

// Each byte comes from its own two digits, so no value can run past a byte.
bool NerHexToBytes(const CStringW& hex, CNerArray<BYTE>& bytes) {
    const int n = hex.GetLength() / 2;
    if (!bytes.SetCount(static_cast<size_t>(n)))
        return false;
    const char16_t* p = hex.GetString();
    for (int i = 0; i < n; ++i) {
        const int high = NerHexDigitValue(p[2 * i]);
        const int low = NerHexDigitValue(p[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<BYTE>(high * 16 + low);
    }
    return true;
}

bool NerIsHexString(const char16_t* text, int count) {
    for (int i = 0; i < count; ++i)
        if (NerHexDigitValue(text[i]) < 0)
            return false;
    return true;
}

// ---- other texts --------------------------------------------------------------------------------

bool NerHtmlToText(const CStringA& html, CStringA& text, bool lfToBlank) {
    if (html.Find("<html>") < 0)
        return false;
    CStringA work = html;
    CStringA out = text;
    for (;;) {
        const int open = work.FindChar('<');
        if (open < 0)
            break;
        int close = work.FindChar('>', open + 1);
        const int tagEnd = close < 0 ? work.GetLength() : close + 1;
        const char* tag = work.GetString() + open;
        const int tagLength = tagEnd - open;

        // The text before any tag is taken, also before a script or a style block.
        if (open > 0) {
            CStringA piece = work.Left(open);
            if (lfToBlank)
                piece.Replace("\n", " ");
            piece = TrimAscii(piece);
            if (!piece.IsEmpty()) {
                out += ' ';
                out += piece;
            }
        }

        const char* blockEnd = nullptr;
        if (tagLength == 8 && StartsWithNoCase(tag, tagLength, "<script>"))
            blockEnd = "</script>";
        else if (StartsWithNoCase(tag, tagLength, "<style"))
            blockEnd = "</style>";
        if (blockEnd) {
            const int end = work.Find(blockEnd, tagEnd);
            if (end < 0)
                break;
            work = work.Mid(end + static_cast<int>(std::strlen(blockEnd)));
        } else {
            work = work.Mid(tagEnd);
        }
    }
    text = out;
    return true;
}

bool NerLooksLikeText(const void* bytes, int length) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (!p || length <= 0)
        return false;
    int suspicious = 0;
    for (int i = 0; i < length; ++i) {
        if (i + 3 < length && p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n')
            break;
        const unsigned char b = p[i];
        if (b >= 0xC2 && b <= 0xDF) {
            ++i; // a two-byte UTF-8 character: its second byte is not looked at
            continue;
        }
        if ((b < 32 && b != '\t' && b != '\n' && b != '\r') || b >= 128)
            ++suspicious;
    }
    return 20LL * suspicious < length;
}

CStringW NerNewGuidText() {
    unsigned char g[16];
    FillRandom(g, sizeof g);
    g[6] = static_cast<unsigned char>((g[6] & 0x0F) | 0x40); // version 4: random
    g[8] = static_cast<unsigned char>((g[8] & 0x3F) | 0x80); // the standard variant
    CStringW hex = NerBytesToHexW(g, 16, false);
    CStringW out(u"{");
    out += hex.Mid(0, 8);
    out += u'-';
    out += hex.Mid(8, 4);
    out += u'-';
    out += hex.Mid(12, 4);
    out += u'-';
    out += hex.Mid(16, 4);
    out += u'-';
    out += hex.Mid(20, 12);
    out += u'}';
    return out;
}

// Bit positions swapped in pairs (0,5), (1,7), (2,4), (3,6): a permutation that is its own
// inverse and moves every bit.
void NerScrambleBytes(void* bytes, int length) {
    unsigned char* p = static_cast<unsigned char*>(bytes);
    if (!p)
        return;
    static constexpr int kPairs[4][2] = {{0, 5}, {1, 7}, {2, 4}, {3, 6}};
    for (int i = 0; i < length; ++i) {
        const unsigned b = p[i];
        unsigned r = 0;
        for (const auto& pair : kPairs) {
            r |= ((b >> pair[0]) & 1u) << pair[1];
            r |= ((b >> pair[1]) & 1u) << pair[0];
        }
        p[i] = static_cast<unsigned char>(r);
    }
}

} // namespace NER
