// get-jobs and get-run-req: what the job server says this runner has and when to run it.
//
// A get-jobs answer is read in two passes. The first only recognises it: every line must be
// empty, a comment, or an options, accounts or job line, and every job name must be one the
// job list accepts; otherwise the answer is refused whole and nothing changes (a proxy's login
// page, a truncated or hostile answer would else remove every job in the deletion pass). The
// second pass applies it, and only after it the jobs the answer did not name are removed.
#include "krfilesys/core/AccountManager.h"
#include "portable/collections/ner-array.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-effective-proxy.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-policy.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/cmdline-control.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/job-names.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-options-forms.h"
#include "synclib/jobs/switches.h"
#include "synclib/setup/server-notify.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

enum class LineKind { Skip, Options, Accounts, Job, Unknown };

struct AnswerLine {
    LineKind kind = LineKind::Skip;
    CStringA rest;  // after the kind's word
    CStringA whole; // the trimmed line
};

LineKind KindOf(const CStringA& line, CStringA& rest) {
    if (line.IsEmpty() || line.StartsWith("-- ") || line == "--")
        return LineKind::Skip;
    struct Word {
        const char* word;
        LineKind kind;
    } const words[] = {
        {"options ", LineKind::Options}, {"accounts ", LineKind::Accounts}, {"job ", LineKind::Job}};
    for (const Word& w : words) {
        if (line.StartsWithNoCase(w.word)) {
            rest = line.Mid(static_cast<int>(std::strlen(w.word)));
            return w.kind;
        }
    }
    return LineKind::Unknown;
}

// The answer's lines, trimmed (a CR before the LF goes too).
void SplitLines(const CStringA& answer, CNerArray<CStringA>& lines) {
    int start = 0;
    while (start <= answer.GetLength()) {
        int lf = answer.FindChar('\n', start);
        if (lf < 0)
            lf = answer.GetLength();
        CStringA line = answer.Mid(start, lf - start);
        line.Trim();
        lines.Add(line);
        start = lf + 1;
    }
}

// A line quoted in a message: short, and nothing of it that could pass for another log line.
CStringW Quoted(const CStringA& line) {
    CStringA cut = line.GetLength() > 80 ? line.Left(80) + "..." : line;
    CStringW w = NerUtf8ToWide(cut);
    w.ReplaceChar(u'\r', u' ');
    return w;
}

void SplitArgs(const CStringW& text, CNerArray<CStringW>& args) {
    NerSplitCommandLine(args, text.GetString());
}

// A line for the log: the switches with their secrets masked, the accounts only by their size.
CStringW Masked(const AnswerLine& line) {
    if (line.kind == LineKind::Accounts) {
        CStringW text;
        text.Format(u"accounts (%d bytes)", line.rest.GetLength());
        return text;
    }
    CNerArray<CStringW> args;
    SplitArgs(line.kind == LineKind::Job ? NerUtf8ToWide(line.rest) : CStringW(line.rest.GetString()), args);
    CStringW text = line.kind == LineKind::Job ? CStringW(u"job") : CStringW(u"options");
    for (uint32_t i = 0; i < args.GetCount(); ++i)
        text += u" " + KrMaskSecretArg(args[i]);
    return text;
}

// The job line's name and server id, from its first argument.
void JobNameAndId(const CNerArray<CStringW>& args, CStringW& sName, CStringA& sId) {
    sName.Empty();
    sId.Empty();
    if (args.GetCount() == 0)
        return;
    const CStringW first = args[0];
    const int colon = first.FindChar(u':');
    sName = colon < 0 ? first : first.Left(colon);
    if (colon >= 0)
        sId = NerWideToUtf8(first.Mid(colon + 1));
}

// The switches that make this computer run a program. A man in the middle must not be able to
// send them, so they are taken only over a channel whose server was verified.
bool IsProgramSwitch(const CStringW& sWord) {
    CStringW name, value;
    KrSplitSwitch(sWord, name, value);
    for (const char16_t* p :
         {u"/pre-analyze-action", u"/post-analyze-action", u"/post-sync-action", u"/compare-prog"})
        if (name == p)
            return true;
    return false;
}

bool SkipUntrustedSwitch(const CStringW& sWord, bool bTrusted, const CStringW& sWhere) {
    if (bTrusted || !IsProgramSwitch(sWord))
        return false;
    CStringW name, value;
    KrSplitSwitch(sWord, name, value);
    NerMainLog().Printf(u"Runner skips %s of %s: program actions are taken only over HTTPS with the "
                        u"certificate checks on\n",
                        name, sWhere);
    return true;
}

// The first pass: every line known, every job name acceptable.
bool Recognise(CKorvelanSettings& settings, const CNerArray<CStringA>& raw, CNerArray<AnswerLine>& lines,
               DWORD& eErr, CStringW& sErr) {
    for (uint32_t i = 0; i < raw.GetCount(); ++i) {
        AnswerLine line;
        line.whole = raw[i];
        line.kind = KindOf(line.whole, line.rest);
        if (line.kind == LineKind::Unknown) {
            eErr = 9;
            sErr = u"Runner refuses the job server's answer, it has a line of unknown kind: " +
                   Quoted(line.whole);
            return false;
        }
        if (line.kind == LineKind::Job) {
            CNerArray<CStringW> args;
            SplitArgs(NerUtf8ToWide(line.rest), args);
            CStringW name;
            CStringA id;
            JobNameAndId(args, name, id);
            CStringW why;
            const bool bKnown = settings.FindIndexByName(name) >= 0;
            if (!(bKnown ? KrCheckJobNameText(name, why)
                         : KrCheckJobName(settings, true, name, CStringW(), why))) {
                eErr = 9;
                sErr = u"Runner refuses the job server's answer, a job name is not accepted: '" + name +
                       u"': " + why;
                return false;
            }
        }
        if (line.kind != LineKind::Skip)
            lines.Add(line);
    }
    return true;
}

void ApplyOptionsLine(CKorvelanSettings& settings, const AnswerLine& line, bool bTrusted) {
    // Byte by byte: the options are 8-bit text.
    const CStringW text(line.rest.GetString());
    CNerArray<CStringW> args;
    SplitArgs(text, args);
    ProgramOptions fresh;
    for (uint32_t i = 0; i < args.GetCount(); ++i) {
        if (SkipUntrustedSwitch(args[i], bTrusted, u"the options line"))
            continue;
        CStringW why;
        if (!KrParseProgramOption(args[i], fresh, why))
            NerMainLog().Printf(u"Runner Cannot parse Options line: %s: %s\n", KrMaskSecretArg(args[i]), why);
    }
    if (!KrProgramOptionsEquals(fresh, settings.m_ProgOptions)) {
        NerMainLog().Printf(u"Changed Program Options from [[%s]]\n to \n[[%s]]\n",
                            KrProgramOptionsDump(settings.m_ProgOptions), KrProgramOptionsDump(fresh));
        settings.m_ProgOptions = fresh;
        KrSetSyncLibOptsFromGlobal(settings);
        DWORD eErr = 0;
        CStringW sErr;
        if (!NerSetAndTestEffectiveProxy(settings.m_ProgOptions.m_proxy, true, true, nullptr, eErr, sErr))
            NerMainLog().Printf(u"NerSetAndTestEffectiveProxy: err=%s\n", sErr);
    }
    // Also when nothing changed here: the local server may not have the options yet (it was
    // down when they came). The name matches no account, so the server's notice reaches no user.
    DWORD eErr = 0;
    CStringW sErr;
    if (KrNotifyServerOptionsChanged(settings.m_ProgOptions, u"-(nothing)-", eErr, sErr))
        NerMainLog().Printf(u"=== Server Options changed, kr-server updated\n");
    else
        NerMainLog().Printf(u"=== kr-server Options Change: %s\n", sErr);
}

bool ApplyAccountsLine(const AnswerLine& line, DWORD& eErr, CStringW& sErr) {
    CStringA text = line.rest;
    text.ReplaceChar('\x01', '\n');
    if (text.StartsWithNoCase("encrd:")) {
        CStringA phrase;
        if (DWORD e = 0; !KrEnterpriseAccountsPhrasePolicy(phrase, e, sErr)) {
            eErr = 6;
            sErr = u"Cannot decrypt Local-Saved Password";
            return false;
        }
        if (phrase.IsEmpty()) {
            eErr = 6;
            sErr = u"Runner Cannot Decrypt Encrypted Accounts with empty password, specify "
                   u"AccountEncryptPassword";
            return false;
        }
        CStringA plain;
        DWORD e = 0;
        CStringW t;
        if (!NerDecryptBlobText(text.Mid(6), phrase, plain, e, t)) {
            eErr = e;
            sErr = u"Runner Cannot Decrypt Accounts, needs correct AccountEncryptPassword: " + t;
            return false;
        }
        text = plain;
    }
    CStringA copy = text;
    CNerStringStream stream(&copy);
    DWORD e = 0;
    CStringW t;
    if (!stream.Open(true, e, t) || !KrAccounts().GetTic(stream, e, t)) {
        eErr = e;
        sErr = u"Runner Cannot Parse Accounts, likely Bad Encryption Password: " + t;
        return false;
    }
    return true;
}

// Stops a job and waits for everything of it that runs: the worker, the monitors, the reporter.
void StopJob(CSyncJobFromList* pJob, const CStringW& sWhy) {
    pJob->SetRunRequest(KR_REQUEST_NONE);
    pJob->RequestStop(sWhy);
    pJob->WaitWorkerThread(INFINITE);
    pJob->StopFileMonitoring(sWhy, true);
    pJob->m_jobServerSubmitter.Stop();
}

void ApplyJobLine(CKorvelanSettings& settings, const AnswerLine& line, bool bTrusted) {
    CNerArray<CStringW> args;
    const CStringW text = NerUtf8ToWide(line.rest);
    SplitArgs(text, args);
    CStringW name;
    CStringA id;
    JobNameAndId(args, name, id);
    CSyncJobFromList temp;
    temp.SetName(name);
    // No window program runs the job server's jobs: the runner that took them does.
    temp.m_options.AutoUnattended = true;
    for (uint32_t i = 1; i < args.GetCount(); ++i) {
        if (SkipUntrustedSwitch(args[i], bTrusted, u"job '" + name + u"'"))
            continue;
        int32_t runKind = 0;
        CStringW why;
        if (!KrParseJobOption(args[i], temp, runKind, why))
            NerMainLog().Printf(u"CC Runner Cannot parse Job Arg: job=%s arg=%s err=%s\n", name,
                                KrMaskSecretArg(args[i]), why);
    }
    if (g_bLoadTic.load()) {
        for (KrFolderCoords* side : {&temp.m_options.Side1, &temp.m_options.Side2}) {
            if (side->m_sAcctUrl.IsEmpty() || (side->m_sAcctKeyA.IsEmpty() && side->m_sAcctName.IsEmpty()))
                continue;
            side->m_Eff_Conn = KrConnectInfo();
            side->m_sAcctName.Empty();
            DWORD e = 0;
            CStringW t;
            if (!side->ResolveAccount(e, t)) {
                NerMainLog().Printf(u"CC Runner Cannot resolve URL: job=%s url=%s err=%s\n", name,
                                    side->m_sAcctUrl, t);
                return;
            }
        }
    }
    CSyncJobFromList* pJob = settings.FindJobByName(name);
    const int32_t level = g_nLogLevel.load();
    if (pJob == nullptr) {
        CStringW why;
        pJob = settings.AddJob(temp, &why);
        if (pJob == nullptr) {
            NerMainLog().Printf(u"Runner Cannot Add Job %s: %s\n", name, why);
            return;
        }
        pJob->m_bFromJobServer = true;
        if (level > 1)
            NerMainLog().Printf(u"Runner Received New Job: name=%s\n", name);
    } else {
        CStringA diffA;
        if (!KrFindOptionsDifference(pJob->m_options, temp.m_options, diffA)) {
            const CStringW diff = NerUtf8ToWide(diffA);
            if (level > 1)
                NerMainLog().Printf(u"Runner Changing Existing Job: name=%s: changed=%s\n", name, diff);
            StopJob(pJob, u"Job Options changed by Control Center: " + diff);
            NerMainLog().Printf(u"Runner Stopped Job: %s\n", name);
            settings.SetJobRunState(pJob, pJob->GetFinalState(), pJob->GetFinalResult());
            const int32_t slot = pJob->m_nRunStateSlot.load();
            const int32_t index = pJob->m_nListIndex;
            pJob->Cleanup();
            *pJob = temp;
            pJob->m_nRunStateSlot = slot;
            pJob->m_nListIndex = index;
            pJob->m_bFromJobServer = true;
        }
    }
    pJob->m_bJobServerSeen = true;
    pJob->m_sJobServerId = id;
}

void DeleteUnseenJobs(CKorvelanSettings& settings) {
    for (int32_t i = settings.GetJobCount() - 1; i >= 0; --i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob == nullptr || pJob->m_bJobServerSeen)
            continue;
        if (g_nLogLevel.load() > 3)
            NerMainLog().Printf(u"Runner is Deleting Job %s\n", pJob->m_options.Name);
        StopJob(pJob, CStringW(u"Runner stops Deleted job"));
        pJob->Cleanup();
        settings.RemoveJob(pJob);
    }
}

bool RunnerRequest(const char* pszPath, const CStringA& sBody, CStringA& sAnswer, DWORD& eErr,
                   CStringW& sErr) {
    NerHttpConnParams params = KrEnterpriseParams(g_EnterpriseRunner, pszPath, true);
    return KrEnterpriseDoTxn(params, sBody, sAnswer, eErr, sErr);
}

} // namespace

bool KrEnterpriseGetJobs(CKorvelanSettings& settings, DWORD& eErr, CStringW& sErr) {
    const EntepriseRunnerSettings& r = g_EnterpriseRunner;
    NerMainLog().Printf(u"Enterprise Runner: Requesting Jobs for Runner=%s Server=%s\n", r.UserId,
                        r.JobServerUrl);
    CStringA body;
    body.Format("jobrunnerid=%s&force=%d&osinfo=%s&platform=%d&serveros=%d&krver=%s",
                KrEnterpriseFormValue(r.UserId), g_bForceGetJobs.load() ? 1 : 0,
                KrEnterpriseFormValue(KrEnterpriseOsInfo()), KrEnterprisePlatformId(), KrEnterpriseServerOs(),
                KrEnterpriseVersion());
    CStringA answer;
    if (!RunnerRequest("/api/get-jobs", body, answer, eErr, sErr)) {
        if (eErr == 0 && sErr.CompareNoCase(u"nochanges") == 0) {
            sErr.Empty();
            return true;
        }
        return false;
    }
    CNerArray<CStringA> raw;
    SplitLines(answer, raw);
    CNerArray<AnswerLine> lines;
    if (!Recognise(settings, raw, lines, eErr, sErr))
        return false;

    g_bForceGetJobs = false;
    for (int32_t i = 0; i < settings.GetJobCount(); ++i)
        if (CSyncJobFromList* pJob = settings.GetJobAt(i))
            pJob->m_bJobServerSeen = false;
    const bool bTrusted = KrEnterpriseChannelTrusted(r);
    for (uint32_t i = 0; i < lines.GetCount(); ++i) {
        const AnswerLine& line = lines[i];
        if (g_nLogLevel.load() > 3)
            NerMainLog().Printf(u"Enterprise Runner: got line: %s\n", Masked(line));
        switch (line.kind) {
        case LineKind::Options:
            ApplyOptionsLine(settings, line, bTrusted);
            break;
        case LineKind::Accounts:
            if (!ApplyAccountsLine(line, eErr, sErr))
                return false;
            break;
        case LineKind::Job:
            ApplyJobLine(settings, line, bTrusted);
            break;
        default:
            break;
        }
    }
    DeleteUnseenJobs(settings);
    return true;
}

bool KrEnterpriseGetRunRequests(CKorvelanSettings& settings, DWORD& eErr, CStringW& sErr) {
    const EntepriseRunnerSettings& r = g_EnterpriseRunner;
    NerMainLog().Printf(u"Enterprise Runner: Requesting Job Start/Stop for Runner=%s Server=%s\n", r.UserId,
                        r.JobServerUrl);
    CStringA body;
    body.Format("jobrunnerid=%s&krver=%s", KrEnterpriseFormValue(r.UserId), KrEnterpriseVersion());
    CStringA answer;
    if (!RunnerRequest("/api/get-run-req", body, answer, eErr, sErr))
        return false;
    CNerArray<CStringA> raw;
    SplitLines(answer, raw);
    const bool bDetail = g_nLogLevel.load() > 3;
    for (uint32_t i = 0; i < raw.GetCount(); ++i) {
        const CStringA& line = raw[i];
        if (line.IsEmpty() || line.StartsWith("-- "))
            continue;
        if (bDetail)
            NerMainLog().Printf(u"Enterprise Runner: got line: %s\n", Quoted(line));
        auto nameOf = [](const CStringA& rest) {
            CStringW name = NerUtf8ToWide(rest);
            const int colon = name.FindChar(u':');
            if (colon >= 0)
                name = name.Left(colon);
            return name.Trim();
        };
        if (line.StartsWithNoCase("run ")) {
            const CStringW name = nameOf(line.Mid(4));
            CSyncJobFromList* pJob = settings.FindJobByName(name);
            if (pJob == nullptr)
                NerMainLog().Printf(u"Run: Job '%s' not found\n", name);
            else if (pJob->IsBusy())
                NerMainLog().Printf(u"Run: Job '%s' as it is aleady running\n", name);
            else
                pJob->RequestRun(KR_RUNMODE_REGULAR, KR_REQUEST_ANALYZE_SYNC, u"Control Center Run Request",
                                 true, 0);
        } else if (line.StartsWithNoCase("stop ")) {
            const CStringW name = nameOf(line.Mid(5));
            CSyncJobFromList* pJob = settings.FindJobByName(name);
            if (pJob == nullptr)
                NerMainLog().Printf(u"Stop: Job '%s' not found\n", name);
            else if (pJob->IsBusy())
                pJob->RequestStop(u"Control Center Stop Request");
            else
                NerMainLog().Printf(u"Stop: Job '%s' as it is aleady stopped\n", name);
        } else if (line.StartsWithNoCase("spop-")) {
            int at = 5;
            int32_t op = 0;
            while (at < line.GetLength() && line[at] >= '0' && line[at] <= '9' && op < 100000)
                op = op * 10 + (line[at++] - '0');
            const CStringW name = nameOf(line.Mid(at));
            CSyncJobFromList* pJob = settings.FindJobByName(name);
            if (pJob == nullptr)
                NerMainLog().Printf(u"Stop: Job '%s' not found\n", name);
            else if (pJob->IsBusy())
                NerMainLog().Printf(u"Stop: Job '%s' as it is aleady running\n", name);
            else
                pJob->RequestSpecialOps(KR_RUNMODE_SPECIAL_OPS, op, u"Control Center Run Request", true, 0);
        } else if (bDetail) {
            NerMainLog().Printf(u"Skip unrecognized line: %s\n", Quoted(line));
        }
    }
    return true;
}

} // namespace NER
