// The program-wide options record that the settings object holds: job-list display, tray and
// mini-window behaviour, logging, version checks, the global filter every job applies on top of
// its own, the proxy and mail-server settings, the job server's credentials, and how many
// automatic runs may go on at once. Here are the members with their defaults; the stored forms
// (Tix and Tic) are kept apart from the record.
//
// Passwords are plain in memory; the stored forms protect them.
//
// Threads: a plain value without locks, owned by the thread that owns the job list; the sync
// library gets the members it needs as a copy (KrSetSyncLibOptsFromGlobal).
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/net/ner-proxy-settings.h"
#include "portable/net/ner-smtp-server.h"
#include "synclib/engine/job-options.h"

namespace NER {

class ProgramOptions {
public:
    ProgramOptions() { m_proxy.m_nPort = 3128; }

    bool m_bSortJobNamesByAlpha = true;
    bool m_bShowSystemGroups = false;
    bool m_bShowSystemTrayIcon = true;
    bool m_bTrayOnClose = false;
    CStringW m_sCompareProgram;
    bool m_bWarn_TimeOutOfRange = false;
    int32_t m_llLogLevel = 2;
    CStringW m_sLogFolder; // empty: the default folder
    int32_t m_nRetainLogsDays = 7;
    bool m_bGroupSimilarLogLines = true;
    bool m_bAutoHideMiniWin = true;
    int32_t m_nParallelAutoJobs = 1;
    int32_t m_nAutoJobQuantSec = 3; // seconds between the automatic-run checks, at least 1
    int32_t m_nSaveMonths_OldGens = 12;
    bool m_bCheckNewVersion = true;
    bool m_bInstallNewVersion = false;
    bool m_bSavePasswordsLocalEncrd = false;
    CStringW m_sCCAdmin_UserID;
    CStringW m_sCCAdmin_Password;
    CStringW m_sAccountsPassword; // encrypts the accounts uploaded to the job server
    CJobFilters m_GlobFilter;
    NerProxySettings m_proxy;
    CNerSmtpServer m_SmtpServer;
    bool m_bUseSmtpToEmail = true;
    bool m_bWarnAboutTrayOnClose = false;
};

} // namespace NER

using NER::ProgramOptions;
