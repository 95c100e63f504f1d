// The Azure blob file system's class, its connection and its namespace operations.
#include "krfilesys/azure/AzureFileSys.h"

#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// A blob path in UTF-8, percent-escaped with the percent sign too, the slash kept: the form a
// query parameter or a copy source carries.
CStringW EscapedForQuery(const CStringW& s) {
    // The text is escaped as UTF-8 first and only then widened, because the request routine takes
    // wide paths. AzureRequest copies everything from the "?" on as it stands, so what goes into a
    // query has to be escaped here.
    return NerUtf8ToWide(NerUrlEscape(s));
}

} // namespace

// Fills the slot of KrFsKind::Azure with a maker that captures nothing. The maker gives null when
// memory runs out instead of throwing, so its caller has to test the result.
void KrAddAzureFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::Azure)] = []() -> KrFileSys* {
        return new (std::nothrow) AzureFileSysNerSock();
    };
}

// The qualified call names this class's own Disconnect: during construction and destruction a
// virtual call could not reach a derived override anyway. It brings a new object to the same state
// that Connect starts from.
AzureFileSysNerSock::AzureFileSysNerSock() {
    AzureFileSysNerSock::Disconnect();
}

AzureFileSysNerSock::~AzureFileSysNerSock() {
    AzureFileSysNerSock::Disconnect();
}

// The new object is unconnected and takes nothing over from this one, neither account nor key. It
// is null when memory runs out.
KrFileSys* AzureFileSysNerSock::NewInstance() {
    return new (std::nothrow) AzureFileSysNerSock();
}

// A property that is not listed counts as off, so an id added elsewhere reads as false here until
// it gets a case.
bool AzureFileSysNerSock::GetFSpropBool(int id) {
    switch (id) {
    case 28:
    case 31:
    case 47:
    case 49:
    case 100:
    case 110:
    case 113:
    case 115:
    case 118:
    case 123:
    case 128:
        return true;
    default:
        return false;
    }
}

CStringW AzureFileSysNerSock::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"Windows Azure");
    case 1:
        return CStringW(u"azure://");
    case 2:
        return CStringW(u"azures://");
    case 129:
        return CStringW(u"Storage Account");
    case 130:
        return CStringW(u"Primary Access Key");
    default:
        return CStringW();
    }
}

// Property 106 is the buffer size, 0x500000, which is 5,242,880 bytes or 5 MiB. An id without a
// value here gives 0.
int AzureFileSysNerSock::GetFSpropInt(int id) {
    if (id == 106)
        return static_cast<int>(kAzureBufferSize);
    if (id == 108)
        return 64;
    return 0;
}

// The answer depends on m_connParams, so it means something once InitFromConnectInfo has filled
// that in. CopyFileFs compares the connection's port with it to decide whether the port must be
// written out.
uint16_t AzureFileSysNerSock::GetDefaultPort() {
    return m_connParams.m_bHttps ? 443 : 80;
}

// Drops the state of the connection and of any transfer still open, then lets the base class close
// its part. Connect calls this first, so flags such as m_bAccountInPath, which PathStyleAccount
// sets but does not clear, begin as false for each connection. m_tFixedNow stays, being a setting
// and not connection state.
void AzureFileSysNerSock::Disconnect() {
    m_sUrlContainer.Empty();
    m_sUploadPath.Empty();
    m_bBlockUpload = false;
    m_blockIds.RemoveAll();
    m_nNextBlock = 0;
    m_sContentType.Empty();
    m_sDownloadPath.Empty();
    m_sDownloadETagA.Empty();
    m_sDownloadMd5A.Empty();
    m_sAccountA.Empty();
    m_sPathAccountA.Empty();
    m_bAccountInPath = false;
    m_bSharedKey = false;
    m_sKeyA.Empty();
    m_sHostA.Empty();
    m_bGaveUp = false;
    KrInetFileSys::Disconnect();
}

bool AzureFileSysNerSock::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                                      ICopyProgress* pProgress, DWORD&, CStringW&) {
    m_Conn = conn;
    SetProgress(pProgress);
    servers.RemoveAll();
    KrConnectInfo entry = conn;
    entry.m_sUrl = (conn.m_bSsl ? CStringW(u"azures://") : CStringW(u"azure://")) + conn.m_sUserID + u"." +
                   KrServiceDefault(kKrAzureBlobSuffix);
    servers.AddTail(entry);
    return true;
}

// Works in a fixed order: parse the URL, move the key out of the connection parameters, find the
// account, check it against the user ID, settle host and signature kind, connect, and then prove
// the key with a listing. The later steps read members that the earlier ones set.
bool AzureFileSysNerSock::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                                  CStringW& sErr) {
    Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    CStringW root, initErr;
    if (!InitFromConnectInfo(m_Conn, "azure", 80, "azures", 443, false, root, initErr)) {
        eErr = kNerErrKindGeneral;
        sErr = initErr;
        return false;
    }
    m_sRootDir = root;
    // Paths are appended with their own leading slash, so the root is kept without a trailing one:
    // "/c/" becomes "/c", and "/" becomes empty.
    if (m_sRootDir.EndsWith(u"/"))
        m_sRootDir = m_sRootDir.Left(m_sRootDir.GetLength() - 1);
    // The key is signing material: the HTTP client must never offer it to a server's
    // authentication challenge.
    const CStringW userId = m_connParams.m_sUserId;
    m_sKeyA = NerWideToUtf8(m_connParams.m_sPasswd);
    m_connParams.m_sUserId.Empty();
    m_connParams.m_sPasswd.Empty();
    m_connParams.m_bProxyTunnelAlways = true;

    const CStringW suffix = KrServiceDefault(kKrAzureBlobSuffix);
    const CStringW host = NerUtf8ToWide(m_connParams.m_sHostA);
    // The length of what stands before the suffix, dot included. With a suffix of 21 characters
    // and a host of 26, n is 5: host[4] must be the dot and the account is the first 4 characters.
    // A host equal to the suffix gives 0 and names no account; n of 1 is a bare dot and falls to
    // the last branch.
    const int n = host.GetLength() - suffix.GetLength();
    CStringW account;
    // The service's own hosts name the account ("<account>.<suffix>"); any other host is an
    // endpoint that names it in the path of its requests (the emulator, Azure Stack), the
    // account being the URL's user or the root's first folder.
    m_sPathAccountA.Empty();
    // The length test comes first because a host shorter than the suffix makes n negative, which
    // is no position for Mid.
    if (n < 0 || host.Mid(n).CompareNoCase(suffix) != 0) {
        if (!PathStyleAccount(userId, account, eErr, sErr))
            return false;
    } else if (n >= 2 && host[n - 1] == u'.') {
        account = host.Left(n - 1);
    } else if (n == 0) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"Account name not specified in URL, must be in this format: "
                    u"azure://accountname.%s/container/path",
                    suffix.GetString());
        return false;
    } else {
        eErr = kNerErrKindGeneral;
        sErr.Format(
            u"Bad Windows Azure URL %s, must be in this format: azure://accountname.%s/container/path",
            NerMaskUrlPasswords(m_Conn.m_sUrl).GetString(), suffix.GetString());
        return false;
    }
    // An endpoint's account given as the path's first folder needs no user beside it.
    if (account != userId && !(!m_sPathAccountA.IsEmpty() && userId.IsEmpty())) {
        eErr = kNerErrKindGeneral;
        sErr.Format(
            u"Account name %s in URL does not match user ID %s. Must have same account name in both the URL "
            u"and ID fields, URL must be in format azure://accountname.%s/path",
            account.GetString(), userId.GetString(), suffix.GetString());
        return false;
    }
    if (m_sKeyA.IsEmpty()) {
        eErr = 2;
        sErr = u"Empty Shared Access Key (Password)";
        return false;
    }
    m_sAccountA = NerWideToUtf8(account);
    {
        CStringW blob;
        DWORD e = 0;
        CStringW t;
        // Splitting the empty path splits the root itself, which yields the container the URL
        // names, or none. This has to follow PathStyleAccount, since m_bAccountInPath decides
        // whether the root's first folder is the account or the container.
        if (!SplitPath(CStringW(), true, m_sUrlContainer, blob, e, t))
            m_sUrlContainer.Empty();
    }
    // For the service's own hosts the name is rebuilt from the account and the configured suffix,
    // so the suffix takes the spelling of the setting, not that of the URL. An endpoint of the
    // path style keeps the host it was given.
    m_sHostA = m_sPathAccountA.IsEmpty() ? m_sAccountA + "." + NerWideToUtf8(suffix) : m_connParams.m_sHostA;
    m_connParams.m_sHostA = m_sHostA;
    // SignatureMemoryKey reads the host in m_connParams and m_sAccountA, so both must be set by
    // now. An endpoint that has refused Shared Key Lite in this process is signed for with Shared
    // Key from its first request on.
    m_bSharedKey = !m_sPathAccountA.IsEmpty() && KrAzureRefusedSharedKeyLite(SignatureMemoryKey());
    m_connParams.m_sUrl.Empty();
    if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr))
        return false;
    // Full URLs name the endpoint the URL named (scheme, host and a port other than the
    // default), so that a message names the folder where it is.
    m_sRootUrlPrefix = GetServerUrl();
    m_sRootText = GetServerUrl();
    m_bReconnect = true;
    m_bConnected = true;
    NerHttpTxn txn;
    // A cheap signed request that shows whether the key is accepted: it lists the containers when
    // the URL names none, and otherwise the container it names.
    const CStringW test = m_sUrlContainer.IsEmpty()
                              ? CStringW(u"/?comp=list")
                              : u"/" + m_sUrlContainer + u"?comp=list&restype=container";
    if (!AzureRequest(txn, "GET", test, CStringA(), eErr, sErr)) {
        if (txn.m_nStatus == 403) {
            eErr = 2;
            sErr.Insert(0, u"Azure rejects your account name (UserID) or Shared Access Key (Password): ");
            return false;
        }
        // The service checks the key before it looks for the container: a container that is not
        // there yet is the folder's own concern (GetInfo tells it, MakeFolder makes it).
        if (eErr != kNerErrKindNotFound)
            return false;
        eErr = 0;
        sErr.Empty();
    }
    m_sConnDetails = CStringW(u"container=") + m_sUrlContainer;
    return true;
}

// Takes the first folder of the root as the account when it equals the user or no user is given.
// Root "/acc/cont/dir" gives slash 4 and first "acc"; root "/acc" gives slash -1 and the same
// "acc". If user "bob" comes with root "/cont/dir", the account is "bob", "cont" stays the
// container and m_bAccountInPath stays false. With neither folder nor user there is no account,
// and the call fails.
bool AzureFileSysNerSock::PathStyleAccount(const CStringW& sUserId, CStringW& sAccount, DWORD& eErr,
                                           CStringW& sErr) {
    // The search starts at 1 to pass over the leading slash, and so finds the end of the first
    // folder.
    const int slash = m_sRootDir.FindChar(u'/', 1);
    const CStringW first = m_sRootDir.GetLength() < 2 ? CStringW()
                           : slash < 0                ? m_sRootDir.Mid(1)
                                                      : m_sRootDir.Mid(1, slash - 1);
    if (!first.IsEmpty() && (sUserId.IsEmpty() || first == sUserId)) {
        // "/<account>/<container>/...": the account's folder is the endpoint's, not a container.
        // The root keeps it, as the URL and every path the engine takes from it do; a path that
        // begins with it names what is below it (SplitPath).
        sAccount = first;
        m_bAccountInPath = true;
    } else if (!sUserId.IsEmpty()) {
        sAccount = sUserId;
    } else {
        eErr = kNerErrKindGeneral;
        sErr.Format(
            u"Account name not specified in URL %s: write azure://<account>.%s/<container>/<path>, or for "
            u"an endpoint that serves the account in its path (an emulator, Azure Stack) "
            u"azure://<account>:<key>@<host>:<port>/<container>/<path> (the key's \"/\" as %%2F)",
            NerMaskUrlPasswords(m_Conn.m_sUrl).GetString(), KrServiceDefault(kKrAzureBlobSuffix).GetString());
        return false;
    }
    m_sPathAccountA = NerWideToUtf8(sAccount);
    return true;
}

std::string AzureFileSysNerSock::SignatureMemoryKey() const {
    CStringA key;
    key.Format("%s://%s:%d|%s", m_connParams.m_bHttps ? "azures" : "azure", m_connParams.m_sHostA.GetString(),
               static_cast<int>(m_connParams.m_nPort), m_sAccountA.GetString());
    return std::string(key.GetString(), static_cast<size_t>(key.GetLength()));
}

// Appends to items without clearing them, so the caller starts with an empty list. It does not
// tell an empty folder from a missing one: a prefix that matches nothing is a successful, empty
// listing. ListDir and DeleteFolder each deal with that in their own way.
bool AzureFileSysNerSock::ListInto(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                                   CStringW& sErr) {
    CStringW container, blob;
    if (!SplitPath(sPath, true, container, blob, eErr, sErr))
        return false;
    CStringW request = u"/?comp=list";
    if (!container.IsEmpty()) {
        request = u"/" + container + u"?comp=list&restype=container";
        // Blob path "/a/b" becomes the prefix "a/b/". The leading slash goes because blob names
        // have none, and the closing one keeps a neighbour such as "a/bc" out of the listing.
        if (!blob.IsEmpty())
            request += u"&prefix=" + EscapedForQuery(blob.Mid(1)) + u"/";
    }
    AzureListReader reader(m_pProgress);
    const CStringW folderPath = container + blob;
    NerHttpTxn txn;
    if (!RequestAndCheckBody(txn, "GET", request, eErr, sErr))
        return false;
    LONGLONG listed = txn.m_sRespBodyA.GetLength();
    if (!reader.ParseReply(txn.m_sRespBodyA, items, container, folderPath, eErr, sErr))
        return false;
    // The service hands out long listings in pages, and one reader serves them all so that its
    // state carries over. Between pages the caller can stop the listing; the progress figure is
    // the bytes of XML received, not the number of entries.
    while (reader.m_bTruncated) {
        if (m_pProgress != nullptr &&
            (m_pProgress->CheckSourceChanged(eErr, sErr) || !m_pProgress->OnProgress(listed, 0, eErr, sErr)))
            return false;
        NerHttpTxn page;
        const CStringA marker = reader.m_sNextMarker;
        // The marker is the service's own opaque text, so it is escaped before it joins a query
        // that is sent as it stands.
        if (!RequestAndCheckBody(page, "GET", request + u"&marker=" + NerUtf8ToWide(NerUrlEscapeA(marker)),
                                 eErr, sErr))
            return false;
        listed += page.m_sRespBodyA.GetLength();
        reader.m_sMarker = marker;
        if (!reader.ParseReply(page.m_sRespBodyA, items, container, folderPath, eErr, sErr))
            return false;
    }
    if (container.IsEmpty()) {
        // Added with OR so that the flags the reader has set on an entry survive.
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
            items.GetNext(pos).m_nVolFlags |= 8;
    }
    return true;
}

// An empty listing is ambiguous, so it costs one more request: a HEAD on the container, or on the
// marker blob "/cont/a/b/" for folder "/a/b". If that succeeds the folder exists and is empty; if
// it fails, its error is the result.
bool AzureFileSysNerSock::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                                  CStringW& sErr) {
    items.RemoveAll();
    if (!ListInto(sPath, items, eErr, sErr))
        return false;
    if (!items.IsEmpty())
        return true;
    CStringW container, blob;
    // The result needs no test: ListInto has just split the same path with success.
    SplitPath(sPath, true, container, blob, eErr, sErr);
    if (container.IsEmpty())
        return true; // an account without containers
    NerHttpTxn txn;
    const CStringW test =
        blob.IsEmpty() ? u"/" + container + u"?restype=container" : u"/" + container + blob + u"/";
    return AzureRequest(txn, "HEAD", test, CStringA(), eErr, sErr);
}

// Asks in order of likelihood and cost: the blob itself, the folder's marker, then a listing for a
// folder that exists through its contents alone. A blob therefore wins over a folder of the same
// name. Only a not-found answer leads on to the next question; another error ends the search, so a
// lost connection is not taken for a missing item.
bool AzureFileSysNerSock::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    CStringW container, blob;
    if (!SplitPath(sPath, true, container, blob, eErr, sErr))
        return false;
    NerGetFileName(info.m_sName, sPath);
    if (container.IsEmpty()) {
        info.SetIsFolder();
        info.m_nVolFlags = kAzureFolderFlagNoFiles;
        return true;
    }
    NerHttpTxn txn;
    if (blob.IsEmpty()) {
        if (!AzureRequest(txn, "HEAD", u"/" + container + u"?restype=container", CStringA(), eErr, sErr)) {
            if (eErr == kNerErrKindNotFound)
                sErr = u"container '" + container + u"' not found";
            return false;
        }
        info.SetIsFolder();
        return true;
    }
    if (AzureRequest(txn, "HEAD", u"/" + container + blob, CStringA(), eErr, sErr)) {
        info.SetIsFile();
        // A HEAD has no body, so this is the length that the reply declares. A negative value
        // means none was declared, and the size is then given as 0.
        info.m_nSize = txn.m_n64RecvBodyLen >= 0 ? txn.m_n64RecvBodyLen : 0;
        if (!AzureDecodeContentMd5(txn.GetRespHeader("content-md5"), info.m_sCkSumA, eErr, sErr)) {
            sErr.Insert(0, u"GetInfo(): ");
            return false;
        }
        int64_t t = 0;
        if (!NerParseHttpDate(txn.GetRespHeader("last-modified").GetString(), t, eErr, sErr))
            return false;
        info.m_nModTime = static_cast<DWORD>(t);
        // The creation time is not read from the reply; the modification time stands in for it.
        info.m_nCreTime = info.m_nModTime;
        return true;
    }
    if (eErr != kNerErrKindNotFound)
        return false;
    NerHttpTxn folder;
    if (AzureRequest(folder, "HEAD", u"/" + container + blob + u"/", CStringA(), eErr, sErr)) {
        info.SetIsFolder();
        return true;
    }
    if (eErr != kNerErrKindNotFound)
        return false;
    CNerList<NerFileInfo> scratch;
    DWORD lErr = 0;
    CStringW lText;
    if (!ListDir(sPath, scratch, lErr, lText) || scratch.IsEmpty()) {
        eErr = kNerErrKindNotFound;
        sErr = u"folder not found";
        // Nothing below a container that is not there: the container is what is missing.
        NerHttpTxn test;
        // A separate error pair, so that the outcome of this extra question cannot overwrite the
        // "folder not found" already prepared.
        DWORD cErr = 0;
        CStringW cText;
        if (!AzureRequest(test, "HEAD", u"/" + container + u"?restype=container", CStringA(), cErr, cText) &&
            cErr == kNerErrKindNotFound)
            sErr = u"container '" + container + u"' not found";
        return false;
    }
    // The folder exists through its contents. Its marker makes it last when they go; a store
    // that refuses the write (read-only keys) still shows the folder it listed.
    DWORD mkErr = 0;
    CStringW mkText;
    if (!MakeFolder(sPath, mkErr, mkText))
        Message(2, CStringW(u"Cannot create folder marker: ") + mkText);
    // The pair still holds the not-found of the marker's HEAD, which must not reach the caller
    // beside a success.
    eErr = 0;
    sErr.Empty();
    info.SetIsFolder();
    return true;
}

// The service copies by itself; no content passes through this machine. The source goes into an
// x-ms- header, which is part of what is signed, so it must be in place before the request is
// made.
bool AzureFileSysNerSock::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                                     CStringW& sErr) {
    CStringW fromContainer, fromBlob, toContainer, toBlob;
    if (!SplitPath(sFrom, false, fromContainer, fromBlob, eErr, sErr) ||
        !SplitPath(sTo, false, toContainer, toBlob, eErr, sErr))
        return false;
    NerHttpTxn txn;
    if (m_sPathAccountA.IsEmpty()) {
        txn.m_sReqHeadersA.Format("x-ms-copy-source: https://%s/%S%S\r\n", m_sHostA.GetString(),
                                  fromContainer, EscapedForQuery(fromBlob));
    } else {
        // An endpoint of the path style is reached as this connection reaches it.
        CStringA host = m_sHostA;
        // The port is written only when it differs from the scheme's default: 443 with TLS adds
        // nothing, 10000 adds ":10000".
        if (m_connParams.m_nPort != 0 && m_connParams.m_nPort != GetDefaultPort())
            host.AppendFormat(":%d", m_connParams.m_nPort);
        txn.m_sReqHeadersA.Format("x-ms-copy-source: %s://%s/%s/%S%S\r\n",
                                  m_connParams.m_bHttps ? "https" : "http", host.GetString(),
                                  m_sPathAccountA.GetString(), fromContainer, EscapedForQuery(fromBlob));
    }
    // The body is checked too, because a reply with a success status may still carry an Error
    // element. A missing copy status is accepted below as done.
    if (!RequestAndCheckBody(txn, "PUT", u"/" + toContainer + toBlob, eErr, sErr))
        return false;
    // A copy inside one account completes before the reply; one still pending is not a copy the
    // caller may rely on (a move would delete its source).
    const CStringA status = txn.GetRespHeader("x-ms-copy-status");
    if (!status.IsEmpty() && status != "success") {
        eErr = kNerErrKindBadData;
        sErr.Format(u"copy file: the service reports the copy as %S", status);
        return false;
    }
    return true;
}

// Blob storage has no rename in this interface, so a move is a copy followed by a delete. When the
// delete fails both blobs exist, and the text prefix tells that the copy was made.
bool AzureFileSysNerSock::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (!CopyFileFs(sFrom, sTo, eErr, sErr))
        return false;
    if (!DeleteFile(sFrom, eErr, sErr)) {
        sErr.Insert(0, u"delete on rename: ");
        return false;
    }
    return true;
}

// A blob that is already gone counts as deleted. The return value is what counts then, as eErr and
// sErr keep the not-found answer.
bool AzureFileSysNerSock::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW container, blob;
    if (!SplitPath(sPath, false, container, blob, eErr, sErr))
        return false;
    NerHttpTxn txn;
    if (AzureRequest(txn, "DELETE", u"/" + container + blob, CStringA(), eErr, sErr))
        return true;
    return eErr == kNerErrKindNotFound;
}

bool AzureFileSysNerSock::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW container, blob;
    if (!SplitPath(sPath, false, container, blob, eErr, sErr))
        return false;
    // After this, "/" alone stands for the container and everything else is a marker name: "/cont"
    // creates the container, "/cont/a" the zero-length blob "a/".
    blob += u"/";
    NerHttpTxn txn;
    if (blob == u"/")
        return AzureRequest(txn, "PUT", u"/" + container + u"?restype=container", CStringA(), eErr, sErr);
    // Put Blob requires the blob type. The header is set before the request because it is signed
    // with it.
    txn.m_sReqHeadersA = "x-ms-blob-type: BlockBlob\r\n";
    return AzureRequest(txn, "PUT", u"/" + container + blob, CStringA(), eErr, sErr);
}

// For a folder just its marker is deleted; blobs below it are left as they are and go on implying
// the folder. A folder that never had a marker answers not found, which counts as success, as does
// a container that is gone.
bool AzureFileSysNerSock::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW container, blob;
    if (!SplitPath(sPath, false, container, blob, eErr, sErr))
        return false;
    if (!blob.EndsWith(u"/"))
        blob += u"/";
    NerHttpTxn txn;
    if (blob == u"/") {
        // Deleting a container deletes every blob in it: only an empty one goes.
        CNerList<NerFileInfo> items;
        // ListInto is used and not ListDir, which would follow an empty result with a HEAD that
        // adds nothing here.
        if (!ListInto(sPath, items, eErr, sErr))
            return eErr == kNerErrKindNotFound;
        if (!items.IsEmpty()) {
            eErr = kNerErrKindNotEmpty;
            sErr = u"folder not empty";
            return false;
        }
        if (AzureRequest(txn, "DELETE", u"/" + container + u"?restype=container", CStringA(), eErr, sErr))
            return true;
        return eErr == kNerErrKindNotFound;
    }
    if (AzureRequest(txn, "DELETE", u"/" + container + blob, CStringA(), eErr, sErr))
        return true;
    return eErr == kNerErrKindNotFound;
}

} // namespace NER
