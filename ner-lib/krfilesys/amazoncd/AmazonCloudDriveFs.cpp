// The amazoncd:// file system over the request layer, the node cache and the operations.
#include "krfilesys/amazoncd/AmazonCloudDriveFs.h"

#include <cstring>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/net/ner-url.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

// The maker is stored under the CloudDrive kind and gives a fresh, unconnected instance. The
// allocation does not throw, so the result is null when memory runs out.
void KrAddAmazonCloudDriveMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::CloudDrive)] = []() -> KrFileSys* {
        return new (std::nothrow) AmazonCloudDriveWithApiFs();
    };
}

AmazonCloudDriveWithApiFs::AmazonCloudDriveWithApiFs() = default;
AmazonCloudDriveWithApiFs::~AmazonCloudDriveWithApiFs() { m_client.CloseAll(true); }

KrFileSys* AmazonCloudDriveWithApiFs::NewInstance() { return new (std::nothrow) AmazonCloudDriveWithApiFs(); }

// An id that is not listed answers false, so a property added to the callers stays off for this
// file system until its id is put here.
bool AmazonCloudDriveWithApiFs::GetFSpropBool(int id) {
    switch (id) {
    case 30: case 32: case 49: case 50: case 51: case 100: case 105: case 110: case 118: case 123:
        return true;
    default:
        return false;
    }
}

int AmazonCloudDriveWithApiFs::GetFSpropInt(int id) {
    switch (id) {
    case 52:
        return 1;
    case 106:
        return 0x500000;
    case 108:
        return 4;
    default:
        return 0;
    }
}

// Entry 1 is the scheme that GetCredentialsFromUser puts before the host, and Connect tests for
// the same text; the two must stay equal. Entry 135 is taken from the client, so it follows the
// record last connected.
CStringW AmazonCloudDriveWithApiFs::GetFsString(int id) {
    switch (id) {
    case 0:
        return u"Amazon Cloud Drive";
    case 1:
        return u"amazoncd://";
    case 129:
        return u"Amazon Display Name";
    case 130:
        return u"Password";
    case 135:
        return m_client.m_sUserId;
    default:
        return CStringW();
    }
}

// Three places keep the pointer: the client for its requests, its retry wait, and the base class.
// They are changed together, or a wait could go on asking a progress object that is already gone.
ICopyProgress* AmazonCloudDriveWithApiFs::SetProgress(ICopyProgress* pProgress) {
    m_client.m_pProgress = pProgress;
    m_client.m_retry.m_pProgress = pProgress;
    return KrInetFileSys::SetProgress(pProgress);
}

void AmazonCloudDriveWithApiFs::AbortPendingIo() {
    m_client.AbortPendingIo();
    KrInetFileSys::AbortPendingIo();
}

// The transfer is dropped first, as its request lives on the client's connections. These are then
// closed in the normal way, unlike in the destructor, which drops them at once.
void AmazonCloudDriveWithApiFs::Disconnect() {
    m_ops.DropTransfer();
    m_client.CloseAll(false);
    m_client.m_bConnected = false;
    KrInetFileSys::Disconnect();
}

bool AmazonCloudDriveWithApiFs::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr,
                                        CStringW& sErr) {
    Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    CStringW url = conn.m_sUrl;
    const CStringW prefix = u"amazoncd://";
    if (url.GetLength() < prefix.GetLength() || url.Left(prefix.GetLength()).CompareNoCase(prefix) != 0)
        return NerFail(eErr, sErr, 6, CStringW(u"URL must have amazoncd:// prefix"));
    CStringW rest = url.Mid(prefix.GetLength());
    const int slash = rest.FindChar(u'/');
    const CStringW host = slash < 0 ? rest : rest.Left(slash);
    if (host.IsEmpty())
        return NerFail(eErr, sErr, 6, u"Host Name cannot be empty");
    m_sRootDir = slash < 0 ? CStringW() : rest.Mid(slash);
    // Removes each trailing slash, so that a root of "/" becomes empty and Full can put a path
    // behind it without doubling the slash.
    while (m_sRootDir.GetLength() > 0 && m_sRootDir[m_sRootDir.GetLength() - 1] == u'/')
        m_sRootDir = m_sRootDir.Left(m_sRootDir.GetLength() - 1);
    m_client.m_settings = AcdSettings::Load();
    // Every URL of the scheme names the service's API host: the record's tokens go to no other.
    CNerUrl api;
    const CStringA apiHost = api.Parse(NerUtf8ToWide(m_client.m_settings.m_sApiUrl).GetString())
                                 ? NerWideToUtf8(CStringW(api.GetHostName()))
                                 : CStringA();
    // The port is cut off only for the comparison: "host:8443" is compared as "host", without
    // regard to case. An API setting that does not parse gives an empty name and refuses every
    // URL.
    const int colon = host.ReverseFind(u':');
    const CStringA urlHost = NerWideToUtf8(colon < 0 ? host : host.Left(colon));
    if (apiHost.IsEmpty() || urlHost.CompareNoCase(apiHost.GetString()) != 0) {
        sErr.Format(u"Amazon Cloud Drive (API) hostname must be %S", apiHost.GetString());
        eErr = 6;
        return false;
    }
    // Host and port come from the URL just checked, while the scheme is fixed to https, whatever
    // the setting said.
    m_client.m_settings.m_sApiUrl = "https://" + NerWideToUtf8(host);
    m_client.m_sRootId = conn.m_sUserIdKeyA;
    // A record without the key still has the id inside its user name: "ACD-xyz" gives "xyz".
    // "ACD-" alone has 4 characters and is refused, since it would leave the id empty.
    if (m_client.m_sRootId.IsEmpty()) {
        const CStringA user = NerWideToUtf8(conn.m_sUserID);
        if (user.GetLength() <= 4 || user.Left(4).CompareNoCase("ACD-") != 0)
            return NerFail(eErr, sErr, 6, u"Bad UserID: " + conn.m_sUserID);
        m_client.m_sRootId = user.Mid(4);
    }
    m_client.m_sRefreshToken = conn.m_sRefreshTokenA;
    m_client.m_sUserId = conn.m_sUserID;
    m_client.m_bUseProxy = conn.m_bUseProxy;
    m_client.m_retry.Init(90, pProgress);
    if (m_client.m_sRootId.IsEmpty())
        return NerFail(eErr, sErr, 6, u"root folder id not known");
    CStringA token;
    if (!m_client.GetAccessToken(false, token, eErr, sErr)) {
        sErr = u"GetAccessToken: " + sErr;
        return false;
    }
    // The token may come from the table and have expired meanwhile. The endpoint request does not
    // refresh it as AcdSendRecv would, so the second try is made here, and only for kind 2; other
    // errors are final.
    if (!m_client.GetMetadataEndPoint(token, eErr, sErr)) {
        if (eErr == 2) {
            // A token the service no longer takes: refresh once before giving up.
            AcdSetAccessTokenForTesting(m_client.m_sRootId, CStringA());
            if (!m_client.GetAccessToken(true, token, eErr, sErr) ||
                !m_client.GetMetadataEndPoint(token, eErr, sErr))
                return false;
        } else {
            return false;
        }
    }
    // Set before the cache is initialised, so that a request going through AcdSendRecv from here
    // on waits and retries after a network failure.
    m_client.m_bRetryAllowed = true;
    m_client.m_bConnected = true;
    if (!m_cache.Init(eErr, sErr))
        return false;
    // Set last, so the file system does not count as connected when the cache could not be made
    // ready.
    m_bConnected = true;
    return true;
}

// The path is ignored because the quota belongs to the whole account. For the same reason the
// space free to the caller and the space free in all are one number.
bool AmazonCloudDriveWithApiFs::GetFreeDiskSpace(const CStringW&, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                                 LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = m_client.m_sMetadataPath + "/account/quota";
    AmazonQuota quota;
    if (!AcdSendRecvQuota(m_client, 0, txn, quota, eErr, sErr))
        return false;
    nFreeToCaller = nFree = quota.m_nAvailable;
    nTotal = quota.m_nQuota;
    return true;
}

// Puts the record's root folder before a path, and each operation that takes a path goes through
// here. With the root "/a", "/b/" gives "/a/b" and "" gives "/a"; with an empty root, "/" gives
// "", which the operations take as the root.
CStringW AmazonCloudDriveWithApiFs::Full(const CStringW& sPath, bool bLower) const {
    CStringW full;
    if (sPath.IsEmpty()) {
        full = m_sRootDir;
    } else if (sPath[0] == u'/') {
        full = m_sRootDir;
        if (full.GetLength() > 0 && full[full.GetLength() - 1] == u'/')
            full = full.Left(full.GetLength() - 1);
        full += sPath;
    } else {
        // A path without a leading slash gets a text that is no valid path. An empty result would
        // name the root folder, and a delete or move would then act on that.
        NerAssertReport("AmazonCloudDriveWithAPI", __LINE__, 0, u"FALSE", 0);
        return u"---relative-path-deprecated--";
    }
    if (full.GetLength() > 0 && full[full.GetLength() - 1] == u'/')
        full = full.Left(full.GetLength() - 1);
    if (!full.IsEmpty() && full[0] != u'/')
        NerAssertReport("AmazonCloudDriveWithAPI", __LINE__, 0, u"sFullPath.IsEmpty() || sFullPath[0]=='/'", 0);
    if (bLower)
        full.MakeLower();
    return full;
}

// Lower case makes paths that differ only in case compare equal; the operations themselves get the
// path in its own case.
CStringW AmazonCloudDriveWithApiFs::GetRelativePath(const CStringW& sPath) { return Full(sPath, true); }

// There is nothing to look up: an account is one server, so the record comes back as the only
// entry and no request is made.
bool AmazonCloudDriveWithApiFs::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                                            ICopyProgress* pProgress, DWORD&, CStringW&) {
    m_Conn = conn;
    SetProgress(pProgress);
    servers.RemoveAll();
    servers.AddTail(conn);
    return true;
}

// Gets the user's consent, trades the code for tokens, then finds the root folder, whose id
// becomes the account's identity. The record gets its key, user name and URL only at the end,
// after these steps have succeeded.
bool AmazonCloudDriveWithApiFs::GetCredentialsFromUser(KrConnectInfo& conn, HWND, ICopyProgress* pProgress,
                                                       DWORD& eErr, CStringW& sErr) {
    SetProgress(pProgress);
    const AcdSettings settings = AcdSettings::Load();
    // Without the app registration the service would refuse the consent page: name what is missing.
    if (!settings.CheckRegistration(eErr, sErr))
        return false;
    CNerUrl api;
    if (!api.Parse(NerUtf8ToWide(settings.m_sApiUrl).GetString()) || api.GetHostNameLength() == 0)
        return NerFail(eErr, sErr, 6, CStringW(u"the setting ") + kKrAcdApiUrl + u" is not a service address");
    // The consent adds a random state of its own and takes the code only from a callback that
    // brings that state back.
    const CStringW consentUrl = NerUtf8ToWide(settings.m_sAuthPage + "/ap/oa?client_id=" + settings.m_sClientId +
                                              "&scope=clouddrive%3Aread%20clouddrive%3Awrite&response_type=code"
                                              "&redirect_uri=" + settings.m_sRedirectUri);
    KrOAuth2Redirect redirect;
    redirect.m_sCallbackPrefix = "/?";
    if (!KrOAuth2BrowserConsent(kCallbackPort, consentUrl, redirect, m_client.m_pProgress, eErr, sErr))
        return false;
    NerHttpConnParams tokenParams;
    tokenParams.m_sUrl = NerUtf8ToWide(settings.m_sTokenUrl);
    tokenParams.m_bUseProxy = conn.m_bUseProxy;
    tokenParams.m_sTrustFile = m_client.m_sTrustFile;
    CStringA access, expires;
    BYTE invalidGrant = 0;
    // Here the code is given, where the client's refresh passes an empty one. The record's refresh
    // token field takes part in the exchange, and Connect later hands that field to the client.
    if (!KrOAuth2RequestToken(tokenParams, settings.m_sClientId, settings.m_sClientSecret, settings.m_sRedirectUri,
                              redirect.m_sCode, conn.m_sRefreshTokenA, access, expires, invalidGrant,
                              m_client.m_pProgress, eErr, sErr)) {
        sErr.Insert(0, u"NerOAuth2TokenSwap: ");
        return false;
    }
    // GetMetadataEndPoint reads its API address and proxy choice from the client, not from the
    // record, so both are set before the call.
    m_client.m_settings = settings;
    m_client.m_bUseProxy = conn.m_bUseProxy;
    if (!m_client.GetMetadataEndPoint(access, eErr, sErr)) {
        sErr.Insert(0, u"GetMetadataEndPoint in OAuth: ");
        return false;
    }
    // AcdSendRecv cannot be used yet: it looks tokens up by root folder id, and that id is what
    // this request is to find. So the bearer is set by hand, and the request goes once over the
    // API connection that GetMetadataEndPoint has just opened.
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = m_client.m_sMetadataPath + "/nodes?filters=isRoot:true";
    txn.m_sReqHeadersA = "Accept: application/json\r\n";
    txn.m_reqHeaders.Add("Authorization", "Bearer " + access);
    const bool got = m_client.m_api.SendRecv(m_client.m_hRequest, txn, eErr, sErr);
    // Closed before the result is looked at, so a failed request does not leave the handle open
    // either.
    m_client.m_hRequest.Close();
    if (!got) {
        sErr.Insert(0, u"Getting Root Folder: ");
        return false;
    }
    AmazonNodeList list;
    if (!AmazonReadNodeListBody(txn.m_sRespBodyA, list, eErr, sErr)) {
        sErr.Insert(0, u"Parsing Root Folder: ");
        return false;
    }
    if (list.m_nodes.IsEmpty())
        return NerFail(eErr, sErr, 6, u"root node not found");
    // The id is read from m_sName of the first node in the list, not from a display name.
    const CStringA rootId = NerWideToUtf8(list.m_nodes.GetHead().m_sName);
    if (rootId.IsEmpty())
        return NerFail(eErr, sErr, 6, u"missing root folder ID");
    // The id is stored twice, for Connect reads the key and falls back on the user name: "xyz" is
    // kept as "xyz" and as "ACD-xyz".
    conn.m_sUserIdKeyA = rootId;
    conn.m_sUserID = u"ACD-" + NerUtf8ToWide(rootId);
    CStringW host = CStringW(api.GetHostName());
    if (api.GetPort() != 0 && api.GetPort() != 443)
        host.AppendFormat(u":%u", static_cast<unsigned>(api.GetPort()));
    conn.m_sUrl = GetFsString(1) + host;
    conn.m_bBadCerts = false;
    Message(3, u"=== Amazon Cloud Drive: the account is authorised: " + conn.m_sUserID);
    return true;
}

bool AmazonCloudDriveWithApiFs::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                                        CStringW& sErr) {
    if (!m_ops.ListDir(Full(sPath), items, eErr, sErr))
        return false;
    // GetNext moves pos on and hands over the current item, so each entry gets the same check that
    // GetInfo makes for a single one.
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
        VerifyCheckSum(items.GetNext(pos));
    return true;
}

bool AmazonCloudDriveWithApiFs::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    if (!m_ops.GetInfo(Full(sPath), info, eErr, sErr))
        return false;
    VerifyCheckSum(info);
    return true;
}

// The flag tells the shared move routine which kind of item is meant: false for a file here, true
// for a folder in MoveFolder. Both paths get the root folder put in front.
bool AmazonCloudDriveWithApiFs::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return m_ops.Move(false, Full(sFrom), Full(sTo), eErr, sErr);
}

bool AmazonCloudDriveWithApiFs::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                                           CStringW& sErr) {
    return m_ops.Move(true, Full(sFrom), Full(sTo), eErr, sErr);
}

bool AmazonCloudDriveWithApiFs::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return m_ops.DeleteFile(Full(sPath), eErr, sErr);
}

bool AmazonCloudDriveWithApiFs::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return m_ops.MakeFolder(Full(sPath), eErr, sErr);
}

bool AmazonCloudDriveWithApiFs::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return m_ops.DeleteFolder(Full(sPath), eErr, sErr);
}

// Reports an assertion as well as failing, since a call that arrives here is a mistake in the
// caller and not a state of the service.
bool AmazonCloudDriveWithApiFs::CopyFileFs(const CStringW&, const CStringW&, DWORD& eErr, CStringW& sErr) {
    NerAssertReport("AmazonCloudDriveWithAPI", __LINE__, 0, u"FALSE", 0);
    return NerFail(eErr, sErr, 6, u"CopyFileFs() not implemented");
}

// Only the open takes a path. The pieces and the close act on the one transfer that m_ops holds,
// so they must follow their open on this same instance, and a second transfer has to wait for the
// close.
bool AmazonCloudDriveWithApiFs::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    return m_ops.OpenUpload(Full(sPath), static_cast<LONGLONG>(nLength), eErr, sErr);
}

bool AmazonCloudDriveWithApiFs::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    return m_ops.UploadBuf(pData, nCount, eErr, sErr);
}

// Passes the commit flag on unchanged: the closing delimiter and the service's reply are the
// business of m_ops, so an upload is not complete until this has returned true.
bool AmazonCloudDriveWithApiFs::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    return m_ops.CloseUpload(bCommit, eErr, sErr);
}

// The number is not used: m_ops opens the download from the path alone.
bool AmazonCloudDriveWithApiFs::OpenDownload(const CStringW& sPath, ULONGLONG, DWORD& eErr, CStringW& sErr) {
    return m_ops.OpenDownload(Full(sPath), eErr, sErr);
}

bool AmazonCloudDriveWithApiFs::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    return m_ops.DownloadBuf(pBuffer, nSize, nGot, eErr, sErr);
}

bool AmazonCloudDriveWithApiFs::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    return m_ops.CloseDownload(bCommit, eErr, sErr);
}

} // namespace NER
