// The Dropbox file system's class: its answers to the layer, the authorisation, the connection,
// and the folder and item operations.
#include "krfilesys/dropbox/DropboxFileSys.h"

#include <cstdlib>
#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr const char16_t* kAsideSuffix = u"._krtmp";

// "host" of "host" or "host:port".
CStringA HostPart(const CStringA& hostPort) {
    const int colon = hostPort.FindChar(':');
    return colon < 0 ? hostPort : hostPort.Left(colon);
}

int32_t PortPart(const CStringA& hostPort) {
    const int colon = hostPort.FindChar(':');
    return colon < 0 ? 0 : std::atoi(hostPort.Mid(colon + 1).GetString());
}

void SetNoMediaArgs(DropboxParams& params) {
    params.SetAt("include_media_info", u"false");
    params.SetAt("include_deleted", u"false");
    params.SetAt("include_has_explicit_shared_members", u"false");
}

CStringW RedirectUri(uint32_t port) {
    CStringW uri;
    uri.Format(u"http://localhost:%u/oauth2callback", port);
    return uri;
}

} // namespace

void KrAddDropboxFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::Dropbox)] = []() -> KrFileSys* {
        return new (std::nothrow) DropboxFileSys();
    };
}

DropboxFileSys::DropboxFileSys() {
    DropboxFileSys::Disconnect();
}

DropboxFileSys::~DropboxFileSys() {
    DropboxFileSys::Disconnect();
}

KrFileSys* DropboxFileSys::NewInstance() {
    return new (std::nothrow) DropboxFileSys();
}

bool DropboxFileSys::GetFSpropBool(int id) {
    switch (id) {
    case 30:
    case 31:
    case 32:
    case 47:
    case 49:
    case 51:
    case 100:
    case 105:
    case 110:
    case 118:
    case 123:
        return true;
    default:
        return false;
    }
}

CStringW DropboxFileSys::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"Dropbox");
    case 1:
        return CStringW(u"dropbox://");
    case 129:
        return CStringW(u"Dropbox Display Name");
    case 130:
        return CStringW(u"Password");
    case 135:
        return m_connParams.m_sUserId;
    default:
        return CStringW();
    }
}

int DropboxFileSys::GetFSpropInt(int id) {
    switch (id) {
    case 52:
        return 3;
    case 106:
        return kDropboxBlockSize;
    case 108:
        return 30;
    default:
        return 0;
    }
}

uint16_t DropboxFileSys::GetDefaultPort() {
    return 443;
}

void DropboxFileSys::Disconnect() {
    m_content.Close(true);
    m_tContentUsed = 0;
    m_sSessionIdA.Empty();
    m_bSession = false;
    m_sDownloadHash.Empty();
    m_bGaveUp = false;
    KrInetFileSys::Disconnect();
}

ICopyProgress* DropboxFileSys::SetProgress(ICopyProgress* pProgress) {
    m_content.m_pProgress = pProgress;
    m_content.m_sock.SetProgress(pProgress);
    return KrInetFileSys::SetProgress(pProgress);
}

void DropboxFileSys::AbortPendingIo() {
    m_connection.CloseSocket();
    m_content.CloseSocket();
}

bool DropboxFileSys::FullPath(const CStringW& sPath, CStringW& sFull, DWORD& eErr, CStringW& sErr) {
    if (!sPath.IsEmpty() && sPath[0] != u'/')
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"relative paths deprecated: " + sPath);
    for (int at = 1; at < sPath.GetLength();) {
        int end = sPath.FindChar(u'/', at);
        if (end < 0)
            end = sPath.GetLength();
        const CStringW part = sPath.Mid(at, end - at);
        if ((part.IsEmpty() && end < sPath.GetLength()) || part == u"." || part == u"..")
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"Dropbox path with an empty, \".\" or \"..\" component refused: " + sPath);
        at = end + 1;
    }
    sFull = GetRelativePath(sPath);
    return true;
}

// --- authorisation ----------------------------------------------------------------------------------

bool DropboxFileSys::GetCredentialsFromUser(KrConnectInfo& conn, HWND, ICopyProgress* pProgress, DWORD& eErr,
                                            CStringW& sErr) {
    SetProgress(pProgress);
    const CStringA appKey = KrServiceDefaultA(kKrDropboxAppKey);
    const CStringA appSecret = KrServiceDefaultA(kKrDropboxAppSecret);
    // Without the app registration the service would refuse the consent page anyway; saying
    // which setting is missing is the useful answer.
    if (appKey.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       CStringW(u"Dropbox authorisation needs the app key: set ") + kKrDropboxAppKey);
    if (appSecret.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       CStringW(u"Dropbox authorisation needs the app secret: set ") + kKrDropboxAppSecret);
    const CStringW redirectUri = RedirectUri(m_nCallbackPort);
    CStringW consentUrl;
    consentUrl.Format(u"%s/oauth2/authorize?client_id=%S&redirect_uri=%s&response_type=code",
                      KrServiceDefault(kKrDropboxAuthorizeUrl).GetString(), appKey.GetString(),
                      redirectUri.GetString());
    // The consent adds its own random state and takes the code only from a redirect that
    // brings that state back.
    KrOAuth2Redirect redirect;
    redirect.m_sCallbackPrefix = "/oauth2callback?";
    if (!KrOAuth2BrowserConsent(m_nCallbackPort, consentUrl, redirect, m_pProgress, eErr, sErr))
        return false;

    NerHttpConnParams tokenParams;
    tokenParams.m_sUrl = KrServiceDefault(kKrDropboxTokenUrl) + u"/oauth2/token";
    tokenParams.m_bUseProxy = m_Conn.m_bUseProxy;
    CStringA access, expires;
    BYTE invalidGrant = 0;
    if (!KrOAuth2RequestToken(tokenParams, appKey, appSecret, NerWideToUtf8(redirectUri), redirect.m_sCode,
                              conn.m_sRefreshTokenA, access, expires, invalidGrant, m_pProgress, eErr, sErr))
        return false;
    conn.m_sRefreshTokenA = access;

    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = "/2/users/get_current_account";
    txn.m_sReqHeadersA = "Authorization: Bearer " + access + "\r\n";
    txn.m_bFollowRedirects = false;
    NerHttpConnParams accountParams;
    accountParams.m_sUrl = u"https://" + KrServiceDefault(kKrDropboxApiHost) + u"/2/users/get_current_account";
    accountParams.m_bUseProxy = m_connParams.m_bUseProxy;
    if (!NerHttpDoTxnAndClose(txn, accountParams, m_pProgress, eErr, sErr)) {
        sErr.Insert(0, u"failed to get current account: ");
        return false;
    }
    CStringA accountId;
    CStringW displayName;
    CStringA body = txn.m_sRespBodyA;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&body, stream);
    if (!DropboxAccountReader(accountId, displayName, *stream, eErr, sErr)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    displayName.Replace(u" ", u"_");
    conn.m_sUserIdKeyA = accountId;
    conn.m_sUserID = displayName + u"-" + NerUtf8ToWide(accountId);
    // The user id is part of the account's key, which has the form of a URL: a ":" there would
    // read as the start of a password, "@" and "/" as the end of the user part.
    for (const char16_t c : {u':', u'@', u'/'})
        conn.m_sUserID.ReplaceChar(c, u'_');
    conn.m_sUrl = GetUrlPrefix() + KrServiceDefault(kKrDropboxLegacyApiHost);
    conn.m_bBadCerts = false;
    Message(3, u"=== Dropbox: the account is authorised: " + conn.m_sUserID);
    return true;
}

bool DropboxFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                                 ICopyProgress* pProgress, DWORD&, CStringW&) {
    m_Conn = conn;
    SetProgress(pProgress);
    servers.RemoveAll();
    KrConnectInfo entry = conn;
    entry.m_sUrl = GetUrlPrefix() + KrServiceDefault(kKrDropboxApiHost);
    servers.AddTail(entry);
    return true;
}

bool DropboxFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    CStringW root, initErr;
    if (!InitFromConnectInfo(m_Conn, "dropbox", 443, CStringA(), 0, false, root, initErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, initErr);
    const CStringA apiHost = KrServiceDefaultA(kKrDropboxApiHost);
    const CStringA legacyHost = KrServiceDefaultA(kKrDropboxLegacyApiHost);
    const CStringA host = m_connParams.m_sHostA;
    const int32_t urlPort = m_connParams.m_nPort;
    if (host.CompareNoCase(HostPart(legacyHost).GetString()) != 0 &&
        host.CompareNoCase(HostPart(apiHost).GetString()) != 0) {
        sErr.Format(u"Dropbox hostname must be %S", apiHost.GetString());
        eErr = kNerErrKindGeneral;
        return false;
    }
    // The token is the only credential: nothing else is offered to a challenge of the server.
    m_connParams.m_sUserId.Empty();
    m_connParams.m_sPasswd.Empty();
    m_connParams.m_sHostA = HostPart(apiHost);
    m_connParams.m_nPort = PortPart(apiHost) != 0 ? PortPart(apiHost) : urlPort;
    m_connParams.m_bHttps = true;
    m_connParams.m_bUseCookies = false;
    m_connParams.m_bUseWinInet = false;
    m_connParams.m_sUrl.Empty();
    if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr))
        return false;
    CStringW shown = GetUrlPrefix() + NerUtf8ToWide(host);
    if (urlPort != 443)
        shown.AppendFormat(u":%d", static_cast<int>(urlPort));
    m_sRootUrlPrefix = shown;
    m_sRootText = shown;
    m_sRootDir = root;
    m_sConnectRoot = root;
    m_sConnDetails.Empty();
    m_bReconnect = true;
    m_bConnected = true;
    return true;
}

bool DropboxFileSys::GetFreeDiskSpace(const CStringW&, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                      LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sUriA = "/2/users/get_space_usage";
    DropboxParams none;
    DropboxSpaceUsage usage;
    if (!DropboxV2RequestJson(txn, none, 0, usage, eErr, sErr))
        return false;
    nTotal = usage.allocated;
    const int64_t left = usage.allocated - usage.used;
    nFreeToCaller = left < 0 ? 0 : left;
    nFree = nFreeToCaller;
    return true;
}

// --- folders and items ---------------------------------------------------------------------------------

bool DropboxFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    items.RemoveAll();
    CStringW full;
    if (!FullPath(sPath, full, eErr, sErr))
        return false;
    CStringA cursor;
    DropboxListFolderResult page;
    NerHttpTxn txn;
    DropboxParams params;
    for (;;) {
        txn.Reset();
        params.RemoveAll();
        txn.m_sUriA = "/2/files/list_folder";
        if (cursor.IsEmpty()) {
            params.SetAt("path", full);
            SetNoMediaArgs(params);
        } else {
            txn.m_sUriA += "/continue";
            params.SetAt("cursor", NerUtf8ToWide("\"" + cursor + "\""));
        }
        if (!DropboxV2RequestJson(txn, params, 0, page, eErr, sErr))
            return false;
        POSITION pos = page.entries.GetHeadPosition();
        while (pos != nullptr) {
            NerFileInfo& info = page.entries.GetNext(pos);
            DWORD nameErr = 0;
            CStringW nameText;
            // A name that would leave the folder, or name another item, never becomes a path.
            if (!KrCheckListedName(info.m_sName, nameErr, nameText)) {
                Message(2, u"listing " + full + u": " + nameText);
                continue;
            }
            if (info.m_bFile)
                VerifyCheckSum(info);
            items.AddTail(info);
        }
        cursor = page.cursor;
        if (!page.has_more)
            return true;
        if (cursor.IsEmpty())
            return NerFail(eErr, sErr, kNerErrKindBadData, u"listing " + full + u": more entries, but no cursor");
    }
}

bool DropboxFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    CStringW full;
    if (!FullPath(sPath, full, eErr, sErr))
        return false;
    if (full.IsEmpty()) {
        info.SetIsFolder();
        return true;
    }
    NerHttpTxn txn;
    txn.m_sUriA = "/2/files/get_metadata";
    DropboxParams params;
    params.SetAt("path", full);
    SetNoMediaArgs(params);
    DropboxMetadataResult result;
    if (!DropboxV2RequestJson(txn, params, 0, result, eErr, sErr))
        return false;
    info = result.item;
    if (info.m_bFile)
        VerifyCheckSum(info);
    return true;
}

bool DropboxFileSys::CallMetadata(const char* pszEndpoint, const DropboxParams& params, const char* pszDefaultTag,
                                  DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sUriA = pszEndpoint;
    DropboxMetadataResult result;
    result.defaultTag = pszDefaultTag;
    return DropboxV2RequestJson(txn, params, 0, result, eErr, sErr);
}

bool DropboxFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return MoveItem(sFrom, sTo, eErr, sErr);
}

bool DropboxFileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return MoveItem(sFrom, sTo, eErr, sErr);
}

bool DropboxFileSys::MoveItem(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (sFrom.CompareNoCase(sTo.GetString()) == 0) {
        // The service takes names without regard to case: a new case goes through another name.
        const CStringW temp = sFrom + kAsideSuffix;
        if (!MoveItem(sFrom, temp, eErr, sErr)) {
            sErr.Insert(0, u"change case: rename to temp: ");
            return false;
        }
        if (!MoveItem(temp, sTo, eErr, sErr)) {
            sErr.Insert(0, u"change case: rename to dest: ");
            return false;
        }
        return true;
    }
    return MoveOrCopy("/2/files/move", sFrom, sTo, eErr, sErr);
}

// An item already at the destination is moved aside first and deleted only once the request went
// through; a failed request puts it back, so a refusal of the service loses nothing.
bool DropboxFileSys::MoveOrCopy(const char* pszEndpoint, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                                CStringW& sErr) {
    const CStringW aside = sTo + kAsideSuffix;
    CStringW check;
    if (!FullPath(sFrom, check, eErr, sErr) || !FullPath(sTo, check, eErr, sErr))
        return false;
    auto call = [&](const char* endpoint, const CStringW& from, const CStringW& to, DWORD& e, CStringW& t) {
        DropboxParams params;
        params.SetAt("from_path", GetRelativePath(from));
        params.SetAt("to_path", GetRelativePath(to));
        params.SetAt("allow_shared_folder", u"false");
        params.SetAt("autorename", u"false");
        return CallMetadata(endpoint, params, "", e, t);
    };
    bool asideMade = false;
    {
        DWORD e = 0;
        CStringW t;
        if (call("/2/files/move", sTo, aside, e, t)) {
            asideMade = true;
        } else if (e != kNerErrKindNotFound) {
            eErr = e;
            sErr = u"move item: move dest aside: " + t;
            return false;
        }
    }
    if (!call(pszEndpoint, sFrom, sTo, eErr, sErr)) {
        if (asideMade) {
            DWORD e = 0;
            CStringW t;
            if (!call("/2/files/move", aside, sTo, e, t))
                Message(1, u"the item moved aside stays as " + GetRelativePath(aside) + u": " + t);
        }
        return false;
    }
    if (asideMade) {
        DWORD e = 0;
        CStringW t;
        if (!DeleteItem(aside, e, t))
            Message(2, u"the replaced item stays as " + GetRelativePath(aside) + u": " + t);
    }
    return true;
}

bool DropboxFileSys::DeleteItem(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW full;
    if (!FullPath(sPath, full, eErr, sErr))
        return false;
    DropboxParams params;
    params.SetAt("path", full);
    if (CallMetadata("/2/files/delete", params, "", eErr, sErr))
        return true;
    return eErr == kNerErrKindNotFound;
}

bool DropboxFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return DeleteItem(sPath, eErr, sErr);
}

// The service deletes a folder with all it holds; what came into a folder since the caller
// looked at it must not go with it, so a folder that is not empty is refused.
bool DropboxFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW full;
    if (!FullPath(sPath, full, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sUriA = "/2/files/list_folder";
    DropboxParams params;
    params.SetAt("path", full);
    params.SetAt("limit", u"1");
    SetNoMediaArgs(params);
    DropboxListFolderResult page;
    if (!DropboxV2RequestJson(txn, params, 0, page, eErr, sErr))
        return eErr == kNerErrKindNotFound;
    if (!page.entries.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindNotEmpty, u"Dropbox folder is not empty: " + full);
    return DeleteItem(sPath, eErr, sErr);
}

bool DropboxFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return MoveOrCopy("/2/files/copy", sFrom, sTo, eErr, sErr);
}

bool DropboxFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW full;
    if (!FullPath(sPath, full, eErr, sErr))
        return false;
    DropboxParams params;
    params.SetAt("path", full);
    params.SetAt("autorename", u"false");
    m_bCreatedAlready = false;
    if (CallMetadata("/2/files/create_folder", params, "folder", eErr, sErr))
        return true;
    // The folder being there already is what the caller wanted; a file of that name is not.
    if (m_lastError.summary.Left(20).CompareNoCase(u"path/conflict/folder") == 0) {
        m_bCreatedAlready = true;
        return true;
    }
    return false;
}

} // namespace NER
