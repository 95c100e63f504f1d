/*
 * Turns the XML replies of the S3 service into listed items and a few single values. ReadList sets
 * the context of one page and runs the parser, which calls back into OnText and OnEndElement.
 * OnText gathers the fields of the current record in m_fi and notes in flags which of them were
 * read; OnEndElement then adds the record to the caller's list or leaves it out, and clears both
 * for the next one. Upload ids and error texts are stored even when Parse is called without a
 * list, as the transfers do for error replies.
 */
#include "krfilesys/s3/S3XmlReader.h"

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

void ReportCheck(const char16_t* expr) {
    NerAssertReport(__FILE__, __LINE__, 0, expr, 0);
}

// Takes the kind and the size from an item whose name could not be read, so that it cannot pass
// for a file or folder.
void ClearKind(NerFileInfo& fi) {
    fi.m_bFolder = false;
    fi.m_bLink = false;
    fi.m_bFile = false;
    fi.m_nSize = 0;
}

// Tells duplicates by kind, name, size and time together; a file and a folder of the same name are
// thus different items.
bool ListItemEquals(const NerFileInfo& a, const NerFileInfo& b) {
    const bool aNone = !a.m_bFolder && !a.m_bLink && !a.m_bFile;
    const bool bNone = !b.m_bFolder && !b.m_bLink && !b.m_bFile;
    if (aNone && bNone)
        return true;
    const bool share = (a.m_bFolder && b.m_bFolder) || (a.m_bLink && b.m_bLink) || (a.m_bFile && b.m_bFile);
    return share && a.m_sName == b.m_sName && a.m_nSize == b.m_nSize && a.m_nModTime == b.m_nModTime;
}

} // namespace

S3XmlReader::S3XmlReader(ICopyProgress* pProgress) : m_pProgress(pProgress) {
    m_fi.Clear();
    Create(1);
}

// Appends to the list without emptying it, so the pages of one listing can share it. A well-formed
// error document also returns true; it shows in m_bError. m_nLeftOut is not reset and adds up over
// the pages.
bool S3XmlReader::ReadList(const CStringA& sBody, CNerList<NerFileInfo>& list, const CStringW& sBucket,
                           const CStringW& sFolderPath, const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (m_pList != nullptr)
        ReportCheck(u"!m_pList");
    m_pList = &list;
    m_sBucket = sBucket;
    m_sFolderPath = sFolderPath;
    // Brings the folder into the form that DecodeItemName cuts off: "/b/a" becomes "b/a/", and an
    // empty path becomes "/" and then empty again, which cuts nothing.
    if (!m_sFolderPath.EndsWith(u"/"))
        m_sFolderPath += u"/";
    while (m_sFolderPath.StartsWith(u"/"))
        m_sFolderPath = m_sFolderPath.Mid(1);
    m_sPath = sPath;
    m_bColl = m_bSize = m_bTime = m_bErr = false;
    m_bTruncated = false;
    m_sNextMarker.Empty();
    m_fi.Clear();
    const bool ok = Parse(sBody, sErr, true);
    if (!ok)
        eErr = kNerErrKindBadData;
    // The pointer must not outlast the caller's list; without it OnEndElement ignores a later
    // Parse.
    m_pList = nullptr;
    m_sBucket.Empty();
    m_sFolderPath.Empty();
    m_fi.Clear();
    return ok;
}

// Turns a key into a name relative to the listed folder. True with an empty name means an entry to
// pass over silently; false sets m_bErr.
bool S3XmlReader::DecodeItemName(const CStringA& key) {
    if (key.IsEmpty()) {
        m_fi.m_sError = u"Empty name";
        m_bErr = true;
        return false;
    }
    CStringW name, err;
    if (!NerUtf8ToWideChecked(key, name, err)) {
        m_bErr = true;
        m_fi.m_sError = u"Cannot decode UTF-8";
        return false;
    }
    // Only keys under Contents are markers; a common prefix ends in "/" as well and must keep its
    // name.
    if (name.EndsWith(u"/") && IsOnPath("Contents")) {
        m_fi.Clear(); // a folder marker object
        return true;
    }
    if (name == NerUtf8ToWide(m_sMarker)) {
        m_fi.m_sName.Empty();
        return true;
    }
    // With bucket "b" and folder "b/a/", the key "a/x.txt" becomes "b/a/x.txt" and then "x.txt". A
    // key outside the folder keeps its slashes and is left to the name check in AddItem.
    if (!m_sBucket.IsEmpty())
        name = m_sBucket + u"/" + name;
    if (!m_sFolderPath.IsEmpty() && name.GetLength() >= m_sFolderPath.GetLength() &&
        name.Left(m_sFolderPath.GetLength()) == m_sFolderPath)
        name = name.Mid(m_sFolderPath.GetLength());
    m_fi.m_sName = name;
    return true;
}

void S3XmlReader::OnText(const CStringA& text) {
    if (GetPath().IsEmpty())
        return;
    if (MatchPath("InitiateMultipartUploadResult/UploadId")) {
        m_sUploadId = text;
    } else if (MatchPath("CopyPartResult/ETag")) {
        m_sCopyPartETag = text;
    } else if (GetPath().GetTail().CompareNoCase("IsTruncated") == 0) {
        m_bTruncated = text.CompareNoCase("true") == 0;
    } else if (MatchPath("NextMarker")) {
        m_sNextMarker = text;
    } else if (MatchPath("Contents/Key")) {
        m_bErr = !DecodeItemName(text);
        if (!m_bErr)
            m_fi.SetIsFile();
        else
            ClearKind(m_fi);
    } else if (MatchPath("Contents/LastModified")) {
        int64_t t = 0;
        DWORD e = 0;
        CStringW err;
        m_bTime = NerParseHttpDate(text.GetString(), t, e, err);
        if (m_bTime)
            m_fi.m_nModTime = static_cast<DWORD>(t);
        else
            m_fi.m_bValid = false;
    } else if (MatchPath("Contents/Size")) {
        uint64_t size = 0;
        DWORD e = 0;
        CStringW err;
        // A size that cannot be read leaves m_bSize false, so the object is left out at its end
        // and not listed with size 0.
        m_bSize = KrParseUInt64(text, "Contents/Size", size, e, err);
        m_fi.m_nSize = m_bSize ? static_cast<LONGLONG>(size) : 0;
    } else if (MatchPath("CommonPrefixes/Prefix") || MatchPath("Bucket/Name")) {
        if (MatchPath("Bucket/Name")) {
            CStringW name;
            m_bErr = !NerUtf8ToWideChecked(text, name, m_fi.m_sError);
            if (!m_bErr)
                m_fi.m_sName = name;
        } else {
            m_bErr = !DecodeItemName(text);
        }
        if (!m_bErr) {
            // The prefix "sub/" is listed as "sub".
            if (m_fi.m_sName.EndsWith(u"/"))
                m_fi.m_sName = m_fi.m_sName.Left(m_fi.m_sName.GetLength() - 1);
            m_fi.SetIsFolder();
            // Marks the record as a folder; OnEndElement demands this of buckets and prefixes and
            // refuses it for objects.
            m_bColl = true;
        } else {
            ClearKind(m_fi);
            m_fi.m_bValid = false;
        }
    } else if (MatchPath("Bucket/CreationDate")) {
        int64_t t = 0;
        DWORD e = 0;
        CStringW err;
        m_bTime = NerParseHttpDate(text.GetString(), t, e, err);
        m_bErr = !m_bTime;
        if (m_bTime)
            m_fi.m_nCreTime = static_cast<DWORD>(t);
    } else if (MatchPath("CopyObjectResult/LastModified")) {
        // nothing of it is used
    } else if (MatchPath("Error/Code")) {
        m_bError = true;
        m_sErrorCode = text;
    } else if (MatchPath("Error/Message")) {
        m_bError = true;
        m_sErrorMessage = text;
    }
}

// A record the reply names but does not describe whole (a bucket or prefix without its name, an
// object without its key, size or time) is the service's fault: it is left out with a note.
void S3XmlReader::SkipRecord(const char16_t* pszWhat) {
    if (m_pProgress != nullptr) {
        CStringW msg;
        msg.Format(u"Skipping a listed record: %s%s%s. Path: %s", pszWhat,
                   m_fi.m_sName.IsEmpty() ? u"" : u" ", m_fi.m_sName.GetString(), m_sPath.GetString());
        m_pProgress->Message(2, msg);
    }
    // Counted even without a progress object, so that the caller can tell a folder with unusable
    // keys from an empty one.
    ++m_nLeftOut;
}

void S3XmlReader::AddItem(const char16_t* pszWarning) {
    DWORD eErr = 0;
    CStringW sErr;
    // A key that names no single item of this folder ("..", ".", "", "a/b") must never become a
    // path of the sync.
    if (!KrCheckListedName(m_fi.m_sName, eErr, sErr)) {
        if (m_pProgress != nullptr) {
            CStringW msg;
            msg.Format(u"Skipping a listed name: %s. Path: %s", sErr.GetString(), m_sPath.GetString());
            m_pProgress->Message(2, msg);
        }
        ++m_nLeftOut;
        return;
    }
    // The search covers the whole list, so an item repeated on a later page is found too. A
    // duplicate does not count as left out.
    for (POSITION pos = m_pList->GetHeadPosition(); pos != nullptr;) {
        if (ListItemEquals(m_pList->GetNext(pos), m_fi)) {
            if (m_pProgress != nullptr) {
                CStringW msg;
                msg.Format(pszWarning, m_fi.m_sName.GetString(), m_sPath.GetString());
                m_pProgress->Message(2, msg);
            }
            return;
        }
    }
    m_pList->AddTail(m_fi);
    m_bColl = m_bSize = m_bTime = m_bErr = false;
}

void S3XmlReader::OnEndElement(const char* name) {
    // There is no list while an error reply is parsed, so no record can be stored.
    if (m_pList == nullptr)
        return;
    if (MatchPath("ListAllMyBucketsResult/Buckets/Bucket")) {
        if (!m_fi.m_sName.IsEmpty() && m_bColl)
            AddItem(u"Bucket '%s' is present already, skipping. Path: %s");
        else
            SkipRecord(u"a bucket without its name or date");
    } else if (MatchPath("CommonPrefixes/Prefix")) {
        // A prefix that decodes to no name ("a//") is refused with its warning too.
        if (m_bColl)
            AddItem(u"Folder '%s' is present already, skipping. Path: %s");
        else
            SkipRecord(u"a prefix that names no folder");
    } else if (CStringA(name).CompareNoCase("Contents") == 0) {
        // An empty name without m_bErr is a folder marker or the marker key of the page, which
        // DecodeItemName has blanked; it goes without a note.
        if (!m_fi.m_sName.IsEmpty()) {
            if (!m_bColl && m_bSize && m_bTime)
                AddItem(u"File '%s' is present already, skipping. Path: %s");
            else
                SkipRecord(u"an object without its size or time");
        } else if (m_bErr) {
            SkipRecord(u"an object whose key cannot be read");
        }
    } else {
        return; // the item is cleared only at the end of a bucket, a prefix or an object
    }
    // Also needed after a refused or duplicate record, or its size, time or name would leak into
    // the next one.
    m_fi.Clear();
    m_bColl = m_bSize = m_bTime = m_bErr = false;
}

} // namespace NER
