/*
 * Turns the XML of the blob service into NerFileInfo records or an error code and message.
 * ParseReply sets the list and the prefix, then runs the parser; OnText collects one item in m_fi
 * with flags for what was found, and OnEndElement decides whether Append stores it or Skip drops
 * it. An empty name in m_fi means "leave this item out". The name sets outlive a page, so the
 * pages of one listing must go through one reader. For an error document Parse is called directly:
 * no list is set, and only the error fields are filled.
 */
#include "krfilesys/azure/AzureListReader.h"

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

void ReportCheck(const char16_t* expr) {
    NerAssertReport(__FILE__, __LINE__, 0, expr, 0);
}

// Drops the kind, size and checksum of an item but leaves its name and times.
void ClearKind(NerFileInfo& fi) {
    fi.m_bFolder = false;
    fi.m_bLink = false;
    fi.m_bFile = false;
    fi.m_nSize = 0;
    fi.m_sCkSumA.Empty();
}

} // namespace

// Checks the characters, decodes, then writes each byte as two hexadecimal digits: the 24
// characters of a 16-byte MD5 become 32 digits. The output is emptied first, so a refused value
// leaves no old checksum behind.
bool AzureDecodeContentMd5(const CStringA& sValue, CStringA& sChecksum, DWORD& eErr, CStringW& sErr) {
    sChecksum.Empty();
    if (sValue.IsEmpty())
        return true;
    // The decoder skips what is no Base64: a value with such characters is refused here.
    bool base64 = true;
    for (int i = 0; i < sValue.GetLength(); ++i) {
        const char c = sValue[i];
        // Padding counts only in the last two places: in a value of 24 characters, at index 22 or
        // 23.
        const bool fill = c == '=' && i >= sValue.GetLength() - 2;
        base64 = base64 && (isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || fill);
    }
    CStringA bytes;
    if (!base64 || !NerBase64Decode(sValue, bytes) || bytes.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"failed to decode Content-MD5 (%S)", sValue);
        return false;
    }
    sChecksum = NerHexEncode(bytes.GetString(), bytes.GetLength());
    sChecksum.MakeUpper();
    return true;
}

AzureListReader::AzureListReader(ICopyProgress* pProgress) : m_pProgress(pProgress) {
    m_fi.Clear();
    Create(1);
}

// The list is borrowed for this call and gets the items added at its tail. Before a continuation
// page the caller sets m_sMarker, and afterwards reads m_bTruncated and m_sNextMarker to learn
// whether another page follows.
bool AzureListReader::ParseReply(const CStringA& sBody, CNerList<NerFileInfo>& list,
                                 const CStringW& sContainer, const CStringW& sFolderPath, DWORD& eErr,
                                 CStringW& sErr) {
    if (m_pList != nullptr)
        ReportCheck(u"!m_pList");
    m_pList = &list;
    // A list that already has items means a further page. The name sets then stay, so a folder
    // found on the first page is not added again for a blob on the second.
    if (list.IsEmpty()) {
        // A new listing: the pages of the one before named other items.
        m_listed[0].clear();
        m_listed[1].clear();
    }
    m_sContainer = sContainer;
    m_sFolderPath = sFolderPath;
    while (m_sFolderPath.StartsWith(u"/"))
        m_sFolderPath = m_sFolderPath.Mid(1);
    if (!m_sFolderPath.EndsWith(u"/"))
        m_sFolderPath += u"/";
    // Container "c" with folder "c/f" gives the path "c/f/" and the prefix "f/". The container
    // alone gives "c/", which is no longer than the container and its slash, so the prefix is
    // empty and each blob name fits.
    m_sPrefix = m_sFolderPath.GetLength() > m_sContainer.GetLength() + 1
                    ? m_sFolderPath.Mid(m_sContainer.GetLength() + 1)
                    : CStringW();
    m_bTime = m_bSize = m_bColl = m_bErr = false;
    m_bTruncated = false;
    m_sNextMarker.Empty();
    m_fi.Clear();
    const bool ok = Parse(sBody, sErr, true);
    if (!ok)
        eErr = kNerErrKindBadData;
    // Without a list OnEndElement does nothing, so a later direct Parse cannot write to a list the
    // caller may have destroyed.
    m_pList = nullptr;
    m_sContainer.Empty();
    m_sFolderPath.Empty();
    m_sPrefix.Empty();
    m_fi.Clear();
    return ok;
}

// Clearing the name is what drops the item: OnEndElement stores nothing without one. The warning
// needs a progress object; without it the item is dropped silently.
void AzureListReader::Skip(const CStringW& sWhy) {
    if (m_pProgress != nullptr) {
        CStringW msg;
        msg.Format(u"Skipping a listed name: %s. Folder: %s", sWhy.GetString(), m_sFolderPath.GetString());
        m_pProgress->Message(2, msg);
    }
    m_fi.m_sName.Empty();
}

void AzureListReader::OnText(const CStringA& text) {
    if (GetPath().IsEmpty())
        return;
    if (MatchPath("NextMarker")) {
        // An empty NextMarker element is how the service ends a listing, so it leaves m_bTruncated
        // false.
        if (!text.IsEmpty()) {
            m_bTruncated = true;
            m_sNextMarker = text;
        }
    } else if (MatchPath("Blob/Name")) {
        m_bErr = false;
        m_bColl = false;
        CStringW name, err;
        // The empty name is tested before the marker, so an unset m_sMarker can match no blob.
        if (text.IsEmpty()) {
            m_bErr = true;
            m_fi.m_sError = u"Empty name";
        } else if (!NerUtf8ToWideChecked(text, name, err)) {
            m_bErr = true;
            m_fi.m_sError = u"Cannot decode UTF-8";
        } else if (text == m_sMarker) {
            m_fi.m_sName.Empty();
        } else if (name.GetLength() < m_sPrefix.GetLength() ||
                   name.Left(m_sPrefix.GetLength()) != m_sPrefix) {
            // The service filters by the prefix: a name outside it is a reply not to be trusted.
            Skip(CStringW(u"outside the listed folder: ") + name);
        } else {
            // With the prefix "f/", "f/x.txt" leaves "x.txt", a file. "f/a/b.txt" leaves
            // "a/b.txt", which is cut at its slash to the folder "a". "f//z" has its slash at 0
            // and is skipped with a warning, while "f/" leaves nothing and is dropped without one.
            CStringW rest = name.Mid(m_sPrefix.GetLength());
            const int slash = rest.FindChar(u'/');
            if (slash >= 0) {
                rest = rest.Left(slash);
                m_bColl = true;
            }
            DWORD cErr = 0;
            CStringW cText;
            if (rest.IsEmpty() && slash == 0) {
                Skip(CStringW(u"empty name in ") + name);
            } else if (rest.IsEmpty()) {
                m_fi.m_sName.Empty(); // the folder's own marker
            } else if (!KrCheckListedName(rest, cErr, cText)) {
                Skip(cText + u" (" + name + u")");
            } else if (m_bColl &&
                       m_listed[1].count(std::u16string(rest.GetString(), rest.GetLength())) != 0) {
                // Silent, unlike the repeat found in Append, because many blobs below one
                // sub-folder are the normal case.
                m_fi.m_sName.Empty(); // a folder already listed by an earlier blob below it
            } else {
                m_fi.m_sName = rest;
            }
        }
        if (!m_bErr) {
            if (m_bColl)
                m_fi.SetIsFolder();
            else
                m_fi.SetIsFile();
        } else {
            Skip(m_fi.m_sError);
            ClearKind(m_fi);
        }
    } else if (MatchPath("Blob/Properties/Content-MD5")) {
        DWORD e = 0;
        CStringW err;
        // A checksum that cannot be decoded does not drop the blob: it is listed with an empty
        // one.
        m_bErr = !AzureDecodeContentMd5(text, m_fi.m_sCkSumA, e, err);
    } else if (MatchPath("Blob/Properties/Last-Modified")) {
        int64_t t = 0;
        DWORD e = 0;
        CStringW err;
        // A date that cannot be parsed leaves m_bTime false, and OnEndElement then leaves a file
        // out.
        m_bTime = NerParseHttpDate(text.GetString(), t, e, err);
        m_bErr = !m_bTime;
        if (m_bTime)
            m_fi.m_nModTime = static_cast<DWORD>(t);
    } else if (MatchPath("Blob/Properties/Content-Length")) {
        uint64_t size = 0;
        DWORD e = 0;
        CStringW err;
        if (KrParseUInt64(text, "Content-Length", size, e, err)) {
            m_fi.m_nSize = static_cast<LONGLONG>(size);
            m_bSize = true;
        } else {
            m_fi.m_nSize = 0;
        }
    } else if (MatchPath("Container/Name")) {
        CStringW name, err;
        m_bErr = !NerUtf8ToWideChecked(text, name, err);
        DWORD cErr = 0;
        CStringW cText;
        if (m_bErr) {
            ClearKind(m_fi);
        } else if (!KrCheckListedName(name, cErr, cText)) {
            Skip(cText + u" (" + name + u")");
        } else {
            m_fi.m_sName = name;
            m_fi.SetIsFolder();
            m_bColl = true;
        }
    } else if (MatchPath("Container/Properties/Last-Modified")) {
        int64_t t = 0;
        DWORD e = 0;
        CStringW err;
        m_bTime = NerParseHttpDate(text.GetString(), t, e, err);
        m_bErr = !m_bTime;
        // The date a container reports is stored as its creation time; m_nModTime is not set for
        // containers.
        if (m_bTime)
            m_fi.m_nCreTime = static_cast<DWORD>(t);
    } else if (MatchPath("Error/Code")) {
        m_bError = true;
        m_sErrorCode = text;
    } else if (MatchPath("Error/Message")) {
        m_bError = true;
        // Azure puts the request id and the time on the lines after the message, so only the first
        // line is kept.
        const int nl = text.FindOneOf("\r\n");
        m_sErrorMessage = nl >= 0 ? text.Left(nl) : text;
    }
}

// Stores the finished item unless its name is already in the set for its kind. Files and folders
// have separate sets because the blobs "a" and "a/b" are both valid and give a file and a folder
// named "a".
void AzureListReader::Append() {
    if (m_bColl) {
        // A folder implied by a deeper blob must not carry that blob's size or checksum.
        m_fi.m_nSize = 0;
        m_fi.m_sCkSumA.Empty();
    }
    // The service names each item once: a second record of one is its fault, and left out, so
    // that the list never holds one item twice.
    if (!m_listed[m_fi.m_bFolder ? 1 : 0]
             .emplace(m_fi.m_sName.GetString(), static_cast<size_t>(m_fi.m_sName.GetLength()))
             .second) {
        Skip(CStringW(u"listed twice: ") + m_fi.m_sName);
        return;
    }
    m_pList->AddTail(m_fi);
}

void AzureListReader::OnEndElement(const char* name) {
    // Without a list this is an error document, which has no items to finish.
    if (m_pList == nullptr)
        return;
    const CStringA element(name);
    if (element.CompareNoCase("Container") == 0) {
        if (m_bColl && !m_fi.m_sName.IsEmpty()) {
            Append();
            m_bTime = m_bSize = m_bColl = m_bErr = false;
        } else if (!m_fi.m_sName.IsEmpty() || m_bErr) {
            Skip(u"a container without its name or time");
        }
        m_fi.Clear();
    } else if (element.CompareNoCase("Blob") == 0) {
        if (!m_fi.m_sName.IsEmpty()) {
            // A sub-folder needs only its name, since the size and time belong to the blob below
            // it. A file needs both.
            if (m_bColl || (m_bSize && m_bTime))
                Append();
            else
                Skip(CStringW(u"a blob without its size or time: ") + m_fi.m_sName);
        }
        m_fi.Clear();
        // Reset after each blob, so that the size or time of one cannot vouch for the next that
        // lacks them.
        m_bTime = m_bSize = m_bColl = m_bErr = false;
    }
}

} // namespace NER
