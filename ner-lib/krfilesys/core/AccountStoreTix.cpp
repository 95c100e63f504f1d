// The readable Tix form of the account store, which the job lists in Tix carry (exports and
// imports of jobs): the store, its server accounts and their folders; and the walks and edits
// that the job list's loader, saver and import make on the store in memory.
#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/AccountStoreLock.h"
#include "portable/formats/ner-tix-collection.h"
#include "portable/formats/ner-tix-object.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Reads a record "<name>" ... "</name>" through the one Tix object loop: onKey (a
// const CStringA& -> 1 read, 0 failed, -1 not a key of the record) reads each key's value;
// unknown keys are skipped.
template <class OnKey>
bool ReadRecord(CNerStream& s, const char* name, DWORD& eErr, CStringW& sErr, OnKey&& onKey) {
    return NerReadTixObject(s, name, eErr, sErr, [&](const CStringA& key) {
        const int result = onKey(key);
        return result > 0 ? NerTixKey::Done : result == 0 ? NerTixKey::Failed : NerTixKey::Unknown;
    });
}

constexpr const char kKeyMap[] = "TIX_GET_OBJ_KEY_MAP";

} // namespace

// ---- account folder -------------------------------------------------------------------------------

bool KrConnAcctBookmark::PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const {
    // With bWriteAll off an empty URL is left out, and GetTix then leaves the field as it was.
    // Opts is written either way.
    return s.PutString("<AcctBmk>\n", eErr, sErr) &&
           ((!bWriteAll && m_sFolderUrl.IsEmpty()) ||
            s.PutTixStringW("Url", level, m_sFolderUrl, eErr, sErr)) &&
           s.PutString("Opts = ", eErr, sErr) && m_Opts.PutTix(s, bWriteAll, level + 1, eErr, sErr) &&
           s.PutString("</AcctBmk>\n", eErr, sErr);
}

bool KrConnAcctBookmark::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    const bool ok = ReadRecord(s, "AcctBmk", eErr, sErr, [&](const CStringA& key) {
        if (key == "Url")
            return s.GetTixStringW(m_sFolderUrl, eErr, sErr) ? 1 : 0;
        if (key == "Opts")
            return m_Opts.GetTix(s, eErr, sErr) ? 1 : 0;
        return -1;
    });
    // Runs after a failed read as well, and before the account's reader uses the URL as the map
    // key.
    KrDropUrlPassword(m_sFolderUrl);
    return ok;
}

// ---- server account -------------------------------------------------------------------------------

bool KrServerAccount::PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const {
    // Key and Name are left out when empty unless bWriteAll is set. Conn and the ServerBmks
    // collection are written in either case, so an account without folders still carries an empty
    // collection.
    bool ok =
        s.PutString("<ServerAcct>\n", eErr, sErr) &&
        ((!bWriteAll && m_sAcctKeyA.IsEmpty()) || s.PutTixStringA("Key", level, m_sAcctKeyA, eErr, sErr)) &&
        ((!bWriteAll && m_sAcctName.IsEmpty()) || s.PutTixStringW("Name", level, m_sAcctName, eErr, sErr)) &&
        s.PutString("Conn = ", eErr, sErr) && m_Conn.PutTix(s, bWriteAll, level + 1, eErr, sErr) &&
        NerPutTixCollectionStart(s, "ServerBmks", eErr, sErr);
    for (POSITION pos = m_mapFolders.GetStartPosition(); ok && pos != nullptr;)
        ok = NerPutTixCollectionItem(s, eErr, sErr) &&
             m_mapFolders.GetNextValue(pos).PutTix(s, bWriteAll, level, eErr, sErr);
    return ok && NerPutTixCollectionEnd(s, eErr, sErr) && s.PutString("</ServerAcct>\n", eErr, sErr);
}

bool KrServerAccount::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    const bool ok = ReadRecord(s, "ServerAcct", eErr, sErr, [&](const CStringA& key) {
        if (key == "Key")
            return s.GetTixStringA(m_sAcctKeyA, eErr, sErr) ? 1 : 0;
        if (key == "Name")
            return s.GetTixStringW(m_sAcctName, eErr, sErr) ? 1 : 0;
        if (key == "Conn")
            return m_Conn.GetTix(s, eErr, sErr) ? 1 : 0;
        // The collection replaces the folders held before. Of two folders with the same URL the
        // later remains, since the URL is the map key.
        if (key == "ServerBmks") {
            m_mapFolders.RemoveAll();
            return NerGetTixCollection(s, kKeyMap, eErr, sErr,
                                       [&] {
                                           KrConnAcctBookmark folder;
                                           if (!folder.GetTix(s, eErr, sErr))
                                               return false;
                                           m_mapFolders[folder.m_sFolderUrl] = folder;
                                           return true;
                                       })
                       ? 1
                       : 0;
        }
        return -1;
    });
    KrDropUrlPassword(m_sAcctKeyA);
    // The name is compared with the key after the password is dropped and, unlike that step, only
    // when the read succeeded. Key "a" with Name "a" leaves the name empty; Name "b" stays.
    if (ok && m_sAcctName == NerUtf8ToWide(m_sAcctKeyA))
        m_sAcctName.Empty();
    return ok;
}

// ---- the store ------------------------------------------------------------------------------------

bool AccountManager::PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) {
    // One hold of the lock covers both walks, so the accounts and bookmarks written belong to the
    // same state of the store. Servers go out before Bookmarks, the same order as in the Tic form.
    CNerLockGuard guard(&KrAccountStoreLock());
    bool ok =
        s.PutString("<AccountManager>\n", eErr, sErr) && NerPutTixCollectionStart(s, "Servers", eErr, sErr);
    for (POSITION pos = m_mapAccounts.GetStartPosition(); ok && pos != nullptr;)
        ok = NerPutTixCollectionItem(s, eErr, sErr) &&
             m_mapAccounts.GetNextValue(pos).PutTix(s, bWriteAll, level, eErr, sErr);
    ok = ok && NerPutTixCollectionEnd(s, eErr, sErr) && NerPutTixCollectionStart(s, "Bookmarks", eErr, sErr);
    for (POSITION pos = m_mapBookmarks.GetStartPosition(); ok && pos != nullptr;) {
        const KrFolderCoords& bookmark = m_mapBookmarks.GetNextValue(pos);
        // Bookmarks not marked as stored stay out, as they do in the store file.
        if (bookmark.m_bStored)
            ok = NerPutTixCollectionItem(s, eErr, sErr) && bookmark.PutTix(s, bWriteAll, level, eErr, sErr);
    }
    // A time of 0 is left out unless bWriteAll is set. The number is written in octal, and GetTix
    // reads it back the same way.
    return ok && NerPutTixCollectionEnd(s, eErr, sErr) &&
           ((!bWriteAll && m_tSaved == 0) || s.PutTixUInt32Octal("TimeStamp", level, m_tSaved, eErr, sErr)) &&
           s.PutString("</AccountManager>\n", eErr, sErr);
}

bool AccountManager::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    // The lock is held over the whole read because the maps are filled in place; a read that fails
    // half way leaves the entries read so far. A key missing from the record leaves its part of
    // the store as it was: text with Bookmarks alone keeps the accounts.
    CNerLockGuard guard(&KrAccountStoreLock());
    return ReadRecord(s, "AccountManager", eErr, sErr, [&](const CStringA& key) {
        bool ok;
        if (key == "Servers") {
            m_mapAccounts.RemoveAll();
            ok = NerGetTixCollection(s, kKeyMap, eErr, sErr, [&] {
                KrServerAccount account;
                if (!account.GetTix(s, eErr, sErr))
                    return false;
                // An account key read twice keeps the later account, whereas a bookmark name read
                // twice ends the read with an error.
                m_mapAccounts[account.m_sAcctKeyA] = account;
                return true;
            });
        } else if (key == "Bookmarks") {
            m_mapBookmarks.RemoveAll();
            ok = NerGetTixCollection(s, kKeyMap, eErr, sErr, [&] {
                KrFolderCoords bookmark;
                if (!bookmark.GetTix(s, eErr, sErr))
                    return false;
                if (m_mapBookmarks.Lookup(bookmark.m_sBmkName) != nullptr) {
                    eErr = kNerErrKindGeneral;
                    sErr = CStringW(u"key already in Key Map KrFolderCoords: ") + bookmark.m_sBmkName;
                    return false;
                }
                // Only stored bookmarks are written, so what comes back is stored again.
                bookmark.m_bStored = true;
                m_mapBookmarks[bookmark.m_sBmkName] = bookmark;
                return true;
            });
        } else if (key == "TimeStamp") {
            ok = s.GetTixUInt32Octal(m_tSaved, eErr, sErr);
        } else {
            return -1;
        }
        return ok ? 1 : 0;
    });
}

// ---- walks and edits ------------------------------------------------------------------------------

void AccountManager::ForEachAccount(const std::function<void(KrServerAccount&)>& fn) {
    // fn runs with the store lock held and gets the account itself, not a copy, so its edits stay.
    // It must not add or remove accounts, which would disturb pos, nor change m_sAcctKeyA, under
    // which the map files the account. Nor may it take the file lock, which has to come before the
    // store lock.
    CNerLockGuard guard(&KrAccountStoreLock());
    for (POSITION pos = m_mapAccounts.GetStartPosition(); pos != nullptr;)
        fn(m_mapAccounts.GetNextValue(pos));
}

void AccountManager::ForEachBookmark(const std::function<void(KrFolderCoords&)>& fn) {
    // The rules of ForEachAccount hold here too, with m_sBmkName as the key. The walk includes
    // bookmarks not marked as stored, so fn has to test m_bStored where that matters.
    CNerLockGuard guard(&KrAccountStoreLock());
    for (POSITION pos = m_mapBookmarks.GetStartPosition(); pos != nullptr;)
        fn(m_mapBookmarks.GetNextValue(pos));
}

bool AccountManager::HasAccount(const CStringA& sKeyA) {
    // The answer holds for the moment of the call; once the lock is released another thread may
    // add or remove the account.
    CNerLockGuard guard(&KrAccountStoreLock());
    return m_mapAccounts.Lookup(sKeyA) != nullptr;
}

void AccountManager::PutAccount(const KrServerAccount& account) {
    // Adds the account or replaces the one with the same key, folders included. This changes
    // memory alone; the file follows at the next Save.
    CNerLockGuard guard(&KrAccountStoreLock());
    m_mapAccounts[account.m_sAcctKeyA] = account;
}

bool AccountManager::RemoveServerAccount(const CStringA& sKeyA) {
    // The account's folders go with it; m_mapBookmarks is not touched.
    CNerLockGuard guard(&KrAccountStoreLock());
    return m_mapAccounts.RemoveKey(sKeyA);
}

} // namespace NER
