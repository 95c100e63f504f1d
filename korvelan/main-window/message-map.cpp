// The main window's message map: which handler runs for every window message and every menu or
// keyboard command. The entries are tried in a fixed order; the first whose handler leaves its
// handled flag set ends the processing. A menu command nobody took then goes to the current
// job's view, and whatever is left to the toolkit window and the window's default processing.
#include <iterator>

#include "korvelan/main-window/main-frame.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "portable/base/ner-base.h"

namespace NER {

namespace {

CMainFrameV10::MessageMapHook g_pMapHook = nullptr;

// The layer names the settings notice by its newer name only, and has no device notices.
constexpr UINT kWmWinIniChange = WM_SETTINGCHANGE;
constexpr UINT kWmDeviceChange = 0x0219;

// Each entry calls its handler by name on the frame, so that the common part's handlers get the
// common part as their object.
using CommandHandler = LRESULT (*)(CMainFrameV10&, WORD, WORD, HWND, BOOL&);
using MessageHandler = LRESULT (*)(CMainFrameV10&, UINT, WPARAM, LPARAM, BOOL&);

// A command entry: the ids from m_nFirst to m_nLast; a menu item or accelerator (notification
// code 0 or 1) unless m_bAnyCode.
struct CommandEntry {
    UINT m_nFirst;
    UINT m_nLast;
    bool m_bAnyCode;
    const char16_t* m_szName;
    CommandHandler m_pHandler;
};

#define KR_CMD_CALL(handler)                                                                                 \
    [](CMainFrameV10& f, WORD c, WORD id, HWND h, BOOL& b) { return f.handler(c, id, h, b); }
#define KR_CMD(first, last, name, handler)                                                                   \
    { first, last, false, u"" name, KR_CMD_CALL(handler) }
#define KR_CMD_ANY(first, last, name, handler)                                                               \
    { first, last, true, u"" name, KR_CMD_CALL(handler) }
#define KR_MSG_CALL(handler)                                                                                 \
    [](CMainFrameV10& f, UINT m, WPARAM w, LPARAM l, BOOL& b) { return f.handler(m, w, l, b); }

const CommandEntry g_aCommands[] = {
    KR_CMD(32514, 32514, "KrMainFrmCommon::OnJobNew", OnJobNew),
    KR_CMD(32519, 32519, "KrMainFrmCommon::OnJobSaveAsTemplate", OnJobSaveAsTemplate),
    KR_CMD(32505, 32505, "KrMainFrmCommon::OnJobDelete", OnJobDelete),
    KR_CMD(32518, 32518, "KrMainFrmCommon::OnJobRename", OnJobRename),
    KR_CMD(32503, 32503, "KrMainFrmCommon::OnJobClone", OnJobClone),
    KR_CMD(32525, 32525, "CMainFrameV10::OnRemoveFromGroup", OnRemoveFromGroup),
    KR_CMD(32008, 32008, "CMainFrameV10::OnNewGroup", OnNewGroup),
    KR_CMD(32521, 32521, "KrMainFrmCommon::OnSelectGroupJobs", OnSelectGroupJobs),
    KR_CMD(901, 903, "KrMainFrmCommon::OnAnalyze", OnAnalyze),
    KR_CMD(907, 907, "KrMainFrmCommon::OnSyncOnly", OnSyncOnly),
    KR_CMD(911, 911, "KrMainFrmCommon::OnAnalyzeAndSync", OnAnalyzeAndSync),
    KR_CMD(905, 906, "KrMainFrmCommon::OnStopOrPause", OnStopOrPause),
    KR_CMD(908, 908, "KrMainFrmCommon::OnAnalyzeAll", OnAnalyzeAll),
    KR_CMD(914, 914, "KrMainFrmCommon::OnSyncAll", OnSyncAll),
    KR_CMD(910, 910, "KrMainFrmCommon::OnAnalyzeAndSyncAll", OnAnalyzeAndSyncAll),
    KR_CMD(912, 912, "KrMainFrmCommon::OnStopAll", OnStopAll),
    KR_CMD(913, 913, "CMainFrameV10::OnToggleAutoRun", OnToggleAutoRun),
    KR_CMD(32502, 32502, "KrMainFrmCommon::OnCleanupRecycled", OnCleanupRecycled),
    KR_CMD(32508, 32508, "KrMainFrmCommon::OnDeleteStateFiles", OnDeleteStateFiles),
    KR_CMD(32507, 32507, "KrMainFrmCommon::OnDeleteSavedAndHistory", OnDeleteSavedAndHistory),
    KR_CMD(32506, 32506, "KrMainFrmCommon::OnDeleteStateFolder", OnDeleteStateFolder),
    KR_CMD(32522, 32522, "KrMainFrmCommon::OnSwapSides", OnSwapSides),
    KR_CMD(32517, 32517, "KrMainFrmCommon::JobOptions", JobOptions),
    KR_CMD(1009, 1010, "KrMainFrmCommon::JobOptions", JobOptions),
    KR_CMD(1311, 1312, "KrMainFrmCommon::JobOptions", JobOptions),
    KR_CMD(1313, 1314, "KrMainFrmCommon::OnOpenSideInExplorer", OnOpenSideInExplorer),
    KR_CMD(32513, 32513, "KrMainFrmCommon::OnListChanges", OnListChanges),
    KR_CMD(32515, 32516, "KrMainFrmCommon::OnOpenLog", OnOpenLog),
    KR_CMD(1057, 1057, "CMainFrameV10::OnChangeFolder", OnChangeFolder),
    KR_CMD(1059, 1059, "CMainFrameV10::OnChangeFolder", OnChangeFolder),
    KR_CMD_ANY(1011, 1019, "CMainFrameV10::OnSelectJobByNumber", OnSelectJobByNumber),
    KR_CMD_ANY(32560, 32599, "KrMainFrmCommon::OnGroupEntry", OnGroupEntry),
    KR_CMD(57665, 57665, "KrMainFrmCommon::OnAppExit", OnAppExit),
    KR_CMD(32806, 32806, "CMainFrameV10::OnViewLog", OnViewLog),
    KR_CMD(32803, 32803, "CMainFrameV10::OnViewFilters", OnViewFilters),
    KR_CMD(32801, 32801, "KrMainFrmCommon::OnMiniMode", OnMiniMode),
    KR_CMD(32807, 32807, "KrMainFrmCommon::OnMiniMode", OnMiniMode),
    KR_CMD(32810, 32810, "KrMainFrmCommon::OnMiniMode", OnMiniMode),
    // 1260, 1261 and 1272 are not the view's buttons: they do not reach it through the map.
    KR_CMD(1252, 1259, "CMainFrameV10::OnViewCommand", OnViewCommand),
    KR_CMD(1262, 1271, "CMainFrameV10::OnViewCommand", OnViewCommand),
    KR_CMD(1273, 1279, "CMainFrameV10::OnViewCommand", OnViewCommand),
    KR_CMD(32703, 32703, "CMainFrameV10::OnProgramOptions", OnProgramOptions),
    KR_CMD(32500, 32500, "KrMainFrmCommon::OnUploadAccounts", OnUploadAccounts),
    KR_CMD(32501, 32501, "KrMainFrmCommon::OnUploadJobs", OnUploadJobs),
    KR_CMD(32511, 32511, "KrMainFrmCommon::OnExportJobs", OnExportJobs),
    KR_CMD(32509, 32509, "KrMainFrmCommon::OnExportAllJobs", OnExportAllJobs),
    KR_CMD(32512, 32512, "KrMainFrmCommon::OnImportJobs", OnImportJobs),
    KR_CMD(32712, 32712, "KrMainFrmCommon::OnSetupConnect", OnSetupConnect),
    KR_CMD(32713, 32713, "KrMainFrmCommon::OnSetupRunnerService", OnSetupRunnerService),
    KR_CMD(32001, 32001, "KrMainFrmCommon::OnAdvancedServerConfig", OnAdvancedServerConfig),
    KR_CMD(32306, 32306, "KrMainFrmCommon::OnHelpFaq", OnHelpFaq),
    KR_CMD(32301, 32301, "KrMainFrmCommon::OnHelpAbout", OnHelpAbout),
    KR_CMD(32307, 32307, "KrMainFrmCommon::OnHelpManual", OnHelpManual),
    KR_CMD(32305, 32305, "KrMainFrmCommon::OnSupportTicket", OnSupportTicket),
    KR_CMD(1104, 1104, "CMainFrameV10::OnCheckForUpdates", OnCheckForUpdates),
    KR_CMD(32304, 32304, "KrMainFrmCommon::OnCrashSim", OnCrashSim),
    KR_CMD(32309, 32309, "KrMainFrmCommon::OnShutdownSim", OnShutdownSim),
    KR_CMD(32310, 32310, "KrMainFrmCommon::OnSleepSim", OnSleepSim),
    KR_CMD(32308, 32308, "KrMainFrmCommon::OnResumeSim", OnResumeSim),
};

#undef KR_CMD
#undef KR_CMD_ANY
#undef KR_CMD_CALL

// A window message entry after the commands; registered messages are looked up by their member.
struct MessageEntry {
    UINT m_uMsg;
    UINT KrRegisteredMessages::*m_pRegistered;
    const char16_t* m_szName;
    MessageHandler m_pHandler;
};

const MessageEntry g_aLateMessages[] = {
    {0, &KrRegisteredMessages::m_uTray, u"KrMainFrmCommon::OnTrayMessage", KR_MSG_CALL(OnTrayMessage)},
    {0, &KrRegisteredMessages::m_uTaskbarCreated, u"KrMainFrmCommon::OnTaskbarCreated",
     KR_MSG_CALL(OnTaskbarCreated)},
    {WM_QUERYENDSESSION, nullptr, u"CMainFrameV10::OnQueryEndSession", KR_MSG_CALL(OnQueryEndSession)},
    {WM_ENDSESSION, nullptr, u"CMainFrameV10::OnEndSession", KR_MSG_CALL(OnEndSession)},
    {WM_POWERBROADCAST, nullptr, u"KrMainFrmCommon::OnPowerSleep", KR_MSG_CALL(OnPowerSleep)},
    {kWmWinIniChange, nullptr, u"CMainFrameV10::OnWinIniChange", KR_MSG_CALL(OnWinIniChange)},
    {WM_SYSCOLORCHANGE, nullptr, u"CMainFrameV10::OnSysColorChange", KR_MSG_CALL(OnSysColorChange)},
    {WM_SYSCOMMAND, nullptr, u"KrMainFrmCommon::OnTrayClose", KR_MSG_CALL(OnTrayClose)},
    {WM_MENUSELECT, nullptr, u"CMainFrameV10::OnMenuSelect", KR_MSG_CALL(OnMenuSelect)},
    {WM_INITMENUPOPUP, nullptr, u"CMainFrameV10::OnMenuSelect", KR_MSG_CALL(OnMenuSelect)},
    {WM_COPYDATA, nullptr, u"KrMainFrmCommon::OnCopyData", KR_MSG_CALL(OnCopyData)},
    {kWmDeviceChange, nullptr, u"KrMainFrmCommon::OnDeviceChange", KR_MSG_CALL(OnDeviceChange)},
    {WM_APP + 1, nullptr, u"KrMainFrmCommon::OnNetworkMediaEvent", KR_MSG_CALL(OnNetworkMediaEvent)},
    {WM_APP + 2, nullptr, u"KrMainFrmCommon::OnPortableDeviceEvent", KR_MSG_CALL(OnPortableDeviceEvent)},
    {0, &KrRegisteredMessages::m_uAutoUpdate, u"CMainFrameV10::OnAutoUpdate", KR_MSG_CALL(OnAutoUpdate)},
    {0, &KrRegisteredMessages::m_uDisableAutoUpdate, u"CMainFrameV10::OnDisableAutoUpdate",
     KR_MSG_CALL(OnDisableAutoUpdate)},
};

#undef KR_MSG_CALL

bool Matches(const MessageEntry& entry, UINT uMsg) {
    if (entry.m_pRegistered == nullptr)
        return entry.m_uMsg == uMsg;
    const UINT uRegistered = KrRegMsgs().*entry.m_pRegistered;
    // A name the layer refused has number 0, which no message carries.
    return uRegistered != 0 && uRegistered == uMsg;
}

const CommandEntry* FindCommand(UINT nId, UINT nCode) {
    for (const CommandEntry& entry : g_aCommands) {
        if (nId >= entry.m_nFirst && nId <= entry.m_nLast && (entry.m_bAnyCode || nCode <= 1))
            return &entry;
    }
    return nullptr;
}

} // namespace

CMainFrameV10::MessageMapHook CMainFrameV10::SetMessageMapHookForTesting(MessageMapHook pHook) {
    MessageMapHook pBefore = g_pMapHook;
    g_pMapHook = pHook;
    return pBefore;
}

BOOL CMainFrameV10::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                         DWORD dwMsgMapID) {
    if (dwMsgMapID != 0)
        return CNerUIWindowT<CMainFrameV10>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult,
                                                                  dwMsgMapID);
    // Runs one handler (or lets the hook take it); true when it left the flag set.
    auto run = [&](const char16_t* szName, auto&& call) {
        BOOL bHandled = TRUE;
        if (g_pMapHook != nullptr && g_pMapHook(szName, uMsg, wParam, lParam)) {
            lResult = 0;
            return true;
        }
        lResult = call(bHandled);
        return bHandled != FALSE;
    };

    // The window messages handled first.
    if (uMsg == WM_CLOSE &&
        run(u"KrMainFrmCommon::OnCloseApp", [&](BOOL& b) { return OnCloseApp(uMsg, wParam, lParam, b); }))
        return TRUE;
    if (uMsg == WM_DESTROY && run(u"CMainFrameV10::OnDestroy", [&](BOOL&) {
            OnDestroy();
            // The host still takes its tree off the window.
            LRESULT lHost = 0;
            CNerUIWindowT<CMainFrameV10>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lHost, dwMsgMapID);
            return LRESULT{0};
        }))
        return TRUE;
    // The host scales the tree to the new DPI and lays it out; the column follows after it.
    if (uMsg == WM_DPICHANGED && run(u"CMainFrameV10::FitLeftColumnToDpi", [&](BOOL&) {
            LRESULT lHost = 0;
            CNerUIWindowT<CMainFrameV10>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lHost, dwMsgMapID);
            FitLeftColumnToDpi();
            return lHost;
        }))
        return TRUE;
    // The host's own timers share the message: only the frame's id is the frame's.
    if (uMsg == WM_TIMER && static_cast<UINT_PTR>(wParam) == GetTimerId() &&
        run(u"CMainFrameV10::OnTimer", [&](BOOL&) {
            OnTimer(static_cast<UINT_PTR>(wParam));
            return LRESULT{0};
        }))
        return TRUE;
    if (KrRegMsgs().m_uTaskbarButtonCreated != 0 && uMsg == KrRegMsgs().m_uTaskbarButtonCreated &&
        run(u"CMainFrameV10::OnTaskbarButtonCreated",
            [&](BOOL& b) { return OnTaskbarButtonCreated(uMsg, wParam, lParam, b); }))
        return TRUE;

    // The commands.
    if (uMsg == WM_COMMAND) {
        const WORD wId = LOWORD(wParam);
        const WORD wCode = HIWORD(wParam);
        if (const CommandEntry* pEntry = FindCommand(wId, wCode)) {
            if (run(pEntry->m_szName, [&](BOOL& b) {
                    return pEntry->m_pHandler(*this, wCode, wId, reinterpret_cast<HWND>(lParam), b);
                }))
                return TRUE;
        }
    }

    // The window messages after the commands.
    for (const MessageEntry& entry : g_aLateMessages) {
        if (Matches(entry, uMsg) &&
            run(entry.m_szName, [&](BOOL& b) { return entry.m_pHandler(*this, uMsg, wParam, lParam, b); }))
            return TRUE;
    }

    // A menu command nobody took: reported, then offered to the current job's view, whose
    // message map is chained under the job.
    if (uMsg == WM_COMMAND && lParam == 0) {
        NerAssertReport(__FILE__, __LINE__, 0, u"false", 0);
        CSyncTreeDlgV10* pView =
            m_pSyncTreeSelector != nullptr && m_pSyncTreeSelector->GetCurrentJob() != nullptr
                ? m_pSyncTreeSelector->GetCurrentView()
                : nullptr;
        if (pView != nullptr && run(u"CSyncTreeDlgV10::ProcessWindowMessage", [&](BOOL& b) {
                LRESULT lView = 0;
                b = pView->ProcessWindowMessage(pView->m_hWnd, uMsg, wParam, lParam, lView, 0);
                return lView;
            }))
            return TRUE;
    }

    return CNerUIWindowT<CMainFrameV10>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult,
                                                              dwMsgMapID);
}

} // namespace NER
