#include "windows/system/NerAutoUpdate.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "portable/base/ner-base.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-params.h"
#include "portable/http/ner-httptxn.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

// Shared with the update site.
constexpr unsigned kScrambleMask = 0x5A;
constexpr char kScrambleLetters[] = "KQZMRWTXBHNVLCJP";

constexpr DWORD kRefusedUrl = 9;

std::array<uint8_t, 4> Parts(const NerVersion4& v) {
    return {v.m_nMajor, v.m_nMinor, v.m_nRelease, v.m_nBuild};
}

void Say(const NerAutoUpdateSink& sink, int level, const CStringW& text) {
    if (sink)
        sink(level, text);
}

} // namespace

bool NerVersion4IsNewer(const NerVersion4& a, const NerVersion4& b) {
    return Parts(a) > Parts(b);
}

bool NerVersion4Equal(const NerVersion4& a, const NerVersion4& b) {
    return Parts(a) == Parts(b);
}

NerVersion4 NerVersion4Of(int32_t major, int32_t minor, int32_t build) {
    NerVersion4 v;
    v.m_nMajor = static_cast<uint8_t>(major);
    v.m_nMinor = static_cast<uint8_t>(minor);
    v.m_nRelease = static_cast<uint8_t>(build);
    return v;
}

NerVersion4 NerParseVersion4(const CStringW& text) {
    const CStringA narrow = NerWideToUtf8(text);
    const int space = narrow.Find(" ");
    NerVersion4 v;
    const CStringA numbers = space < 0 ? narrow : narrow.Left(space);
    if (space >= 0)
        v.m_sText = narrow.Mid(space + 1);
    int p[4] = {0, 0, 0, 0};
    if (std::sscanf(numbers.GetString(), "%d.%d.%d.%d", &p[0], &p[1], &p[2], &p[3]) == 4) {
        v.m_nMajor = static_cast<uint8_t>(p[0]);
        v.m_nMinor = static_cast<uint8_t>(p[1]);
        v.m_nRelease = static_cast<uint8_t>(p[2]);
        v.m_nBuild = static_cast<uint8_t>(p[3]);
    }
    return v;
}

CStringA NerAutoUpdateScramble(const CStringW& query) {
    std::string out;
    out.reserve(static_cast<size_t>(query.GetLength()) * 2);
    for (int i = 0; i < query.GetLength(); ++i) {
        const unsigned byte = (static_cast<unsigned>(query[i]) & 0xFFu) ^ kScrambleMask;
        out.push_back(kScrambleLetters[byte & 15u]);
        out.push_back(kScrambleLetters[byte >> 4]);
    }
    return CStringA(out.c_str());
}

CStringW CNerAutoUpdate::BuildQuery() const {
    const NerAutoUpdateRequest& r = m_request;
    const int flags = (r.m_flags[0] ? 1 : 0) + (r.m_flags[1] ? 2 : 0) + (r.m_flags[2] ? 4 : 0) + (r.m_flags[3] ? 8 : 0);
    CStringW p;
    p.Format(u"%d:%s:%d", flags, r.m_sPText, static_cast<int>(r.m_nPLast));
    CStringW language = g_sUserLanguage.Left(2);
    CStringW file = g_sProgramFileName;
    file.MakeLower();
    CStringW query;
    query.Format(u"u=%s&v=%d-%d-%d:%d-%d-%d:%d-%d-%d-%d&p=%s&x=%s&n=%s&e=%s&r=%s&l=%s&c=%s&z=%s", r.m_sId,
                 static_cast<int>(r.m_version[0]), static_cast<int>(r.m_version[1]), static_cast<int>(r.m_version[2]),
                 g_nIeVersion[0], g_nIeVersion[1], g_nIeVersion[2],
                 static_cast<int>(g_osVersionInfo.dwMajorVersion % 10), static_cast<int>(g_osVersionInfo.dwMinorVersion),
                 static_cast<int>(g_osVersionInfo.dwBuildNumber), static_cast<int>(g_osVersionInfo.dwPlatformId), p,
                 r.m_sX, r.m_sN, r.m_sE, r.m_sR, language, r.m_sC, file);
    return query;
}

bool CNerAutoUpdate::GetVersionFromSite(bool bVerbose, const NerAutoUpdateSink& sink, DWORD& eErr, CStringW& sErr) {
    m_bDoUpdate = false;
    // Nothing goes out without a configured address, and the facts travel only over TLS.
    if (m_sCheckVersionUrl.IsEmpty())
        return NerFail(eErr, sErr, kRefusedUrl, u"GetVersion: no update URL is configured");
    if (m_sCheckVersionUrl.Left(8).CompareNoCase(u"https://") != 0)
        return NerFail(eErr, sErr, kRefusedUrl, u"GetVersion: the update URL is not https: " + m_sCheckVersionUrl);
    if (m_sProductNameA.IsEmpty())
        NerAssertReport("ner-autoupdate", 54, 0, u"!m_sCheckVersionUrl.IsEmpty() && !m_sProductNameA.IsEmpty()", 1);
    NerHttpConnParams params;
    params.m_sUrl = m_sCheckVersionUrl + u"?aaa=" + NerUtf8ToWide(NerAutoUpdateScramble(BuildQuery()));
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = "/";
    CStringW line;
    line.Format(u"GetVersionFromSite: m_sProductNameA=%S m_sCheckVersionUrl=%s", m_sProductNameA, m_sCheckVersionUrl);
    Say(sink, 2, line);
    DWORD eHttp = 0;
    CStringW sHttp;
    if (!DoNerHttpTxnAndCloseTryBoth(txn, params, nullptr, eHttp, sHttp))
        return NerFail(eErr, sErr, eHttp, u"GetVersion failed: " + sHttp);
    if (txn.m_nStatus != 200) {
        CStringW text;
        text.Format(u"GetVersion failed: HTTP status %d", static_cast<int>(txn.m_nStatus));
        return NerFail(eErr, sErr, kNerErrKindGeneral, text);
    }
    return ParseReply(txn.m_sRespBodyA, bVerbose, sink, eErr, sErr);
}

bool CNerAutoUpdate::ParseReply(const CStringA& bodyIn, bool bVerbose, const NerAutoUpdateSink& sink, DWORD& eErr,
                                CStringW& sErr) {
    m_bDoUpdate = false;
    const CStringA body(bodyIn.GetString()); // up to the first NUL byte
    const NerVersion4 current = NerVersion4Of(m_request.m_version[0], m_request.m_version[1], m_request.m_version[2]);
    bool parsed = false;
    bool applies = false;
    int32_t insist = 0;
    int pos = 0;
    const int length = body.GetLength();
    while (pos < length && !applies) {
        int end = pos;
        while (end < length && body[end] != '\r' && body[end] != '\n')
            ++end;
        CStringA line = body.Mid(pos, end - pos);
        pos = end + 1;
        line.Trim();
        if (line.IsEmpty())
            continue;
        int blank = 0;
        while (blank < line.GetLength() && line[blank] != ' ' && line[blank] != '\t')
            ++blank;
        if (blank == line.GetLength())
            continue;
        CStringA word = line.Left(blank);
        word.MakeLower();
        if (!(word == "ver12n"))
            continue;
        parsed = true;
        char product[21] = "", date[31] = "", url[181] = "", url2[181] = "";
        int a[3] = {0, 0, 0}, b[3] = {0, 0, 0}, c[3] = {0, 0, 0}, unused = 0, insistNumber = 0;
        int n = std::sscanf(line.GetString(), "ver12n %20s %d-%d-%d %d-%d-%d %d-%d-%d %30s %d %d %180s %180s", product,
                            &a[0], &a[1], &a[2], &b[0], &b[1], &b[2], &c[0], &c[1], &c[2], date, &unused, &insistNumber,
                            url, url2);
        if (n != 15) {
            url2[0] = '\0';
            n = std::sscanf(line.GetString(), "ver12n %20s %d-%d-%d %d-%d-%d %d-%d-%d %30s %d %d %120s", product, &a[0],
                            &a[1], &a[2], &b[0], &b[1], &b[2], &c[0], &c[1], &c[2], date, &unused, &insistNumber, url);
            if (n != 14)
                continue;
        }
        for (int i = 0; i < 3; ++i)
            m_offeredVersion[i] = c[i];
        m_sReleaseDate = date;
        m_sDownloadUrl = url;
        m_sSecondUrl = url2;
        if (m_sProductNameA == CStringA(product) && NerVersion4IsNewer(current, NerVersion4Of(a[0], a[1], a[2])) &&
            !NerVersion4IsNewer(current, NerVersion4Of(b[0], b[1], b[2]))) {
            applies = true;
            insist = insistNumber > 0 ? insistNumber : 0;
        }
    }
    if (!parsed)
        return NerFail(eErr, sErr, 9, u"AutoUpdate URL file did not parse: " + m_sCheckVersionUrl);
    if (applies && (bVerbose || insist >= 1)) {
        m_bDoUpdate = true;
        m_nInsistLevel = insist;
    }
    CStringW line;
    line.Format(u"GetVersionFromSite: bDiffVersion=%d bVerbose=%d nInsistLevel=%d bDoUpdate=%d", applies ? 1 : 0,
                bVerbose ? 1 : 0, static_cast<int>(m_nInsistLevel), m_bDoUpdate ? 1 : 0);
    Say(sink, 2, line);
    return true;
}

} // namespace NER
