// The gdrive:// backend: connection, the account's cache file and changes feed, and the
// namespace operations.
#include "krfilesys/gdrive/GoogleDriveFileSys.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// An account id names the cache file: only the characters the service uses in ids pass.
bool IsSafeId(const CStringA& s) {
    // An empty id would leave a cache file named by its extension alone, and the cap of 200 bounds
    // the length of that name. Because '/' and '.' fail the test below, an id such as "../x" is
    // refused at its first character and cannot lead out of the cache folder.
    if (s.IsEmpty() || s.GetLength() > 200)
        return false;
    for (int i = 0; i < s.GetLength(); ++i) {
        const char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// "a/b.txt" gives "b.txt"; a path without a slash is its own last component, and an empty path
// stays empty.
CStringW LastComponent(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash < 0 ? sPath : sPath.Mid(slash + 1);
}

// "a/b" gives "a", while "a" and "/a" both give the empty path, which is how the root is written
// in relative paths here.
CStringW ParentOf(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash <= 0 ? CStringW() : sPath.Left(slash);
}

// Ten random bytes become twenty uppercase hex digits. OpenCacheFile calls this only when it
// builds a new store; a store loaded from disk brings its own value.
CStringA NewQuotaUser() {
    const CStringA bytes = NerRandomBytes(10);
    CStringA hex = NerHexEncode(bytes.GetString(), bytes.GetLength());
    hex.MakeUpper();
    return hex;
}

// Makes each prefix of the path in turn: "/a/b" creates "/a" when the loop stands at the second
// slash and "/a/b" when it reaches the end. Starting at 1 keeps the leading slash from being taken
// as an empty first component. An empty path makes nothing and succeeds.
bool MakeFolders(const CStringW& sFolder, DWORD& eErr, CStringW& sErr) {
    const CStringA path = NerWideToUtf8(sFolder);
    for (int at = 1; at <= path.GetLength(); ++at) {
        if (at < path.GetLength() && path[at] != '/')
            continue;
        const CStringA part = path.Left(at);
        // EEXIST counts as success, since the upper folders normally exist and another process may
        // create one at the same moment. Mode 0700 keeps the folders to the current user.
        if (::mkdir(part.GetString(), 0700) != 0 && errno != EEXIST)
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"creating cache folder " + sFolder + u": " + NerUtf8ToWide(CStringA(strerror(errno))));
    }
    return true;
}

} // namespace

// Fills the table slot of this kind with a maker. The maker uses nothrow new, so running out of
// memory shows as a null pointer and not as an exception.
void KrAddGoogleDriveFileSysMaker(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::GDrive)] = []() -> KrFileSys* {
        return new (std::nothrow) GoogleDriveFileSys();
    };
}

// The same reset serves construction, destruction and reconnecting, so a new field with a start
// state belongs in Disconnect. The qualified call makes plain that this class's own version runs,
// as virtual dispatch reaches no further during construction.
GoogleDriveFileSys::GoogleDriveFileSys() {
    GoogleDriveFileSys::Disconnect();
}

// A monitor lives in the cache store and not in this object, so it has to be taken out here, or
// its entry would stay behind in the store's list.
GoogleDriveFileSys::~GoogleDriveFileSys() {
    GoogleDriveFileSys::Disconnect();
}

KrFileSys* GoogleDriveFileSys::NewInstance() {
    return new (std::nothrow) GoogleDriveFileSys();
}

// An id that is not listed answers false, so a property stays off until its number is added here.
bool GoogleDriveFileSys::GetFSpropBool(int id) {
    switch (id) {
    case 28:
    case 31:
    case 35:
    case 39:
    case 49:
    case 50:
    case 51:
    case 100:
    case 105:
    case 110:
    case 118:
    case 123:
    case 132:
        return true;
    default:
        return false;
    }
}

// Most answers are fixed texts, but 135 reads the user id of the connection info last given to
// ConnectAccount. An unknown id gives an empty string.
CStringW GoogleDriveFileSys::GetFsString(int id) {
    switch (id) {
    case 0:
        return CStringW(u"Google Drive");
    case 1:
        return CStringW(u"gdrive://");
    case 129:
        return CStringW(u"Google Account ID");
    case 130:
        return CStringW(u"Password");
    case 135:
        return m_Conn.m_sUserID;
    default:
        return CStringW();
    }
}

// Drops the state of a transfer in progress, gives back the monitor and then hands over to the
// base class. StopMonitoring finds the store through StoreKey(), so it runs before the base
// class's Disconnect.
void GoogleDriveFileSys::Disconnect() {
    m_sNativeDocBodyA.Empty();
    m_sBoundaryA.Empty();
    m_sSessionUrlA.Empty();
    m_UploadedItem.Clear();
    m_bResumable = false;
    m_bMediaUpload = false;
    m_sDownloadMd5A.Empty();
    m_sDownloadIdA.Empty();
    // There is nobody to report to from here, so an error of StopMonitoring ends in these locals.
    // It forgets the monitor id even when it fails.
    if (m_nMonitorId >= 0) {
        DWORD e = 0;
        CStringW s;
        StopMonitoring(e, s);
    }
    m_nMonitorId = -1;
    GoogleDriveCommonFileSys::Disconnect();
}

// The account comes first, because the cache file is named after it. In quick mode no cache is
// opened, and paths are resolved by the quick lookups instead of the store.
bool GoogleDriveFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    if (!ConnectAccount(conn, pProgress, "gdrive", eErr, sErr))
        return false;
    // Passing false only makes sure that a store is loaded or built; a store already in memory is
    // not brought up to date here, since the path operations ask for that themselves.
    // ConnectAccount has already set m_bConnected, so a failure has to take it back.
    if (!m_bQuickMode && !OpenCacheFile(false, eErr, sErr)) {
        m_bConnected = false;
        return false;
    }
    return true;
}

// Everything about connecting that does not depend on the cache. The scheme is a parameter that
// goes into the parsing of the connection info and the root URL. m_bConnected is set last, so any
// earlier return leaves the object unconnected.
bool GoogleDriveFileSys::ConnectAccount(const KrConnectInfo& conn, ICopyProgress* pProgress, const char* pszScheme,
                                        DWORD& eErr, CStringW& sErr) {
    Disconnect();
    m_Conn = conn;
    SetProgress(pProgress);
    CStringW root, initErr;
    if (!InitFromConnectInfo(m_Conn, "", 0, pszScheme, 443, false, root, initErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, initErr);
    // Requests are authorized with an access token, so the user id and password are blanked before
    // m_connParams reaches the HTTP connection. The user id is still read from m_Conn below.
    m_connParams.m_sUserId.Empty();
    m_connParams.m_sPasswd.Empty();
    const CStringW apiHost = KrServiceDefault(kKrGDriveApiHost);
    // The comparison ignores case and comes before the connection is opened, so no token is ever
    // asked for with a different host configured. An error code the caller already holds is kept;
    // only a zero is replaced.
    if (NerUtf8ToWide(m_connParams.m_sHostA).CompareNoCase(apiHost.GetString()) != 0) {
        sErr = u"Google Drive hostname must be " + apiHost;
        if (eErr == 0)
            eErr = kNerErrKindGeneral;
        return false;
    }
    // GetCachePath puts this folder in front of its names. The check applies in quick mode too,
    // although no cache file is opened then.
    if (g_sKrFileSysProfileFolder.IsEmpty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!g_sKrFileSysProfileFolder.IsEmpty()", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"no profile folder");
    }
    m_connParams.m_sUrl.Empty();
    if (!m_connection.Connect(m_connParams, m_pProgress, eErr, sErr))
        return false;
    m_bReconnect = true;
    // The ready-made key wins. Without it the id is the part of the user id after the dash:
    // "abc-123" gives "123", and "123" without a dash is taken whole.
    m_sAccountIdA = m_Conn.m_sUserIdKeyA;
    if (m_sAccountIdA.IsEmpty()) {
        const int dash = m_Conn.m_sUserID.FindChar(u'-');
        m_sAccountIdA = NerWideToUtf8(dash < 0 ? m_Conn.m_sUserID : m_Conn.m_sUserID.Mid(dash + 1));
    }
    // The id is about to become a file name. A refused one is also cleared from the member, so
    // that no later call can build a path from it.
    if (!IsSafeId(m_sAccountIdA)) {
        m_sAccountIdA.Empty();
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Bad UserID: " + m_Conn.m_sUserID);
    }
    // The token is not used here. Asking for it now makes refused credentials fail the connect and
    // not the first operation after it.
    CStringA token;
    if (!GetAccessToken(false, token, eErr, sErr)) {
        sErr = u"GetAccessToken: " + sErr;
        return false;
    }
    m_sRootDir = root;
    m_sRootUrlPrefix = NerUtf8ToWide(CStringA(pszScheme)) + u"://" + NerUtf8ToWide(ApiHost());
    m_sRootText = m_sRootUrlPrefix;
    m_bConnected = true;
    return true;
}

// Team drives and accounts have separate folders, so a team drive's key can never meet an account
// id of the same spelling in one file name. Backups take this path with ".backup" added.
CStringW GoogleDriveFileSys::GetCachePath() const {
    if (g_sKrFileSysProfileFolder.IsEmpty())
        NerAssertReport(__FILE__, __LINE__, 0, u"!m_sProfileFolder.IsEmpty()", 0);
    if (!m_sTeamDriveIdA.IsEmpty())
        return g_sKrFileSysProfileFolder + u"/GoogleTeamDriveCache/" + NerUtf8ToWide(StoreKey()) + u".gdcache";
    return g_sKrFileSysProfileFolder + u"/GoogleDriveCache/" + NerUtf8ToWide(m_sAccountIdA) + u".gdcache";
}

namespace {

// The file loaded into the store; false (the store empty) when it is missing, refused or damaged.
bool LoadCacheFile(GoogleDriveCacheStore& store, const CStringW& sPath, KrFileSys& fs) {
    CStringA bytes;
    DWORD e = 0;
    CStringW s;
    if (!GoogleDriveReadCacheFile(sPath, bytes, e, s)) {
        // A missing file is the normal state before the first build, so it passes without a
        // message; other read failures are shown to the user, and loading then goes on to the
        // backup or a rebuild.
        if (e != kNerErrKindNotFound)
            fs.Message(2, s);
        return false;
    }
    if (store.LoadFromBytes(bytes, e, s))
        return true;
    fs.Message(2, u"Google Drive cache file not loaded (" + sPath + u"): " + s);
    // LoadFromBytes may have put some items in before it failed. Clearing them matters because
    // OpenCacheFile next loads the backup into this same store, or builds into it.
    store.Clear();
    return false;
}

// The whole source is read before the target is opened for writing, so an unreadable source leaves
// the target as it was.
bool CopyCacheFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    CStringA bytes;
    return GoogleDriveReadCacheFile(sFrom, bytes, eErr, sErr) && GoogleDriveWriteCacheBytes(sTo, bytes, eErr, sErr);
}

// The writes of one cache file: the store's bytes are taken under the cache lock and written
// after it is released, so that the other workers go on meanwhile; the writes go one at a time,
// and a snapshot older than the one on disk is never written over it.
struct CacheFileWrites {
    std::mutex mutex;
    uint64_t taken = 0;   // snapshots numbered, under the cache lock
    uint64_t written = 0; // the newest on disk, under the mutex
};

// One record for each cache path in the process, shared by all file system objects using that
// file. Entries are never removed, and each sits behind its own pointer, so the returned reference
// stays valid after the table's mutex is released.
CacheFileWrites& WritesOf(const CStringW& sPath) {
    static std::mutex tableMutex;
    static std::map<std::string, std::unique_ptr<CacheFileWrites>> table;
    std::lock_guard<std::mutex> guard(tableMutex);
    std::unique_ptr<CacheFileWrites>& slot = table[NerWideToUtf8(sPath).GetString()];
    if (!slot)
        slot = std::make_unique<CacheFileWrites>();
    return *slot;
}

// Runs without the cache lock, so snapshots can arrive here out of order. If 7 was written first
// and 6 comes after it, 6 is dropped with success: 7 was taken later from the same store and
// already contains what 6 would have saved.
bool WriteCacheSnapshot(CacheFileWrites& writes, uint64_t nSnapshot, const CStringW& sPrimary,
                        const CStringW& sBackup, const std::string& bytes, DWORD& eErr, CStringW& sErr) {
    std::lock_guard<std::mutex> guard(writes.mutex);
    if (nSnapshot <= writes.written)
        return true;
    // The old primary goes to the backup before it is overwritten. If writing the primary then
    // fails halfway, the backup still holds the previous complete state, and OpenCacheFile loads
    // it.
    if (!CopyCacheFile(sPrimary, sBackup, eErr, sErr)) {
        sErr = u"creating cache file backup: " + sErr;
        return false;
    }
    if (!GoogleDriveWriteCacheBytes(sPrimary, bytes.data(), bytes.size(), eErr, sErr)) {
        sErr = u"writing cache to disk: " + sErr;
        return false;
    }
    // Advanced only after the write has succeeded, so a failed snapshot does not block a later
    // one.
    writes.written = nSnapshot;
    return true;
}

} // namespace

// Brings the store into a usable state in up to three stages: an empty store is filled from the
// primary, else the backup, else by a full build; with bRefresh the changes feed is applied; and a
// store with enough counted changes is written back. A store built here takes its own path, which
// reads the feed whatever bRefresh says, and returns early. The cache lock belongs to this call,
// so callers take it again before using the store.
bool GoogleDriveFileSys::OpenCacheFile(bool bRefresh, DWORD& eErr, CStringW& sErr) {
    // Taken before waiting for the cache lock, so that it marks when this caller arrived and not
    // when its turn came.
    const uint64_t arrival = GoogleDriveRefreshArrival();
    GoogleDriveCacheLock lock;
    bool found = false;
    GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr);
    if (store == nullptr)
        return false;
    const CStringW primary = GetCachePath(), backup = primary + u".backup";
    bool created = false;
    // Only the first caller in the process finds the store empty; later ones skip the disk and use
    // what is in memory.
    if (store->IsEmpty()) {
        bool loaded = LoadCacheFile(*store, primary, *this);
        if (loaded) {
            struct stat st {};
            // The primary has just loaded, so it is known to be readable when it becomes the
            // missing backup. An existing backup is left alone here, and lstat counts even a
            // dangling symbolic link as existing.
            if (::lstat(NerWideToUtf8(backup).GetString(), &st) != 0 && !CopyCacheFile(primary, backup, eErr, sErr)) {
                sErr = u"creating cache file backup: " + sErr;
                return false;
            }
        } else if (LoadCacheFile(*store, backup, *this)) {
            loaded = true;
            // The primary has to be readable again before the next write, because
            // WriteCacheSnapshot starts by copying it to the backup and gives up if that fails.
            if (!CopyCacheFile(backup, primary, eErr, sErr)) {
                sErr = u"restoring from backup: " + sErr;
                return false;
            }
        }
        if (!loaded) {
            CStringW folder;
            NerGetParentPath(folder, primary);
            if (!MakeFolders(folder, eErr, sErr))
                return false;
            m_sQuotaUserA = NewQuotaUser();
            if (!InitCache(*store, eErr, sErr))
                return false;
            // Set after the build because InitCache clears the store at the start of each attempt.
            store->SetQuotaUser(m_sQuotaUserA);
            created = true;
        }
    }
    // Whether loaded, built or found in memory, the store decides the value, so all objects
    // working on one store use the same one.
    m_sQuotaUserA = store->GetQuotaUser();
    // The refresh in two halves: Fetch gets only the checkpoint and keeps the reply in this
    // object, and Apply puts that reply into the store. Apply without a successful Fetch before it
    // would work on an empty or incomplete list.
    struct Steps : GoogleDriveRefreshSteps {
        GoogleDriveFileSys& fs;
        GoogleChangesList changes;
        CStringA next;
        explicit Steps(GoogleDriveFileSys& f) : fs(f) {}
        bool Fetch(const CStringA& sCheckpoint, DWORD& e, CStringW& s) override {
            return fs.ListChanges(sCheckpoint, changes, next, e, s);
        }
        bool Apply(GoogleDriveCacheStore& st, DWORD& e, CStringW& s) override {
            if (!fs.ApplyChanges(st, changes, e, s))
                return false;
            // The checkpoint moves only after all changes are in. If ApplyChanges fails, the old
            // checkpoint stands and the next refresh reads the same changes again.
            st.SetCheckpoint(next);
            return true;
        }
    } steps(*this);
    if (created) {
        // The first build is this caller's alone: nobody else has the store yet. It goes to disk
        // before the changes since its start are read, so a failed feed request loses no build,
        // and the backup holds it too; both files are written while the feed request is out.
        std::string bytes;
        if (!store->SaveToBytes(bytes, eErr, sErr)) {
            sErr = u"writing first backup to disk: " + sErr;
            return false;
        }
        // Each writer thread reports into its own record, so neither touches eErr and sErr, which
        // the feed request on this thread uses at the same time.
        struct Written {
            bool ok = false;
            DWORD eErr = 0;
            CStringW sErr;
        } first, copy;
        auto write = [&bytes](const CStringW& sPath, Written& w) {
            w.ok = GoogleDriveWriteCacheBytes(sPath, bytes.data(), bytes.size(), w.eErr, w.sErr);
        };
        // Both threads work on references to locals of this block, including the one shared byte
        // buffer. They must therefore be joined before any return, and that is why the result of
        // Fetch is only stored below and tested after the joins.
        std::thread firstWriter(write, std::cref(primary), std::ref(first));
        std::thread copyWriter(write, std::cref(backup), std::ref(copy));
        // Kept as a copy, since Apply replaces the store's checkpoint and the two are compared
        // afterwards.
        const CStringA checkpoint = store->GetCheckpoint();
        const bool fetched = steps.Fetch(checkpoint, eErr, sErr);
        firstWriter.join();
        copyWriter.join();
        // The primary's failure is reported ahead of a feed failure and overwrites its error. The
        // backup's failure is looked at only once the changes have been applied.
        if (!first.ok) {
            eErr = first.eErr;
            sErr = u"writing first backup to disk: " + first.sErr;
            return false;
        }
        if (!fetched || !steps.Apply(*store, eErr, sErr))
            return false;
        if (!copy.ok) {
            eErr = copy.eErr;
            sErr = u"creating cache file backup: " + copy.sErr;
            return false;
        }
        // Nothing changed since the build began: the file on disk is the store as it stands.
        if (steps.changes.changes.IsEmpty() && store->GetCheckpoint() == checkpoint) {
            store->m_nModCount = 0;
            return true;
        }
        // Only the primary is written again. The backup keeps the bare build with its earlier
        // checkpoint, from which the feed can be read on.
        if (!store->SaveToFile(primary, eErr, sErr)) {
            sErr = u"writing cache to disk: " + sErr;
            return false;
        }
        store->m_nModCount = 0;
        return true;
    }
    if (bRefresh &&
        !GoogleDriveStoreRefresh(StoreKey(), arrival, store, lock, m_pProgress, steps, eErr, sErr))
        return false;
    // A hundred counted changes stay in memory only; the hundred and first sets off a write. This
    // keeps a large cache file from being rewritten for each small change.
    if (store->m_nModCount > 100) {
        std::string bytes;
        if (!store->SaveToBytes(bytes, eErr, sErr)) {
            sErr = u"writing cache to disk: " + sErr;
            return false;
        }
        CacheFileWrites& writes = WritesOf(primary);
        // The bytes, the number and the reset of the count all happen under the cache lock, so a
        // higher number always means a later state. The first number is 1, which is above the
        // initial 0 of the written counter.
        const uint64_t snapshot = ++writes.taken;
        const int64_t counted = store->m_nModCount;
        store->m_nModCount = 0;
        // From here on other workers may change the store, so the store pointer is not used again;
        // the failure branch below gets it afresh under a new lock.
        lock.Release();
        if (!WriteCacheSnapshot(writes, snapshot, primary, backup, bytes, eErr, sErr)) {
            // The changes stay counted: the next operation writes the file again.
            GoogleDriveCacheLock again;
            bool found2 = false;
            DWORD e2 = 0;
            CStringW s2;
            // The count is added and not assigned, because other workers may have counted changes
            // meanwhile: 120 taken plus 5 new gives 125, again above the limit. Separate error
            // variables keep the write's error for the caller.
            if (GoogleDriveCacheStore* st = CreateCacheStore(StoreKey(), nullptr, again, found2, e2, s2))
                st->m_nModCount += counted;
            return false;
        }
    }
    return true;
}

namespace {

// The page token a files.list reply names, read from its bytes without parsing them: the member
// is the reply's last, after the page's items. It is only a guess that lets the next page be
// asked for while this one is parsed; the parsed token decides, and a wrong guess costs one
// request. Empty when the text has no such member or the token holds an escape.
CStringA GuessNextPageToken(const CStringA& sBody) {
    static constexpr std::string_view kMember = "\"nextPageToken\"";
    const std::string_view body(sBody.GetString(), static_cast<size_t>(sBody.GetLength()));
    // For a reply ending in "nextPageToken": "abc" the result is abc. Spaces around the colon are
    // allowed, and anything else that is not a quoted string gives an empty guess.
    const size_t at = body.rfind(kMember);
    if (at == std::string_view::npos)
        return CStringA();
    size_t i = at + kMember.size();
    auto skipSpace = [&] {
        while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n'))
            ++i;
    };
    skipSpace();
    if (i >= body.size() || body[i] != ':')
        return CStringA();
    ++i;
    skipSpace();
    if (i >= body.size() || body[i] != '"')
        return CStringA();
    const size_t from = ++i;
    // Stopping at a backslash makes an escaped token fail the check below, since its raw bytes
    // would differ from the parsed token anyway.
    while (i < body.size() && body[i] != '"' && body[i] != '\\')
        ++i;
    if (i >= body.size() || body[i] != '"')
        return CStringA();
    return CStringA(body.data() + from, static_cast<int>(i - from));
}

// Filled by the parsing thread and read by InitCache only after the join, so it needs no lock.
struct ParsedPage {
    bool ok = false;
    bool readFailed = false; // the reply did not read (else an item did not go in)
    DWORD eErr = 0;
    CStringW sErr;
    int64_t added = 0;
    CStringA nextPageToken;
};

// One files.list reply read and its items put in the store (native documents as their stubs).
void ParseFilesPage(GoogleDriveCacheStore& store, const CStringA& sRootId, CStringA& sBody, ParsedPage& out) {
    // Runs on the parsing thread and reads straight from sBody, which must stay untouched until it
    // ends. On failure the items added so far remain in the store and it is InitCache that clears
    // them. The next page token is handed over only when the whole page went in.
    GoogleFilesList list;
    CNerStreamPtr in;
    NerOpenStringReadStream(&sBody, in);
    if (!GoogleFilesListReader(list, *in, out.eErr, out.sErr)) {
        out.readFailed = true;
        return;
    }
    for (POSITION pos = list.items.GetHeadPosition(); pos != nullptr;) {
        GoogleDriveItem& it = list.items.GetNext(pos);
        // A negative size on something that is not a folder is how a native document is
        // recognized; an ordinary empty file has size 0 and is left as it is.
        if (!it.IsFolder() && it.size < 0)
            GoogleApplyStub(it);
        if (!store.AddItem(sRootId, it, out.eErr, out.sErr))
            return;
        ++out.added;
    }
    out.nextPageToken = list.nextPageToken;
    out.ok = true;
}

} // namespace

// Each attempt takes the feed's start token, clears the store, puts in the root, reads all pages
// and finally sets that token as the checkpoint. On failure the store is left empty, so the next
// OpenCacheFile looks on disk and builds again.
bool GoogleDriveFileSys::InitCache(GoogleDriveCacheStore& store, DWORD& eErr, CStringW& sErr) {
    Message(2, u"Initializing cache. This can take several minutes to complete.");
    // The whole listing is read page by page; while a page is parsed and put in the store on a
    // thread of its own, this one already asks for the next. Only this thread uses the
    // connection; the parsing thread alone touches the store until it is joined.
    enum class Fetched { Ok, Failed, StartOver };
    // Declared outside the attempts, so it counts server errors over the whole build: the first
    // 1199 each lead to a new start, the 1200th ends it.
    int failures = 0;
    // Sorts the outcome three ways: success, a status from 500 to 599 that restarts the listing,
    // and anything else, which ends the build at once. The transaction is reset first, so one used
    // for a wrong guess can be used again.
    auto fetch = [&](const CStringA& sPage, NerHttpTxn& txn, DWORD& e, CStringW& s) -> Fetched {
        txn = NerHttpTxn();
        txn.m_sVerbA = "GET";
        txn.m_sUriA = CStringA("/drive/v3/files?fields=nextPageToken,files(") + kGDriveItemFields +
                      ")&prettyPrint=false&pageSize=1000" + TeamListQuery();
        if (!sPage.IsEmpty())
            txn.m_sUriA += "&pageToken=" + NerFormEncode(sPage);
        if (JsonHeadersAndSend(kGDriveReqNo5xxRetry, txn, e, s))
            return Fetched::Ok;
        s = u"files.list: " + s;
        if (txn.m_nStatus < 500 || txn.m_nStatus > 599)
            return Fetched::Failed;
        if (++failures >= 1200) {
            s = u"Cache initialization: too many backend errors, stop after: " + s;
            return Fetched::Failed;
        }
        return Fetched::StartOver;
    };
    for (;;) {
        NerHttpTxn start;
        start.m_sVerbA = "GET";
        start.m_sUriA = "/drive/v3/changes/startPageToken";
        if (!m_sTeamDriveIdA.IsEmpty())
            start.m_sUriA += "?teamDriveId=" + m_sTeamDriveIdA;
        CStringA startToken;
        // The token has to be taken before the first page. A file added while page 5 is being read
        // may be missing from the listing, but it is in the feed after this token; a token taken
        // at the end would skip it.
        if (!GDriveJsonRequest(0, start, startToken, eErr, sErr)) {
            sErr = u"getting changes startPageToken: " + sErr;
            return false;
        }
        // Needed on each attempt, because a restart lists everything from the first page and would
        // otherwise add the same items again.
        store.Clear();
        GoogleDriveItem root;
        root.id = RootId();
        root.mimeType = kGDriveFolderMime;
        // The root is put in by hand, with just its id and folder type, before any item is added
        // under that id.
        if (!store.InsertItem(root, eErr, sErr)) {
            store.Clear();
            sErr = u"inserting root item: " + sErr;
            return false;
        }
        int64_t count = 0;
        const CStringA rootId = RootId();
        NerHttpTxn txn;
        Fetched got = fetch(CStringA(), txn, eErr, sErr);
        while (got == Fetched::Ok) {
            // Read before the thread starts, because from then on the body belongs to the parser.
            const CStringA guess = GuessNextPageToken(txn.m_sRespBodyA);
            ParsedPage parsed;
            // The thread holds references to locals, so the join below comes before every way out
            // of the loop. The next reply goes into a transaction of its own, since this one still
            // holds the text being parsed.
            std::thread parser(ParseFilesPage, std::ref(store), std::cref(rootId), std::ref(txn.m_sRespBodyA),
                               std::ref(parsed));
            NerHttpTxn next;
            DWORD nextErr = 0;
            CStringW nextText;
            Fetched nextGot = Fetched::Failed;
            const bool early = !guess.IsEmpty();
            if (early)
                nextGot = fetch(guess, next, nextErr, nextText);
            // Until this point neither the store nor the parse result may be touched here. The
            // page is finished even if the early request has already failed.
            parser.join();
            // A page that could not be stored ends the build, whatever the early request brought.
            // Only a failed read gets the files.list prefix, as a failed insert is not the
            // request's fault.
            if (!parsed.ok) {
                store.Clear();
                eErr = parsed.eErr;
                sErr = parsed.readFailed ? u"files.list: " + parsed.sErr : parsed.sErr;
                return false;
            }
            count += parsed.added;
            CStringW progress;
            progress.Format(u"Initializing cache. This can take several minutes to complete (%lld items processed).",
                            static_cast<long long>(count));
            Message(2, progress);
            // The last page. The outcome still reads Ok from this page, so the build completes,
            // and the result of any early request is ignored.
            if (parsed.nextPageToken.IsEmpty())
                break;
            // If the guess was "abc" and the parsed token is "abc", the reply already at hand is
            // used. Otherwise the page is requested now, and this outcome replaces that of the
            // early request.
            if (!early || guess != parsed.nextPageToken)
                nextGot = fetch(parsed.nextPageToken, next, nextErr, nextText);
            // The next reply becomes the current one only after its predecessor is fully stored.
            // The error variables move with it, so the code after the loop sees the error of the
            // request that stopped it.
            got = nextGot;
            eErr = nextErr;
            sErr = nextText;
            txn = std::move(next);
        }
        if (got == Fetched::Failed) {
            store.Clear();
            return false;
        }
        if (got == Fetched::StartOver) {
            store.Clear();
            NerSleepMs(m_nStartOverMs);
            Message(2, u"Cache initialization: start over after backend error: " + sErr);
            continue;
        }
        // Set only when the last page is in, so a store with a checkpoint from here holds a
        // complete listing.
        store.SetCheckpoint(startToken);
        Message(2, u"Cache initialization complete.");
        return true;
    }
}

// Brings the store up to the state the feed describes, in the order of the list. Steps::Apply
// moves the checkpoint only if this succeeds, so after a failure the same changes come again, and
// items already handled simply take the update path a second time.
bool GoogleDriveFileSys::ApplyChanges(GoogleDriveCacheStore& store, const GoogleChangesList& changes, DWORD& eErr,
                                      CStringW& sErr) {
    int64_t n = 0;
    for (POSITION pos = changes.changes.GetHeadPosition(); pos != nullptr;) {
        GoogleDriveChange change = changes.changes.GetNext(pos);
        ++n;
        // An item the store reports as changed during the refresh is left as it stands, because
        // the feed's entry may be older. It has been counted all the same: three changes with one
        // skipped add 3.
        if (store.ChangedDuringRefresh(change.file.id))
            continue;
        // Trashed items leave the store just like deleted ones, so they do not show up in
        // listings. This comes before the test for an empty id, which concerns only the changes
        // that would be written.
        if (change.removed || change.trashed) {
            store.RemoveItem(RootId(), change.file);
            continue;
        }
        if (change.file.id.IsEmpty())
            continue;
        if (!change.file.IsFolder() && change.file.size < 0)
            GoogleApplyStub(change.file);
        GoogleDriveItem old;
        DWORD e2 = 0;
        CStringW s2;
        // The lookup has its own error variables because "not found" is an ordinary answer here,
        // meaning the item is new. Any other error stops the run.
        if (store.GetItem(change.file.id, old, e2, s2)) {
            if (!store.UpdateItem(RootId(), change.file, eErr, sErr)) {
                sErr = u"processing changes, updating item: " + sErr;
                return false;
            }
        } else if (e2 == kNerErrKindNotFound) {
            if (!store.AddItem(RootId(), change.file, eErr, sErr)) {
                sErr = u"processing changes, inserting new item: " + sErr;
                return false;
            }
        } else {
            return NerFail(eErr, sErr, e2, u"processing changes, item lookup: " + s2);
        }
    }
    store.m_nModCount += n;
    return true;
}

// Reads the store as it stands, without a refresh; callers that need the latest state run
// OpenCacheFile(true) first. The lock ends with the call, and the caller goes on with the item it
// was given.
bool GoogleDriveFileSys::Lookup(const CStringW& sRelPath, GoogleDriveItem& item, DWORD& eErr, CStringW& sErr) {
    GoogleDriveCacheLock lock;
    bool found = false;
    GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr);
    return store != nullptr && store->LookupPath(RootId(), sRelPath, item, eErr, sErr);
}

// Puts the service's reply into the store at once, so the next lookup sees the result before the
// feed reports it. The service has already made the change by then, so a failure here does not
// mean that nothing happened.
bool GoogleDriveFileSys::RecordItem(const GoogleDriveItem& reply, const char16_t* pszWhat, DWORD& eErr,
                                    CStringW& sErr) {
    // A native document is kept under its stub name, as the changes feed brings it.
    GoogleDriveItem item = reply;
    if (!item.IsFolder() && item.size < 0)
        GoogleApplyStub(item);
    GoogleDriveCacheLock lock;
    bool found = false;
    GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr);
    if (store == nullptr) {
        sErr = CStringW(pszWhat) + u", locking cache: " + sErr;
        return false;
    }
    GoogleDriveItem old;
    DWORD e2 = 0;
    CStringW s2;
    // A move or a new time finds the id in the store and updates it; a copy or a new folder
    // usually has an id not yet known and is inserted.
    if (store->GetItem(item.id, old, e2, s2)) {
        if (!store->UpdateItem(RootId(), item, eErr, sErr)) {
            sErr = CStringW(pszWhat) + u", updating item: " + sErr;
            return false;
        }
    } else if (e2 == kNerErrKindNotFound) {
        if (!store->AddItem(RootId(), item, eErr, sErr)) {
            sErr = CStringW(pszWhat) + u", inserting new item: " + sErr;
            return false;
        }
    } else {
        return NerFail(eErr, sErr, e2, CStringW(pszWhat) + u", item lookup: " + s2);
    }
    // Not counted towards the next write of the file: the changes feed brings the change back,
    // and it is counted when it is applied.
    return true;
}

// Refreshes first, then takes the lock again to resolve the path and list its children. Items left
// in the list by the caller are dropped even when the call fails.
bool GoogleDriveFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    items.RemoveAll();
    const CStringW rel = GetRelativePath(sPath);
    if (m_bQuickMode)
        return QuickListDir(rel, items, eErr, sErr);
    if (!OpenCacheFile(true, eErr, sErr))
        return false;
    {
        // The block limits the lock to the store accesses, so that the checksum pass over the
        // result runs without holding up other workers.
        GoogleDriveCacheLock lock;
        bool found = false;
        GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr);
        GoogleDriveItem folder;
        if (store == nullptr || !store->LookupPath(RootId(), rel, folder, eErr, sErr))
            return false;
        if (!folder.IsFolder())
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"not a folder: " + sPath);
        if (!store->ListChildren(folder, items, this, eErr, sErr))
            return false;
    }
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
        VerifyCheckSum(items.GetNext(pos));
    return true;
}

bool GoogleDriveFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    const CStringW rel = GetRelativePath(sPath);
    GoogleDriveItem item;
    if (m_bQuickMode)
        return LookupPath(rel, item, info, eErr, sErr);
    if (!OpenCacheFile(true, eErr, sErr) || !Lookup(rel, item, eErr, sErr))
        return false;
    if (!item.FillInfo(info, eErr, sErr))
        return false;
    // The root is reported with an empty name, whatever its item holds.
    info.m_sName = rel.IsEmpty() ? CStringW() : item.name;
    VerifyCheckSum(info);
    return true;
}

// Looks up source, parents and destination under one lock, sends the request without it, records
// the reply and only then removes a replaced destination. Folders are refused as source for copies
// as well as moves.
bool GoogleDriveFileSys::CopyOrMove(bool bMove, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                                    CStringW& sErr) {
    const char16_t* what = bMove ? u"move file: " : u"copy file: ";
    if (!OpenCacheFile(true, eErr, sErr))
        return false;
    const CStringW from = GetRelativePath(sFrom), to = GetRelativePath(sTo);
    GoogleDriveItem source, sourceParent, destParent, existing;
    bool exists = false;
    {
        GoogleDriveCacheLock lock;
        bool found = false;
        GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr);
        if (store == nullptr)
            return false;
        // Only a move needs the source's parent, to name it in removeParents.
        if (bMove && !store->LookupPath(RootId(), ParentOf(from), sourceParent, eErr, sErr)) {
            sErr = CStringW(what) + u"lookup source parent: " + sErr;
            return false;
        }
        if (!store->LookupPath(RootId(), from, source, eErr, sErr)) {
            sErr = CStringW(what) + u"lookup source: " + sErr;
            return false;
        }
        if (source.IsFolder())
            return NerFail(eErr, sErr, kNerErrKindGeneral, CStringW(what) + u"source is a folder");
        if (!store->LookupPath(RootId(), ParentOf(to), destParent, eErr, sErr)) {
            sErr = CStringW(what) + u"lookup destination parent: " + sErr;
            return false;
        }
        // A missing destination is the usual case, so its error stays out of the caller's
        // variables. What may be replaced is an ordinary file; a folder or a native document there
        // stops the operation before anything is sent.
        DWORD e2 = 0;
        CStringW s2;
        if (store->LookupPath(RootId(), to, existing, e2, s2)) {
            if (existing.IsFolder())
                return NerFail(eErr, sErr, kNerErrKindGeneral, CStringW(what) + u"have folder at destination");
            if (GoogleIsNativeDocMime(existing))
                return NerFail(eErr, sErr, kNerErrKindGeneral, CStringW(what) + u"have native document at destination");
            // The old destination would go with the source: nothing is sent.
            if (existing.id == source.id)
                return NerFail(eErr, sErr, kNerErrKindGeneral, CStringW(what) + u"source and destination are the same");
            exists = true;
        } else if (e2 != kNerErrKindNotFound) {
            return NerFail(eErr, sErr, e2, CStringW(what) + u"lookup destination: " + s2);
        }
    }
    // The store keeps native documents under stub names, so the name for the service is worked out
    // with the source item at hand and not taken straight from the path.
    const CStringW name = GoogleServiceName(LastComponent(to), source);
    NerHttpTxn txn;
    GoogleDriveItem result;
    if (bMove) {
        txn.m_sVerbA = "PATCH";
        txn.m_sUriA = "/drive/v3/files/" + source.id;
        // From "a/x" to "a/y" no parents are sent, only the new name. From "a/x" to "b/x" the
        // parents change and the body is an empty object; from "a/x" to "b/y" both are sent.
        if (sourceParent.id == destParent.id)
            txn.m_sUriA += CStringA("?fields=") + kGDriveItemFields;
        else
            txn.m_sUriA += "?removeParents=" + sourceParent.id + "&addParents=" + destParent.id + "&fields=" +
                           kGDriveItemFields;
        txn.m_sReqHeadersA = "Content-Type: application/json\r\n";
        if (LastComponent(from) == LastComponent(to)) {
            txn.m_sReqBodyA = "{ }";
        } else {
            // The metadata writer escapes the name; only its "name" member is wanted here.
            CStringA meta;
            if (!destParent.MakeUploadMetadata(name, CStringA(), meta, eErr, sErr))
                return false;
            // From {"name":"y","mimeType":... the cut keeps "name":"y" and puts braces around it.
            // This relies on the writer placing mimeType directly after name, so a change to that
            // order must be followed here. Quotes inside the file name are escaped and cannot
            // match either search text.
            const int at = meta.Find("\"name\":");
            const int end = meta.Find(",\"mimeType\":");
            txn.m_sReqBodyA = "{" + meta.Mid(at, end - at) + "}";
        }
        if (!GDriveJsonRequest(0, txn, result, eErr, sErr))
            return false;
        if (!RecordItem(result, u"move file", eErr, sErr))
            return false;
    } else {
        CStringA meta;
        if (!destParent.MakeUploadMetadata(name, CStringA(), meta, eErr, sErr)) {
            sErr = u"copy file: prepare metadata: " + sErr;
            return false;
        }
        txn.m_sVerbA = "POST";
        // The copy is a new item with an id of its own, whereas the move above patches the source
        // under its existing id.
        txn.m_sUriA = "/drive/v3/files/" + source.id + "/copy?fields=" + kGDriveItemFields;
        txn.m_sReqHeadersA = "Content-Type: application/json; charset=UTF-8\r\n";
        txn.m_sReqBodyA = meta;
        if (!GDriveJsonRequest(0, txn, result, eErr, sErr))
            return false;
        if (!RecordItem(result, u"copy file", eErr, sErr))
            return false;
    }
    // The service keeps two items of one name: the old destination goes only once the new one
    // stands, so that a failed copy or move leaves it as it was.
    if (exists) {
        // With parents A and B and the destination in A, only the link to A is given up and the
        // item lives on in B; with a single parent the item itself is deleted. If this fails, the
        // new file already exists next to the old one under the same name.
        if (!DeleteById(existing, existing.parents.size() >= 2 ? destParent.id : CStringA(), eErr, sErr)) {
            sErr = CStringW(what) + u"removing the replaced destination: " + sErr;
            return false;
        }
        GoogleDriveCacheLock lock;
        bool found = false;
        if (GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), nullptr, lock, found, eErr, sErr)) {
            if (existing.parents.size() >= 2) {
                // Mirrors in the store what was just done on the service: the item loses this one
                // parent but keeps the others.
                existing.parents.erase(std::remove(existing.parents.begin(), existing.parents.end(), destParent.id),
                                       existing.parents.end());
                store->UpdateItem(RootId(), existing, eErr, sErr);
            } else {
                store->RemoveItem(RootId(), existing);
            }
        }
    }
    return true;
}

bool GoogleDriveFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return CopyOrMove(true, sFrom, sTo, eErr, sErr);
}

bool GoogleDriveFileSys::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return CopyOrMove(false, sFrom, sTo, eErr, sErr);
}

// The first refresh lets DeleteItem resolve the path against the current state of the drive.
bool GoogleDriveFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!OpenCacheFile(true, eErr, sErr) || !DeleteItem(sPath, false, eErr, sErr))
        return false;
    // The next refresh brings the removal too; the store learns it now so that a listing right
    // after the delete does not show the file.
    return OpenCacheFile(true, eErr, sErr);
}

bool GoogleDriveFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    // An empty relative path is the root, and it is refused before any request is made.
    if (GetRelativePath(sPath).IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"refusing to delete the root folder of the drive");
    if (!OpenCacheFile(true, eErr, sErr))
        return false;
    {
        // The service deletes a folder with everything in it: a folder that still holds
        // something is refused, so that nothing the caller did not name is lost.
        GoogleDriveItem item;
        // Held only for this block; it is released before DeleteItem sends its request.
        GoogleDriveCacheLock lock;
        bool found = false;
        GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr);
        if (store == nullptr || !store->LookupPath(RootId(), GetRelativePath(sPath), item, eErr, sErr))
            return false;
        // The check covers folders with fewer than two parents. A folder that also hangs under
        // another parent, or an item that is no folder, goes on to DeleteItem without it.
        if (item.IsFolder() && item.parents.size() < 2 && store->HasChildren(item.id))
            return NerFail(eErr, sErr, kNerErrKindNotEmpty, u"folder not empty: " + sPath);
    }
    if (!DeleteItem(sPath, true, eErr, sErr))
        return false;
    return OpenCacheFile(true, eErr, sErr);
}

// An existing folder counts as success, with m_bCreatedAlready telling the caller that it was not
// made now; an existing file is an error. Quick mode looks the parent up first, while the store is
// asked for it only when the item is missing, as it is not needed otherwise.
bool GoogleDriveFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const CStringW rel = GetRelativePath(sPath);
    GoogleDriveItem item, parent;
    bool exists = false;
    if (m_bQuickMode) {
        NerFileInfo info;
        if (!LookupPath(ParentOf(rel), parent, info, eErr, sErr)) {
            sErr = u"quick parent item lookup: " + sErr;
            return false;
        }
        DWORD e2 = 0;
        CStringW s2;
        if (LookupPath(rel, item, info, e2, s2))
            exists = true;
        else if (e2 != kNerErrKindNotFound)
            return NerFail(eErr, sErr, e2, u"quick item lookup: " + s2);
    } else {
        if (!OpenCacheFile(true, eErr, sErr))
            return false;
        GoogleDriveCacheLock lock;
        bool found = false;
        GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr);
        if (store == nullptr)
            return false;
        DWORD e2 = 0;
        CStringW s2;
        if (store->LookupPath(RootId(), rel, item, e2, s2)) {
            exists = true;
        } else if (e2 != kNerErrKindNotFound) {
            return NerFail(eErr, sErr, e2, s2);
        } else if (!store->LookupPath(RootId(), ParentOf(rel), parent, eErr, sErr)) {
            sErr = u"make folder, parent item: " + sErr;
            return false;
        }
    }
    if (exists) {
        m_bCreatedAlready = item.IsFolder();
        if (item.IsFolder())
            return true;
        return NerFail(eErr, sErr, kNerErrKindExists, u"make folder: file already exists");
    }
    m_bCreatedAlready = false;
    CStringA meta;
    if (!parent.MakeUploadMetadata(LastComponent(rel), kGDriveFolderMime, meta, eErr, sErr)) {
        sErr = u"make folder: prepare metadata: " + sErr;
        return false;
    }
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = CStringA("/drive/v3/files?fields=") + kGDriveItemFields;
    txn.m_sReqHeadersA = "Content-Type: application/json; charset=UTF-8\r\n";
    txn.m_sReqBodyA = meta;
    GoogleDriveItem made;
    if (!GDriveJsonRequest(0, txn, made, eErr, sErr)) {
        sErr = u"make folder: " + sErr;
        return false;
    }
    // Checked before the item is recorded, so a reply of another type never enters the store as
    // the new folder.
    if (!made.IsFolder()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"made.IsFolder()", 0);
        sErr.Format(u"internal error: expected folder, got '%S'!", made.mimeType);
        eErr = kNerErrKindGeneral;
        return false;
    }
    // Quick mode works without a store, so there is nothing to record the folder in.
    return m_bQuickMode || RecordItem(made, u"make folder", eErr, sErr);
}

// Nothing is refreshed on this path, so false is passed and the request goes out even if the store
// already shows the wanted time.
bool GoogleDriveFileSys::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD, DWORD& eErr, CStringW& sErr) {
    return PatchModTime(sPath, nModTime, false, eErr, sErr);
}

bool GoogleDriveFileSys::PatchModTime(const CStringW& sPath, DWORD nModTime, bool bRefreshed, DWORD& eErr,
                                      CStringW& sErr) {
    GoogleDriveItem item;
    if (!Lookup(GetRelativePath(sPath), item, eErr, sErr))
        return false;
    // The store has just read the changes feed: a file that already has the time (an upload
    // that carried it) needs no request, and a change of it by anyone else has reached the store.
    if (bRefreshed && !item.IsFolder() && !item.modifiedTime.IsEmpty()) {
        NerFileInfo now;
        DWORD e2 = 0;
        CStringW s2;
        if (item.FillInfo(now, e2, s2) && now.m_nModTime == nModTime)
            return true;
    }
    CStringA when;
    CStringW timeErr;
    // A time that cannot be written as text ends the call before anything is sent.
    if (!NerFormatIsoTime(nModTime, when, timeErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"setting modifiedTime, convert: time out of range");
    NerHttpTxn txn;
    txn.m_sVerbA = "PATCH";
    txn.m_sUriA = CStringA("/drive/v3/files/") + item.id + "?fields=" + kGDriveItemFields;
    txn.m_sReqHeadersA = "Content-Type: application/json; charset=UTF-8\r\n";
    txn.m_sReqBodyA = "{ \"modifiedTime\": \"" + when + "\" }";
    GoogleDriveItem result;
    // Recording the reply gives the store the new time without waiting for the changes feed.
    return GDriveJsonRequest(0, txn, result, eErr, sErr) && RecordItem(result, u"setting modifiedTime", eErr, sErr);
}

// The monitor is an entry in the store, and this object keeps only its id, drawn from the store's
// counter so that several objects on one store do not clash. The path is kept relative to the
// root.
bool GoogleDriveFileSys::StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    GoogleDriveCacheLock lock;
    bool found = false;
    GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), m_pProgress, lock, found, eErr, sErr);
    if (store == nullptr)
        return false;
    GoogleDriveMonitor m;
    m.id = store->m_nNextMonitorId++;
    m.folderPath = GetRelativePath(sPath);
    store->m_monitors.AddTail(m);
    m_nMonitorId = m.id;
    return true;
}

bool GoogleDriveFileSys::GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) {
    if (m_nMonitorId < 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"not monitoring");
    // Reading the feed here lets changes made by others reach the store before the monitor's list
    // is collected.
    if (!OpenCacheFile(true, eErr, sErr))
        return false;
    GoogleDriveCacheLock lock;
    bool found = false;
    GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), nullptr, lock, found, eErr, sErr);
    if (store == nullptr)
        return false;
    for (POSITION pos = store->m_monitors.GetHeadPosition(); pos != nullptr;) {
        GoogleDriveMonitor& m = store->m_monitors.GetNext(pos);
        if (m.id != m_nMonitorId)
            continue;
        // The gathered changes are appended to the caller's list and then dropped from the
        // monitor, so each is handed out once. Entries already in the caller's list stay.
        for (POSITION c = m.changes.GetHeadPosition(); c != nullptr;)
            changes.AddTail(m.changes.GetNext(c));
        m.changes.RemoveAll();
        return true;
    }
    NerAssertReport(__FILE__, __LINE__, 0, u"monitor found", 0);
    sErr.Format(u"failed to find monitor with ID %lld", static_cast<long long>(m_nMonitorId));
    eErr = kNerErrKindGeneral;
    return false;
}

// Without a monitor this does nothing and succeeds, so it can be called repeatedly.
bool GoogleDriveFileSys::StopMonitoring(DWORD& eErr, CStringW& sErr) {
    if (m_nMonitorId < 0)
        return true;
    GoogleDriveCacheLock lock;
    bool found = false;
    GoogleDriveCacheStore* store = CreateCacheStore(StoreKey(), nullptr, lock, found, eErr, sErr);
    const int64_t id = m_nMonitorId;
    // Forgotten before the store is checked, so that after a failure a second call has nothing
    // left to stop.
    m_nMonitorId = -1;
    if (store == nullptr)
        return false;
    for (POSITION pos = store->m_monitors.GetHeadPosition(); pos != nullptr;) {
        // GetNext moves the position on to the following entry, so the current one is remembered
        // for RemoveAt.
        const POSITION at = pos;
        if (store->m_monitors.GetNext(pos).id == id) {
            store->m_monitors.RemoveAt(at);
            return true;
        }
    }
    sErr.Format(u"failed to find monitor with ID %lld", static_cast<long long>(id));
    eErr = kNerErrKindGeneral;
    return false;
}

} // namespace NER
