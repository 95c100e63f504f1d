// The site of a URL: the registrable part of its host name (example.co.uk for
// www.shop.example.co.uk), from a small built-in table of top-level domains and their public
// second-level labels and a few fixed rules. Cookie files are named by it, and client
// certificates are looked up by its label. The same classifier knows the pseudo-URLs that name
// windows and programs ("{Win32Dlg}", "exe://", "about:", "javascript:") and local files.
//
// Threads: any thread may ask; the table is filled once, on the first call, and only read after.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"

namespace NER {

struct NerUrlParts {
    void Reset() { *this = NerUrlParts(); }
    // Stores the scheme text and sets its code and class (compared without regard to case).
    void SetScheme(const CStringW& sScheme);

    int32_t m_nSchemeCode = 0;  // 0 none, 1 http, 2 https, 3 ftp, 4 ftps, 5 file, 6 moz-proxy, 7 chrome
    int32_t m_nSchemeClass = 0; // 0 none, 1 web, 2 ftp, 3 file
    CStringW m_sScheme;
    CStringW m_sUser;
    CStringW m_sPassword;
    CStringW m_sHost;
    int32_t m_nPort = -1;
    CStringW m_sPath; // without the leading "/" for web and ftp URLs
    CStringW m_sParams;
    CStringW m_sQuery;
    CStringW m_sFragment;
    bool m_bDecoded = false;
    bool m_bValid = false;
};

// The site name of a URL. With bWithSuffix only the result is the registrable domain
// ("example.co.uk"); without flags the label in front of the suffix ("example"); bWithScheme
// (with bWithSuffix) puts "http://", "ftp://", "file://", "exe://" or "what://" in front.
CStringW NerGetUrlSiteName(const CStringW& sUrl, bool bWithSuffix, bool bWithScheme, bool bCapitalise,
                           bool bKeepExeCase);

bool NerParseUrlParts(NerUrlParts& parts, const CStringW& sUrl);
// NerParseUrlParts, the host lower-cased, bIpAddress telling an address; 127.0.0.1 becomes
// localhost.
bool NerParseUrlHost(const CStringW& sUrl, NerUrlParts& parts, bool& bIpAddress);
// "exe://program/subject", "exe://\"program\" arguments" or "exe://program.ext arguments".
bool NerParseExeUrl(const CStringW& sText, CStringW* psProgramName, CStringW* psProgram, CStringW* psSubject,
                    CStringW* psArguments);

bool NerIsIpAddress(const CStringW& s);
bool NerIsDottedDigits(const CStringW& s);
bool NerIsIpv6Address(const CStringW& s);
CStringW NerPercentDecode(const CStringW& s);
bool NerStripPrefix(const CStringW& sText, const CStringW& sPrefix, CStringW& sResult);

} // namespace NER

using NER::NerGetUrlSiteName;
using NER::NerIsDottedDigits;
using NER::NerIsIpAddress;
using NER::NerIsIpv6Address;
using NER::NerParseExeUrl;
using NER::NerParseUrlHost;
using NER::NerParseUrlParts;
using NER::NerPercentDecode;
using NER::NerStripPrefix;
using NER::NerUrlParts;
