// The header map of HTTP requests and responses, and the header texts built from it: header
// lines, and the request and response texts of the connection log, in which every value that
// carries a credential or a secret is shown as "...".
//
// NerHttpHeaderMap keys a header by its name in lower case and keeps the name as first received
// beside the value. A header that arrives twice is one entry whose value is both values joined
// by "; " (several WWW-Authenticate lines become one list of challenges); Set-Cookie and Cookie
// lines are collected apart by the head readers and never joined.
//
// The log texts mask, whatever the letter case of the name: Authorization and
// Proxy-Authorization, WWW-Authenticate, Cookie and Set-Cookie, and the system's own
// secret-bearing headers "password", "sys-user-pwd", "otp-value" and "ticket".
//
// Threads: a map belongs to the transaction or connection that holds it; the functions keep no
// state of their own.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"

namespace NER {

struct NerHttpHeaderEntry {
    CStringA m_sNameA; // as first received
    CStringA m_sValueA;
};

class NerHttpHeaderMap : public CNerMap<CStringA, NerHttpHeaderEntry> {
public:
    NerHttpHeaderMap() : CNerMap(17, 0.75f, 0.25f, 2.25f, 10) {}

    // Adds a header under its lower-cased name; a name already present gets "; " and the new
    // value appended to its value and keeps the name it was first given with.
    void Add(const CStringA& sName, const CStringA& sValue);
    // The value of the header of that lower-case name, or empty.
    CStringA Get(const CStringA& sLowerName) const;
    // "key=value|" for every entry in the map's order, the value in printable form; the keys
    // cache-control, pragma, date and host are left out, and secret-bearing values are "...".
    void AppendLogText(CStringA& sText) const;
    // Every entry as "name: value\r\n" in the map's order, except those with an empty value.
    void AppendLines(CStringA& sText) const;
};

// Appends "name: value\r\n" when both are not empty.
void NerHttpAppendHeaderLine(CStringA& sText, const CStringA& sName, const CStringA& sValue);

// The request head's text for the log line: the header text and the non-empty entries of the
// extra headers, lower-cased, every secret-bearing line cut to its name and "...", each CR LF
// as "|", printable. The body text is NerHttpBodyLengthText of the length.
void NerHttpHeaderLogText(const CStringA& sHeaders, const NerHttpHeaderMap& extra, int64_t n64BodyLen,
                          CStringA& sText, CStringA& sBodyText);

// "[unknown]" for -1, "[chunked]" for -2, any other length as its decimal text.
CStringA NerHttpBodyLengthText(int64_t n64Length);

} // namespace NER

using NER::NerHttpAppendHeaderLine;
using NER::NerHttpBodyLengthText;
using NER::NerHttpHeaderEntry;
using NER::NerHttpHeaderLogText;
using NER::NerHttpHeaderMap;
