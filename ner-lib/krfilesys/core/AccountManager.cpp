// The account store: accounts, folders and named bookmarks in memory, under the store lock.
// The store file, its lock and its Tic records are in AccountStoreFile.cpp.
#include "krfilesys/core/AccountManager.h"

#include "krfilesys/core/AccountStoreLock.h"
#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// How many account links a lookup follows at most.
constexpr int kMaxLinkHops = 3;

// Returns false so that a failing function can set its text and leave in one return statement. The
// error kind is not touched here; a caller that has to report one uses Fail6.
bool Fail(const CStringW& text, CStringW& sErr) {
    sErr = text;
    return false;
}

bool Fail6(const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindGeneral;
    return Fail(text, sErr);
}

CStringW NoAccountAtKey(const CStringA& key) {
    return CStringW(u"No Server Account at Key ") + NerUtf8ToWide(key);
}

CStringW NoFolder(const CStringW& url, const CStringA& key) {
    CStringW text;
    text.Format(u"No Folder %s in Server Account %S", url, key);
    return text;
}

} // namespace

// ---- records ------------------------------------------------------------------------------------

KrServerAccount& KrServerAccount::operator=(const KrServerAccount& other) {
    // The copy constructor runs through this operator too, so a field added to the record must
    // also be copied here. Otherwise it is lost wherever an account is copied, as in
    // SetAccountLink and GetAccount.
    if (this != &other) {
        m_sAcctKeyA = other.m_sAcctKeyA;
        m_sAcctName = other.m_sAcctName;
        m_sLinkKeyA = other.m_sLinkKeyA;
        m_Conn = other.m_Conn;
        m_mapFolders.Copy(other.m_mapFolders);
    }
    return *this;
}

namespace {

// The key scheme. With bUrlUser a user written into the URL ("sftp://bob@host/x") is the
// account's user and no part of its server; without, the URL's host part is taken whole, as
// keys were made before ("sftp://@bob@host").
void KeyFromConn(const KrConnectInfo& conn, KrConnectInfo& acct, CStringA& sKeyA, bool bUrlUser) {
    // The account starts as a full copy, so it keeps the password and the other login settings.
    // The steps below rewrite its URL and, when the URL names a user, its user id.
    acct = conn;
    // A password still written into the URL belongs to the account, sealed, and not to its key.
    if (bUrlUser)
        acct.TakePasswordFromUrl();
    const CStringW prefix = KrUrlGetPrefix(conn.m_sUrl);
    CStringW urlUser, server;
    KrUrlSplitHost(conn.m_sUrl, urlUser, server);
    const CStringW host = bUrlUser ? server : KrUrlGetHost(conn.m_sUrl);
    acct.m_sUrl = prefix + host;
    // The URL's user is the one who logs in (the backends take it over the record's user id).
    if (bUrlUser && !urlUser.IsEmpty())
        acct.m_sUserID = urlUser;
    // The branches below edit this copy to suit a key. The account's own m_sUserID keeps its
    // spelling, because it is the name used to log in.
    CStringW userId = acct.m_sUserID;
    CStringW key;
    const bool krtp = prefix.CompareNoCase(u"krtp://") == 0 || prefix.CompareNoCase(u"krtps://") == 0;
    if (krtp && (acct.m_sUrl.EndsWithNoCase(u".korvelan") || host.IsEmpty())) {
        // Accounts of the own protocol are reached by user id, not by host.
        key = prefix + userId;
        acct.m_sUrl = prefix + userId + u".korvelan";
    } else if (prefix.CompareNoCase(u"smb://") == 0) {
        // One account per user for every network share.
        key = prefix + userId;
        acct.m_sUrl = prefix;
    } else if (prefix.CompareNoCase(u"msdrive://") == 0) {
        userId.Trim();
        userId.ReplaceChar(u'@', u'-');
        userId.ReplaceChar(u'.', u'-');
        CStringW server, path, sErr, rest;
        // A URL that cannot be split is not an error here. The server part is then empty, the key
        // consists of scheme and user, and the error text is dropped.
        if (!KrBreakUrl(conn.m_sUrl, server, path, sErr))
            server.Empty();
        // A scheme still in front of the server part is removed, since the prefix is put before it
        // again when the account URL is built.
        if (NerStripPrefixNoCase(server, u"msdrive://", rest))
            server = rest;
        key = prefix + userId;
        if (!server.IsEmpty())
            key += CStringW(u"@") + server;
        acct.m_sUrl = prefix + server;
    } else if (prefix.CompareNoCase(u"sharepoint://") == 0) {
        // A SharePoint login name ("i:0#.f|membership|ann@example.test") holds what a key read
        // as a URL would split into user, password and host.
        for (const char16_t ch : {u':', u'@', u'/', u'|', u'#', u'?'})
            userId.ReplaceChar(ch, u'-');
        // The login name above becomes "i-0-.f-membership-ann-example.test" (dots stay), so the
        // key has a single "@", the one before the host.
        key = prefix + userId + u"@" + KrUrlGetHost(acct.m_sUrl);
    } else {
        key = prefix + userId + u"@" + KrUrlGetHost(acct.m_sUrl);
    }
    sKeyA = NerWideToUtf8(key);
}

} // namespace

void KrAccountKeyFromConn(const KrConnectInfo& conn, KrConnectInfo& acct, CStringA& sKeyA) {
    KeyFromConn(conn, acct, sKeyA, true);
}

CStringA KrAccountKeyOfOlderForm(const KrConnectInfo& conn) {
    KrConnectInfo acct;
    CStringA key;
    KeyFromConn(conn, acct, key, false);
    return key;
}

// ---- accounts -----------------------------------------------------------------------------------

KrServerAccount* AccountManager::FindByKeyFollowingLinks(CStringA& sKeyA) {
    // The caller holds the store lock. On a hit sKeyA is moved to the key of the account returned;
    // on a miss it keeps the key asked for, which PutAccountConnLocked then uses for the new
    // account.
    auto* pair = m_mapAccounts.Lookup(sKeyA);
    // The hop limit also ends the walk when links form a ring: after three links the account
    // reached is returned even if it links on.
    for (int hops = 0; pair != nullptr && !pair->m_value.m_sLinkKeyA.IsEmpty() && hops < kMaxLinkHops;
         ++hops) {
        auto* next = m_mapAccounts.Lookup(pair->m_value.m_sLinkKeyA);
        // A link to an account that is not held ends the walk at the account that has the link.
        // sKeyA moves on only after the target was found, so key and account keep matching.
        if (next == nullptr)
            break;
        sKeyA = pair->m_value.m_sLinkKeyA;
        pair = next;
    }
    // The pointer leads into the map, so it may be used only under the store lock and until the
    // map next changes.
    return pair != nullptr ? &pair->m_value : nullptr;
}

bool AccountManager::AddServerAccount(KrFolderCoords& fc) {
    CNerLockGuard guard(&KrAccountStoreLock());
    KrConnectInfo acctConn;
    CStringA key;
    KrAccountKeyFromConn(fc.m_Eff_Conn, acctConn, key);
    fc.m_sAcctKeyA = key;
    // The exact key is used and links are not followed. LookupFolder reads folders the same way,
    // so it finds this folder under the key the record gets here.
    auto* pair = m_mapAccounts.Lookup(key);
    if (pair != nullptr) {
        if (!pair->m_value.m_Conn.IsSameAs(acctConn))
            pair->m_value.m_Conn = acctConn;
    } else {
        KrServerAccount& account = m_mapAccounts[key];
        account.m_sAcctKeyA = key;
        account.m_Conn = acctConn;
        // Looked up again so that the folder step below has the entry whether the account was held
        // before or has just been added.
        pair = m_mapAccounts.Lookup(key);
        NerTrace(u"AccountManager: Added Server Account: sAcctKeyA=%S\n", key);
    }
    // This comes before the comparison and the copy below, so that the options compared are the
    // ones that will be stored. The caller's record is changed by it as well.
    fc.m_Eff_Opts.DropUnusedPassword();
    KrConnAcctBookmark& folder = pair->m_value.m_mapFolders[fc.m_Eff_Conn.m_sUrl];
    folder.m_sFolderUrl = fc.m_Eff_Conn.m_sUrl;
    if (!folder.m_Opts.Equals(fc.m_Eff_Opts))
        folder.m_Opts = fc.m_Eff_Opts;
    // Together with m_sAcctKeyA this is the reference that LookupFolder later turns back into a
    // connection and options.
    fc.m_sAcctUrl = fc.m_Eff_Conn.m_sUrl;
    return true;
}

bool AccountManager::SaveAccount(const KrConnectInfo& conn, CStringA& sKeyA, DWORD& eErr, CStringW& sErr) {
    // A connection without a URL belongs to no account. This counts as success, and sKeyA is left
    // as the caller passed it.
    if (conn.m_sUrl.IsEmpty())
        return true;
    // The file lock comes before the store lock, as in the other writing operations. Taking them
    // in the opposite order could leave two threads waiting for each other.
    KrAccountStoreFileLock fileLock;
    if (!fileLock.Take(KrGetAccountsStorePath(), eErr, sErr)) {
        sErr.Insert(0, u"Saving Accounts: ");
        return false;
    }
    CNerLockGuard guard(&KrAccountStoreLock());
    // False means that the account already was as wanted, not that something failed, so there is
    // nothing to write.
    if (!PutAccountConnLocked(conn, sKeyA))
        return true;
    // When the save fails, the error is returned but the new connection stays in memory.
    if (!SaveIfPathSet(eErr, sErr)) {
        sErr.Insert(0, u"Saving Accounts: ");
        return false;
    }
    return true;
}

bool AccountManager::PutAccountConnLocked(const KrConnectInfo& conn, CStringA& sKeyA) {
    KrConnectInfo acctConn;
    KrAccountKeyFromConn(conn, acctConn, sKeyA);
    KrServerAccount* account = FindByKeyFollowingLinks(sKeyA);
    if (account == nullptr) {
        KrServerAccount& added = m_mapAccounts[sKeyA];
        added.m_sAcctKeyA = sKeyA;
        added.m_Conn = acctConn;
        NerTrace(u"AccountManager: Account Added: sAcctKeyA=%S\n", sKeyA);
        return true;
    }
    if (account->m_Conn.IsSameAs(acctConn))
        return false;
    // The difference has to be taken before the assignment below, after which both sides would be
    // equal.
    const CStringA changed = KrConnectInfoDiff(account->m_Conn, acctConn);
    account->m_Conn = acctConn;
    NerTrace(u"AccountManager: Account Updated: sAcctKeyA=%S changed=%S\n", sKeyA, changed);
    return true;
}

bool AccountManager::SetAccountLink(KrConnectInfo& conn, const CStringW& sNewUserId, DWORD& eErr,
                                    CStringW& sErr) {
    KrAccountStoreFileLock fileLock;
    if (!fileLock.Take(KrGetAccountsStorePath(), eErr, sErr)) {
        sErr.Insert(0, u"Saving Accounts: ");
        return false;
    }
    CNerLockGuard guard(&KrAccountStoreLock());
    KrConnectInfo acctConn, newAcctConn;
    CStringA key, newKey;
    KrAccountKeyFromConn(conn, acctConn, key);
    KrConnectInfo renamed = conn;
    renamed.m_sUserID = sNewUserId;
    KrAccountKeyFromConn(renamed, newAcctConn, newKey);
    // The caller's connection takes the new id before the account is looked up, so it has it even
    // when this function then fails.
    conn.m_sUserID = sNewUserId;
    auto* pair = m_mapAccounts.Lookup(key);
    if (pair == nullptr)
        return Fail6(CStringW(u"SetAccountLink cannot find Account ") + NerUtf8ToWide(key), eErr, sErr);
    // A copy by value, folders included. The insertion below may move map entries, so the old
    // account is looked up again afterwards instead of being reached through pair.
    KrServerAccount copy = pair->m_value;
    copy.m_Conn.m_sUserID = sNewUserId;
    // The new account has to be the end of the chain. A link copied from the old account would
    // lead lookups past it.
    copy.m_sLinkKeyA.Empty();
    copy.m_sAcctKeyA = newKey;
    m_mapAccounts[newKey] = copy;
    m_mapAccounts.Lookup(key)->m_value.m_sLinkKeyA = newKey;
    if (!SaveIfPathSet(eErr, sErr)) {
        sErr.Insert(0, u"Saving Accounts: ");
        return false;
    }
    return true;
}

bool AccountManager::DeleteAccount(const KrConnectInfo& conn, DWORD& eErr, CStringW& sErr) {
    KrAccountStoreFileLock fileLock;
    if (!fileLock.Take(KrGetAccountsStorePath(), eErr, sErr))
        return false;
    CNerLockGuard guard(&KrAccountStoreLock());
    // The key is taken from the connection as it stands and is not derived from URL and user, so
    // it must have been filled before, for example by FillConnFromAccount. A key that is not held
    // is no error, and the store is saved all the same.
    const bool removed = m_mapAccounts.RemoveKey(conn.m_sAcctKeyA);
    NerTrace(u"AccountManager: deleting conn.m_sAcctKeyA=%S rc=%d\n", conn.m_sAcctKeyA, removed ? 1 : 0);
    if (!SaveIfPathSet(eErr, sErr)) {
        NerTrace(u"AccountManager: saving on delete error: %s\n", sErr);
        return false;
    }
    return true;
}

bool AccountManager::RenameAccount(const KrConnectInfo& conn, const CStringW& sNewName, DWORD& eErr,
                                   CStringW& sErr) {
    KrAccountStoreFileLock fileLock;
    if (!fileLock.Take(KrGetAccountsStorePath(), eErr, sErr))
        return false;
    CNerLockGuard guard(&KrAccountStoreLock());
    KrConnectInfo acctConn;
    CStringA key;
    KrAccountKeyFromConn(conn, acctConn, key);
    auto* pair = m_mapAccounts.Lookup(key);
    if (pair == nullptr)
        return Fail6(CStringW(u"Cannot rename non-existent account ") + NerUtf8ToWide(key), eErr, sErr);
    NerTrace(u"AccountManager: renaming %s to %s\n", pair->m_value.m_sAcctName, sNewName);
    // The walk includes the account being renamed, so giving it the name it already has fails too.
    // The name is set after the whole walk, so a refused name changes nothing.
    for (POSITION pos = m_mapAccounts.GetStartPosition(); pos != nullptr;) {
        if (m_mapAccounts.GetNextValue(pos).m_sAcctName == sNewName)
            return Fail6(CStringW(u"Cannot rename to existing account: ") + sNewName, eErr, sErr);
    }
    pair->m_value.m_sAcctName = sNewName;
    if (!SaveIfPathSet(eErr, sErr)) {
        NerTrace(u"AccountManager: saving on rename error: %s\n", sErr);
        return false;
    }
    return true;
}

bool AccountManager::FillConnFromAccount(KrConnectInfo& conn, KrServerAccount& account, DWORD& eErr,
                                         CStringW& sErr) {
    CNerLockGuard guard(&KrAccountStoreLock());
    KrConnectInfo acctConn;
    CStringA key;
    KrAccountKeyFromConn(conn, acctConn, key);
    const KrServerAccount* found = FindByKeyFollowingLinks(key);
    if (found == nullptr)
        return Fail6(CStringW(u"Account not found: ") + NerUtf8ToWide(key), eErr, sErr);
    account = *found;
    // The URL and run-time options are put aside because the assignment below replaces the whole
    // record, and the account's URL has no folder path.
    const CStringW url = conn.m_sUrl;
    const KrConnRunOpts runOpts = conn.m_RunOpts;
    conn = found->m_Conn;
    conn.m_sUrl = url;
    conn.m_RunOpts = runOpts;
    // Worked out after the caller's URL is back in place, so that the flag belongs to the finished
    // connection and not to the account's shortened URL.
    conn.m_bSsl = conn.IsSecure();
    conn.m_sAcctName = found->m_sAcctName;
    // This is the key at the end of the links, which may differ from the one derived from the
    // connection. DeleteAccount works with this field.
    conn.m_sAcctKeyA = found->m_sAcctKeyA;
    return true;
}

bool AccountManager::FillConnFromAccount(KrConnectInfo& conn, DWORD& eErr, CStringW& sErr) {
    KrServerAccount ignored;
    return FillConnFromAccount(conn, ignored, eErr, sErr);
}

bool AccountManager::LookupAccountByKey(const CStringA& sKeyA, CStringA& sFinalKeyA, KrConnectInfo& conn) {
    CNerLockGuard guard(&KrAccountStoreLock());
    CStringA key = sKeyA;
    // Up to three links are followed, as in FindByKeyFollowingLinks, but a link to an account that
    // is not held makes this lookup fail. The outputs are filled at each step, so they count only
    // when true is returned.
    for (int hops = 0;; ++hops) {
        const auto* pair = m_mapAccounts.Lookup(key);
        if (pair == nullptr)
            return false;
        conn = pair->m_value.m_Conn;
        conn.m_sAcctKeyA = key;
        sFinalKeyA = key;
        if (pair->m_value.m_sLinkKeyA.IsEmpty() || hops >= kMaxLinkHops)
            return true;
        key = pair->m_value.m_sLinkKeyA;
    }
}

bool AccountManager::FillConnFromHeldAccount(KrConnectInfo& conn) {
    CNerLockGuard guard(&KrAccountStoreLock());
    KrConnectInfo acctConn;
    CStringA key;
    KrAccountKeyFromConn(conn, acctConn, key);
    // The work is done on a copy, which is what keeps the caller's connection unchanged on each
    // path that returns false.
    KrConnectInfo filled = conn;
    // The user id tested is the derived one, so a user written into the URL counts as named.
    if (acctConn.m_sUserID.IsEmpty()) {
        const KrServerAccount* only = nullptr;
        int count = 0;
        for (POSITION pos = m_mapAccounts.GetStartPosition(); pos != nullptr;) {
            const KrServerAccount& account = m_mapAccounts.GetNextValue(pos);
            // An account that links to another is the older form of that one.
            if (account.m_sLinkKeyA.IsEmpty() && account.m_Conn.m_sUrl.CompareNoCase(acctConn.m_sUrl) == 0) {
                only = &account;
                ++count;
            }
        }
        if (count != 1 || only->m_Conn.m_sUserID.IsEmpty())
            return false;
        // With the user id filled in, the key derived in FillConnFromAccount becomes that of the
        // account just found.
        filled.m_sUserID = only->m_Conn.m_sUserID;
    }
    DWORD eErr = 0;
    CStringW sErr;
    // This takes the store lock a second time on the same thread, which works because the lock is
    // re-entrant. The error is dropped: having no fitting account is an ordinary answer here.
    if (!FillConnFromAccount(filled, eErr, sErr))
        return false;
    conn = filled;
    return true;
}

bool AccountManager::SaveLogin(const KrConnectInfo& conn, CStringA& sKeyA, DWORD& eErr, CStringW& sErr) {
    if (conn.m_sUrl.IsEmpty())
        return true;
    // The change runs after the file was read again, so the login is compared with what the file
    // holds now. If it is the same there, nothing is written.
    if (ChangeOnDisk(
            [&](bool& bChanged, DWORD&, CStringW&) {
                bChanged = PutAccountConnLocked(conn, sKeyA);
                return true;
            },
            eErr, sErr))
        return true;
    sErr.Insert(0, u"Saving Accounts: ");
    return false;
}

bool AccountManager::FindAccountByName(const CStringW& sName, KrConnectInfo& conn) {
    CNerLockGuard guard(&KrAccountStoreLock());
    for (POSITION pos = m_mapAccounts.GetStartPosition(); pos != nullptr;) {
        const KrServerAccount& account = m_mapAccounts.GetNextValue(pos);
        // Only the stored name is compared, so an account with an empty name is not found by its
        // key. If several accounts had the name, the first in map order would be taken.
        if (account.m_sAcctName == sName) {
            conn = account.m_Conn;
            return true;
        }
    }
    return false;
}

bool AccountManager::ListAccountsForFileSys(KrFileSys* pFS, CNerList<const KrServerAccount*>& accounts) {
    CNerLockGuard guard(&KrAccountStoreLock());
    if (pFS == nullptr)
        return true;
    const CStringW prefix = pFS->GetFsString(kKrPropUrlPrefix);
    const CStringW secure = pFS->GetFsString(kKrPropSecureUrlPrefix);
    for (POSITION pos = m_mapAccounts.GetStartPosition(); pos != nullptr;) {
        const KrServerAccount& account = m_mapAccounts.GetNextValue(pos);
        const CStringW p = KrUrlGetPrefix(account.m_Conn.m_sUrl);
        // A file system without a secure prefix returns an empty one. It must not be compared, or
        // accounts whose URL has no prefix would match it.
        if (p == prefix || (!secure.IsEmpty() && p == secure))
            accounts.AddTail(&account);
    }
    return true;
}

// ---- folders ------------------------------------------------------------------------------------

bool AccountManager::LookupFolder(KrFolderCoords& fc, DWORD& eErr, CStringW& sErr) {
    CNerLockGuard guard(&KrAccountStoreLock());
    // A direct record carries its own connection, so it needs no account and is left as it is.
    if (fc.IsDirect() && !fc.m_Eff_Conn.m_sUrl.IsEmpty())
        return true;
    const KrServerAccount* account = nullptr;
    // The key goes before the name: when a key is given but not held, the lookup fails and the
    // name is not tried.
    if (!fc.m_sAcctKeyA.IsEmpty()) {
        const auto* pair = m_mapAccounts.Lookup(fc.m_sAcctKeyA);
        if (pair == nullptr)
            return Fail(NoAccountAtKey(fc.m_sAcctKeyA), sErr);
        account = &pair->m_value;
    } else if (!fc.m_sAcctName.IsEmpty()) {
        for (POSITION pos = m_mapAccounts.GetStartPosition(); pos != nullptr && account == nullptr;) {
            const KrServerAccount& a = m_mapAccounts.GetNextValue(pos);
            if (a.m_sAcctName == fc.m_sAcctName)
                account = &a;
        }
        if (account == nullptr)
            return Fail(CStringW(u"No Server Account at Name ") + fc.m_sAcctName, sErr);
    } else {
        return Fail(NoAccountAtKey(fc.m_sAcctKeyA), sErr);
    }
    const KrConnRunOpts runOpts = fc.m_Eff_Conn.m_RunOpts;
    fc.m_Eff_Conn = account->m_Conn;
    fc.m_Eff_Conn.m_RunOpts = runOpts;
    // The account's URL ends at the server, so the folder's full URL is put in its place.
    fc.m_Eff_Conn.m_sUrl = fc.m_sAcctUrl;
    fc.m_Eff_Conn.m_sAcctName = account->m_sAcctName;
    fc.m_Eff_Conn.m_sAcctKeyA = fc.m_sAcctKeyA;
    // The connection is already filled at this point. A missing folder therefore fails with
    // m_Eff_Conn set and m_Eff_Opts as it was.
    const auto* folder = account->m_mapFolders.Lookup(fc.m_sAcctUrl);
    if (folder == nullptr)
        return Fail(NoFolder(fc.m_sAcctUrl, fc.m_sAcctKeyA), sErr);
    fc.m_Eff_Opts = folder->m_value.m_Opts;
    return true;
}

bool AccountManager::DeleteFolderBookmark(const KrFolderCoords& fc, DWORD& eErr, CStringW& sErr) {
    const bool deleted = ChangeOnDisk(
        [&](bool& bChanged, DWORD&, CStringW& sWhy) {
            // This runs on the store as just read again, so a folder that another program has
            // removed is reported as missing. Named bookmarks that refer to the folder are not
            // touched.
            auto* pair = m_mapAccounts.Lookup(fc.m_sAcctKeyA);
            if (pair == nullptr)
                return Fail(NoAccountAtKey(fc.m_sAcctKeyA), sWhy);
            if (!pair->m_value.m_mapFolders.RemoveKey(fc.m_sAcctUrl))
                return Fail(NoFolder(fc.m_sAcctUrl, fc.m_sAcctKeyA), sWhy);
            bChanged = true;
            return true;
        },
        eErr, sErr);
    if (!deleted)
        NerTrace(u"AccountManager: saving on delete folder bookmark: %s\n", sErr);
    return deleted;
}

// ---- named bookmarks ----------------------------------------------------------------------------

bool AccountManager::SetBookmark(const KrFolderCoords& fc) {
    CNerLockGuard guard(&KrAccountStoreLock());
    // AddServerAccount sets the account URL, so a record that has been through it successfully is
    // stored here.
    if (!fc.m_sAcctUrl.IsEmpty())
        m_mapBookmarks[fc.m_sBmkName] = fc;
    return true;
}

bool AccountManager::SaveNamedBmk(const KrFolderCoords& fc, DWORD& eErr, CStringW& sErr) {
    if (fc.m_sBmkName.IsEmpty())
        NerAssertReport("AccountManager", __LINE__, 0, u"!fc.m_sBmkName.IsEmpty()", 1);
    // ChangeOnDisk takes both locks again further down, so both have to allow nesting. Holding
    // them from here on keeps the check, the copy and the write in one step.
    KrAccountStoreFileLock fileLock;
    if (!fileLock.Take(KrGetAccountsStorePath(), eErr, sErr))
        return false;
    CNerLockGuard guard(&KrAccountStoreLock());
    // Checked before the file is read again, because that can drop a bookmark which another
    // program has deleted.
    if (m_mapBookmarks.Lookup(fc.m_sBmkName) == nullptr)
        return Fail6(CStringW(u"Cannot Save non-existent Bookmark ") + fc.m_sBmkName, eErr, sErr);
    // The bookmark's account and folder as this program has them: the file may not have them yet.
    KrServerAccount held;
    // It has to be a copy taken now: reading the file again replaces the account map, and with it
    // folders that exist only in memory.
    const bool bHeld = GetAccount(fc.m_sAcctKeyA, held);
    const bool saved = ChangeOnDisk(
        [&](bool& bChanged, DWORD&, CStringW&) {
            if (bHeld) {
                // An account the file lacks is added whole. If only the folder is missing, that
                // folder is added and the file's connection stays. If both are there, the file's
                // folder options are kept.
                auto* pair = m_mapAccounts.Lookup(fc.m_sAcctKeyA);
                if (pair == nullptr) {
                    m_mapAccounts[fc.m_sAcctKeyA] = held;
                } else if (pair->m_value.m_mapFolders.Lookup(fc.m_sAcctUrl) == nullptr) {
                    if (const auto* folder = held.m_mapFolders.Lookup(fc.m_sAcctUrl))
                        pair->m_value.m_mapFolders[fc.m_sAcctUrl] = folder->m_value;
                }
            }
            m_mapBookmarks[fc.m_sBmkName] = fc;
            bChanged = true;
            return true;
        },
        eErr, sErr);
    if (!saved)
        NerTrace(u"AccountManager: SaveNamedBmk error: %s\n", sErr);
    return saved;
}

bool AccountManager::GetNamedBmk(const CStringW& sName, KrFolderCoords& fc) {
    CNerLockGuard guard(&KrAccountStoreLock());
    const auto* pair = m_mapBookmarks.Lookup(sName);
    if (pair == nullptr)
        return false;
    fc = pair->m_value;
    return true;
}

bool AccountManager::DeleteBookmark(const CStringW& sName, DWORD& eErr, CStringW& sErr) {
    return ChangeOnDisk(
        [&](bool& bChanged, DWORD& eWhy, CStringW& sWhy) {
            if (!m_mapBookmarks.RemoveKey(sName))
                return Fail6(CStringW(u"Cannot delete non-existent Bookmark ") + sName, eWhy, sWhy);
            bChanged = true;
            return true;
        },
        eErr, sErr);
}

bool AccountManager::ListBookmarksForFileSys(int nIndex, CNerList<KrFolderCoords>& bookmarks) {
    CNerLockGuard guard(&KrAccountStoreLock());
    // The sign is tested before the cast, since -1 would turn into a huge unsigned index.
    if (nIndex < 0 || KrGetFileSysPrototype(static_cast<unsigned>(nIndex)) == nullptr)
        return false;
    for (POSITION pos = m_mapBookmarks.GetStartPosition(); pos != nullptr;) {
        // A copy is asked for its URL and handed out, so the held bookmark stays as it is and the
        // caller may use the result after the lock is released.
        KrFolderCoords copy = m_mapBookmarks.GetNextValue(pos);
        if (KrFindFileSysIndexByUrl(copy.GetEffectiveUrl()) == nIndex)
            bookmarks.AddTail(copy);
    }
    return true;
}

// ---- the store ----------------------------------------------------------------------------------

void AccountManager::Clear() {
    CNerLockGuard guard(&KrAccountStoreLock());
    m_mapAccounts.RemoveAll();
    m_mapBookmarks.RemoveAll();
    m_tSaved = 0;
    // The notes of what the file held must go as well. Otherwise an account added later under a
    // noted key but missing from the file would look like one removed by another program, and
    // RereadLocked would drop it.
    m_onDiskAccounts.RemoveAll();
    m_onDiskBookmarks.RemoveAll();
}

uint64_t AccountManager::GetAccountCount() {
    CNerLockGuard guard(&KrAccountStoreLock());
    return m_mapAccounts.GetCount();
}

uint64_t AccountManager::GetBookmarkCount() {
    CNerLockGuard guard(&KrAccountStoreLock());
    return m_mapBookmarks.GetCount();
}

uint32_t AccountManager::GetSavedTime() {
    CNerLockGuard guard(&KrAccountStoreLock());
    return m_tSaved;
}

bool AccountManager::GetAccount(const CStringA& sKeyA, KrServerAccount& account) {
    CNerLockGuard guard(&KrAccountStoreLock());
    const auto* pair = m_mapAccounts.Lookup(sKeyA);
    if (pair == nullptr)
        return false;
    // The account comes back whole, with its folders, so it can be used without the lock. Links
    // are not followed.
    account = pair->m_value;
    return true;
}

bool AccountManager::SaveIfPathSet(DWORD& eErr, CStringW& sErr) {
    const CStringW path = KrGetAccountsStorePath();
    // Without a store path the change stays in memory and counts as success. The false asks for
    // the plain ".bak" backup.
    return path.IsEmpty() || Save(path, false, eErr, sErr);
}

bool AccountManager::ChangeOnDisk(
    const std::function<bool(bool& bChanged, DWORD& eErr, CStringW& sErr)>& change, DWORD& eErr,
    CStringW& sErr) {
    const CStringW path = KrGetAccountsStorePath();
    KrAccountStoreFileLock fileLock;
    if (!fileLock.Take(path, eErr, sErr))
        return false;
    CNerLockGuard guard(&KrAccountStoreLock());
    // A store file that does not exist yet is no error: the change is applied to what is in
    // memory, and the save creates the file.
    if (!path.IsEmpty() && NerPathExists(path) && !RereadLocked(path, eErr, sErr))
        return false;
    bool bChanged = false;
    // A change that fails is not written, but what was read from the file stays in memory. A
    // change should therefore make its checks before it edits the maps.
    if (!change(bChanged, eErr, sErr))
        return false;
    return !bChanged || SaveIfPathSet(eErr, sErr);
}

bool AccountManager::RereadLocked(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    // The file is loaded into a separate store, so a failed load leaves the maps of this one
    // untouched.
    AccountManager onDisk;
    bool bDropped = false;
    if (!onDisk.Load(sPath, bDropped, eErr, sErr))
        return false;
    // Suppose A, B and C are held, the file had A and B at the last load or save, and now has A
    // and D. A and D come from the file, B goes because another program removed it, and C stays
    // because it was added here.
    for (POSITION pos = m_mapAccounts.GetStartPosition(); pos != nullptr;) {
        const auto* pair = m_mapAccounts.GetNext(pos);
        if (onDisk.m_mapAccounts.Lookup(pair->m_key) == nullptr &&
            m_onDiskAccounts.Lookup(pair->m_key) == nullptr)
            onDisk.m_mapAccounts[pair->m_key] = pair->m_value;
    }
    for (POSITION pos = m_mapBookmarks.GetStartPosition(); pos != nullptr;) {
        const auto* pair = m_mapBookmarks.GetNext(pos);
        if (onDisk.m_mapBookmarks.Lookup(pair->m_key) == nullptr &&
            m_onDiskBookmarks.Lookup(pair->m_key) == nullptr)
            onDisk.m_mapBookmarks[pair->m_key] = pair->m_value;
    }
    m_mapAccounts.Copy(onDisk.m_mapAccounts);
    m_mapBookmarks.Copy(onDisk.m_mapBookmarks);
    m_tSaved = onDisk.m_tSaved;
    // These are the keys noted when the file was loaded, without the entries merged in above. Were
    // C from the example noted too, the next reading would take it for removed and drop it.
    m_onDiskAccounts.Copy(onDisk.m_onDiskAccounts);
    m_onDiskBookmarks.Copy(onDisk.m_onDiskBookmarks);
    return true;
}

void AccountManager::NoteOnDiskLocked() {
    m_onDiskAccounts.RemoveAll();
    m_onDiskBookmarks.RemoveAll();
    for (POSITION pos = m_mapAccounts.GetStartPosition(); pos != nullptr;)
        m_onDiskAccounts[m_mapAccounts.GetNext(pos)->m_key] = true;
    for (POSITION pos = m_mapBookmarks.GetStartPosition(); pos != nullptr;) {
        const auto* pair = m_mapBookmarks.GetNext(pos);
        // A bookmark that is not a stored one is not written to the file. Noting it would make the
        // next RereadLocked treat it as deleted by another program.
        if (pair->m_value.m_bStored)
            m_onDiskBookmarks[pair->m_key] = true;
    }
}

AccountManager& KrAccounts() {
    // Built at the first call; the language makes sure that this happens once even when several
    // threads arrive together.
    static AccountManager store;
    return store;
}

} // namespace NER
