// URL parsing and the escaping routines.
#include "portable/net/ner-url.h"

#include <string>

#include "platform/hexdigit.h"
#include "portable/base/ner-base.h"

namespace NER {

namespace {

// Holds one parsed URL as a fixed-size record and provides the escaping and decoding routines used
// beside it. Parse resets the record, walks the text once and hands each piece to the same setters
// callers can use, so their length limits also decide whether a URL is accepted. The scheme table
// supplies names and default ports, and its row number is the scheme index kept in the record.
// Escaping into a text goes through NerUrlEscapeBuf, with the flags making the difference between
// the wrappers. User and password take their own decoder, which Parse applies after it has split
// the authority.
struct SchemeEntry {
    const char16_t* name;
    uint32_t length;
    uint16_t port;
};

// The row order must match CNerUrl::Scheme, because SetScheme and Parse index the table with those
// values: row 3 is "https" and kSchemeHttps is 3. Port 0 stands for a scheme without a default
// port.
constexpr SchemeEntry kSchemes[] = {
    {u"ftp", 3, 21}, {u"gopher", 6, 70}, {u"http", 4, 80},  {u"https", 5, 443},
    {u"file", 4, 0}, {u"news", 4, 0},    {u"mailto", 6, 0}, {u"socks", 5, 1080},
};
constexpr int32_t kSchemeCount = static_cast<int32_t>(sizeof(kSchemes) / sizeof(kSchemes[0]));

// The work buffer of the parser holds one token; a token that passes this length fails the
// parse before it can overflow anything.
constexpr size_t kMaxToken = 2088;
// The text after a ":" inside the authority: a port or a password.
constexpr size_t kMaxSecondToken = 128;

// A user or password token as it is meant (NerUrlDecodeUserInfo); the record keeps it decoded.
CStringW DecodedUserInfo(const std::u16string& token) {
    return NerUrlDecodeUserInfo(CStringW(token.c_str()));
}

// Null counts as an empty text, so a setter called with null clears its component.
size_t Length(const char16_t* p) {
    size_t n = 0;
    if (p != nullptr)
        while (p[n] != 0)
            ++n;
    return n;
}

// Copies a text into a component that holds max units and its terminator.
bool SetComponent(char16_t* dst, uint32_t& length, int max, const char16_t* src) {
    const size_t n = Length(src);
    // The check comes before the first write, so a refused text leaves the old component whole.
    // The terminator has its own place, as the arrays are declared with max + 1 units: a host of
    // exactly 256 units still fits.
    if (n > static_cast<size_t>(max))
        return false;
    for (size_t i = 0; i < n; ++i)
        dst[i] = src[i];
    dst[n] = 0;
    length = static_cast<uint32_t>(n);
    return true;
}

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// Folds only A to Z. The last comparison is true only if both texts ended together, so "http" does
// not match "https".
bool EqualNoCase(const char16_t* a, const char16_t* b) {
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (Lower(*a) != Lower(*b))
            return false;
    return *a == *b;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// The port text as the C library's number reader takes it: leading blanks, a sign, the digits up
// to the first other character (none: 0). False for a negative value. Values past the 32-bit
// range stay at its top, like that reader.
bool ReadPort(const std::u16string& text, uint16_t& port) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // The clamp is applied after each digit, so value cannot overflow 64 bits however many
        // digits follow.
        value = value * 10 + (text[i] - u'0');
        if (value > 0x7FFFFFFF)
            value = 0x7FFFFFFF;
    }
    // "-0" passes as 0; "-1" is refused.
    if (negative && value != 0)
        return false;
    port = static_cast<uint16_t>(value & 0xFFFF);
    return true;
}

// Takes an unsigned byte so that UTF-8 bytes from 0x80 up fall under the range test. "/" and ":"
// are not in the list, so an escaped path keeps its separators.
bool IsUnsafe(unsigned char b) {
    if (b < 0x20 || b > 0x7E)
        return true;
    switch (b) {
    case ' ':
    case '"':
    case '`':
    case '#':
    case '$':
    case '%':
    case '&':
    case '+':
    case ',':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

// Escapes into a buffer of six times the input, which always suffices.
CStringA EscapeWithFlags(const CStringA& text, uint32_t flags) {
    if (text.IsEmpty())
        return CStringA();
    // A byte grows to three at most, so n bytes need at most 3n + 1 with the terminator, which is
    // below 6n from n = 1 on. An empty text would give size 0, without room for the terminator,
    // and is therefore answered earlier.
    const uint32_t size = static_cast<uint32_t>(text.GetLength()) * 6;
    CStringA out;
    char* buffer = out.GetBuffer(static_cast<int>(size));
    uint32_t count = 0;
    if (buffer == nullptr || !NerUrlEscapeBuf(text.GetString(), buffer, count, size, flags)) {
        out.ReleaseBuffer(0);
        NerAssertReport("ner-url", __LINE__, 0, u"NerUrlEscapeBuf", 1);
        return CStringA();
    }
    out.ReleaseBuffer(static_cast<int>(count));
    return out;
}

// Works in one pass into a separate text, so an added backslash is never escaped again: the two
// characters \" become the four characters \\\".
template <class S, class C>
S EscapeQuotes(const S& text) {
    S out;
    for (int i = 0; i < text.GetLength(); ++i) {
        const C c = text[i];
        if (c == C('\\') || c == C('"') || c == C('\''))
            out.AppendChar(C('\\'));
        out.AppendChar(c);
    }
    return out;
}

} // namespace

// ---- CNerUrl --------------------------------------------------------------------------------

CNerUrl::CNerUrl() {
    // The arrays have no initialisers and SetScheme writes only the scheme and port, so Reset must
    // run first.
    Reset();
    SetScheme(kSchemeHttp);
}

void CNerUrl::Reset() {
    m_szScheme[0] = m_szHost[0] = m_szUser[0] = m_szPassword[0] = m_szPath[0] = m_szExtra[0] = 0;
    m_nPort = 0;
    m_nScheme = kSchemeUnknown;
    m_nSchemeLength = m_nHostLength = m_nUserLength = m_nPasswordLength = m_nPathLength = m_nExtraLength = 0;
}

bool CNerUrl::SetScheme(int32_t nScheme) {
    if (nScheme < 0 || nScheme >= kSchemeCount)
        return false;
    const SchemeEntry& e = kSchemes[nScheme];
    SetComponent(m_szScheme, m_nSchemeLength, kMaxScheme, e.name);
    m_nScheme = nScheme;
    m_nPort = e.port;
    return true;
}

bool CNerUrl::SetSchemeByName(const char16_t* pszScheme) {
    const char16_t* name = pszScheme != nullptr ? pszScheme : u"";
    for (int32_t i = 0; i < kSchemeCount; ++i) {
        if (EqualNoCase(name, kSchemes[i].name)) {
            // Keeps the caller's spelling: "HTTP" stays upper case while the index is that of
            // "http".
            SetComponent(m_szScheme, m_nSchemeLength, kMaxScheme, name);
            m_nScheme = i;
            m_nPort = kSchemes[i].port;
            return true;
        }
    }
    // Index and port change before the length is checked, so an unknown name that is too long
    // returns false with these two already altered. Parse resets the whole record in that case.
    m_nScheme = kSchemeUnknown;
    m_nPort = 0;
    return SetComponent(m_szScheme, m_nSchemeLength, kMaxScheme, name);
}

bool CNerUrl::SetHost(const char16_t* pszHost) {
    return SetComponent(m_szHost, m_nHostLength, kMaxHost, pszHost);
}

bool CNerUrl::SetUser(const char16_t* pszUser) {
    return SetComponent(m_szUser, m_nUserLength, kMaxUser, pszUser);
}

bool CNerUrl::SetPass(const char16_t* pszPassword) {
    if (Length(pszPassword) != 0 && m_nUserLength == 0)
        return false;
    return SetComponent(m_szPassword, m_nPasswordLength, kMaxPassword, pszPassword);
}

bool CNerUrl::SetPath(const char16_t* pszPath) {
    return SetComponent(m_szPath, m_nPathLength, kMaxPath, pszPath);
}

bool CNerUrl::SetExtra(const char16_t* pszExtra) {
    return SetComponent(m_szExtra, m_nExtraLength, kMaxExtra, pszExtra);
}

CStringW CNerUrl::GetPathAndExtra() const {
    CStringW s(m_szPath, static_cast<int>(m_nPathLength));
    if (m_nExtraLength != 0)
        s.Append(m_szExtra, static_cast<int>(m_nExtraLength));
    return s;
}

bool CNerUrl::Parse(const char16_t* pszUrl) {
    Reset();
    const char16_t* url = pszUrl != nullptr ? pszUrl : u"";
    const size_t n = Length(url);
    auto fail = [this] {
        Reset();
        return false;
    };

    std::u16string token;
    bool schemeSeen = false, userSeen = false, hostSeen = false, portSeen = false;
    size_t i = 0;
    while (i < n) {
        if (token.size() > kMaxToken)
            return fail();
        const char16_t c = url[i];
        // The first ":" always ends a scheme, known or not: "example:80" gives the unknown scheme
        // "example" and the host "80".
        if (c == u':' && !schemeSeen) {
            if (!SetSchemeByName(token.c_str()))
                return fail();
            schemeSeen = true;
            token.clear();
            ++i;
            if (i + 1 < n && url[i] == u'/' && url[i + 1] == u'/') {
                if (m_nScheme == kSchemeMailto)
                    return fail();
                i += 2;
            } else if (i < n && url[i] == u'/') {
                break; // the path begins at this "/"
            }
            if (m_nScheme == kSchemeFile)
                break; // a file path begins right after "file:" or "file://"
            continue;
        }
        if (c == u':') {
            // A port when it ends the authority, else the password of a user.
            size_t j = i + 1;
            while (j < n && url[j] != u'/' && url[j] != u'@')
                ++j;
            // Counts the raw text, before decoding: "%40" uses three of the 128 units here, but
            // one in SetPass.
            if (j - (i + 1) > kMaxSecondToken)
                return fail();
            const std::u16string second(url + i + 1, url + j);
            if (!portSeen && (j == n || url[j] == u'/')) {
                if (!SetHost(token.c_str()) || !ReadPort(second, m_nPort))
                    return fail();
                hostSeen = portSeen = true;
                token.clear();
                // Stays on the "/" so that the next round ends the authority and the path keeps
                // its leading slash.
                i = j;
                continue;
            }
            if (j < n && url[j] == u'@' && !userSeen) {
                // Decoding follows the split, so an escaped "@" or ":" in a user or password
                // cannot act as a separator.
                if (!SetUser(DecodedUserInfo(token).GetString()) ||
                    !SetPass(DecodedUserInfo(second).GetString()))
                    return fail();
                userSeen = true;
                token.clear();
                i = j + 1;
                continue;
            }
            return fail();
        }
        if (c == u'@') {
            if (userSeen || !SetUser(DecodedUserInfo(token).GetString()))
                return fail();
            userSeen = true;
            token.clear();
            ++i;
            continue;
        }
        // A "#" ends the authority as a "?" does: the fragment is part of the extra text, never
        // of the host.
        if (c == u'/' || c == u'?' || c == u'#') {
            if (!hostSeen) {
                if (!SetHost(token.c_str()))
                    return fail();
                hostSeen = true;
            }
            break;
        }
        token += c;
        ++i;
        if (i == n && !hostSeen) {
            if (!SetHost(token.c_str()))
                return fail();
            hostSeen = true;
        }
    }
    if (!schemeSeen)
        return fail();

    // The path runs to the first "?" or "#" (a file path to the end), the rest is extra.
    size_t pathEnd = i;
    if (m_nScheme == kSchemeFile) {
        pathEnd = n;
    } else {
        while (pathEnd < n && url[pathEnd] != u'?' && url[pathEnd] != u'#')
            ++pathEnd;
    }
    if (pathEnd > i) {
        const std::u16string path(url + i, url + pathEnd);
        if (!SetPath(path.c_str()))
            return fail();
    }
    if (pathEnd < n && !SetExtra(url + pathEnd))
        return fail();

    // These schemes end with port 0 even if the text named one; for the others a port read from
    // the text stands.
    if (m_nScheme == kSchemeFile || m_nScheme == kSchemeNews || m_nScheme == kSchemeMailto)
        m_nPort = 0;
    else if (!portSeen)
        m_nPort = m_nScheme >= 0 ? kSchemes[m_nScheme].port : 0;
    return true;
}

// ---- escaping -------------------------------------------------------------------------------

bool NerUrlEscapeBuf(const char* pszSource, char* pBuffer, uint32_t& count, uint32_t bufferSize,
                     uint32_t flags) {
    uint64_t needed = 0;
    // A null buffer makes this a measuring call: count is still filled, and the result is false.
    bool stopped = pBuffer == nullptr;
    bool escaping = true;
    for (const char* p = pszSource != nullptr ? pszSource : ""; *p != 0; ++p) {
        const unsigned char b = static_cast<unsigned char>(*p);
        if (needed >= bufferSize)
            stopped = true;
        // Runs before the byte is written, so the "?" or "#" itself and everything after it go out
        // unchanged. With kNerEscapeKeepQuery, "a b?c d" becomes "a%20b?c d" and count is 9.
        if (escaping && (((b == '?' || b == '#') && (flags & kNerEscapeKeepQueryAndFragment) != 0) ||
                         (b == '?' && (flags & kNerEscapeKeepQuery) != 0)))
            escaping = false;
        if (!IsUnsafe(b) || !escaping || (b == '%' && (flags & kNerEscapePercent) == 0)) {
            if (!stopped)
                pBuffer[needed] = static_cast<char>(b);
            needed += 1;
        } else if (b == ' ' && (flags & kNerEscapeSpaceAsPlus) != 0) {
            if (!stopped)
                pBuffer[needed] = '+';
            needed += 1;
        } else {
            // An escape is written whole or not at all, with a byte left for the terminator: size
            // 4 holds one escape, size 3 none. Once stopped is set it stays set, so no later byte
            // lands behind a gap, while needed goes on counting.
            if (needed + 3 >= bufferSize)
                stopped = true;
            if (!stopped) {
                static const char kHex[] = "0123456789ABCDEF";
                pBuffer[needed] = '%';
                pBuffer[needed + 1] = kHex[b >> 4];
                pBuffer[needed + 2] = kHex[b & 15];
            }
            needed += 3;
        }
    }
    if (!stopped && needed < bufferSize)
        pBuffer[needed] = 0;
    count = needed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(needed);
    // The second test catches plain bytes that fill the buffer exactly: "abcd" in 4 bytes never
    // sets stopped, yet has no terminator.
    return !stopped && needed + 1 <= bufferSize;
}

CStringA NerUrlEscapeA(const CStringA& text) {
    return EscapeWithFlags(text, kNerEscapePercent);
}

bool NerUrlEscapeFlags(const CStringA& input, CStringA& output, uint32_t flags) {
    // Input and output must be different objects, since this would empty the input too.
    output.Empty();
    if (input.IsEmpty())
        return true;
    output = EscapeWithFlags(input, flags);
    // The input is not empty here, so an empty result is EscapeWithFlags reporting failure.
    return !output.IsEmpty();
}

CStringA NerUrlEscape(const CStringW& text) {
    return NerUrlEscapeA(NerWideToUtf8(text));
}

CStringA NerUrlEscapeEx(bool bUtf8, const CStringW& text) {
    CStringA narrow;
    NerWideToNarrowEx(bUtf8, text, narrow);
    return NerUrlEscapeA(narrow);
}

CStringA NerFormEncode(const CStringA& text) {
    // A real "+" is itself unsafe and becomes "%2B", which keeps it apart from a space: "a b+c"
    // gives "a+b%2Bc".
    return EscapeWithFlags(text, kNerEscapeSpaceAsPlus | kNerEscapePercent);
}

CStringA NerFormDecode(const CStringA& text) {
    CStringA s(text);
    // Must precede the unescaping; otherwise a "+" decoded from "%2B" would turn into a space.
    s.ReplaceChar('+', ' ');
    return NerUrlUnescapeA(s);
}

CStringW NerUrlUnescapeUtf8(const CStringA& text) {
    CStringW wide;
    CStringW sErr;
    // Escaped bytes that are no UTF-8 come from a peer: the empty result for a text that is not
    // empty is the caller's sign to refuse it.
    if (!NerUtf8ToWideChecked(NerUrlUnescapeA(text), wide, sErr))
        return CStringW();
    return wide;
}

CStringW NerUrlDecodeUserInfo(const CStringW& text) {
    if (text.FindChar(u'%') < 0)
        return text;
    // Decodes bytes, not UTF-16 units, because one character may be spread over several escapes:
    // "%C3%A9" is a single letter.
    const CStringA bytes = NerWideToUtf8(text);
    const int n = bytes.GetLength();
    CStringA decoded;
    for (int i = 0; i < n; ++i) {
        const char c = bytes[i];
        const int high = c == '%' && i + 2 < n ? NerHexDigitValue(bytes[i + 1]) : -1;
        const int low = high >= 0 ? NerHexDigitValue(bytes[i + 2]) : -1;
        if (low >= 0 && high * 16 + low != 0) {
            decoded.AppendChar(static_cast<char>(high * 16 + low));
            // Skips both digits, so decoded output is not read again: "%2540" becomes "%40", not
            // "@".
            i += 2;
        } else {
            decoded.AppendChar(c);
        }
    }
    CStringW wide;
    CStringW sErr;
    return NerUtf8ToWideChecked(decoded, wide, sErr) ? wide : text;
}

bool NerNarrowToWideEx(bool bUtf8, const CStringA& input, CStringW& output, CStringW& sErr) {
    if (bUtf8)
        return NerUtf8ToWideChecked(input, output, sErr);
    // The legacy branch leaves the caller's sErr untouched.
    CStringW ignored;
    return NerMultiByteToWide(input.GetString(), input.GetLength(), kNerLegacyNameCodePage, true, output,
                              ignored);
}

void NerWideToNarrowEx(bool bUtf8, const CStringW& input, CStringA& output) {
    output = bUtf8 ? NerWideToUtf8(input) : NerWideToCodePage(input, kNerLegacyNameCodePage);
}

CStringW NerEscapeQuotesW(const CStringW& text) {
    return EscapeQuotes<CStringW, char16_t>(text);
}

CStringA NerEscapeQuotesA(const CStringA& text) {
    return EscapeQuotes<CStringA, char>(text);
}

} // namespace NER
