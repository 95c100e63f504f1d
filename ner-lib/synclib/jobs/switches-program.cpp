// The program switches of the command line: the run flags of the process and the program
// options they set.
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/jobs/switches.h"

namespace NER {

// These are the values that hold when no switch is given. Each is atomic, so single reads and
// writes from different threads are well defined, but two of them are not changed as one step.
std::atomic<bool> g_bTrace{false};
std::atomic<bool> g_bLogStamp{true};
std::atomic<bool> g_bShowProgress{false};
// Starts on and is turned off by /noprint; no entry of the table turns it on again. The same goes
// for g_bSaveTic and /no-save-tic.
std::atomic<bool> g_bPrintCmdLine{true};
std::atomic<bool> g_bCleanupAtStart{false};
std::atomic<bool> g_bSaveTic{true};
// Five switches write this one variable, so they exclude each other and the last one parsed
// decides. /min and /tray store the same mode.
std::atomic<int32_t> g_nStartWindowMode{KR_START_NORMAL};
std::atomic<bool> g_bExitAfterRun{false};
// A condition on g_bExitAfterRun, kept as a flag of its own; /exit-ifok sets the two together.
std::atomic<bool> g_bExitOnlyIfOk{false};

namespace {

// A switch of the table: the action it applies with the word's value; false refuses the word.
struct ProgramSwitch {
    const char16_t* name;
    // A plain function pointer, so the table's lambdas must not capture anything. What they change
    // is either a global or reached through the options passed in. The value comes both as text
    // and already read as yes or no, and each entry uses what it needs.
    bool (*apply)(ProgramOptions& o, const CStringW& value, bool yes);
};

// For a global that follows the yes-value, so the same switch can turn it on or off. The macro
// works without a capture because the flag has static storage.
#define KR_FLAG(name, flag)                                                                                  \
    {                                                                                                        \
        name, [](ProgramOptions&, const CStringW&, bool yes) {                                               \
            flag.store(yes);                                                                                 \
            return true;                                                                                     \
        }                                                                                                    \
    }
// The name alone decides: the fixed v is stored whatever value follows the switch. This suits
// switches that name one state, such as /noprint, and several entries may share a flag with
// different v.
#define KR_SET(name, flag, v)                                                                                \
    {                                                                                                        \
        name, [](ProgramOptions&, const CStringW&, bool) {                                                   \
            flag.store(v);                                                                                   \
            return true;                                                                                     \
        }                                                                                                    \
    }
// The member may be a dotted path, as in m_GlobFilter.ExcludeHidden, because the argument is
// pasted behind "o." as text. A member pointer could not reach into a nested struct that way.
#define KR_BOOL(name, member)                                                                                \
    {                                                                                                        \
        name, [](ProgramOptions& o, const CStringW&, bool yes) {                                             \
            o.member = yes;                                                                                  \
            return true;                                                                                     \
        }                                                                                                    \
    }
// Stores the number without a range test, and the word is not refused here whatever it holds.
#define KR_NUMBER(name, member)                                                                              \
    {                                                                                                        \
        name, [](ProgramOptions& o, const CStringW& v, bool) {                                               \
            o.member = KrSwitchNumber(v);                                                                    \
            return true;                                                                                     \
        }                                                                                                    \
    }
// Keeps the wide text unchanged, so characters outside the narrow set survive. An empty value
// clears the member.
#define KR_TEXT(name, member)                                                                                \
    {                                                                                                        \
        name, [](ProgramOptions& o, const CStringW& v, bool) {                                               \
            o.member = v;                                                                                    \
            return true;                                                                                     \
        }                                                                                                    \
    }
// For members that hold narrow text, as the proxy's user and password do. Text members of the mail
// server are wide and use KR_TEXT, so the macro has to match the member's type.
#define KR_NARROW(name, member)                                                                              \
    {                                                                                                        \
        name, [](ProgramOptions& o, const CStringW& v, bool) {                                               \
            o.member = KrSwitchNarrow(v);                                                                    \
            return true;                                                                                     \
        }                                                                                                    \
    }
// A yes-value that is refused unless it is "yes", "no" or empty.
#define KR_CHECKED(name, member)                                                                             \
    {                                                                                                        \
        name, [](ProgramOptions& o, const CStringW& v, bool yes) {                                           \
            if (!(v.IsEmpty() || v == u"yes" || v == u"no"))                                                 \
                return false;                                                                                \
            o.member = yes;                                                                                  \
            return true;                                                                                     \
        }                                                                                                    \
    }

// In the order the names are tried.
const ProgramSwitch kProgramSwitches[] = {
    KR_FLAG(u"/trace", g_bTrace),
    KR_FLAG(u"/list-changes", g_bListChanges),
    // The yes-value itself, not its negation: "/no-log-stamp" alone keeps the stamps.
    KR_FLAG(u"/no-log-stamp", g_bLogStamp),
    KR_FLAG(u"/progress", g_bShowProgress),
    KR_SET(u"/noprint", g_bPrintCmdLine, false),
    KR_SET(u"/cleanup", g_bCleanupAtStart, true),
    KR_SET(u"/no-save-tic", g_bSaveTic, false),
    KR_SET(u"/forcetray", g_nStartWindowMode, KR_START_TRAY_FORCED),
    KR_SET(u"/forceminiwin", g_nStartWindowMode, KR_START_MINI_WINDOW_FORCED),
    KR_SET(u"/miniwin", g_nStartWindowMode, KR_START_MINI_WINDOW),
    KR_SET(u"/min", g_nStartWindowMode, KR_START_TRAY),
    KR_SET(u"/tray", g_nStartWindowMode, KR_START_TRAY),
    KR_SET(u"/exit", g_bExitAfterRun, true),
    {u"/exit-ifok",
     [](ProgramOptions&, const CStringW&, bool) {
         // Both flags are needed, as the second is a condition on the first. /exit sets the first
         // and does not clear the second, so "/exit-ifok" followed by "/exit" still exits only on
         // success.
         g_bExitAfterRun.store(true);
         g_bExitOnlyIfOk.store(true);
         return true;
     }},
    KR_BOOL(u"/sort-jobs-alpha", m_bSortJobNamesByAlpha),
    KR_BOOL(u"/show-sys-groups", m_bShowSystemGroups),
    KR_BOOL(u"/system-tray", m_bShowSystemTrayIcon),
    KR_BOOL(u"/tray-on-close", m_bTrayOnClose),
    KR_TEXT(u"/compare-prog", m_sCompareProgram),
    KR_BOOL(u"/warn-time-range", m_bWarn_TimeOutOfRange),
    KR_NUMBER(u"/log-retain-days", m_nRetainLogsDays),
    KR_BOOL(u"/group-log-lines", m_bGroupSimilarLogLines),
    KR_BOOL(u"/auto-hide-mini-win", m_bAutoHideMiniWin),
    KR_NUMBER(u"/parallel-auto-jobs", m_nParallelAutoJobs),
    KR_NUMBER(u"/auto-jobs-quant", m_nAutoJobQuantSec),
    KR_NUMBER(u"/months-old-gens", m_nSaveMonths_OldGens),
    KR_BOOL(u"/check-new-ver", m_bCheckNewVersion),
    KR_BOOL(u"/install-new-ver", m_bInstallNewVersion),
    KR_BOOL(u"/encrypted-passwords", m_bSavePasswordsLocalEncrd),

    KR_BOOL(u"/g-exclude-empty", m_GlobFilter.ExcludeEmptyFolders),
    KR_BOOL(u"/g-exclude-hidden", m_GlobFilter.ExcludeHidden),
    KR_BOOL(u"/g-exclude-system", m_GlobFilter.ExcludeSystem),
    KR_TEXT(u"/smtp-host", m_SmtpServer.Host),
    KR_NUMBER(u"/smtp-port", m_SmtpServer.Port),
    KR_CHECKED(u"/smtp-secure", m_SmtpServer.SecureSSL),
    KR_CHECKED(u"/smtp-starttls", m_SmtpServer.StartTls),
    KR_TEXT(u"/smtp-userid", m_SmtpServer.UserID),
    KR_TEXT(u"/smtp-passwd", m_SmtpServer.Password),
    KR_TEXT(u"/smtp-sender", m_SmtpServer.SenderEmail),
    KR_BOOL(u"/proxy-auto", m_proxy.m_bUseProxy_Auto),
    {u"/proxy-host",
     [](ProgramOptions& o, const CStringW& v, bool) {
         // Written out by hand because no macro sets two members. Naming a host also turns on the
         // manual proxy, so no separate switch is needed for it; the port, user and password
         // entries leave that flag alone.
         o.m_proxy.m_sHost = KrSwitchNarrow(v);
         o.m_proxy.m_bUseProxy_Manual = true;
         return true;
     }},
    KR_NUMBER(u"/proxy-port", m_proxy.m_nPort),
    KR_NARROW(u"/proxy-userid", m_proxy.m_sUserId),
    KR_NARROW(u"/proxy-passwd", m_proxy.m_sPasswd),
};

#undef KR_FLAG
#undef KR_SET
#undef KR_BOOL
#undef KR_NUMBER
#undef KR_TEXT
#undef KR_NARROW
#undef KR_CHECKED

// The global filter's lists: a rule the filters do not read is refused with its accepted form.
const struct {
    // These two names are kept apart from the main table since their helper sets its own message,
    // which the apply function has no way to hand back.
    const char16_t* name;
    // Points into CJobFilters, the type of m_GlobFilter, so the parser applies it to the global
    // filter and not to a job's.
    CFileMask CJobFilters::*list;
} kFilterListSwitches[] = {{u"/g-exclude", &CJobFilters::Excluded}, {u"/g-include", &CJobFilters::Included}};

} // namespace

// Appends the names of both tables to the caller's list, the filter lists last. Nothing is kept by
// hand here: a switch added to either table is listed without further change.
void KrProgramSwitchNames(CNerList<CStringW>& names) {
    for (const ProgramSwitch& sw : kProgramSwitches)
        names.AddTail(CStringW(sw.name));
    for (const auto& f : kFilterListSwitches)
        names.AddTail(CStringW(f.name));
}

bool KrParseProgramOption(const CStringW& sWord, ProgramOptions& options, CStringW& sErr) {
    CStringW name, value;
    KrSplitSwitch(sWord, name, value);
    // Tried before the main table. The helper's result is final for these names, and its message
    // goes to the user as it is.
    for (const auto& f : kFilterListSwitches) {
        if (name == f.name)
            return KrSwitchAppendFilterList(name, value, options.m_GlobFilter.*(f.list), sErr);
    }
    // A refusal quotes the word, never a secret it holds.
    for (const ProgramSwitch& sw : kProgramSwitches) {
        if (name == sw.name) {
            // The yes-value is worked out for each entry, also for those that take text or a
            // number and ignore it. Only the KR_CHECKED entries can return false:
            // /smtp-secure=maybe ends here with the message below, and the member keeps its
            // earlier value.
            if (sw.apply(options, value, KrSwitchYes(value)))
                return true;
            sErr = CStringW(u"bad option value: ") + KrMaskSecretArg(sWord);
            return false;
        }
    }
    // The word is masked for an unknown name as well, because a mistyped password switch ends up
    // here with the password still in it.
    sErr = CStringW(u"bad option name: ") + KrMaskSecretArg(sWord);
    return false;
}

} // namespace NER
