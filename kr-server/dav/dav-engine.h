// The WebDAV engine: answers one HTTP request with WebDAV class 1 semantics over any KrFileSys.
// A derived server (the DAV port's worker) supplies the hooks that map a URI to a path, choose
// the file system and judge paths; the engine does the protocol.
//
// What a peer sends is checked before it becomes a path or a reply:
//   - a decoded path with a NUL, a control character, a backslash or a "." or ".." segment is
//     refused with 400 by the worker's mapping (NerDavDecodeRequestPath);
//   - XML request bodies are read up to kNerDavMaxXmlBody bytes through the Expat reader, which
//     expands no entity;
//   - every text put into an HTML page is HTML-escaped and every text put into a multistatus or
//     lock body XML-escaped (after the URL escaping of hrefs).
//
// Locks: a process-wide table (NerDavLockTable) holds the write locks LOCK takes, each with a
// random token, its user and an expiry from its Timeout. A conflicting LOCK, and a write to a
// locked resource whose "If" header does not name the lock's token, answer 423 Locked. The server
// still says "DAV: 1": the table only keeps two clients from both believing they hold one file.
// What a user can make the table hold is bounded (NerDavLockLimits): a Timeout is cut to the
// longest one, an owner text past its bound is refused (413), and a user at his count or a table
// at its size is refused (507); a lock is never pushed out for another, and an expired one goes
// at the next look at the table.
//
// Overwriting COPY and MOVE never delete the destination first: the new content goes to a
// temporary name beside the destination (COPY) or the old destination is moved aside (MOVE),
// and only a complete result replaces the old one; a failure leaves the destination as it was.
//
// Threads: the engine keeps no state of its own between requests; each connection's worker
// calls it on its own thread. The lock table is under its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/net/ner-server-txn.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/types.h"

namespace NER {

class NerSocket;

// The largest PROPFIND, PROPPATCH or LOCK body read.
constexpr int64_t kNerDavMaxXmlBody = 1048576;
// The GET transfer piece.
constexpr int kNerDavTransferPiece = 32768;
// The upload piece of PUT and POST.
constexpr int kNerDavUploadPiece = 262144;
// The bounds of the lock table, from the settings.
struct NerDavLockLimits {
    size_t perUser = 1000;
    size_t total = 65536;
    size_t ownerBytes = 4096;
    int32_t maxSeconds = 21600;
};
void NerDavSetLockLimits(const NerDavLockLimits& limits);
NerDavLockLimits NerDavGetLockLimits();

enum NerDavMethod : int32_t {
    kDavOptions = 0,
    kDavGet,
    kDavHead,
    kDavPut,
    kDavPost,
    kDavDelete,
    kDavPropfind,
    kDavProppatch,
    kDavCopy,
    kDavMove,
    kDavMkcol,
    kDavLock,
    kDavUnlock,
    kDavUnparsed
};

// Header flags of the request record.
constexpr uint32_t kDavHdrHost = 0x1;
constexpr uint32_t kDavHdrRange = 0x2;
constexpr uint32_t kDavHdrIfMatch = 0x4;
constexpr uint32_t kDavHdrIfModifiedSince = 0x8;
constexpr uint32_t kDavHdrIfNoneMatch = 0x10;
constexpr uint32_t kDavHdrIfRange = 0x20;
constexpr uint32_t kDavHdrIfUnmodifiedSince = 0x40;
constexpr uint32_t kDavHdrDepth = 0x80;
constexpr uint32_t kDavHdrDestination = 0x100;
constexpr uint32_t kDavHdrOverwrite = 0x200;
constexpr uint32_t kDavHdrTimeout = 0x400;
constexpr uint32_t kDavHdrIf = 0x800;

// What the worker builds for each request.
struct NerDavContext {
    KrFileSysPtr m_pFS;
    bool m_bReadOnly = false;
    int32_t m_nVersion[4] = {10, 8, 3, 3};
    CStringW m_sUserId;
    CStringW m_sSysUserId;
    bool m_bHtpass = false;
    bool m_bProtectSystem = true;
    bool m_bIsAdmin = false;
    // What the lock table keys a path by, so that two users' equal paths are two resources:
    // the home the paths lie in.
    CStringW m_sLockScope;
    // The worker's own state for the request (the session's guards).
    void* m_pWorkerState = nullptr;
};

struct NerDavRequestInfo {
    NerDavRequestInfo(const CStringA& method, const CStringA& uri) : m_sMethod(method), m_sUri(uri) {}

    int32_t m_nClientKind = 2;
    CStringA m_sMethod;
    int32_t m_nMethod = kDavUnparsed;
    CStringA m_sUri;
    CStringW m_sRequestPath;
    CStringW m_sFsPath;
    KrConnectInfo m_conn;
    uint32_t m_nFlags = 0;
    CStringA m_sHeaders[12];

    bool Has(uint32_t flag) const { return (m_nFlags & flag) != 0; }
    const CStringA& Value(uint32_t flag) const;
};

// One parsed request body entity.
struct NerDavBodyEntity {
    enum Kind { kProp, kAllprop, kPropname, kSet, kRemove, kLockinfo };
    int32_t m_nKind = kProp;
    std::map<std::string, std::string> m_props;
    // The namespace each property of m_props was named in; a name without an entry is DAV:'s.
    std::map<std::string, std::string> m_namespaces;
};

// The request body reader: element starts, ends and texts of the Expat reader.
class NerDavBodyParser {
public:
    enum BodyKind { kPropfind = 0, kPropertyUpdate = 1, kLockinfoBody = 2, kNone = 3 };
    NerDavBodyParser();
    ~NerDavBodyParser();
    NerDavBodyParser(const NerDavBodyParser&) = delete;
    NerDavBodyParser& operator=(const NerDavBodyParser&) = delete;

    // False on an XML syntax error (sErr: empty) or a structural error (sErr: its text).
    bool Parse(const CStringA& body, CStringW& sErr);

    // Reader events, names without their namespace (ns: the element's namespace).
    void OnStartElement(const char* name, const std::string& ns = "DAV:");
    void OnEndElement(const char* name);
    void OnElementText(const std::string& text);

    int32_t m_nBodyKind = kNone;
    NerDavBodyEntity* m_pCurrent = nullptr;
    std::vector<NerDavBodyEntity*> m_entities;
    std::string m_sPending;
    std::string m_sPendingNs;
    bool m_bError = false;
    CStringW m_sError;
    std::string m_sText;
};

// One held lock.
struct NerDavLock {
    std::string m_sToken;
    std::string m_sOwner;
    std::string m_sUser; // the user who took it
    bool m_bExclusive = true;
    int64_t m_tExpires = 0;
    int32_t m_nTimeout = 0;
};

// The process-wide lock table, keyed by scope and path.
class NerDavLockTable {
public:
    enum class Outcome { Made, Conflict, UserFull, TableFull };
    // A new lock of the user on the key; nothing is added when another lock conflicts, the user
    // holds his most or the table is full.
    Outcome Acquire(const std::string& key, bool bExclusive, const std::string& owner,
                    const std::string& user, int32_t timeout, NerDavLock& made);
    // The lock of the key whose token the "If" value names, its expiry renewed.
    bool Refresh(const std::string& key, const std::string& ifHeader, int32_t timeout, NerDavLock& lock);
    // Removes the lock of the key with the token; false when there is none.
    bool Release(const std::string& key, const std::string& token);
    // True when a lock on the key, or with bBelow on any key beneath it, is not named by the
    // "If" value.
    bool Blocks(const std::string& key, const std::string& ifHeader, bool bBelow);
    // Drops the locks on the key and beneath it.
    void DropTree(const std::string& key);
    // The locks that hold the key now, in the order they were taken.
    std::vector<NerDavLock> On(const std::string& key);
    size_t Count();
    size_t CountOf(const std::string& user);
    void Clear();

private:
    using Locks = std::multimap<std::string, NerDavLock>;
    void PurgeExpired(int64_t now);
    Locks::iterator Erase(Locks::iterator it);
    std::mutex m_lock;
    Locks m_locks;
    std::map<std::string, size_t> m_perUser;
};

NerDavLockTable& NerDavLocks();

// "urn:uuid:" and a random version-4 UUID.
std::string NerDavNewLockToken();

// The request target's path decoded: percent escapes, then UTF-8. False with 400's text when it
// holds a NUL or another control character, a backslash, a "." or ".." segment, or bytes that
// are not UTF-8.
bool NerDavDecodeRequestPath(const CStringA& uri, CStringW& path, CStringW& sErr);

// & < > " ' as entities.
std::string NerDavXmlEscape(const std::string& text);

class NerWebDavServer {
public:
    virtual ~NerWebDavServer() = default;

    virtual bool MapRequestPath(NerDavRequestInfo& req, NerDavContext& ctx, int32_t& status,
                                CStringW& sErr) = 0;
    virtual bool GetFileSysForRequest(NerDavRequestInfo& req, NerDavContext& ctx, int32_t& status,
                                      DWORD& eErr, CStringW& sErr) = 0;
    virtual bool PreHandleRequest(NerDavRequestInfo&, NerServerTxn&, NerDavContext&, bool& bHandled, DWORD&,
                                  CStringW&) {
        bHandled = false;
        return true;
    }
    virtual void OnOperationDone(NerServerTxn&, int32_t, bool, const CStringW&, const CStringW&) {}
    virtual bool IsForbiddenPath(const CStringW& path, CStringW& sErr) = 0;
    virtual bool IsHiddenInListing(const NerFileInfo& item) = 0;
    // True: a write to the path is refused with 403 and the text.
    virtual bool IsWriteForbidden(const CStringW&, NerDavContext&, CStringW&) { return false; }
    virtual bool AllowFolderIndex(NerDavContext&) { return false; }
    virtual bool AfterWrite(NerDavRequestInfo& req, NerDavContext& ctx, DWORD& eErr, CStringW& sErr) = 0;
    virtual void AbortResponse() = 0;

    // Answers the request completely; false when the reply or the body was not transferred.
    bool WebDav(NerServerTxn& txn, NerDavContext* pContext, NerSocket& sock, DWORD& eErr, CStringW& sErr);

    static bool ParseMethod(NerDavRequestInfo& req, int32_t& status, CStringW& sErr);
    static void ParseHeaders(NerDavRequestInfo& req, const NerServerTxn& txn);
    static CStringA MakeETag(const NerFileInfo& info);
    static bool MatchETagList(const CStringA& etag, const CStringA& value);
    // False: the date is not used (unparsable or in the future).
    static bool CompareIfDate(bool& bModifiedAfter, const NerFileInfo& info, const CStringA& value);
    static bool CheckPreconditions(const NerDavRequestInfo& req, const NerFileInfo& info, bool bMissing,
                                   int32_t& status, CStringW& sErr);
    static CStringA BuildIndexPage(const NerDavContext& ctx, const CStringW& requestPath, const CStringA& uri,
                                   const CStringA& host, bool bTls, const CNerList<NerFileInfo>& items);

private:
    struct Call;
    bool DoOptions(Call& c);
    bool DoGet(Call& c);
    bool DoPut(Call& c);
    bool DoDelete(Call& c);
    bool DoMkcol(Call& c);
    bool DoCopyMove(Call& c, bool bMove);
    bool DoPropfind(Call& c);
    bool DoProppatch(Call& c);
    bool DoLock(Call& c);
    bool DoUnlock(Call& c);
    bool CheckWritePath(Call& c, const CStringW& path, bool& bAnswered, bool& bResult);
    bool LockedAnswer(Call& c, const CStringW& path, bool bBelow, bool& bResult);
    bool ReplyFileSysError(Call& c, DWORD eKind, const CStringW& text);
    std::string WriteProps(Call& c, const CStringW& base, const CStringW& item, const NerFileInfo& info,
                           NerDavBodyEntity& entity, bool bQuotaFailed, uint64_t used, uint64_t freeBytes);
};

// The lock table's key of a path in a context.
std::string NerDavLockKey(const NerDavContext& ctx, const CStringW& path);

} // namespace NER

using NER::NerDavBodyParser;
using NER::NerDavContext;
using NER::NerDavDecodeRequestPath;
using NER::NerDavLocks;
using NER::NerDavRequestInfo;
using NER::NerWebDavServer;
