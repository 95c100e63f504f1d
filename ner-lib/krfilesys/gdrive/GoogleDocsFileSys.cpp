// The gdocs3:// backend: native documents of the account's cache shown, exported and imported
// as office files; folders and the engine's own files as they are.
#include "krfilesys/gdrive/GoogleDocsFileSys.h"

#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrFileSysSession.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-mime-type.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// One row per native document type, tying together its Drive type, its extension in the cache and
// its office form. The null fields decide what is possible: a drawing can be exported but not
// imported, while forms, maps and sites can be neither.
struct DocKind {
    const char* mime;           // the native type
    const char16_t* stub;       // the extension in the cache
    const char16_t* office;     // the extension the job sees; null: no office form
    // Pasted into the URL without further escaping, so a reserved character must already be
    // encoded here: the plus of "image/svg+xml" is written %2B, since a bare plus in a query can
    // be read as a space.
    const char* exportMime;     // as it goes into the query
    const char* officeMime;     // the uploaded bytes' type; null: never imported
};

constexpr DocKind kKinds[] = {
    {"application/vnd.google-apps.document", u".gdoc", u".docx",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"application/vnd.google-apps.spreadsheet", u".gsheet", u".xlsx",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"application/vnd.google-apps.presentation", u".gslides", u".pptx",
     "application/vnd.openxmlformats-officedocument.presentationml.presentation",
     "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"application/vnd.google-apps.drawing", u".gdraw", u".svg", "image/svg%2Bxml", nullptr},
    {"application/vnd.google-apps.form", u".gform", nullptr, nullptr, nullptr},
    {"application/vnd.google-apps.map", u".gmap", nullptr, nullptr, nullptr},
    {"application/vnd.google-apps.site", u".gsite", nullptr, nullptr, nullptr},
};

// Null means the item is not a native type of the table; that covers folders as well as ordinary
// files, so callers that must tell those apart test IsFolder first.
const DocKind* KindOfMime(const CStringA& sMime) {
    for (const DocKind& k : kKinds)
        if (sMime.CompareNoCase(k.mime) == 0)
            return &k;
    return nullptr;
}

bool EndsWithNoCase(const CStringW& s, const char16_t* pszEnd) {
    const int n = static_cast<int>(std::char_traits<char16_t>::length(pszEnd));
    return s.GetLength() >= n && s.Mid(s.GetLength() - n).CompareNoCase(pszEnd) == 0;
}

// The kind whose stub extension ends the cache name (any case), or null.
const DocKind* KindOfCacheName(const CStringW& sName) {
    // Kinds without an office form are passed over, so "Survey.gform" gives null here and
    // OpenUpload judges it like any ordinary name.
    for (const DocKind& k : kKinds)
        if (k.office != nullptr && EndsWithNoCase(sName, k.stub))
            return &k;
    return nullptr;
}

CStringW LastComponent(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash < 0 ? sPath : sPath.Mid(slash + 1);
}

// Gives "/a" for "/a/b", and an empty path for "/a" or a name without a slash, which stands for
// the root.
CStringW ParentOf(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash <= 0 ? CStringW() : sPath.Left(slash);
}

// Sixteen random bytes become 32 hex digits, so the boundary will not turn up by chance inside the
// uploaded bytes, and it needs no quoting in the header.
CStringA NewBoundary() {
    const CStringA bytes = NerRandomBytes(16);
    CStringA hex = NerHexEncode(bytes.GetString(), bytes.GetLength());
    hex.MakeLower();
    return hex;
}

// Sets a flag for the scope of one call.
class FlagScope {
public:
    FlagScope(bool& flag, bool on) : m_flag(flag) { m_flag = on; }
    // Sets the flag to false instead of restoring its earlier value, so scopes on the same flag
    // must not be nested: the end of the inner one would switch it off for the outer one.
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

bool NotImplemented(const char16_t* pszWhat, DWORD& eErr, CStringW& sErr) {
    return NerFail(eErr, sErr, kNerErrKindGeneral, CStringW(pszWhat) + u" not implemented");
}

} // namespace

// Only the end of the string is examined, so a whole path works as well as a name:
// "/Work/Plan.DOCX" becomes "/Work/Plan.gdoc", and a folder "a.docx" in the middle of a path is
// left alone. A result equal to the input tells callers that no office extension was there.
CStringW GoogleDocsCacheName(const CStringW& sName) {
    for (const DocKind& k : kKinds) {
        if (k.office != nullptr && EndsWithNoCase(sName, k.office)) {
            const int n = static_cast<int>(std::char_traits<char16_t>::length(k.office));
            return sName.Left(sName.GetLength() - n) + k.stub;
        }
    }
    return sName;
}

// The reverse of GoogleDocsCacheName for one item. The result says whether the item is shown at
// all; bUsable says whether it can also be exported. "Plan.gdoc" becomes "Plan.docx", while
// "Survey.gform" becomes "Survey" with bUsable false, still shown so that the user learns why it
// is not copied.
bool GoogleDocsShownName(const GoogleDriveItem& item, CStringW& sName, bool& bUsable) {
    bUsable = true;
    sName = item.name;
    if (item.IsFolder())
        return true;
    if (const DocKind* k = KindOfMime(item.mimeType)) {
        if (EndsWithNoCase(sName, k->stub)) {
            sName = sName.Left(sName.GetLength() - static_cast<int>(std::char_traits<char16_t>::length(k->stub)));
        } else {
            // A name without its stub is reported but kept whole, so "Plan" still comes out as
            // "Plan.docx".
            NerAssertReport(__FILE__, __LINE__, 0, u"native document name ends with its stub extension", 0);
        }
        if (k->office != nullptr)
            sName += k->office;
        else
            bUsable = false;
        return true;
    }
    // Of the ordinary files only these two extensions are shown. ListDir and GetInfo both rely on
    // this answer, so they agree on what exists.
    return EndsWithNoCase(sName, u"._kr") || EndsWithNoCase(sName, u".krl");
}

// Fails without touching sPath when the item is not native or its kind has no export type, as with
// forms, maps and sites.
bool GoogleDocsExportPath(const GoogleDriveItem& item, CStringA& sPath) {
    const DocKind* k = KindOfMime(item.mimeType);
    if (k == nullptr || k->exportMime == nullptr)
        return false;
    sPath = "/drive/v3/files/" + item.id + "/export?mimeType=" + k->exportMime;
    return true;
}

void KrAddGoogleDocsFileSysMaker(KrFsPrototypeMakers& makers) {
    // Running out of memory gives a null pointer and not an exception, so whoever calls the maker
    // has to test for it.
    makers.make[static_cast<int>(KrFsKind::GDocs)] = []() -> KrFileSys* {
        return new (std::nothrow) GoogleDocsFileSys();
    };
}

GoogleDocsFileSys::GoogleDocsFileSys() = default;
GoogleDocsFileSys::~GoogleDocsFileSys() = default;

KrFileSys* GoogleDocsFileSys::NewInstance() {
    return new (std::nothrow) GoogleDocsFileSys();
}

// An id that is not listed answers false without asking the base class, unlike GetFsString below,
// so a property the Drive backend turns on must be repeated here to hold for this one.
bool GoogleDocsFileSys::GetFSpropBool(int id) {
    switch (id) {
    case 28:
    case 30:
    case 31:
    case 35:
    case 49:
    case 50:
    case 100:
    case 105:
    case 110:
    case 112:
    case 118:
    case 123:
    case 132:
        return true;
    default:
        return false;
    }
}

CStringW GoogleDocsFileSys::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"Google Docs");
    case 1:
        return CStringW(u"gdocs3://");
    default:
        return GoogleDriveFileSys::GetFsString(id);
    }
}

bool GoogleDocsFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    if (!ConnectAccount(conn, pProgress, "gdocs3", eErr, sErr)) {
        CStringW rest;
        // The shared account code words this error for Google Drive; the prefix is swapped and the
        // tail kept. Any other error passes through unchanged.
        if (NerStripPrefixNoCase(sErr, u"Google Drive hostname must be ", rest))
            sErr = u"Google Docs hostname must be " + rest;
        return false;
    }
    if (!OpenCacheFile(false, eErr, sErr)) {
        // The account was accepted but the cache is not usable, so the object must not go on
        // counting as connected.
        m_bConnected = false;
        return false;
    }
    return true;
}

// Paths from outside carry office names and the cache carries stubs, so they are mapped here. The
// flag suspends this for a folder whose real name ends like an office file, which would otherwise
// be looked up under a stub name that does not exist.
CStringW GoogleDocsFileSys::GetRelativePath(const CStringW& sPath) {
    return GoogleDriveFileSys::GetRelativePath(m_bFolderAsItIs ? sPath : GoogleDocsCacheName(sPath));
}

// Decides what an office-like path means when it could be a document or a folder. For
// "/Reports.docx" a cached "/Reports.gdoc" wins; only when that is surely absent and a folder
// really is called "Reports.docx" is the answer true. Both lookups go through the base class's
// GetRelativePath, so the answer does not depend on the flag it is used to set.
bool GoogleDocsFileSys::NamesFolderAsItIs(const CStringW& sPath) {
    const CStringW mapped = GoogleDocsCacheName(sPath);
    if (mapped == sPath)
        return false;
    GoogleDriveItem item;
    DWORD e2 = 0;
    CStringW s2;
    // An error other than "not found" also gives false: the document might exist. The error itself
    // is dropped, and the caller goes on with the mapped name.
    if (Lookup(GoogleDriveFileSys::GetRelativePath(mapped), item, e2, s2) || e2 != kNerErrKindNotFound)
        return false;
    return Lookup(GoogleDriveFileSys::GetRelativePath(sPath), item, e2, s2) && item.IsFolder();
}

bool GoogleDocsFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const CStringW mapped = GoogleDocsCacheName(sPath);
    if (mapped == sPath)
        return GoogleDriveFileSys::MakeFolder(sPath, eErr, sErr);
    // Made under the office name's stub it would list as "Reports.gdoc" and be made again by
    // every run; beside a document that shows the name, the two would list alike.
    if (!OpenCacheFile(true, eErr, sErr))
        return false;
    GoogleDriveItem item;
    DWORD e2 = 0;
    CStringW s2;
    if (Lookup(GoogleDriveFileSys::GetRelativePath(mapped), item, e2, s2))
        return NerFail(eErr, sErr, kNerErrKindExists, u"make folder: file already exists");
    // Only a certain "not found" lets the folder be made; any other lookup error could hide a
    // document with the same shown name.
    if (e2 != kNerErrKindNotFound)
        return NerFail(eErr, sErr, e2, s2);
    // Set outright and not through NamesFolderAsItIs, which would answer false for a folder that
    // does not exist yet.
    const FlagScope asItIs(m_bFolderAsItIs, true);
    return GoogleDriveFileSys::MakeFolder(sPath, eErr, sErr);
}

bool GoogleDocsFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (GoogleDocsCacheName(sPath) == sPath)
        return GoogleDriveFileSys::DeleteFolder(sPath, eErr, sErr);
    if (!OpenCacheFile(true, eErr, sErr))
        return false;
    const FlagScope asItIs(m_bFolderAsItIs, NamesFolderAsItIs(sPath));
    return GoogleDriveFileSys::DeleteFolder(sPath, eErr, sErr);
}

// Lists in two passes: the store's children go into a work list, then each is looked up again for
// its type, which decides whether and how it is shown. If a lookup fails midway, items already
// holds the earlier entries, so callers must go by the result.
bool GoogleDocsFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    items.RemoveAll();
    if (!OpenCacheFile(true, eErr, sErr))
        return false;
    const FlagScope asItIs(m_bFolderAsItIs, NamesFolderAsItIs(sPath));
    // Must follow the flag scope above, as the flag decides whether this path is mapped.
    const CStringW rel = GetRelativePath(sPath);
    GoogleDriveCacheLock lock;
    bool found = false;
    GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr);
    GoogleDriveItem folder;
    if (store == nullptr || !store->LookupPath(RootId(), rel, folder, eErr, sErr))
        return false;
    if (!folder.IsFolder())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"not a folder: " + sPath);
    CNerList<NerFileInfo> work;
    if (!store->ListChildren(folder, work, this, eErr, sErr))
        return false;
    for (POSITION pos = work.GetHeadPosition(); pos != nullptr;) {
        NerFileInfo& fi = work.GetNext(pos);
        GoogleDriveItem item;
        // The child's name is still its cache name here, such as "Plan.gdoc", so it is joined to
        // rel directly and not mapped.
        if (!store->LookupPath(RootId(), rel + u"/" + fi.m_sName, item, eErr, sErr))
            return false;
        CStringW shown;
        bool usable = true;
        if (!GoogleDocsShownName(item, shown, usable))
            continue;
        // An export has no checksum and no size before it is made.
        fi.m_sCkSumA.Empty();
        // Cleared for every entry shown, the engine's own files included; only native documents
        // also lose their size and get a new name.
        fi.m_nCkType = 0;
        if (KindOfMime(item.mimeType) != nullptr) {
            fi.m_nSize = 0;
            fi.m_sName = shown;
            // Listed as an invalid entry with a reason, so a form or a map is reported and not
            // silently missing.
            if (!usable) {
                fi.m_bValid = false;
                fi.m_sError = u"Import/export not supported";
            }
        }
        items.AddTail(fi);
    }
    return true;
}

// Applies the same view as ListDir to a single path: an ordinary file such as "notes.txt" that the
// listing leaves out is reported as not found, although the cache knows it.
bool GoogleDocsFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    if (!OpenCacheFile(true, eErr, sErr))
        return false;
    const FlagScope asItIs(m_bFolderAsItIs, NamesFolderAsItIs(sPath));
    GoogleDriveItem item;
    if (!Lookup(GetRelativePath(sPath), item, eErr, sErr))
        return false;
    CStringW shown;
    bool usable = true;
    if (!GoogleDocsShownName(item, shown, usable))
        return NerFail(eErr, sErr, kNerErrKindNotFound, u"Not folder/native document");
    if (!item.FillInfo(info, eErr, sErr))
        return false;
    info.m_sName.Empty();
    info.m_sCkSumA.Empty();
    info.m_nCkType = 0;
    if (KindOfMime(item.mimeType) != nullptr) {
        info.m_nSize = 0;
        // Here a document without an office form is an outright failure, whereas ListDir gives it
        // an entry marked invalid.
        if (!usable)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"No export for this native document");
    }
    return true;
}

// Native documents are fetched through Drive's export call and ordinary files are left to the base
// class. No folder flag is set, so an office name leads to the document's stub.
bool GoogleDocsFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    // Emptied before anything can fail, so that no body or checksum of an earlier download is
    // taken for this one.
    m_sNativeDocBodyA.Empty();
    m_sDownloadMd5A.Empty();
    if (!OpenCacheFile(true, eErr, sErr))
        return false;
    GoogleDriveItem item;
    if (!Lookup(GetRelativePath(sPath), item, eErr, sErr))
        return false;
    if (item.IsFolder()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!item.IsFolder()", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"attempting to download folder as file");
    }
    if (KindOfMime(item.mimeType) == nullptr) // an ordinary file: read and checked as gdrive:// does
        return GoogleDriveFileSys::OpenDownload(sPath, nLength, eErr, sErr);
    CStringA path;
    if (!GoogleDocsExportPath(item, path))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"this native document cannot be exported");
    m_txn.Reset();
    m_txn.m_sVerbA = "GET";
    m_txn.m_sUriA = path;
    m_txn.m_nRespBodyMode = 2;
    if (!GDriveRequest(0, m_txn, eErr, sErr)) {
        // The cache named an item the server no longer has, so it is dropped and later lookups do
        // not offer it again. Both the status and the "notFound" reason are required, so some
        // other 404 does not remove an entry. The cleanup has its own error variables, and the
        // caller still gets the request's error.
        if (m_txn.m_nStatus == 404 && m_txn.m_sRespBodyA.Find("notFound") >= 0) {
            GoogleDriveCacheLock lock;
            bool found = false;
            DWORD e2 = 0;
            CStringW s2;
            if (GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, e2, s2))
                store->RemoveItem(RootId(), item);
        }
        return false;
    }
    m_nTransferDone = 0;
    // This is the caller's figure; an export's true length is not known beforehand, which is why
    // ListDir and GetInfo give 0 for native documents.
    m_nTransferSize = nLength;
    return true;
}

// Checks the name, finds out whether the item exists and prepares the request, but sends no file
// data: UploadBuf gathers the bytes and CloseUpload sends them. For "/Work/Plan.docx" the mapped
// name is "Plan.gdoc", the bytes are declared as the Word type, the item as a Google document, and
// its name becomes "Plan", so Drive converts the file on arrival.
bool GoogleDocsFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_sBoundaryA.Empty();
    m_bResumable = false;
    m_bMediaUpload = false;
    m_UploadedItem.Clear();
    // The length is unsigned, so a negative size arrives as a huge number: -1 comes in as 2^64 - 1
    // and the cast turns it back.
    if (static_cast<int64_t>(nLength) < 0) {
        NerAssertReport(__FILE__, __LINE__, 0, u"nLength >= 0", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"negative file size on upload");
    }
    const CStringW rel = GetRelativePath(sPath);
    CStringW name = LastComponent(rel);
    CStringA contentType, serviceType;
    // Has to come before the table lookup, which would find the drawing row with its null
    // officeMime. "Logo.svg" has been mapped to "Logo.gdraw" by now, so this test catches both
    // spellings.
    if (EndsWithNoCase(name, u".gdraw"))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Google Docs cannot import SVG files");
    if (const DocKind* k = KindOfCacheName(name)) {
        contentType = k->officeMime;
        serviceType = k->mime;
        name = name.Left(name.GetLength() - static_cast<int>(std::char_traits<char16_t>::length(k->stub)));
    } else if (!EndsWithNoCase(name, u"._kr") && !EndsWithNoCase(name, u".krl") && rel.Find(u"/_krdata_/") < 0) {
        // It would be stored and then never listed: sent again by every run, and never seen.
        // The engine's state folder takes what the engine keeps there (its logs too).
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Google Docs keeps office documents (.docx, .xlsx, .pptx) and the sync engine's own files only: " +
                           name);
    } else {
        // Lower case serves the type lookup only; the item keeps its name as given.
        CStringW lower = name;
        lower.MakeLower();
        CStringW mimeErr;
        if (!NerGetMimeTypeByExtension(lower, contentType, mimeErr) || contentType.IsEmpty())
            contentType = "application/octet-stream";
        // With both types equal Drive stores the bytes as they are, without conversion.
        serviceType = contentType;
    }
    if (!OpenCacheFile(true, eErr, sErr))
        return false;
    GoogleDriveItem item, parent;
    bool exists = false;
    {
        // The lock ends with this block, so it is not held while the caller feeds in the file.
        GoogleDriveCacheLock lock;
        bool found = false;
        GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr);
        if (store == nullptr)
            return false;
        // A missing item is the normal case for a new file, so the first lookup reports into its
        // own variables. The parent is needed only then, to place the new item, and its lookup
        // error does go to the caller.
        DWORD e2 = 0;
        CStringW s2;
        if (store->LookupPath(RootId(), rel, item, e2, s2)) {
            exists = true;
        } else if (e2 != kNerErrKindNotFound) {
            return NerFail(eErr, sErr, e2, s2);
        } else if (!store->LookupPath(RootId(), ParentOf(rel), parent, eErr, sErr)) {
            sErr = u"upload new item, parent item: " + sErr;
            return false;
        }
    }
    m_txn.Reset();
    const CStringA fields = CStringA("&fields=") + kGDriveItemFields;
    if (!exists) {
        CStringA meta;
        if (!parent.MakeUploadMetadata(name, serviceType, meta, eErr, sErr)) {
            sErr = u"upload new, make metadata: " + sErr;
            eErr = kNerErrKindGeneral;
            return false;
        }
        // A boundary that is not empty is also the sign for CloseUpload that the body is multipart
        // and needs its closing line.
        m_sBoundaryA = NewBoundary();
        m_txn.m_sVerbA = "POST";
        m_txn.m_sUriA = "/upload/drive/v3/files?uploadType=multipart" + fields;
        m_txn.m_sReqHeadersA = "Content-Type: multipart/related; boundary=" + m_sBoundaryA + "\r\n";
        // The metadata part comes first, as Drive's multipart upload requires, then the headers of
        // the file part. The body stops right after the blank line, so the bytes UploadBuf appends
        // become the content of that part.
        m_txn.m_sReqBodyA = "--" + m_sBoundaryA + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + meta +
                            "\r\n--" + m_sBoundaryA + "\r\nContent-Type: " + contentType + "\r\n\r\n";
    } else {
        if (item.IsFolder())
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"attempting to overwrite folder with file");
        // An existing item gets new content under its old id, so links and sharing stay. The body
        // is the bare file, and the boundary stays empty.
        m_bMediaUpload = true;
        m_txn.m_sVerbA = "PATCH";
        m_txn.m_sUriA = "/upload/drive/v3/files/" + item.id + "?uploadType=media" + fields;
        m_txn.m_sReqHeadersA = "Content-Type: " + (KindOfMime(item.mimeType) ? item.mimeType : contentType) + "\r\n";
    }
    // Counts file bytes only; the multipart text already in the body is not part of it.
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    return true;
}

// With a size of 10 and 8 bytes held, 2 more are accepted and 3 are refused before anything is
// appended. Memory use grows with the file, as the whole body is kept.
bool GoogleDocsFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    // Every upload goes whole in one request: the body is held until the close.
    if (m_nTransferDone + static_cast<LONGLONG>(nCount) > static_cast<LONGLONG>(m_nTransferSize))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"the file grew past its size while it was read");
    m_txn.m_sReqBodyA.Append(static_cast<const char*>(pData), static_cast<int>(nCount));
    m_nTransferDone += nCount;
    m_retry.ReportRecovered();
    return true;
}

bool GoogleDocsFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    // Nothing has been sent before this point, so giving up means only dropping the prepared
    // request; the item on Drive is untouched.
    if (!bCommit) {
        m_txn.Reset();
        m_sBoundaryA.Empty();
        m_bMediaUpload = false;
        return true;
    }
    if (!m_sBoundaryA.IsEmpty())
        m_txn.m_sReqBodyA += "\r\n--" + m_sBoundaryA + "--\r\n";
    GoogleDriveItem item;
    // The result is kept while the body and the upload state are cleared, so success and failure
    // both leave the object ready for the next upload and free the file's bytes.
    const bool ok = GDriveJsonRequest(0, m_txn, item, eErr, sErr);
    m_txn.m_sReqBodyA.Empty();
    m_sBoundaryA.Empty();
    m_bMediaUpload = false;
    if (!ok)
        return false;
    // The server has already accepted the upload here, but an item without name or id cannot be
    // recorded in the cache, so the call fails.
    if (item.name.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty name field in upload response");
    if (item.id.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty id field in upload response");
    return RecordItem(item, u"closing upload", eErr, sErr);
}

bool GoogleDocsFileSys::StartMonitoring(const CStringW&, DWORD& eErr, CStringW& sErr) {
    return NotImplemented(u"StartMonitoring", eErr, sErr);
}

bool GoogleDocsFileSys::GetChangedItems(CNerList<ChangedItem>&, DWORD& eErr, CStringW& sErr) {
    return NotImplemented(u"GetChangedItems", eErr, sErr);
}

// Succeeds although starting always fails, so a caller that stops monitoring as part of its
// cleanup gets no error.
bool GoogleDocsFileSys::StopMonitoring(DWORD&, CStringW&) {
    return true;
}

} // namespace NER
