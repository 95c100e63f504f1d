// The job list's load and save in file mode, the job-list lock, the repairs of a load and the
// system groups. Registry mode is job-list-registry.cpp.
#include "synclib/jobs/job-list-file.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "krfilesys/core/AccountManager.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/filters.h"
#include "synclib/jobs/job-bookmarks.h"
#include "synclib/jobs/job-list-internal.h"
#include "synclib/jobs/jobs-texts.h"
#include "synclib/jobs/program-options-forms.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/settings-forms.h"
#include "synclib/jobs/shared-run-state.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char* kSource = "KrJobListFile";

// How long a KrJobListLock waits before it gives up: 60000 ms, one minute, unless
// KrSetJobListLockWait changes it. Atomic because the setter and a Take may run on different
// threads.
std::atomic<uint32_t> g_nLockWaitMs{60000};
// Written by LoadJobsGroupsOptions alone, from the registry value JobsLoadRegistry. The saves only
// read it, so a save follows the mode of the last load even if the registry value has changed
// since.
std::atomic<bool> g_bInRegistry{false};
// Set by a load that recovered a backup: the next save keeps its previous list as a dated copy.
std::atomic<bool> g_bNextSaveTimestamped{false};

// What the last load did in place of reading the list, for the user.
struct LoadNotice {
    std::mutex lock;
    CStringW text;
};

// The object is built at the first call, so its lock exists even when another source file's static
// initialiser asks for the notice.
LoadNotice& TheLoadNotice() {
    static LoadNotice notice;
    return notice;
}

// An empty text clears the notice. Each load does that once it has the lock, so a notice from an
// earlier load does not outlive a good one.
void SetLoadNotice(const CStringW& text) {
    LoadNotice& n = TheLoadNotice();
    std::lock_guard<std::mutex> hold(n.lock);
    n.text = text;
}

struct SupportAddress {
    std::mutex lock;
    CStringW text = u"technical support";
};

SupportAddress& TheSupportAddress() {
    static SupportAddress address;
    return address;
}

// Returns false after filling both error values, so that a caller can fail in a single return
// statement.
bool Fail6(const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindGeneral;
    sErr = text;
    return false;
}

CStringW ProfileFile(const char16_t* name) {
    return g_sProfileFolder + u"/" + name;
}

// A file holding secrets that has come to lie under a new name is made the user's alone.
void MakePrivate(const CStringW& path) {
    ::chmod(NerPathToNative(path).GetString(), 0600);
}

// Reads a list file in the form its name says into the settings object; bOpened tells a file
// that could not be opened from one that could not be read.
bool ReadListFile(CKorvelanSettings& settings, const CStringW& path, bool& bOpened, DWORD& eErr,
                  CStringW& sErr) {
    CNerStreamPtr stream;
    bOpened = NerOpenReadStream(path, false, CStringA(), stream, eErr, sErr);
    if (!bOpened) {
        // Only an open error is worded with the path here. An error in the content goes back as
        // the reader gave it, and LoadFromFile adds what the user needs to know.
        sErr = CStringW(u"Cannot open Jobs-Groups file: ") + path + u": " + sErr;
        return false;
    }
    bool ok;
    // The form follows the name alone: "list.tix" is read as Tix, while "list.tic" and its backup
    // "list.bak" are both read as Tic.
    if (KrIsTixListPath(path)) {
        // The accounts of a readable list are not the program's; they live in their own file.
        AccountManager scratch;
        ok = KrSettingsGetTix(settings, scratch, *stream, eErr, sErr);
    } else {
        ok = KrSettingsGetTic(settings, *stream, eErr, sErr);
    }
    // The close reports into its own variables, so it can neither overwrite the reader's error nor
    // turn a good read into a failure.
    DWORD closeErr = 0;
    CStringW closeText;
    stream->Close(closeErr, closeText);
    return ok;
}

// Everything the list file gives, back to a new object's.
void ClearListContent(CKorvelanSettings& settings) {
    // A read that fails midway may leave jobs, groups or options behind, and these would mix with
    // what is read next. m_sJobListFile is left as it is, so that a later save still goes to the
    // same list.
    KrSettingsAccess::RemoveAllJobs(settings);
    KrSettingsAccess::RemoveAllGroups(settings);
    settings.m_ProgOptions = ProgramOptions();
    settings.m_sExtFileVer.Empty();
}

// The list's ".bak", read in place of a damaged or missing list; sRenamed is where the damaged
// list went (empty: the list was missing, or could not be moved).
bool RecoverFromBackup(CKorvelanSettings& settings, const CStringW& path, const CStringW& sRenamed,
                       bool& bNeedsSave) {
    CStringW backup;
    NerReplaceExtension(backup, path, u".bak");
    if (!NerIsFile(backup))
        return false;
    // The damaged list may have been read in part; its jobs must be gone before the backup's are
    // added.
    ClearListContent(settings);
    // Own error variables: when the backup fails too, the caller still returns the error of the
    // list itself, and the backup's error goes to the log only.
    DWORD eErr = 0;
    CStringW sErr;
    bool bOpened = false;
    if (!ReadListFile(settings, backup, bOpened, eErr, sErr)) {
        NerMainLog().Printf(u"LoadJobsGroupsOptions: cannot load backup %s: %s\n", backup, sErr);
        ClearListContent(settings);
        return false;
    }
    NerMainLog().Printf(u"LoadJobsGroupsOptions: loaded backup %s\n", backup);
    // The user must learn that the list is an older one: the date tells how old.
    DWORD modTime = 0;
    CStringW date = u"unknown date";
    // The text stays "unknown date" when the time cannot be read or is zero; neither stops the
    // recovery.
    if (NerGetFileModTime(backup, modTime, eErr, sErr) && modTime != 0)
        NerFormatTime(static_cast<int64_t>(modTime), date, u"%Y-%m-%d %H:%M:%S");
    CStringW notice;
    // A list that was moved away no longer exists at its path, so the path alone cannot tell
    // damaged from missing. Either the file is still there (the move failed) or sRenamed names its
    // new place; with neither, the list was missing.
    if (NerPathExists(path) || !sRenamed.IsEmpty())
        notice.Format(u"The job list %s could not be read%s; its backup %s of %s was loaded in its place",
                      path, sRenamed.IsEmpty() ? CStringW() : u" and was renamed to " + sRenamed, backup,
                      date);
    else
        notice.Format(u"The job list %s was missing; its backup %s of %s was loaded in its place", path,
                      backup, date);
    SetLoadNotice(notice);
    g_bNextSaveTimestamped = true;
    // The list's own path now holds either no file or a damaged one, so the recovered content has
    // to be written back there.
    bNeedsSave = true;
    return true;
}

// "<list>-bad<extension>".
CStringW BadFilePath(const CStringW& path) {
    // The name has no date or counter: every damaged list of one path is given the same target
    // name.
    CStringW stem, extension;
    NerRemoveExtension(stem, path);
    NerGetExtension(extension, path);
    return stem + u"-bad" + extension;
}

// Reads the three separate files of the older layout in the order options, jobs, groups. A missing
// file is no error, so a new profile passes through with default options and no jobs. Options or
// jobs that exist but cannot be read fail the load; trouble with the groups is only logged.
bool LoadLegacyFiles(CKorvelanSettings& settings, DWORD& eErr, CStringW& sErr) {
    ProgramOptions& o = settings.m_ProgOptions;
    const CStringW optionsPath = ProfileFile(u"options.tic");
    if (NerPathExists(optionsPath)) {
        NerMainLog().Printf(u"LoadJobsGroupsOptions: Loading Legacy Program Options from %s\n", optionsPath);
        CNerStreamPtr stream;
        if (!NerOpenReadStream(optionsPath, false, CStringA(), stream, eErr, sErr))
            return false;
        if (!KrProgramOptionsGetTic(o, *stream, eErr, sErr)) {
            sErr.Insert(0, u"Cannot load Program Options: ");
            return false;
        }
        // The flag is false when stored options were read and true when the options start from
        // nothing.
        KrAddDefaultExclusions(o, false);
    } else {
        KrAddDefaultExclusions(o, true);
    }
    // A manual proxy needs a host and a port, and the system's configuration wins over it.
    if (o.m_proxy.m_bUseProxy_Manual && (o.m_proxy.m_sHost.IsEmpty() || o.m_proxy.m_nPort == 0))
        o.m_proxy.m_bUseProxy_Manual = false;
    if (o.m_proxy.m_bUseProxy_Auto && o.m_proxy.m_bUseProxy_Manual)
        o.m_proxy.m_bUseProxy_Manual = false;

    const CStringW jobsPath = ProfileFile(u"jobs.tic");
    // Groups hold nothing but job names, so without a jobs file the load ends here, successfully,
    // and the groups file is not looked at.
    if (!NerPathExists(jobsPath))
        return true;
    NerMainLog().Printf(u"LoadJobsGroupsOptions: Loading Legacy Jobs from %s\n", jobsPath);
    CNerStreamPtr jobs;
    if (!NerOpenReadStream(jobsPath, false, CStringA(), jobs, eErr, sErr)) {
        sErr = CStringW(u"Cannot open Jobs file: ") + jobsPath + u": " + sErr;
        return false;
    }
    if (!KrSettingsGetLegacyJobsTic(settings, *jobs, eErr, sErr)) {
        sErr = CStringW(u"Cannot parse Jobs file: ") + jobsPath + u": " + sErr;
        return false;
    }
    const CStringW groupsPath = ProfileFile(u"job_groups.tix");
    if (NerPathExists(groupsPath)) {
        NerMainLog().Printf(u"LoadJobsGroupsOptions: Loading Legacy Groups from %s\n", groupsPath);
        CNerStreamPtr groups;
        // Kept apart from eErr and sErr, because a failure of the groups does not fail the load:
        // the jobs are kept and the function still returns true.
        DWORD gErr = 0;
        CStringW gText;
        if (!NerOpenReadStream(groupsPath, false, CStringA(), groups, gErr, gText))
            NerMainLog().Printf(u"LoadJobsGroupsOptions: cannot open legacy groups: %s\n", gText);
        else if (!KrSettingsGetJobGroupListTix(settings, *groups, gErr, gText))
            NerMainLog().Printf(u"LoadJobsGroupsOptions: cannot get legacy groups: %s\n", gText);
    }
    return true;
}

// Fills the settings from the list file or from the next best source. A Tic list that cannot be
// parsed is moved aside and its backup read. A missing list at the default path falls back to its
// backup, then to the older files. A list the caller named has no fallback when it is missing.
bool LoadFromFile(CKorvelanSettings& settings, bool& bNeedsSave, DWORD& eErr, CStringW& sErr) {
    // Must be read before the default path is filled in below. Since that path stays in the
    // settings object, a second load with the same object counts as named, and a missing file is
    // then an error, not a reason to look for older files.
    const bool bNamed = !settings.m_sJobListFile.IsEmpty();
    if (!bNamed)
        settings.m_sJobListFile = KrDefaultJobListPath();
    const CStringW path = settings.m_sJobListFile;
    if (NerPathExists(path)) {
        NerMainLog().Printf(u"LoadJobsGroupsOptions: Loading Jobs-Groups from %s\n", path);
        bool bOpened = false;
        if (ReadListFile(settings, path, bOpened, eErr, sErr)) {
            NerMainLog().Printf(u"LoadJobsGroupsOptions: Loaded %d Jobs and %d Groups\n",
                                settings.GetJobCount(), KrSettingsAccess::CountGroups(settings));
            return true;
        }
        // A file that could not be opened, for instance for want of permission, says nothing about
        // its content. It stays where it is and its backup is not used.
        if (!bOpened)
            return false;
        // A Tix list with an error is neither renamed nor replaced by a backup: it stays in place
        // and the user gets the reader's message with the path.
        if (KrIsTixListPath(path)) {
            sErr = CStringW(u"Cannot parse Jobs-Groups file: ") + path + u": " + sErr;
            return false;
        }
        // A damaged Tic list goes out of the way, so that no later save takes it for a good one.
        const CStringW bad = BadFilePath(path);
        // The rename has its own error values, since eErr and sErr still hold the reason why the
        // list could not be read.
        DWORD renameErr = 0;
        CStringW renameText;
        CStringW note;
        CStringW renamed;
        if (NerMoveFile(path, bad, renameErr, renameText)) {
            renamed = bad;
            MakePrivate(bad);
            CStringW support;
            {
                // The address is copied inside this block so that its lock is released before the
                // message is put together.
                SupportAddress& a = TheSupportAddress();
                std::lock_guard<std::mutex> hold(a.lock);
                support = a.text;
            }
            note.Format(
                u"\nBad jobs file has been renamed to %s.\nNew Job list has been created, to replace the "
                u"corrupted one.\nPlease email bad TIC file to ",
                bad);
            note += support;
        } else {
            // A failed rename does not stop the recovery: renamed stays empty, and
            // RecoverFromBackup finds the damaged list still at its path.
            note.Format(
                u"\nBad jobs file found and cannot be renamed to %s (%s). Please, contact tech support", bad,
                renameText);
        }
        sErr += note;
        NerMainLog().Printf(u"LoadJobsGroupsOptions: %s\n", sErr);
        // With no usable backup the load fails with the list's own error and the note added above;
        // the older files are not tried for a list that was present but damaged.
        return RecoverFromBackup(settings, path, renamed, bNeedsSave);
    }
    // The caller asked for this very file, so neither a backup nor the older files stand in for
    // it.
    if (bNamed) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Jobs File does not exist: ") + path;
        return false;
    }
    // A list that is gone while its backup stands: the backup is the last good copy.
    if (RecoverFromBackup(settings, path, CStringW(), bNeedsSave))
        return true;
    // Set even when no older file is found, so that the first start of a new profile writes a list
    // file.
    bNeedsSave = true;
    return LoadLegacyFiles(settings, eErr, sErr);
}

// Points the program-wide account store at the profile's file and fills it. The path is set before
// anything is read, because KrSaveJobListAccounts later writes to that path, also when no file
// exists yet.
bool LoadAccounts(bool& bNeedsSave, DWORD& eErr, CStringW& sErr) {
    const CStringW path = KrAccountsStorePathForProfile(g_sProfileFolder);
    KrSetAccountsStorePath(path);
    if (NerPathExists(path)) {
        bool bChanged = false;
        if (!KrAccounts().Load(path, bChanged, eErr, sErr)) {
            sErr = CStringW(u"Cannot load Accounts from file ") + path + u": " + sErr;
            return false;
        }
        // Joined with the value passed in, so that an unchanged account file does not cancel a
        // save already asked for.
        bNeedsSave = bNeedsSave || bChanged;
        NerMainLog().Printf(u"LoadJobsGroupsOptions: Loaded %d Accounts from %s\n",
                            static_cast<int>(KrAccounts().GetAccountCount()), path);
        return true;
    }
    // The store is shared by the whole program and may still hold the accounts of an earlier load,
    // perhaps of another profile.
    KrAccounts().Clear();
    // Errors of the older bookmarks are dropped: a profile without them simply starts with no
    // accounts.
    DWORD legacyErr = 0;
    CStringW legacyText;
    KrLoadLegacyBookmarks(legacyErr, legacyText);
    if (KrAccounts().GetAccountCount() > 0)
        NerMainLog().Printf(u"LoadJobsGroupsOptions: Loaded Legacy Bookmarks into %d Accounts\n",
                            static_cast<int>(KrAccounts().GetAccountCount()));
    bNeedsSave = true;
    return true;
}

// A side whose account or folder the store no longer knows keeps a connection URL.
void RepairLostUrls(CKorvelanSettings& settings) {
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        for (KrFolderCoords* side : {&pJob->GetOptions().Side1, &pJob->GetOptions().Side2}) {
            // A side without an account key or account URL has no account reference that could be
            // lost.
            if (side->m_sAcctKeyA.IsEmpty() || side->m_sAcctUrl.IsEmpty())
                continue;
            DWORD eErr = 0;
            CStringW sErr;
            // A failed lookup alone changes nothing: a side that still has its connection URL
            // keeps it. Only an empty one is filled, from the account URL.
            if (!KrAccounts().LookupFolder(*side, eErr, sErr) && side->m_Eff_Conn.m_sUrl.IsEmpty()) {
                side->m_Eff_Conn.m_sUrl = side->m_sAcctUrl;
                NerMainLog().Printf(u"ReadAccts: Job %s: Conn Url was lost, using Acct Url %s\n",
                                    pJob->GetOptions().Name, side->m_sAcctUrl);
            }
        }
    }
}

// A side whose account an older version filed under a key that held the URL's user in its host
// part ("sftp://@bob@host") moves to the account of its key, and the older account goes once
// no side names it: otherwise its folders, filed under a key the connection no longer makes,
// would be dropped below and the side lost.
void MoveOlderAccountKeys(CKorvelanSettings& settings, bool& bNeedsSave) {
    // Keys that sides have moved away from, each once. The accounts are removed only after all
    // sides were visited, because several sides can share one account.
    CNerList<CStringA> moved;
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CJobOptions& o = settings.GetJobAt(i)->GetOptions();
        for (KrFolderCoords* side : {&o.Side1, &o.Side2}) {
            // Passes only a side whose stored key equals the key its connection gives in the older
            // form. A side stored under some other key is left alone.
            if (side->m_sAcctKeyA.IsEmpty() || side->m_sAcctUrl.IsEmpty() ||
                !(KrAccountKeyOfOlderForm(side->m_Eff_Conn) == side->m_sAcctKeyA))
                continue;
            KrConnectInfo acctConn;
            CStringA key;
            KrAccountKeyFromConn(side->m_Eff_Conn, acctConn, key);
            // For a connection without the user in the host part both forms can give the same key;
            // there is then nothing to move.
            if (key == side->m_sAcctKeyA)
                continue;
            NerMainLog().Printf(u"ReadAccts: Job %s: account %S moves to %S\n", o.Name, side->m_sAcctKeyA,
                                key);
            // The old key has to be noted before AddServerAccount, which files the side under its
            // new key. Two sides with the same old key give one entry.
            if (moved.Find(side->m_sAcctKeyA) == nullptr)
                moved.AddTail(side->m_sAcctKeyA);
            KrAccounts().AddServerAccount(*side);
            bNeedsSave = true;
        }
    }
    for (POSITION pos = moved.GetHeadPosition(); pos != nullptr;) {
        const CStringA& key = moved.GetNext(pos);
        // The search stops at the first side that still names the key. If job A moved but job B
        // still refers to the old account, the account stays.
        bool named = false;
        for (int32_t i = 0; i < settings.GetJobCount() && !named; ++i) {
            const CJobOptions& o = settings.GetJobAt(i)->GetOptions();
            named = o.Side1.m_sAcctKeyA == key || o.Side2.m_sAcctKeyA == key;
        }
        if (!named)
            KrAccounts().RemoveServerAccount(key);
    }
}

// A folder of an account that a connection of the account with the folder's URL would file
// under another account is dropped.
void DropMisplacedFolders() {
    // Computes for every folder the key that the account's connection would get with that folder's
    // URL, and drops the folder when it differs from the account's key. The caller is not told of
    // a drop, so it reaches the disk only with the next save.
    KrAccounts().ForEachAccount([](KrServerAccount& account) {
        // Collected first and removed after the walk, because removing an entry would disturb the
        // position the walk stands on.
        CNerList<CStringW> misplaced;
        for (POSITION pos = account.m_mapFolders.GetStartPosition(); pos != nullptr;) {
            const KrConnAcctBookmark& folder = account.m_mapFolders.GetNextValue(pos);
            // A copy: the URL is exchanged for the test only, and the account's own connection
            // must stay as it is.
            KrConnectInfo conn = account.m_Conn;
            conn.m_sUrl = folder.m_sFolderUrl;
            KrConnectInfo acctConn;
            CStringA key;
            KrAccountKeyFromConn(conn, acctConn, key);
            if (!(key == account.m_sAcctKeyA)) {
                NerMainLog().Printf(u"ReadAccts: Remove Bookmark that is not in its place: computed-key=%S "
                                    u"!= stored-key=%S\n",
                                    key, account.m_sAcctKeyA);
                misplaced.AddTail(folder.m_sFolderUrl);
            }
        }
        for (POSITION pos = misplaced.GetHeadPosition(); pos != nullptr;)
            account.m_mapFolders.RemoveKey(misplaced.GetNext(pos));
    });
}

// Replaces account keys that the store resolves to a different key. If K1 resolves to K2, a side
// naming K1 is changed to K2 first, then account K1 is removed. The order matters: once K1 is
// gone, a side that still names it could no longer be resolved.
void FixAccountKeys(CKorvelanSettings& settings) {
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CJobOptions& o = settings.GetJobAt(i)->GetOptions();
        for (KrFolderCoords* side : {&o.Side1, &o.Side2}) {
            if (side->m_sAcctKeyA.IsEmpty())
                continue;
            CStringA resolved;
            KrConnectInfo conn;
            if (KrAccounts().LookupAccountByKey(side->m_sAcctKeyA, resolved, conn) && !resolved.IsEmpty() &&
                !(resolved == side->m_sAcctKeyA))
                side->m_sAcctKeyA = resolved;
        }
    }
    // The keys are copied out first, since RemoveServerAccount changes the collection that
    // ForEachAccount walks.
    CNerList<CStringA> keys;
    KrAccounts().ForEachAccount([&](KrServerAccount& a) { keys.AddTail(a.m_sAcctKeyA); });
    for (POSITION pos = keys.GetHeadPosition(); pos != nullptr;) {
        const CStringA& key = keys.GetNext(pos);
        CStringA resolved;
        KrConnectInfo conn;
        // An account goes only when its key resolves to another, non-empty key. One that resolves
        // to itself, or cannot be looked up, stays.
        if (KrAccounts().LookupAccountByKey(key, resolved, conn) && !resolved.IsEmpty() && !(resolved == key))
            KrAccounts().RemoveServerAccount(key);
    }
}

// The Tic form carries only a side's account reference: a side given by its connection alone is
// registered with the account store first, or its folder would be gone after the next load.
void RegisterDirectSides(CKorvelanSettings& settings) {
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CJobOptions& o = settings.GetJobAt(i)->GetOptions();
        for (KrFolderCoords* side : {&o.Side1, &o.Side2}) {
            // An account URL means the side is registered already; without a connection URL there
            // is nothing to register. Only the case between the two is added.
            if (side->m_sAcctUrl.IsEmpty() && !side->m_Eff_Conn.m_sUrl.IsEmpty())
                KrAccounts().AddServerAccount(*side);
        }
    }
}

// Filter rules of a stored list that the filters do not read never match anything; they stay as
// they are (a later version, or the user, may mean them), and the log says so once a load.
void LogUnreadFilterRules(const CStringW& sOwner, const CJobFilters& filters) {
    // Included and excluded rules are treated alike. The check hands back the rule's text in rule,
    // which the log line and the suggestion use; the filters themselves are not changed.
    for (const CFileMask* list : {&filters.Included, &filters.Excluded}) {
        for (POSITION pos = list->GetHeadPosition(); pos != nullptr;) {
            CStringW rule;
            if (!KrFilterEntryIsReadable(list->GetNext(pos), rule))
                NerMainLog().Printf(u"%s: filter rule '%s' is no rule the filters read, so it is ignored; "
                                    u"write it as \"%s\"\n",
                                    sOwner, rule, KrFilterRuleSuggestion(rule));
        }
    }
}

void LogUnreadFilterRules(CKorvelanSettings& settings) {
    LogUnreadFilterRules(CStringW(u"Global filter"), settings.m_ProgOptions.m_GlobFilter);
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        const CSyncJobFromList* pJob = settings.GetJobAt(i);
        LogUnreadFilterRules(u"Job '" + pJob->m_options.Name + u"'", pJob->m_options.Filters);
    }
}

// Indexed by group type minus one, so the order must be that of types 1 to 3.
const char16_t* const kSystemGroupFailures[] = {u"failed to create all jobs system group",
                                                u"failed to create sync jobs system group",
                                                u"failed to create backup jobs system group"};

// Builds the three groups, then makes sure that a current group exists. A group that cannot be
// made fails the load; a missing "all jobs" group at the later step is only reported by an
// assertion and the result is still true.
bool MakeSystemGroups(CKorvelanSettings& settings, DWORD& eErr, CStringW& sErr) {
    for (int32_t kind = KR_GROUP_ALL_JOBS; kind <= KR_GROUP_BACKUP_JOBS; ++kind) {
        if (KrMakeSystemGroup(settings, kind) == nullptr)
            return Fail6(kSystemGroupFailures[kind - 1], eErr, sErr);
    }
    if (settings.GetCurrentGroup() == nullptr) {
        CJobGroup* pAll = settings.FindGroupByType(KR_GROUP_ALL_JOBS);
        if (pAll == nullptr) {
            NerAssertReport(kSource, 1, 0, u"m_pGrpCurr", 1);
            return true;
        }
        // Both names are set by one call, so the current job is read first and passed back
        // unchanged; only the group is replaced.
        CStringW job, group;
        settings.GetCurrentNames(job, group);
        settings.SetCurrentJobAndGroup(job, pAll->Name);
    }
    return true;
}

void ReadViewSwitches(CKorvelanSettings& settings) {
    struct Switch {
        const char16_t* name;
        bool KrViewSwitches::*member;
    };
    const Switch switches[] = {{u"ShowLog", &KrViewSwitches::ShowLog},
                               {u"ShowFilters", &KrViewSwitches::ShowFilters},
                               {u"ShowJobList", &KrViewSwitches::ShowJobList},
                               {u"ShowStatusBar", &KrViewSwitches::ShowStatusBar}};
    // One key holds them all: it is looked up once, not once a switch.
    CSafeRegKey key;
    CStringW sErr;
    const bool open = key.Open(HKEY_CURRENT_USER, kKrRegistryKey, sErr, kNerRegReadAccess);
    for (const Switch& s : switches) {
        // Starts at zero for each switch, so when the key cannot be opened every switch is set to
        // false, whatever it was before.
        DWORD value = 0;
        if (open)
            key.GetDword(value, s.name, sErr);
        settings.m_ViewSwitches.*(s.member) = value != 0;
    }
}

// bAccounts: the account store is saved after the list.
bool SaveToFile(CKorvelanSettings& settings, const CStringW& sPath, const CStringW& sReason,
                bool bFixAccountKeys, bool bTimestampedBackup, bool bAccounts, DWORD& eErr, CStringW& sErr) {
    // An empty path means the settings' own list, or the default path, which is then remembered in
    // the settings. A path given by the caller is used for this save only and leaves
    // m_sJobListFile alone.
    CStringW target = sPath;
    if (target.IsEmpty()) {
        if (settings.m_sJobListFile.IsEmpty())
            settings.m_sJobListFile = KrDefaultJobListPath();
        target = settings.m_sJobListFile;
    }
    NerMainLog().Printf(u"KrSaveJobs: sSaveFilePath=%s sReason=%s\n", target, sReason);
    // Runs before the keys are resolved below, so that accounts added here are covered by that
    // step too. A Tix list does not need it for its sides.
    if (!KrIsTixListPath(target))
        RegisterDirectSides(settings);
    if (bFixAccountKeys)
        FixAccountKeys(settings);
    // Either the caller or an earlier recovery can ask for a dated copy. The value is taken once,
    // so the list and the accounts get the same kind of backup although the flag is cleared in
    // between.
    const bool bDated = bTimestampedBackup || g_bNextSaveTimestamped.load();
    CStringW temp;
    NerReplaceExtension(temp, target, u".tmp");
    // The whole list is first written to memory. A failure while it is being put into its form
    // therefore leaves the file on disk and its backup untouched.
    CStringA text;
    CNerStreamPtr stream;
    NerOpenStringWriteStream(&text, stream);
    // A readable list carries the program's accounts, so that it stands on its own.
    const bool ok = KrIsTixListPath(target)
                        ? KrSettingsPutTix(settings, KrAccounts(), *stream, false, 0, eErr, sErr)
                        : KrSettingsPutTic(settings, *stream, eErr, sErr);
    // Closing can still fail with output pending, so the text counts as complete only after it.
    // When the writing itself failed, the close is skipped and the first error is kept.
    if (!ok || !stream->Close(eErr, sErr)) {
        NerMainLog().Printf(u"SaveJobsGroupsOptions: err3=%s\n", sErr);
        return false;
    }
    if (!NerSaveFileKeepingBackup(target, temp, NerSaveBackupPath(target, bDated), text, eErr, sErr)) {
        sErr.Insert(0, u"Error Saving Jobs-Groups-Options: ");
        NerMainLog().Printf(u"SaveJobsGroupsOptions: err3=%s\n", sErr);
        return false;
    }
    // Cleared only after the list was written: after a failed save, the next one still keeps the
    // dated copy.
    g_bNextSaveTimestamped = false;
    // The accounts follow the list, so a false from here can mean that the list is already on disk
    // and only the accounts are not.
    return !bAccounts || KrSaveJobListAccounts(bDated, eErr, sErr);
}

} // namespace

// ---- helpers of the registry mode ---------------------------------------------------------------

const char16_t* const kKrRegistryKey = u"Software\\Nerin Systems\\Korvelan";
const char16_t* const kKrRegistryJobsKey = u"Software\\Nerin Systems\\Korvelan\\Jobs";

// Compares the last four characters exactly: "list.tix" is Tix, "list.TIX" is not and is handled
// as Tic. The length test comes first, so a name such as "tix" never gives Mid a negative start.
bool KrIsTixListPath(const CStringW& path) {
    const int n = path.GetLength();
    return n >= 4 && path.Mid(n - 4) == u".tix";
}

// Writes to the path the last load set, else to the profile's default. With neither a path nor a
// profile folder there is nowhere to write, and that counts as success.
bool KrSaveJobListAccounts(bool bTimestampedBackup, DWORD& eErr, CStringW& sErr) {
    CStringW path = KrGetAccountsStorePath();
    if (path.IsEmpty() && !g_sProfileFolder.IsEmpty())
        path = KrAccountsStorePathForProfile(g_sProfileFolder);
    if (!path.IsEmpty() && !KrAccounts().Save(path, bTimestampedBackup, eErr, sErr)) {
        sErr.Insert(0, u"Error Saving Accounts: ");
        NerMainLog().Printf(u"SaveJobsGroupsOptions: err4=%s\n", sErr);
        return false;
    }
    return true;
}

// ---- the lock -----------------------------------------------------------------------------------

CStringW KrJobListLockName() {
    // One lock stands for both the list and the account file: loads and saves hold it over the
    // two, so another program does not meet a new list with old accounts.
    return CStringW(u"KrAccounts-") + KrProfileObjectTag();
}

// Read at the start of each Take, so a wait already under way keeps its old limit.
void KrSetJobListLockWait(uint32_t nMilliseconds) {
    g_nLockWaitMs = nMilliseconds;
}

// Only names the mutex; nothing is held until Take succeeds.
KrJobListLock::KrJobListLock() : m_mutex(KrJobListLockName(), true) {}

KrJobListLock::~KrJobListLock() {
    // A Take that timed out leaves m_bHeld false, so callers can simply return and no lock they
    // never had is released.
    if (m_bHeld)
        m_mutex.Unlock();
}

bool KrJobListLock::Take(DWORD& eErr, CStringW& sErr) {
    // A second call on the same object does not lock again, which keeps the one Unlock of the
    // destructor in balance.
    if (m_bHeld)
        return true;
    if (!m_mutex.Lock(g_nLockWaitMs.load())) {
        eErr = kNerErrKindInUse;
        sErr = u"The job list is locked by another program";
        return false;
    }
    m_bHeld = true;
    return true;
}

// ---- the files ----------------------------------------------------------------------------------

CStringW KrDefaultJobListPath() {
    return ProfileFile(u"jobs-groups-options.tic");
}

bool KrJobListInRegistry() {
    return g_bInRegistry.load();
}

// Returns a copy made under the lock. It is empty unless the last load put a backup in place of
// the list.
CStringW KrJobListLoadNotice() {
    LoadNotice& n = TheLoadNotice();
    std::lock_guard<std::mutex> hold(n.lock);
    return n.text;
}

void KrSetJobListSupportAddress(const CStringW& sAddress) {
    SupportAddress& a = TheSupportAddress();
    std::lock_guard<std::mutex> hold(a.lock);
    a.text = sAddress;
}

// Makes the group of the kind, or takes over one that already has its name, and adds the jobs that
// belong to it. It only adds: members a reused group already has are not removed. Returns null for
// a kind outside 1 to 3 or when no group can be had.
CJobGroup* KrMakeSystemGroup(CKorvelanSettings& settings, int32_t kind) {
    if (kind < KR_GROUP_ALL_JOBS || kind > KR_GROUP_BACKUP_JOBS) {
        NerAssertReport(kSource, 2, 0, u"FALSE", 1);
        return nullptr;
    }
    // The group names come from the localised texts, which have to be registered before
    // LookupPlain asks for them.
    KrJobsAddTexts();
    const int ids[] = {Str_Group_AllJobs, Str_Group_SyncJobs, Str_Group_BackupJobs};
    const CStringW name = CLocalizedString::LookupPlain(ids[kind - 1]);
    CJobGroup* pGroup = settings.InsertGroup(name);
    if (pGroup == nullptr)
        pGroup = settings.FindGroup(name);
    if (pGroup == nullptr) {
        NerAssertReport(kSource, 3, 0, u"FALSE", 1);
        return nullptr;
    }
    // Set for a reused group as well, so a user group that bears the system group's name becomes
    // the system group.
    pGroup->Type = kind;
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        const int32_t direction = pJob->GetOptions().Direction;
        // Direction 0 is two-way. A job with direction 0 goes into the groups of types 1 and 2,
        // one with any other direction into types 1 and 3.
        if (kind == KR_GROUP_ALL_JOBS || (kind == KR_GROUP_SYNC_JOBS && direction == 0) ||
            (kind == KR_GROUP_BACKUP_JOBS && direction != 0))
            settings.AddJobToGroup(settings.FindGroup(name), pJob);
    }
    return settings.FindGroup(name);
}

// ---- load ---------------------------------------------------------------------------------------

bool LoadJobsGroupsOptions(CKorvelanSettings& settings, bool bLoadJobBookmarks, bool bSaveConverted,
                           DWORD& eErr, CStringW& sErr) {
    // Held until the function returns, over both files and the repairs. The saves below create
    // their own KrJobListLock on this thread meanwhile, so the mutex has to let its owner lock it
    // again.
    KrJobListLock lock;
    if (!lock.Take(eErr, sErr))
        return false;
    SetLoadNotice(CStringW());
    // The former jobs and groups go before anything is read, so a load that fails later does not
    // bring them back.
    KrSettingsAccess::RemoveAllJobs(settings);
    KrSettingsAccess::RemoveAllGroups(settings);
    bool bNeedsSave = false;

    DWORD registryMode = 0;
    // The result is not checked: a missing value leaves 0, and only exactly 1 selects the
    // registry.
    NerRegReadDword(registryMode, HKEY_CURRENT_USER, kKrRegistryKey, u"JobsLoadRegistry");
    g_bInRegistry = registryMode == 1;

    // Taken before the accounts are read, since a password can be moved out of a URL in either
    // file. Only the difference matters, as the counter runs on across loads.
    const uint64_t passwordsBefore = KrUrlPasswordsTaken();
    // The accounts are the profile's in every mode: the folder options of the sides live there.
    if (!LoadAccounts(bNeedsSave, eErr, sErr))
        return false;
    if (g_bInRegistry.load()) {
        if (!KrLoadJobListFromRegistry(settings, eErr, sErr))
            return false;
    } else if (!LoadFromFile(settings, bNeedsSave, eErr, sErr)) {
        return false;
    }
    // Done before the steps below use the jobs, so that no lookup works with an index built for
    // the former list.
    settings.MarkIndexesStale();
    // Comes before the account keys are moved, because those are computed from the connection,
    // whose URL may be restored here.
    RepairLostUrls(settings);
    LogUnreadFilterRules(settings);
    MoveOlderAccountKeys(settings, bNeedsSave);
    DropMisplacedFolders();
    if (KrUrlPasswordsTaken() != passwordsBefore && bSaveConverted) {
        // The files held a password in a URL: they are written again without it, twice, so that
        // the backup each save keeps holds it no more either.
        NerMainLog().Printf(u"LoadJobsGroupsOptions: passwords moved out of URLs into their connections\n");
        for (int i = 0; i < 2; ++i)
            if (!SaveJobsGroupsOptionsAccounts(settings, CStringW(), u"Passwords moved out of URLs", true,
                                               false, eErr, sErr))
                return false;
    }
    // Not reset by the two saves above, so when both reasons apply the list is written a third
    // time, now with a dated backup. Without bSaveConverted the converted settings exist in memory
    // only.
    if (bNeedsSave && bSaveConverted &&
        !SaveJobsGroupsOptionsAccounts(settings, CStringW(), u"Import of Older Ver", true, true, eErr, sErr))
        return false;

    // Follows the saves, so the list just written does not depend on these groups; other programs
    // do without them.
    if (g_bMainWindowProgram.load() && !MakeSystemGroups(settings, eErr, sErr))
        return false;
    if (bLoadJobBookmarks) {
        // Own error values that nobody reads: without job bookmarks the load still succeeds.
        DWORD bErr = 0;
        CStringW bText;
        KrLoadJobBookmarks(bErr, bText);
    }
    ReadViewSwitches(settings);
    return true;
}

// ---- save ---------------------------------------------------------------------------------------

bool SaveJobsGroupsOptionsAccounts(CKorvelanSettings& settings, const CStringW& sPath,
                                   const CStringW& sReason, bool bFixAccountKeys, bool bTimestampedBackup,
                                   DWORD& eErr, CStringW& sErr) {
    KrJobListLock lock;
    if (!lock.Take(eErr, sErr))
        return false;
    // Registry mode applies to the program's own list only. With a path the list goes to that file
    // even in registry mode, as for an exported copy. On the registry way bFixAccountKeys has no
    // effect.
    if (g_bInRegistry.load() && sPath.IsEmpty()) {
        if (!KrSaveJobListToRegistry(settings, eErr, sErr))
            return false;
        if (!KrSaveJobListAccounts(bTimestampedBackup, eErr, sErr))
            return false;
    } else if (!SaveToFile(settings, sPath, sReason, bFixAccountKeys, bTimestampedBackup, true, eErr, sErr)) {
        return false;
    }
    NerMainLog().Printf(u"Job List saved: %s\n", sReason);
    return true;
}

bool KrSaveProgramOptionsOnDisk(const CKorvelanSettings& settings,
                                const std::function<void(ProgramOptions& options)>& change,
                                const CStringW& sReason, DWORD& eErr, CStringW& sErr) {
    // Changes the options in the stored list without storing the jobs in memory: the list is read
    // again into a separate object, changed and written back. The lock spans all three steps, so a
    // save by another program cannot fall between the reading and the writing and be lost.
    KrJobListLock lock;
    if (!lock.Take(eErr, sErr))
        return false;
    CKorvelanSettings onDisk;
    // The new object must read and write the same file as the caller's. With the path set, a
    // missing list is an error here and the older files are not imported.
    onDisk.m_sJobListFile = settings.m_sJobListFile;
    bool bNeedsSave = false;
    const bool bRegistry = g_bInRegistry.load();
    if (!(bRegistry ? KrLoadJobListFromRegistry(onDisk, eErr, sErr)
                    : LoadFromFile(onDisk, bNeedsSave, eErr, sErr)))
        return false;
    // The callback gets the options as they are on disk, so it should set just the values it means
    // to change; assigning a whole set from memory would undo what another program saved.
    change(onDisk.m_ProgOptions);
    // An empty path sends the list back to where it was read. The account file is not written and
    // the account keys are not resolved, since only the options were to change.
    if (!(bRegistry ? KrSaveJobListToRegistry(onDisk, eErr, sErr)
                    : SaveToFile(onDisk, CStringW(), sReason, false, false, false, eErr, sErr)))
        return false;
    NerMainLog().Printf(u"Program options saved: %s\n", sReason);
    return true;
}

} // namespace NER
