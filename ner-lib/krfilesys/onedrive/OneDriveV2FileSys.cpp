// The msdrive:// file system's class, its URL forms and connection, and its item operations.
#include "krfilesys/onedrive/OneDriveV2FileSys.h"

#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// The lookups' and listings' members of the current format.
constexpr const char* kFieldList = "?select=id,name,fileSystemInfo,createdDateTime,lastModifiedDateTime,size,"
                                   "cTag,folder,file,@content.downloadUrl";
// Counts over the whole listing and not per page: ten failed requests are repeated, and the
// eleventh ends the listing.
constexpr int kListRetries = 10;

// One row ties together the three spellings of an endpoint. BreakURL matches text and puts prefix
// into the root URL, and Connect finds the row again by prefix to get api. The requests add
// "/drive" to api themselves, so it leaves that part out where the URL has it.
struct ApiText {
    const char16_t* text;   // as the URL may write it, compared without regard to case
    const char16_t* prefix; // what the root URL ends with
    const char* api;        // the API prefix of the requests
};
// The order matters in Connect, which takes the first row whose prefix ends the root URL.
// "/_api/v1.0/drive" also ends with "/v1.0/drive", so the longer one has to stand before the
// shorter, or its requests would go to "/v1.0".
constexpr ApiText kApiTexts[] = {
    {u"/_api/v2.0/me", u"/_api/v2.0/me", "/_api/v2.0/me"},
    {u"/_api/v1.0/drive", u"/_api/v1.0/drive", "/_api/v1.0"},
    {u"/v1.0/drive", u"/v1.0/drive", "/v1.0"},
};

bool Fail(DWORD& eErr, CStringW& sErr, DWORD eKind, const CStringW& sText) {
    eErr = eKind;
    sErr = sText;
    return false;
}

// Entries that were left out of a page are told to the user as messages; they do not make the
// listing fail.
void ReportRefused(KrFileSys& fs, const OneDriveRefusedList& refused) {
    for (POSITION p = refused.GetHeadPosition(); p != nullptr;)
        fs.Message(2, u"List folder: left out: " + refused.GetNext(p));
}

} // namespace

// Registers a function that makes an unconnected instance, or returns null when there is no memory
// for it.
void KrAddOneDriveFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::OneDrive)] = []() -> KrFileSys* {
        return new (std::nothrow) OneDriveV2FileSys();
    };
}

// Disconnect doubles as the initial reset. It reaches EndDownloadHash, which reads m_pSha1, so
// that pointer needs its initial value before this body runs. The qualified name states that this
// class's version is meant, as virtual calls do not reach a derived class from here.
OneDriveV2FileSys::OneDriveV2FileSys() {
    OneDriveV2FileSys::Disconnect();
}

OneDriveV2FileSys::~OneDriveV2FileSys() {
    OneDriveV2FileSys::Disconnect();
}

KrFileSys* OneDriveV2FileSys::NewInstance() {
    return new (std::nothrow) OneDriveV2FileSys();
}

// The ids that share the first return hold for every drive. Id 35 depends on the drive's kind, so
// its answer is settled once Connect has read the drive information; before that it is false.
bool OneDriveV2FileSys::GetFSpropBool(int id) {
    switch (id) {
    case 30:
    case 31:
    case 32:
    case 49:
    case 51:
    case 53:
    case 100:
    case 101:
    case 105:
    case 110:
    case 117:
    case 118:
    case 123:
        return true;
    case 35:
        return m_nDriveKind == kOdPersonal;
    default:
        return false;
    }
}

// Id 1 is the scheme, which BreakURL also uses to build the root URL, so a change here changes the
// stored URLs too. Unknown ids give an empty string.
CStringW OneDriveV2FileSys::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"OneDrive Office365");
    case 1:
        return CStringW(u"msdrive://");
    case 129:
        return CStringW(u"Account e-mail");
    case 135:
        return m_connParams.m_sUserId;
    default:
        return CStringW();
    }
}

int OneDriveV2FileSys::GetFSpropInt(int id) {
    switch (id) {
    // This answer needs the kind found by Connect. Asked on an unconnected instance, it reports an
    // assertion and returns 0.
    case 52:
        switch (m_nDriveKind) {
        case kOdPersonal:
            return 2;
        case kOdBusiness:
            return 4;
        case kOdTeamSites:
            return 5;
        default:
            NerAssertReport("OneDriveAllFileSys", __LINE__, 0, u"FALSE", 1);
            return 0;
        }
    case 106:
        // 0x500000 is 5242880, the same 5 MiB as a fragment in the uploads.
        return 0x500000;
    case 108:
        return 6;
    default:
        return 0;
    }
}

// Brings the instance back to its unconnected state, dropping a running transfer's buffer,
// addresses and hash along with the second connection. It can be called at any time and
// repeatedly: the constructor, the destructor and the start of Connect all do. The base class ends
// the main connection's part last.
void OneDriveV2FileSys::Disconnect() {
    m_nDriveKind = kOdUnknown;
    m_sApiPrefix.Empty();
    m_sDriveLabel.Empty();
    m_transferConn.Close(true);
    m_transferConn.Reset();
    m_tTransferConnUsed = 0;
    EndDownloadHash();
    m_sPending.Empty();
    m_bSession = false;
    m_sUploadUrl.Empty();
    m_sDownloadUrl.Empty();
    KrInetFileSys::Disconnect();
}

// Splits a URL into the root, ending with the endpoint in the table's spelling, and the path below
// it. A path of "/_API/v2.0/ME/Docs" gives a root that ends with "/_api/v2.0/me" and the path
// "/Docs". Connect relies on that fixed spelling when it looks for the prefix.
bool OneDriveV2FileSys::BreakURL(const CStringW& sUrl, CStringW& sServer, CStringW& sPath, CStringW& sErr) {
    CNerUrl url;
    if (!url.Parse(sUrl.GetString())) {
        sErr = u"failed to parse URL";
        return false;
    }
    sServer = GetFsString(1) + url.GetHostName();
    CStringW path = url.GetUrlPath();
    for (const ApiText& t : kApiTexts) {
        const CStringW text(t.text);
        if (path.GetLength() >= text.GetLength() && path.Left(text.GetLength()).CompareNoCase(text) == 0) {
            sServer += t.prefix;
            sPath = path.Mid(text.GetLength());
            return true;
        }
    }
    sErr.Format(u"unrecognized API endpoint in path: %s", path.GetString());
    return false;
}

// There is nothing to enumerate: the list gets the given connection as its one entry, and no
// request is made.
bool OneDriveV2FileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                                    ICopyProgress* pProgress, DWORD&, CStringW&) {
    m_Conn = conn;
    SetProgress(pProgress);
    servers.RemoveAll();
    servers.AddTail(conn);
    return true;
}

// The second connection and its socket are kept by this class, so they are given the progress
// object here, and the base class handles the rest. Without this a long upload or download would
// run without it.
ICopyProgress* OneDriveV2FileSys::SetProgress(ICopyProgress* pProgress) {
    m_transferConn.m_pProgress = pProgress;
    m_transferConn.m_sock.SetProgress(pProgress);
    return KrInetFileSys::SetProgress(pProgress);
}

// Closes both sockets, because the request in progress may be waiting on the main connection or on
// the transfer connection.
void OneDriveV2FileSys::AbortPendingIo() {
    m_connection.CloseSocket();
    m_transferConn.CloseSocket();
}

// Starts from a full reset, opens the main connection, derives the API prefix from the URL and
// then asks for the drive's information. That last step is part of connecting: the kind it finds
// decides the URLs and the item format of the operations below.
bool OneDriveV2FileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                                CStringW& sErr) {
    OneDriveV2FileSys::Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    CStringW root, initErr;
    if (!InitFromConnectInfo(m_Conn, CStringA(), 0, "msdrive", 443, false, root, initErr))
        return Fail(eErr, sErr, kNerErrKindGeneral, initErr);
    // The bearer token is the only credential: the HTTP client must offer nothing else.
    m_connParams.m_sPasswd.Empty();
    m_connParams.m_sUrl.Empty();
    m_connParams.m_bHttps = true;
    m_connParams.m_bUseProxy = conn.m_bUseProxy;
    if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr))
        return false;
    CStringW prefix, path, urlErr;
    if (!BreakURL(m_Conn.m_sUrl, prefix, path, urlErr))
        return Fail(eErr, sErr, kNerErrKindGeneral, u"parsing URL: " + urlErr);
    m_sRootUrlPrefix = prefix;
    m_sRootDir = path;
    // The root directory loses all trailing slashes, so "/Docs//" becomes "/Docs" and "/" becomes
    // empty. m_sConnectRoot below keeps the path as it was given.
    while (m_sRootDir.EndsWith(u"/"))
        m_sRootDir = m_sRootDir.Left(m_sRootDir.GetLength() - 1);
    m_sConnectRoot = path;
    m_sApiPrefix.Empty();
    for (const ApiText& t : kApiTexts) {
        if (prefix.EndsWith(t.prefix)) {
            m_sApiPrefix = t.api;
            break;
        }
    }
    if (m_sApiPrefix.IsEmpty()) {
        // BreakURL has already accepted the URL and written one of the table's prefixes, so this
        // point is reached only if the two uses of the table no longer agree.
        NerAssertReport("OneDriveAllFileSys", __LINE__, 0, u"FALSE", 1);
        return Fail(eErr, sErr, kNerErrKindGeneral, u"unrecognized API prefix in " + prefix);
    }
    m_sAccountKey = NerWideToUtf8(m_Conn.m_sUserID);
    m_bReconnect = true;
    m_bConnected = true;

    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = m_sApiPrefix + "/drive";
    txn.m_sReqHeadersA = "Accept: application/json\r\n";
    if (!OneDriveRequest(0, txn, eErr, sErr)) {
        sErr = u"Getting Drive Info: " + sErr;
        return false;
    }
    OneDriveDriveInfo drive;
    CStringA body = txn.m_sRespBodyA;
    CNerStreamPtr s;
    NerOpenStringReadStream(&body, s);
    if (!OneDriveDriveReader(drive, *s, eErr, sErr)) {
        sErr = u"Parsing Drive Info: " + sErr;
        return false;
    }
    // Two kinds are told by the drive type and the third by the type name in the reply's metadata.
    // A drive that fits none is refused, because it would be unknown which URLs and which item
    // format to use with it.
    if (drive.driveType.CompareNoCase(u"personal") == 0) {
        m_nDriveKind = kOdPersonal;
        m_sDriveLabel = u"Personal";
    } else if (drive.driveType.CompareNoCase(u"business") == 0) {
        m_nDriveKind = kOdBusiness;
        m_sDriveLabel = u"Business Office365/SharePoint";
    } else if (drive.odataType.CompareNoCase(u"#Microsoft.FileServices.Drive") == 0) {
        m_nDriveKind = kOdTeamSites;
        m_sDriveLabel = u"TeamSites";
    } else {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"Unknown drive type '%s'", drive.driveType.GetString());
        return false;
    }
    m_sConnDetails = m_sDriveLabel;
    return true;
}

// ---- item operations -------------------------------------------------------------------------------

CStringA OneDriveV2FileSys::MainOrigin() const {
    CStringA origin = "https://" + m_connParams.m_sHostA;
    // The default port is left out, because ListDir compares this text with the start of next-page
    // links, and these do not normally spell it out. With port 8443 the result ends with ":8443".
    if (m_connParams.m_nPort != 0 && m_connParams.m_nPort != 443)
        origin.AppendFormat(":%d", static_cast<int>(m_connParams.m_nPort));
    return origin;
}

// On a team site the path goes in quotes into a getByPath call, after an escaping that can fail,
// and the root has a form of its own. On the other drives the result ends right after the path, so
// a caller that wants a part of the item, such as its children, must add the closing colon itself.
bool OneDriveV2FileSys::ItemPathUrl(const CStringW& sRelPath, CStringA& sUrl, DWORD& eErr, CStringW& sErr) {
    if (m_nDriveKind == kOdTeamSites) {
        if (sRelPath.IsEmpty()) {
            sUrl = m_sApiPrefix + "/drive/files/root";
            return true;
        }
        CStringA escaped;
        if (!OneDriveEscapePath(sRelPath, escaped, eErr, sErr))
            return false;
        sUrl = m_sApiPrefix + "/drive/files/getByPath('" + escaped + "')";
        return true;
    }
    sUrl = m_sApiPrefix + "/drive/root:" + NerUrlEscape(sRelPath);
    return true;
}

// Fetches one item by path and gives it in the same form for both formats; a team site's reply is
// converted by CopyToItem. Callers tell a free name from a failure by kNerErrKindNotFound, so the
// error kind of the request is passed on as it is.
bool OneDriveV2FileSys::LookupItem(const CStringW& sRelPath, OneDriveItem& item, DWORD& eErr,
                                   CStringW& sErr) {
    CStringA url;
    if (!ItemPathUrl(sRelPath, url, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    if (m_nDriveKind == kOdTeamSites) {
        txn.m_sUriA = url;
        OneDriveV1Item v1;
        if (!OneDriveJsonRequest(kOdNoMetadata, txn, v1, OneDriveV1ItemReader, eErr, sErr))
            return false;
        v1.CopyToItem(item);
        return true;
    }
    txn.m_sUriA = url + kFieldList;
    return OneDriveJsonRequest(kOdNoMetadata, txn, item, OneDriveItemReader, eErr, sErr);
}

// Deletes whatever has the id, without asking for its type. DeleteFile and DeleteFolder therefore
// check the type and an empty id first, as the URL would name no item without one.
bool OneDriveV2FileSys::DeleteItemById(const CStringA& sId, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "DELETE";
    if (m_nDriveKind == kOdTeamSites) {
        txn.m_sUriA = m_sApiPrefix + "/drive/files/" + sId;
        txn.m_sReqHeadersA = "if-match: *\r\n";
    } else {
        txn.m_sUriA = m_sApiPrefix + "/drive/items/" + sId;
    }
    return OneDriveRequest(0, txn, eErr, sErr);
}

bool OneDriveV2FileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    const CStringW rel = GetRelativePath(sPath);
    OneDriveItem item;
    if (!LookupItem(rel, item, eErr, sErr))
        return false;
    // Copies the general part of the item; the fields that belong to OneDrive alone, such as the
    // id, are dropped here.
    info = static_cast<const NerFileInfo&>(item);
    if (rel.IsEmpty())
        info.m_sComment = m_sDriveLabel;
    VerifyCheckSum(info);
    return true;
}

// Entries are added after the whole page has been read successfully. A failed page thus leaves the
// list as it was, and ListDir can ask for it again without getting entries twice. An empty sNext
// means that this was the last page.
bool OneDriveV2FileSys::ListPage(const CStringA& sUrl, BYTE flags, CNerList<NerFileInfo>& items,
                                 CStringA& sNext, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = sUrl;
    if (m_nDriveKind == kOdTeamSites) {
        OneDriveV1ItemList page;
        if (!OneDriveJsonRequest(flags, txn, page, OneDriveV1ItemListReader, eErr, sErr))
            return false;
        ReportRefused(*this, page.refused);
        for (POSITION p = page.items.GetHeadPosition(); p != nullptr;) {
            OneDriveItem item;
            page.items.GetNext(p).CopyToItem(item);
            items.AddTail(static_cast<const NerFileInfo&>(item));
        }
        sNext = page.nextLink;
        return true;
    }
    OneDriveItemList page;
    if (!OneDriveJsonRequest(flags, txn, page, OneDriveItemListReader, eErr, sErr))
        return false;
    ReportRefused(*this, page.refused);
    for (POSITION p = page.items.GetHeadPosition(); p != nullptr;)
        items.AddTail(static_cast<const NerFileInfo&>(page.items.GetNext(p)));
    sNext = page.nextLink;
    return true;
}

// Follows the pages from the first to the one without a next link. Each error path empties the
// list, so the caller gets the complete folder or nothing.
bool OneDriveV2FileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                                CStringW& sErr) {
    items.RemoveAll();
    const CStringW rel = GetRelativePath(sPath);
    CStringA first;
    if (m_nDriveKind == kOdTeamSites) {
        if (!ItemPathUrl(rel, first, eErr, sErr))
            return false;
        first += "/children";
    } else {
        // The root is addressed without a path part, while any other folder stands between "root:"
        // and ":/children".
        first = rel.IsEmpty() ? m_sApiPrefix + "/drive/root/children"
                              : m_sApiPrefix + "/drive/root:" + NerUrlEscape(rel) + ":/children";
        first += kFieldList;
        first += "&top=1000";
    }
    const CStringA origin = MainOrigin();
    CStringA next;
    int failures = 0;
    for (;;) {
        CStringA url = first;
        BYTE flags = kOdNoMetadata;
        if (!next.IsEmpty()) {
            // A next page is asked of the host that answered: a link elsewhere is not followed.
            if (next.GetLength() <= origin.GetLength() ||
                next.Left(origin.GetLength()).CompareNoCase(origin) != 0 || next[origin.GetLength()] != '/') {
                // The test above needs a "/" right after the origin, or a host whose name merely
                // begins with the drive's host name would pass. The length is compared first, so
                // that the character exists when it is read.
                NerAssertReport("OneDriveAllFileSys", __LINE__, 0, u"next page on the drive's host", 1);
                items.RemoveAll();
                eErr = kNerErrKindGeneral;
                sErr.Format(u"List folder: bad next page URL '%S'", next.GetString());
                return false;
            }
            // The host has been checked, so the path and query are enough: the page is asked for
            // over the main connection, like the first one.
            url = next.Mid(origin.GetLength());
            flags |= kOd5xxFinal;
        }
        CStringA pageNext;
        DWORD ePage = 0;
        CStringW sPage;
        if (!ListPage(url, flags, items, pageNext, ePage, sPage)) {
            // Only the service's 5xx replies are asked again; the page stays where it was.
            if (m_nLastStatus < 500 || m_nLastStatus > 599) {
                items.RemoveAll();
                eErr = ePage;
                sErr = sPage;
                return false;
            }
            // The counter is not reset by a page that succeeds, so a service that keeps failing
            // now and then cannot keep a long listing going without end.
            if (++failures > kListRetries) {
                items.RemoveAll();
                eErr = kNerErrKindGeneral;
                sErr = u"List folder: exceeded number of attempts, " + sPage;
                return false;
            }
            NerSleepMs(100);
            Message(2, u"Restart folder scan after: " + sPage);
            // Since next has not moved, the loop asks for the same page again; the entries of
            // earlier pages stay in the list.
            continue;
        }
        if (pageNext.IsEmpty())
            break;
        next = pageNext;
    }
    for (POSITION p = items.GetHeadPosition(); p != nullptr;)
        VerifyCheckSum(items.GetNext(p));
    return true;
}

bool OneDriveV2FileSys::GetFreeDiskSpace(const CStringW&, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                         LONGLONG& nTotalFree, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = m_sApiPrefix + "/drive";
    OneDriveDriveInfo drive;
    if (!OneDriveJsonRequest(0, txn, drive, OneDriveDriveReader, eErr, sErr))
        return false;
    // A negative figure is not passed on, and the three outputs stay as the caller left them.
    if (drive.quotaTotal < 0 || drive.quotaRemaining < 0)
        return false;
    nFreeToCaller = drive.quotaRemaining;
    // The service gives one remaining figure for the account, so the caller's free space and the
    // total free space are the same number.
    nTotalFree = drive.quotaRemaining;
    nTotal = drive.quotaTotal;
    return true;
}

// Checks the last part of the path alone and makes no request, so it can run before anything is
// changed. The root has no name and is refused as empty.
bool OneDriveV2FileSys::CheckNewPath(const CStringW& sPath, bool, CStringW& sErr) {
    CStringW name;
    NerGetFileName(name, sPath);
    if (name.IsEmpty()) {
        sErr = u"empty new item name";
        return false;
    }
    for (const char16_t c : {u'/', u'\\', u'*', u'<', u'>', u'?', u':', u'|'}) {
        if (name.FindChar(c) >= 0) {
            sErr.Format(u"invalid item name: '%s' contains characters that are not allowed on OneDrive",
                        name.GetString());
            return false;
        }
    }
    // Only the end of the name counts: "a.b" passes and "a." is refused.
    if (name.EndsWith(u".")) {
        sErr.Format(u"invalid item name: '%s', OneDrive item names cannot end with a dot", name.GetString());
        return false;
    }
    return true;
}

// The path is looked up first, for the type and for the id by which the item is deleted. Folders
// and links are refused, so a path that turned out to be something else is not removed as a file.
bool OneDriveV2FileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    OneDriveItem item;
    if (!LookupItem(GetRelativePath(sPath), item, eErr, sErr)) {
        sErr = u"On delete, file lookup: " + sErr;
        return false;
    }
    if (!item.m_bFile || item.m_bLink)
        return Fail(eErr, sErr, kNerErrKindGeneral, u"attempting to delete non-file as file");
    if (item.id.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"empty file ID");
    return DeleteItemById(item.id, eErr, sErr);
}

bool OneDriveV2FileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const CStringW rel = GetRelativePath(sPath);
    // An empty relative path is the root itself, and this is checked before any request is made.
    if (rel.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"cowardly refusing to delete root folder");
    OneDriveItem item;
    if (!LookupItem(rel, item, eErr, sErr)) {
        sErr = u"On delete folder, folder lookup: " + sErr;
        return false;
    }
    if (!item.IsFolderNotLink())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"attempting to delete non-folder as folder");
    if (item.id.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"empty folder ID");
    // The delete is a single request for the folder's id, so the emptiness has to be checked here,
    // from the child count that the lookup returned.
    if (item.childCount > 0)
        return Fail(eErr, sErr, kNerErrKindNotEmpty, u"folder not empty");
    return DeleteItemById(item.id, eErr, sErr);
}

// Must be called right after the failed creation, as it reads the status of the last request,
// which the lookup below replaces. 409 is the conflict status.
bool OneDriveV2FileSys::FolderThereAlready(const CStringW& sRel, DWORD& eErr, CStringW& sErr) {
    // The name was taken: by a folder, that is the folder asked for; by a file, the failure.
    if (m_nLastStatus != 409)
        return false;
    OneDriveItem there;
    // The lookup has error variables of its own. When the name turns out to belong to a file, the
    // caller still gets the error of the failed creation.
    DWORD eLook = 0;
    CStringW sLook;
    if (!LookupItem(sRel, there, eLook, sLook) || !there.IsFolderNotLink())
        return false;
    // From here on the call counts as a success, so the conflict's error is wiped;
    // m_bCreatedAlready is what tells the caller that the folder was there before.
    eErr = 0;
    sErr.Empty();
    m_bCreatedAlready = true;
    return true;
}

// Makes one folder under a parent that must exist; missing parents are an error and are not
// created. The parent is looked up first, so that a missing parent and a parent that is a file are
// told apart from a failed creation.
bool OneDriveV2FileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const CStringW rel = GetRelativePath(sPath);
    CStringW checkErr;
    if (!CheckNewPath(rel, true, checkErr))
        return Fail(eErr, sErr, kNerErrKindGeneral, checkErr);
    CStringW parentPath, name;
    NerGetParentPath(parentPath, rel);
    NerGetFileName(name, rel);
    if (parentPath == u"/")
        parentPath.Empty();
    OneDriveItem parent;
    if (!LookupItem(parentPath, parent, eErr, sErr)) {
        sErr = u"On create folder, parent folder lookup: " + sErr;
        return false;
    }
    if (!parent.IsFolderNotLink())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"parent is not a folder");
    if (parent.id.IsEmpty())
        return Fail(eErr, sErr, kNerErrKindGeneral, u"empty parent folder ID");
    CStringA quoted;
    if (!OneDriveJsonQuote(name, quoted, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sReqHeadersA = "Content-Type: application/json\r\n";
    if (m_nDriveKind == kOdTeamSites) {
        CStringA url;
        if (!ItemPathUrl(parentPath, url, eErr, sErr))
            return false;
        // A team site takes the parent by its path, the other drives by the id from the lookup
        // above. The bodies differ as well: a type member here, an empty folder object there.
        txn.m_sUriA = url + "/children";
        txn.m_sReqBodyA = "{ \"name\": " + quoted + ", \"type\":\"Folder\" }";
        OneDriveV1Item made;
        if (!OneDriveJsonRequest(0, txn, made, OneDriveV1ItemReader, eErr, sErr))
            return FolderThereAlready(rel, eErr, sErr);
    } else {
        txn.m_sUriA = m_sApiPrefix + "/drive/items/" + parent.id + "/children";
        txn.m_sReqBodyA = "{ \"name\": " + quoted + ", \"folder\": {} }";
        OneDriveItem made;
        if (!OneDriveJsonRequest(0, txn, made, OneDriveItemReader, eErr, sErr))
            return FolderThereAlready(rel, eErr, sErr);
    }
    eErr = 0;
    // Set to false for a new folder, so that a value left from an earlier call does not make it
    // look like one that was already there.
    m_bCreatedAlready = false;
    return true;
}

} // namespace NER
