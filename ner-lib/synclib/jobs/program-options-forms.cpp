// The program options' Tix and Tic forms, their comparison and dump, and the default exclusion
// rules of the global filter.
#include "synclib/jobs/program-options-forms.h"

#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/net/ner-proxy-settings.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "synclib/engine/stored-forms.h"
#include "synclib/engine/sync-job.h"

namespace NER {

namespace {

// The scalar members of the Tix form, in the order written. Exactly one member pointer is set.
struct TixScalar {
    const char* key;
    bool ProgramOptions::*b;
    int32_t ProgramOptions::*i;
    CStringW ProgramOptions::*s;
};

constexpr bool ProgramOptions::*kNoBool = nullptr;
constexpr int32_t ProgramOptions::*kNoInt = nullptr;
constexpr CStringW ProgramOptions::*kNoText = nullptr;

#define KR_PO_BOOL(key, member)                                                                              \
    { key, &ProgramOptions::member, kNoInt, kNoText }
#define KR_PO_INT(key, member)                                                                               \
    { key, kNoBool, &ProgramOptions::member, kNoText }
#define KR_PO_TEXT(key, member)                                                                              \
    { key, kNoBool, kNoInt, &ProgramOptions::member }

// Written between the two masks and the mail server.
const TixScalar kBeforeObjects[] = {
    KR_PO_BOOL("HideToTrayOnClose", m_bTrayOnClose),
    KR_PO_BOOL("WarnAboutTrayOnClose", m_bWarnAboutTrayOnClose),
    KR_PO_BOOL("ShowTrayIcon", m_bShowSystemTrayIcon),
    KR_PO_BOOL("AutoHideMiniWindow", m_bAutoHideMiniWin),
    KR_PO_INT("LogLevel", m_llLogLevel),
    KR_PO_TEXT("LogFolder", m_sLogFolder),
    KR_PO_BOOL("Warn_TimeOutOfRange", m_bWarn_TimeOutOfRange),
    KR_PO_INT("LogRetainDays", m_nRetainLogsDays),
    KR_PO_BOOL("GroupSimilarLogLines", m_bGroupSimilarLogLines),
    KR_PO_INT("SaveMonthsOldGens", m_nSaveMonths_OldGens),
    KR_PO_BOOL("CheckNewVersion", m_bCheckNewVersion),
    KR_PO_BOOL("InstallNewVersion", m_bInstallNewVersion),
    KR_PO_TEXT("CompareProgramPath", m_sCompareProgram),
    KR_PO_BOOL("UseSmtpToEmail", m_bUseSmtpToEmail),
};

// Written after the proxy; the job server's password follows them, then local saving.
const TixScalar kAfterObjects[] = {
    KR_PO_INT("ParallelAutoJobs", m_nParallelAutoJobs),
    KR_PO_INT("AutoJobQuantSec", m_nAutoJobQuantSec),
    KR_PO_BOOL("SortJobNamesByAlpha", m_bSortJobNamesByAlpha),
    KR_PO_BOOL("ShowSystemGroups", m_bShowSystemGroups),
    KR_PO_TEXT("CCAdmin_UserID", m_sCCAdmin_UserID),
};

const TixScalar kLast = KR_PO_BOOL("SavePasswordsLocalEncrd", m_bSavePasswordsLocalEncrd);

#undef KR_PO_BOOL
#undef KR_PO_INT
#undef KR_PO_TEXT

bool PutScalar(const TixScalar& k, const ProgramOptions& o, const ProgramOptions& defaults, CNerStream& s,
               bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) {
    if (k.b != nullptr)
        return (!bWriteAll && o.*(k.b) == defaults.*(k.b)) ||
               KrPutTixBoolLine(s, k.key, level, o.*(k.b), eErr, sErr);
    if (k.i != nullptr)
        return (!bWriteAll && o.*(k.i) == defaults.*(k.i)) ||
               s.PutTixInt32(k.key, level, o.*(k.i), eErr, sErr);
    return (!bWriteAll && o.*(k.s) == defaults.*(k.s)) || s.PutTixStringW(k.key, level, o.*(k.s), eErr, sErr);
}

// Reads the value of a scalar key into its member; false when the key is none of them.
bool FindScalar(const CStringA& key, const TixScalar*& found) {
    for (const TixScalar& k : kBeforeObjects)
        if (key == k.key)
            return (found = &k), true;
    for (const TixScalar& k : kAfterObjects)
        if (key == k.key)
            return (found = &k), true;
    if (key == kLast.key)
        return (found = &kLast), true;
    return false;
}

bool GetScalar(const TixScalar& k, ProgramOptions& o, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (k.b != nullptr)
        return s.GetTixBool(k.key, o.*(k.b), eErr, sErr);
    if (k.i != nullptr)
        return s.GetTixInt32(o.*(k.i), eErr, sErr); // the member changes only on success
    return s.GetTixStringW(o.*(k.s), eErr, sErr);
}

// The sealed text of a password for the Tic form: no mark, the current user's key.
bool SealTic(const CStringW& plain, CStringA& sealed, DWORD& eErr, CStringW& sErr) {
    return NerProtectData(plain, false, sealed, eErr, sErr);
}

} // namespace

// ---- Tix ----------------------------------------------------------------------------------------

bool KrProgramOptionsPutTix(const ProgramOptions& o, CNerStream& s, bool bWriteAll, int level, DWORD& eErr,
                            CStringW& sErr) {
    CStringA sealed;
    if (!NerSealSettingsPassword(o.m_sCCAdmin_Password, sealed, eErr, sErr))
        return false;
    const ProgramOptions defaults;
    bool ok = s.PutString("<ProgramOptions>\n", eErr, sErr) &&
              KrPutTixObjectKey(s, "GlobalFilterIncluded", eErr, sErr) &&
              o.m_GlobFilter.Included.PutTix(s, bWriteAll, level + 1, eErr, sErr) &&
              KrPutTixObjectKey(s, "GlobalFilterExcluded", eErr, sErr) &&
              o.m_GlobFilter.Excluded.PutTix(s, bWriteAll, level + 1, eErr, sErr);
    for (const TixScalar& k : kBeforeObjects)
        ok = ok && PutScalar(k, o, defaults, s, bWriteAll, level, eErr, sErr);
    ok = ok && KrPutTixObjectKey(s, "SmtpServer", eErr, sErr) &&
         o.m_SmtpServer.PutTix(s, bWriteAll, level + 1, eErr, sErr) &&
         KrPutTixObjectKey(s, "ProxyServer", eErr, sErr) &&
         o.m_proxy.PutTix(s, bWriteAll, level + 1, eErr, sErr);
    for (const TixScalar& k : kAfterObjects)
        ok = ok && PutScalar(k, o, defaults, s, bWriteAll, level, eErr, sErr);
    ok = ok &&
         ((!bWriteAll && sealed.IsEmpty()) || s.PutTixStringA("CCAdmin_Password", level, sealed, eErr, sErr));
    return ok && PutScalar(kLast, o, defaults, s, bWriteAll, level, eErr, sErr) &&
           s.PutString("</ProgramOptions>\n", eErr, sErr);
}

bool KrProgramOptionsGetTix(ProgramOptions& o, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTixObject(s, "ProgramOptions", eErr, sErr, [&](const CStringA& key) {
        bool ok;
        const TixScalar* scalar = nullptr;
        if (FindScalar(key, scalar)) {
            ok = GetScalar(*scalar, o, s, eErr, sErr);
        } else if (key == "GlobalFilterIncluded") {
            ok = o.m_GlobFilter.Included.GetTix(s, eErr, sErr);
        } else if (key == "GlobalFilterExcluded") {
            ok = o.m_GlobFilter.Excluded.GetTix(s, eErr, sErr);
        } else if (key == "SmtpServer") {
            ok = o.m_SmtpServer.GetTix(s, eErr, sErr);
        } else if (key == "ProxyServer") {
            ok = o.m_proxy.GetTix(s, eErr, sErr);
        } else if (key == "CCAdmin_Password") {
            CStringA stored;
            ok = s.GetTixStringA(stored, eErr, sErr);
            if (ok)
                NerOpenSettingsPassword(stored, o.m_sCCAdmin_Password);
        } else {
            return NerTixKey::Unknown;
        }
        return ok ? NerTixKey::Done : NerTixKey::Failed;
    });
}

// ---- Tic ----------------------------------------------------------------------------------------

bool KrProgramOptionsPutTic(const ProgramOptions& o, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    CStringA admin, accounts;
    if (!SealTic(o.m_sCCAdmin_Password, admin, eErr, sErr) ||
        !SealTic(o.m_sAccountsPassword, accounts, eErr, sErr))
        return false;
    return s.PutChar('[', eErr, sErr) && s.PutChar('F', eErr, sErr) && o.m_GlobFilter.PutTic(s, eErr, sErr) &&
           s.PutTicBool('z', o.m_bTrayOnClose, eErr, sErr) &&
           s.PutTicBool('t', o.m_bShowSystemTrayIcon, eErr, sErr) &&
           s.PutTicBool('o', o.m_bGroupSimilarLogLines, eErr, sErr) &&
           s.PutTicBool('c', o.m_bCheckNewVersion, eErr, sErr) &&
           s.PutTicInt32('n', o.m_llLogLevel, eErr, sErr) &&
           s.PutTicBool('e', o.m_bWarnAboutTrayOnClose, eErr, sErr) &&
           KrPutTicText(s, 'r', o.m_sCompareProgram, eErr, sErr) &&
           s.PutTicBool('M', o.m_bUseSmtpToEmail, eErr, sErr) && s.PutChar('S', eErr, sErr) &&
           o.m_SmtpServer.PutTic(s, eErr, sErr) && s.PutChar('T', eErr, sErr) &&
           o.m_proxy.PutTic(s, eErr, sErr) && s.PutTicBool('a', o.m_bAutoHideMiniWin, eErr, sErr) &&
           s.PutTicInt32('L', o.m_nRetainLogsDays, eErr, sErr) &&
           KrPutTicText(s, 'N', o.m_sLogFolder, eErr, sErr) &&
           s.PutTicBool('B', o.m_bWarn_TimeOutOfRange, eErr, sErr) &&
           s.PutTicInt32('Q', o.m_nParallelAutoJobs, eErr, sErr) &&
           s.PutTicInt32('O', o.m_nAutoJobQuantSec, eErr, sErr) &&
           s.PutTicInt32('G', o.m_nSaveMonths_OldGens, eErr, sErr) &&
           s.PutTicBool('1', o.m_bSortJobNamesByAlpha, eErr, sErr) &&
           s.PutTicBool('4', o.m_bShowSystemGroups, eErr, sErr) &&
           s.PutTicBool('D', o.m_bInstallNewVersion, eErr, sErr) &&
           KrPutTicText(s, '2', o.m_sCCAdmin_UserID, eErr, sErr) && s.PutChar('3', eErr, sErr) &&
           s.PutTicStringA(admin, eErr, sErr) && s.PutChar('5', eErr, sErr) &&
           s.PutTicStringA(accounts, eErr, sErr) &&
           s.PutTicBool('K', o.m_bSavePasswordsLocalEncrd, eErr, sErr) && s.PutChar(']', eErr, sErr);
}

bool KrProgramOptionsGetTic(ProgramOptions& o, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    CStringA admin, accounts;
    const bool ok = NerReadTicRecord(s, eErr, sErr, [&](char key) {
        bool done;
        switch (key) {
        case 'F':
            done = o.m_GlobFilter.GetTic(s, eErr, sErr);
            break;
        case 'z':
            done = s.GetTicBool(key, o.m_bTrayOnClose, eErr, sErr);
            break;
        case 't':
            done = s.GetTicBool(key, o.m_bShowSystemTrayIcon, eErr, sErr);
            break;
        case 'o':
            done = s.GetTicBool(key, o.m_bGroupSimilarLogLines, eErr, sErr);
            break;
        case 'c':
            done = s.GetTicBool(key, o.m_bCheckNewVersion, eErr, sErr);
            break;
        case 'n':
            done = s.GetTicInt32(key, o.m_llLogLevel, eErr, sErr);
            break;
        case 'e':
            done = s.GetTicBool(key, o.m_bWarnAboutTrayOnClose, eErr, sErr);
            break;
        case 'r':
            done = s.GetTicStringW(key, o.m_sCompareProgram, eErr, sErr);
            break;
        case 'M':
            done = s.GetTicBool(key, o.m_bUseSmtpToEmail, eErr, sErr);
            break;
        case 'S':
            done = o.m_SmtpServer.GetTic(s, eErr, sErr);
            break;
        case 'T':
            done = o.m_proxy.GetTic(s, eErr, sErr);
            break;
        case 'a':
            done = s.GetTicBool(key, o.m_bAutoHideMiniWin, eErr, sErr);
            break;
        case 'L':
            done = s.GetTicInt32(key, o.m_nRetainLogsDays, eErr, sErr);
            break;
        case 'N':
            done = s.GetTicStringW(key, o.m_sLogFolder, eErr, sErr);
            break;
        case 'B':
            done = s.GetTicBool(key, o.m_bWarn_TimeOutOfRange, eErr, sErr);
            break;
        case 'Q':
            done = s.GetTicInt32(key, o.m_nParallelAutoJobs, eErr, sErr);
            break;
        case 'O':
            done = s.GetTicInt32(key, o.m_nAutoJobQuantSec, eErr, sErr);
            break;
        case 'G':
            done = s.GetTicInt32(key, o.m_nSaveMonths_OldGens, eErr, sErr);
            break;
        case '1':
            done = s.GetTicBool(key, o.m_bSortJobNamesByAlpha, eErr, sErr);
            break;
        case '4':
            done = s.GetTicBool(key, o.m_bShowSystemGroups, eErr, sErr);
            break;
        case 'D':
            done = s.GetTicBool(key, o.m_bInstallNewVersion, eErr, sErr);
            break;
        case '2':
            done = s.GetTicStringW(key, o.m_sCCAdmin_UserID, eErr, sErr);
            break;
        case '3':
            done = s.GetTicStringA(key, admin, eErr, sErr);
            break;
        case '5':
            done = s.GetTicStringA(key, accounts, eErr, sErr);
            break;
        case 'K':
            done = s.GetTicBool(key, o.m_bSavePasswordsLocalEncrd, eErr, sErr);
            break;
        default:
            return NerTixKey::Unknown;
        }
        return done ? NerTixKey::Done : NerTixKey::Failed;
    });
    if (!ok)
        return false;
    NerToPortablePathNoCheck(o.m_sLogFolder);
    NerToPortablePathNoCheck(o.m_sCompareProgram);
    DWORD openErr = 0;
    CStringW openText;
    if (o.m_sCCAdmin_Password.IsEmpty() && !admin.IsEmpty() &&
        !NerUnprotectData(admin, o.m_sCCAdmin_Password, openErr, openText)) {
        o.m_sCCAdmin_Password.Empty();
        NerMainLog().Printf(u"CNerSmtpServer: cannot decrypt CCAdmin password: %s\n", openText);
    }
    CStringW phrase;
    if (NerUnprotectData(accounts, phrase, openErr, openText))
        o.m_sAccountsPassword = phrase;
    else
        NerMainLog().Printf(u"CNerSmtpServer: cannot decrypt Accounts password: %s\n", openText);
    return true;
}

// ---- comparison, dump, default rules ------------------------------------------------------------

bool KrProgramOptionsEquals(const ProgramOptions& a, const ProgramOptions& b) {
    return a.m_bCheckNewVersion == b.m_bCheckNewVersion && a.m_bInstallNewVersion == b.m_bInstallNewVersion &&
           a.m_bWarn_TimeOutOfRange == b.m_bWarn_TimeOutOfRange &&
           a.m_bUseSmtpToEmail == b.m_bUseSmtpToEmail &&
           a.m_bSavePasswordsLocalEncrd == b.m_bSavePasswordsLocalEncrd && a.m_llLogLevel == b.m_llLogLevel &&
           a.m_nRetainLogsDays == b.m_nRetainLogsDays && a.m_nSaveMonths_OldGens == b.m_nSaveMonths_OldGens &&
           a.m_nParallelAutoJobs == b.m_nParallelAutoJobs && a.m_nAutoJobQuantSec == b.m_nAutoJobQuantSec &&
           a.m_sLogFolder == b.m_sLogFolder && a.m_proxy == b.m_proxy &&
           a.m_SmtpServer.Equals(b.m_SmtpServer) && a.m_GlobFilter == b.m_GlobFilter;
}

CStringW KrProgramOptionsDump(const ProgramOptions& o) {
    // The filter's text form is the filter module's; the engine's hook table carries it.
    const CStringW filter = g_KrSyncPassHooks.FilterText(o.m_GlobFilter);
    CStringW text;
    text.Format(
        u"m_bShowSystemTrayIcon=%d m_bTrayOnClose=%d m_bWarn_TimeOutOfRange=%d \n"
        u"m_bCheckNewVersion=%d m_bInstallNewVersion=%d m_bSortJobNamesByAlpha=%d m_bAutoHideMiniWin=%d\n"
        u"m_llLogLevel=%d m_sLogFolder=%s m_nRetainLogsDays=%d\n"
        u"m_nSaveMonths_OldGens=%d m_bSavePasswordsLocalEncrd=%d\n"
        u"m_nParallelAutoJobs=%d m_nAutoJobQuantSec=%d m_sCompareProgram=%s\n"
        u"m_GlobFilter=[[%s]]\n"
        u"m_proxy=[%s] m_SmtpServer=[%s]",
        o.m_bShowSystemTrayIcon ? 1 : 0, o.m_bTrayOnClose ? 1 : 0, o.m_bWarn_TimeOutOfRange ? 1 : 0,
        o.m_bCheckNewVersion ? 1 : 0, o.m_bInstallNewVersion ? 1 : 0, o.m_bSortJobNamesByAlpha ? 1 : 0,
        o.m_bAutoHideMiniWin ? 1 : 0, o.m_llLogLevel, o.m_sLogFolder, o.m_nRetainLogsDays,
        o.m_nSaveMonths_OldGens, o.m_bSavePasswordsLocalEncrd ? 1 : 0, o.m_nParallelAutoJobs,
        o.m_nAutoJobQuantSec, o.m_sCompareProgram, filter, o.m_proxy.Dump(), o.m_SmtpServer.Dump());
    return text;
}

bool KrAddDefaultExclusions(ProgramOptions& o, bool bAll) {
    // Rules in the form the filters read: a bare name would match nothing.
    const char16_t* const rules[] = {u"name *._krtmp", u"/System Volume Information", u"name Thumbs.db",
                                     u"name .DS_Store"};
    bool added = false;
    for (int i = 0; i < (bAll ? 4 : 1); ++i) {
        const CStringW rule(rules[i]);
        if (o.m_GlobFilter.Excluded.Find(rule) == nullptr) {
            o.m_GlobFilter.Excluded.AddTail(rule);
            added = true;
        }
    }
    return added;
}

} // namespace NER
