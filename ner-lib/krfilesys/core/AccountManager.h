// The account store: the user's server accounts and named folder bookmarks, one store per
// process (KrAccounts). A server account (KrServerAccount) is one connection record per server
// and user with the folders used on that server, each with its folder options; job sides and
// bookmarks refer to a folder by account key and folder URL (KrFolderCoords), and the store turns
// such a reference into the effective connection and options. Credentials so live once per
// account: a changed account connection reaches every side and bookmark on that server.
//
// The store file is the profile's "accounts-bookmarks.tic" (a plain Tic record), rewritten whole
// after each change: the new content goes to "accounts-bookmarks.tmp" (synced), the previous
// file becomes "accounts-bookmarks.bak", and the ".tmp" file is renamed over the store, so a
// store file stands at every moment. It holds passwords and tokens (encrypted), so the store and
// both companions are created 0600.
//
// Among programs the store file is serialised by an flock on "<store>.lock" in the profile,
// taken by every operation that loads or saves before the store lock. The wait for it is bounded
// (KrSetAccountsLockWait): a program that holds the lock for ever makes saves fail with
// "Accounts store is locked by another program", never hang.
//
// Threads: one re-entrant store lock guards both maps and m_tSaved; every operation holds it
// from start to end, and the file lock is taken before it. References handed out by
// ListAccountsForFileSys are valid until the store next changes.
#pragma once

#include <cstdint>
#include <functional>

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "krfilesys/core/KrFolderOptions.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-map.h"
#include "portable/formats/ner-stream.h"
#include "portable/base/ner-string.h"

namespace NER {

class KrFileSys;

// A folder of a server account.
class KrConnAcctBookmark {
public:
    bool PutTic(CNerStream& stream, DWORD& eErr, CStringW& sErr) const;
    bool GetTic(CNerStream& stream, DWORD& eErr, CStringW& sErr);
    // The object "AcctBmk": "Url" (when not empty) and "Opts", the "FolderOptions" object one
    // level deeper. The reader reads over the values held and skips keys it does not know.
    bool PutTix(CNerStream& stream, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const;
    bool GetTix(CNerStream& stream, DWORD& eErr, CStringW& sErr);

    CStringW m_sFolderUrl; // equals its key in the account's folder map
    KrFolderOptions m_Opts;
};

class KrServerAccount {
public:
    KrServerAccount() = default;
    KrServerAccount(const KrServerAccount& other) { *this = other; }
    KrServerAccount& operator=(const KrServerAccount& other);

    bool PutTic(CNerStream& stream, DWORD& eErr, CStringW& sErr) const;
    // A name equal to the key is emptied: the key serves as the name.
    bool GetTic(CNerStream& stream, DWORD& eErr, CStringW& sErr);
    // The object "ServerAcct": "Key" and "Name" when not empty, "Conn" (the "Connect" object one
    // level deeper) and "ServerBmks", the folders as a key map of "AcctBmk" objects, always. The
    // reader stores each folder under its URL (a repeated URL replaces the first) and empties a
    // name equal to the key.
    bool PutTix(CNerStream& stream, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const;
    bool GetTix(CNerStream& stream, DWORD& eErr, CStringW& sErr);

    CStringA m_sAcctKeyA; // equals its key in the store's account map
    CStringW m_sAcctName; // empty: the key serves as the name
    // The account that replaces this one after a change of user id; never written.
    CStringA m_sLinkKeyA;
    KrConnectInfo m_Conn;
    CNerMap<CStringW, KrConnAcctBookmark> m_mapFolders;
};

// The account connection and key of a connection: the connection with the URL cut to scheme and
// host, and a key of scheme, user and host (per user for the own protocol's accounts and for all
// network shares, per user and server part for msdrive), in UTF-8. A user written into the URL
// ("sftp://bob@host:2222/x") is the account's user: key "sftp://bob@host:2222", account URL
// "sftp://host:2222" with the user id bob.
void KrAccountKeyFromConn(const KrConnectInfo& conn, KrConnectInfo& acctConn, CStringA& sKeyA);
// The key older versions gave the connection: a URL's user stood in the key's host part
// ("sftp://@bob@host:2222"). Equal to KrAccountKeyFromConn's for a URL without a user; the
// job-list loader moves accounts stored under it.
CStringA KrAccountKeyOfOlderForm(const KrConnectInfo& conn);

class AccountManager {
public:
    AccountManager() = default;
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    // --- accounts ---
    // Registers the folder of a record: its account is added or updated, its folder record
    // takes the options, and the record gets its key and account URL. Nothing is saved.
    bool AddServerAccount(KrFolderCoords& fc);
    // Adds or updates the account of a connection (following up to three links) and saves when
    // it changed; the final key comes back.
    bool SaveAccount(const KrConnectInfo& conn, CStringA& sKeyA, DWORD& eErr, CStringW& sErr);
    // After a listing named another user id: the account under the new key becomes a copy with
    // that id, the old one links to it, and the connection takes the new id. Saves.
    bool SetAccountLink(KrConnectInfo& conn, const CStringW& sNewUserId, DWORD& eErr, CStringW& sErr);
    // Removes the account of the connection's m_sAcctKeyA (if any) and saves.
    bool DeleteAccount(const KrConnectInfo& conn, DWORD& eErr, CStringW& sErr);
    bool RenameAccount(const KrConnectInfo& conn, const CStringW& sNewName, DWORD& eErr, CStringW& sErr);
    // The connection takes its account's settings, keeping its own URL and run-time options.
    bool FillConnFromAccount(KrConnectInfo& conn, KrServerAccount& account, DWORD& eErr, CStringW& sErr);
    bool FillConnFromAccount(KrConnectInfo& conn, DWORD& eErr, CStringW& sErr);
    bool LookupAccountByKey(const CStringA& sKeyA, CStringA& sFinalKeyA, KrConnectInfo& conn);
    // The connection takes the account held for its server (FillConnFromAccount): the account of
    // its user, or, when it names none, the one account of that server and scheme. False when no
    // account fits (or several do): the connection is left as it was.
    bool FillConnFromHeldAccount(KrConnectInfo& conn);
    // A login that worked is kept: the store is read again from its file under the file lock (so
    // what other programs of the profile saved since stays), then SaveAccount. The store in memory
    // is left as it was when the file cannot be read (as by every write that reads it again).
    bool SaveLogin(const KrConnectInfo& conn, CStringA& sKeyA, DWORD& eErr, CStringW& sErr);
    bool FindAccountByName(const CStringW& sName, KrConnectInfo& conn);
    // The accounts whose URL prefix is one of the file system's two prefixes; always true.
    bool ListAccountsForFileSys(KrFileSys* pFS, CNerList<const KrServerAccount*>& accounts);

    // --- folders ---
    // Fills a reference's effective connection and options from its account (no links).
    bool LookupFolder(KrFolderCoords& fc, DWORD& eErr, CStringW& sErr);
    bool DeleteFolderBookmark(const KrFolderCoords& fc, DWORD& eErr, CStringW& sErr);

    // --- named bookmarks ---
    // Stores a copy under its name when it has an account URL; in memory only. Always true.
    bool SetBookmark(const KrFolderCoords& fc);
    // Writes a bookmark stored before (SetBookmark) with its account and folder. Like
    // DeleteBookmark and DeleteFolderBookmark it reads the store again from its file under the
    // file lock first, so a bookmark another program saved since stays.
    bool SaveNamedBmk(const KrFolderCoords& fc, DWORD& eErr, CStringW& sErr);
    bool GetNamedBmk(const CStringW& sName, KrFolderCoords& fc);
    bool DeleteBookmark(const CStringW& sName, DWORD& eErr, CStringW& sErr);
    // The bookmarks whose effective URL the registry entry of that index serves; false when
    // there is no such entry.
    bool ListBookmarksForFileSys(int nIndex, CNerList<KrFolderCoords>& bookmarks);

    // --- the file ---
    // Loads the store from the file and drops what no file system serves; changed is set (never
    // cleared) when accounts or folders were dropped.
    bool Load(const CStringW& sPath, bool& bChanged, DWORD& eErr, CStringW& sErr);
    // Writes the store through the ".tmp" file and keeps the previous file as ".bak", or, with
    // bTimeStampedBackup, as "<name>-<%Y-%m%d-%H%M%S>.tic".
    bool Save(const CStringW& sPath, bool bTimeStampedBackup, DWORD& eErr, CStringW& sErr);
    bool PutTic(CNerStream& stream, DWORD& eErr, CStringW& sErr);
    bool GetTic(CNerStream& stream, DWORD& eErr, CStringW& sErr);
    // The object "AccountManager" of the readable job lists: "Servers", the accounts as a key
    // map of "ServerAcct" objects, "Bookmarks", the stored named bookmarks as a key map of
    // "SideOptions" objects, and "TimeStamp" in octal when not 0. The reader empties a map when
    // its key comes; a second account of one key replaces the first, a second bookmark of one
    // name fails ("key already in Key Map KrFolderCoords: " and the name, kind 6). Bookmarks
    // read are stored ones.
    bool PutTix(CNerStream& stream, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr);
    bool GetTix(CNerStream& stream, DWORD& eErr, CStringW& sErr);

    // --- walks and edits of the job list's loader, saver and import (in memory only) ---
    // Calls fn for each account, under the store lock; fn must not call back into the store.
    void ForEachAccount(const std::function<void(KrServerAccount&)>& fn);
    // The same for each named bookmark.
    void ForEachBookmark(const std::function<void(KrFolderCoords&)>& fn);
    bool HasAccount(const CStringA& sKeyA);
    // Stores a copy under the account's key, replacing one of that key.
    void PutAccount(const KrServerAccount& account);
    // False when no account has the key.
    bool RemoveServerAccount(const CStringA& sKeyA);

    // Empties both maps (a new process's store).
    void Clear();
    uint64_t GetAccountCount();
    uint64_t GetBookmarkCount();
    uint32_t GetSavedTime();
    // A copy of an account, false when none has the key.
    bool GetAccount(const CStringA& sKeyA, KrServerAccount& account);

private:
    // Saves to the store path when one is set; the error texts are the save's.
    bool SaveIfPathSet(DWORD& eErr, CStringW& sErr);
    // A write on what the file holds now: under the file lock the store is read again from its
    // file, the change is applied to it and, when the change says it changed the store, the store
    // is saved. A file that cannot be read leaves the store as it was and fails.
    bool ChangeOnDisk(const std::function<bool(bool& bChanged, DWORD& eErr, CStringW& sErr)>& change,
                      DWORD& eErr, CStringW& sErr);
    // The file's accounts and bookmarks replace those held; what is held and the file never had
    // at the last load or save (added here since) stays, what the file had then and has no more
    // (another program removed it) goes. The file lock and the store lock are held.
    bool RereadLocked(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    // The keys the file holds, after a load or a save.
    void NoteOnDiskLocked();
    // The account of a connection is added or takes its connection; false when it was so.
    bool PutAccountConnLocked(const KrConnectInfo& conn, CStringA& sKeyA);
    KrServerAccount* FindByKeyFollowingLinks(CStringA& sKeyA);

    CNerMap<CStringA, KrServerAccount> m_mapAccounts;
    CNerMap<CStringW, KrFolderCoords> m_mapBookmarks;
    uint32_t m_tSaved = 0;
    CNerMap<CStringA, bool> m_onDiskAccounts;
    CNerMap<CStringW, bool> m_onDiskBookmarks;
};

// The store of the process.
AccountManager& KrAccounts();
// The store file ("<profile>/accounts-bookmarks.tic"), set by the job-list loader; empty until
// then, and while it is empty changes stay in memory.
void KrSetAccountsStorePath(const CStringW& sPath);
CStringW KrGetAccountsStorePath();
CStringW KrAccountsStorePathForProfile(const CStringW& sProfileFolder);
// The longest wait for the store file's lock, in milliseconds (10 seconds at start).
void KrSetAccountsLockWait(uint32_t nMilliseconds);

} // namespace NER

using NER::AccountManager;
using NER::KrAccountKeyFromConn;
using NER::KrAccountKeyOfOlderForm;
using NER::KrAccounts;
using NER::KrAccountsStorePathForProfile;
using NER::KrConnAcctBookmark;
using NER::KrGetAccountsStorePath;
using NER::KrServerAccount;
using NER::KrSetAccountsLockWait;
using NER::KrSetAccountsStorePath;
