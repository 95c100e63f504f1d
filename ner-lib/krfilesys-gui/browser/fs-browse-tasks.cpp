/*
 * Runs the slow file system work behind a folder browser as tasks: listing servers, connecting to
 * a root, listing a folder and closing file systems. Work leaves its results in the task's members
 * and returns true, or returns false with an error code and text. The first three tasks report to
 * the caller's progress sink, or to one of their own when given none, and Cancel asks that same
 * sink to stop. A listing either fills the task's members in one go or passes described parts
 * through CListingFeed, whose lock guards the queue between the listing and the window that takes
 * the parts.
 */
#include "krfilesys-gui/browser/fs-browse-tasks.h"

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrCopyRoutines.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "platform-gui/api/win-user.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"

namespace NER {

namespace {

constexpr const char* kSource = "fs-async";
// The folder-kind flag of an item that is a disk: it has no owner to show.
constexpr DWORD kFolderKindDisk = 4;

// While a task works on a file system the file system reports to (and stops through) the task's
// sink; a sink of the task's own is taken back afterwards, since the file system outlives the
// task and must not keep a sink that goes with it.
class TaskSinkScope {
public:
    // SetProgress hands back the sink it replaces, which is kept for the destructor. The file
    // system must not be null and must outlive this scope.
    TaskSinkScope(KrFileSys* pFS, ICopyProgress* pSink, const ICopyProgress* pOwn)
        : m_pFS(pFS), m_pSink(pSink), m_pOwn(pOwn) {
        m_pPrevious = m_pFS->SetProgress(pSink);
    }
    ~TaskSinkScope() {
        // A sink that came from the caller stays set on the file system. If the previous sink is
        // already the task's own, as after the connect in CRootConnectTask, putting it back would
        // leave a pointer into a finished task, so null is set instead.
        if (m_pSink == m_pOwn)
            m_pFS->SetProgress(m_pPrevious == m_pOwn ? nullptr : m_pPrevious);
    }
    TaskSinkScope(const TaskSinkScope&) = delete;
    TaskSinkScope& operator=(const TaskSinkScope&) = delete;

private:
    KrFileSys* m_pFS;
    ICopyProgress* m_pSink;
    const ICopyProgress* m_pOwn;
    ICopyProgress* m_pPrevious = nullptr;
};

void HardStop(ICopyProgress* pProgress) {
    if (pProgress != nullptr)
        pProgress->RequestStop(true, "requested by user");
}

} // namespace

// Makes the entry a plain folder; attributes it held before are dropped.
void KrSetFolderEntry(NerFileInfo& info) {
    info.SetIsFolder();
    info.m_nAttrs = 0;
}

// --- servers ------------------------------------------------------------------------------------

CListServersTask::CListServersTask(const KrFolderCoords& location, ICopyProgress* pProgress)
    : m_location(location), m_pProgress(pProgress != nullptr ? pProgress : &m_ownStop) {}

CStringW CListServersTask::Describe() {
    CStringW text;
    text.Format(u"Getting servers list for filesystem '%s'",
                NerMaskUrlPasswords(m_location.m_Eff_Conn.m_sUrl));
    return text;
}

void CListServersTask::Cancel() {
    HardStop(m_pProgress);
}

bool CListServersTask::Work(DWORD& eErr, CStringW& sErr) {
    NerMainLog().Printf(u"CListServersTask\n");
    KrConnectInfo& conn = m_location.m_Eff_Conn;
    const CStringW url = conn.m_sUrl;
    m_fs = KrCreateFileSysForUrl(url);
    if (!m_fs) {
        sErr = u"Bad File System at " + NerMaskUrlPasswords(url);
        eErr = kNerErrKindGeneral;
        return false;
    }
    // Asked before the sign-in below, so the user is not prompted for a file system that could not
    // list servers anyway.
    if (!m_fs->GetFSpropBool(kKrPropListsServers)) {
        sErr.Format(u"File System %s cannot list servers.", NerMaskUrlPasswords(url));
        eErr = kNerErrKindGeneral;
        return false;
    }
    if (m_fs->GetFSpropBool(kKrPropBrowserSignIn) || m_fs->GetFSpropBool(kKrPropBlockCompare)) {
        // The sign-in works on conn itself and may put another user ID in it, so the connection
        // and user are copied first; the account link below needs the old ones.
        const KrConnectInfo kept = conn;
        const CStringW keptUser = conn.m_sUserID;
        if (!m_fs->GetCredentialsFromUser(conn, m_hParentWnd, m_pProgress, eErr, sErr))
            return false;
        CStringA sKeyA;
        if (!KrAccounts().SaveAccount(conn, sKeyA, eErr, sErr))
            return false;
        // If "user1" was given and the sign-in ends as "user2", the change is reported and the old
        // connection is linked to "user2". With no user given at the start there is nothing to
        // link.
        if (!keptUser.IsEmpty() && keptUser != conn.m_sUserID) {
            if (m_pProgress != nullptr)
                m_pProgress->Message(2, u"UserId changed from " + keptUser + u" to " + conn.m_sUserID);
            KrConnectInfo old = kept;
            // The link has error variables of its own: its failure is only logged, and must not
            // leave an error in eErr and sErr when the task goes on to succeed.
            DWORD eLink = 0;
            CStringW sLink;
            if (!KrAccounts().SetAccountLink(old, conn.m_sUserID, eLink, sLink))
                NerMainLog().Printf(u"CListServersTask::ExecTask: SetAccountLink: err=%s\n", sLink);
        }
    }
    if (!m_fs->ListServers(conn, m_servers, m_pProgress, eErr, sErr))
        return false;
    NerMainLog().Printf(u"CListServersTask: listed %d servers\n", static_cast<int>(m_servers.GetCount()));
    return true;
}

// --- root connect ---------------------------------------------------------------------------------

CRootConnectTask::CRootConnectTask(const KrFolderCoords& location, ICopyProgress* pProgress)
    : m_location(location), m_pProgress(pProgress != nullptr ? pProgress : &m_ownStop) {}

CStringW CRootConnectTask::Describe() {
    CStringW text;
    text.Format(u"Connecting to the root of '%s'", NerMaskUrlPasswords(m_location.m_Eff_Conn.m_sUrl));
    return text;
}

void CRootConnectTask::Cancel() {
    HardStop(m_pProgress);
}

bool CRootConnectTask::Work(DWORD& eErr, CStringW& sErr) {
    NerMainLog().Printf(u"CRootConnectTask: url=%s\n", NerMaskUrlPasswords(m_location.m_Eff_Conn.m_sUrl));
    // Copied before the connect, which is handed m_location, so that SaveLogin below gets the
    // login as it stood when the task started.
    const KrConnectInfo typed = m_location.m_Eff_Conn;
    KrFileSys* pMade = nullptr;
    const bool connected = KrResolveConnectFS(pMade, m_location, m_pProgress, eErr, sErr);
    KrFileSysPtr fs(pMade); // adopted either way: a failed connect may still leave an instance
    if (!connected)
        return false;
    // A login is kept only when the caller asked for it, the file system needs one and a password
    // was given; an empty password is not stored.
    if (m_bKeepLogin && fs->GetFSpropBool(kKrPropNeedsLogin) && !typed.GetPasswordPlain().IsEmpty()) {
        CStringA sKeyA;
        DWORD eKeep = 0;
        CStringW sKeep;
        // The location is open either way; the store's refusal is only logged.
        if (!KrAccounts().SaveLogin(typed, sKeyA, eKeep, sKeep))
            NerMainLog().Printf(u"CRootConnectTask: the login is not kept: %s\n", sKeep);
    }
    // The connect kept the task's sink; the scope gives a sink of the task's own back.
    TaskSinkScope sink(fs.Get(), m_pProgress, &m_ownStop);
    // A stop requested during the connect ends the task here, before m_fs is set. Later steps can
    // still fail with m_fs already set, so the result of Work, not m_fs, tells whether the task
    // succeeded.
    if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
        return false;
    m_fs = fs;

    KrSetFolderEntry(m_folderInfo);
    DWORD eInfo = 0;
    CStringW sInfo;
    // The empty path means the current root, which at this point is still the folder the location
    // names. A folder that is not found does not fail the task; other errors do.
    if (!m_fs->GetInfo(CStringW(), m_folderInfo, eInfo, sInfo)) {
        if (eInfo != kNerErrKindNotFound) {
            eErr = eInfo;
            sErr = sInfo;
            return false;
        }
        // The failed query may have filled some fields, so the entry is cleared and made a plain
        // folder again.
        m_folderInfo.Clear();
        KrSetFolderEntry(m_folderInfo);
    }
    // Must be read before SetRootDir, because m_sRelPath is worked out from the full URL before
    // and after the root moves.
    const CStringW firstUrl = m_fs->MakeFullUrl(CStringW());
    const KrFolderOptions& opts = m_location.m_Eff_Opts;
    // With file or path encryption on, the root is left where it is, so the two URLs are compared
    // without a move between them.
    if (!opts.bEncryptFiles && !opts.bEncryptPaths && !m_fs->SetRootDir(CStringW(), eErr, sErr))
        return false;
    eInfo = 0;
    sInfo.Empty();
    m_bRootValid = m_fs->GetInfo(CStringW(), m_rootInfo, eInfo, sInfo);
    // Not found is accepted here too, so m_bRootValid is true whenever Work returns true.
    if (!m_bRootValid) {
        if (eInfo != kNerErrKindNotFound) {
            eErr = eInfo;
            sErr = sInfo;
            return false;
        }
        m_bRootValid = true;
    }
    const CStringW rootUrl = m_fs->MakeFullUrl(CStringW());
    CStringW rest;
    if (NerStripPrefixNoCase(firstUrl, rootUrl, rest))
        m_sRelPath = rest;
    else
        NerAssertReport(kSource, 610, 0, u"false", 1);
    return true;
}

// --- listing ------------------------------------------------------------------------------------------

CListDirTask::CListDirTask(const KrFileSysPtr& fs, const CStringW& sPath, int nCallerFlag,
                           ICopyProgress* pProgress)
    : m_fs(fs), m_sPath(sPath), m_nCallerFlag(nCallerFlag),
      m_pProgress(pProgress != nullptr ? pProgress : &m_ownStop) {}

CStringW CListDirTask::Describe() {
    // Only a connected file system is asked for the full target path; otherwise the path is shown
    // as it was given.
    CStringW shown = m_sPath;
    if (m_fs && m_fs->IsConnected())
        shown = m_fs->MakeTargetPath(m_sPath);
    CStringW text;
    text.Format(u"Listing '%s'", NerMaskUrlPasswords(shown));
    return text;
}

void CListDirTask::Cancel() {
    HardStop(m_pProgress);
}

bool CListDirTask::Work(DWORD& eErr, CStringW& sErr) {
    if (!m_fs) {
        sErr = u"No File System";
        eErr = kNerErrKindGeneral;
        return false;
    }
    TaskSinkScope sink(m_fs.Get(), m_pProgress, &m_ownStop);
    NerMainLog().Printf(u"CListDirTask: List Folder: %s\n", NerMaskUrlPasswords(m_fs->MakeFullUrl(m_sPath)));
    size_t nItems = 0;
    // With a feed the items go out part by part and m_listing and m_owners stay unfilled; without
    // one the whole listing ends up in those two members.
    if (m_pFeed) {
        const HWND hWnd = m_hParentWnd;
        auto onPart = [this, hWnd, &nItems](CNerList<NerFileInfo>& items, DWORD& e, CStringW& s) {
            auto part = std::make_unique<CListingFeed::Part>();
            // The swap takes the items without copying and leaves the lister an empty list. The
            // part is described before Put, since the window may take it as soon as it is queued.
            part->items.Swap(items);
            if (!DescribeItems(part->items, part->owners, e, s))
                return false;
            nItems += part->items.GetCount();
            // One message stands for every part that comes before the window takes them.
            if (m_pFeed->Put(std::move(part)) && hWnd != nullptr)
                ::PostMessageW(hWnd, kKrMsgFolderPart, 0, reinterpret_cast<LPARAM>(m_pFeed.get()));
            return true;
        };
        if (!m_fs->ListDirInParts(m_sPath, onPart, eErr, sErr))
            return false;
    } else {
        if (!m_fs->ListDir(m_sPath, m_listing, eErr, sErr) || !DescribeItems(m_listing, m_owners, eErr, sErr))
            return false;
        nItems = m_listing.GetCount();
    }
    NerMainLog().Printf(u"CListDirTask: ret OK: %d items\n", static_cast<int>(nItems));
    return true;
}

// Adds link targets and owners to items already listed, for a part or for a whole listing. A link
// or owner that cannot be read does not fail the listing; a stop seen while reading owners does.
bool CListDirTask::DescribeItems(CNerList<NerFileInfo>& items, CNerMap<CStringW, CStringW>& owners, DWORD& eErr,
                                 CStringW& sErr) {
    if (m_fs->GetFSpropBool(kKrPropLinks)) {
        CStringW folder = m_sPath;
        NerAddTrailingSlash(folder);
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            NerFileInfo& item = items.GetNext(pos);
            if (!item.m_bLink)
                continue;
            const CStringW full = folder + item.m_sName;
            CStringW target;
            bool bUnresolved = false;
            DWORD eLink = 0;
            CStringW sLink;
            // On failure the error text takes the target's place in the comment, so the user sees
            // why the link does not resolve.
            if (!m_fs->GetLinkInfo(full, target, bUnresolved, eLink, sLink))
                target.Format(u"Error: %s", sLink);
            item.m_sComment = target;
            if (bUnresolved && item.m_bFolder)
                KrSetFolderEntry(item);
            DWORD eKind = 0;
            CStringW sKind;
            KrResolveLinkKind(m_fs.Get(), full, item, eKind, sKind);
        }
    }
    if (m_bReadOwners && m_fs->GetFSpropBool(kKrPropOwners)) {
        bool bStopped = false;
        // Returning false asks GetFolderOwners to end early. bStopped remembers that, and
        // CheckStop has by then filled eErr and sErr for the caller.
        auto onOwner = [&](const CStringW& sName, const CStringW& sOwner) {
            owners.SetAt(sName, sOwner);
            bStopped = m_pProgress->CheckStop(eErr, sErr);
            return !bStopped;
        };
        // True means the owners were read for the folder as a whole, and only a stop makes that a
        // failure. On false they are asked for one by one below, overwriting entries already set.
        if (m_fs->GetFolderOwners(m_sPath, items, onOwner))
            return !bStopped;
        CStringW folder = m_sPath;
        NerAddTrailingSlash(folder);
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& item = items.GetNext(pos);
            if ((item.m_nVolFlags & kFolderKindDisk) != 0)
                continue;
            // Checked before each query, as every item costs a separate call to the file system.
            if (m_pProgress->CheckStop(eErr, sErr))
                return false;
            CStringW owner;
            DWORD eOwner = 0;
            CStringW sOwner;
            if (m_fs->GetFileOwner(folder + item.m_sName, owner, eOwner, sOwner))
                owners.SetAt(item.m_sName, owner);
        }
    }
    return true;
}

// True only when the queue was empty, which tells the caller to post a message. Three parts put
// before a Take return true, false, false. The test and the push share one lock, so a Take cannot
// come between them.
bool CListingFeed::Put(std::unique_ptr<Part> part) {
    std::lock_guard<std::mutex> guard(m_lock);
    const bool bWasEmpty = m_parts.empty();
    m_parts.push_back(std::move(part));
    return bWasEmpty;
}

// When bMore comes back true the taker must call again by itself: the queue is not empty, so the
// next Put returns false and no new message is posted.
std::vector<std::unique_ptr<CListingFeed::Part>> CListingFeed::Take(size_t maxItems, bool& bMore) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::unique_ptr<Part>> taken;
    size_t items = 0, n = 0;
    // The first part is taken whatever its size, or one larger than maxItems would block the queue
    // for good. With maxItems 100 and parts of 60, 30 and 20, the first two go (90) and the third
    // waits, as 110 is not below 100. A sum of exactly 100 waits too.
    while (n < m_parts.size() && (n == 0 || items + m_parts[n]->items.GetCount() < maxItems))
        items += m_parts[n++]->items.GetCount();
    taken.assign(std::make_move_iterator(m_parts.begin()), std::make_move_iterator(m_parts.begin() + n));
    m_parts.erase(m_parts.begin(), m_parts.begin() + n);
    bMore = !m_parts.empty();
    return taken;
}

// --- closing -------------------------------------------------------------------------------------------

bool CDisconnectTask::AddFileSys(KrFileSysPtr& fs) {
    // The list takes its reference before the caller's is released, so the file system stays alive
    // in between.
    m_fileSystems.AddTail(fs);
    fs.Release();
    return true;
}

CStringW CDisconnectTask::Describe() {
    CStringW text;
    text.Format(u"Disconnecting %d filesystem(s)", static_cast<int>(m_fileSystems.GetCount()));
    return text;
}

// Reports no errors and returns true in every case. Null entries are skipped, and the list's
// references are dropped only after all the file systems have been closed.
bool CDisconnectTask::Work(DWORD&, CStringW&) {
    for (POSITION pos = m_fileSystems.GetHeadPosition(); pos != nullptr;) {
        KrFileSysPtr& fs = m_fileSystems.GetNext(pos);
        if (fs)
            fs->Close();
    }
    m_fileSystems.RemoveAll();
    return true;
}

} // namespace NER
