// The gdrive2:// item cache: Drive v2 file resources decoded into object-ID cache nodes, folder
// levels filled from listings, the cache kept right when the backend adds or removes items, and
// the native documents with their shortcut and export presentations.
#include <map>
#include <new>
#include <string>

#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/gdrive2/GoogleFileSysNerSock.h"
#include "portable/base/ner-base.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// LookupPath gives up after this many one-second pauses, about ten minutes, on a level that stays
// busy. The same limit is handed to the cache's invalidate and transaction calls.
constexpr int kBusyWaits = 600;
// Bound on the levels one LookupPath call may fill: the 41st fill ends the call with an error even
// when the fill itself worked, so at most 40 can lead to a result.
constexpr int kMaxFills = 41;
constexpr DWORD kDefaultCreated = 946684800; // 2000-01-01 00:00:00 UTC

// One row serves both directions: DecodeItem turns the mime type into kind bits, and the URL
// builders turn the kind bits back into a row. Both path fields are format strings that take the
// item id as their one %s; a null exportPath means the kind has no export.
struct NativeKind {
    const char16_t* mime;
    BYTE kind;
    const char* shortcut; // after "https://" and the Docs host
    const char* exportPath;
    const char16_t* extension;
};

// Kinds live in the top three bits of the node flags, so a new row needs an unused nonzero
// multiple of 0x20 that fits kGDrive2KindMask. Zero is taken: it stands for a mime type without a
// row.
constexpr NativeKind kNativeKinds[] = {
    {u"application/vnd.google-apps.document", 0x20, "/document/d/%s/edit?usp=drivesdk",
     "/feeds/download/documents/export/Export?id=%s", u"docx"},
    {u"application/vnd.google-apps.spreadsheet", 0x40, "/spreadsheets/d/%s/edit?usp=drivesdk",
     "/spreadsheets/export?id=%s", u"xlsx"},
    {u"application/vnd.google-apps.drawing", 0x60, "/drawings/d/%s/edit?usp=drivesdk",
     "/feeds/download/drawings/Export?id=%s", u"svg"},
    {u"application/vnd.google-apps.presentation", 0x80, "/presentation/d/%s/edit?usp=drivesdk",
     "/feeds/download/presentations/Export?id=%s", u"pptx"},
    {u"application/vnd.google-apps.form", 0xa0, "/forms/d/%s/edit?usp=drivesdk", nullptr, u"unsupported"},
};

// Masks the other node flags away first, so a document's flags 0x29 (file 0x01, native 0x08, kind
// 0x20) find the 0x20 row. Null when the kind bits match no row, which callers must test before
// using the result.
const NativeKind* KindOf(BYTE flags) {
    for (const NativeKind& k : kNativeKinds)
        if (k.kind == (flags & kGDrive2KindMask))
            return &k;
    return nullptr;
}

void Report(const char16_t* expr) {
    NerAssertReport("GoogleFileSys-Sockets", __LINE__, 0, expr, 0);
}

// Compares by code units, so titles that differ only in case stay separate items in FillLevel's
// map.
std::u16string Key(const CStringW& s) {
    return std::u16string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// "/a/b" gives "/a"; "/a" and a name without a slash give the empty string, which is how the root
// is written here. Appending "/" and a name to the result therefore works at every level.
CStringW ParentOf(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash <= 0 ? CStringW() : sPath.Left(slash);
}

// Counts the wait before pausing. At the limit it returns false with eErr and sErr as the caller
// left them; when the progress callback stops the wait, they hold whatever the callback set. The
// callback runs before each pause, so a cancel is noticed once a second.
bool WaitBusy(ICopyProgress* pProgress, int& waits, DWORD& eErr, CStringW& sErr) {
    if (++waits > kBusyWaits)
        return false;
    if (pProgress != nullptr && !pProgress->OnProgress(-1, 0, eErr, sErr))
        return false;
    NerSleepSeconds(1);
    return true;
}

} // namespace

// ---- metadata -----------------------------------------------------------------------------------

CStringW GoogleDriveNodeMetadata::GetTextW(int kind) {
    // Each accessor serves only the kinds that are kept in its type. Any other kind is reported as
    // a programming error and gets a neutral answer, here an empty text.
    if (kind == kGDrive2AttrLinkedName)
        return m_sLinkedName;
    Report(u"FALSE");
    return CStringW();
}

void GoogleDriveNodeMetadata::SetTextW(int kind, const CStringW& sText) {
    if (kind == kGDrive2AttrLinkedName)
        m_sLinkedName = sText;
    else
        Report(u"FALSE");
}

CStringA GoogleDriveNodeMetadata::GetTextA(int kind) {
    if (kind == kGDrive2AttrChecksum)
        return m_sChecksum;
    Report(u"FALSE");
    return CStringA();
}

void GoogleDriveNodeMetadata::SetTextA(int kind, const CStringA& sText) {
    if (kind == kGDrive2AttrChecksum)
        m_sChecksum = sText;
    else
        Report(u"FALSE");
}

LONGLONG GoogleDriveNodeMetadata::GetInt64(int kind) {
    if (kind == kGDrive2AttrSize)
        return m_nSize;
    Report(u"FALSE");
    // -1 rather than 0, since 0 is a valid size.
    return -1;
}

FsOIDCacheMetadata* GoogleDriveNodeMetadata::SetInt64(int kind, LONGLONG nValue) {
    // Null marks a kind this setter does not hold, and nothing is stored; success returns the
    // object itself. Callers that chain setters must therefore be sure of the kind.
    if (kind != kGDrive2AttrSize) {
        Report(u"FALSE");
        return nullptr;
    }
    m_nSize = nValue;
    return this;
}

DWORD GoogleDriveNodeMetadata::GetInt32(int kind) {
    if (kind == kGDrive2AttrCreated)
        return m_nCreated;
    if (kind == kGDrive2AttrModified)
        return m_nModified;
    Report(u"FALSE");
    return 0;
}

FsOIDCacheMetadata* GoogleDriveNodeMetadata::SetInt32(int kind, DWORD nValue) {
    if (kind == kGDrive2AttrCreated)
        m_nCreated = nValue;
    else if (kind == kGDrive2AttrModified)
        m_nModified = nValue;
    else {
        Report(u"FALSE");
        return nullptr;
    }
    return this;
}

// Fills in only what the metadata knows. Name, folder attribute and the linked name are not set
// here, so the caller has to supply what it needs of them.
void GoogleDriveNodeMetadata::FillInfo(NerFileInfo& info) {
    info.m_nSize = m_nSize;
    info.m_nCreTime = m_nCreated;
    info.m_nModTime = m_nModified;
    info.m_sCkSumA = m_sChecksum;
}

// ---- native documents ---------------------------------------------------------------------------

BYTE GoogleNativeMimeType(const CStringW& sMime) {
    // Exact match, case counting. A Google type without a row gives 0 as well, so 0 does not prove
    // that an item has bytes of its own; DecodeItem decides that by fileSize.
    for (const NativeKind& k : kNativeKinds)
        if (sMime == k.mime)
            return k.kind;
    return 0;
}

CStringW GoogleExportExtension(BYTE flags) {
    const NativeKind* k = KindOf(flags);
    return k == nullptr ? CStringW(u"unsupported") : CStringW(k->extension);
}

CStringA GoogleExportUrl(const CStringA& sId, BYTE flags) {
    const NativeKind* k = KindOf(flags);
    // The form row has a null exportPath, so this test has to come before Format uses it.
    if (k == nullptr || k->exportPath == nullptr)
        return CStringA();
    CStringA path;
    path.Format(k->exportPath, sId.GetString());
    CStringA url = "https://" + KrServiceDefaultA(kKrGDriveDocsHost) + path;
    // "&" fits because every export path already carries "?id=". The format must stay the last
    // parameter: GetExportSize recognises spreadsheets by the last four characters of the URL.
    url.AppendFormat("&exportFormat=%s", NerWideToUtf8(CStringW(k->extension)).GetString());
    return url;
}

// DecodeItem lists the length of this text as the size of the ".URL" item, so any change to the
// wording changes the listed sizes too. Kinds without a row give an empty text and thus size 0.
CStringA GoogleShortcutText(const CStringA& sId, BYTE flags) {
    const NativeKind* k = KindOf(flags);
    if (k == nullptr)
        return CStringA();
    CStringA path;
    path.Format(k->shortcut, sId.GetString());
    return "[InternetShortcut]\nURL=https://" + KrServiceDefaultA(kKrGDriveDocsHost) + path;
}

// ---- decoding -----------------------------------------------------------------------------------

bool GoogleFileSysNerSock::DecodeItem(CNerJsonValue* pItem, CStringA& sId, CStringW& sName,
                                      CStringW& sExportName, BYTE& flags, GoogleDriveNodeMetadata& meta,
                                      DWORD& eErr, CStringW& sErr) {
    constexpr DWORD bad = kNerErrKindBadData;
    if (pItem == nullptr || !pItem->IsObject())
        return NerFail(eErr, sErr, bad, u"empty or unparseable response");
    CStringW id, mime, text;
    if (!pItem->GetStringByPath(u"id", id) || id.IsEmpty())
        return NerFail(eErr, sErr, bad, u"failed to get item id");
    if (!pItem->GetStringByPath(u"title", sName))
        return NerFail(eErr, sErr, bad, u"failed to get item title");
    // A slash separates levels in cache paths, so a title "a/b" becomes "a_b". This can make two
    // titles equal, in which case FillLevel picks between them as for any duplicate.
    sName.Replace(u"/", u"_");
    sId = NerWideToUtf8(id);
    sExportName.Empty();
    bool trashed = false;
    // Trash is answered as not found instead of bad data, and the difference matters: FillLevel
    // skips such an item and goes on, while any other decoding failure ends the fill of the whole
    // level.
    if (pItem->GetBoolByPath(u"labels.trashed", trashed) && trashed)
        return NerFail(eErr, sErr, kNerErrKindNotFound, u"not found");
    if (!pItem->GetStringByPath(u"mimeType", mime))
        return NerFail(eErr, sErr, bad, u"failed to get item mimeType");
    flags = mime == u"application/vnd.google-apps.folder" ? FSOID_FOLDER : kGDrive2File;
    eErr = 0;
    sErr.Empty();
    CStringW created;
    int64_t t = 0;
    DWORD dErr = 0;
    CStringW dText;
    // A missing or unreadable createdDate does not fail the item: this default stays, eErr remains
    // 0 and only sErr keeps a note. A true result can therefore come with text in sErr, so callers
    // must go by the return value.
    meta.m_nCreated = kDefaultCreated;
    if (!pItem->GetStringByPath(u"createdDate", created)) {
        sErr = u"failed to get item createdDate";
    } else if (!NerParseHttpDate(NerWideToUtf8(created).GetString(), t, dErr, dText)) {
        sErr.Format(u"invalid createdDate: %s", created.GetString());
    } else {
        meta.m_nCreated = static_cast<DWORD>(t);
    }
    CStringW modified;
    // The creation date stands in for a missing modification date. Here a date that cannot be
    // parsed does fail the item, because m_nModified decides which of several items of one title
    // is shown.
    if (!pItem->GetStringByPath(u"modifiedDate", modified))
        modified = created;
    if (!NerParseHttpDate(NerWideToUtf8(modified).GetString(), t, dErr, dText)) {
        eErr = bad;
        sErr.Format(u"invalid modifiedDate: %s", modified.GetString());
        return false;
    }
    meta.m_nModified = static_cast<DWORD>(t);
    meta.m_nSize = 0;
    meta.m_sChecksum.Empty();
    // Folders end here with size 0, no checksum and an empty export name; the absence of fileSize
    // must not send them into the native branch below.
    if ((flags & FSOID_FOLDER) != 0)
        return true;
    // The presence of fileSize, even "0", is what marks an item with bytes of its own. Without it
    // the item is treated as a native document, whether or not its mime type has a row in
    // kNativeKinds.
    if (pItem->GetStringByPath(u"fileSize", text)) {
        int64_t size = 0;
        DWORD pErr = 0;
        CStringW pText;
        if (!KrParseInt64(NerWideToUtf8(text), "fileSize", size, pErr, pText) || size < 0) {
            eErr = kNerErrKindGeneral;
            sErr.Format(u"invalid fileSize: %s", text.GetString());
            return false;
        }
        meta.m_nSize = size;
        CStringW md5;
        // Only worth a warning: the item is still listed, with an empty checksum. A checksum that
        // is present is kept in upper case.
        if (!pItem->GetStringByPath(u"md5Checksum", md5)) {
            CStringW warn;
            warn.Format(u"fileSize is present while md5Checksum is not present for file '%s'",
                        sName.GetString());
            Message(2, warn);
        }
        meta.m_sChecksum = NerWideToUtf8(md5);
        meta.m_sChecksum.MakeUpper();
        return true;
    }
    // A document titled "Plan" gets flags 0x01 | 0x08 | 0x20 = 0x29 and the names "Plan.URL" and
    // "Plan.docx". A native type without a row gets 0x09, size 0 and "Plan.unsupported". The flags
    // must be complete before the shortcut text and the extension are looked up by them.
    flags = static_cast<BYTE>(flags | kGDrive2Native | GoogleNativeMimeType(mime));
    meta.m_nSize = GoogleShortcutText(sId, flags).GetLength();
    // Built before ".URL" is added to sName, or the twin would be called "Plan.URL.docx".
    sExportName = sName + u"." + GoogleExportExtension(flags);
    sName += u".URL";
    return true;
}

// ---- the cache ----------------------------------------------------------------------------------

bool GoogleFileSysNerSock::CheckLargestChangeId(DWORD& eErr, CStringW& sErr) {
    if (m_sAccountRootIdA.IsEmpty())
        Report(u"!m_sAccountRootIdA.IsEmpty()");
    m_sCacheRootIdA = m_sAccountRootIdA;
    auto* meta = new (std::nothrow) GoogleDriveNodeMetadata;
    if (meta == nullptr)
        return NerFail(eErr, sErr, 11, u"failed to allocate cache instance");
    bool created = false;
    if (!FsOIDCacheInsert(m_sCacheRootIdA, "root", meta, created, eErr, sErr)) {
        delete meta;
        return false;
    }
    // A cache left by an earlier connection already has its root, so the new metadata was not
    // taken and is freed here. With created set it belongs to the cache.
    if (!created)
        delete meta;
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = "/drive/v2/about?fields=largestChangeId";
    CNerAutoPtr<CNerJsonValue> json;
    if (!JsonCall(txn, json, eErr, sErr)) {
        sErr = u"getting largestChangeId: " + sErr;
        return false;
    }
    CStringW text;
    int64_t server = 0;
    if (json.Get() == nullptr || !json->GetStringByPath(u"largestChangeId", text))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing largestChangeId");
    if (!KrParseInt64(NerWideToUtf8(text), "largestChangeIdOnServer", server, eErr, sErr))
        return false;
    CStringA localText;
    if (!FsOIDCacheGetValue(m_sCacheRootIdA, u"largestChangeId", localText, eErr, sErr)) {
        sErr = u"getting local largestChangeId" + sErr;
        return false;
    }
    // A cache without a stored counter keeps -1, which is below any counter the service sends, so
    // its first connection always takes the refresh below.
    int64_t local = -1;
    if (!localText.IsEmpty() && !KrParseInt64(localText, "largestChangeIdLocal", local, eErr, sErr))
        return false;
    // With 120 stored and 125 on the server the whole tree is dropped and 125 stored; at 125 on
    // both sides the cache is kept. The counter is written only after the invalidate worked, so a
    // failure leaves the old value and the next check tries again.
    if (local < server) {
        if (!FsOIDCacheInvalidate(m_sCacheRootIdA, CStringW(), m_pProgress, kBusyWaits, eErr, sErr))
            return false;
        CStringA value;
        value.Format("%lld", static_cast<long long>(server));
        if (!FsOIDCacheSetValue(m_sCacheRootIdA, u"largestChangeId", value, eErr, sErr)) {
            sErr = u"setting local largestChangeId" + sErr;
            return false;
        }
    }
    return true;
}

bool GoogleFileSysNerSock::AddDecodedItem(const CStringW& sFolderPath, const CStringA& sId,
                                          const CStringW& sName, const CStringW& sExportName, BYTE flags,
                                          GoogleDriveNodeMetadata* pMeta, DWORD& eErr, CStringW& sErr) {
    const bool native = (flags & kGDrive2Native) != 0;
    GoogleDriveNodeMetadata* twin = nullptr;
    if (native) {
        // The two presentations of a native document are separate nodes with the same id, each
        // holding the other's name. DeleteOrUnsubscribe depends on that link to take both out of
        // the cache.
        pMeta->m_sLinkedName = sExportName;
        twin = new (std::nothrow) GoogleDriveNodeMetadata;
        if (twin == nullptr)
            return NerFail(eErr, sErr, 11, u"failed to allocate cache node");
        // A listing carries no size for an export, so the twin starts at 0; GetExportSize can ask
        // the Docs host.
        twin->m_nSize = 0;
        twin->m_nCreated = pMeta->m_nCreated;
        twin->m_nModified = pMeta->m_nModified;
        twin->m_sLinkedName = sName;
    }
    if (!FsOIDCacheInsertPath(m_sCacheRootIdA, sFolderPath + u"/" + sName, sId, flags, pMeta, eErr, sErr)) {
        delete twin;
        return false;
    }
    if (native && !FsOIDCacheInsertPath(m_sCacheRootIdA, sFolderPath + u"/" + sExportName, sId,
                                        static_cast<BYTE>(flags | kGDrive2ExportTwin), twin, eErr, sErr)) {
        delete twin;
        sErr = u"on adding import/export item: " + sErr;
        return false;
    }
    return true;
}

bool GoogleFileSysNerSock::FillLevel(const CStringA& sFolderId, const CStringW& sFolderPath, DWORD& eErr,
                                     CStringW& sErr) {
    if (sFolderId.IsEmpty()) {
        Report(u"!sFolderId.IsEmpty()");
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty ID on level fill");
    }
    CStringA query = "/drive/v2/files?q=\"" + sFolderId +
                     "\" in parents&fields=nextLink,items(id,title,mimeType,createdDate,modifiedDate,"
                     "modifiedByMeDate,fileSize,md5Checksum,labels(trashed),parents(id))";
    // The query is written in readable form and escaped here. Only spaces, double quotes and
    // commas are handled, so a new clause with other reserved characters needs its own
    // replacement.
    query.Replace(" ", "+");
    query.Replace("\"", "%22");
    query.Replace(",", "%2C");
    // Latest modification time by shown name. It lives outside the page loop because duplicates of
    // a title may arrive on different pages.
    std::map<std::u16string, DWORD> newest;
    CStringA pageToken;
    do {
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        txn.m_sUriA = query;
        if (!pageToken.IsEmpty())
            txn.m_sUriA += "&pageToken=" + pageToken;
        CNerAutoPtr<CNerJsonValue> json;
        if (!JsonCall(txn, json, eErr, sErr))
            return false;
        // Cleared before the reply is examined, so that a page without a nextLink ends the loop
        // instead of being requested again.
        pageToken.Empty();
        CStringW next;
        if (json.Get() != nullptr && json->GetStringByPath(u"nextLink", next) && !next.IsEmpty()) {
            CNerUrl url;
            if (!url.Parse(next.GetString())) {
                eErr = kNerErrKindBadData;
                sErr.Format(u"Failed to parse files.list nextLink URL: %s", next.GetString());
                return false;
            }
            const CStringA rest = NerWideToUtf8(url.GetPathAndExtra());
            // Of the link only what follows this prefix is used, appended to our own query; its
            // host plays no part in where the next request goes. A link of another shape, or with
            // nothing after the prefix, fails the fill rather than passing off a partial listing
            // as whole.
            constexpr const char* prefix = "/drive/v2/files?pageToken=";
            if (rest.Left(static_cast<int>(strlen(prefix))) != prefix ||
                rest.GetLength() == static_cast<int>(strlen(prefix))) {
                eErr = kNerErrKindBadData;
                sErr.Format(u"Failed to parse files.list nextLink URN: %s", next.GetString());
                return false;
            }
            pageToken = rest.Mid(static_cast<int>(strlen(prefix)));
        }
        CNerJsonValueList* items = nullptr;
        if (json.Get() == nullptr || !json->GetArrayList(u"items", items, false) || items == nullptr)
            return NerFail(eErr, sErr, kNerErrKindBadData, u"files.list: failed to get item array");
        for (POSITION pos = items->GetHeadPosition(); pos != nullptr;) {
            CNerJsonValue* element = items->GetNext(pos);
            auto* meta = new (std::nothrow) GoogleDriveNodeMetadata;
            if (meta == nullptr)
                return NerFail(eErr, sErr, 11, u"failed to allocate cache node");
            CStringA id;
            CStringW name, exportName;
            BYTE flags = 0;
            DWORD dErr = 0;
            CStringW dText;
            if (!DecodeItem(element, id, name, exportName, flags, *meta, dErr, dText)) {
                delete meta;
                if (dErr == kNerErrKindNotFound)
                    continue;
                return NerFail(eErr, sErr, dErr, dText);
            }
            // A name no path can carry never becomes a node of the tree.
            DWORD nErr = 0;
            CStringW nText;
            if (!KrCheckListedName(name, nErr, nText) ||
                (!exportName.IsEmpty() && !KrCheckListedName(exportName, nErr, nText))) {
                Message(2, u"Google Drive item left out: " + nText);
                delete meta;
                continue;
            }
            // Of several items of one title the latest modified one is shown.
            auto seen = newest.find(Key(name));
            // With "a.txt" seen at time 100, one from 90 is dropped and one from 120 is added in
            // its place. At equal times the item listed first stays.
            if (seen != newest.end() && meta->m_nModified <= seen->second) {
                delete meta;
                continue;
            }
            newest[Key(name)] = meta->m_nModified;
            // The twin's name is taken as well, so a real "Plan.docx" listed later is shown only
            // if it is newer than the native document.
            if (!exportName.IsEmpty())
                newest[Key(exportName)] = meta->m_nModified;
            if (!AddDecodedItem(sFolderPath, id, name, exportName, flags, meta, eErr, sErr)) {
                delete meta;
                return false;
            }
        }
    } while (!pageToken.IsEmpty());
    return true;
}

bool GoogleFileSysNerSock::LookupPath(const CStringW& sPath, FsOIDCacheNodeRef& ref, DWORD& eErr,
                                      CStringW& sErr) {
    ref.Release();
    int fills = 0, waits = 0;
    // Each round asks for an ancestor that still needs its listing. True means it is now marked
    // busy for this caller, who must fill it; a network kind means someone else is filling it; no
    // error means the lookup can be made. On an empty cache "/a/b/c" fills the root, then "/a",
    // then "/a/b".
    for (;;) {
        CStringA ancestorId;
        CStringW ancestor;
        eErr = 0;
        if (FsOIDCacheLockAncestor(m_sCacheRootIdA, sPath, ancestorId, ancestor, eErr, sErr)) {
            DWORD fErr = 0;
            CStringW fText;
            const bool filled = FillLevel(ancestorId, ancestor, fErr, fText);
            {
                // The busy mark has to come off after a failed fill too, or other callers would
                // wait for it until their limit. Only a whole listing earns FSOID_COMPLETE. The
                // block ends the node reference before the cache is used again below.
                FsOIDCacheNodeRef node;
                DWORD lErr = 0;
                CStringW lText;
                if (FsOIDCacheLookup(m_sCacheRootIdA, ancestor, node, lErr, lText))
                    node.m_pNode->m_nFlags = static_cast<BYTE>((node.m_pNode->m_nFlags & ~FSOID_BUSY) |
                                                               (filled ? FSOID_COMPLETE : 0));
            }
            // A fill may fail after some pages were already inserted, so the partial level is
            // thrown away. The cleanup has its own error variables, which keeps the cause of the
            // failure for the caller.
            if (!filled) {
                DWORD iErr = 0;
                CStringW iText;
                if (!FsOIDCacheInvalidate(m_sCacheRootIdA, ancestor, m_pProgress, kBusyWaits, iErr, iText))
                    Report(u"FsOIDCacheInvalidate");
                return NerFail(eErr, sErr, fErr, fText);
            }
            if (++fills >= kMaxFills)
                return NerFail(eErr, sErr, kNerErrKindGeneral, u"cache depth exceeded");
            continue;
        }
        if (eErr == kNerErrKindNetwork) {
            if (!WaitBusy(m_pProgress, waits, eErr, sErr)) {
                // The progress callback may stop the wait without setting a kind; a false result
                // must not go out with eErr 0.
                if (eErr == 0)
                    eErr = kNerErrKindNetwork;
                return false;
            }
            continue;
        }
        if (eErr != 0)
            return false;
        if (!FsOIDCacheLookupChild(m_sCacheRootIdA, sPath, ancestor, ref, eErr, sErr)) {
            // A network kind without any text is a signal to start over, not a failure: the next
            // round examines the ancestors afresh and fills what is needed.
            if (eErr == kNerErrKindNetwork && sErr.IsEmpty())
                continue;
            return false;
        }
        return true;
    }
}

bool GoogleFileSysNerSock::ResolvePath(const CStringW& sPath, CStringA& sId, BYTE& flags, DWORD& eErr,
                                       CStringW& sErr) {
    FsOIDCacheNodeRef ref;
    if (!LookupPath(sPath, ref, eErr, sErr))
        return false;
    // Both values are copied out, so the node reference ends with this call and callers can go on
    // to slow requests without holding it.
    sId = ref.m_pNode->m_sId;
    flags = ref.m_pNode->m_nFlags;
    return true;
}

bool GoogleFileSysNerSock::CacheAddItem(const CStringW& sName, const CStringW& sParentPath,
                                        const CStringA& sId, const CStringW& sExportName, BYTE flags,
                                        GoogleDriveNodeMetadata* pMeta, bool bTransaction, DWORD& eErr,
                                        CStringW& sErr) {
    // Exactly one of file and folder must be set; a native document's 0x29 reduces to 0x01 and
    // passes. The call takes pMeta over even when it fails or adds nothing, so callers must not
    // touch it afterwards.
    const BYTE kinds = static_cast<BYTE>(flags & (kGDrive2File | FSOID_FOLDER));
    if (kinds != kGDrive2File && kinds != FSOID_FOLDER) {
        Report(u"cache consistency");
        delete pMeta;
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cache consistency error");
    }
    {
        FsOIDCacheNodeRef parent;
        if (!FsOIDCacheLookup(m_sCacheRootIdA, sParentPath, parent, eErr, sErr)) {
            delete pMeta;
            // A parent that is not cached needs no update: the item will come from the service
            // when the level is filled. The same holds below for a parent whose listing is not
            // complete.
            if (eErr == kNerErrKindNotFound) {
                eErr = 0;
                sErr.Empty();
                return true;
            }
            return false;
        }
        if ((parent.m_pNode->m_nFlags & FSOID_COMPLETE) == 0) {
            delete pMeta;
            return true;
        }
    }
    FsOIDCacheTransaction trans(m_sCacheRootIdA, sParentPath, sParentPath);
    // The parent was checked outside the transaction and may have gone since, so not found counts
    // as success here as well. With bTransaction false neither Begin nor Commit is called.
    if (bTransaction && !trans.Begin(kBusyWaits, m_pProgress, eErr, sErr)) {
        delete pMeta;
        if (eErr == kNerErrKindNotFound) {
            eErr = 0;
            sErr.Empty();
            return true;
        }
        return false;
    }
    if (!AddDecodedItem(sParentPath, sId, sName, sExportName, flags, pMeta, eErr, sErr)) {
        delete pMeta;
        return false;
    }
    DWORD cErr = 0;
    CStringW cText;
    // The item is already in place, so a failed commit is reported but does not turn the result
    // into a failure.
    if (bTransaction && !trans.Commit(cErr, cText))
        Report(u"trans.Commit");
    return true;
}

bool GoogleFileSysNerSock::CacheRemoveItem(const CStringW& sItemPath, const CStringW& sParentPath,
                                           DWORD& eErr, CStringW& sErr) {
    {
        FsOIDCacheNodeRef parent;
        if (!FsOIDCacheLookup(m_sCacheRootIdA, sParentPath, parent, eErr, sErr)) {
            if (eErr != kNerErrKindNotFound)
                return false;
            eErr = 0;
            sErr.Empty();
            return true;
        }
        // Without a complete listing there is nothing that must be kept right, and the next fill
        // asks the service anyway.
        if ((parent.m_pNode->m_nFlags & FSOID_COMPLETE) == 0)
            return true;
    }
    FsOIDCacheTransaction trans(m_sCacheRootIdA, sParentPath, sParentPath);
    if (!trans.Begin(kBusyWaits, m_pProgress, eErr, sErr)) {
        if (eErr != kNerErrKindNotFound)
            return false;
        eErr = 0;
        sErr.Empty();
        return true;
    }
    // An item that is already absent is the wanted outcome. The kind is cleared afterwards so that
    // success does not carry a leftover error.
    if (!FsOIDCacheRemove(m_sCacheRootIdA, sItemPath, eErr, sErr) && eErr != kNerErrKindNotFound)
        return false;
    eErr = 0;
    sErr.Empty();
    DWORD cErr = 0;
    CStringW cText;
    if (!trans.Commit(cErr, cText))
        Report(u"trans.Commit");
    return true;
}

bool GoogleFileSysNerSock::DeleteOrUnsubscribe(const CStringW& sPath, const CStringA& sId,
                                               const CStringW& sLinkedName, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "DELETE";
    txn.m_sUriA = "/drive/v2/files/" + sId;
    if (!GoogleDriveRequest(txn, false, false, nullptr, eErr, sErr)) {
        // Status 403 covers other refusals too, so the message text has to match as well. Any
        // other 403 goes to the last branch and is returned as an error, with the cache untouched.
        if (eErr == kNerErrKindBadData && txn.m_nStatus == 403 &&
            sErr.CompareNoCase(u"Insufficient permissions for this file") == 0) {
            // Someone else's file: the user leaves it instead.
            NerHttpTxn about;
            about.m_sVerbA = "GET";
            about.m_sUriA = "/drive/v2/about?fields=user";
            CNerAutoPtr<CNerJsonValue> json;
            if (!JsonCall(about, json, eErr, sErr)) {
                sErr = u"getting user permission id: " + sErr;
                return false;
            }
            CStringW permission;
            if (json.Get() == nullptr || !json->GetStringByPath(u"user.permissionId", permission) ||
                permission.IsEmpty())
                return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing user permission id");
            NerHttpTxn leave;
            leave.m_sVerbA = "DELETE";
            // Deleting the user's own permission ends that user's access and takes the file out of
            // their drive; the file stays with its owner.
            leave.m_sUriA = "/drive/v2/files/" + sId + "/permissions/" + NerWideToUtf8(permission);
            if (!GoogleDriveRequest(leave, false, false, nullptr, eErr, sErr)) {
                sErr = u"unsubscribing from file: " + sErr;
                return false;
            }
        } else if (eErr != kNerErrKindNotFound) {
            // Only an item the service no longer has counts as deleted; any other failure
            // leaves it listed.
            return false;
        }
    }
    const CStringW parent = ParentOf(sPath);
    if (!CacheRemoveItem(sPath, parent, eErr, sErr)) {
        sErr = u"removing object: " + sErr;
        return false;
    }
    // Deleting "/x/Plan.URL" must also remove "/x/Plan.docx", since both stand for the one item
    // that is now gone.
    if (!sLinkedName.IsEmpty() && !CacheRemoveItem(parent + u"/" + sLinkedName, parent, eErr, sErr)) {
        sErr = u"removing linked object: " + sErr;
        return false;
    }
    // The delete request may have ended in not found, which counts as done, and its error must not
    // remain beside a true result.
    eErr = 0;
    sErr.Empty();
    return true;
}

bool GoogleFileSysNerSock::GetMimeType(const CStringA& sId, CStringA& sMime, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    // Asked from the service because the cache keeps only kind bits and not the mime type itself.
    txn.m_sUriA = "/drive/v2/files/" + sId + "?fields=mimeType";
    CNerAutoPtr<CNerJsonValue> json;
    if (!JsonCall(txn, json, eErr, sErr))
        return false;
    CStringW mime;
    if (json.Get() == nullptr || !json->GetStringByPath(u"mimeType", mime) || mime.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing mime-type: ");
    sMime = NerWideToUtf8(mime);
    return true;
}

bool GoogleFileSysNerSock::NameToJson(const CStringW& sName, CStringA& sJson, DWORD& eErr, CStringW& sErr) {
    for (int i = 0; i < sName.GetLength(); ++i) {
        const char16_t c = sName[i];
        const bool high = c >= 0xd800 && c <= 0xdbff, low = c >= 0xdc00 && c <= 0xdfff;
        // Checked on the UTF-16 text, before the conversion. The pair D83D DE00 passes and is
        // stepped over as one; D83D at the end of the name, or DE00 on its own, is refused. The
        // length test comes first so that the last character is not read past.
        if (low || (high && (i + 1 >= sName.GetLength() || sName[i + 1] < 0xdc00 || sName[i + 1] > 0xdfff)))
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"name holds a lone surrogate");
        if (high)
            ++i;
    }
    const CStringA utf8 = NerWideToUtf8(sName);
    sJson = "\"";
    for (int i = 0; i < utf8.GetLength(); ++i) {
        // The cast matters for bytes of 0x80 and above: as a signed char the 0xC3 of "é" would be
        // -61, fall below 0x20 and be escaped. As unsigned it reaches the output unchanged, as do
        // all bytes of a multi-byte sequence.
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        switch (c) {
        case '"':
            sJson += "\\\"";
            break;
        case '\\':
            sJson += "\\\\";
            break;
        case '/':
            sJson += "\\/";
            break;
        case '\b':
            sJson += "\\b";
            break;
        case '\f':
            sJson += "\\f";
            break;
        case '\n':
            sJson += "\\n";
            break;
        case '\r':
            sJson += "\\r";
            break;
        case '\t':
            sJson += "\\t";
            break;
        default:
            if (c < 0x20 || c == '<' || c == '>')
                sJson.AppendFormat("\\u%04x", c);
            else
                sJson += static_cast<char>(c);
        }
    }
    sJson += "\"";
    return true;
}

bool GoogleFileSysNerSock::BuildMetadataJson(const CStringA& sParentId, const CStringW& sName,
                                             const CStringA& sMime, CStringA& sJson, DWORD& eErr,
                                             CStringW& sErr) {
    CStringA name;
    if (!NameToJson(sName, name, eErr, sErr)) {
        sErr = u"converting name to json: " + sErr;
        return false;
    }
    // Only the title is escaped. The parent id and mime type go in as they stand, so callers must
    // pass plain values without quotes or backslashes. An empty mime type leaves the field out.
    sJson = "{ \"parents\": [ { \"id\":\"" + sParentId + "\" } ], \"title\": " + name;
    if (!sMime.IsEmpty())
        sJson += ", \"mimeType\": \"" + sMime + "\"";
    sJson += " }";
    return true;
}

bool GoogleFileSysNerSock::GetExportSize(const CStringA& sUrl, int64_t& nSize, DWORD& eErr, CStringW& sErr) {
    nSize = 0;
    CStringA target;
    // A lost connection is not final here: the request below goes through GoogleDriveRequest,
    // which does its own waiting and reconnecting.
    if (!OpenTransferConnection(sUrl, target, eErr, sErr) && eErr != kNerErrKindNetwork)
        return false;
    // Spreadsheet exports start with GET at once; the other formats try HEAD first and fall back
    // to GET when that gives no length. The loop thus runs at most twice.
    bool head = sUrl.Right(4) != "xlsx";
    for (;;) {
        NerHttpTxn txn;
        txn.m_sVerbA = head ? "HEAD" : "GET";
        txn.m_sUriA = target;
        // A HEAD has no body to leave on the connection; a GET's body is read past below.
        txn.m_nRespBodyMode = head ? 0 : 1;
        if (!GoogleDriveRequest(txn, false, false, nullptr, eErr, sErr, true)) {
            sErr = u"cannot get export size: " + sErr;
            return false;
        }
        m_tTransferConnUsed = Now();
        int64_t length = -1;
        const CStringA text = txn.GetRespHeader("content-length");
        DWORD pErr = 0;
        CStringW pText;
        if (!text.IsEmpty() && !KrParseInt64(text, "content-length", length, pErr, pText))
            length = -1;
        // The HTTP client keeps a reply's announced length as the body length.
        if (txn.m_n64RecvBodyLen > 0)
            length = txn.m_n64RecvBodyLen;
        if (!head) {
            // The body has to be read past before the reply is finished with. Reporting is
            // switched off and the handle closed before the result is tested, so a failed skip
            // leaves neither behind.
            SetTransferReporting(true);
            const bool skipped = m_TransferConn.SkipBody(txn, eErr, sErr);
            SetTransferReporting(false);
            m_hTransfer.Close();
            if (!skipped) {
                sErr = u"cannot skip body: " + sErr;
                return false;
            }
        }
        if (length > 0) {
            nSize = length;
            return true;
        }
        // After the GET there is nothing more to try: an unknown length is a success with nSize 0,
        // so callers cannot take 0 as proof of an empty export.
        if (!head)
            return true;
        head = false;
    }
}

} // namespace NER
