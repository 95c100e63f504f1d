// The command-line dispatcher of the job list.
#include "synclib/jobs/cmdline-control.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-temp.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/job-names.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/jobs/switches.h"

namespace NER {

std::atomic<bool> g_bLoadTic{true};
std::atomic<bool> g_bCmdLineJobsNeedFolders{false};

CSyncJobFromList& KrCmdLineTmpJob() {
    static CSyncJobFromList job;
    return job;
}

namespace {

bool Save(CKorvelanSettings& settings, const CStringW& sReason, CStringW& sErr) {
    DWORD eErr = 0;
    return SaveJobsGroupsOptionsAccounts(settings, CStringW(), sReason, true, false, eErr, sErr);
}

// The word with its name (up to "=") replaced when the name is one of the aliases.
CStringW Respell(const CStringW& sWord, const char16_t* const (*aliases)[2], int count) {
    const int eq = sWord.FindChar(u'=');
    const CStringW name = eq < 0 ? sWord : sWord.Left(eq);
    for (int i = 0; i < count; ++i) {
        if (name == aliases[i][0])
            return CStringW(aliases[i][1]) + (eq < 0 ? CStringW() : sWord.Mid(eq));
    }
    return sWord;
}

// A folder switch's value that names a local folder relative to the current folder: no URL and
// none of the path forms the URL maker knows ("/...", "~...", "\\\\server", "x:...").
bool IsRelativeFolder(const CStringW& sValue) {
    return !sValue.IsEmpty() && sValue.Find(u"://") < 0 && KrPathToUrl(sValue) == sValue;
}

// "/f1=" and "/f2=" with a relative folder: the folder made absolute against the current folder
// (dot segments resolved), so that the job names the folder the user meant wherever it runs.
CStringW AbsoluteFolderSwitch(const CStringW& sWord) {
    CStringW name, value;
    KrSplitSwitch(sWord, name, value);
    if (!(name == u"/f1" || name == u"/f2") || !IsRelativeFolder(value))
        return sWord;
    std::vector<char> cwd(4096);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE || cwd.size() > (1u << 20))
            return sWord;
        cwd.resize(cwd.size() * 2);
    }
    CStringW joined, resolved;
    NerJoinPath(joined, NerPathFromNative(cwd.data()), value);
    NerResolveDotSegments(resolved, joined, u'/', 1);
    return name + u"=" + resolved;
}

// What the command line said of one side: the switches that set how it connects and what its
// folder does, in their order, and whether it gave a folder URL and an account key.
struct SideWords {
    CNerList<CStringW> settings;
    bool bFolder = false;
    bool bKey = false;
    bool bUrlPassword = false; // the folder or account URL held a password
};

void NoteSideWord(const CStringW& sWord, SideWords (&sides)[2]) {
    CStringW name, value;
    KrSplitSwitch(sWord, name, value);
    bool location = false;
    const int side = KrSideSwitchSide(name, location);
    if (side < 0)
        return;
    if (!location) {
        sides[side].settings.AddTail(sWord);
        return;
    }
    sides[side].bFolder = sides[side].bFolder || name.StartsWith(u"/f");
    sides[side].bKey = sides[side].bKey || name.StartsWith(u"/k");
    if (name.StartsWith(u"/f") || name.StartsWith(u"/u")) {
        CStringW password;
        sides[side].bUrlPassword = NerCutUrlPassword(value, password);
    }
}

// The side's switches of this command line applied again, over a connection taken from an
// account.
void ApplySettings(CJobOptions& options, int side, const SideWords& words) {
    for (POSITION pos = words.settings.GetHeadPosition(); pos != nullptr;) {
        CStringW name, value, ignored;
        KrSplitSwitch(words.settings.GetNext(pos), name, value);
        KrParseSideOption(name, value, options, side, ignored);
    }
}

// A folder of an account the store has already: the account's connection is what the side's
// switches apply to, as for a side that names its account. Otherwise the side would hand the
// account the defaults of what it was not given, and every folder of the account would lose its
// password, key file and pins.
void StartFromStoredAccount(CJobOptions& options, int side, const SideWords& words) {
    KrFolderCoords& fc = side == 0 ? options.Side1 : options.Side2;
    KrConnectInfo acctConn, stored;
    CStringA key, finalKey;
    KrAccountKeyFromConn(fc.m_Eff_Conn, acctConn, key);
    if (!KrAccounts().LookupAccountByKey(key, finalKey, stored))
        return;
    const KrConnectInfo given = fc.m_Eff_Conn;
    fc.m_Eff_Conn = stored;
    fc.m_Eff_Conn.m_sUrl = given.m_sUrl;
    fc.m_Eff_Conn.m_RunOpts = given.m_RunOpts;
    fc.m_Eff_Conn.m_sAcctKeyA.Empty();
    if (words.bUrlPassword)
        fc.m_Eff_Conn.m_sPasswordEncryptedA = given.m_sPasswordEncryptedA;
    ApplySettings(options, side, words);
}

// A side that names its account: its connection comes from the account again (by key, or by
// name when it has no key), then takes the side's switches of this command line, which the
// account would otherwise undo, and the side is registered with the account store, which keeps
// what they set. A folder URL given without an account key names its own account: the key the
// side had before is another folder's.
void ResolveSide(CJobOptions& options, int side, const SideWords& words) {
    KrFolderCoords& fc = side == 0 ? options.Side1 : options.Side2;
    if (words.bFolder && !words.bKey) {
        fc.m_sAcctKeyA.Empty();
        fc.m_sAcctName.Empty();
    }
    // A folder URL given with an account key: that folder, with the account's credentials.
    if (fc.m_sAcctUrl.IsEmpty() && !fc.m_sAcctKeyA.IsEmpty() && !fc.m_Eff_Conn.m_sUrl.IsEmpty())
        fc.m_sAcctUrl = fc.m_Eff_Conn.m_sUrl;
    if (g_bLoadTic.load() && !fc.m_sAcctUrl.IsEmpty() &&
        (!fc.m_sAcctKeyA.IsEmpty() || !fc.m_sAcctName.IsEmpty())) {
        if (!fc.m_sAcctKeyA.IsEmpty())
            fc.m_sAcctName.Empty();
        // A password written into the URL is given like a switch.
        const CStringA typedPassword = fc.m_Eff_Conn.m_sPasswordEncryptedA;
        fc.m_Eff_Conn = KrConnectInfo();
        DWORD eErr = 0;
        CStringW sErr;
        fc.ResolveAccount(eErr, sErr);
        if (words.bUrlPassword)
            fc.m_Eff_Conn.m_sPasswordEncryptedA = typedPassword;
        ApplySettings(options, side, words);
    } else if (g_bLoadTic.load() && fc.m_sAcctUrl.IsEmpty() && !fc.m_Eff_Conn.m_sUrl.IsEmpty()) {
        StartFromStoredAccount(options, side, words);
    }
    // A side without a folder names no server: registering it would store an account "@".
    if (g_bSaveTic.load() && !fc.m_Eff_Conn.m_sUrl.IsEmpty())
        KrAccounts().AddServerAccount(fc);
}

} // namespace

CStringW KrProgramSwitchSpelling(const CStringW& sWord) {
    static const char16_t* const kAliases[][2] = {
        {u"/exclude", u"/g-exclude"},
        {u"/include", u"/g-include"},
        {u"/exclude-empty", u"/g-exclude-empty"},
        {u"/exclude-hidden", u"/g-exclude-hidden"},
        {u"/exclude-system", u"/g-exclude-system"},
    };
    return Respell(sWord, kAliases, static_cast<int>(sizeof kAliases / sizeof kAliases[0]));
}

CStringW KrJobSwitchSpelling(const CStringW& sWord) {
    static const char16_t* const kAliases[][2] = {
        {u"/no-listdir1", u"/no-list-dir1"},
        {u"/no-listdir2", u"/no-list-dir2"},
        {u"/listla", u"/listla1"},
    };
    return Respell(sWord, kAliases, static_cast<int>(sizeof kAliases / sizeof kAliases[0]));
}

bool KrProcessCommandLine(CKorvelanSettings& settings, NerCmdLineArgs& cmdLine, bool& bTmpJob,
                          CStringW& sCommand, CStringW& sJobName, CStringW& sErr) {
    if (std::getenv("NOSAVETIC") != nullptr)
        g_bSaveTic = false;
    bTmpJob = false;
    int32_t runKind = KR_SWITCH_NO_RUN;
    CSyncJobFromList* pJob = nullptr;
    // A job the command creates stands outside the list until every word has been accepted: a
    // refused command leaves neither an empty job nor a saved list behind.
    CSyncJobFromList newJob;
    bool bNew = false;
    // The job switches go to copies; the job takes them after the refusals.
    CJobOptions pending;
    bool bPendingOverride = false;
    // "/override-locks" before the command word: for every job the command runs.
    bool bOverrideAll = false;
    bool bCreate = false, bChange = false, bDelete = false;
    SideWords sideWords[2];

    for (CStringW word = cmdLine.GetCurrent(); !word.IsEmpty(); word = cmdLine.GetNext()) {
        if (word[0] == u'/') {
            if (sCommand.IsEmpty()) {
                if (word == u"/override-locks") {
                    bOverrideAll = true;
                    continue;
                }
                CStringW name, value;
                KrSplitSwitch(word, name, value);
                if (name == u"/no-log-stamp") {
                    // The switch does what its name and the usage say: no time stamps (with the
                    // value "no", time stamps).
                    g_bLogStamp = !KrSwitchYes(value);
                    continue;
                }
                if (!KrParseProgramOption(KrProgramSwitchSpelling(word), settings.m_ProgOptions, sErr))
                    return false;
            } else if (pJob == nullptr) {
                sErr = CStringW(u"Bad Option: ") + KrMaskSecretArg(word);
                return false;
            } else {
                const CStringW spelled = AbsoluteFolderSwitch(KrJobSwitchSpelling(word));
                if (!KrParseJobSwitch(spelled, pending, bPendingOverride, runKind, sErr))
                    return false;
                NoteSideWord(spelled, sideWords);
            }
            continue;
        }
        if (!sCommand.IsEmpty()) {
            if (!sJobName.IsEmpty()) {
                sErr = CStringW(u"Command and Job Name are already defined when this comes: ") + word;
                return false;
            }
            sJobName = word;
            continue;
        }

        sCommand = word;
        if (word == u"job-list") {
            NerConsolePrintf(u"\nJobs:\n");
            for (int32_t i = 0; i < settings.GetJobCount(); ++i)
                NerConsolePrintf(u"\t%d. %s\n", i + 1, settings.GetJobAt(i)->m_options.Name);
            NerConsolePrintf(u"\n");
            return true;
        }
        if (word == u"analyze" || word == u"sync" || word == u"stop") {
            bTmpJob = false;
            const bool bStop = word == u"stop";
            const int32_t kind = word == u"sync" ? KR_REQUEST_ANALYZE_SYNC : KR_REQUEST_ANALYZE;
            // The names as the command line gives them; every one is a job name, also one that
            // begins with "/" (except "/all" in the first place). Their text, for the run reason
            // and the echo, holds no secret of a switch taken for a name.
            CNerList<CStringW> names;
            CStringW list;
            for (CStringW w = cmdLine.GetNext(); !w.IsEmpty(); w = cmdLine.GetNext()) {
                names.AddTail(w);
                list += list.IsEmpty() ? KrMaskSecretArg(w) : u" " + KrMaskSecretArg(w);
            }
            const bool bAll = !names.IsEmpty() && names.GetHead() == u"/all";
            // A job name never holds "/" (KrRepairJobNames): a word that begins with one is a
            // switch in the wrong place, and taking it for a name would only tell that no such
            // job exists.
            for (POSITION pos = names.GetHeadPosition(); pos != nullptr;) {
                const CStringW& w = names.GetNext(pos);
                if (w[0] == u'/' && !(bAll && w == names.GetHead())) {
                    sErr.Format(u"'%s' is a switch, not a job name: %s takes job names or /all; the "
                                u"run switches (/progress, /list-changes, /override-locks, ...) come "
                                u"before the command word, a job's switches after job-update <job>",
                                KrMaskSecretArg(w), word);
                    return false;
                }
            }
            CNerList<CSyncJobFromList*> jobs;
            if (bAll) {
                for (int32_t i = 0; i < settings.GetJobCount(); ++i)
                    jobs.AddTail(settings.GetJobAt(i));
            }
            const CStringW reason =
                CStringW(u"Command Line: ") + word + u" " + (bAll ? CStringW(u"/all") : list);
            auto act = [&](CSyncJobFromList* p) {
                if (bStop) {
                    p->SetRunRequest(KR_REQUEST_NONE);
                } else if (p->IsBusy()) {
                    NerMainLog().Printf(u"Command Line cannot start Job '%s' as it is aleady running\n",
                                        p->m_options.Name);
                } else {
                    if (bOverrideAll)
                        p->m_bOverrideLocks = true;
                    p->RequestRun(KR_RUNMODE_REGULAR, kind, reason, true, 0);
                }
            };
            if (bAll) {
                for (POSITION pos = jobs.GetHeadPosition(); pos != nullptr;)
                    act(jobs.GetNext(pos));
            } else {
                for (POSITION pos = names.GetHeadPosition(); pos != nullptr;) {
                    const CStringW& name = names.GetNext(pos);
                    CSyncJobFromList* p = settings.FindJobByName(name);
                    if (p == nullptr) {
                        // The jobs named before keep what they were given. A switch taken for a
                        // name is quoted without its secret.
                        sErr.Format(u"Job '%s' not found", KrMaskSecretArg(name));
                        return false;
                    }
                    act(p);
                }
            }
            // The names the command took, for the caller's echo.
            sJobName = list;
            return true;
        }

        if (word == u"job") {
            bCreate = bChange = true;
        } else if (word == u"job-tmp") {
            bTmpJob = true;
        } else if (word == u"job-new") {
            bCreate = true;
        } else if (word == u"job-update") {
            bChange = true;
        } else if (word == u"job-delete") {
            bDelete = true;
        } else {
            sErr = CStringW(u"Unknown Command: ") + word;
            return false;
        }
        sJobName = cmdLine.GetNext();

        if (bTmpJob) {
            // The temporary job's name reaches its log names like any job's.
            CStringW sName;
            if (!KrCheckJobNameText(sJobName, sName)) {
                sErr = CStringW(u"Cannot create Job: ") + sName;
                return false;
            }
            pJob = &KrCmdLineTmpJob();
            pJob->SetName(sJobName);
        } else if (bCreate) {
            if (settings.FindIndexByName(sJobName) < 0) {
                // The name and the new job's defaults are checked now, as the list would check
                // them; the job joins the list at the end.
                CStringW sCreate;
                if (!KrCheckJobName(settings, true, sJobName, CStringW(), sCreate) ||
                    !CSyncJob::InitNewJob(sJobName, 0, CStringW(), CStringW(), &newJob, sCreate)) {
                    sErr = CStringW(u"Cannot create Job: ") + sCreate;
                    return false;
                }
                bNew = true;
                pJob = &newJob;
            } else if (!bChange) {
                sErr.Format(u"Job '%s' already exists", sJobName);
                return false;
            } else {
                pJob = settings.FindJobByName(sJobName);
            }
        } else {
            if (sJobName.IsEmpty()) {
                sErr = u"No job name in the job command";
                return false;
            }
            pJob = settings.FindJobByName(sJobName);
            if (pJob == nullptr) {
                sErr.Format(u"Job '%s' does not exist", sJobName);
                return false;
            }
        }
        pending = pJob->m_options;
        bPendingOverride = pJob->m_bOverrideLocks.load();
    }

    if (sCommand.IsEmpty()) {
        sErr = u"-- there is no command";
        return true;
    }
    if (bDelete) {
        if (!settings.DeleteJob(pJob, sErr))
            return false;
        return !g_bSaveTic.load() || Save(settings, CStringW(u"Job Deleted"), sErr);
    }
    if (pJob == nullptr) {
        sErr = u"No job name in the job command";
        return false;
    }
    const CStringW name = pJob->m_options.Name;
    if (pJob->IsBusy()) {
        sErr.Format(u"Job '%s' is running", name);
        return false;
    }
    if (pJob->m_nCurRunKind.load() != KR_REQUEST_NONE) {
        sErr.Format(u"Job '%s' is auto running", name);
        return false;
    }
    if (pJob->GetRunState() == RUN_state_requested) {
        sErr.Format(u"Job '%s' is queued", name);
        return false;
    }
    if (g_bCmdLineJobsNeedFolders.load()) {
        // A job with one folder only, or one that is to run without both, could only fail when it
        // runs. A job without any folder is a set of options that gets its folders later (a
        // template, or in the window program).
        bool has[2];
        for (int side = 0; side < 2; ++side) {
            const KrFolderCoords& fc = side == 0 ? pending.Side1 : pending.Side2;
            has[side] = !fc.m_Eff_Conn.m_sUrl.IsEmpty() || !fc.m_sAcctUrl.IsEmpty();
        }
        const bool runs = runKind != KR_SWITCH_NO_RUN || bTmpJob;
        for (int side = 0; side < 2; ++side) {
            if (!has[side] && (has[1 - side] || runs)) {
                sErr.Format(u"Job '%s' has no %s folder: give it with /f%d=<folder path or URL> (or "
                            u"/u%d=<account url> with /k%d=<account key>)",
                            name, side == 0 ? u"left" : u"right", side + 1, side + 1, side + 1);
                return false;
            }
        }
    }
    if (bNew) {
        // Every word was accepted: the new job joins the list with what the switches gave it.
        CStringW sCreate;
        if (!settings.CreateJob(name, 0, CStringW(), CStringW(), CStringW(), sCreate)) {
            sErr = CStringW(u"Cannot create Job: ") + sCreate;
            return false;
        }
        pJob = settings.FindJobByName(name);
        if (pJob == nullptr) {
            sErr.Format(u"New Job %s cannot be retrieved", name);
            return false;
        }
    }
    // The refusals passed: the job takes its new options (the group information is the job's
    // own and stays).
    const CStringA groupInfo = pJob->m_options.GroupInfo;
    pJob->m_options = pending;
    pJob->m_options.GroupInfo = groupInfo;
    pJob->m_bOverrideLocks = bPendingOverride || bOverrideAll;
    ResolveSide(pJob->m_options, 0, sideWords[0]);
    ResolveSide(pJob->m_options, 1, sideWords[1]);
    if (pJob != &KrCmdLineTmpJob() && g_bSaveTic.load()) {
        NerMainLog().Printf(u"Job '%s' changed to: %s\n", name, KrGetCompareOptionsText(*pJob, nullptr));
        // One save for a new job and its switches.
        if (!Save(settings,
                  bNew ? CStringW(u"CL Created Job ") + name : CStringW(u"Job changed from command line"),
                  sErr))
            return false;
    }
    if (runKind != KR_SWITCH_NO_RUN)
        pJob->RequestRun(
            KR_RUNMODE_REGULAR, runKind,
            CStringW(runKind == KR_SWITCH_SYNC ? u"Command Line: job /sync" : u"Command Line: job /analyze"),
            true, 0);
    return true;
}

bool KrRepairJobNames(CKorvelanSettings& settings) {
    const int32_t count = settings.GetJobCount();
    for (int32_t i = 0; i < count; ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        CStringW name = pJob->m_options.Name;
        for (int c = 0; c < name.GetLength(); ++c) {
            if (KrIsForbiddenNameChar(name[c]))
                name.SetAt(c, u'_');
        }
        if (name == u".")
            name = u"_";
        else if (name == u"..")
            name = u"__";
        if (name.GetLength() > 100)
            name = name.Left(100);
        pJob->SetName(name);
    }
    for (int32_t j = 0; j < count; ++j) {
        int counter = 2;
        CSyncJobFromList* pFirst = settings.GetJobAt(j);
        for (int32_t k = j + 1; k < count; ++k) {
            CSyncJobFromList* pLater = settings.GetJobAt(k);
            if (pLater->m_options.Name == pFirst->m_options.Name) {
                CStringW renamed;
                renamed.Format(u"%s (%d)", pLater->m_options.Name, counter++);
                pLater->SetName(renamed);
            }
        }
    }
    return true;
}

void KrMakeJobNameUnique(CKorvelanSettings& settings, CStringW& sName) {
    const CStringW base = sName;
    for (int counter = 1; settings.FindIndexByName(sName) >= 0; ++counter)
        sName.Format(u"%s (%d)", base, counter);
}

} // namespace NER
