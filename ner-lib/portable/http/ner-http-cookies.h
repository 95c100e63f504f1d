// Cookies of the HTTP client: the cookie record, the container that holds a response's
// Set-Cookie lines and a map of cookies by name (a transaction's response cookies, a
// connection's cookie jar), their Tic form, the cookie file of a site (a gzip stream of the
// jar's Tic record), and the token reader of Set-Cookie values.
//
// The Tic form of a jar is "[m(" followed, for every cookie, by a line feed and the cookie's
// record "[n<name>p<path>m<value>d<domain>]" (each a Tic string), then ")]". The reader takes
// the members of a record in any order and skips letters it does not know; a jar that names a
// cookie twice is refused.
//
// Threads: a container belongs to its transaction or connection; nothing here is shared.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-map.h"
#include "platform/types.h"

namespace NER {

class CNerStream;

class CNerHttpCookie {
public:
    // "[", "n" name, "p" path, "m" value, "d" domain, "]".
    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const;
    // A record "[...]": n, m, p and d into the four texts, other members skipped.
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);

    CStringA m_sNameA;
    CStringA m_sValueA;
    CStringA m_sPathA;
    CStringA m_sDomainA; // lower case, without surrounding dots
};

class NerHttpCookieJar {
public:
    NerHttpCookieJar() : m_cookies(17, 0.75f, 0.25f, 2.25f, 10) {}

    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const;
    // Reads a jar written by PutTic; its "m" member replaces the cookies held. A cookie named
    // twice fails with "key already in Key Map: CNerHttpCookie: <name>" (kind 6), the cookies
    // read before it kept.
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);
    // The jar of a cookie file (a gzip stream). A file that cannot be opened fails with
    // "Cannot open file: <path>: <reason>" (kind 6) and leaves the jar as it was.
    bool LoadFromFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr);

    CNerList<CStringA> m_setCookieLines; // the Set-Cookie values of a response, in arrival order
    CNerMap<CStringA, CNerHttpCookie> m_cookies;
};

// The next token of a Set-Cookie value from position on: blanks (spaces, tabs) are skipped; at
// the end the end flag is set and the token is empty; ";" is a token, and so is "=" when
// equals is a separator; any other token runs to the end, a ";" or (in that mode) an "=", its
// inner and trailing blanks included, and the position stays on the character that ended it.
CStringA NerHttpCookieToken(CStringA& sToken, const CStringA& sText, bool bEqualsIsSeparator, int& nPos,
                            bool& bEnd);

} // namespace NER

using NER::CNerHttpCookie;
using NER::NerHttpCookieJar;
using NER::NerHttpCookieToken;
