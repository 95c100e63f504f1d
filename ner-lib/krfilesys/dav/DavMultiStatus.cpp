// The multistatus reader and its parse driver.
#include <algorithm>
#include <climits>

#include "krfilesys/dav/DavFileSys.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

constexpr int64_t kUnknownQuota = INT64_MAX;
// As much of a reply's start as an error text may show of it.
constexpr int kSampleBytes = 8192;

bool Is(const char* name, const char* pszWanted) {
    return CStringA(name).CompareNoCase(pszWanted) == 0;
}

bool IsOk(const CStringA& status) {
    return status.StartsWith("HTTP/1.1 200") || status.StartsWith("HTTP/1.0 200");
}

// A status line as it can be shown: UTF-8 where it is, the printable escape otherwise.
CStringW StatusText(const CStringA& status) {
    CStringW wide, err;
    if (NerUtf8ToWideChecked(status, wide, err))
        return wide;
    return NerEscapeNonPrintableAW(status);
}

// A body that reads as text: fewer than one byte in twenty is a control byte or a byte that
// cannot start or continue text, counted up to the end of a head that precedes it.
bool LooksLikeText(const CStringA& body) {
    int bad = 0, counted = 0;
    for (int i = 0; i < body.GetLength(); ++i) {
        if (i + 3 < body.GetLength() && body[i] == '\r' && body[i + 1] == '\n' && body[i + 2] == '\r' &&
            body[i + 3] == '\n')
            break;
        const unsigned char c = static_cast<unsigned char>(body[i]);
        ++counted;
        if ((c < 32 && c != '\t' && c != '\n' && c != '\r') || (c >= 128 && !(c >= 0xC2 && c <= 0xDF)))
            ++bad;
    }
    return bad * 20 < counted || counted == 0;
}

} // namespace

DavMultiStatusReader::DavMultiStatusReader() : m_propNames(10) {
    Create(1);
    m_item.Clear();
}

bool DavMultiStatusReader::GetQuota(int64_t& nAvailable, int64_t& nUsed) const {
    if (m_nQuotaAvailable == kUnknownQuota || m_nQuotaUsed == kUnknownQuota)
        return false;
    nAvailable = m_nQuotaAvailable;
    nUsed = m_nQuotaUsed;
    return true;
}

void DavMultiStatusReader::OnStartElement(const char* name, const char**) {
    if (Is(name, "response") || Is(name, "library")) {
        // A response inside another: the outer one's record is no longer whole and is dropped.
        m_item.Clear();
        m_state = kInResponse;
    } else if (Is(name, "propstat")) {
        m_propNames.RemoveAll();
    } else if (Is(name, "resourcetype") || Is(name, "getlastmodified") || Is(name, "getcontentlength") ||
               Is(name, "quota-used-bytes") || Is(name, "quota-available-bytes")) {
        m_propNames.AddTail(CStringA(name));
    }
}

void DavMultiStatusReader::OnEndElement(const char* name) {
    if (Is(name, "collection") && (m_state & kInResponse) != 0) {
        m_state |= kIsCollection;
        m_item.SetIsFolder();
        return;
    }
    if (!Is(name, "response"))
        return;
    if ((m_state & kInResponse) != 0 && (m_state & kHasHref) != 0) {
        if ((m_state & kIsCollection) == 0) {
            m_item.SetIsFile();
            if ((m_state & kLengthSeen) == 0 && m_bStrict) {
                m_item.m_sError = CStringW(u"File has no getcontentlength attribute: ") + m_item.m_sName;
                m_item.m_bValid = false;
            }
        }
        if (m_pItems != nullptr)
            m_pItems->AddTail(m_item);
    }
    // A response without a readable href, or one that closes another nested in it, names no
    // item: the record is left out, as the server's fault and no internal one.
    m_state = 0;
}

void DavMultiStatusReader::OnText(const CStringA& text) {
    if ((m_state & kInResponse) == 0 || m_lstPath.IsEmpty())
        return;
    const CStringA& top = m_lstPath.GetTail();
    if (top.CompareNoCase("href") == 0) {
        CStringA path = text;
        path.Trim();
        if (path.Find("://") >= 0) {
            CNerUrl url;
            const CStringW wide = NerUtf8ToWide(path);
            if (url.Parse(wide.GetString()))
                path = NerWideToUtf8(CStringW(url.GetUrlPath()) + CStringW(url.GetExtraInfo()));
        }
        const CStringA bytes = NerUrlUnescapeA(path);
        CStringW name, err;
        if (!NerUtf8ToWideChecked(bytes, name, err)) {
            // Never a name made of other characters than the server's: the record is left out.
            m_state &= ~kHasHref;
            return;
        }
        if (name.EndsWith(u"/"))
            name = name.Left(name.GetLength() - 1);
        m_item.m_sName = name;
        m_state |= kHasHref;
    } else if (top.CompareNoCase("getlastmodified") == 0) {
        int64_t t = 0;
        DWORD eErr = 0;
        CStringW sErr;
        CStringA trimmed = text;
        trimmed.Trim();
        if (NerParseHttpDate(trimmed.GetString(), t, eErr, sErr) && t >= 0 && t <= UINT32_MAX) {
            m_item.m_nModTime = static_cast<DWORD>(t);
        } else {
            if (sErr.IsEmpty())
                sErr = CStringW(u"cannot convert inet time: ") + NerUtf8ToWide(trimmed);
            m_item.m_sError = sErr;
            m_item.m_bValid = false;
        }
        m_item.m_nCreTime = m_item.m_nModTime;
    } else if (top.CompareNoCase("getcontentlength") == 0) {
        uint64_t size = 0;
        DWORD eErr = 0;
        CStringW sErr;
        CStringA trimmed = text;
        trimmed.Trim();
        if (KrParseUInt64(trimmed, "getcontentlength", size, eErr, sErr) && size <= INT64_MAX) {
            m_state |= kLengthSeen;
            m_item.m_nSize = static_cast<LONGLONG>(size);
        } else {
            m_item.m_nSize = INT64_MAX;
        }
    } else if (top.CompareNoCase("quota-available-bytes") == 0 ||
               top.CompareNoCase("quota-used-bytes") == 0) {
        int64_t value = 0;
        DWORD eErr = 0;
        CStringW sErr;
        CStringA trimmed = text;
        trimmed.Trim();
        if (!KrParseInt64(trimmed, "quota", value, eErr, sErr))
            value = kUnknownQuota;
        (top.CompareNoCase("quota-used-bytes") == 0 ? m_nQuotaUsed : m_nQuotaAvailable) = value;
    } else if (top.CompareNoCase("status") == 0) {
        CStringA status = text;
        status.Trim();
        if (IsOk(status))
            return;
        for (POSITION pos = m_propNames.GetHeadPosition(); pos != nullptr;) {
            const CStringA& prop = m_propNames.GetNext(pos);
            if (prop.CompareNoCase("resourcetype") == 0 || prop.CompareNoCase("getlastmodified") == 0 ||
                (prop.CompareNoCase("getcontentlength") == 0 && (m_state & kIsCollection) == 0)) {
                m_item.m_bValid = false;
                m_item.m_nSize = 0;
                m_item.m_sError = StatusText(status);
                m_state |= kLengthSeen;
                break;
            }
        }
    }
}

void DavMultiStatusReader::Begin(CNerList<NerFileInfo>& items, bool bStrict) {
    Destroy();
    Create(1);
    m_pItems = &items;
    m_bStrict = bStrict;
    m_nQuotaAvailable = kUnknownQuota;
    m_nQuotaUsed = kUnknownQuota;
    m_state = 0;
    m_item.Clear();
    m_propNames.RemoveAll();
    m_sSample.Empty();
}

bool DavMultiStatusReader::Feed(const char* pData, int nLength, bool bFinal, DWORD& eErr, CStringW& sErr) {
    if (m_sSample.GetLength() < kSampleBytes)
        m_sSample.Append(pData, std::min(nLength, kSampleBytes - m_sSample.GetLength()));
    const bool ok = Parse(CStringA(pData, nLength), sErr, bFinal);
    if (bFinal || !ok)
        m_pItems = nullptr;
    if (ok)
        return true;
    eErr = kNerErrKindBadData;
    if (LooksLikeText(m_sSample)) {
        if (m_sSample.Find("<html>") >= 0) {
            CStringA text;
            NerHtmlToText(m_sSample, text, true);
            text.Trim();
            sErr += u" -- Parsing HTML: ";
            sErr += NerUtf8ToWide(text).Left(60);
        }
    } else {
        sErr += u" -- Parsing binary: ";
        sErr += NerEscapeNonPrintableAW(m_sSample);
    }
    return false;
}

bool DavParseMultiStatus(DavMultiStatusReader& reader, const CStringA& sBody, CNerList<NerFileInfo>& items,
                         bool bStrict, DWORD& eErr, CStringW& sErr) {
    reader.Begin(items, bStrict);
    return reader.Feed(sBody.GetString(), sBody.GetLength(), true, eErr, sErr);
}

} // namespace NER
