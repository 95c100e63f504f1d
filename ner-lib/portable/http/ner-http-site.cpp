#include "portable/http/ner-http-site.h"

#include <mutex>

#include "portable/collections/ner-map.h"
#include "portable/system/ner-path.h"

namespace NER {

namespace {

struct TldRow {
    const char16_t* pszTld;
    const char16_t* pszLabels; // space-separated
};

// Top-level domains and the second-level labels under which names are registered.
const TldRow kTldRows[] = {
    {u"com", u"eu au br cn de gb hu no ru sa se uk us uy za"},
    {u"net", u"gb se uk"},
    {u"org", u"eu"},
    {u"int", u"eu"},
    {u"uk", u"ltd me plc"},
    {u"ca", u"gc ab bc mb nb nf nl ns nt nu on pe qc sk yk"},
    {u"fr", u"tm asso nom prd presse"},
    {u"se", u"tm pp parti press"},
    {u"jp", u"ad ed gr lg"},
    {u"tw", u"idv game ebiz club"},
    {u"kr", u"pe re hs ms es sc kg seoul busan daegu incheon gwangju daejeon ulsan gyeonggi gangwon chungbuk "
            u"chungnam jeonbuk jeonnam gyeongbuk gyeongnam jeju"},
    {u"ru",
     u"sp pp nsc mhost caravan narod spb msk adygeya bashkiria ulan-ude buryatia dagestan nalchik kalmykia "
     u"kchr "
     u"karelia ptz komi mari-el joshkar-ola mari mordovia yakutia vladikavkaz kazan tatarstan tuva udmurtia "
     u"izhevsk "
     u"udm khakassia grozny chuvashia altai kuban krasnoyarsk marine vladivostok stavropol stv khabarovsk "
     u"khv amur "
     u"arkhangelsk astrakhan belgorod bryansk vladimir volgograd tsaritsyn vologda voronezh vrn cbg ivanovo "
     u"irkutsk "
     u"koenig kaluga kamchatka kemerovo kirov vyatka kostroma kurgan kursk lipetsk magadan mosreg murmansk "
     u"nnov nov "
     u"nsk novosibirsk omsk orenburg oryol penza perm pskov rnd ryazan samara saratov sakhalin "
     u"yuzhno-sakhalinsk "
     u"yekaterinburg e-burg smolensk tambov tver tomsk tsk tom tula tyumen simbirsk chelyabinsk chel chita "
     u"yaroslavl bir jar palana dudinka surgut chukotka yamal amursk baikal cmw fareast jamal kms k-uralsk "
     u"kustanai "
     u"kuzbass magnitka mytis nakhodka nkz norilsk snz oskol pyatigorsk rubtsovsk syzran tagil vdonsk zgrad"},
    {u"in", u"firm gen ind res ernet"},
};

// Second-level labels that, under any two-letter domain, are part of the public suffix.
const char16_t* const kGenericLabels[] = {u"co",   u"ac",  u"go",   u"or",  u"ne",  u"com", u"edu", u"gov",
                                          u"gouv", u"gob", u"info", u"int", u"mil", u"net", u"org"};

class CNerTldTable {
public:
    bool Holds(const CStringW& sTld, const CStringW& sLabel) {
        std::call_once(m_filled, [this] { Fill(); });
        const auto* pSet = m_table.Lookup(sTld);
        return pSet != nullptr && pSet->m_value.Lookup(sLabel) != nullptr;
    }

private:
    void Fill() {
        for (const auto& row : kTldRows) {
            auto& set = m_table[CStringW(row.pszTld)];
            const CStringW sLabels(row.pszLabels);
            int nStart = 0;
            for (CStringW s = sLabels.Tokenize(u" ", nStart); nStart >= 0; s = sLabels.Tokenize(u" ", nStart))
                set[s] = true;
        }
    }

    std::once_flag m_filled;
    CNerMap<CStringW, CNerMap<CStringW, bool>> m_table;
};

CNerTldTable& TldTable() {
    static CNerTldTable table;
    return table;
}

bool IsHex(char16_t ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}
int HexValue(char16_t ch) {
    return ch <= '9' ? ch - '0' : (ch >= 'a' ? ch - 'a' + 10 : ch - 'A' + 10);
}
bool IsDigit(char16_t ch) {
    return ch >= '0' && ch <= '9';
}

// The signed decimal number at the start of s, as a "%d" scan reads it.
bool ScanInt(const CStringW& s, int32_t& n) {
    int i = 0;
    bool bNeg = false;
    while (i < s.GetLength() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    if (i < s.GetLength() && (s[i] == '-' || s[i] == '+'))
        bNeg = s[i++] == '-';
    if (i >= s.GetLength() || !IsDigit(s[i]))
        return false;
    int64_t v = 0;
    for (; i < s.GetLength() && IsDigit(s[i]); ++i)
        v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t(INT32_MAX) + 1);
    v = bNeg ? -v : v;
    n = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    return true;
}

CStringW AfterLast(const CStringW& s, char16_t ch) {
    const int i = s.ReverseFind(ch);
    return i < 0 ? s : s.Mid(i + 1);
}

void SplitAt(const CStringW& s, char16_t ch, CStringW& sLeft, CStringW& sRight) {
    const int i = s.FindChar(ch);
    if (i < 0) {
        sLeft = s;
        sRight.Empty();
    } else {
        sLeft = s.Left(i);
        sRight = s.Mid(i + 1);
    }
}

// Splits the host name in sRest into the site (its registrable label) and the public suffix.
void SplitHost(CStringW sRest, CStringW& sSite, CStringW& sSuffix) {
    const int nFirstDot = sRest.FindChar('.');
    if (nFirstDot >= 0 && (sRest.StartsWith(u"www.") || sRest.StartsWith(u"cgi.")) &&
        sRest.ReverseFind('.') > nFirstDot)
        sRest = sRest.Mid(nFirstDot + 1);
    const int d = sRest.ReverseFind('.');
    if (d < 0) {
        sSite = sRest;
        sSuffix.Empty();
        return;
    }
    const CStringW sTld = sRest.Mid(d + 1);
    const CStringW sHead = sRest.Left(d);
    bool bFound = false;
    const int nHeadDot = sHead.ReverseFind('.');
    if (nHeadDot >= 0) {
        const CStringW sLabel = sHead.Mid(nHeadDot + 1);
        if (!sLabel.IsEmpty() && TldTable().Holds(sTld, sLabel)) {
            sSuffix = u"." + sLabel + u"." + sTld;
            bFound = true;
        } else if (sHead.Left(nHeadDot).FindChar('.') >= 0) {
            const int nPairDot = sHead.Left(nHeadDot).ReverseFind('.');
            const CStringW sPair = sHead.Mid(nPairDot + 1);
            if (TldTable().Holds(sTld, sPair)) {
                sSuffix = u"." + sPair + u"." + sTld;
                bFound = true;
            }
        }
        if (bFound)
            sRest = sRest.Left(sRest.GetLength() - sSuffix.GetLength());
    }
    if (!bFound) {
        sSuffix = u"." + sTld;
        sRest = sHead;
        const int nRestDot = sRest.ReverseFind('.');
        if (sTld.GetLength() == 2 && nRestDot >= 0) {
            const CStringW sLabel = sRest.Mid(nRestDot + 1);
            bool bGeneric = sSuffix == u".us";
            for (const char16_t* p : kGenericLabels)
                bGeneric = bGeneric || sLabel == p;
            if (bGeneric) {
                sSuffix = u"." + sLabel + sSuffix;
                sRest = sRest.Left(nRestDot);
            }
        }
    }
    sSite = AfterLast(sRest, '.');
}

} // namespace

void NerUrlParts::SetScheme(const CStringW& sScheme) {
    static const struct {
        const char16_t* pszName;
        int32_t nCode, nClass;
    } kSchemes[] = {{u"http", 1, 1}, {u"https", 2, 1},     {u"ftp", 3, 2},   {u"ftps", 4, 2},
                    {u"file", 5, 3}, {u"moz-proxy", 6, 1}, {u"chrome", 7, 1}};
    m_sScheme = sScheme;
    m_nSchemeCode = 0;
    m_nSchemeClass = 0;
    for (const auto& s : kSchemes)
        if (sScheme.CompareNoCase(s.pszName) == 0) {
            m_nSchemeCode = s.nCode;
            m_nSchemeClass = s.nClass;
        }
}

bool NerStripPrefix(const CStringW& sText, const CStringW& sPrefix, CStringW& sResult) {
    if (!sText.StartsWith(sPrefix.GetString()))
        return false;
    sResult = sText.Mid(sPrefix.GetLength());
    return true;
}

CStringW NerPercentDecode(const CStringW& s) {
    CStringW out;
    const int n = s.GetLength();
    for (int i = 0; i < n; ++i) {
        const char16_t ch = s[i];
        if (ch != '%') {
            out.AppendChar(ch);
            continue;
        }
        if (i + 1 < n && IsHex(s[i + 1])) {
            int v = HexValue(s[++i]);
            if (i + 1 < n && IsHex(s[i + 1]))
                v = v * 16 + HexValue(s[++i]);
            out.AppendChar(static_cast<char16_t>(v));
        } else if (i + 1 < n && s[i + 1] == '%') {
            out.AppendChar('%');
        }
    }
    return out;
}

bool NerIsDottedDigits(const CStringW& s) {
    if (s.IsEmpty())
        return false;
    int nDots = 0;
    for (int i = 0; i < s.GetLength(); ++i) {
        if (s[i] == '.')
            ++nDots;
        else if (!IsDigit(s[i]))
            return false;
    }
    return nDots <= 3;
}

bool NerIsIpv6Address(const CStringW& sIn) {
    if (sIn.GetLength() < 2)
        return false;
    CStringW s = sIn;
    if (s[0] == '[') {
        if (s[s.GetLength() - 1] != ']')
            return false;
        s = s.Mid(1, s.GetLength() - 2);
    }
    int nGroups = 0;
    int nStart = 0;
    for (;;) {
        const int nColon = s.FindChar(':', nStart);
        const bool bLast = nColon < 0;
        const CStringW sGroup = bLast ? s.Mid(nStart) : s.Mid(nStart, nColon - nStart);
        if (++nGroups > 8)
            return false;
        bool bHex = true;
        for (int i = 0; i < sGroup.GetLength(); ++i)
            bHex = bHex && IsHex(sGroup[i]);
        if (!bHex && !(bLast && NerIsDottedDigits(sGroup)))
            return false;
        if (bLast)
            return true;
        nStart = nColon + 1;
    }
}

bool NerIsIpAddress(const CStringW& s) {
    return NerIsDottedDigits(s) || NerIsIpv6Address(s);
}

bool NerParseUrlParts(NerUrlParts& parts, const CStringW& sUrlIn) {
    parts.Reset();
    if (sUrlIn.IsEmpty() || sUrlIn.CompareNoCase(u"about:blank") == 0)
        return false;
    CStringW sUrl = sUrlIn;
    NerStripPrefix(sUrl, u"mhtml:", sUrl);
    int nPos = 0;
    if (NerIsFullPath(sUrl)) {
        parts.SetScheme(u"file");
    } else {
        const int i = sUrl.FindChar(':');
        if (i >= 0) {
            if (sUrl.GetLength() < i + 3 || sUrl[i + 1] != '/' || sUrl[i + 2] != '/')
                return false;
            parts.SetScheme(sUrl.Left(i));
            nPos = i + 3;
        }
    }
    if (parts.m_nSchemeClass == 1 || parts.m_nSchemeClass == 2) {
        const int nDelim = sUrl.FindOneOf(u";?#", nPos);
        if (nDelim >= 0)
            sUrl = NerPercentDecode(sUrl.Left(nDelim + 1)) + sUrl.Mid(nDelim + 1);
        parts.m_bDecoded = true;
        const int nAt = sUrl.FindOneOf(u"@/;?#", nPos);
        if (nAt >= 0 && sUrl[nAt] == '@') {
            SplitAt(sUrl.Mid(nPos, nAt - nPos), ':', parts.m_sUser, parts.m_sPassword);
            nPos = nAt + 1;
        }
        int nEnd = sUrl.FindOneOf(u"/;?#", nPos);
        const CStringW sHostPort = nEnd < 0 ? sUrl.Mid(nPos) : sUrl.Mid(nPos, nEnd - nPos);
        // The colons of a bracketed IPv6 address are not the port's.
        const int nClose = sHostPort.StartsWith(u"[") ? sHostPort.FindChar(']') : -1;
        const int nColon = sHostPort.FindChar(':', nClose < 0 ? 0 : nClose);
        if (nColon >= 0) {
            parts.m_sHost = sHostPort.Left(nColon);
            if (!ScanInt(sHostPort.Mid(nColon + 1), parts.m_nPort))
                return false;
        } else {
            parts.m_sHost = sHostPort;
        }
        // Each part runs to the next delimiter of the parts that may follow it.
        while (nEnd >= 0) {
            const char16_t chDelim = sUrl[nEnd];
            nPos = nEnd + 1;
            const char16_t* pszNext = chDelim == '/'   ? u";?#"
                                      : chDelim == ';' ? u"?#"
                                      : chDelim == '?' ? u"#"
                                                       : u"";
            nEnd = *pszNext != 0 ? sUrl.FindOneOf(pszNext, nPos) : -1;
            const CStringW sPart = nEnd < 0 ? sUrl.Mid(nPos) : sUrl.Mid(nPos, nEnd - nPos);
            if (chDelim == '/')
                parts.m_sPath = sPart;
            else if (chDelim == ';')
                parts.m_sParams = sPart;
            else if (chDelim == '?')
                parts.m_sQuery = sPart;
            else
                parts.m_sFragment = sPart;
        }
    } else {
        parts.m_sPath = NerPercentDecode(sUrl.Mid(nPos));
        parts.m_bDecoded = true;
    }
    parts.m_bValid = true;
    return true;
}

bool NerParseUrlHost(const CStringW& sUrl, NerUrlParts& parts, bool& bIpAddress) {
    bIpAddress = false;
    if (!NerParseUrlParts(parts, sUrl))
        return false;
    parts.m_sHost.MakeLower();
    bIpAddress = NerIsIpAddress(parts.m_sHost);
    if (parts.m_sHost == u"127.0.0.1")
        parts.m_sHost = u"localhost";
    return true;
}

bool NerParseExeUrl(const CStringW& sText, CStringW* psProgramName, CStringW* psProgram, CStringW* psSubject,
                    CStringW* psArguments) {
    if (sText.GetLength() < 6 || sText.Left(6).CompareNoCase(u"exe://") != 0)
        return false;
    int i = 6;
    while (i < sText.GetLength() && sText[i] == ' ')
        ++i;
    CStringW sProgram, sSubject, sArgs;
    const CStringW sBody = sText.Mid(i);
    if (!sBody.IsEmpty() && sBody[0] == '"') {
        const int nClose = sBody.FindChar('"', 1);
        if (nClose < 0)
            return false;
        SplitAt(sBody.Mid(1, nClose - 1), '/', sProgram, sSubject);
        sArgs = sBody.Mid(nClose + 1);
        sArgs.TrimLeft(u' ');
    } else if (sBody.FindChar('/') >= 0) {
        SplitAt(sBody, '/', sProgram, sSubject);
    } else {
        const int nSpace = sBody.FindChar(' ');
        const CStringW sFirst = nSpace < 0 ? sBody : sBody.Left(nSpace);
        if (nSpace >= 0 && sFirst.FindChar('.') >= 0) {
            sProgram = sFirst;
            sArgs = sBody.Mid(nSpace);
            sArgs.TrimLeft(u' ');
        } else {
            sProgram = sBody;
        }
    }
    sProgram.ReplaceChar('\\', '/');
    CStringW sName = AfterLast(sProgram, '/');
    if (sName.GetLength() >= 4 && sName.Right(4) == u".exe")
        sName = sName.Left(sName.GetLength() - 4);
    if (psProgramName != nullptr)
        *psProgramName = sName;
    if (psProgram != nullptr)
        *psProgram = sProgram;
    if (psSubject != nullptr)
        *psSubject = sSubject;
    if (psArguments != nullptr)
        *psArguments = sArgs;
    return true;
}

CStringW NerGetUrlSiteName(const CStringW& sUrl, bool bWithSuffix, bool bWithScheme, bool bCapitalise,
                           bool bKeepExeCase) {
    if (sUrl == u"{Win32Dlg}")
        return sUrl;
    CStringW sLower = sUrl;
    sLower.MakeLower();
    if (sLower.StartsWith(u"about:") || sLower.StartsWith(u"javascript:") || sLower == u"http://")
        return CStringW();
    CStringW sPrefix, sSite, sSuffix;
    NerUrlParts parts;
    bool bIp = false;
    if (NerParseExeUrl(bKeepExeCase ? sUrl : sLower, &sSite, nullptr, nullptr, nullptr)) {
        sPrefix = u"exe://";
    } else if (!NerParseUrlHost(sLower, parts, bIp)) {
        sPrefix = u"what://";
        sSite = u"(unparseable)";
    } else if (parts.m_nSchemeClass == 3) {
        sPrefix = u"file://";
        sSite = u"(file)";
    } else {
        sPrefix = parts.m_nSchemeClass == 2 ? u"ftp://" : u"http://";
        const CStringW sRest =
            parts.m_sHost.IsEmpty() && parts.m_nSchemeClass == 0 ? parts.m_sPath : parts.m_sHost;
        if (bIp)
            sSite = sRest;
        else
            SplitHost(sRest, sSite, sSuffix);
    }
    if (!sSite.IsEmpty() && bCapitalise) {
        CStringW sFirst = sSite.Left(1);
        sFirst.MakeUpper();
        sSite = sFirst + sSite.Mid(1);
    }
    if (!bWithSuffix)
        return sSite;
    return bWithScheme ? sPrefix + sSite + sSuffix : sSite + sSuffix;
}

} // namespace NER
