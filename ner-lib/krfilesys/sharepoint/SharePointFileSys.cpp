// The SharePoint 2013 file system: its class, authorisation, sites and connection, the folder
// and file operations, and the transfers.
#include "krfilesys/sharepoint/SharePointFileSys.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrOAuth2.h"
#include "krfilesys/core/KrReadRecords.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/base/ner-base.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

constexpr const char kAcceptJson[] = "Accept: application/json; odata=verbose\r\n";
constexpr const char16_t kRootSite[] = u"/RootSite";
constexpr const char16_t kForbidden[] = u"#%^:<>?|";

bool StartsWithNoCase(const CStringW& s, const CStringW& prefix) {
    return s.GetLength() >= prefix.GetLength() && s.Left(prefix.GetLength()).CompareNoCase(prefix) == 0;
}

// The service said the item is not there (not: it could not be asked).
bool IsMissing(const NerHttpTxn& txn) {
    return txn.m_nStatus == 404 || (txn.m_nStatus == 500 && txn.m_sRespBodyA.Find(" does not exist") > 0);
}

using SiteList = std::vector<std::pair<CStringW, CStringW>>;

// The site maps the searches found, by server and account, with the time each was found.
struct SavedSiteMaps {
    std::mutex mutex;
    std::map<std::string, std::pair<int64_t, SiteList>> maps;
};

SavedSiteMaps& ProcessSiteMaps() {
    static SavedSiteMaps saved;
    return saved;
}

} // namespace

bool SharePointCheckName(const CStringW& sPath, CStringA& sEscaped, DWORD& eErr, CStringW& sErr) {
    sEscaped.Empty();
    for (const char16_t* p = kForbidden; *p != 0; ++p) {
        if (sPath.FindChar(*p) >= 0)
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"file/folder names cannot contain any of the following characters: #%^:<>?|");
    }
    CStringW rest = sPath;
    if (StartsWithNoCase(rest, kRootSite))
        rest = rest.Mid(static_cast<int>(std::char_traits<char16_t>::length(kRootSite)));
    static const char digits[] = "0123456789ABCDEF";
    const CStringA utf8 = NerWideToUtf8(rest);
    for (int i = 0; i < utf8.GetLength(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (c != 0 && CStringA("/!()*-._~").FindChar(static_cast<char>(c)) >= 0);
        if (c == '\'') {
            // The OData quoting of an apostrophe inside a quoted argument: doubled, escaped.
            sEscaped += "%27%27";
        } else if (plain) {
            sEscaped += static_cast<char>(c);
        } else {
            sEscaped += '%';
            sEscaped += digits[c >> 4];
            sEscaped += digits[c & 15];
        }
    }
    return true;
}

bool SharePointSitePrefix(const CStringW& sPath) {
    return sPath.IsEmpty() || sPath.CompareNoCase(u"/sites") == 0 || sPath.CompareNoCase(u"/portals") == 0;
}

bool SharePointHiddenFolderName(const CStringW& sName) {
    static const char16_t* const names[] = {u"_catalogs", u"_cts",     u"_private",    u"_layouts",
                                            u"_borders",  u"_derived", u"_fpclass",    u"_overlay",
                                            u"_themes",   u"fpdb",     u"Lists",       u"Forms",
                                            u"AppPages",  u"FormServerTemplates",      u"StyleLibrary"};
    if (StartsWithNoCase(sName, u"_vti"))
        return true;
    for (const char16_t* n : names) {
        if (sName.CompareNoCase(n) == 0)
            return true;
    }
    return false;
}

void KrAddSharePointFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::Sharepoint)] = []() -> KrFileSys* {
        return new (std::nothrow) SharePointFileSys();
    };
}

SharePointFileSys::SharePointFileSys() {
    SharePointFileSys::Disconnect();
}

SharePointFileSys::~SharePointFileSys() {
    SharePointFileSys::Disconnect();
}

KrFileSys* SharePointFileSys::NewInstance() {
    return new (std::nothrow) SharePointFileSys();
}

bool SharePointFileSys::GetFSpropBool(int id) {
    switch (id) {
    case 49:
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

CStringW SharePointFileSys::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"SharePoint 2013");
    case 1:
        return CStringW(u"sharepoint://");
    case 129:
        return CStringW(u"Account ID");
    default:
        return CStringW();
    }
}

int SharePointFileSys::GetFSpropInt(int id) {
    switch (id) {
    case 52:
        return 5;
    case 106:
        return 0x500000;
    case 108:
        return 10;
    default:
        return 0;
    }
}

uint16_t SharePointFileSys::GetDefaultPort() {
    return 443;
}

void SharePointFileSys::Disconnect() {
    m_sites.clear();
    m_bTransferOpen = false;
    ForgetUploaded();
    m_hSide.Close();
    m_side.Reset();
    KrInetFileSys::Disconnect();
}

bool SharePointFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                                    ICopyProgress* pProgress, DWORD&, CStringW&) {
    m_Conn = conn;
    SetProgress(pProgress);
    servers.RemoveAll();
    servers.AddTail(conn);
    return true;
}

CStringW SharePointFileSys::ServerHost() const {
    CStringW host = NerUtf8ToWide(m_connParams.m_sHostA);
    if (m_connParams.m_nPort != 0 && m_connParams.m_nPort != 443)
        host.AppendFormat(u":%d", static_cast<int>(m_connParams.m_nPort));
    return host;
}

void SharePointFileSys::AddSites(const std::vector<SharePointSearchRow>& rows) {
    const CStringW host = ServerHost();
    for (const SharePointSearchRow& row : rows) {
        if (row.m_sPath.IsEmpty())
            continue;
        CStringW site;
        bool ours = false;
        for (const char16_t* scheme : {u"https://", u"http://"}) {
            const CStringW origin = CStringW(scheme) + host;
            // The host must end where the origin does: "host:4430" is not "host:443".
            if (StartsWithNoCase(row.m_sPath, origin) &&
                (row.m_sPath.GetLength() == origin.GetLength() || row.m_sPath[origin.GetLength()] == u'/')) {
                site = row.m_sPath.Mid(origin.GetLength());
                ours = true;
                break;
            }
        }
        if (!ours)
            continue;
        while (site.EndsWith(u"/"))
            site = site.Left(site.GetLength() - 1);
        if (site.IsEmpty())
            site = kRootSite;
        bool found = false;
        for (auto& entry : m_sites) {
            if (entry.first == site) {
                entry.second = row.m_sTitle;
                found = true;
            }
        }
        if (!found)
            m_sites.emplace_back(site, row.m_sTitle);
    }
}

bool SharePointFileSys::FindEndpoint(const CStringW& sPath, CStringA& sEndpoint, DWORD& eErr, CStringW& sErr) {
    sEndpoint.Empty();
    const CStringW* best = nullptr;
    for (const auto& entry : m_sites) {
        const CStringW& key = entry.first;
        // A site holds the path only up to a "/" of it: "/sites/teamX" is not in "/sites/team".
        if (!StartsWithNoCase(sPath, key) || (sPath.GetLength() > key.GetLength() && sPath[key.GetLength()] != u'/'))
            continue;
        if (best == nullptr || key.GetLength() > best->GetLength())
            best = &key;
    }
    if (best == nullptr) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"failed to locate endpoint URI for: %s", sPath.GetString());
        return false;
    }
    if (best->CompareNoCase(kRootSite) != 0) {
        DWORD cErr = 0;
        CStringW cText;
        // The site's own path goes into the request line escaped as any other path.
        if (!SharePointCheckName(*best, sEndpoint, cErr, cText))
            sEndpoint = NerWideToUtf8(*best);
    }
    sEndpoint += "/_api/web";
    return true;
}

bool SharePointFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    CStringW root, initErr;
    if (!InitFromConnectInfo(m_Conn, "sharepoint", 443, "", 0, false, root, initErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, initErr);
    // SharePoint is always reached over TLS, with the bearer token and never a password.
    m_connParams.m_bHttps = true;
    m_connParams.m_sUserId.Empty();
    m_connParams.m_sPasswd.Empty();
    m_connParams.m_bIgnoreCertErrors = m_Conn.m_bBadCerts;
    m_connParams.m_bUseProxy = m_Conn.m_bUseProxy;
    if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr))
        return false;
    m_sAccountKey = NerWideToUtf8(m_Conn.m_sUserID);
    m_sRootUrlPrefix = u"sharepoint://";
    m_sRootText = GetServerUrl();
    m_sRootDir = root;
    m_bConnected = true;
    m_bReconnect = true;
    return FindSites(eErr, sErr);
}

std::string SharePointFileSys::SiteMapKey() {
    return std::string(RecordServer().GetString()) + " " + m_sAccountKey.GetString();
}

bool SharePointFileSys::FindSites(DWORD& eErr, CStringW& sErr) {
    const std::string key = SiteMapKey();
    const int64_t now = m_retry.m_pClock->Now();
    SavedSiteMaps& saved = ProcessSiteMaps();
    {
        std::lock_guard<std::mutex> lock(saved.mutex);
        const auto it = saved.maps.find(key);
        // A clock that went back is no reason to trust an old map.
        if (it != saved.maps.end() && now >= it->second.first && now - it->second.first < kSharePointSiteMapSeconds) {
            m_sites = it->second.second;
            return true;
        }
    }
    static const struct {
        const char* query;
        const char16_t* context;
    } searches[] = {{"/_api/search/query?querytext='contentclass:sts_web'", u"query webs: "},
                    {"/_api/search/query?querytext='contentclass:sts_site'", u"query sites: "}};
    for (const auto& search : searches) {
        NerHttpTxn txn;
        std::vector<SharePointSearchRow> rows;
        if (!Query("POST", search.query, CStringA(), txn, eErr, sErr) ||
            !SharePointReadSearchText(txn.m_sRespBodyA, rows, eErr, sErr)) {
            sErr.Insert(0, search.context);
            return false;
        }
        AddSites(rows);
    }
    std::lock_guard<std::mutex> lock(saved.mutex);
    saved.maps[key] = {now, m_sites};
    return true;
}

bool SharePointFileSys::GetCredentialsFromUser(KrConnectInfo& conn, HWND, ICopyProgress* pProgress, DWORD& eErr,
                                               CStringW& sErr) {
    SetProgress(pProgress);
    CStringW root, initErr;
    KrConnectInfo probe = conn;
    if (!InitFromConnectInfo(probe, "sharepoint", 443, "", 0, false, root, initErr) || m_connParams.m_sHostA.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Server is not specified for SP 2013");
    // The registration and the pages have no built-in values: name what is missing.
    for (const char16_t* name :
         {kKrMsAadV1ClientId, kKrMsAadV1ClientSecret, kKrMsRedirectPage, kKrSharePointAuthUrl, kKrSharePointTokenUrl}) {
        if (KrServiceDefault(name).IsEmpty())
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           CStringW(u"SharePoint consent needs the setting ") + name + u", which is empty");
    }
    const CStringW server = ServerHost();
    const CStringA clientId = KrServiceDefaultA(kKrMsAadV1ClientId), secret = KrServiceDefaultA(kKrMsAadV1ClientSecret);
    const CStringA redirectUri = KrServiceDefaultA(kKrMsRedirectPage);
    KrOAuth2Redirect redirect;
    redirect.m_sCallbackPrefix = "/?";
    const CStringW consentUrl = KrServiceDefault(kKrSharePointAuthUrl) + u"?response_type=code&client_id=" +
                                NerUtf8ToWide(NerFormEncode(clientId)) + u"&redirect_uri=" +
                                NerUtf8ToWide(NerFormEncode(redirectUri)) + u"&resource=" +
                                NerUtf8ToWide(NerFormEncode(NerWideToUtf8(u"https://" + server)));
    // The consent adds a random state and takes the code only from a callback that brings it.
    if (!KrOAuth2BrowserConsent(kSharePointCallbackPort, consentUrl, redirect, pProgress, eErr, sErr))
        return false;
    NerHttpConnParams params;
    params.m_sUrl = KrServiceDefault(kKrSharePointTokenUrl);
    params.m_bUseProxy = conn.m_bUseProxy;
    CStringA access, expires;
    BYTE invalid = 0;
    conn.m_sRefreshTokenA.Empty();
    if (!KrOAuth2RequestToken(params, clientId, secret, redirectUri, redirect.m_sCode, conn.m_sRefreshTokenA, access,
                              expires, invalid, pProgress, eErr, sErr))
        return false;
    m_connParams.m_bHttps = true;
    m_connParams.m_sUserId.Empty();
    m_connParams.m_sPasswd.Empty();
    m_connParams.m_bUseProxy = conn.m_bUseProxy;
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = "/_api/web/currentuser";
    txn.m_bFollowRedirects = false;
    txn.m_sReqHeadersA = CStringA(kAcceptJson) + "Authorization: Bearer " + access + "\r\n";
    const bool sent = m_connection.Connect(m_connParams, pProgress, eErr, sErr) &&
                      m_connection.SendRecv(m_hRequest, txn, eErr, sErr);
    m_hRequest.Close();
    m_connection.Close(true);
    if (!sent) {
        sErr.Insert(0, u"Getting Drive Info: ");
        return false;
    }
    CStringW login, title;
    if (!SharePointReadCurrentUserText(txn.m_sRespBodyA, login, title, eErr, sErr)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    conn.m_sUserID = title + u" (" + login + u")";
    m_sAccountKey = NerWideToUtf8(conn.m_sUserID);
    KrTokenCache& cache = SharePointTokenCache();
    CNerLockGuard lock(&cache.m_cs);
    DWORD cErr = 0;
    CStringW cText;
    if (cache.m_sPath.IsEmpty() && !LoadTokenCache(cache, kKrSharePointTokenCacheFile, cErr, cText))
        Message(2, u"SharePointFileSys::GetCredentialsFromUser: Load err=" + cText);
    KrAccessRefreshToken& entry = KrTokenCacheEntry(cache, m_sAccountKey);
    entry.m_sKey = m_sAccountKey;
    entry.m_sRefreshToken = conn.m_sRefreshTokenA;
    entry.m_sAccessToken = access;
    KrTokenCacheChanged(cache, m_sAccountKey);
    Message(3, u"SharePoint: the consent's tokens go to the token cache");
    if (!SaveTokenCache(cache, kKrSharePointTokenCacheFile, cErr, cText))
        Message(2, u"SharePointFileSys::GetCredentialsFromUser: Save err=" + cText);
    return true;
}

bool SharePointFileSys::Query(const CStringA& sVerb, const CStringA& sUri, const CStringA& sHeaders, NerHttpTxn& txn,
                              DWORD& eErr, CStringW& sErr) {
    txn.Reset();
    txn.m_sVerbA = sVerb;
    txn.m_sUriA = sUri;
    txn.m_sReqHeadersA = sHeaders + kAcceptJson;
    return SPRequest(0, txn, eErr, sErr);
}

bool SharePointFileSys::PathTexts(const CStringW& sFull, CStringA& sEndpoint, CStringA& sEscaped, DWORD& eErr,
                                  CStringW& sErr) {
    return FindEndpoint(sFull, sEndpoint, eErr, sErr) && SharePointCheckName(sFull, sEscaped, eErr, sErr);
}

bool SharePointFileSys::ProbeItem(bool bFolder, const CStringA& sEndpoint, const CStringA& sEscaped,
                                  SharePointItem& item, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    const CStringA uri = sEndpoint + (bFolder ? "/GetFolderByServerRelativeUrl('" : "/GetFileByServerRelativeUrl('") +
                         sEscaped + "')";
    if (!Query("GET", uri, CStringA(), txn, eErr, sErr)) {
        if (IsMissing(txn))
            eErr = kNerErrKindNotFound;
        return false;
    }
    return SharePointReadItemText(txn.m_sRespBodyA, item, eErr, sErr);
}

bool SharePointFileSys::ListItems(const CStringW& sFull, std::vector<SharePointItem>& items, DWORD& eErr,
                                  CStringW& sErr) {
    CStringA endpoint, escaped;
    if (!PathTexts(sFull, endpoint, escaped, eErr, sErr))
        return false;
    SharePointItem item;
    if (ProbeItem(false, endpoint, escaped, item, eErr, sErr))
        return NerFail(eErr, sErr, kNerErrKindNotFound, u"Folder not found (file exists)");
    if (eErr != kNerErrKindNotFound)
        return false;
    NerHttpTxn txn;
    const CStringA uri = endpoint + "/GetFolderByServerRelativeUrl('" + escaped + "')?$expand=Folders,Files";
    if (!Query("GET", uri, CStringA(), txn, eErr, sErr) ||
        !SharePointReadFolderListText(txn.m_sRespBodyA, items, m_pProgress, eErr, sErr)) {
        if (IsMissing(txn))
            eErr = kNerErrKindNotFound;
        sErr.Insert(0, u"listing folder: ");
        return false;
    }
    return true;
}

bool SharePointFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    items.RemoveAll();
    const CStringW full = GetRelativePath(sPath);
    if (SharePointSitePrefix(full)) {
        for (const auto& entry : m_sites) {
            CStringW name;
            if (full.IsEmpty()) {
                if (entry.first.Left(7) == u"/sites/" || entry.first.Left(9) == u"/portals/")
                    continue;
                name = entry.first.Mid(1);
            } else {
                if (!StartsWithNoCase(entry.first, full + u"/"))
                    continue;
                name = entry.first.Mid(full.GetLength() + 1);
            }
            NerFileInfo info;
            info.SetIsFolder();
            info.m_sName = name;
            info.m_sComment = entry.second;
            items.AddTail(info);
        }
        if (full.IsEmpty()) {
            for (const char16_t* level : {u"sites", u"portals"}) {
                NerFileInfo info;
                info.SetIsFolder();
                info.m_sName = level;
                info.m_nVolFlags = 3;
                items.AddTail(info);
            }
        }
        return true;
    }
    std::vector<SharePointItem> listed;
    if (!ListItems(full, listed, eErr, sErr))
        return false;
    for (const SharePointItem& item : listed) {
        if (item.m_bFolder && SharePointHiddenFolderName(item.m_sName))
            continue;
        items.AddTail(item.ToFileInfo());
    }
    return true;
}

bool SharePointFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    const CStringW full = GetRelativePath(sPath);
    if (SharePointSitePrefix(full)) {
        info.SetIsFolder();
        info.m_nVolFlags = 3;
        return true;
    }
    CStringA endpoint, escaped;
    if (!PathTexts(full, endpoint, escaped, eErr, sErr))
        return false;
    // The look right after an upload: its reply described the file as the server stored it.
    if (!m_uploaded.path.IsEmpty() && m_uploaded.path == full) {
        const int64_t age = m_retry.m_pClock->Now() - m_uploaded.when;
        const NerFileInfo uploaded = m_uploaded.info;
        ForgetUploaded();
        if (age >= 0 && age < kSharePointUploadLookSeconds) {
            info = uploaded;
            return true;
        }
    }
    // The look right after a whole download: its reply told the size and the time.
    KrReadRecords::Record read;
    const KrReadRecords::Answer answer = KrProcessReadRecords().Take(RecordServer(), RecordKey(full), read);
    if (answer == KrReadRecords::Answer::Trusted) {
        info.SetIsFile();
        NerGetFileName(info.m_sName, full);
        info.m_nSize = read.size;
        info.m_nModTime = info.m_nCreTime = read.modTime;
        return true;
    }
    SharePointItem item;
    if (ProbeItem(false, endpoint, escaped, item, eErr, sErr)) {
        info = item.ToFileInfo();
        if (item.m_bFolder)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"file returned as folder");
        if (answer == KrReadRecords::Answer::ToJudge)
            KrProcessReadRecords().Judge(RecordServer(),
                                         info.m_nSize == read.size && info.m_nModTime == read.modTime);
        return true;
    }
    if (eErr != kNerErrKindNotFound)
        return false;
    if (ProbeItem(true, endpoint, escaped, item, eErr, sErr)) {
        info = item.ToFileInfo();
        if (!item.m_bFolder)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"folder returned as file");
        return true;
    }
    if (eErr == kNerErrKindNotFound)
        sErr = u"item not found";
    return false;
}

bool SharePointFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    const CStringW from = GetRelativePath(sFrom), to = GetRelativePath(sTo);
    CStringA fromText, toText, endpoint;
    if (!SharePointCheckName(from, fromText, eErr, sErr) || !SharePointCheckName(to, toText, eErr, sErr) ||
        !FindEndpoint(from, endpoint, eErr, sErr))
        return false;
    SharePointItem item;
    if (!ProbeItem(false, endpoint, fromText, item, eErr, sErr)) {
        sErr.Insert(0, u"move file, source lookup: ");
        return false;
    }
    if (item.m_bFolder)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"move file: source is a folder");
    if (item.m_sUniqueId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"move file: missing source ID");
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = endpoint + "/GetFileById('" + NerWideToUtf8(NerUtf8ToWide(item.m_sUniqueId)) + "')/moveto(newurl='" +
                  toText + "',flags=1)";
    if (!SPRequest(0, txn, eErr, sErr)) {
        sErr.Insert(0, u"move file: ");
        return false;
    }
    return true;
}

bool SharePointFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const CStringW full = GetRelativePath(sPath);
    CStringA endpoint, escaped;
    if (!PathTexts(full, endpoint, escaped, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = endpoint + "/GetFileByServerRelativeUrl('" + escaped + "')/recycle()";
    txn.m_sReqHeadersA = "If-Match: *\r\n";
    if (SPRequest(0, txn, eErr, sErr))
        return true;
    if (txn.m_nStatus == 500 && txn.m_sRespBodyA.Find(" does not exist") > 0)
        return NerFail(eErr, sErr, kNerErrKindNotFound, u"file to delete doesn't exist");
    return false;
}

bool SharePointFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const CStringW full = GetRelativePath(sPath);
    CStringW parent, name;
    NerGetParentPath(parent, full);
    NerGetFileName(name, full);
    CStringA parentText, nameText, endpoint;
    if (!SharePointCheckName(parent, parentText, eErr, sErr) || !SharePointCheckName(name, nameText, eErr, sErr) ||
        !FindEndpoint(full, endpoint, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = endpoint + "/GetFolderByServerRelativeUrl('" + parentText + "')/folders/add(url='" + nameText + "')";
    if (SPRequest(0, txn, eErr, sErr))
        return true;
    // A parent that is not there: the caller may make it first.
    if (IsMissing(txn))
        eErr = kNerErrKindNotFound;
    return false;
}

bool SharePointFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CNerList<NerFileInfo> items;
    if (!ListDir(sPath, items, eErr, sErr)) {
        sErr.Insert(0, u"delete folder, checking items: ");
        return false;
    }
    if (!items.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindNotEmpty, u"folder not empty");
    const CStringW full = GetRelativePath(sPath);
    CStringA endpoint, escaped;
    if (!PathTexts(full, endpoint, escaped, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = endpoint + "/GetFolderByServerRelativeUrl('" + escaped + "')/recycle()";
    txn.m_sReqHeadersA = "If-Match: *\r\n";
    return SPRequest(0, txn, eErr, sErr);
}

bool SharePointFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    const auto length = static_cast<int64_t>(nLength);
    if (length < 0) {
        NerAssertReport("SharePointFileSys", __LINE__, 0, u"FALSE", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"unknown file length on upload");
    }
    if (length >= kSharePointUploadLimit)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Can't upload files larger than 2GB");
    const CStringW full = GetRelativePath(sPath);
    CStringW parent, name;
    NerGetParentPath(parent, full);
    NerGetFileName(name, full);
    CStringA endpoint, parentText, nameText;
    if (!FindEndpoint(full, endpoint, eErr, sErr) || !SharePointCheckName(parent, parentText, eErr, sErr) ||
        !SharePointCheckName(name, nameText, eErr, sErr))
        return false;
    m_hRequest.Close();
    m_txn.Reset();
    m_txn.m_sVerbA = "POST";
    m_txn.m_sUriA = endpoint + "/GetFolderByServerRelativeUrl('" + parentText + "')/files/add(url='" + nameText +
                    "',overwrite=true)";
    m_txn.m_sReqHeadersA = CStringA("Content-Type: application/octet-stream\r\n") + kAcceptJson;
    m_txn.m_nBodyKind = 2;
    m_txn.m_n64ReqBodyLen = length;
    m_nTransferDone = 0;
    m_sUploadPath = full;
    if (!SPRequest(0, m_txn, eErr, sErr))
        return false;
    m_bTransferOpen = true;
    SetTransferReporting(true);
    return true;
}

bool SharePointFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    SetTransferReporting(false);
    m_bTransferOpen = false;
    if (!bCommit) {
        m_connection.Close(true);
    } else if (!SPRequest(kSPFinishUpload, m_txn, eErr, sErr)) {
        // What is left of the reply would be read as the next one.
        m_connection.Close(true);
        if (IsMissing(m_txn))
            eErr = kNerErrKindNotFound;
        return false;
    }
    if (bCommit) {
        // The reply is the stored file; it answers the next look only when it names the file
        // sent, of the length sent, with a time.
        SharePointItem item;
        DWORD iErr = 0;
        CStringW iText, name;
        NerGetFileName(name, m_sUploadPath);
        if (SharePointReadItemText(m_txn.m_sRespBodyA, item, iErr, iText) && !item.m_bFolder &&
            item.m_sName == name) {
            NerFileInfo info = item.ToFileInfo();
            if (info.m_nSize == m_txn.m_n64ReqBodyLen && info.m_nModTime != 0) {
                m_uploaded.path = m_sUploadPath;
                m_uploaded.info = info;
                m_uploaded.when = m_retry.m_pClock->Now();
            }
        }
    }
    m_sUploadPath.Empty();
    m_txn.Reset();
    m_hRequest.Close();
    return true;
}

bool SharePointFileSys::OpenDownload(const CStringW& sPath, ULONGLONG, DWORD& eErr, CStringW& sErr) {
    const CStringW full = GetRelativePath(sPath);
    CStringA escaped, endpoint;
    if (!SharePointCheckName(full, escaped, eErr, sErr) || !FindEndpoint(full, endpoint, eErr, sErr))
        return false;
    m_hRequest.Close();
    m_txn.Reset();
    m_txn.m_sVerbA = "GET";
    m_txn.m_sUriA = endpoint + "/GetFileByServerRelativeUrl('" + escaped + "')/$value";
    m_txn.m_nRespBodyMode = 2;
    m_nTransferDone = 0;
    if (!SPRequest(0, m_txn, eErr, sErr)) {
        // An error's body was not read: the connection cannot carry the next request.
        m_connection.Close(true);
        if (m_txn.m_nStatus == 404)
            eErr = kNerErrKindNotFound;
        return false;
    }
    m_bTransferOpen = true;
    m_sDownloadPath = full;
    SetTransferReporting(true);
    return true;
}

bool SharePointFileSys::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    m_bTransferOpen = false;
    // Only a whole, plain body tells the file's size, and its Last-Modified the time.
    int64_t t = -1;
    DWORD eTime = 0;
    CStringW sTime;
    const CStringA modified = m_txn.GetRespHeader("last-modified");
    const bool whole = bCommit && m_txn.m_nStatus == 200 && m_txn.m_bRespBodyDone && m_txn.m_n64RecvBodyLen >= 0 &&
                       m_nTransferDone == m_txn.m_n64RecvBodyLen && m_txn.GetRespHeader("content-encoding").IsEmpty() &&
                       m_txn.GetRespHeader("content-range").IsEmpty() && !modified.IsEmpty() &&
                       NerParseHttpDate(modified.GetString(), t, eTime, sTime) && t >= 0 && t <= UINT32_MAX;
    const CStringW path = m_sDownloadPath;
    m_sDownloadPath.Empty();
    if (!KrInetFileSys::CloseDownload(bCommit, eErr, sErr))
        return false;
    if (whole && !path.IsEmpty()) {
        KrReadRecords::Record record;
        record.size = static_cast<LONGLONG>(m_nTransferDone);
        record.modTime = static_cast<DWORD>(t);
        KrProcessReadRecords().Remember(RecordServer(), RecordKey(path), record);
    }
    return true;
}

CStringA SharePointFileSys::RecordServer() {
    return NerUrlEscape(GetServerUrl());
}

CStringA SharePointFileSys::RecordKey(const CStringW& sFull) {
    return RecordServer() + NerUrlEscape(sFull.StartsWith(u"/") ? sFull : u"/" + sFull);
}

void SharePointFileSys::AbortPendingIo() {
    m_side.CloseSocket();
    KrInetFileSys::AbortPendingIo();
}

} // namespace NER
