// URLs of the network library: CNerUrl, the parsed form of a URL (scheme, user, password, host,
// port, path and the extra part of query and fragment) that the HTTP client, the proxy settings
// and the file-system backends split their URLs with; and the escaping routines beside it: one
// byte-level escaper driven by a flag word, its wrappers for narrow and wide text, form encoding
// and decoding, unescaping into narrow or wide text, the quote escaper of values placed between
// quotes, and the two text conversions chosen by a UTF-8 switch (servers with or without UTF-8
// names).
//
// CNerUrl is a plain record of fixed size that owns no heap memory; each component has a
// maximum length, and a URL whose component does not fit is refused as a whole.
//
// Threads: the free functions keep no state and may run on any thread at once; a CNerUrl is used
// by one thread at a time.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/system/ner-textconv.h"
#include "platform/types.h"

namespace NER {

// The flag bits of NerUrlEscapeBuf.
constexpr uint32_t kNerEscapeKeepQueryAndFragment = 0x20; // a "?" or "#" ends the escaping
constexpr uint32_t kNerEscapePercent = 0x40;              // "%" is escaped like any unsafe byte
constexpr uint32_t kNerEscapeSpaceAsPlus = 0x200;         // a space becomes "+" (forms)
constexpr uint32_t kNerEscapeKeepQuery = 0x400;           // a "?" ends the escaping

// The code page of servers that do not speak UTF-8 names: the Windows ANSI code page their
// clients wrote with. Its decoding never fails (a byte without a character becomes U+FFFD).
constexpr UINT kNerLegacyNameCodePage = kNerCodePageWindows1252;

class CNerUrl {
public:
    // The maximum lengths of the components, in UTF-16 units.
    static constexpr int kMaxScheme = 32;
    static constexpr int kMaxHost = 256;
    static constexpr int kMaxUser = 128;
    static constexpr int kMaxPassword = 128;
    static constexpr int kMaxPath = 2048;
    static constexpr int kMaxExtra = 2048;

    // The scheme indexes of the table (-1: a scheme outside it).
    enum Scheme : int32_t {
        kSchemeUnknown = -1,
        kSchemeFtp = 0,
        kSchemeGopher = 1,
        kSchemeHttp = 2,
        kSchemeHttps = 3,
        kSchemeFile = 4,
        kSchemeNews = 5,
        kSchemeMailto = 6,
        kSchemeSocks = 7,
    };

    // Scheme "http" and port 80, every other component empty.
    CNerUrl();

    // Scheme index -1, port 0, every text empty.
    void Reset();
    // Fills the record from a URL; false for a text that is not a URL, the record then reset. The
    // record is reset first, so the call is ResetAndParse. The user and the password are kept
    // with their percent-escapes decoded (NerUrlDecodeUserInfo): "a%40b" is the user "a@b".
    bool Parse(const char16_t* pszUrl);
    bool ResetAndParse(const char16_t* pszUrl) { return Parse(pszUrl); }

    // An index of the table: its name, length and default port. Any other index: false.
    bool SetScheme(int32_t nScheme);
    // The table's scheme of that name (any case), or index -1 and port 0; the text is kept as
    // given. False only for an unknown name longer than kMaxScheme.
    bool SetSchemeByName(const char16_t* pszScheme);
    // Each false, with nothing changed, for a text longer than the component's maximum; the
    // password also for a password without a user.
    bool SetHost(const char16_t* pszHost);
    bool SetUser(const char16_t* pszUser);
    bool SetPass(const char16_t* pszPassword);
    bool SetPath(const char16_t* pszPath);
    bool SetExtra(const char16_t* pszExtra);
    void SetPort(uint16_t nPort) { m_nPort = nPort; }

    const char16_t* GetSchemeName() const { return m_szScheme; }
    int32_t GetScheme() const { return m_nScheme; }
    const char16_t* GetHostName() const { return m_szHost; }
    const char16_t* GetUserName() const { return m_szUser; }
    const char16_t* GetPassword() const { return m_szPassword; }
    const char16_t* GetUrlPath() const { return m_szPath; }
    const char16_t* GetExtraInfo() const { return m_szExtra; }
    uint16_t GetPort() const { return m_nPort; }
    uint32_t GetSchemeNameLength() const { return m_nSchemeLength; }
    uint32_t GetHostNameLength() const { return m_nHostLength; }
    uint32_t GetUserNameLength() const { return m_nUserLength; }
    uint32_t GetPasswordLength() const { return m_nPasswordLength; }
    uint32_t GetUrlPathLength() const { return m_nPathLength; }
    uint32_t GetExtraInfoLength() const { return m_nExtraLength; }
    // The path followed by the extra part: the target of an HTTP request.
    CStringW GetPathAndExtra() const;

private:
    char16_t m_szScheme[kMaxScheme + 1];
    char16_t m_szHost[kMaxHost + 1];
    char16_t m_szUser[kMaxUser + 1];
    char16_t m_szPassword[kMaxPassword + 1];
    char16_t m_szPath[kMaxPath + 1];
    char16_t m_szExtra[kMaxExtra + 1];
    uint16_t m_nPort;
    int32_t m_nScheme;
    uint32_t m_nSchemeLength;
    uint32_t m_nHostLength;
    uint32_t m_nUserLength;
    uint32_t m_nPasswordLength;
    uint32_t m_nPathLength;
    uint32_t m_nExtraLength;
};

// The byte escaper. Reads the zero-terminated source and writes into a buffer of bufferSize
// bytes (terminator included); count receives the bytes the whole result needs (without the
// terminator) even when the buffer was too small. Unsafe bytes (space, the double quote, the
// grave accent, # $ % & + , ; < = > ? @ [ \ ] ^ { | } and every byte below 0x20 or above 0x7E)
// become "%" and two upper-case hex digits; a "%" stays unless kNerEscapePercent is set. True
// when everything and the terminator fitted.
bool NerUrlEscapeBuf(const char* pszSource, char* pBuffer, uint32_t& count, uint32_t bufferSize,
                     uint32_t flags);
// Everything unsafe escaped (kNerEscapePercent).
CStringA NerUrlEscapeA(const CStringA& text);
// The output is emptied first; an empty input gives an empty output and true.
bool NerUrlEscapeFlags(const CStringA& input, CStringA& output, uint32_t flags);
// UTF-8, then NerUrlEscapeA.
CStringA NerUrlEscape(const CStringW& text);
// UTF-8 or the legacy name code page, then NerUrlEscapeA.
CStringA NerUrlEscapeEx(bool bUtf8, const CStringW& text);
// A space becomes "+", "%" and every other unsafe byte are escaped.
CStringA NerFormEncode(const CStringA& text);
// Every "+" becomes a space, then the escapes are decoded (NerUrlUnescapeA).
CStringA NerFormDecode(const CStringA& text);
// The escapes decoded, then the bytes read as UTF-8; bytes that are no UTF-8 give an empty
// result, which a caller refuses (they are a peer's, never an internal fault).
CStringW NerUrlUnescapeUtf8(const CStringA& text);
// The user or password part of a URL as it is meant: every "%" with two hexadecimal digits is
// the byte they name, and the bytes are read as UTF-8 ("p%40ss%2Fw" is "p@ss/w"). A "%" without
// two digits stays as written, and so does "%00" (no credential holds a NUL); a text whose
// decoded bytes are no UTF-8 comes back as it was given.
CStringW NerUrlDecodeUserInfo(const CStringW& text);
// UTF-8 (strict, false with "bad UTF-8 sequence at pos N in string ...") or the legacy name code
// page (never fails).
bool NerNarrowToWideEx(bool bUtf8, const CStringA& input, CStringW& output, CStringW& sErr);
void NerWideToNarrowEx(bool bUtf8, const CStringW& input, CStringA& output);
// Backslashes doubled, then a backslash put before every double and every single quote.
CStringW NerEscapeQuotesW(const CStringW& text);
CStringA NerEscapeQuotesA(const CStringA& text);

} // namespace NER

using NER::CNerUrl;
using NER::NerEscapeQuotesA;
using NER::NerEscapeQuotesW;
using NER::NerFormDecode;
using NER::NerFormEncode;
using NER::NerNarrowToWideEx;
using NER::NerUrlDecodeUserInfo;
using NER::NerUrlEscape;
using NER::NerUrlEscapeA;
using NER::NerUrlEscapeBuf;
using NER::NerUrlEscapeEx;
using NER::NerUrlEscapeFlags;
using NER::NerUrlUnescapeUtf8;
using NER::NerWideToNarrowEx;
