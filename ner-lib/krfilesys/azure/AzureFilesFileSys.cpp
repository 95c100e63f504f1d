// The Azure Files file system: connection, shares and directories, server copies and moves.
#include "krfilesys/azure/AzureFilesFileSys.h"

#include <new>

#include "krfilesys/core/KrCopyRoutines.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

CStringW Suffix() {
    return KrServiceDefault(kKrAzureFilesSuffix);
}

// The date is optional information here: callers succeed without it, whereas the blob file
// system's GetInfo fails on a date it cannot parse.
void ReadModTime(const NerHttpTxn& txn, NerFileInfo& info) {
    int64_t t = 0;
    DWORD e = 0;
    CStringW s;
    // A date that does not parse leaves the time unset.
    if (NerParseHttpDate(txn.GetRespHeader("last-modified").GetString(), t, e, s)) {
        info.m_nModTime = static_cast<DWORD>(t);
        info.m_nCreTime = info.m_nModTime;
    }
}

// Packs extra header lines into the array that the longer form of AzureFileApiSendRequest takes.
CNerArray<CStringA> Lines(std::initializer_list<CStringA> lines) {
    CNerArray<CStringA> out;
    for (const CStringA& l : lines)
        out.Add(l);
    return out;
}

} // namespace

// The maker gives null when memory runs out instead of throwing, so the result has to be tested
// before use.
void KrAddAzureFilesFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::AzureFile)] = []() -> KrFileSys* {
        return new (std::nothrow) AzureFileApiFileSys();
    };
}

// Tests characters alone: an empty name passes. NewItemPath applies it to names about to be
// created, while items that exist are addressed through FullPath without it.
bool AzureFileApiCheckName(const CStringW& sName, DWORD& eErr, CStringW& sErr) {
    for (int i = 0; i < sName.GetLength(); ++i) {
        switch (sName[i]) {
        case u'/':
        case u'*':
        case u'<':
        case u'>':
        case u'?':
        case u':':
        case u'|':
        case u'"':
            eErr = kNerErrKindGeneral;
            sErr.Format(u"invalid item name: '%s' contains characters that are not allowed on Azure Storager",
                        sName.GetString());
            return false;
        default:
            break;
        }
    }
    return true;
}

// The qualified call runs this class's own version, as virtual dispatch does not reach a derived
// class during construction or destruction.
AzureFileApiFileSys::AzureFileApiFileSys() {
    AzureFileApiFileSys::Disconnect();
}

AzureFileApiFileSys::~AzureFileApiFileSys() {
    AzureFileApiFileSys::Disconnect();
}

// Gives an unconnected object that shares neither account nor share list with this one, or null
// when memory runs out.
KrFileSys* AzureFileApiFileSys::NewInstance() {
    return new (std::nothrow) AzureFileApiFileSys();
}

// Ids without a case are answered with false, so a property is off unless it is named here.
bool AzureFileApiFileSys::GetFSpropBool(int id) {
    switch (id) {
    case 31:
    case 49:
    case 100:
    case 118:
    case 123:
        return true;
    default:
        return false;
    }
}

CStringW AzureFileApiFileSys::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"Azure Files API");
    case 1:
        return CStringW(u"azurefile://");
    case 2:
        return CStringW(u"azurefiles://");
    case 129:
        return CStringW(u"Storage Account ID");
    case 130:
        return CStringW(u"Primary Access Key");
    default:
        return CStringW();
    }
}

// An id without a value here gives 0.
int AzureFileApiFileSys::GetFSpropInt(int id) {
    if (id == 106)
        return static_cast<int>(kAzureFilesBufferSize);
    if (id == 108)
        return 64;
    return 0;
}

uint16_t AzureFileApiFileSys::GetDefaultPort() {
    return m_connParams.m_bHttps ? 443 : 80;
}

// Forgets the transfer paths before the base class closes the connection. The share list is not
// touched here; Connect empties it before reading it anew.
void AzureFileApiFileSys::Disconnect() {
    m_sTransferPath.Empty();
    m_sUploadTarget.Empty();
    m_bGaveUp = false;
    KrInetFileSys::Disconnect();
}

bool AzureFileApiFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                                      ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    m_Conn = conn;
    SetProgress(pProgress);
    servers.RemoveAll();
    if (conn.m_sUserID.IsEmpty()) {
        eErr = kNerErrKindAccess;
        sErr = u"Please enter Azure Storage Account ID";
        return false;
    }
    KrConnectInfo entry = conn;
    entry.m_bSsl = true;
    entry.m_sUrl = CStringW(u"azurefiles://") + conn.m_sUserID + u"." + Suffix();
    m_Conn.m_bSsl = true;
    servers.AddTail(entry);
    return true;
}

// Parses the URL, takes the key out of the connection parameters, derives the account from the
// host and connects. It then reads the complete list of shares, which both proves the key and
// fills the cache that the top level is listed from. A failure on any page of that list fails the
// whole Connect.
bool AzureFileApiFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                                  CStringW& sErr) {
    Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    CStringW root, initErr;
    if (!InitFromConnectInfo(m_Conn, "azurefile", 80, "azurefiles", 443, false, root, initErr)) {
        eErr = kNerErrKindGeneral;
        sErr = initErr;
        return false;
    }
    m_sRootDir = root;
    NerRemoveTrailingSlash(m_sRootDir);
    // The key is signing material: the HTTP client must never offer it to a server's
    // authentication challenge.
    const CStringW userId = m_connParams.m_sUserId;
    m_sKeyA = NerWideToUtf8(m_connParams.m_sPasswd);
    m_connParams.m_sUserId.Empty();
    m_connParams.m_sPasswd.Empty();

    const CStringW suffix = Suffix();
    const CStringW host = NerUtf8ToWide(m_connParams.m_sHostA);
    // The dot belongs to what is compared, so a host that merely ends in the same letters does not
    // pass. With 22 characters here and a host of 25, n is 3 and the account is the first 3
    // characters.
    const CStringW dotSuffix = u"." + suffix;
    const int n = host.GetLength() - dotSuffix.GetLength();
    // A host shorter than the suffix makes n negative, which is no position for Mid; the empty
    // tail stands in for it.
    CStringW tail = n >= 0 ? host.Mid(n) : CStringW();
    if (n < 0 || tail.CompareNoCase(dotSuffix.GetString()) != 0) {
        eErr = kNerErrKindGeneral;
        sErr = u"Azure File hostname must end with " + dotSuffix;
        return false;
    }
    const CStringW account = host.Left(n);
    if (account.CompareNoCase(userId.GetString()) != 0) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"Storage Account ID %s in URL doesn't match the one indicated in User ID (%s)",
                    account.GetString(), userId.GetString());
        return false;
    }
    // Account names are lower case on the service, which signs with its own spelling: a user
    // id typed in another case must sign the same.
    CStringW lower = account;
    lower.MakeLower();
    m_sAccountA = NerWideToUtf8(lower);
    m_sHostA = m_connParams.m_sHostA;
    m_connParams.m_bProxyTunnelAlways = true;
    m_connParams.m_sUrl.Empty();
    if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr))
        return false;
    m_sRootUrlPrefix = m_connParams.m_bHttps ? CStringW(u"azurefiles://") : CStringW(u"azurefile://");
    m_sRootText = GetServerUrl();
    m_bReconnect = true;
    m_bConnected = true;
    // The cache is rebuilt from nothing, since a second Connect on the same object would otherwise
    // add to the shares of the first.
    m_shares.RemoveAll();
    AzureFileListPage page;
    NerHttpTxn txn;
    if (!AzureFileApiSendRequest(u"/", u"?comp=list", "GET", txn, eErr, sErr)) {
        // A 403 refuses the account or key, so it gets the same error code that the blob file
        // system's Connect uses for it. Other failures keep the code the request gave them.
        if (txn.m_nStatus == 403)
            eErr = 2;
        return false;
    }
    if (!AzureFileReadListBody(txn.m_sRespBodyA, page, true, eErr, sErr))
        return false;
    m_shares.AddTailList(&page.m_items);
    return ListShares(page, eErr, sErr);
}

// Takes from page just the marker, its items having been added by Connect, and moves that marker
// forward until the service gives none. A list of three pages makes two requests here; a list of
// one page makes none.
bool AzureFileApiFileSys::ListShares(AzureFileListPage& page, DWORD& eErr, CStringW& sErr) {
    while (!page.m_sNextMarker.IsEmpty()) {
        // The marker is opaque text from the service and is escaped before it becomes part of a
        // query.
        const CStringW query = u"?comp=list&marker=" + NerUtf8ToWide(NerUrlEscape(page.m_sNextMarker));
        AzureFileListPage next;
        NerHttpTxn txn;
        if (!AzureFileApiSendRequest(u"/", query, "GET", txn, eErr, sErr) ||
            !AzureFileReadListBody(txn.m_sRespBodyA, next, true, eErr, sErr))
            return false;
        m_shares.AddTailList(&next.m_items);
        page.m_sNextMarker = next.m_sNextMarker;
    }
    return true;
}

// The gate through which caller paths become service paths. An empty path is the root, another one
// must begin with "/", and the result is joined to the URL's folder. An empty sFull stands for the
// account itself, above the shares, and the methods below test for exactly that.
bool AzureFileApiFileSys::FullPath(const CStringW& sPath, CStringW& sFull, DWORD& eErr, CStringW& sErr) {
    if (!sPath.IsEmpty() && sPath[0] != u'/') {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"relative paths deprecated: ") + sPath;
        return false;
    }
    sFull = GetRelativePath(sPath);
    // The service would resolve "a/../b" itself: such a path never names what it seems to.
    for (int at = 1; at < sFull.GetLength();) {
        int end = sFull.FindChar(u'/', at);
        if (end < 0)
            end = sFull.GetLength();
        const CStringW part = sFull.Mid(at, end - at);
        if (part.IsEmpty() || part == u"." || part == u"..") {
            eErr = kNerErrKindGeneral;
            sErr = CStringW(u"Azure Files path with an empty, \".\" or \"..\" component refused: ") + sFull;
            return false;
        }
        at = end + 1;
    }
    return true;
}

// For items about to be created: the path rules of FullPath and, for the last component, the
// character rules as well. The name is taken from the joined path, so it is the one the service
// will see.
bool AzureFileApiFileSys::NewItemPath(const CStringW& sPath, CStringW& sFull, CStringW& sName, DWORD& eErr,
                                      CStringW& sErr) {
    if (!FullPath(sPath, sFull, eErr, sErr))
        return false;
    NerGetFileName(sName, sFull);
    return AzureFileApiCheckName(sName, eErr, sErr);
}

// True when the one slash is the leading one: "/s" is a share, "/s/a" is not, and neither is the
// empty path of the account. Sharing and plain directories take different restype values, so
// MakeFolder and DeleteFolder decide by this.
bool AzureFileApiFileSys::IsSharePath(const CStringW& sFull) {
    return sFull.GetLength() > 1 && sFull.ReverseFind(u'/') == 0;
}

// The account level is answered from the cached shares without a request, so a share made by
// someone else after Connect does not appear until the next one. Below that, pages are fetched and
// appended to work until no marker comes back.
bool AzureFileApiFileSys::ListDirectory(const CStringW& sFull, CNerList<NerFileInfo>& work, DWORD& eErr,
                                        CStringW& sErr) {
    if (sFull.IsEmpty()) {
        work.AddTailList(&m_shares);
        return true;
    }
    const CStringW query = u"?comp=list&restype=directory";
    CStringW marker;
    LONGLONG listed = 0;
    // The flag is needed because an empty marker means two things: before the first page nothing
    // has been asked yet, after a page nothing is left.
    for (bool first = true; first || !marker.IsEmpty(); first = false) {
        if (!first && m_pProgress != nullptr && !m_pProgress->OnProgress(listed, 0, eErr, sErr))
            return false;
        NerHttpTxn txn;
        AzureFileListPage page;
        const CStringW q = first ? query : query + u"&marker=" + NerUtf8ToWide(NerUrlEscape(marker));
        if (!AzureFileApiSendRequest(sFull, q, "GET", txn, eErr, sErr) ||
            !AzureFileReadListBody(txn.m_sRespBodyA, page, false, eErr, sErr))
            return false;
        // Counts entries, where the blob listing counts bytes of the reply.
        listed += page.m_items.GetCount();
        work.AddTailList(&page.m_items);
        marker = page.m_sNextMarker;
    }
    return true;
}

// Each listed entry is followed by a HEAD to obtain its modification time, so a directory with 100
// entries costs 100 requests beside the listing. On failure items may hold the entries finished
// before it.
bool AzureFileApiFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                                  CStringW& sErr) {
    items.RemoveAll();
    CStringW full;
    if (!FullPath(sPath, full, eErr, sErr))
        return false;
    CNerList<NerFileInfo> work;
    if (!ListDirectory(full, work, eErr, sErr))
        return false;
    for (POSITION pos = work.GetHeadPosition(); pos != nullptr;) {
        NerFileInfo fi = work.GetNext(pos);
        DWORD cErr = 0;
        CStringW cText;
        // A name that fails the check is reported and left out, so one bad entry does not make the
        // rest of the directory unreadable.
        if (!KrCheckListedName(fi.m_sName, cErr, cText)) {
            Message(2, cText);
            continue;
        }
        const bool file = fi.m_bFile && !fi.m_bLink;
        NerHttpTxn txn;
        if (!AzureFileApiSendRequest(full + u"/" + fi.m_sName, file ? CStringW() : CStringW(u"?restype=directory"),
                                     "HEAD", txn, eErr, sErr)) {
            // The top level comes from the cache, and one share that cannot be read should not
            // hide the others, so it is left out and its error cleared. Inside a share the same
            // failure ends the listing.
            if (full.IsEmpty()) {
                eErr = 0;
                sErr.Empty();
                continue;
            }
            return false;
        }
        ReadModTime(txn, fi);
        items.AddTail(fi);
    }
    return true;
}

// The account level needs no request. A share is asked for as a directory too, which addresses its
// root directory, so shares and directories take the same way.
bool AzureFileApiFileSys::GetFolderInfo(const CStringW& sFull, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    if (sFull.IsEmpty()) {
        info.SetIsFolder();
        info.m_nVolFlags = 3;
        return true;
    }
    NerHttpTxn txn;
    if (!AzureFileApiSendRequest(sFull, u"?restype=directory", "HEAD", txn, eErr, sErr))
        return false;
    info.SetIsFolder();
    ReadModTime(txn, info);
    return true;
}

bool AzureFileApiFileSys::GetFileInfo(const CStringW& sFull, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    if (!AzureFileApiSendRequest(sFull, CStringW(), "HEAD", txn, eErr, sErr))
        return false;
    info.SetIsFile();
    ReadModTime(txn, info);
    // The reply to a HEAD carries no body, so this is the declared length; a negative one, meaning
    // none was declared, becomes 0.
    info.m_nSize = txn.m_n64RecvBodyLen >= 0 ? txn.m_n64RecvBodyLen : 0;
    return true;
}

// The service needs to be told which kind of item is meant, so the path is tried as a folder and
// then as a file. A file thus costs two requests, and for an item that does not exist the error
// returned is that of the second.
bool AzureFileApiFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    CStringW full;
    if (!FullPath(sPath, full, eErr, sErr))
        return false;
    CStringW name;
    NerGetFileName(name, full);
    if (GetFolderInfo(full, info, eErr, sErr)) {
        info.m_sName = name;
        return true;
    }
    // A stop or a spent time-out is no reason to ask again as a file.
    if (NerIsFatalCopyError(eErr))
        return false;
    eErr = 0;
    sErr.Empty();
    info.Clear();
    if (!GetFileInfo(full, info, eErr, sErr))
        return false;
    info.m_sName = name;
    return true;
}

bool AzureFileApiFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW full, name;
    if (!NewItemPath(sPath, full, name, eErr, sErr))
        return false;
    const bool share = IsSharePath(full);
    NerHttpTxn txn;
    if (!AzureFileApiSendRequest(full, share ? u"?restype=share" : u"?restype=directory", "PUT", txn, eErr, sErr)) {
        // A folder that is there already is what the caller asked for; a file of the name is not.
        NerFileInfo there;
        // The second question has its own error pair, so that if it fails the caller still gets
        // the reason why the PUT was refused.
        DWORD hErr = 0;
        CStringW hText;
        if (txn.m_nStatus != 409 || !GetFolderInfo(full, there, hErr, hText))
            return false;
        eErr = 0;
        sErr.Empty();
        return true;
    }
    // Keeps the cached list in step with the service. A share that existed before returns above
    // and so is not entered twice.
    if (share) {
        NerFileInfo fi;
        fi.m_sName = name;
        fi.SetIsFolder();
        m_shares.AddTail(fi);
    }
    return true;
}

// Unlike the blob file system, this has no special case for a folder that is not there: a failed
// request is returned as a failure. The cached share is removed only after the service has agreed.
bool AzureFileApiFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW full;
    if (!FullPath(sPath, full, eErr, sErr))
        return false;
    const bool share = IsSharePath(full);
    NerHttpTxn txn;
    if (!AzureFileApiSendRequest(full, share ? u"?restype=share" : u"?restype=directory", "DELETE", txn, eErr,
                                 sErr))
        return false;
    if (share) {
        const CStringW name = full.Mid(1);
        for (POSITION pos = m_shares.GetHeadPosition(); pos != nullptr;) {
            // GetNext moves pos on, so the position of the entry it returns has to be noted
            // beforehand for RemoveAt.
            const POSITION at = pos;
            if (m_shares.GetNext(pos).m_sName == name) {
                m_shares.RemoveAt(at);
                break;
            }
        }
    }
    return true;
}

// Takes a path that has already been through FullPath; joining it to the root a second time would
// name another item.
bool AzureFileApiFileSys::DeleteFull(const CStringW& sFull, DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    NerHttpTxn txn;
    return AzureFileApiSendRequest(sFull, CStringW(), "DELETE", txn, eErr, sErr);
}

bool AzureFileApiFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW full;
    return FullPath(sPath, full, eErr, sErr) && DeleteFull(full, eErr, sErr);
}

// Polls the destination until the service reports an end. A status other than success, failed or
// aborted, a missing one included, means waiting on. A negative time-out waits without limit, and
// 0 gives up before the first poll. Giving up or stopping ends just the waiting; no request to
// abort the copy is sent.
bool AzureFileApiFileSys::WaitForCopy(const CStringW& sToFull, DWORD& eErr, CStringW& sErr) {
    IKrRetryClock& clock = *m_retry.m_pClock;
    const int64_t start = clock.Now();
    const int timeout = m_retry.m_nTimeoutSec;
    DWORD wait = m_nCopyPollFirstMs;
    for (;;) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        if (timeout >= 0 && clock.Now() - start >= timeout) {
            eErr = kNerErrKindNoReply;
            sErr.Format(u"copy file: the copy is still pending after %d seconds", timeout);
            return false;
        }
        clock.SleepMs(wait);
        // Doubles the wait up to the cap. A first wait of 500 ms and a cap of 5000 give 500, 1000,
        // 2000, 4000, then 5000 from there on. A stop is noticed between waits, so the cap also
        // limits how long a stop can go unseen.
        wait = wait * 2 > m_nCopyPollMaxMs ? m_nCopyPollMaxMs : wait * 2;
        NerHttpTxn txn;
        if (!AzureFileApiSendRequest(sToFull, CStringW(), "HEAD", txn, eErr, sErr)) {
            // A destination not yet readable is a copy not yet begun; anything else ends the wait.
            if (eErr == kNerErrKindNotFound)
                continue;
            sErr.Insert(0, u"copy file: ");
            return false;
        }
        const CStringA status = txn.GetRespHeader("x-ms-copy-status");
        if (status == "success")
            return true;
        if (status == "failed" || status == "aborted") {
            eErr = kNerErrKindBadData;
            sErr.Format(u"copy file: the copy %S: %S", status,
                        txn.GetRespHeader("x-ms-copy-status-description"));
            return false;
        }
    }
}

// The caller gets true only for a copy the service has reported as complete, which MoveFile relies
// on before it deletes the source.
bool AzureFileApiFileSys::ServerCopy(const CStringW& sFromFull, const CStringW& sToFull, DWORD& eErr,
                                     CStringW& sErr) {
    // Azure Files treats names that differ in case alone as one item, so "/s/A.txt" and "/s/a.txt"
    // are the same file here. Without this test a move between them would delete the file it had
    // just copied onto itself.
    if (sFromFull.CompareNoCase(sToFull.GetString()) == 0) {
        eErr = kNerErrKindGeneral;
        sErr = u"copy source and destination are the same";
        return false;
    }
    CStringA source;
    source.Format("x-ms-copy-source: https://%s.%s%s\r\n", m_sAccountA.GetString(),
                  NerWideToUtf8(Suffix()).GetString(), NerUrlEscapeEx(true, sFromFull).GetString());
    NerHttpTxn txn;
    if (!AzureFileApiSendRequest(sToFull, CStringW(), "PUT", Lines({source}), txn, eErr, sErr))
        return false;
    // A copy that is finished with the reply needs no polling; any other status goes on to
    // WaitForCopy.
    if (txn.GetRespHeader("x-ms-copy-status") == "success")
        return true;
    return WaitForCopy(sToFull, eErr, sErr);
}

// Both paths are checked before anything is sent, and the first that fails leaves its own error
// and ends the chain.
bool AzureFileApiFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    CStringW from, to;
    return FullPath(sFrom, from, eErr, sErr) && FullPath(sTo, to, eErr, sErr) && ServerCopy(from, to, eErr, sErr);
}

// A change of case alone goes through a temporary name, because ServerCopy refuses it as a copy
// onto itself. Identical paths take the ordinary way and are refused there, before the delete. In
// the ordinary way the source goes last: a copy that fails or is still pending at the time-out
// leaves it in place, and a failed delete leaves both files.
bool AzureFileApiFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (sFrom.CompareNoCase(sTo.GetString()) == 0 && sFrom != sTo)
        return KrRenameViaTempName(this, sFrom, sTo, eErr, sErr);
    if (!CopyFileFs(sFrom, sTo, eErr, sErr))
        return false;
    return DeleteFile(sFrom, eErr, sErr);
}

} // namespace NER
