// SharePointFileSys: the file system of "sharepoint://<server>[:port]/<path>", the webs and
// site collections of a SharePoint 2013 server reached over HTTPS through its REST interface with
// verbose OData replies, signed in through Azure AD (version 1) with the server as resource.
//
// Paths: server-relative site paths. "/RootSite" stands for the server's root site collection,
// every other site keeps its own path ("/sites/team"); above the sites the backend shows the
// server root and the levels "sites" and "portals", made from the site map that Connect fills
// from the search service. A path's requests go to the web of the longest site whose path ends
// at a "/" of it, never to a neighbour whose name merely begins the same way.
//
// Requests: every call goes through SPRequest, which sets the bearer token afresh on each try,
// refreshes a token the server refused, and waits and repeats after a 409 "Save Conflict" and a
// 429. The tokens of all accounts live in the process's token cache, saved as
// "/sp2013-fs-cache.tic" in the profile folder while the cache's mutex is held.
//
// Transfers: an upload is one streamed POST to "files/add(overwrite=true)" (under 2,000,000,000
// bytes), a download one streamed GET of "$value", both on the API connection.
//
// Fewer requests per file: the site map the two searches found is shared by the instances of
// one server and account for kSharePointSiteMapSeconds (every worker of a sync connects; each
// keeps its own TLS connection), and the look right after an upload is answered once from the
// upload's own reply, which describes the file as stored.
//
// Threads: one caller at a time, as every file system; the token cache and the shared site maps
// take their own locks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "krfilesys/core/KrInetFileSys.h"
#include "krfilesys/core/KrTokenCache.h"
#include "krfilesys/sharepoint/SharePointReplies.h"

namespace NER {

struct KrFsPrototypeMakers;
void KrAddSharePointFileSysMaker(KrFsPrototypeMakers& makers);

// The process's SharePoint token cache (saved as kKrSharePointTokenCacheFile).
KrTokenCache& SharePointTokenCache();

// The local port the maker's redirect page forwards the consent's answer to.
constexpr uint32_t kSharePointCallbackPort = 12339;
// Uploads of this many bytes or more are refused.
constexpr int64_t kSharePointUploadLimit = 2000000000LL;
// SPRequest's flag: only the reply of a streamed upload is still to come.
constexpr int kSPFinishUpload = 2;
// How long a site map found by the searches serves the next connects of the same server and
// account: a site made or removed on the server shows after this at the latest.
constexpr int64_t kSharePointSiteMapSeconds = 300;
// How long the reply of an upload answers the look at the file it made (once).
constexpr int64_t kSharePointUploadLookSeconds = 30;

// The server-relative text of a path between the quotes of a REST call: refused (kind 6) with
// any of "#%^:<>?|", "/RootSite" dropped, UTF-8 percent-escaped, each apostrophe as "%27%27".
bool SharePointCheckName(const CStringW& sPath, CStringA& sEscaped, DWORD& eErr, CStringW& sErr);
// The empty path, "/sites" or "/portals" (case ignored): the levels above the sites.
bool SharePointSitePrefix(const CStringW& sPath);
// A folder the listings leave out ("_vti..." and the system folders).
bool SharePointHiddenFolderName(const CStringW& sName);

class SharePointFileSys : public KrInetFileSys {
public:
    SharePointFileSys();
    ~SharePointFileSys() override;

    KrFileSys* NewInstance() override;
    bool GetFSpropBool(int id) override;
    CStringW GetFsString(int id) override;
    int GetFSpropInt(int id) override;
    void Disconnect() override;
    bool ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers, ICopyProgress* pProgress,
                     DWORD& eErr, CStringW& sErr) override;
    bool Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) override;
    // The consent in the browser through the maker's redirect page to the callback port 12339;
    // fills the record's user id and refresh token and the token cache.
    bool GetCredentialsFromUser(KrConnectInfo& conn, HWND hParent, ICopyProgress* pProgress, DWORD& eErr,
                                CStringW& sErr) override;
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override;
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override;
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override;
    bool OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    bool OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) override;
    bool CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) override;
    void AbortPendingIo() override;
    uint16_t GetDefaultPort() override;

    // The one request routine; nFlags kSPFinishUpload receives the reply of the open upload.
    bool SPRequest(int nFlags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
    // The account's access token from the cache; a new one from the token endpoint when there is
    // none or bForceRefresh. The cache's mutex is held throughout, the refresh and save included.
    bool GetAccessToken(bool bForceRefresh, CStringA& sToken, DWORD& eErr, CStringW& sErr);
    // The REST endpoint ("<site>/_api/web") of the web that holds the path.
    bool FindEndpoint(const CStringW& sPath, CStringA& sEndpoint, DWORD& eErr, CStringW& sErr);
    // The search rows of this server's host into the site map.
    void AddSites(const std::vector<SharePointSearchRow>& rows);

    CStringA m_sAccountKey;
    // Site path ("/RootSite" or "/sites/team") to title, in the order found.
    std::vector<std::pair<CStringW, CStringW>> m_sites;
    int32_t m_nRefreshes = 0; // refreshes this instance made (tests)
    // The server and the file as the process's download records name them.
    CStringA RecordServer();

private:
    // While a transfer holds the API connection, other requests of the instance go on a second
    // one, so that they never land inside the transfer's body.
    bool m_bTransferOpen = false;
    CStringW m_sDownloadPath; // the full path of the open download
    CStringW m_sUploadPath;   // the full path of the open upload
    // What the last upload's reply said of the file it made, until a look takes it, another
    // request may change the server, or kSharePointUploadLookSeconds pass.
    struct Uploaded {
        CStringW path;
        NerFileInfo info;
        int64_t when = 0;
    } m_uploaded;
    NerHttpConnection m_side;
    CNerInternetHandle m_hSide;

    bool Query(const CStringA& sVerb, const CStringA& sUri, const CStringA& sHeaders, NerHttpTxn& txn, DWORD& eErr,
               CStringW& sErr);
    bool ProbeItem(bool bFolder, const CStringA& sEndpoint, const CStringA& sEscaped, SharePointItem& item,
                   DWORD& eErr, CStringW& sErr);
    bool PathTexts(const CStringW& sFull, CStringA& sEndpoint, CStringA& sEscaped, DWORD& eErr, CStringW& sErr);
    bool ListItems(const CStringW& sFull, std::vector<SharePointItem>& items, DWORD& eErr, CStringW& sErr);
    CStringW ServerHost() const;
    CStringA RecordKey(const CStringW& sFull);
    std::string SiteMapKey();
    bool FindSites(DWORD& eErr, CStringW& sErr);
    void ForgetUploaded() { m_uploaded.path.Empty(); }
};

} // namespace NER

using NER::SharePointFileSys;
using NER::SharePointTokenCache;
