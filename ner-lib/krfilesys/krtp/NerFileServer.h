// NerFileServer: the model of the local server's configuration, its settings and its user
// accounts, kept in the server folder as "settings.tix" and "users.tix". Every program holds one
// (KrFileServer()) for its whole run: the server program keeps it as its context, the setup
// changes and saves it, and every program that starts the file-system layer loads it once to
// learn the installation's device id and computer id.
//
// Folders: the server folder is KR_SERVER_PROFILE when that names one, else the common profile
// folder's "server" (the common profile folder is /var/lib/korvelan, under KR_PLATFORM_ROOT when
// that is set). The server folder is made 0700 by the account that makes it (root in an
// installation); the folders made above it 0750. The server bookmarks folder is always the common profile
// folder's "server/Bookmarks".
//
// Files: both are replaced whole through a temporary file that is synced and renamed, so a crash
// leaves the old file or the new one. users.tix is 0600 and holds the account passwords
// protected for the machine; settings.tix holds no clear secret. A settings file that cannot be
// read, or that is of an older format, is renamed to "settings.tix.bad-<date>" before the
// defaults are written in its place; when it cannot be renamed aside, the defaults are used and
// nothing is written. A users file in which a password could not be read (NerFileServerAccount)
// is never written back by this process: that would lose the password.
//
// The account table follows users.tix while a program runs: another process (kr-server's account
// commands, a hand edit) may change the file at any time. FollowUserAccounts reads the file again
// when it is not the one this process last read or wrote, and puts back on top the changes this
// process made to the table since and has not saved; a save does the same under the file's lock
// ("users.tix.lock" beside it, which every saving process takes) before it writes, so it never
// writes back an account another process deleted, nor drops one it added, unless this process
// changed that very account itself.
//
// Threads: the model lock (re-entrant) is held by every load and save for its whole run; the
// combined loads and saves take it step by step. The account table is reached only under it.
#pragma once

#include <atomic>

#include "krfilesys/krtp/KrDiskQuota.h"
#include "krfilesys/krtp/NerFileServerSettings.h"
#include "portable/collections/ner-lock.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The common profile folder of the installation, without a trailing "/". False with
// "Failed to get global (All Users) profile folder: " and the reason.
bool KrGetCommonProfileFolder(CStringW& sFolder, CStringW& sErr);
// Makes the server bookmarks folder and sets g_sBookmarksFolder_Machine. False with "Cannot create
// Bookmarks folder: " (the folder's own error is logged).
bool KrCreateServerBookmarksFolder(DWORD& eErr, CStringW& sErr);
// Set by KrCreateServerBookmarksFolder at start-up, read afterwards.
extern CStringW g_sBookmarksFolder_Machine;

class NerFileServer {
public:
    NerFileServer() = default;
    NerFileServer(const NerFileServer&) = delete;
    NerFileServer& operator=(const NerFileServer&) = delete;

    // Sets the server folder (computed when empty), creates it and sets the two file paths.
    bool ComputeServerFolders(const CStringW& sFolder, DWORD& eErr, CStringW& sErr);
    // Reads settings.tix with its resets and repairs and settles the process's device id and
    // computer id; saves when it had to reset or generate. An access refusal in a process that
    // is not an administrator fails with "Cannot read server settings: ".
    bool LoadSettings(const CStringW& sDefaultLogPrefix, DWORD& eErr, CStringW& sErr);
    // Reads users.tix into the account table and registers the quotas of the accounts that are
    // not administrators and set one.
    bool LoadUserAccounts(DWORD& eErr, CStringW& sErr);
    // Folders when not yet computed, settings, then users (whose failure is only logged).
    bool LoadSettingsAndUsers(const CStringW& sDefaultLogPrefix, DWORD& eErr, CStringW& sErr);
    bool SaveSettings(DWORD& eErr, CStringW& sErr);
    bool SaveUserAccounts(DWORD& eErr, CStringW& sErr);
    // The table brought up to users.tix (see the file comment); true when it follows the file,
    // false with the reason when the file changed but could not be read (the table stays as it
    // was). A missing file holds no account.
    bool FollowUserAccounts(DWORD& eErr, CStringW& sErr);
    // Recomputes the folders, then writes both files.
    bool SaveSettingsAndUsers(DWORD& eErr, CStringW& sErr);

    // The account table, each call under the model lock (the server's worker threads use the
    // same table). GetUser copies the account of exactly this UserID; false with "User %s not
    // found". AddUser stores a copy under the record's UserID; false with "User '%s' exists
    // already" when one is there, which stays as it was.
    bool GetUser(const CStringW& sUserId, NerFileServerAccount& account, CStringW& sErr);
    // FollowUserAccounts for a server's requests: users.tix's status is read again only when it
    // was last read nRecheckMs milliseconds ago or longer, so a change another process made
    // counts for every look-up that starts that long after it, and a stream of requests reads
    // the status once an interval rather than once or twice a request. GetRecentUser is GetUser
    // after it.
    void FollowUserAccountsEvery(int32_t nRecheckMs);
    bool GetRecentUser(const CStringW& sUserId, int32_t nRecheckMs, NerFileServerAccount& account,
                       CStringW& sErr);
    // How often users.tix's status has been read.
    uint64_t UsersStatusReads() const { return m_nUsersStatusReads.load(std::memory_order_relaxed); }
    bool AddUser(const NerFileServerAccount& account, CStringW& sErr);
    void DeleteAllUsers();

    // The quota manager that the account quotas are registered with; none by default. The
    // manager must outlive its use here.
    void SetQuotaManager(IKrDiskQuota* pQuota);

    CNerCriticalSection& GetLock() { return m_csModel; }
    const CStringW& GetServerFolder() const { return m_sServerFolder; }
    const CStringW& GetSettingsPath() const { return m_sSettingsPath; }
    const CStringW& GetUsersPath() const { return m_sUsersPath; }
    const CStringW& GetLoadedFolder() const { return m_sLoadedFolder; }
    // A password of the account table could not be read: the table is not saved.
    bool UsersHaveLostSecrets() const { return m_bUsersLostSecrets; }

    int32_t m_nRunState = 0;
    CNerCriticalSection m_csServer; // the server program's own lock
    NerFileServerAccountMap m_Accounts;
    NerFileServerSettings m_Settings;
    int32_t m_nMappedExtPort = 0;

private:
    // Renames a settings file that failed to load aside; false when it could not be moved.
    bool MoveBadSettingsAside(const CStringW& sReason);
    // users.tix as it stands: a missing file, or its identity, size and times.
    struct FileStamp {
        bool exists = false;
        uint64_t device = 0, inode = 0;
        int64_t size = 0, modified = 0, changed = 0; // nanoseconds
        bool operator==(const FileStamp&) const = default;
    };
    FileStamp UsersFileStamp() const;
    // Reads users.tix into the table, or an empty one for a missing file.
    bool ReadUsersFile(NerFileServerAccountMap& table, bool& bLostSecrets, DWORD& eErr, CStringW& sErr) const;
    // Registers the quotas of the accounts that are not administrators and set one.
    void RegisterQuotas();

    CNerCriticalSection m_csModel;
    CStringW m_sServerFolder;
    CStringW m_sSettingsPath;
    CStringW m_sUsersPath;
    CStringW m_sLoadedFolder;
    IKrDiskQuota* m_pQuota = nullptr;
    bool m_bUsersLostSecrets = false;
    // users.tix as this process last read or wrote it, and the table it held then: what the
    // table differs from is what this process changed.
    FileStamp m_usersStamp;
    bool m_bUsersStamped = false;
    // When the status was last read (steady clock, nanoseconds), and how often.
    mutable int64_t m_usersLookedAt = 0;
    mutable std::atomic<uint64_t> m_nUsersStatusReads{0};
    // The file at the stamp could not be read: a save would write over what it holds.
    bool m_bUsersUnreadable = false;
    NerFileServerAccountMap m_usersBase;
};

// The one model of the process.
NerFileServer& KrFileServer();

} // namespace NER

using NER::g_sBookmarksFolder_Machine;
using NER::KrCreateServerBookmarksFolder;
using NER::KrFileServer;
using NER::KrGetCommonProfileFolder;
using NER::NerFileServer;
