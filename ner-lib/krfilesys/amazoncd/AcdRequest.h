// The request layer of Amazon Cloud Drive: the account's access tokens, its two endpoints and
// the one routine every request passes through, AcdSendRecv.
//
// Every account has a metadata host (node calls, on the API connection) and a content host
// (uploads and downloads, on the content connection, kept for the same host while it was used
// less than 10 s ago); the endpoint request names both, each with its own port (443 when it
// names none), and both are always reached over TLS. A download answers 302 to a storage host;
// AcdSendRecv follows it itself and sends the bearer token on only when the location is the
// content host the endpoint named, so the token never leaves the account's own hosts.
//
// Access tokens live only in a process-wide table keyed by the account's root folder id; a
// rejected token is emptied there and the next request refreshes it with the record's refresh
// token, under the table's one lock, so one account is never refreshed twice at once. Tokens,
// codes and the client secret appear in no log line and no error text.
//
// Threads: one thread uses an AcdClient at a time; another may only call AbortPendingIo.
#pragma once

#include <cstdint>

#include "krfilesys/amazoncd/AmazonReplies.h"
#include "krfilesys/core/InetRetryWait.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-params.h"
#include "portable/http/ner-httptxn.h"
#include "portable/system/ner-copyprogress.h"

namespace NER {

// Request flags.
constexpr int kAcdContent = 1;   // the content connection
constexpr int kAcdNoRetry500 = 2; // a 500 is the caller's to judge
constexpr int kAcdFinish = 4;     // the reply to a request whose head and body were sent
constexpr int kAcdAttempts = 289;

// The built-in values the backend works with (settings of KrServiceDefaults).
struct AcdSettings {
    CStringA m_sApiUrl;       // "https://host[:port]": the account endpoint's host
    CStringA m_sAuthPage;     // the consent page's base URL
    CStringA m_sTokenUrl;     // the token endpoint
    CStringA m_sClientId;
    CStringA m_sClientSecret;
    CStringA m_sRedirectUri;  // the maker's redirect page
    // The settings' own values; the first empty one of the app registration is named in sErr.
    static AcdSettings Load();
    bool CheckRegistration(DWORD& eErr, CStringW& sErr) const;
};

class AcdClient {
public:
    AcdClient();
    ~AcdClient();
    AcdClient(const AcdClient&) = delete;
    AcdClient& operator=(const AcdClient&) = delete;

    // The current access token of the account, refreshed when there is none (or bForce).
    bool GetAccessToken(bool bForce, CStringA& sToken, DWORD& eErr, CStringW& sErr);
    // The endpoint request with a token in hand: sets the metadata path and content URL and
    // opens the API connection to the metadata host.
    bool GetMetadataEndPoint(const CStringA& sToken, DWORD& eErr, CStringW& sErr);
    // Binds the content connection to the URL's host; sPath gets its path and query.
    bool ConnectContent(const CStringA& sUrl, CStringA& sPath, DWORD& eErr, CStringW& sErr);
    // The same for the storage host a download is sent on to. It has a connection of its own,
    // so that neither host's connection is torn down and made again for every file.
    bool ConnectStorage(const CStringA& sUrl, CStringA& sPath, DWORD& eErr, CStringW& sErr);
    // Both connections closed (bDrop: their transports dropped at once).
    void CloseAll(bool bDrop);
    void AbortPendingIo();

    // Node operations on the metadata host.
    bool Rename(const CStringA& sNodeId, const CStringW& sName, NerFileInfo& fi, DWORD& eErr, CStringW& sErr);
    bool Trash(const CStringA& sNodeId, DWORD& eErr, CStringW& sErr);
    bool MoveNode(const CStringA& sNodeId, const CStringA& sOldParent, const CStringA& sNewParent, NerFileInfo& fi,
                  DWORD& eErr, CStringW& sErr);

    AcdSettings m_settings;
    CStringA m_sRootId;       // the key of the token table
    CStringA m_sRefreshToken; // the record's
    CStringW m_sUserId;
    bool m_bUseProxy = false;
    bool m_bConnected = false;
    bool m_bRetryAllowed = false;
    bool m_bGaveUp = false;
    ICopyProgress* m_pProgress = nullptr;
    CInetRetryWait m_retry;
    // Extra trust of the connections (tests: the test CA); empty: the shared roots.
    CStringW m_sTrustFile;

    CStringA m_sMetadataPath;  // without a trailing "/"
    CStringA m_sContentUrl;
    CStringA m_sContentAuthority; // "host:port" of the content URL, the only host given the token

    NerHttpConnection m_api;
    NerHttpConnection m_content;
    NerHttpConnection m_storage;
    NerHttpConnParams m_apiParams;
    NerHttpConnParams m_contentParams;
    NerHttpConnParams m_storageParams;
    CNerInternetHandle m_hRequest;
    CStringA m_sContentBound; // "host:port" the content connection is open to
    int64_t m_tContentUsed = 0;
    CStringA m_sStorageBound;
    int64_t m_tStorageUsed = 0;
    // The connection the last reply of AcdSendRecv came on (a download's body is read there).
    NerHttpConnection* m_pReplied = nullptr;
    // The clock of the content connection's reuse (tests set it); null: the system's.
    int64_t (*m_pNow)() = nullptr;

    int64_t Now() const;
    NerHttpConnParams Params(const CStringA& sHost, uint16_t nPort) const;
};

// "host:port" of a URL (443 when it names no port); empty when it does not parse.
CStringA AcdAuthority(const CStringA& sUrl, CStringA* pPath = nullptr);

bool AcdSendRecv(AcdClient& c, int flags, NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);
bool AcdSendRecvNode(AcdClient& c, int flags, NerHttpTxn& txn, NerFileInfo& fi, DWORD& eErr, CStringW& sErr);
bool AcdSendRecvNodeList(AcdClient& c, int flags, NerHttpTxn& txn, AmazonNodeList& list, DWORD& eErr,
                         CStringW& sErr);
bool AcdSendRecvQuota(AcdClient& c, int flags, NerHttpTxn& txn, AmazonQuota& quota, DWORD& eErr, CStringW& sErr);

// The service's error text of a failed reply (": message", ": (error) , description", or a
// short HTML body); false when the body holds none.
bool AcdGetErrorText(const NerHttpTxn& txn, CStringW& sText);
bool AmazonEndpointReader(CStringA& sMetadataUrl, CStringA& sContentUrl, CNerStream& s, DWORD& eErr,
                          CStringW& sErr);
bool AmazonNameToJson(const CStringW& sName, CStringA& sJson, DWORD& eErr, CStringW& sErr);

// The process-wide token table, for the tests.
void AcdSetAccessTokenForTesting(const CStringA& sRootId, const CStringA& sToken);
CStringA AcdAccessTokenForTesting(const CStringA& sRootId);

} // namespace NER
