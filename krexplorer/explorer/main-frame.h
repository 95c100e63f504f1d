// CMainFrame: the explorer's only top-level window. A rebar with the menu (a command bar) and the
// toolbar, the status bar, and as client a vertical splitter: on the left the captioned
// "Bookmark List" pane, on the right the file view. The frame handles the commands that concern
// the program (new window, save bookmark, options, server setup, the server's web page, the
// views, About, Exit); every other command goes on to the file view.
//
// The frame keeps the file commands' enabled states in step with the file view's selection on
// every idle turn, closes itself when the job list's shutdown signal is raised (polled every
// 3000 ms) and refuses to close while file operations are pending (g_iPendingTasks).
//
// What the frame asks of the world outside the window layer (the boxes, the shutdown signal,
// the pending count, About and the server setup) goes through KrMainFrameHooks, so tests drive
// it on the in-memory backend; another explorer starts through the program starter.
//
// Secrets: the title and the status bar show URLs with their passwords masked; a new window
// gets its connection through KR_CONN, never on its command line.
//
// Threads: the UI thread only; other threads reach the frame by posted messages.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "krexplorer/explorer/panes.h"
#include "krfilesys-gui/explorer/kr-conn-list.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "krfilesys/tunnel/KrTunnel.h"
#include "portable/net/ner-proxy-settings.h"
#include "portable/net/ner-socket-server.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/atl/atl-bars.h"
#include "windows-gui/atl/atl-command-bar.h"
#include "windows-gui/atl/atl-frame.h"
#include "windows-gui/atl/atl-updateui.h"
#include "windows-gui/gui/NerMessageFilter.h"

namespace NER {

class CEnterNameDlg;
class CFileTreeView;
class CFileViewBase;
class CKreOptionsDlg;
class ICopyProgress;

// The frame's command numbers.
constexpr UINT kKrFrmEditConnection = 33812;
constexpr UINT kKrFrmSave = 57603;
constexpr UINT kKrFrmNewWindow = 57600;
constexpr UINT kKrFrmRefresh = 33802;
constexpr UINT kKrFrmNewFolder = 33800;
constexpr UINT kKrFrmDownload = 33803;
constexpr UINT kKrFrmUpload = 33804;
constexpr UINT kKrFrmConnectSetup = 33825;
constexpr UINT kKrFrmServerWebUi = 33832;
constexpr UINT kKrFrmOptions = 33836;
constexpr UINT kKrFrmExit = 57665;
constexpr UINT kKrFrmCut = 57635;
constexpr UINT kKrFrmCopy = 57634;
constexpr UINT kKrFrmPaste = 57637;
constexpr UINT kKrFrmDelete = 33781;
constexpr UINT kKrFrmRename = 33782;
constexpr UINT kKrFrmViewToolbar = 59392;
constexpr UINT kKrFrmViewStatusBar = 59393;
constexpr UINT kKrFrmViewConnections = 33796;
constexpr UINT kKrFrmPaneClose = 57682;
constexpr UINT kKrFrmAbout = 57664;
constexpr UINT kKrFrmReload = 32870;
// The status bar's second pane and the frame's own message numbers.
constexpr UINT kKrFrmStatusPane = 57346;
constexpr UINT kKrMsgOpenBookmark = WM_APP + 1;
constexpr UINT kKrFrmSplitterId = 33784;
constexpr UINT kKrFrmBookmarkListId = 33785;
constexpr UINT kKrFrmToolbarId = 402;
constexpr UINT kKrFrmShutdownPeriodMs = 3000;
// WM_CLOSE's wParam when the shutdown signal closes the frame.
constexpr WPARAM kKrCloseByShutdown = 16;

// The record "_KR_MSG_UWM_PROGRESS" carries; the receiver frees it.
struct KrProgressRecord {
    CStringW m_sText;
};

// The enabled states of the file commands, from the view's state and the selected item's flags.
struct KrFrameCommandStates {
    bool save = false;
    bool cut = false;
    bool copy = false;
    bool paste = false;
    bool del = false;
    bool rename = false;
    bool download = false;
    bool upload = false;
    bool newFolder = false;
    bool refresh = false;
};
KrFrameCommandStates KrComputeCommandStates(bool bConnected, bool bClipboardHasFiles, bool bHasSelection,
                                            DWORD dwItemFlags, bool bBusy);

struct KrMainFrameHooks {
    // A box owned by the frame; the default is KrFsMsgBox.
    std::function<int(HWND owner, const CStringW& text, UINT type)> showBox;
    // The job list's shutdown signal; default KrMustShutDown.
    std::function<bool()> mustShutDown;
    // The file operations whose end is not handled yet; default g_iPendingTasks.
    std::function<int()> pendingTasks;
    // The file view's state for the idle update: connected, busy, selection, its flags and
    // whether the clipboard holds files. Default: read from the file view.
    std::function<void(bool& connected, bool& busy, bool& hasSelection, DWORD& flags, bool& clipFiles)>
        viewState;
    // Makes a stand-in window for the file view as the splitter's child (tests); when empty the
    // frame makes the explorer's file view.
    std::function<HWND(HWND parent)> createFileView;
    // The bookmark and options commands (main-frame-lists.cpp). Each empty hook does the real
    // thing: the dialogs run modally, the settings go to the job list file and the proxy is
    // applied and tested over the network.
    std::function<INT_PTR(CEnterNameDlg& dlg)> runNameDialog;
    std::function<INT_PTR(CKreOptionsDlg& dlg)> runOptionsDialog;
    // Saves the program options (sReason is only logged).
    std::function<bool(const CStringW& sReason, DWORD& eErr, CStringW& sErr)> saveSettings;
    // Applies the proxy settings and tests them.
    std::function<bool(const NerProxySettings& proxy, DWORD& eErr, CStringW& sErr)> applyProxy;
    // The web-interface port of the local kr-server's settings.
    std::function<int()> webUiPort;
};

// The default hooks: the real boxes, the shutdown signal and the pending count.
KrMainFrameHooks KrDefaultMainFrameHooks();

class CMainFrame : public WTL::CFrameWindowImpl<CMainFrame>,
                   public WTL::CUpdateUI<CMainFrame>,
                   public WTL::CMessageFilter,
                   public WTL::CIdleHandler,
                   public IKrConnListOwner {
public:
    DECLARE_FRAME_WND_CLASS(u"KrExplorerFrame", 0)

    explicit CMainFrame(KrMainFrameHooks hooks = KrDefaultMainFrameHooks());
    ~CMainFrame() override;
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // Creates the window with the title "Korvelan Explorer" and the menu; null on failure.
    HWND CreateMainWindow();

    BEGIN_UPDATE_UI_MAP(CMainFrame)
    UPDATE_ELEMENT(kKrFrmViewToolbar, WTL::UPDUI_MENUPOPUP)
    UPDATE_ELEMENT(kKrFrmViewStatusBar, WTL::UPDUI_MENUPOPUP)
    UPDATE_ELEMENT(kKrFrmViewConnections, WTL::UPDUI_MENUPOPUP)
    UPDATE_ELEMENT(kKrFrmEditConnection, WTL::UPDUI_MENUPOPUP | WTL::UPDUI_TOOLBAR)
    UPDATE_ELEMENT(kKrFrmSave, WTL::UPDUI_MENUPOPUP | WTL::UPDUI_TOOLBAR)
    UPDATE_ELEMENT(kKrFrmCut, WTL::UPDUI_MENUPOPUP | WTL::UPDUI_TOOLBAR)
    UPDATE_ELEMENT(kKrFrmCopy, WTL::UPDUI_MENUPOPUP | WTL::UPDUI_TOOLBAR)
    UPDATE_ELEMENT(kKrFrmPaste, WTL::UPDUI_MENUPOPUP | WTL::UPDUI_TOOLBAR)
    UPDATE_ELEMENT(kKrFrmDelete, WTL::UPDUI_MENUPOPUP | WTL::UPDUI_TOOLBAR)
    UPDATE_ELEMENT(kKrFrmNewFolder, WTL::UPDUI_MENUPOPUP | WTL::UPDUI_TOOLBAR)
    UPDATE_ELEMENT(kKrFrmDownload, WTL::UPDUI_MENUPOPUP | WTL::UPDUI_TOOLBAR)
    UPDATE_ELEMENT(kKrFrmUpload, WTL::UPDUI_MENUPOPUP | WTL::UPDUI_TOOLBAR)
    UPDATE_ELEMENT(kKrFrmRefresh, WTL::UPDUI_MENUPOPUP | WTL::UPDUI_TOOLBAR)
    END_UPDATE_UI_MAP()

    // The routing (routing.cpp): the frame's own entries in their fixed order, then the file
    // view, the reflection to child controls, the focus keeper, the update-UI and frame maps.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnIdle() override;

    // The enabled states applied to the menus and the toolbar.
    void UpdateCommandStates(bool bConnected, bool bClipboardHasFiles, bool bHasSelection, DWORD dwItemFlags);

    // ---- handlers (main-frame.cpp) ----
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnShutdownTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnOpenBookmarkMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInitMenuPopup(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnProgressMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnExit(WORD, WORD, HWND, BOOL&);
    LRESULT OnNewWindow(WORD, WORD, HWND, BOOL&);
    LRESULT OnSaveBookmark(WORD, WORD, HWND, BOOL&);
    LRESULT OnNewFolder(WORD, WORD, HWND, BOOL&);
    LRESULT OnRefresh(WORD, WORD, HWND, BOOL&);
    LRESULT OnViewToolbar(WORD, WORD, HWND, BOOL&);
    LRESULT OnViewStatusBar(WORD, WORD, HWND, BOOL&);
    LRESULT OnViewConnections(WORD, WORD, HWND, BOOL&);
    LRESULT OnAbout(WORD, WORD, HWND, BOOL&);
    LRESULT OnOptions(WORD, WORD, HWND, BOOL&);
    LRESULT OnConnectSetup(WORD, WORD, HWND, BOOL&);
    LRESULT OnOpenServerWebUI(WORD, WORD, HWND, BOOL&);
    LRESULT OnListClick(int, NMHDR*, BOOL&);
    LRESULT OnListDblClick(int, NMHDR*, BOOL&);
    LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM, BOOL&);
    bool OpenBookmark(int nIndex);

    // ---- what the bookmark list asks of the frame (main-frame-lists.cpp) ----
    // Opens a remote desktop through the row's krtp bookmark: a tunnel in m_TunnelRoot and the
    // desktop client against it.
    bool OnRemoteDesktop(int nRow, DWORD& eErr, CStringW& sErr) override;
    bool ListJobsUsingFolder(const CStringA& sAcctKeyA, const CStringW& sUrl, std::vector<CStringW>& names,
                             DWORD& eErr, CStringW& sErr) override;
    // Ends every tunnel ("User Close") and waits for their threads.
    void StopTunnels();
    // The connection the file view shows, its location brought up to date first (without a
    // file view: the start connection).
    KrFolderCoords& CurrentConnection();

    // The title for the connection's URL: "Korvelan Explorer" and the masked URL.
    static CStringW TitleFor(const CStringW& sUrl);
    // Sets the title for the URL (masked).
    void ShowLocation(const CStringW& sUrl);

    // ---- members, in the order of the design ----
    WTL::CCommandBarCtrl m_CmdBar;
    std::vector<HWND> m_BandWindows; // rebar band index -> its window (command bar 0, toolbar 1)
    WTL::CMultiPaneStatusBarCtrl m_StatusBar;
    CKrSplitterWindow m_Splitter;
    CKrPaneContainer m_BookmarkPane;
    CConnListCtrl m_BookmarkList;
    CFileTreeView* m_pFileView = nullptr; // the explorer's file view, made in OnCreate
    CFileViewBase* m_pView = nullptr;     // the same object as the frame uses it (one reference)
    HWND m_hFileView = nullptr;
    HWND m_hToolbar = nullptr;
    // The connection the file view opens when its window is made (start-up fills it).
    KrFolderCoords m_StartConn;
    CStringW m_sProfileFolder;
    // The path of this program, for New Window.
    std::string m_sProgramPath;
    // The remote desktop tunnels that still listen, stopped when the frame closes.
    NerServerTreeRoot m_TunnelRoot;
    // The desktop client and the remote computer's desktop port as its kr-server sees it.
    KrRemoteDesktopClient m_RemoteDesktopClient;
    int m_nTunnelRemotePort = kKrTunnelDefaultRemotePort;

    static int s_nToolbarVisible;

protected:
    // The focus keeper: the window that had the focus when the frame was last deactivated.
    bool KeepFocus(UINT uMsg, WPARAM wParam, LRESULT& lResult);
    HWND m_hWndFocusKept = nullptr;

    // The least client size that shows every button of the menu bar and the toolbar whole and
    // both bars beside the status bar; {0, 0} before the bars exist.
    SIZE BarsLeastClientSize() const;
    // Widens or heightens the window to that size when a bar that was hidden shows again.
    void KeepBarsWhole();

    // Reflects a child control's message to it (message + 0x2000); false when none is found.
    bool ReflectToChild(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);

    KrMainFrameHooks m_hooks;
    UINT_PTR m_nTimerId = 0;
    // The file view's busy state as the last idle turn read it.
    bool m_bViewBusy = false;
    HMENU m_hMenu = nullptr;
    HIMAGELIST m_hToolImages = nullptr;

    // The file view's window host takes every key of its fields and tree from the thread's
    // queue before the message loop's filters run. This filter, asked before the host's, lets
    // the frame's commands that no field or tree key means (New Window, Save Bookmark, F5 and
    // the like) act there too; the editing and clipboard keys stay with the view.
    class CViewKeyFilter : public CNerMessageFilter {
    public:
        explicit CViewKeyFilter(CMainFrame* pFrame) : m_pFrame(pFrame) {}
        BOOL PreTranslateMessage(MSG* pMsg) override;

    private:
        CMainFrame* m_pFrame;
    };
    CViewKeyFilter m_ViewKeyFilter{this};
    // The in-place editor of a name in the tree (or a window inside it).
    bool IsTreeNameEditor(HWND hWnd) const;
    HACCEL m_hViewAccel = nullptr;
};

// The process's frame: set right after it is made, cleared when the message loop has ended.
// The progress sinks of other threads post to it while it is set.
CMainFrame* KrExplorerMainFrame();
void KrSetExplorerMainFrame(CMainFrame* pFrame);

} // namespace NER

using NER::CMainFrame;
using NER::KrComputeCommandStates;
using NER::KrDefaultMainFrameHooks;
using NER::KrExplorerMainFrame;
using NER::KrFrameCommandStates;
using NER::KrMainFrameHooks;
using NER::KrProgressRecord;
using NER::KrSetExplorerMainFrame;
