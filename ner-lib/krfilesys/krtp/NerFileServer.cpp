// The local server's configuration model: folders, loads with their resets and repairs, saves.
#include "krfilesys/krtp/NerFileServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "krfilesys/krtp/KrIdentities.h"
#include "portable/net/ner-socket-server.h"
#include "platform/atomicfile.h"
#include "platform/errors.h"
#include "platform/osfacts.h"
#include "platform/xdgfolders.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

// Empty until KrCreateServerBookmarksFolder has found the common profile folder. It has no lock of
// its own, so it must be set before other threads read it.
CStringW g_sBookmarksFolder_Machine;

namespace {

// The steady clock does not jump when the system time is set, so the re-check interval in
// FollowUserAccountsEvery cannot stretch or shrink. The value has meaning only as a difference
// between two readings.
int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The common profile folder also holds the machine's protected-data key, whose folder must give
// nothing to others; the server folder and its bookmarks are the server account's alone.
constexpr DWORD kParentFolderMode = kNerAttrUnixMode | 0750;
constexpr DWORD kServerFolderMode = kNerAttrUnixMode | 0700;

// Writes the text as the whole file, through a synced temporary file renamed into place.
bool WriteWholeFile(const CStringW& path, const CStringA& text, mode_t mode, const char16_t* failure,
                    DWORD& eErr, CStringW& sErr) {
    NerAtomicWriteOptions options;
    options.mode = mode;
    options.exactMode = true;
    const int err = NerWriteFileAtomic(NerPathToNative(path).GetString(), text.GetString(),
                                       static_cast<size_t>(text.GetLength()), options);
    if (err == 0)
        return true;
    // The errno value is turned into the Win32-style code that callers compare and show, and the
    // caller's own prefix is put before its text.
    sErr = failure;
    sErr += NerGetErrorTextAndCode(NerErrnoToWin32(err, NerErrnoObject::File), eErr);
    return false;
}

// Makes the folder's parents and the folder itself with its own mode.
bool MakeFolder(const CStringW& folder, DWORD mode, DWORD& eErr, CStringW& sErr) {
    // A folder that is there already is accepted as it stands, and its mode is not changed. The
    // mode argument counts only for a folder made here.
    if (NerIsFolderOrLink(folder))
        return true;
    // Missing parents get the wider parent mode, not the mode asked for the folder itself. A
    // caller that needs a private parent has to make that one first with its own call.
    CStringW parent;
    NerGetParentPath(parent, folder);
    if (!parent.IsEmpty() && !NerCreateFolderPath(parent, kParentFolderMode, eErr, sErr))
        return false;
    if (NerMakeFolder(folder, mode, eErr, sErr))
        return true;
    // Another program made it in the meantime.
    return NerIsFolderOrLink(folder);
}

} // namespace

// On success the result is an absolute folder ending in "/korvelan". On failure sFolder is left
// untouched and sErr holds the reason.
bool KrGetCommonProfileFolder(CStringW& sFolder, CStringW& sErr) {
    std::string path, err;
    if (!NerXdgSpecialFolder(CSIDL_COMMON_APPDATA, path, err)) {
        sErr = u"Failed to get global (All Users) profile folder: ";
        sErr += NerUtf8ToWide(CStringA(err.c_str()));
        return false;
    }
    // The tests and the demo move every machine-wide root of the installation under one folder.
    const char* root = std::getenv("KR_PLATFORM_ROOT");
    // The root is put in front of the whole path: a root of "/tmp/t" and a folder of "/var/lib"
    // give "/tmp/t/var/lib/korvelan". A variable that is set but empty counts as not set.
    if (root != nullptr && *root != 0)
        path = std::string(root) + path;
    sFolder = NerPathFromNative(path.c_str());
    NerRemoveTrailingSlash(sFolder);
    sFolder += u"/korvelan";
    return true;
}

bool KrCreateServerBookmarksFolder(DWORD& eErr, CStringW& sErr) {
    CStringW common;
    if (!KrGetCommonProfileFolder(common, sErr)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    // The global is set before the folders are made, so it names the intended path even when
    // making them fails.
    g_sBookmarksFolder_Machine = common + u"/server/Bookmarks";
    CStringW why;
    // The order matters. If Bookmarks came first, its missing parent "server" would be made by the
    // parent step of MakeFolder with 0750 instead of 0700.
    if (!MakeFolder(common + u"/server", kServerFolderMode, eErr, why) ||
        !MakeFolder(g_sBookmarksFolder_Machine, kServerFolderMode, eErr, why)) {
        NerMainLog().Printf(u"KrCreateServerBookmarksFolder: %s: %s\n", g_sBookmarksFolder_Machine, why);
        sErr = u"Cannot create Bookmarks folder: ";
        return false;
    }
    return true;
}

NerFileServer& KrFileServer() {
    // A function-local static is built on the first call, and the language makes that safe when
    // several threads call at once.
    static NerFileServer server;
    return server;
}

void NerFileServer::SetQuotaManager(IKrDiskQuota* pQuota) {
    // Only the pointer is kept. Accounts already in the table are not registered here; that
    // happens at the next load, or at the next follow that reads a changed file.
    CNerLockGuard guard(&m_csModel);
    m_pQuota = pQuota;
}

bool NerFileServer::ComputeServerFolders(const CStringW& sFolder, DWORD& eErr, CStringW& sErr) {
    CNerLockGuard guard(&m_csModel);
    // Another folder's users file is not the one the table followed.
    m_bUsersStamped = false;
    CStringW folder = sFolder;
    // A folder given by the caller wins, then KR_SERVER_PROFILE, then "server" under the common
    // profile folder.
    if (folder.IsEmpty()) {
        CStringW common;
        if (!KrGetCommonProfileFolder(common, sErr)) {
            eErr = kNerErrKindGeneral;
            return false;
        }
        const char* env = std::getenv("KR_SERVER_PROFILE");
        if (env != nullptr && *env != 0)
            folder = NerPathFromNative(env);
        else
            folder = common + u"/server";
    }
    NerRemoveTrailingSlash(folder);
    m_sServerFolder = folder;
    // A folder that cannot be made leaves no paths of an earlier folder behind.
    m_sSettingsPath.Empty();
    m_sUsersPath.Empty();
    CStringW why;
    if (!MakeFolder(folder, kServerFolderMode, eErr, why)) {
        sErr = u"cannot create server folder: ";
        sErr += why;
        return false;
    }
    m_sSettingsPath = folder + u"/settings.tix";
    m_sUsersPath = folder + u"/users.tix";
    return true;
}

// True means that defaults may be written to the settings path, either because nothing is there or
// because the old file now has another name. False tells LoadSettings to leave the disk alone.
bool NerFileServer::MoveBadSettingsAside(const CStringW& sReason) {
    if (!NerPathExists(m_sSettingsPath))
        return true;
    CStringW stamp;
    // The time goes into the name down to the second, so files set aside at different times are
    // kept side by side.
    NerFormatTime(static_cast<int64_t>(::time(nullptr)), stamp, u"%Y%m%d-%H%M%S");
    CStringW aside = m_sSettingsPath + u".bad-" + stamp;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerMoveFile(m_sSettingsPath, aside, eErr, sErr)) {
        NerMainLog().Printf(
            u"NerFileServer::LoadSettings: cannot keep the unusable settings as %s, defaults are "
            u"not written: %s\n",
            aside, sErr);
        return false;
    }
    NerMainLog().Printf(u"NerFileServer::LoadSettings: unusable settings kept as %s: %s\n", aside, sReason);
    return true;
}

bool NerFileServer::LoadSettings(const CStringW& sDefaultLogPrefix, DWORD& eErr, CStringW& sErr) {
    // The lock is held to the end, and SaveSettings takes it again on the same thread further
    // down. That works only because the model lock is re-entrant.
    CNerLockGuard guard(&m_csModel);
    NerMainLog().Printf(u"NerFileServer::LoadSettings: m_sSettingsPath=%s\n", m_sSettingsPath);
    if (m_sSettingsPath.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"Empty settings path";
        return false;
    }
    const bool admin = NerIsEffectiveRoot();
    CStringW reason;
    // The file is there but not usable: it is kept aside before the defaults replace it.
    bool badFile = false;
    m_Settings.Reset();
    {
        CNerStreamPtr stream;
        DWORD e = 0;
        CStringW s;
        if (!NerOpenReadStream(m_sSettingsPath, false, CStringA(), stream, e, s)) {
            NerMainLog().Printf(u"NerFileServer::LoadSettings: Open Err: %s\n", s);
            // A process without root rights that is refused access learns nothing about the file's
            // contents, so it must neither use defaults nor replace the file. The same refusal as
            // root is handled as an unusable file.
            if (e == kNerErrKindAccess && !admin) {
                eErr = e;
                sErr = u"Cannot read server settings: " + s;
                return false;
            }
            m_Settings.Reset();
            reason = u"Cannot Open Settings.tix File: RESET TO DEFAULT; ";
            // A missing file leaves nothing to keep, so the defaults are simply written. With any
            // other open error there may be contents worth keeping, and the file is moved aside
            // first.
            badFile = e != kNerErrKindNotFound;
        } else {
            if (!m_Settings.GetTix(*stream, e, s)) {
                NerMainLog().Printf(u"NerFileServer::LoadSettings: Read Err: %s\n", s);
                if (e == kNerErrKindAccess && !admin) {
                    // The close gets its own error variables so that its outcome cannot replace
                    // the read error that is reported.
                    DWORD eClose = 0;
                    CStringW sClose;
                    stream->Close(eClose, sClose);
                    eErr = e;
                    sErr = u"Cannot read server settings: " + s;
                    return false;
                }
                // A read that failed midway may have filled some fields already; the reset keeps a
                // mix of file values and defaults from being used.
                m_Settings.Reset();
                reason = u"Cannot Read Settings File: RESET TO DEFAULT; ";
                badFile = true;
            }
            DWORD eClose = 0;
            CStringW sClose;
            stream->Close(eClose, sClose);
        }
    }
    // Only a file that was read without error is judged by its version. SaveSettings writes
    // version 1, so a file it wrote passes this test.
    if (reason.IsEmpty() && m_Settings.m_nVersion < 1) {
        m_Settings.Reset();
        reason = u"Old Version: RESET TO DEFAULT; ";
        badFile = true;
    }

    // The repairs below change only the settings in memory. None of them adds to reason, so on
    // their own they do not cause a save. A connection limit of 0 becomes 512, and a console level
    // of 7 becomes 0.
    NerFileServerSettings& st = m_Settings;
    if (st.m_nMaxConnections == 0)
        st.m_nMaxConnections = 512;
    // 5 adds a line for every request and the dumps of the requests and answers.
    if (st.m_nLogLevel < 0 || st.m_nLogLevel > kNerServerDumpLevel)
        st.m_nLogLevel = 4;
    if (st.m_nConsoleLevel < 0 || st.m_nConsoleLevel > 4)
        st.m_nConsoleLevel = 0;
    if (st.m_sLogFolder.IsEmpty())
        st.m_sLogFolder = m_sServerFolder;
    if (st.m_sLogPrefix.IsEmpty() && !sDefaultLogPrefix.IsEmpty())
        st.m_sLogPrefix = sDefaultLogPrefix;

    // The process and the settings must leave here with the same device id. If the process has
    // none, it takes the one from the settings, or a new one is generated for both. If only the
    // process has one, the settings take it. If the two differ, say X in the process and Y in the
    // settings, both end as Y.
    if (g_sDeviceIdA.IsEmpty()) {
        g_sDeviceIdA = st.m_sDeviceIdA;
        NerMainLog().Printf(u"NerFileServer::LoadSettings: Loaded g_sDeviceIdA=%S\n", g_sDeviceIdA);
        if (st.m_sDeviceIdA.IsEmpty()) {
            KrGenerateDeviceId(st.m_sDeviceIdA);
            g_sDeviceIdA = st.m_sDeviceIdA;
            NerMainLog().Printf(u"NerFileServer::LoadSettings: GENERATED g_sDeviceIdA=%S\n", g_sDeviceIdA);
            // Adding to reason is what triggers the save below; without it a new id would be
            // generated at each start. badFile is not touched, so a good file is rewritten without
            // being moved aside.
            reason += u"Generated and Saved m_sDeviceIdA";
        }
    } else if (st.m_sDeviceIdA.IsEmpty()) {
        st.m_sDeviceIdA = g_sDeviceIdA;
        NerMainLog().Printf(u"NerFileServer::LoadSettings: Previosly Loaded g_sDeviceIdA=%S\n", g_sDeviceIdA);
    } else if (!(g_sDeviceIdA == st.m_sDeviceIdA)) {
        NerMainLog().Printf(
            u"NerFileServer::LoadSettings: Device IDs differ, Settings win !!! g_sDeviceIdA=%S "
            u"m_Settings.m_sDeviceIdA=%S\n",
            g_sDeviceIdA, st.m_sDeviceIdA);
        g_sDeviceIdA = st.m_sDeviceIdA;
    } else {
        NerMainLog().Printf(u"NerFileServer::LoadSettings: Previosly Loaded g_sDeviceIdA=%S\n", g_sDeviceIdA);
    }

    // The machine's name is asked only while the settings hold no computer id. SaveSettings copies
    // the settled id into that field. Both globals must be settled before the save below, because
    // it writes them over the fields in m_Settings.
    CStringW computer = st.m_sComputerId.IsEmpty() ? NerGetComputerName() : st.m_sComputerId;
    KrSanitizeConnectId(computer);
    g_sComputerIdA = NerWideToUtf8(computer);
    NerMainLog().Printf(u"NerFileServer::LoadSettings: Loaded g_sComputerIdA=%S\n", g_sComputerIdA);

    if (!reason.IsEmpty()) {
        // When the bad file cannot be moved, the process runs on the defaults in memory and the
        // file stays where it is.
        if (badFile && !MoveBadSettingsAside(reason)) {
            NerMainLog().Printf(u"NerFileServer::LoadSettings: Save Settings skipped: reason=%s\n", reason);
        } else {
            DWORD e = 0;
            CStringW s;
            // A failed save is only logged, and the load still succeeds, since the settings in
            // memory are complete.
            if (SaveSettings(e, s))
                NerMainLog().Printf(u"NerFileServer::LoadSettings: Saved Settings: reason=%s\n", reason);
            else
                NerMainLog().Printf(u"NerFileServer::LoadSettings: Save Settings ERROR: reason=%s: err=%s\n",
                                    reason, s);
        }
    }
    m_sLoadedFolder = m_sServerFolder;
    return true;
}

namespace {

// Both accounts store the same: the fields the accounts file keeps, their passwords in the clear.
bool SameAccount(const NerFileServerAccount& a, const NerFileServerAccount& b) {
    // PutChangesOnTop relies on this comparison to find unsaved changes. A new stored field has to
    // be added here too, or a change to that field alone is taken for no change and is lost when
    // the file is read again.
    if (!(a.m_sUserID == b.m_sUserID && a.m_sEMail == b.m_sEMail && a.m_sPassword == b.m_sPassword &&
          a.m_bIsAdmin == b.m_bIsAdmin && a.m_sHomeFolder == b.m_sHomeFolder && a.m_sSysUserID == b.m_sSysUserID &&
          a.m_sSysUserFullName == b.m_sSysUserFullName && a.m_sSysUserAuthID == b.m_sSysUserAuthID &&
          a.m_sSysUserPwd == b.m_sSysUserPwd && a.m_bImpersonate == b.m_bImpersonate &&
          a.m_bReadOnly == b.m_bReadOnly && a.m_bProtectSystem == b.m_bProtectSystem &&
          a.m_bRegisterWithMediator == b.m_bRegisterWithMediator && a.m_sSpare2 == b.m_sSpare2 &&
          a.m_nSpare == b.m_nSpare && a.m_nDiskQuota == b.m_nDiskQuota && a.m_bSecretLost == b.m_bSecretLost &&
          a.m_HomeMap.GetCount() == b.m_HomeMap.GetCount()))
        return false;
    // The counts were found equal above, so finding each pair of a in b is enough to prove the
    // maps equal. Without the count test, extra entries in b would go unnoticed.
    for (POSITION pos = a.m_HomeMap.GetStartPosition(); pos != nullptr;) {
        const auto* pair = a.m_HomeMap.GetNext(pos);
        CStringW other;
        if (!b.m_HomeMap.Lookup(pair->m_key, other) || !(other == pair->m_value))
            return false;
    }
    return true;
}

void CopyTable(const NerFileServerAccountMap& from, NerFileServerAccountMap& to) {
    // The target is emptied first, so the two arguments must be different tables.
    to.RemoveAll();
    for (POSITION pos = from.GetStartPosition(); pos != nullptr;) {
        const auto* pair = from.GetNext(pos);
        to.SetAt(pair->m_key, pair->m_value);
    }
}

// Puts onto the file's table what this process changed: the accounts it added or changed from
// what the file held when it last read or wrote it, and the removal of those it deleted.
void PutChangesOnTop(const NerFileServerAccountMap& base, const NerFileServerAccountMap& mine,
                     NerFileServerAccountMap& theirs) {
    // Changes are found by comparing with base, account by account. With base {u1, u2}, mine {u1,
    // u3} and theirs {u1, u2, u4}, u3 is put in, u2 is removed and u4 stays, which gives {u1, u3,
    // u4}. An account changed on both sides is taken whole from mine; its fields are not merged.
    for (POSITION pos = mine.GetStartPosition(); pos != nullptr;) {
        const auto* pair = mine.GetNext(pos);
        const auto* was = base.Lookup(pair->m_key);
        if (was == nullptr || !SameAccount(was->m_value, pair->m_value))
            theirs.SetAt(pair->m_key, pair->m_value);
    }
    for (POSITION pos = base.GetStartPosition(); pos != nullptr;) {
        const auto* pair = base.GetNext(pos);
        // An account that is in the file but not in base was added by another process, so it is
        // not looked at here and survives.
        if (mine.Lookup(pair->m_key) == nullptr)
            theirs.RemoveKey(pair->m_key);
    }
}

// Every writer of users.tix takes this for its read, merge and write; the folder is the
// administrator's, so the wait is for another saving program only.
constexpr int kUsersLockWaitMs = 10000;

} // namespace

NerFileServer::FileStamp NerFileServer::UsersFileStamp() const {
    FileStamp stamp;
    // Taken before the read: a change that ended later is one this read may not have seen.
    m_usersLookedAt = SteadyNanoseconds();
    // Relaxed order is enough because no other data depends on the counter, and UsersStatusReads
    // reads it without the lock.
    m_nUsersStatusReads.fetch_add(1, std::memory_order_relaxed);
    struct stat st {};
    // A failed stat returns the default stamp. Two such stamps compare equal, so a file that stays
    // missing does not look changed.
    if (::stat(NerPathToNative(m_sUsersPath).GetString(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    // A save replaces the file by a rename, which normally shows as another inode even when the
    // size is the same.
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<int64_t>(st.st_size);
    // Seconds and nanoseconds are joined in one number: 2 s and 5 ns give 2000000005.
    stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The status change time also moves when a program writes the file and then sets its
    // modification time back.
    stamp.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

bool NerFileServer::ReadUsersFile(NerFileServerAccountMap& table, bool& bLostSecrets, DWORD& eErr,
                                  CStringW& sErr) const {
    table.RemoveAll();
    bLostSecrets = false;
    CNerStreamPtr stream;
    CStringW s;
    // A missing file fails here like any other open error. Callers tell the two apart by the
    // exists flag of the stamp they took before.
    if (!NerOpenReadStream(m_sUsersPath, false, CStringA(), stream, eErr, s)) {
        sErr = u"Cannot read users file: " + s;
        return false;
    }
    const bool ok = GetTixAccountList(table, *stream, eErr, sErr);
    DWORD eClose = 0;
    CStringW sClose;
    stream->Close(eClose, sClose);
    if (!ok) {
        // A list read only in part is dropped, so no caller can take it for the whole set of
        // accounts.
        table.RemoveAll();
        return false;
    }
    // One account with an unreadable password is enough to mark the whole table, because a save
    // writes all accounts together.
    for (POSITION pos = table.GetStartPosition(); pos != nullptr;) {
        const NerFileServerAccount& acct = table.GetNextValue(pos);
        bLostSecrets = bLostSecrets || acct.m_bSecretLost;
    }
    return true;
}

void NerFileServer::RegisterQuotas() {
    // Called with the model lock held, after the table has been filled. An account with a quota of
    // 0 is registered; one with -1 is not.
    if (m_pQuota == nullptr)
        return;
    for (POSITION pos = m_Accounts.GetStartPosition(); pos != nullptr;) {
        const NerFileServerAccount& acct = m_Accounts.GetNextValue(pos);
        // An account that sets no quota (-1) is not registered: registering it would leave its
        // user no free byte at all.
        if (!acct.m_bIsAdmin && acct.m_nDiskQuota >= 0)
            m_pQuota->SetAccountQuota(acct.m_sUserID, acct.m_sHomeFolder, acct.m_nDiskQuota);
    }
}

bool NerFileServer::LoadUserAccounts(DWORD& eErr, CStringW& sErr) {
    // This starts afresh: changes to the table that were not saved are lost. FollowUserAccounts is
    // the call that keeps them.
    CNerLockGuard guard(&m_csModel);
    NerMainLog().Printf(u"NerFileServer::LoadUserAccounts: m_sUsersPath=%s\n", m_sUsersPath);
    if (m_sUsersPath.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"No users.tix file specified";
        return false;
    }
    m_bUsersStamped = false;
    m_usersBase.RemoveAll();
    // The stamp before the read: a file replaced meanwhile is read again at the next follow.
    const FileStamp stamp = UsersFileStamp();
    m_Accounts.RemoveAll();
    m_bUsersLostSecrets = false;
    // A file that cannot be read is followed all the same: once it changes, it is read again.
    m_usersStamp = stamp;
    m_bUsersStamped = true;
    m_bUsersUnreadable = false;
    if (!ReadUsersFile(m_Accounts, m_bUsersLostSecrets, eErr, sErr)) {
        // Only a file that exists can be unreadable. For a missing one the flag stays false, so
        // that SaveUserAccounts can create it.
        m_bUsersUnreadable = stamp.exists;
        return false;
    }
    // The base is a separate copy taken before anyone edits the table; later differences between
    // the two are this process's own changes.
    CopyTable(m_Accounts, m_usersBase);
    RegisterQuotas();
    return true;
}

bool NerFileServer::FollowUserAccounts(DWORD& eErr, CStringW& sErr) {
    CNerLockGuard guard(&m_csModel);
    // Without a path or a stamp there is nothing to compare with, and the table is left alone.
    if (m_sUsersPath.IsEmpty() || !m_bUsersStamped)
        return true;
    const FileStamp stamp = UsersFileStamp();
    if (stamp == m_usersStamp)
        return true;
    // The file is read into a local table, so a failed read leaves the accounts untouched. The old
    // stamp stays as well, which makes the next follow try again.
    NerFileServerAccountMap theirs;
    bool lost = false;
    // A missing file is not read and gives an empty table. Accounts this process did not change
    // then vanish, while those it added or changed are put back by the merge.
    if (stamp.exists && !ReadUsersFile(theirs, lost, eErr, sErr)) {
        NerMainLog().Printf(u"NerFileServer::FollowUserAccounts: the accounts stay as they were: %s\n", sErr);
        return false;
    }
    // The base is copied before the merge, because the merge alters theirs. Were the merged table
    // the base, unsaved changes would look like saved ones and be dropped at the next follow.
    NerFileServerAccountMap base;
    CopyTable(theirs, base);
    PutChangesOnTop(m_usersBase, m_Accounts, theirs);
    CopyTable(theirs, m_Accounts);
    CopyTable(base, m_usersBase);
    m_usersStamp = stamp;
    m_bUsersLostSecrets = lost;
    m_bUsersUnreadable = false;
    RegisterQuotas();
    NerMainLog().Printf(u"NerFileServer::FollowUserAccounts: read %s again: %d accounts\n", m_sUsersPath,
                        static_cast<int>(m_Accounts.GetCount()));
    return true;
}

bool NerFileServer::LoadSettingsAndUsers(const CStringW& sDefaultLogPrefix, DWORD& eErr, CStringW& sErr) {
    bool needFolders;
    {
        // The lock is taken only for the look at the folder. Each step below takes it again, so
        // other threads may get in between the steps.
        CNerLockGuard guard(&m_csModel);
        needFolders = m_sServerFolder.IsEmpty();
    }
    CStringW s;
    if (needFolders && !ComputeServerFolders(CStringW(), eErr, s)) {
        sErr = u"Cannot compute Server Folders: " + s;
        return false;
    }
    if (!LoadSettings(sDefaultLogPrefix, eErr, s)) {
        sErr = u"Cannot load Server Settings: " + s;
        return false;
    }
    // The users' load has its own error variables, because its failure does not fail this call: a
    // new installation has no users file yet.
    DWORD e = 0;
    CStringW users;
    if (!LoadUserAccounts(e, users))
        NerMainLog().Printf(u"NerFileServer::LoadSettingsAndUsers: Cannot load Server Users: %s\n", users);
    bool empty;
    {
        CNerLockGuard guard(&m_csModel);
        empty = m_Accounts.IsEmpty();
    }
    if (empty)
        NerMainLog().Printf(u"NerFileServer::LoadSettingsAndUsers: No user accounts found. Configure Server "
                            u"before running.\n");
    return true;
}

bool NerFileServer::SaveSettings(DWORD& eErr, CStringW& sErr) {
    CNerLockGuard guard(&m_csModel);
    // The process globals overrule the settings. An id changed only in m_Settings is overwritten
    // here; the globals have to be changed as well.
    m_Settings.m_sDeviceIdA = g_sDeviceIdA;
    CStringW computer = NerUtf8ToWide(g_sComputerIdA);
    KrSanitizeConnectId(computer);
    m_Settings.m_sComputerId = computer;
    NerMainLog().Printf(
        u"NerFileServer::SaveSettings: m_sSettingsPath=%s g_sDeviceIdA=%S g_sComputerIdA=%S\n",
        m_sSettingsPath, g_sDeviceIdA, g_sComputerIdA);
    m_Settings.m_nVersion = 1;
    CStringA text;
    CNerStreamPtr stream;
    NerOpenStringWriteStream(&text, stream);
    CStringW s;
    // The text is built in memory and the stream closed before anything touches the disk, so a
    // failure to format the settings leaves the old file whole. Closing also hands over what the
    // stream may still buffer.
    if (!m_Settings.PutTix(*stream, 0, eErr, s) || !stream->Close(eErr, s)) {
        sErr = u"Cannot write server settings: " + s;
        return false;
    }
    return WriteWholeFile(m_sSettingsPath, text, 0644, u"Cannot write server settings: ", eErr, sErr);
}

bool NerFileServer::SaveUserAccounts(DWORD& eErr, CStringW& sErr) {
    CNerLockGuard guard(&m_csModel);
    NerMainLog().Printf(u"NerFileServer::SaveUserAccounts: m_sUsersPath=%s\n", m_sUsersPath);
    // The read, the merge and the write under the file's lock: no other saving program writes
    // between them.
    const int lock = NerLockFileWithin(NerPathToNative(m_sUsersPath + u".lock").GetString(), kUsersLockWaitMs);
    if (lock < 0) {
        sErr = u"Cannot store accounts details: cannot lock " + m_sUsersPath + u".lock: ";
        // A negative result is an errno value with its sign turned, so it is negated before the
        // conversion.
        sErr += NerGetErrorTextAndCode(NerErrnoToWin32(-lock, NerErrnoObject::File), eErr);
        return false;
    }
    // Closing the descriptor gives up the lock on every return below. The object is made after the
    // guard, so it is destroyed first and the file lock ends before the model lock.
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};
    // Changes other processes saved are merged in before writing. When the changed file cannot be
    // read the save stops, since writing would discard its contents.
    if (!FollowUserAccounts(eErr, sErr)) {
        sErr = u"Cannot store accounts details: " + sErr;
        return false;
    }
    // These flags are tested after the follow because it can change them: a file repaired in the
    // meantime clears them, and one that now holds an unreadable password sets the first.
    if (m_bUsersLostSecrets || m_bUsersUnreadable) {
        eErr = kNerErrKindGeneral;
        sErr = m_bUsersUnreadable
                   ? u"Cannot store accounts details: the users file cannot be read; it is left as it is"
                   : u"Cannot store accounts details: the users file holds passwords this program cannot read; "
                     u"it is left as it is";
        return false;
    }
    CStringA text;
    CNerStreamPtr stream;
    NerOpenStringWriteStream(&text, stream);
    if (!PutTixAccountList(m_Accounts, *stream, 0, eErr, sErr) || !stream->Close(eErr, sErr))
        return false;
    if (!WriteWholeFile(m_sUsersPath, text, 0600, u"Cannot store accounts details: ", eErr, sErr))
        return false;
    // The file now holds exactly this table, so it becomes the new base and nothing counts as
    // unsaved any more. The stamp is taken while the file lock is still held; with the old stamp
    // the next follow would take this write for a foreign change.
    CopyTable(m_Accounts, m_usersBase);
    m_usersStamp = UsersFileStamp();
    m_bUsersStamped = true;
    return true;
}

bool NerFileServer::SaveSettingsAndUsers(DWORD& eErr, CStringW& sErr) {
    if (!ComputeServerFolders(CStringW(), eErr, sErr))
        return false;
    CStringW s;
    if (!SaveSettings(eErr, s)) {
        sErr = u"Cannot save Server Settings: " + s;
        return false;
    }
    // The settings are on disk by now, and a failure here does not undo them.
    if (!SaveUserAccounts(eErr, s)) {
        sErr = u"Cannot save Server Users: " + s;
        return false;
    }
    return true;
}

bool NerFileServer::GetUser(const CStringW& sUserId, NerFileServerAccount& account, CStringW& sErr) {
    CNerLockGuard guard(&m_csModel);
    DWORD eFollow = 0;
    CStringW sFollow;
    // The result is ignored on purpose: when the changed file cannot be read, the look-up is
    // answered from the table as it was.
    FollowUserAccounts(eFollow, sFollow);
    if (m_Accounts.Lookup(sUserId, account))
        return true;
    sErr.Format(u"User %s not found", sUserId);
    return false;
}

void NerFileServer::FollowUserAccountsEvery(int32_t nRecheckMs) {
    CNerLockGuard guard(&m_csModel);
    // The cast comes before the multiplication because 3000 ms is already 3000000000 ns, too much
    // for 32 bits. An interval of 0 checks the file at each call. The time is noted even when the
    // read then fails, so a broken file is tried once an interval, not at each request.
    if (SteadyNanoseconds() - m_usersLookedAt < static_cast<int64_t>(nRecheckMs) * 1000000)
        return;
    DWORD eFollow = 0;
    CStringW sFollow;
    FollowUserAccounts(eFollow, sFollow);
}

bool NerFileServer::GetRecentUser(const CStringW& sUserId, int32_t nRecheckMs, NerFileServerAccount& account,
                                  CStringW& sErr) {
    CNerLockGuard guard(&m_csModel);
    // The lock is held over both the follow and the look-up, so no other thread can change the
    // table between them.
    FollowUserAccountsEvery(nRecheckMs);
    if (m_Accounts.Lookup(sUserId, account))
        return true;
    sErr.Format(u"User %s not found", sUserId);
    return false;
}

bool NerFileServer::AddUser(const NerFileServerAccount& account, CStringW& sErr) {
    CNerLockGuard guard(&m_csModel);
    DWORD eFollow = 0;
    CStringW sFollow;
    // Following first lets an account that another process has just saved count as a duplicate.
    // The new account is only in memory until SaveUserAccounts runs.
    FollowUserAccounts(eFollow, sFollow);
    if (m_Accounts.Lookup(account.m_sUserID) != nullptr) {
        sErr.Format(u"User '%s' exists already", account.m_sUserID);
        return false;
    }
    m_Accounts.SetAt(account.m_sUserID, account);
    return true;
}

void NerFileServer::DeleteAllUsers() {
    CNerLockGuard guard(&m_csModel);
    // Only the table is emptied, not m_usersBase. The next merge therefore sees the missing
    // accounts as deleted by this process and removes them from the file's table, while accounts
    // another process added since the last read remain.
    m_Accounts.RemoveAll();
}

} // namespace NER
