/*
 * Runs the actions set for a job before and after a run, and finishes the run by uploading its log
 * and releasing both sides. KrSendEmailOrRunProgram is the common entry: it strips the prefixes,
 * snapshots the macro values and then hands the text either to SendMail or to RunProgram.
 * KrUploadJobLog closes the log files before it uploads them, runs the post-run action next, and
 * flushes and closes the file systems last, because the action's macros still ask them for their
 * roots. Problems with an upload or a post-run action are only logged, while a failed flush makes
 * the end of the run fail.
 */
#include "synclib/engine/run-actions.h"

#include <sys/types.h>

#include <cerrno>

#include <string>
#include <string_view>
#include <vector>

#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/core/KrUrl.h"
#include "krfilesys/core/KrWholeFile.h"
#include "platform/clock.h"
#include "platform/cmdline.h"
#include "platform/errors.h"
#include "platform/spawn.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/net/ner-smtp-send.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/exec-texts.h"
#include "synclib/engine/folder-lock.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/job-describe.h"
#include "windows/system/NerMapi.h"

namespace NER {

namespace {

// The values count up by one from 10401, so kLogReturned is 10402 and kLogPostAction is 10411. A
// kind inserted in the middle renumbers those after it.
enum RunActionLogKind : int {
    kLogRunning = 10401,
    kLogReturned,
    kLogSmtp,
    kLogSmtpSent,
    kLogMapi,
    kLogMapiSent,
    kLogResult,
    kLogEmptyLine,
    kLogUploadFailed,
    kLogRenameFailed,
    kLogPostAction,
};

constexpr int kMailBodyBytes = 8192;

const char16_t* const kPrefixNoWait = u"nowait: ";
const char16_t* const kPrefixErrors = u"errors: ";
const char16_t* const kPrefixNoAttach = u"noattach: ";

// Changes the text only when the prefix matches, and cuts exactly the prefix's length, its
// trailing blank included.
bool TakePrefix(CStringW& text, const char16_t* prefix) {
    if (!text.StartsWith(prefix))
        return false;
    text = text.Mid(CStringW(prefix).GetLength());
    return true;
}

CStringW Quoted(const CStringW& s, bool bQuote) {
    return bQuote ? u"\"" + s + u"\"" : s;
}

CStringW Number(int64_t n) {
    CStringW s;
    s.Format(u"%lld", static_cast<long long>(n));
    return s;
}

// The items the last sync carried out with a copy, a name-case change or a time copy in either
// direction (deletions and moves included).
uint32_t CountCopyActions(const KrSyncTreeNode* node) {
    // The node passed in is not counted itself, only what lies below it, so the call can start at
    // the tree's root.
    uint32_t n = 0;
    for (const KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext) {
        if (child->m_data.m_status == KR_STATUS_DONE) {
            // A choice made by the user replaces the computed action, and USESYSTEM means there is
            // no such choice.
            const BYTE a =
                child->m_data.m_userAction != USESYSTEM ? child->m_data.m_userAction : child->m_data.m_action;
            if (a == COPY_FILE_LTOR || a == COPY_FILE_RTOL || a == COPY_NAME_CASE_LTOR ||
                a == COPY_NAME_CASE_RTOL || a == COPY_TIME_ATTR_LTOR || a == COPY_TIME_ATTR_RTOL)
                ++n;
        }
        // The walk goes on below items that are not done, since a child can be done when its
        // parent is not.
        n += CountCopyActions(child);
    }
    return n;
}

// Without a tree, as when no analysis has built one, the count is 0.
uint32_t CopyActions(const CSyncJob& job) {
    return job.GetTree() != nullptr ? CountCopyActions(job.GetTree()) : 0;
}

// This is the folder as the job's options give it, with path variables expanded, and needs no
// connection. SideActualRoot asks the connected file system instead.
CStringW SideFolder(const CSyncJob& job, int side) {
    CStringW path = KrUrlToLocalPath(job.GetSideUrl(side));
    NerExpandPathVariables(path);
    return path;
}

// Gives empty text when there is no worker, no file system or no connection, so a macro for it
// expands to nothing rather than failing the action.
CStringW SideActualRoot(const CSyncMainWorker* pCtx, int side) {
    KrFileSys* fs = pCtx != nullptr ? pCtx->GetFS(side) : nullptr;
    if (fs == nullptr || !fs->IsConnected())
        return CStringW();
    return fs->MakeTargetPath(CStringW());
}

CStringW ProgramVolume() {
    CStringW disk = u"%KRDISK%";
    NerExpandPathVariables(disk);
    // A variable without a value is recognised by its name coming back unchanged, and gives empty
    // text instead of the raw name.
    return disk == u"%KRDISK%" ? CStringW() : disk;
}

// An argument as the log shows it: in double quotes when it holds a blank or a quote.
CStringW ShownArgument(const CStringW& arg) {
    // An empty argument also goes on to the quoting below and shows as a pair of quotes, so it
    // stays visible in the log. This form is for messages only; the program gets the unquoted
    // argument.
    if (!arg.IsEmpty() && arg.FindOneOf(u" \t\"") < 0)
        return arg;
    CStringW s = arg;
    s.Replace(u"\"", u"\\\"");
    return u"\"" + s + u"\"";
}

CStringW JoinShown(const CNerArray<CStringW>& argv, size_t from) {
    CStringW s;
    for (size_t i = from; i < argv.GetCount(); ++i) {
        // The test for a separator works because ShownArgument returns at least two characters for
        // an empty argument, so the text is empty only before the first one.
        if (!s.IsEmpty())
            s += u" ";
        s += ShownArgument(argv.GetAt(i));
    }
    return s;
}

std::string Native(const CStringW& s) {
    const CStringA a = NerPathToNative(s);
    return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
}

// Splits the action, expands the macros in each argument, then starts the program from the
// argument vector. False means that the action could not be split or the program could not be
// started; what the program itself reports goes into nExitCode.
bool RunProgram(CSyncJob& job, const CSyncMainWorker* pCtx, const KrRunMacroValues& values,
                const CStringW& sKind, const CStringW& sAction, bool bWait, int& nExitCode, DWORD& eErr,
                CStringW& sErr) {
    CNerArray<CStringW> argv;
    if (!KrSplitProgramAction(sAction, argv, eErr, sErr))
        return false;
    CStringW& program = argv.GetAt(0);
    // In the program's own name only %KRDISK% is replaced. The other macros apply to the arguments
    // alone.
    program.Replace(u"%KRDISK%", ProgramVolume().GetString());
    // Texts are put in without quotes here. Each argument is already separate, so added quotes
    // would reach the program as part of its value.
    for (size_t i = 1; i < argv.GetCount(); ++i)
        argv.GetAt(i) = KrExpandRunMacros(job, pCtx, values, argv.GetAt(i), false);
    const CStringW args = JoinShown(argv, 1);
    // The line is masked before it is logged, because expanded arguments may carry secrets.
    job.AddLogLine(2, kLogRunning,
                   NerMaskSecretsForLog(sKind + u": Running: " + program + u" " + args) + u"\n");

    std::string path;
    std::vector<std::string> native;
    for (size_t i = 0; i < argv.GetCount(); ++i)
        native.push_back(Native(argv.GetAt(i)));
    int err = 0;
    pid_t pid = -1;
    if (!NerFindProgram(native[0], path)) {
        // A program that is not found takes the same error path as one that fails to start, so
        // both give the same form of message.
        err = ENOENT;
    } else {
        native[0] = path;
        NerChildStdio stdio;
        stdio.nullStdin = true;
        err = NerSpawnProgram(native, stdio, !bWait, pid);
    }
    if (err != 0) {
        DWORD kind = 0;
        const CStringW text = NerGetErrorTextAndCode(NerErrnoToWin32(err, NerErrnoObject::File), kind);
        sErr = u"Error running program: " + program + u" " + args + u": " + text;
        // Callers get code 6 for every start error; the system's own error is told only in the
        // text.
        eErr = 6;
        // The exit code is 0 after a failed start too, so the return value has to be checked
        // first.
        nExitCode = 0;
        return false;
    }
    nExitCode = 0;
    if (bWait) {
        int status = 0;
        // The exit code is replaced only when the wait succeeds, and otherwise stays 0. A program
        // that is not waited for also reports 0.
        if (NerWaitForChild(pid, status) == 0)
            nExitCode = NerChildExitCode(status);
    }
    job.AddLogLine(2, kLogReturned, u"Program returned control: " + program + u"\n");
    return true;
}

// The first bytes of the log as the mail's body, with the note when it holds more.
bool MailBody(const CStringW& sLogPath, bool bNoAttach, CStringW& sBody, DWORD& eErr, CStringW& sErr) {
    sBody.Empty();
    // No log path, or a log whose size cannot be read, gives an empty body and success, so the
    // mail still goes out. Only a log that exists but cannot be opened or read is an error.
    if (sLogPath.IsEmpty())
        return true;
    ULONGLONG size = 0;
    DWORD eSize = 0;
    CStringW sSize;
    if (!NerGetFileSize(sLogPath, size, eSize, sSize))
        return true;
    CNerStreamPtr stream;
    CStringW sOpen;
    if (!NerOpenReadStream(sLogPath, false, CStringA(), stream, eErr, sOpen)) {
        sErr = u"Cannot read log file: " + sOpen;
        return false;
    }
    CStringA bytes;
    CStringW sRead;
    DWORD eRead = 0;
    const uint32_t want = size < kMailBodyBytes ? static_cast<uint32_t>(size) : kMailBodyBytes;
    // A failed read counts as an error only when fewer bytes arrived than were asked for. A log of
    // 500 bytes asks for 500, and a complete 500 is accepted whatever the call returned.
    if (!stream->GetBytes(bytes, want, eRead, sRead) && bytes.GetLength() < static_cast<int>(want)) {
        // The close gets its own error variables, so that it cannot replace the read error
        // reported below.
        DWORD eClose = 0;
        CStringW sClose;
        stream->Close(eClose, sClose);
        eErr = eRead;
        sErr = u"Cannot read log file: " + sRead;
        return false;
    }
    DWORD eClose = 0;
    CStringW sClose;
    stream->Close(eClose, sClose);
    sBody = NerUtf8ToWide(bytes);
    if (size > kMailBodyBytes - 1)
        sBody += bNoAttach ? u"\n\n...(truncated to 8Kb, for details see complete job log)..."
                           : u"\n\n...(truncated to 8Kb, for details see attachment)...";
    return true;
}

CStringW MailSubject(const CSyncJob& job, bool bBefore, bool bSucceeded, const CStringW& sResult) {
    const CStringW& name = job.m_options.Name;
    // Whole minutes, rounded down: 119 seconds give 1. A job without an analysis start shows 0
    // instead of the time since the clock's zero.
    const int64_t minutes =
        job.m_tAnalyzeStart.load() > 0 ? (NerPlatformNow() - job.m_tAnalyzeStart.load()) / 60 : 0;
    CStringW s;
    // The figure after "changes=" differs between the two branches: a sync counts the copy actions
    // carried out in the tree, an analysis takes the job's total of changes found. In both,
    // bBefore is tested first, so success does not matter for a starting mail.
    if (job.m_bSync.load()) {
        if (bBefore)
            s.Format(u"Korvelan Job '%s' Analyze+Sync Starting", name);
        else if (!bSucceeded)
            s.Format(u"Korvelan Job '%s' Sync Failed error=%s", name, sResult);
        else
            s.Format(
                u"Korvelan Job '%s' Sync Done changes=%d synced=%d errors=%d conflicts=%d  elapsed-min=%d",
                name, static_cast<int>(CopyActions(job)), static_cast<int>(job.m_nSyncedOK.load()),
                static_cast<int>(job.m_nErrors.load()), static_cast<int>(job.m_nConflicts.load()),
                static_cast<int>(minutes));
    } else {
        if (bBefore)
            s.Format(u"Korvelan Job '%s' Analyze Starting", name);
        else if (!bSucceeded)
            s.Format(u"Korvelan Job '%s' Analyze Failed error=%s", name, sResult);
        else
            s.Format(u"Korvelan Job '%s' Analyze Done changes=%d errors=%d conflicts=%d elapsed-min=%d", name,
                     static_cast<int>(job.m_nTotalChanges.load()), static_cast<int>(job.m_nErrors.load()),
                     static_cast<int>(job.m_nConflicts.load()), static_cast<int>(minutes));
    }
    return s;
}

// A subject is one line: a line break in it would start the mail's own header lines.
CStringW OneLine(CStringW s) {
    // Line breaks are removed, not turned into blanks, so two lines run together. The text is
    // passed by value and the caller's copy, which is also the mail's body, keeps its breaks.
    s.Replace(u"\r", u"");
    s.Replace(u"\n", u"");
    return s;
}

// Builds the address, body and subject once and then sends them by SMTP or MAPI, as the global
// options choose.
bool SendMail(CSyncJob& job, const CSyncMainWorker* pCtx, const KrRunMacroValues& values,
              const CStringW& sKind, const CStringW& sAction, bool bBefore, bool bSucceeded, bool bNoAttach,
              DWORD& eErr, CStringW& sErr) {
    CStringW address;
    CStringW body;
    CStringW subject;
    // The first colon ends the address and what follows is the mail's own text, in which further
    // colons are kept. Without a colon the subject describes the run and the body is the start of
    // the log.
    const int colon = sAction.FindChar(u':');
    if (colon < 0) {
        address = sAction;
        subject = MailSubject(job, bBefore, bSucceeded, values.m_sResult);
        if (!MailBody(values.m_sLogPath, bNoAttach, body, eErr, sErr))
            return false;
    } else {
        address = sAction.Left(colon);
        // Text values are put in double quotes here, unlike in program arguments, while numbers
        // stay bare: "Errors %ERRORS%" with three errors becomes "Errors 3". The result serves as
        // both body and subject.
        body = KrExpandRunMacros(job, pCtx, values, sAction.Mid(colon + 1), true);
        subject = body;
    }
    subject = OneLine(subject);
    // The log is attached to both forms of mail, also when the action brings its own text.
    const bool attach = !bNoAttach && !values.m_sLogPath.IsEmpty();
    if (g_SyncLibOptions.m_bUseSmtpToEmail) {
        job.AddLogLine(2, kLogSmtp, sKind + u": Sending email via SMTP to: " + address + u"\n");
        CNerArray<CStringW> files;
        if (attach)
            files.Add(values.m_sLogPath);
        // The send gets a local copy of the server settings, not the global object.
        CNerSmtpServer server = g_SyncLibOptions.m_SmtpServer;
        CStringW sSmtp;
        if (!NerSmtpSendMail(server, NerWideToUtf8(address), NerWideToUtf8(body), NerWideToUtf8(subject),
                             files, job.GetProgress(), eErr, sSmtp)) {
            sErr = u"Cannot email log file via SMTP: " + sSmtp;
            return false;
        }
        job.AddLogLine(2, kLogSmtpSent, u"Email has been sent via SMTP\n");
        return true;
    }
    job.AddLogLine(2, kLogMapi, u"Sending email via MAPI to: " + address + u"\n");
    NerMapiMail mail;
    mail.m_sTo = address;
    mail.m_sBody = body;
    mail.m_sSubject = subject;
    if (attach)
        mail.m_attachments.Add(values.m_sLogPath);
    CStringW sMail;
    if (!NerSendMailViaMapi(mail, sMail)) {
        // The MAPI call gives back only a text, so the code is fixed here; the SMTP branch passes
        // on the code it received.
        eErr = 6;
        sErr = u"Cannot email log file via MAPI: " + sMail;
        return false;
    }
    job.AddLogLine(2, kLogMapiSent, u"Email has been sent via MAPI\n\n");
    return true;
}

} // namespace

KrRunMacroValues KrRunMacroValuesOf(const CSyncJob& job, const CStringW& sResult, const CStringW& sLogPath) {
    KrRunMacroValues v;
    v.m_sResult = sResult;
    v.m_sLogPath = sLogPath;
    v.m_tStart = job.m_tAnalyzeStart.load();
    // A run without an analysis start falls back to the start of the sync.
    if (v.m_tStart == 0)
        v.m_tStart = job.m_tSyncStart.load();
    // The finish is the moment of this call, so %TFINISH% and %TELAPSED% describe when the action
    // began, not when the whole run ended.
    v.m_tFinish = NerPlatformNow();
    return v;
}

CStringW KrExpandRunMacros(const CSyncJob& job, const CSyncMainWorker* pCtx, const KrRunMacroValues& values,
                           const CStringW& sText, bool bQuoteTexts) {
    // Text without a percent sign cannot hold a macro and is returned as it is.
    if (sText.FindChar(u'%') < 0)
        return sText;
    struct Macro {
        const char16_t* name;
        int kind; // 0 text, 1 number
    };
    // A new macro needs a row here and a branch in the lambda below, because a name without a
    // branch falls through to the value of %KRDISK%. The order of the rows does not matter: each
    // name has percent signs only at its two ends, so %LF% cannot match the start of %LF_ACT%.
    static const Macro kMacros[] = {
        {u"%JOBNAME%", 0}, {u"%RESULT%", 0},    {u"%LOGPATH%", 0},  {u"%LF_ACT%", 0},
        {u"%RF_ACT%", 0},  {u"%LF%", 0},        {u"%RF%", 0},       {u"%CHANGED%", 1},
        {u"%ERRORS%", 1},  {u"%CONFLICTS%", 1}, {u"%SYNCOK%", 1},   {u"%SYNCCHG%", 1},
        {u"%TSTART%", 0},  {u"%TFINISH%", 0},   {u"%TELAPSED%", 1}, {u"%KRDISK%", 0},
    };
    // Called only for a macro found in the text, so folders and tree counts are not worked out for
    // nothing. The job's counters are read at this moment, while result, log path and times come
    // from the snapshot.
    auto value = [&](const CStringW& name) -> CStringW {
        if (name == u"%JOBNAME%")
            return job.m_options.Name;
        if (name == u"%RESULT%")
            return values.m_sResult;
        if (name == u"%LOGPATH%")
            return values.m_sLogPath;
        if (name == u"%LF%")
            return SideFolder(job, 0);
        if (name == u"%RF%")
            return SideFolder(job, 1);
        if (name == u"%LF_ACT%")
            return SideActualRoot(pCtx, 0);
        if (name == u"%RF_ACT%")
            return SideActualRoot(pCtx, 1);
        if (name == u"%CHANGED%")
            return Number(job.m_nTotalChanges.load());
        if (name == u"%ERRORS%")
            return Number(job.m_nErrors.load());
        if (name == u"%CONFLICTS%")
            return Number(job.m_nConflicts.load());
        if (name == u"%SYNCOK%")
            return Number(job.m_nSyncedOK.load());
        if (name == u"%SYNCCHG%")
            return Number(CopyActions(job));
        if (name == u"%TSTART%")
            return NerTimeToTextStamp(values.m_tStart);
        if (name == u"%TFINISH%")
            return NerTimeToTextStamp(values.m_tFinish);
        if (name == u"%TELAPSED%")
            return Number((values.m_tFinish - values.m_tStart) / 60);
        return ProgramVolume();
    };
    CStringW out;
    const int n = sText.GetLength();
    // The loop advances inside its body, by a whole macro name or by one character. Scanning
    // continues in the source text, never in the output, so a job name that contains "%RESULT%" is
    // put in as it stands.
    for (int i = 0; i < n;) {
        if (sText[i] == u'%') {
            bool matched = false;
            for (const Macro& m : kMacros) {
                const CStringW name(m.name);
                if (sText.Mid(i, name.GetLength()) == name) {
                    out += m.kind == 0 ? Quoted(value(name), bQuoteTexts) : value(name);
                    i += name.GetLength();
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        // A percent sign that starts no known macro is copied like any character. With two errors
        // "100%%ERRORS%" becomes "100%2": the first sign matches nothing and the second starts the
        // macro.
        out += sText[i];
        ++i;
    }
    return out;
}

bool KrSplitProgramAction(const CStringW& sAction, CNerArray<CStringW>& argv, DWORD& eErr, CStringW& sErr) {
    argv.RemoveAll();
    CStringW action = sAction;
    action.Trim();
    // Only a quote that opens the text is checked, since it encloses the program's name. Quotes
    // further on are left to the splitter.
    if (!action.IsEmpty() && action[0] == u'"' && action.FindChar(u'"', 1) < 0) {
        eErr = 6;
        sErr = u"Unclosed quote: " + action;
        return false;
    }
    // The view points into the local action string, which therefore has to stay unchanged until
    // the split is done.
    const std::u16string_view line(action.GetString(), static_cast<size_t>(action.GetLength()));
    const auto words = NerSplitProgramArguments<char16_t>(line, true);
    for (const auto& w : words)
        argv.Add(CStringW(w.c_str(), static_cast<int>(w.size())));
    // RunProgram takes element 0 without a check of its own, so success here has to mean a program
    // name that is not empty.
    if (argv.GetCount() == 0 || argv.GetAt(0).IsEmpty()) {
        eErr = 6;
        sErr = u"Error running program: no program in " + action;
        return false;
    }
    return true;
}

bool KrSendEmailOrRunProgram(CSyncJob& job, CSyncMainWorker* pCtx, const CStringW& sActionIn, bool bBefore,
                             bool bSucceeded, const CStringW& sResultIn, const CStringW& sLocalLogPath,
                             ICopyProgress* /*pSink*/, int& nExitCode, DWORD& eErr, CStringW& sErr) {
    KrExecAddTexts();
    CStringW action = sActionIn;
    action.Trim();
    // An empty action succeeds and leaves nExitCode as the caller set it, since the -1 is stored
    // only further down.
    if (action.IsEmpty())
        return true;
    // The result text is dropped for a successful run, so %RESULT% is empty whatever the caller
    // passed.
    const CStringW result = bSucceeded ? CStringW() : sResultIn;
    const CStringW kind = bBefore ? u"Pre" : job.m_bSync.load() ? u"Sync" : u"Analyze";
    NerMainLog().Printf(u"SendEmailOrRunProgram: %s: ['%s'] rc_rxn=%d sErrFinal=%s sLocalLogPath=%s\n", kind,
                        action, bSucceeded ? 1 : 0, result, sLocalLogPath);
    nExitCode = -1;
    bool noWait = false, errorsOnly = false, noAttach = false;
    // Prefixes may come in any order and may be repeated. For "errors: nowait: x" the first pass
    // takes "errors: ", the second "nowait: ", and the third finds nothing and ends the loop with
    // "x" left.
    for (bool found = true; found;) {
        found = false;
        if (TakePrefix(action, kPrefixNoWait))
            found = noWait = true;
        if (TakePrefix(action, kPrefixErrors))
            found = errorsOnly = true;
        if (TakePrefix(action, kPrefixNoAttach))
            found = noAttach = true;
    }
    // Conflicts count as errors here, and a failed run carries out the action even when both
    // counters are 0. An action skipped this way is a success with exit code -1.
    if (errorsOnly && bSucceeded && job.m_nErrors.load() == 0 && job.m_nConflicts.load() == 0)
        return true;
    const KrRunMacroValues values = KrRunMacroValuesOf(job, result, sLocalLogPath);
    // An @ anywhere in the remaining text makes it a mail. The test comes before the macros are
    // expanded, so an @ in a job name or path cannot turn a program into a mail. The "nowait: "
    // prefix has no effect on a mail.
    if (action.FindChar(u'@') < 0)
        return RunProgram(job, pCtx, values, kind, action, !noWait, nExitCode, eErr, sErr);
    if (!SendMail(job, pCtx, values, kind, action, bBefore, bSucceeded, noAttach, eErr, sErr))
        return false;
    nExitCode = 0;
    return true;
}

bool KrRunPreAnalyzeAction(CSyncJob& job, CSyncMainWorker& ctx, int& nExitCode, DWORD& eErr, CStringW& sErr) {
    // There is no outcome yet, so the run is passed as successful with an empty result. An
    // "errors: " prefix then depends on the job's counters alone.
    return KrSendEmailOrRunProgram(job, &ctx, job.m_options.PreAnalyzeScriptOrEmail, true, true, CStringW(),
                                   KrLeftLogPath(job), job.GetProgress(), nExitCode, eErr, sErr);
}

CStringW KrLeftLogPath(CSyncJob& job) {
    CStringW path;
    job.m_sides[0].m_log.GetFilePath(path);
    return path;
}

void KrCloseSideLogs(CSyncJob& job) {
    job.m_sides[0].m_log.CloseFile(true);
    job.m_sides[1].m_log.CloseFile(true);
    NerMainLog().CloseFile(true);
}

namespace {

// The job log tells what the job did to which files: every copy in a state folder is made for
// its owner alone, as far as the file system keeps modes. On this computer's disk it is created
// so (the file system gives a new file the folder options' permissions); a store of the Unix
// family that sets modes (SFTP, the own protocol's server) gets the mode once the upload is
// written, before it takes the log's name; a log it replaces becomes private too.
class CPrivateLogUpload {
public:
    explicit CPrivateLogUpload(KrFileSys* fs) : m_bLocal(fs->GetFSpropBool(kKrPropWindowsSemantics)) {
        // The file system is remembered only when it can be given a mode in one of the two ways.
        // Otherwise m_fs stays null and Written does nothing.
        if (m_bLocal || (fs->GetFSpropBool(kKrPropUnixFamily) && fs->GetFSpropBool(kKrPropAttributes)))
            m_fs = fs;
        if (!m_bLocal)
            return;
        // The permissions are an option of the side's file system, which other writes use too. The
        // old value is kept so that only files created during this object's life get 0600, reading
        // and writing for the owner alone.
        m_nSaved = m_fs->m_Opts.nFilePerms;
        m_fs->m_Opts.nFilePerms = kNerAttrUnixMode | 0600;
    }
    // Restoring here covers the early continue after a failed upload as well.
    ~CPrivateLogUpload() {
        if (m_bLocal)
            m_fs->m_Opts.nFilePerms = m_nSaved;
    }
    // A copy would restore the option a second time, perhaps after someone else had set it.
    CPrivateLogUpload(const CPrivateLogUpload&) = delete;
    CPrivateLogUpload& operator=(const CPrivateLogUpload&) = delete;

    void Written(CSyncJob& job, const CStringW& sPath) {
        // On a local disk the mode is set here as well, because a log that already existed keeps
        // its old permissions when it is written over. A failure is only logged and the uploaded
        // file stays.
        if (m_fs == nullptr)
            return;
        DWORD e = 0;
        CStringW t;
        if (!m_fs->SetAttributes(sPath, kNerAttrUnixMode | 0600, e, t))
            job.AddLogLine(1, kLogUploadFailed, u"Cannot make the log file private: " + t + u"\n");
    }

private:
    bool m_bLocal;
    KrFileSys* m_fs = nullptr;
    uint32_t m_nSaved = 0;
};

} // namespace

bool KrUploadJobLog(CSyncJob& job, CSyncMainWorker& ctx, bool bSync, bool bSucceeded,
                    const CStringW& sResultIn, DWORD& eErr, CStringW& sErr) {
    KrExecAddTexts();
    CNoStopGuard noStop(job.GetProgress());
    CStringW result = sResultIn;
    // The result of a failed run has to be logged before the files are closed below, so that the
    // uploaded copy contains it.
    if (bSucceeded)
        result.Empty();
    else if (!result.IsEmpty())
        job.AddLogLine(1, kLogResult, result + u"\n");

    CStringW left, right;
    job.m_sides[0].m_log.GetFilePath(left);
    job.m_sides[1].m_log.GetFilePath(right);
    // The closing line is written and the files are closed before the upload, which reads the log
    // from disk by its path.
    if (!left.IsEmpty() || !right.IsEmpty()) {
        job.AddLogLine(0, kLogEmptyLine, u"\n");
        KrCloseSideLogs(job);
    }
    const CStringW localLog = left;
    const int slash = localLog.ReverseFind(u'/');
    // Only the file's name is kept for the side: "/home/u/logs/job.log" becomes
    // "/_krdata_/job.log".
    const CStringW remoteLog = u"/_krdata_/" + (slash >= 0 ? localLog.Mid(slash + 1) : localLog);
    // The names are cleared only after both paths were read above. From here on localLog is the
    // one record of where the log lies, and the post-run action gets it from there.
    job.m_sides[0].m_log.SetFileName(CStringW());
    job.m_sides[1].m_log.SetFileName(CStringW());

    CStringW action;
    if (bSync) {
        // The upload is left out after a second stop click or during a shutdown, but the post-sync
        // action below is still chosen.
        if (job.m_nStopClicks.load() < 2 && !g_bShuttingDown.load() && !localLog.IsEmpty() &&
            NerPathExists(localLog)) {
            for (int side = 0; side < 2; ++side) {
                KrFileSys* fs = ctx.GetFS(side);
                // A side that cannot take the log is skipped by itself, and the other side still
                // gets its copy.
                if (fs == nullptr || !fs->IsConnected() || ctx.m_bDisconnected[side].load() ||
                    fs->m_bConnectionLost.load() || KrSideHasNoKrData(job, side))
                    continue;
                DWORD eStop = 0;
                CStringW sStop;
                if (!fs->GetFSpropBool(20) && job.m_options.FastStop &&
                    job.GetProgress()->CheckStop(eStop, sStop))
                    continue;
                DWORD eUp = 0;
                CStringW sUp;
                bool decided = false;
                // Made anew for each side, so the changed permissions end with that side's upload.
                CPrivateLogUpload privately(fs);
                // The mode is set between upload and rename, so the log takes its final name
                // complete and already private. Without temporary names the file is written in
                // place and gets its mode afterwards.
                if (KrUsesTmpDest(job, side, fs, decided)) {
                    const CStringW temp = u"/_krdata_/_log" + KrGetTempSuffix(remoteLog, fs);
                    if (!KrUploadFileFromFile(fs, temp, localLog, eUp, sUp)) {
                        job.AddLogLine(1, kLogUploadFailed, u"Cannot upload log file: " + sUp + u"\n");
                        continue;
                    }
                    privately.Written(job, temp);
                    if (!fs->MoveFile(temp, remoteLog, eUp, sUp))
                        job.AddLogLine(1, kLogRenameFailed, u"Cannot rename log file: " + sUp + u"\n");
                } else if (!KrUploadFileFromFile(fs, remoteLog, localLog, eUp, sUp)) {
                    job.AddLogLine(1, kLogUploadFailed, u"Cannot upload log file: " + sUp + u"\n");
                } else {
                    privately.Written(job, remoteLog);
                }
            }
        }
        action = job.m_options.PostSyncScriptOrEmail;
    } else if (!job.m_bHasChanges.load()) {
        // After an analysis the action runs only when m_bHasChanges is not set.
        action = job.m_options.PostAnalyzeScriptOrEmail;
    }
    if (!action.IsEmpty()) {
        int nExitCode = -1;
        // The action has its own error variables, so its failure is logged and reported but does
        // not become the result of this call.
        DWORD eAction = 0;
        CStringW sAction;
        if (!KrSendEmailOrRunProgram(job, &ctx, action, false, bSucceeded, result, localLog,
                                     job.GetProgress(), nExitCode, eAction, sAction)) {
            job.AddLogLine(1, kLogPostAction, sAction + u"\n");
            job.ReportProgress(0, sAction);
        }
    }
    {
        // The block keeps the job's lock for this one call and releases it before the flushes,
        // which may take long.
        CNerLockGuard hold(&job.GetJobLock());
        job.GetProgress()->OnRunLogsDone(&ctx);
    }
    for (int side = 0; side < 2; ++side) {
        KrFileSys* fs = ctx.GetFS(side);
        if (fs == nullptr)
            continue;
        DWORD eFlush = 0;
        CStringW sFlush;
        // Flushing comes after the uploads so that it covers them too. This is the only failure
        // that the call returns.
        if (!fs->Flush(eFlush, sFlush)) {
            eErr = eFlush;
            sErr = u"Cannot Commit: " + sFlush;
            return false;
        }
    }
    // The sides are closed last, because the upload, the macros for the actual roots and the flush
    // all use their file systems.
    ctx.CloseSides();
    return true;
}

} // namespace NER
