// The Box file system: its class, connection, item cache use, folder and item operations, and
// transfers.
#include "krfilesys/box/BoxFileSys.h"

#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-body.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// Lookup counts its passes from 0 up to and including this value, so it makes at most 61 rounds. A
// pass that lists a folder gets one level further down, which also makes this a bound on how deep
// an unlisted path may be. Rounds spent waiting for a busy cache are not counted here.
constexpr int kMaxLookupPasses = 60;
// Each wait lasts one second, so a single operation gives up on a busy cache after about 128
// seconds. The same limit is handed to the cache's transactions and to most of its invalidations.
constexpr int kMaxBusyWaits = 128;
// Counted over a whole listing, not per page, so a folder whose later pages keep failing ends with
// an error instead of looping.
constexpr int kMaxListRestarts = 5;
// Put after the full name of an item in the way of a move or copy: "report.txt" waits as
// "report.txt._krtmp" until the request has gone through.
constexpr const char16_t kAsideSuffix[] = u"._krtmp";

// Upper-case digits, two for each byte: 0x0A gives "0A". CloseDownload compares the result with
// the listed SHA-1 as text, so the case of the digits matters and must not change on one side
// only.
CStringA HexOf(const unsigned char* p, unsigned n) {
    static const char digits[] = "0123456789ABCDEF";
    CStringA out;
    for (unsigned i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Waits one second for a busy part of the cache, unless the sink asks to stop.
bool BusyWait(ICopyProgress* pProgress, int& waits, DWORD& eErr, CStringW& sErr) {
    // The counter belongs to the caller and runs over its whole operation. It is raised before the
    // test, so the 128th call still sleeps and the 129th fails.
    if (++waits > kMaxBusyWaits)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"lookup: cache timeout");
    if (pProgress != nullptr && pProgress->CheckStop(eErr, sErr))
        return false;
    NerSleepSeconds(1);
    return true;
}

// "/a/b" gives "b", and a path without a slash is returned whole. Callers pass the path as the
// user spelled it, because cache paths are already lower-cased and would lose the spelling.
CStringW LastName(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash < 0 ? sPath : sPath.Mid(slash + 1);
}

// "/a/b" gives "/a"; "/a" and a name without a slash both give the empty path, which is the
// account's root in the cache. Cache paths start with "/" below the root, so parent + "/" + key
// joins correctly for the root too.
CStringW ParentPath(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash <= 0 ? CStringW() : sPath.Left(slash);
}

} // namespace

void KrAddBoxFileSysMaker(KrFsPrototypeMakers& makers) {
    // A failed allocation gives a null pointer instead of an exception, here as in NewInstance, so
    // the caller has to test the result.
    makers.make[static_cast<int>(KrFsKind::Box)] = []() -> KrFileSys* { return new (std::nothrow) BoxFileSys(); };
}

BoxFileSys::BoxFileSys() {
    // The qualified call names the function that runs: during construction, as in the destructor,
    // no override of a derived class could be reached anyway.
    BoxFileSys::Disconnect();
}

BoxFileSys::~BoxFileSys() {
    BoxFileSys::Disconnect();
    // No piece of a download given up may still be fed to the digest freed here.
    m_hashWorker.Reset();
    if (m_pSha1 != nullptr)
        EVP_MD_CTX_free(m_pSha1);
}

KrFileSys* BoxFileSys::NewInstance() {
    return new (std::nothrow) BoxFileSys();
}

// An id that is not listed answers false, so a property introduced elsewhere stays off for Box
// until its id is added here.
bool BoxFileSys::GetFSpropBool(int id) {
    switch (id) {
    case 28:
    case 30:
    case 31:
    case 32:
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

CStringW BoxFileSys::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"Box.Com");
    case 1:
        return CStringW(u"box://");
    case 129:
        return CStringW(u"Display Name");
    case 130:
        return CStringW(u"Password");
    // The one answer that depends on the instance; the others are fixed texts. An unknown id gives
    // an empty string, not an error.
    case 135:
        return m_Conn.m_sUserID;
    default:
        return CStringW();
    }
}

int BoxFileSys::GetFSpropInt(int id) {
    switch (id) {
    case 52:
        return 2;
    case 106:
        return 0x500000;
    case 108:
        return 6;
    default:
        return 0;
    }
}

uint16_t BoxFileSys::GetDefaultPort() {
    return 443;
}

// Also runs at the start of Connect, so each connection begins without the account key, cache root
// or transfer state of the one before. With m_sCacheRoot empty, Lookup refuses to work, which
// keeps path operations from touching another account's cache. The request handle is closed before
// the connection it was opened on.
void BoxFileSys::Disconnect() {
    m_sAccountKey.Empty();
    m_sCacheRoot.Empty();
    m_sUploadPath.Empty();
    m_sUploadParent.Empty();
    m_sBoundary.Empty();
    m_sDownloadSha1.Empty();
    m_hTransfer.Close();
    m_transfer.Close(true);
    m_transfer.Reset();
    m_transferParams = NerHttpConnParams();
    m_tTransferUsed = 0;
    KrInetFileSys::Disconnect();
}

// The transfer connection and its socket each keep the plain pointer, so a sink must be replaced
// here before it is destroyed. Setting it on only one of them would leave the other calling the
// old sink.
ICopyProgress* BoxFileSys::SetProgress(ICopyProgress* pProgress) {
    m_transfer.m_pProgress = pProgress;
    m_transfer.m_sock.SetProgress(pProgress);
    return KrInetFileSys::SetProgress(pProgress);
}

// Only the sockets are closed. Handles, transactions and the upload or download state stay as they
// are, because the call that is interrupted may still be using them; the close functions tidy up
// afterwards.
void BoxFileSys::AbortPendingIo() {
    m_connection.CloseSocket();
    m_transfer.CloseSocket();
}

// Nothing is asked of the service: the connection passed in is the only entry of the list.
bool BoxFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                             DWORD&, CStringW&) {
    m_Conn = conn;
    SetProgress(pProgress);
    servers.RemoveAll();
    servers.AddTail(conn);
    return true;
}

// Sets up in a fixed order: service addresses, host check, API connection, account key, access
// token, root folder, item cache. Each later step uses the earlier ones. m_bConnected is set
// before the cache is prepared, so a cache failure returns false with the API connection already
// open; the next Connect starts with Disconnect.
bool BoxFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    const CStringW apiUrl = KrServiceDefault(kKrBoxApiUrl), uploadUrl = KrServiceDefault(kKrBoxUploadUrl);
    if (!BoxParseServiceUrl(apiUrl, m_bApiHttps, m_sApiHost, m_nApiPort))
        return NerFail(eErr, sErr, kNerErrKindGeneral, CStringW(u"the setting BoxApiUrl is not a service address: ") + apiUrl);
    if (!BoxParseServiceUrl(uploadUrl, m_bUploadHttps, m_sUploadHost, m_nUploadPort))
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       CStringW(u"the setting BoxUploadUrl is not a service address: ") + uploadUrl);
    CStringW root, initErr;
    if (!InitFromConnectInfo(m_Conn, "box", 443, "", 0, false, root, initErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, initErr);
    CStringA host = m_connParams.m_sHostA;
    host.MakeLower();
    CStringA apiHostPort = m_sApiHost;
    if (m_nApiPort != 443)
        apiHostPort.AppendFormat(":%d", m_nApiPort);
    if (host != m_sApiHost || (m_connParams.m_nPort != 443 && m_connParams.m_nPort != m_nApiPort)) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"Box.com hostname must be %S", apiHostPort.GetString());
        return false;
    }
    // Requests are authorised by the access token, so the user ID and password are taken out of
    // the connection's parameters. The ID is still available in m_Conn, from which the account key
    // is made below.
    m_connParams.m_sUserId.Empty();
    m_connParams.m_sPasswd.Empty();
    m_connParams.m_sHostA = m_sApiHost;
    m_connParams.m_nPort = m_nApiPort;
    m_connParams.m_bHttps = m_bApiHttps;
    m_connParams.m_bIgnoreCertErrors = m_Conn.m_bBadCerts;
    m_connParams.m_bUseProxy = m_Conn.m_bUseProxy;
    if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr))
        return false;
    m_bReconnect = true;
    // Tokens are stored under this key, so it must be set before GetAccessToken and must be the
    // same text that GetCredentialsFromUser used, the UTF-8 form of m_sUserID.
    m_sAccountKey = NerWideToUtf8(m_Conn.m_sUserID);
    if (m_sAccountKey.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty user ID");
    CStringA token;
    if (!GetAccessToken(token, eErr, sErr)) {
        sErr.Insert(0, u"GetAccessToken: ");
        return false;
    }
    m_sRootDir = root;
    // The root is kept without a trailing slash, as GetCachePath puts "/" before the relative
    // path: "/Team/" becomes "/Team", and "/" becomes empty, the account's own root.
    while (m_sRootDir.EndsWith(u"/"))
        m_sRootDir = m_sRootDir.Left(m_sRootDir.GetLength() - 1);
    m_sRootUrlPrefix = u"box://";
    m_sRootText = GetServerUrl();
    m_bConnected = true;

    // The account's item cache: its root is the account's root folder "0". A cache older than
    // two minutes may miss changes made elsewhere and starts again.
    m_sCacheRoot = "box-" + m_sAccountKey;
    // The cache owns the metadata only when it made the node. If the insert fails, or the root was
    // there already from an earlier connection, the object is still ours and is deleted.
    auto* meta = new (std::nothrow) BoxCacheMetadata;
    if (meta == nullptr)
        return NerFail(eErr, sErr, 11, u"out of memory");
    bool created = false;
    if (!FsOIDCacheInsert(m_sCacheRoot, "0", meta, created, eErr, sErr)) {
        delete meta;
        return false;
    }
    if (!created)
        delete meta;
    CStringA stamp;
    if (!FsOIDCacheGetValue(m_sCacheRoot, u"LastUpdateTime", stamp, eErr, sErr))
        return false;
    int64_t when = 0;
    DWORD dErr = 0;
    CStringW dText;
    // A stamp exactly 120 seconds old still counts as fresh. A missing stamp, or one that cannot
    // be parsed, counts as old.
    const bool fresh = !stamp.IsEmpty() && NerParseHttpDate(stamp.GetString(), when, dErr, dText) &&
                       when >= static_cast<int64_t>(std::time(nullptr)) - 120;
    if (!fresh) {
        // Without a stamp there is nothing listed to forget, so only the stamp is written.
        // Otherwise the cache is emptied first and stamped after: were the stamp written first, a
        // failed invalidation would leave old entries that the next Connect takes for fresh.
        if (!stamp.IsEmpty() && !FsOIDCacheInvalidate(m_sCacheRoot, CStringW(), m_pProgress, 128, eErr, sErr)) {
            sErr.Insert(0, u"invalidating cache on changes");
            return false;
        }
        CStringA now, fErr;
        CStringW fText;
        NerFormatHttpDate(static_cast<uint32_t>(std::time(nullptr)), now, fText);
        if (!FsOIDCacheSetValue(m_sCacheRoot, u"LastUpdateTime", now, eErr, sErr))
            return false;
    }
    m_sConnDetails.Empty();
    return true;
}

// Gets the tokens for an account that is not known yet: consent in the browser gives a code, the
// code is exchanged for tokens, and the access token is used to ask who the user is. Only then is
// there an account key under which the tokens can be stored. On success conn holds the user ID,
// URL and refresh token that Connect needs.
bool BoxFileSys::GetCredentialsFromUser(KrConnectInfo& conn, HWND, ICopyProgress* pProgress, DWORD& eErr,
                                        CStringW& sErr) {
    SetProgress(pProgress);
    // The app registration and the redirect page have no built-in values: name what is missing.
    for (const char16_t* name : {kKrBoxClientId, kKrBoxClientSecret, kKrBoxRedirectPage, kKrBoxAuthUrl}) {
        if (KrServiceDefault(name).IsEmpty())
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           CStringW(u"Box consent needs the setting ") + name + u", which is empty");
    }
    const CStringA clientId = KrServiceDefaultA(kKrBoxClientId), secret = KrServiceDefaultA(kKrBoxClientSecret);
    const CStringA redirectUri = KrServiceDefaultA(kKrBoxRedirectPage);
    const CStringW apiUrl = KrServiceDefault(kKrBoxApiUrl);
    if (!BoxParseServiceUrl(apiUrl, m_bApiHttps, m_sApiHost, m_nApiPort))
        return NerFail(eErr, sErr, kNerErrKindGeneral, CStringW(u"the setting BoxApiUrl is not a service address: ") + apiUrl);
    KrOAuth2Redirect redirect;
    redirect.m_sCallbackPrefix = "/?";
    const CStringW consentUrl = KrServiceDefault(kKrBoxAuthUrl) + u"?response_type=code&client_id=" +
                                NerUtf8ToWide(NerFormEncode(clientId)) + u"&redirect_uri=" +
                                NerUtf8ToWide(NerFormEncode(redirectUri));
    // The consent makes a random state and takes the code only from a callback that brings it.
    if (!KrOAuth2BrowserConsent(kBoxCallbackPort, consentUrl, redirect, pProgress, eErr, sErr))
        return false;
    // The code is exchanged with the same redirect address that was in the consent URL; OAuth 2
    // requires the two to be identical, so both are built from redirectUri.
    NerHttpConnParams params;
    params.m_sUrl = apiUrl + u"/oauth2/token";
    params.m_bUseProxy = conn.m_bUseProxy;
    CStringA refresh, access, expires;
    BYTE invalid = 0;
    if (!KrOAuth2RequestToken(params, clientId, secret, redirectUri, redirect.m_sCode, refresh, access, expires,
                              invalid, pProgress, eErr, sErr))
        return false;
    m_connParams = NerHttpConnParams();
    m_connParams.m_sHostA = m_sApiHost;
    m_connParams.m_nPort = m_nApiPort;
    m_connParams.m_bHttps = m_bApiHttps;
    m_connParams.m_bUseProxy = conn.m_bUseProxy;
    if (!m_connection.Connect(m_connParams, pProgress, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = "/2.0/users/me";
    // This request goes straight to the connection and not through BoxRequest, because the token
    // cache has no entry for the account before its ID is known. The standard headers are off, so
    // Host and Authorization are written by hand.
    txn.m_bStdHeaders = false;
    CStringA hostHeader = m_sApiHost;
    // A Host header names the port only when it is not the scheme's default: 443 is left out for
    // https and 80 for http.
    if (m_nApiPort != (m_bApiHttps ? 443 : 80))
        hostHeader.AppendFormat(":%d", m_nApiPort);
    txn.m_sReqHeadersA = "Accept: application/json\r\nHost: " + hostHeader + "\r\nAuthorization: Bearer " + access + "\r\n";
    if (!m_connection.SendRecv(m_hRequest, txn, eErr, sErr)) {
        m_hRequest.Close();
        sErr.Insert(0, u"Getting User ID: ");
        return false;
    }
    m_hRequest.Close();
    BoxUser user;
    if (!BoxReadUserText(txn.m_sRespBodyA, user, eErr, sErr)) {
        sErr.Insert(0, u"Getting User ID, on parse: ");
        return false;
    }
    conn.m_sUserIdKeyA = user.m_sId;
    // The user's name and Box's numeric ID together, for example "Sales-12345": the name is there
    // to read, the ID keeps two accounts of the same name apart. Token entries and the item cache
    // are keyed by this text, so changing its form would orphan the tokens already saved.
    conn.m_sUserID = user.m_sName + u"-" + NerUtf8ToWide(user.m_sId);
    CStringW url = u"box://" + NerUtf8ToWide(m_sApiHost);
    if (m_nApiPort != 443)
        url.AppendFormat(u":%d", m_nApiPort);
    conn.m_sUrl = url;
    conn.m_bBadCerts = false;
    conn.m_sRefreshTokenA = refresh;
    m_sAccountKey = NerWideToUtf8(conn.m_sUserID);
    KrTokenCache& cache = BoxTokenCache();
    // Held over loading, changing and saving, since the token cache is shared by the whole process
    // and another instance could otherwise save between these steps.
    CNerLockGuard lock(&cache.m_cs);
    DWORD cErr = 0;
    CStringW cText;
    // The saved entries are read in before the new one is added, so that the save below writes the
    // other accounts' tokens back as well. A load failure is only logged, as the consent itself
    // has succeeded.
    if (cache.m_sPath.IsEmpty() && !LoadTokenCache(cache, kKrBoxTokenCacheFile, cErr, cText))
        Message(2, CStringW(u"BoxFileSys::GetCredentialsFromUser: LoadCache err=") + cText);
    KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, m_sAccountKey);
    entry.m_sKey = m_sAccountKey;
    entry.m_sRefreshToken = refresh;
    entry.m_sAccessToken = access;
    KrTokenCacheChanged(cache, m_sAccountKey);
    Message(3, u"Box: the consent's tokens go to the token cache");
    // A failed save is no failure of the consent: the tokens are in the cache in memory, and the
    // refresh token is also in conn.
    if (!SaveTokenCache(cache, kKrBoxTokenCacheFile, cErr, cText))
        Message(2, CStringW(u"BoxFileSys::GetCredentialsFromUser: SaveCache err=") + cText);
    return true;
}

// Turns a path of the caller into the cache's key: root folder in front, one leading slash, no
// trailing slash, lower case. With the root "/Team", "Docs/A.txt" and "/docs/a.txt/" both become
// "/team/docs/a.txt", while "" and "/" become "/team". Names that differ only in case share a key,
// so the real spelling has to come from the item's metadata.
CStringW BoxFileSys::GetCachePath(const CStringW& sPath) {
    CStringW full = m_sRootDir;
    if (!sPath.IsEmpty() && sPath != u"/")
        full += sPath[0] == u'/' ? sPath : u"/" + sPath;
    while (full.EndsWith(u"/"))
        full = full.Left(full.GetLength() - 1);
    full.MakeLower();
    return full;
}

// Collects a folder page by page: each reply brings up to 200 items and the marker of the next
// page, and an empty marker ends the listing. A folder of 450 items takes three requests. The
// result in out is complete only when true is returned.
bool BoxFileSys::ListItems(const CStringA& sFolderId, BoxItemList& out, DWORD& eErr, CStringW& sErr) {
    out = BoxItemList();
    CStringA marker;
    int restarts = 0;
    for (;;) {
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        txn.m_sUriA = "/2.0/folders/" + sFolderId +
                      "/items?usemarker=true&limit=200&fields=type,id,item_status,name,sha1,modified_at,created_at,size";
        if (!marker.IsEmpty())
            txn.m_sUriA += "&marker=" + NerUrlEscape(NerUtf8ToWide(marker));
        txn.m_sReqHeadersA = "Accept: application/json\r\n";
        BoxItemList page;
        if (!BoxRequest(marker.IsEmpty() ? kBoxNo5xxWait : kBoxNoBusyWait, txn, eErr, sErr) ||
            !BoxReadItemListText(txn.m_sRespBodyA, page, m_pProgress, eErr, sErr)) {
            // A later page lost to the service's trouble: the marker is gone with the listing's
            // state, so the listing starts over. The first page's failure is the caller's: an
            // empty folder must never be reported for it.
            if (!marker.IsEmpty() && txn.m_nStatus >= 500 && txn.m_nStatus <= 599 && ++restarts <= kMaxListRestarts) {
                // The pages already collected are dropped together with the marker; keeping them
                // would list their items twice once the listing begins again.
                out = BoxItemList();
                marker.Empty();
                continue;
            }
            return false;
        }
        for (BoxItem& item : page.m_items)
            out.m_items.push_back(std::move(item));
        out.m_nSkipped += page.m_nSkipped;
        marker = page.m_sNextMarker;
        if (marker.IsEmpty())
            return true;
    }
}

// Finds a path's item, listing folders on the way only as needed. Each pass has one of three
// outcomes: an ancestor not listed yet is locked and listed, the cache can answer, or the cache is
// busy and is waited for. For "/a/b/c" in an empty cache the passes list "", "/a" and "/a/b", and
// the fourth finds the item or reports it as not found.
bool BoxFileSys::Lookup(const CStringW& sCachePath, CStringA& sId, bool& bFolder, NerFileInfo* pInfo, DWORD& eErr,
                        CStringW& sErr) {
    if (m_sCacheRoot.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Box FS is not connected");
    int waits = 0;
    for (int pass = 0; pass <= kMaxLookupPasses; ++pass) {
        CStringA ancestorId;
        CStringW ancestor;
        // Cleared on each pass because the code below tells the cases apart by it: false with eErr
        // still 0 means that no ancestor needs listing, not that the call failed.
        eErr = 0;
        if (FsOIDCacheLockAncestor(m_sCacheRoot, sCachePath, ancestorId, ancestor, eErr, sErr)) {
            // The ancestor stays marked busy while it is listed without the cache's lock.
            BoxItemList list;
            DWORD lErr = 0;
            CStringW lText;
            const bool listed = ListItems(ancestorId, list, lErr, lText);
            bool complete = listed;
            if (listed) {
                for (BoxItem& item : list.m_items) {
                    CStringW key = item.m_pMeta->m_sName;
                    key.MakeLower();
                    // Ownership passes to the cache with a successful insert. After a failed one
                    // the raw pointer is still ours and must be deleted here, as the item no
                    // longer holds it.
                    BoxCacheMetadata* meta = item.m_pMeta.release();
                    DWORD iErr = 0;
                    CStringW iText;
                    if (!FsOIDCacheInsertPath(m_sCacheRoot, ancestor + u"/" + key, item.m_sId,
                                              item.m_nKind == 2 ? FSOID_FOLDER : 0, meta, iErr, iText)) {
                        delete meta;
                        complete = false;
                        lErr = iErr;
                        lText = iText;
                        break;
                    }
                }
            }
            FsOIDCacheNodeRef ref;
            DWORD rErr = 0;
            CStringW rText;
            // The busy mark is taken off whether or not the listing worked; left on, it would make
            // other lookups wait until they time out. The folder is marked complete only when
            // every item was inserted, since a complete folder is trusted to say that a name does
            // not exist.
            if (FsOIDCacheLookup(m_sCacheRoot, ancestor, ref, rErr, rText))
                ref.m_pNode->m_nFlags =
                    static_cast<BYTE>((ref.m_pNode->m_nFlags & ~FSOID_BUSY) | (complete ? FSOID_COMPLETE : 0));
            ref.Release();
            if (!complete) {
                // The service no longer knows the ancestor's ID, so the cached listing that named
                // it is out of date. The parent's listing is forgotten and the next lookup fetches
                // it again. The node reference has been released by then.
                if (!listed && lErr == kNerErrKindNotFound)
                    FsOIDCacheInvalidate(m_sCacheRoot, ParentPath(ancestor), m_pProgress, 1, rErr, rText);
                return NerFail(eErr, sErr, lErr == 0 ? kNerErrKindGeneral : lErr, lText);
            }
            continue;
        }
        if (eErr == 0) {
            FsOIDCacheNodeRef ref;
            if (!FsOIDCacheLookupChild(m_sCacheRoot, sCachePath, ancestor, ref, eErr, sErr)) {
                // The cache uses the network kind for "busy". Another pass is made, and if the
                // cache is still busy then, the wait further down takes over.
                if (eErr == kNerErrKindNetwork)
                    continue;
                return false;
            }
            sId = ref.m_pNode->m_sId;
            bFolder = (ref.m_pNode->m_nFlags & FSOID_FOLDER) != 0;
            if (pInfo != nullptr) {
                pInfo->Clear();
                ref.m_pNode->GetInfo(*pInfo);
                // The node is keyed by the lower-cased name; the spelling Box has is kept in the
                // metadata.
                if (ref.m_pNode->m_pMetadata != nullptr)
                    pInfo->m_sName = static_cast<BoxCacheMetadata*>(ref.m_pNode->m_pMetadata)->m_sName;
                if (!bFolder)
                    VerifyCheckSum(*pInfo);
            }
            return true;
        }
        if (eErr == kNerErrKindNetwork) {
            if (!BusyWait(m_pProgress, waits, eErr, sErr))
                return false;
            // A round spent waiting does not use up a pass. The loop still ends, because BusyWait
            // has its own limit.
            --pass;
            continue;
        }
        return false;
    }
    return NerFail(eErr, sErr, kNerErrKindGeneral, u"lookup: too many rounds");
}

// Works in two steps: lookups make sure that the folder is in the cache and listed, then its
// children are copied out of the cache. Finding the folder itself lists only its ancestors, so a
// second lookup below it is needed. An error in either step returns false, so a failed listing is
// not mistaken for an empty folder.
bool BoxFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    items.RemoveAll();
    const CStringW path = GetCachePath(sPath);
    CStringA id;
    bool folder = false;
    if (!Lookup(path, id, folder, nullptr, eErr, sErr))
        return false;
    if (!folder)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"not a folder");
    // A child name no listing can hold: its lookup lists the folder on the way.
    if (!Lookup(path + u"/\x01", id, folder, nullptr, eErr, sErr) && eErr != kNerErrKindNotFound)
        return false;
    int waits = 0;
    for (;;) {
        FsOIDCacheChildMap children;
        FsOIDCacheNodeRef holder;
        if (FsOIDCacheList(m_sCacheRoot, path, children, holder, eErr, sErr)) {
            for (POSITION pos = children.GetHeadPosition(); pos != nullptr;) {
                auto* pair = children.GetNext(pos);
                FsOIDCacheNode* node = pair->m_value;
                NerFileInfo info;
                info.Clear();
                node->GetInfo(info);
                if (node->m_pMetadata != nullptr)
                    info.m_sName = static_cast<BoxCacheMetadata*>(node->m_pMetadata)->m_sName;
                if (!info.m_bFolder)
                    VerifyCheckSum(info);
                items.AddTail(info);
            }
            return true;
        }
        if (eErr != kNerErrKindNetwork)
            return false;
        // The reference is given up before sleeping, so that it is not held while the other user
        // of the cache finishes its work.
        holder.Release();
        if (!BusyWait(m_pProgress, waits, eErr, sErr))
            return false;
    }
}

bool BoxFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    CStringA id;
    bool folder = false;
    const CStringW path = GetCachePath(sPath);
    if (!Lookup(path, id, folder, &info, eErr, sErr))
        return false;
    // The account's root has no name of its own in the listing, so the last part of the requested
    // path is used for it and for an item without a name.
    if (path.IsEmpty() || info.m_sName.IsEmpty())
        info.m_sName = LastName(sPath);
    return true;
}

// The path is ignored, because Box counts space per account. With 10 GiB granted and 4 GiB used, 6
// GiB are reported both as free and as free to the caller.
bool BoxFileSys::GetFreeDiskSpace(const CStringW&, LONGLONG& nFreeToCaller, LONGLONG& nTotal, LONGLONG& nFree,
                                  DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = "/2.0/users/me";
    txn.m_sReqHeadersA = "Accept: application/json\r\n";
    BoxUser user;
    if (!BoxRequest(0, txn, eErr, sErr) || !BoxReadUserText(txn.m_sRespBodyA, user, eErr, sErr))
        return false;
    nTotal = user.m_nSpaceAmount;
    nFree = nFreeToCaller = user.m_nSpaceAmount - user.m_nSpaceUsed;
    return true;
}

// The transaction belongs to the caller, so its status can still be read after a failure:
// MakeFolder looks for 409 and DeleteItem for 400. Without a body no Content-Type is sent.
bool BoxFileSys::JsonCall(const char* verb, const CStringA& sPath, const CStringA& sBody, NerHttpTxn& txn,
                          DWORD& eErr, CStringW& sErr) {
    txn.m_sVerbA = verb;
    txn.m_sUriA = sPath;
    txn.m_sReqHeadersA = "Accept: application/json\r\n";
    if (!sBody.IsEmpty()) {
        txn.m_sReqHeadersA += "Content-Type: application/json\r\n";
        txn.m_sReqBodyA = sBody;
    }
    return BoxRequest(0, txn, eErr, sErr);
}

// Only reads the item from the reply of a call that JsonCall has already completed. Nothing is
// sent here, and the first argument is not used.
bool BoxFileSys::SendRecvItem(BYTE, NerHttpTxn& txn, BoxItem& item, DWORD& eErr, CStringW& sErr) {
    return BoxReadItemText(txn.m_sRespBodyA, item, eErr, sErr);
}

// Adds an item the service has just confirmed, so the folder need not be listed again. The item's
// metadata is moved out, so its name must not be read afterwards. Callers ignore the result: the
// change has been made at Box, and a cache that could not take it is no reason to report a
// failure.
bool BoxFileSys::CacheInsert(const CStringW& sParent, BoxItem& item) {
    DWORD eErr = 0;
    CStringW sErr;
    {
        // The block ends the node reference before the transaction begins, which may wait for a
        // long time.
        FsOIDCacheNodeRef ref;
        if (!FsOIDCacheLookup(m_sCacheRoot, sParent, ref, eErr, sErr))
            return eErr == kNerErrKindNotFound;
        // A parent not listed yet brings the item with its next listing.
        if ((ref.m_pNode->m_nFlags & FSOID_COMPLETE) == 0)
            return true;
    }
    FsOIDCacheTransaction trans(m_sCacheRoot, sParent, sParent);
    if (!trans.Begin(kMaxBusyWaits, m_pProgress, eErr, sErr))
        return eErr == kNerErrKindNotFound;
    CStringW key = item.m_pMeta->m_sName;
    key.MakeLower();
    BoxCacheMetadata* meta = item.m_pMeta.release();
    if (!FsOIDCacheInsertPath(m_sCacheRoot, sParent + u"/" + key, item.m_sId, item.m_nKind == 2 ? FSOID_FOLDER : 0,
                              meta, eErr, sErr)) {
        delete meta;
        return false; // the abandoned transaction forgets the parent's listing
    }
    trans.Commit(eErr, sErr);
    return true;
}

// The counterpart of CacheInsert, called once the service has deleted, moved or renamed the item.
// A parent that is unknown or not completely listed is left alone, since its next listing will not
// contain the item.
void BoxFileSys::CacheRemove(const CStringW& sPath, const CStringW& sParent) {
    DWORD eErr = 0;
    CStringW sErr;
    {
        FsOIDCacheNodeRef ref;
        if (!FsOIDCacheLookup(m_sCacheRoot, sParent, ref, eErr, sErr) ||
            (ref.m_pNode->m_nFlags & FSOID_COMPLETE) == 0)
            return;
    }
    FsOIDCacheTransaction trans(m_sCacheRoot, sParent, sParent);
    if (!trans.Begin(kMaxBusyWaits, m_pProgress, eErr, sErr))
        return;
    // An entry that was not there is as good as removed, so the transaction is committed and the
    // parent's listing stays valid. After another error it is left uncommitted.
    if (FsOIDCacheRemove(m_sCacheRoot, sPath, eErr, sErr) || eErr == kNerErrKindNotFound)
        trans.Commit(eErr, sErr);
}

// Prepares a change at a path: gives the parent's cache path and Box ID, and the name to send. The
// name comes from the caller's path, not from the lower-cased cache path, so that Box stores the
// spelling the user gave. It is checked before the lookup, so a bad name costs no request.
bool BoxFileSys::ParentOf(const CStringW& sCachePath, const CStringW& sLayerPath, CStringW& sParent,
                          CStringA& sParentId, CStringW& sName, DWORD& eErr, CStringW& sErr) {
    if (sCachePath.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"the account's root folder cannot be changed");
    sParent = ParentPath(sCachePath);
    sName = LastName(sLayerPath);
    CStringW why;
    if (!BoxCheckName(sName, why))
        return NerFail(eErr, sErr, kNerErrKindGeneral, why);
    bool folder = false;
    if (!Lookup(sParent, sParentId, folder, nullptr, eErr, sErr)) {
        sErr.Insert(0, u"parent folder: ");
        return false;
    }
    if (!folder)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"parent is not a folder");
    return true;
}

bool BoxFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const CStringW path = GetCachePath(sPath);
    CStringW parent, name;
    CStringA parentId, nameJson;
    if (!ParentOf(path, sPath, parent, parentId, name, eErr, sErr) || !BoxNameToJson(name, nameJson, eErr, sErr))
        return false;
    NerHttpTxn txn;
    BoxItem item;
    if (!JsonCall("POST", "/2.0/folders", "{\"name\":" + nameJson + ",\"parent\":{\"id\":\"" + parentId + "\"}}", txn,
                  eErr, sErr)) {
        if (txn.m_nStatus != 409)
            return false;
        // The name is taken: a folder there is what was asked for, a file is a conflict. The
        // cache may not know the item yet, so the parent is listed afresh.
        const CStringW conflict = sErr;
        // Separate error variables keep a failing invalidation from replacing the conflict that is
        // reported below.
        DWORD iErr = 0;
        CStringW iText;
        FsOIDCacheInvalidate(m_sCacheRoot, parent, m_pProgress, kMaxBusyWaits, iErr, iText);
        CStringA id;
        bool folder = false;
        if (Lookup(path, id, folder, nullptr, eErr, sErr) && folder)
            return true;
        return NerFail(eErr, sErr, kNerErrKindExists, conflict);
    }
    if (!SendRecvItem(0, txn, item, eErr, sErr))
        return false;
    CacheInsert(parent, item);
    return true;
}

bool BoxFileSys::DeleteItem(bool bFolder, const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const CStringW path = GetCachePath(sPath);
    if (path.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"the account's root folder cannot be deleted");
    CStringA id;
    bool folder = false;
    if (!Lookup(path, id, folder, nullptr, eErr, sErr))
        return false;
    if (folder != bFolder)
        return NerFail(eErr, sErr, kNerErrKindGeneral, bFolder ? u"not a folder" : u"not a file");
    NerHttpTxn txn;
    // Sent without "recursive", so Box refuses to delete a folder that still has content. That
    // refusal is recognised by status 400 and the code in the error text, and is reported as its
    // own kind so the caller can tell it from other failures. The cache stays as it is in that
    // case.
    if (!JsonCall("DELETE", (bFolder ? "/2.0/folders/" : "/2.0/files/") + id, CStringA(), txn, eErr, sErr)) {
        if (txn.m_nStatus == 400 && sErr.Find(u"folder_not_empty") >= 0)
            return NerFail(eErr, sErr, kNerErrKindNotEmpty, u"folder not empty");
        // What the cache believes may be wrong: the next lookup asks the service again.
        DWORD iErr = 0;
        CStringW iText;
        FsOIDCacheInvalidate(m_sCacheRoot, ParentPath(path), m_pProgress, kMaxBusyWaits, iErr, iText);
        return false;
    }
    CacheRemove(path, ParentPath(path));
    return true;
}

bool BoxFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return DeleteItem(false, sPath, eErr, sErr);
}

bool BoxFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return DeleteItem(true, sPath, eErr, sErr);
}

// Serves moves and copies of both kinds. The source and the destination's parent are resolved
// first, then an item in the way is renamed, then the request is sent, and at last the renamed
// item is deleted and the cache brought up to date.
bool BoxFileSys::MoveOrCopy(bool bCopy, bool bFolder, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                            CStringW& sErr) {
    const CStringW from = GetCachePath(sFrom), to = GetCachePath(sTo);
    CStringA id;
    bool folder = false;
    if (!Lookup(from, id, folder, nullptr, eErr, sErr))
        return false;
    if (folder != bFolder)
        return NerFail(eErr, sErr, kNerErrKindGeneral, bFolder ? u"not a folder" : u"not a file");
    CStringW parent, name;
    CStringA parentId, nameJson;
    if (!ParentOf(to, sTo, parent, parentId, name, eErr, sErr) || !BoxNameToJson(name, nameJson, eErr, sErr))
        return false;
    const char* kind = bFolder ? "/2.0/folders/" : "/2.0/files/";
    // An item in the way is moved aside first and deleted only once the request went through,
    // so a failing move or copy leaves the destination as it was.
    CStringA destId;
    bool destFolder = false;
    CStringW asideName;
    // Equal cache paths mean a rename that changes only the case, such as "A.txt" to "a.txt". The
    // item found at the destination would then be the source itself, so it must not be moved
    // aside.
    if (from != to && Lookup(to, destId, destFolder, nullptr, eErr, sErr)) {
        if (destFolder != bFolder)
            return NerFail(eErr, sErr, kNerErrKindExists, u"the destination exists as another kind of item");
        asideName = name + kAsideSuffix;
        CStringA asideJson;
        NerHttpTxn aside;
        BoxItem asideItem;
        if (!BoxNameToJson(asideName, asideJson, eErr, sErr) ||
            !JsonCall("PUT", (destFolder ? "/2.0/folders/" : "/2.0/files/") + destId, "{\"name\":" + asideJson + "}",
                      aside, eErr, sErr)) {
            sErr.Insert(0, u"move item: move dest aside: ");
            return false;
        }
        // The destination's key now stands for nothing at Box; the moved or copied item is
        // inserted under the same key later.
        CacheRemove(to, parent);
    } else if (from != to && eErr != kNerErrKindNotFound) {
        return false;
    }
    NerHttpTxn txn;
    const CStringA body = "{\"name\":" + nameJson + ",\"parent\":{\"id\":\"" + parentId + "\"}}";
    const bool done = bCopy ? JsonCall("POST", kind + id + "/copy", body, txn, eErr, sErr)
                            : JsonCall("PUT", kind + id, body, txn, eErr, sErr);
    BoxItem item;
    if (!done || !SendRecvItem(0, txn, item, eErr, sErr)) {
        if (!asideName.IsEmpty()) {
            DWORD bErr = 0;
            CStringW bText;
            NerHttpTxn back;
            if (!JsonCall("PUT", (destFolder ? "/2.0/folders/" : "/2.0/files/") + destId, "{\"name\":" + nameJson + "}",
                          back, bErr, bText))
                sErr += u"; moving the destination back failed: " + bText;
        }
        FsOIDCacheInvalidate(m_sCacheRoot, parent, m_pProgress, kMaxBusyWaits, eErr == 0 ? eErr : eErr, sErr);
        if (eErr == 0)
            eErr = kNerErrKindGeneral;
        return false;
    }
    // The move or copy has already succeeded, so a failure to delete the old destination is only
    // logged. A folder is deleted with its contents, because the new one has taken its place.
    if (!asideName.IsEmpty()) {
        NerHttpTxn del;
        const CStringA delPath = (destFolder ? "/2.0/folders/" : "/2.0/files/") + destId +
                                 (destFolder ? "?recursive=true" : "");
        DWORD dErr = 0;
        CStringW dText;
        if (!JsonCall("DELETE", delPath, CStringA(), del, dErr, dText))
            Message(2, CStringW(u"move item: delete dest: ") + dText);
    }
    // The old entry goes before the new one is added. In a rename that changes only the case both
    // have the same key, and removing second would take out the entry just inserted.
    if (!bCopy)
        CacheRemove(from, ParentPath(from));
    CacheInsert(parent, item);
    return true;
}

bool BoxFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return MoveOrCopy(false, false, sFrom, sTo, eErr, sErr);
}

bool BoxFileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return MoveOrCopy(false, true, sFrom, sTo, eErr, sErr);
}

bool BoxFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return MoveOrCopy(true, false, sFrom, sTo, eErr, sErr);
}

// Begins a streamed multipart POST: it finds out whether the file exists, connects to the upload
// host, and sends the headers and the first part of the body. UploadBuf then sends the file's
// bytes and CloseUpload the end. The caller must send exactly nLength bytes, as the length of the
// request is declared here.
bool BoxFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    m_sUploadPath.Empty();
    m_sBoundary.Empty();
    const int64_t size = static_cast<int64_t>(nLength);
    // A length of 2^63 or more becomes negative in the signed type and is refused before it gets
    // into the body length.
    if (size < 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Negative file size on upload");
    const CStringW path = GetCachePath(sPath);
    CStringW parent, name;
    CStringA parentId, nameJson;
    if (!ParentOf(path, sPath, parent, parentId, name, eErr, sErr))
        return false;
    if (!BoxNameToJson(name, nameJson, eErr, sErr)) {
        sErr.Insert(0, u"converting filename to JSON: ");
        eErr = kNerErrKindGeneral;
        return false;
    }
    CStringA fileId;
    bool folder = false;
    // Decides between the two forms of the upload: an existing file's ID makes the request a new
    // version of that file, while "not found" makes it a new file. Other errors end the call,
    // because guessing wrongly would lead to a name conflict.
    if (Lookup(path, fileId, folder, nullptr, eErr, sErr)) {
        if (folder)
            return NerFail(eErr, sErr, kNerErrKindExists, u"a folder of that name exists");
    } else if (eErr != kNerErrKindNotFound) {
        return false;
    } else {
        fileId.Empty();
    }
    // Asks Box beforehand whether it would take a large new file, so that a refusal comes before
    // the content has been sent.
    if (size > kBoxPreflightSize && fileId.IsEmpty()) {
        NerHttpTxn pre;
        CStringA body;
        body.Format("{\"size\":%lld,\"name\":%s,\"parent\":{\"id\":\"%s\"}}", static_cast<long long>(size),
                    nameJson.GetString(), parentId.GetString());
        if (!JsonCall("OPTIONS", "/2.0/files/content", body, pre, eErr, sErr)) {
            sErr.Insert(0, u"upload preflight check: ");
            return false;
        }
    }
    if (!NerMakeSessionId("kr-boxcom", m_sBoundary))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no boundary could be made");
    CStringA head = "--" + m_sBoundary + "\r\nContent-Disposition: form-data; name=\"attributes\"\r\n\r\n";
    // A new file needs its name and parent. For a new version the file's ID is in the URL, and the
    // empty object leaves its name and folder unchanged.
    head += fileId.IsEmpty() ? "{\"name\":" + nameJson + ",\"parent\":{\"id\":\"" + parentId + "\"}}" : CStringA("{}");
    head += "\r\n--" + m_sBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=" + nameJson +
            "\r\nContent-Type: application/octet-stream\r\n\r\n";
    // Made here only for its length. CloseUpload builds the same text again from m_sBoundary, so
    // the two must stay identical.
    const CStringA tail = "\r\n--" + m_sBoundary + "--\r\n";
    CStringA uploadUrl = NerWideToUtf8(KrServiceDefault(kKrBoxUploadUrl));
    uploadUrl += "/api/2.0/files" + (fileId.IsEmpty() ? CStringA() : "/" + fileId) + "/content";
    CStringA uri;
    // A network error is not final at this point: the request below goes to the same transfer
    // connection and reports its own error if that does not work.
    if (!ConnectTransfer(uploadUrl, uri, eErr, sErr) && eErr != kNerErrKindNetwork)
        return false;
    m_hTransfer.Close();
    m_txn.Reset();
    m_txn.m_sVerbA = "POST";
    m_txn.m_sUriA = uri;
    if (!fileId.IsEmpty())
        m_txn.m_sReqHeadersA = "If-Match: *\r\n";
    m_txn.m_sReqHeadersA += "Content-Type: multipart/form-data; boundary=" + m_sBoundary + "\r\n";
    m_txn.m_nBodyKind = 2;
    // Content-Length must match the bytes sent exactly. The tail is 8 bytes longer than the
    // boundary, so with a head of 300 bytes, a file of 1000 and a boundary of 20 the length is 300
    // + 1000 + 28 = 1328.
    m_txn.m_n64ReqBodyLen = head.GetLength() + size + tail.GetLength();
    if (!BoxRequest(kBoxOnTransfer, m_txn, eErr, sErr))
        return false;
    if (!m_transfer.SendBodyBuf(m_hTransfer, m_txn, head.GetString(), static_cast<uint32_t>(head.GetLength()), eErr,
                                sErr))
        return false;
    // Set only once the head has been sent. A path that is not empty is the sign of an open
    // upload, and without it CloseUpload just drops the connection.
    m_sUploadPath = path;
    m_sUploadParent = parent;
    m_nTransferDone = 0;
    return true;
}

bool BoxFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (!m_transfer.SendBodyBuf(m_hTransfer, m_txn, pData, nCount, eErr, sErr))
        return false;
    m_nTransferDone += nCount;
    m_tTransferUsed = Now();
    return true;
}

bool BoxFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    // The body is unfinished when an upload is given up, so the connection cannot carry another
    // request and is closed. The service never gets the closing boundary, and nothing changes in
    // the cache.
    if (!bCommit || m_sUploadPath.IsEmpty()) {
        m_transfer.Close(true);
        m_txn.Reset();
        m_hTransfer.Close();
        m_sUploadPath.Empty();
        m_sBoundary.Empty();
        return true;
    }
    const CStringA tail = "\r\n--" + m_sBoundary + "--\r\n";
    const CStringW parent = m_sUploadParent;
    // Cleared before the end is sent, so that a second CloseUpload after any outcome takes the
    // branch above and does not send the tail again.
    m_sUploadPath.Empty();
    m_sBoundary.Empty();
    if (m_pProgress != nullptr)
        m_pProgress->BeginNoStop();
    const bool sent = m_transfer.SendBodyBuf(m_hTransfer, m_txn, tail.GetString(),
                                             static_cast<uint32_t>(tail.GetLength()), eErr, sErr);
    if (m_pProgress != nullptr)
        m_pProgress->EndNoStop();
    if (!sent) {
        m_transfer.Close(true);
        return false;
    }
    // The status is judged here instead of by the connection, since Box's error object in the body
    // is needed to tell a full account from other refusals.
    m_txn.m_bCheckStatus = false;
    const bool got = m_transfer.FinishTxn(m_hTransfer, m_txn, eErr, sErr);
    m_hTransfer.Close();
    if (!got || m_txn.m_nStatus < 200 || m_txn.m_nStatus > 299) {
        if (got) {
            eErr = kNerErrKindBadData;
            sErr.Format(u"Server says: %S (status code %d)", m_txn.m_sStatusTextA.GetString(),
                        static_cast<int>(m_txn.m_nStatus));
            BoxError error;
            DWORD rErr = 0;
            CStringW rText;
            if (BoxReadErrorText(m_txn.m_sRespBodyA, error, rErr, rText)) {
                sErr += u"; Box says: " + NerUtf8ToWide(error.m_sCode);
                if (error.m_nStatus == 403 && error.m_sCode == "storage_limit_exceeded")
                    return NerFail(eErr, sErr, kNerErrKindDiskFull, u"Not enough disk space on your Box.com");
            }
            if (m_txn.m_nStatus == 401) {
                // The refused token is no news when read back from the file: the next call
                // refreshes rather than send it again.
                KrTokenCache& cache = BoxTokenCache();
                CNerLockGuard lock(&cache.m_cs);
                KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, m_sAccountKey);
                m_sRejectedToken = m_sStreamToken;
                // The entry is emptied only if it still holds the token this upload used. If
                // another instance has stored a newer one in the meantime, that one is kept.
                if (entry.m_sAccessToken == m_sStreamToken || m_sStreamToken.IsEmpty()) {
                    entry.m_sAccessToken.Empty();
                    KrTokenCacheChanged(cache, m_sAccountKey);
                }
                eErr = 12;
            }
        } else {
            m_transfer.Close(true);
        }
        // Without a reply it is unknown whether Box stored the file. The parent's listing is
        // forgotten, so the next lookup finds out from the service.
        if (eErr == kNerErrKindNetwork || !got) {
            DWORD iErr = 0;
            CStringW iText;
            if (!FsOIDCacheInvalidate(m_sCacheRoot, parent, m_pProgress, kMaxBusyWaits, iErr, iText))
                sErr += u"; invalidating cache: " + iText;
        }
        return false;
    }
    m_tTransferUsed = Now();
    BoxItemList list;
    if (!BoxReadItemListText(m_txn.m_sRespBodyA, list, m_pProgress, eErr, sErr))
        return false;
    // Box answers an upload with a list that holds the stored file. Its first item goes into the
    // cache with the new size and SHA-1, so the folder need not be listed again.
    if (list.m_items.empty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"empty list in upload result JSON");
    CacheInsert(parent, list.m_items.front());
    return true;
}

// Takes two requests: the API answers the first with a Location header, and the content is fetched
// from that address over the transfer connection. The SHA-1 from the lookup is kept for the check
// in CloseDownload; when it is empty, nothing is compared.
bool BoxFileSys::OpenDownload(const CStringW& sPath, ULONGLONG, DWORD& eErr, CStringW& sErr) {
    CStringA id;
    bool folder = false;
    NerFileInfo info;
    if (!Lookup(GetCachePath(sPath), id, folder, &info, eErr, sErr)) {
        if (eErr == kNerErrKindNotFound)
            sErr = u"file not found";
        return false;
    }
    if (folder)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"attempting to download non-file");
    m_sDownloadSha1 = info.m_sCkSumA;
    NerHttpTxn first;
    first.m_sVerbA = "GET";
    first.m_sUriA = "/2.0/files/" + id + "/content";
    if (!BoxRequest(0, first, eErr, sErr)) {
        sErr.Insert(0, u"obtaining download location: ");
        return false;
    }
    const CStringA location = first.GetRespHeader("location");
    if (location.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"missing download Location");
    CStringA uri;
    if (!ConnectTransfer(location, uri, eErr, sErr) && eErr != kNerErrKindNetwork) {
        sErr.Insert(0, u"connecting to download server: ");
        return false;
    }
    m_hTransfer.Close();
    m_txn.Reset();
    m_txn.m_sVerbA = "GET";
    m_txn.m_sUriA = uri;
    m_txn.m_nRespBodyMode = 2;
    if (!BoxRequest(kBoxOnTransfer, m_txn, eErr, sErr))
        return false;
    // The worker is emptied before the digest is set up again, so no piece of an earlier download
    // can get into the new hash. The digest object itself is kept and reused between downloads.
    m_hashWorker.Reset();
    if (m_pSha1 == nullptr)
        m_pSha1 = EVP_MD_CTX_new();
    if (m_pSha1 == nullptr || EVP_DigestInit_ex(m_pSha1, EVP_sha1(), nullptr) != 1)
        return NerFail(eErr, sErr, 11, u"no SHA-1 digest could be made");
    m_nTransferDone = 0;
    return true;
}

// Hashing runs beside the transfer: the bytes are queued for the worker in the order received,
// which the digest depends on. A call that receives nothing queues nothing. Bytes that arrive also
// reset the retry state, so earlier failures do not count against a download that makes progress.
bool BoxFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    uint32_t got = 0;
    if (!NerHttpRecvBodyBuf(m_transfer, &m_hTransfer, m_txn, pBuffer, nSize, got, eErr, sErr))
        return false;
    nGot = got;
    // The caller's buffer is its own again on return: the worker hashes a copy.
    if (got != 0)
        m_hashWorker.Add(CStringA(static_cast<const char*>(pBuffer), static_cast<int>(got)));
    m_nTransferDone += got;
    m_retry.Reset();
    m_tTransferUsed = Now();
    return true;
}

bool BoxFileSys::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    const bool ended = m_transfer.EndBodyRecv(&m_hTransfer);
    m_hTransfer.Close();
    if (!bCommit || !m_txn.m_bRespBodyDone) {
        m_hashWorker.Reset();
        m_transfer.Close(true);
        return true;
    }
    // Pieces may still be queued when the last byte has arrived. Finishing the digest before the
    // worker is done would leave them out and give a wrong SHA-1.
    m_hashWorker.Wait();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(m_pSha1, digest, &n);
    // The listed SHA-1 is what Box stored: bytes that hash otherwise were damaged on the way.
    if (!m_sDownloadSha1.IsEmpty() && HexOf(digest, n) != m_sDownloadSha1) {
        m_transfer.Close(true);
        return NerFail(eErr, sErr, kNerErrKindNetwork, u"download: the content's SHA-1 differs from the listed one");
    }
    // The bytes are good, but the receive did not end in a way that leaves the connection usable
    // for another request, so it is closed and the next transfer opens a new one.
    if (!ended)
        m_transfer.Close(true);
    return true;
}

} // namespace NER
