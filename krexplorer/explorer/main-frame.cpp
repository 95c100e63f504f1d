#include "krexplorer/explorer/main-frame.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "krexplorer/explorer/progress.h"
#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys-gui/browser/fs-msg-box.h"
#include "krfilesys-gui/main-program/kr-about-dlg.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "windows-gui/gui/NerResourceModule.h"
#include "windows-gui/gui/NerWindowPlacement.h"
#include "platform/pathcodec.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-user.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/shared-run-state.h"
#include "synclib/setup/elevated-setup.h"

#include "krexplorer/explorer/file-tree-view.h"

namespace NER {

namespace {

// Read by the progress sinks of worker threads.
std::atomic<CMainFrame*> g_pMainFrame{nullptr};

constexpr const char16_t* kFrameTitle = u"Korvelan Explorer";

struct MenuItem {
    UINT id; // 0: a separator
    const char16_t* text;
};

constexpr MenuItem kFileMenu[] = {
    {kKrFrmEditConnection, u"&Edit Connection..."},
    {kKrFrmSave, u"&Save\tCtrl+S"},
    {kKrFrmNewWindow, u"&New Window\tCtrl+N"},
    {0, nullptr},
    {kKrFrmRefresh, u"&Refresh\tF5"},
    {kKrFrmNewFolder, u"New &Folder"},
    {kKrFrmDownload, u"&Download..."},
    {kKrFrmUpload, u"&Upload..."},
    {0, nullptr},
    {kKrFrmConnectSetup, u"Korvelan Connect Setup..."},
    {kKrFrmServerWebUi, u"Server Advanced Options..."},
    {kKrFrmOptions, u"Options..."},
    {0, nullptr},
    {kKrFrmExit, u"E&xit"},
};
constexpr MenuItem kEditMenu[] = {
    {kKrFrmCut, u"Cu&t\tCtrl+X"},
    {kKrFrmCopy, u"&Copy\tCtrl+C"},
    {kKrFrmPaste, u"&Paste\tCtrl+V"},
    {kKrFrmDelete, u"&Delete\tDel"},
};
constexpr MenuItem kViewMenu[] = {
    {kKrFrmViewToolbar, u"&Toolbar"},
    {kKrFrmViewStatusBar, u"&Status Bar"},
    {kKrFrmViewConnections, u"&Connections"},
};
constexpr MenuItem kHelpMenu[] = {
    {kKrFrmAbout, u"&About Korvelan Explorer..."},
};

template <size_t N>
HMENU MakePopup(const MenuItem (&items)[N]) {
    HMENU popup = ::CreatePopupMenu();
    for (const MenuItem& item : items)
        ::AppendMenuW(popup, item.id == 0 ? MF_SEPARATOR : MF_STRING, item.id, item.text);
    return popup;
}

HMENU MakeMainMenu() {
    HMENU menu = ::CreateMenu();
    ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(MakePopup(kFileMenu)), u"&File");
    ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(MakePopup(kEditMenu)), u"&Edit");
    ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(MakePopup(kViewMenu)), u"&View");
    ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(MakePopup(kHelpMenu)), u"&Help");
    return menu;
}

struct ToolButton {
    UINT id; // 0: a separator
    const char16_t* text;
    int icon; // the picture's resource id
};
constexpr ToolButton kToolButtons[] = {
    {kKrFrmSave, u"Save Bookmark", 203},
    {0, nullptr, 0},
    {kKrFrmNewFolder, u"New Folder", 133},
    {kKrFrmDownload, u"Download", 235},
    {kKrFrmUpload, u"Upload", 234},
    {kKrFrmRefresh, u"Refresh", 238},
    {0, nullptr, 0},
    {kKrFrmCut, u"Cut", 131},
    {kKrFrmCopy, u"Copy", 130},
    {kKrFrmPaste, u"Paste", 129},
    {kKrFrmDelete, u"Delete", 132},
};

HICON LoadFrameIcon(int nId, int nSize) {
    return static_cast<HICON>(
        ::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(nId), IMAGE_ICON, nSize, nSize, 0));
}

// The function keys by their virtual-key codes.
constexpr WORD kVkF5 = 0x74;
constexpr WORD kVkF6 = 0x75;

constexpr ACCEL kAccels[] = {
    {FVIRTKEY, kVkF5, kKrFrmRefresh},
    {FVIRTKEY | FCONTROL, 'C', kKrFrmCopy},
    {FVIRTKEY | FCONTROL, VK_INSERT, kKrFrmCopy},
    {FVIRTKEY | FSHIFT, VK_DELETE, kKrFrmCut},
    {FVIRTKEY | FCONTROL, 'X', kKrFrmCut},
    {FVIRTKEY, VK_DELETE, kKrFrmDelete},
    {FVIRTKEY | FCONTROL, 'V', kKrFrmPaste},
    {FVIRTKEY | FSHIFT, VK_INSERT, kKrFrmPaste},
    {FVIRTKEY | FCONTROL, 'N', kKrFrmNewWindow},
    {FVIRTKEY | FCONTROL, 'O', kKrFrmNewFolder},
    {FVIRTKEY | FCONTROL, 'P', 57607},
    {FVIRTKEY | FCONTROL, 'R', kKrFrmRename},
    {FVIRTKEY | FCONTROL, 'S', kKrFrmSave},
    {FVIRTKEY, kVkF6, 57680},
    {FVIRTKEY | FSHIFT, kVkF6, 57681},
    {FVIRTKEY | FALT, VK_RETURN, 33830},
};

// The keys the view's fields and tree keep for themselves: deleting and the clipboard.
bool IsViewOwnKey(const ACCEL& a) {
    return a.key == VK_DELETE || a.key == VK_INSERT ||
           ((a.fVirt & FCONTROL) != 0 && (a.key == 'C' || a.key == 'X' || a.key == 'V'));
}

} // namespace

int CMainFrame::s_nToolbarVisible = 1;

CMainFrame* KrExplorerMainFrame() {
    return g_pMainFrame;
}

void KrSetExplorerMainFrame(CMainFrame* pFrame) {
    g_pMainFrame = pFrame;
}

KrFrameCommandStates KrComputeCommandStates(bool bConnected, bool bClipboardHasFiles, bool bHasSelection,
                                            DWORD dwItemFlags, bool bBusy) {
    const bool readable =
        bConnected && bHasSelection && (dwItemFlags & (0x1000u | 0x1E00000u | 0x10000u)) == 0 && !bBusy;
    const bool writable = readable && (dwItemFlags & 0x8000u) == 0;
    const bool removable = readable && (dwItemFlags & 0x40000u) == 0;
    const bool creatable = (dwItemFlags & (0x20000u | 0x4000u)) == 0 && !bBusy;
    KrFrameCommandStates s;
    s.save = bConnected;
    s.cut = removable;
    s.copy = readable;
    s.paste = writable && bClipboardHasFiles;
    s.del = removable;
    s.rename = removable;
    s.download = readable;
    s.upload = writable;
    s.newFolder = creatable;
    s.refresh = bConnected && bHasSelection;
    return s;
}

KrMainFrameHooks KrDefaultMainFrameHooks() {
    KrMainFrameHooks hooks;
    hooks.showBox = [](HWND owner, const CStringW& text, UINT type) { return KrFsMsgBox(owner, text, type); };
    hooks.mustShutDown = [] { return KrMustShutDown(); };
    hooks.pendingTasks = [] { return g_iPendingTasks; };
    return hooks;
}

CMainFrame::CMainFrame(KrMainFrameHooks hooks) : m_hooks(std::move(hooks)) {}

CMainFrame::~CMainFrame() {
    if (m_hToolImages != nullptr)
        ImageList_Destroy(m_hToolImages);
    if (m_hAccel != nullptr)
        ::DestroyAcceleratorTable(m_hAccel);
    if (m_hViewAccel != nullptr)
        ::DestroyAcceleratorTable(m_hViewAccel);
    if (m_pView != nullptr)
        m_pView->Release();
    m_pView = nullptr;
    m_pFileView = nullptr;
    // A frame destroyed without its close still leaves no tunnel thread behind.
    StopTunnels();
}

HWND CMainFrame::CreateMainWindow() {
    m_hMenu = MakeMainMenu();
    RECT place = NerFirstWindowRect(960, 600, 75);
    HWND h = Create(nullptr, &place, TitleFor(m_StartConn.m_Eff_Conn.m_sUrl).GetString(), 0, 0, m_hMenu);
    if (h == nullptr && m_hMenu != nullptr) {
        ::DestroyMenu(m_hMenu);
        m_hMenu = nullptr;
    }
    return h;
}

CStringW CMainFrame::TitleFor(const CStringW& sUrl) {
    CStringW title(kFrameTitle);
    if (!sUrl.IsEmpty())
        title += u" - " + NerMaskUrlPasswords(sUrl);
    return title;
}

void CMainFrame::ShowLocation(const CStringW& sUrl) {
    if (m_hWnd != nullptr)
        ::SetWindowTextW(m_hWnd, TitleFor(sUrl).GetString());
}

LRESULT CMainFrame::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    if (HICON big = LoadFrameIcon(128, 32))
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (HICON small = LoadFrameIcon(128, 16))
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    // The menu lives in the command bar, not on the frame.
    RECT none{0, 0, 0, 0};
    if (m_CmdBar.Create(m_hWnd, none) != nullptr && m_hMenu != nullptr) {
        m_CmdBar.AttachMenu(m_hMenu);
        ::SetMenu(m_hWnd, nullptr);
        // The band takes the bar's size: as wide and high as its buttons.
        const int count = static_cast<int>(::SendMessageW(m_CmdBar.m_hWnd, TB_BUTTONCOUNT, 0, 0));
        RECT last{};
        if (count > 0)
            ::SendMessageW(m_CmdBar.m_hWnd, TB_GETITEMRECT, static_cast<WPARAM>(count - 1),
                           reinterpret_cast<LPARAM>(&last));
        ::SetWindowPos(m_CmdBar.m_hWnd, nullptr, 0, 0, last.right, last.bottom,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    m_hToolbar = ::CreateWindowExW(
        0, TOOLBARCLASSNAMEW, nullptr,
        WTL::ATL_SIMPLE_TOOLBAR_PANE_STYLE | TBSTYLE_LIST | TBSTYLE_TRANSPARENT, 0, 0, 100, 30, m_hWnd,
        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kKrFrmToolbarId)), nullptr, nullptr);
    if (m_hToolbar != nullptr) {
        ::SendMessageW(m_hToolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        ::SendMessageW(m_hToolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS);
        // The pictures of the program's resources; a button whose picture is missing shows its
        // text alone.
        m_hToolImages = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 10, 4);
        ::SendMessageW(m_hToolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_hToolImages));
        for (const ToolButton& b : kToolButtons) {
            TBBUTTON tb{};
            tb.iBitmap = I_IMAGENONE;
            if (b.id != 0 && m_hToolImages != nullptr) {
                if (HICON icon = LoadFrameIcon(b.icon, 16)) {
                    tb.iBitmap = ImageList_AddIcon(m_hToolImages, icon);
                    ::DestroyIcon(icon);
                }
            }
            if (b.id == 0)
                tb.iBitmap = 0;
            tb.idCommand = static_cast<int>(b.id);
            tb.fsState = TBSTATE_ENABLED;
            tb.fsStyle = b.id == 0 ? BTNS_SEP : BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT;
            tb.iString = b.text != nullptr ? reinterpret_cast<INT_PTR>(b.text) : -1;
            ::SendMessageW(m_hToolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&tb));
        }
        ::SendMessageW(m_hToolbar, TB_AUTOSIZE, 0, 0);
    }
    CreateSimpleReBar(WTL::ATL_SIMPLE_REBAR_NOBORDER_STYLE, kKrFrmViewToolbar);
    m_BandWindows.clear();
    if (m_CmdBar.m_hWnd != nullptr) {
        AddSimpleReBarBand(m_CmdBar.m_hWnd);
        m_BandWindows.push_back(m_CmdBar.m_hWnd);
    }
    if (m_hToolbar != nullptr) {
        AddSimpleReBarBand(m_hToolbar, nullptr, TRUE);
        m_BandWindows.push_back(m_hToolbar);
    }
    m_StatusBar.Create(m_hWnd, u"",
                       WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | SBARS_SIZEGRIP,
                       kKrFrmViewStatusBar);
    m_hWndStatusBar = m_StatusBar.m_hWnd;
    if (m_StatusBar.m_hWnd != nullptr) {
        const int panes[] = {WTL::ID_DEFAULT_PANE, static_cast<int>(kKrFrmStatusPane)};
        m_StatusBar.SetPanes(panes, 2, false);
    }
    if (m_hToolbar != nullptr)
        UIAddToolBar(m_hToolbar);

    RECT rc{};
    GetClientRect(&rc);
    m_hWndClient = m_Splitter.Create(
        m_hWnd, &rc, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, kKrFrmSplitterId);
    if (m_hWndClient == nullptr)
        return -1;
    if (m_hooks.createFileView) {
        m_hFileView = m_hooks.createFileView(m_Splitter.m_hWnd);
    } else {
        m_pFileView = new CFileTreeView();
        m_pView = m_pFileView;
        m_pView->AddRef();
        m_pView->m_CurConn = m_StartConn;
        m_pView->m_sProfileFolder = m_sProfileFolder;
        m_pView->m_pProgress = &KrExplorerProgressSink();
        m_pFileView->m_pfnLocationChanged = [this](const CStringW& sUrl) { ShowLocation(sUrl); };
        m_hFileView = m_pView->CreateModeless(m_Splitter.m_hWnd);
    }
    m_BookmarkPane.SetPaneContainerExtendedStyle(WTL::PANECNT_FLATBORDER | WTL::PANECNT_DIVIDER);
    m_BookmarkPane.Create(m_Splitter.m_hWnd, u"Bookmark List");
    if (m_BookmarkPane.m_hWnd != nullptr) {
        // The list's boxes and its name dialog are the frame's, so that tests answer them too.
        if (m_hooks.showBox)
            m_BookmarkList.m_messageBox = m_hooks.showBox;
        m_BookmarkList.m_runNameDialog = m_hooks.runNameDialog;
        if (m_BookmarkList.Create(m_BookmarkPane.m_hWnd, m_hWnd, this) != nullptr)
            m_BookmarkPane.SetClient(m_BookmarkList.m_hWnd);
    }
    m_Splitter.SetSplitterPanes(m_BookmarkPane.m_hWnd, m_hFileView);
    m_Splitter.m_cxySplitBar = 6;
    m_Splitter.m_cxyMin = 0;
    UpdateLayout();
    m_Splitter.SetSplitterPos(300);

    m_hAccel = ::CreateAcceleratorTableW(const_cast<ACCEL*>(kAccels), static_cast<int>(std::size(kAccels)));
    if (WTL::CMessageLoop* loop = KrGuiAppModule().GetMessageLoop()) {
        loop->AddMessageFilter(this);
        loop->AddIdleHandler(this);
    }
    std::vector<ACCEL> viewAccels;
    for (const ACCEL& a : kAccels)
        if (!IsViewOwnKey(a))
            viewAccels.push_back(a);
    m_hViewAccel = ::CreateAcceleratorTableW(viewAccels.data(), static_cast<int>(viewAccels.size()));
    // After the view's host registered its filter, so this one is asked first.
    NerAddThreadMessageFilter(&m_ViewKeyFilter, 0);
    UISetCheck(kKrFrmViewToolbar, 1);
    UISetCheck(kKrFrmViewStatusBar, 1);
    UISetCheck(kKrFrmViewConnections, 1);
    UpdateCommandStates(false, false, false, 0);
    if (m_BookmarkList.m_hWnd != nullptr)
        m_BookmarkList.Fill();
    m_nTimerId = reinterpret_cast<UINT_PTR>(this);
    ::SetTimer(m_hWnd, m_nTimerId, kKrFrmShutdownPeriodMs, nullptr);
    return 0;
}

LRESULT CMainFrame::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (WTL::CMessageLoop* loop = KrGuiAppModule().GetMessageLoop()) {
        loop->RemoveMessageFilter(this);
        loop->RemoveIdleHandler(this);
    }
    NerRemoveThreadMessageFilter(&m_ViewKeyFilter, 0);
    if (m_nTimerId != 0)
        ::KillTimer(m_hWnd, m_nTimerId);
    bHandled = FALSE;
    return 0;
}

void CMainFrame::UpdateCommandStates(bool bConnected, bool bClipboardHasFiles, bool bHasSelection,
                                     DWORD dwItemFlags) {
    const KrFrameCommandStates s =
        KrComputeCommandStates(bConnected, bClipboardHasFiles, bHasSelection, dwItemFlags, m_bViewBusy);
    UIEnable(kKrFrmSave, s.save);
    UIEnable(kKrFrmCut, s.cut);
    UIEnable(kKrFrmCopy, s.copy);
    UIEnable(kKrFrmPaste, s.paste);
    UIEnable(kKrFrmDelete, s.del);
    UIEnable(kKrFrmRename, s.rename);
    UIEnable(kKrFrmDownload, s.download);
    UIEnable(kKrFrmUpload, s.upload);
    UIEnable(kKrFrmNewFolder, s.newFolder);
    UIEnable(kKrFrmRefresh, s.refresh);
}

BOOL CMainFrame::OnIdle() {
    UIUpdateToolBar();
    bool connected = true, busy = false, hasSelection = false, clipFiles = false;
    DWORD flags = 0;
    if (m_hooks.viewState) {
        m_hooks.viewState(connected, busy, hasSelection, flags, clipFiles);
    } else if (m_pView != nullptr) {
        busy = m_pView->IsBusy();
        clipFiles = CFileTreeView::CanPaste();
    }
    // The selected row, as the context menu takes it: the last clicked or listed folder stayed
    // behind a row chosen by the keyboard or a right click, so a server's file got the server
    // row's greyed Cut and Delete.
    if (!m_hooks.viewState && m_pView != nullptr && m_pView->SelectedItemFlags(flags))
        hasSelection = (flags & 0x4000u) == 0;
    m_bViewBusy = busy;
    UpdateCommandStates(connected, clipFiles, hasSelection, flags);
    m_BookmarkPane.UpdateActive();
    return FALSE;
}

bool CMainFrame::IsTreeNameEditor(HWND hWnd) const {
    if (m_pView == nullptr || m_pView->m_tree.m_hWnd == nullptr || !::IsChild(m_pView->m_tree.m_hWnd, hWnd))
        return false;
    char16_t cls[16]{};
    ::GetClassNameW(hWnd, cls, 16);
    return std::u16string_view(cls) == u"Edit";
}

BOOL CMainFrame::PreTranslateMessage(MSG* pMsg) {
    const bool key = pMsg->message == WM_KEYDOWN || pMsg->message == WM_SYSKEYDOWN;
    const bool inside = m_hWnd != nullptr && (pMsg->hwnd == m_hWnd || ::IsChild(m_hWnd, pMsg->hwnd));
    // No accelerator acts while a name is edited in the tree: its keys belong to the editor.
    if (key && inside && IsTreeNameEditor(pMsg->hwnd))
        return FALSE;
    // The accelerators come before the dialog navigation, which takes every key it sees.
    if (m_hAccel != nullptr && inside && ::TranslateAcceleratorW(m_hWnd, m_hAccel, pMsg))
        return TRUE;
    return key && inside && pMsg->hwnd != m_hWnd && ::IsDialogMessageW(m_hWnd, pMsg);
}

BOOL CMainFrame::CViewKeyFilter::PreTranslateMessage(MSG* pMsg) {
    CMainFrame& f = *m_pFrame;
    if ((pMsg->message != WM_KEYDOWN && pMsg->message != WM_SYSKEYDOWN) || f.m_hViewAccel == nullptr ||
        f.m_hFileView == nullptr || !::IsChild(f.m_hFileView, pMsg->hwnd))
        return FALSE;
    // A name edited in the tree keeps every key.
    if (f.IsTreeNameEditor(pMsg->hwnd))
        return FALSE;
    return ::TranslateAcceleratorW(f.m_hWnd, f.m_hViewAccel, pMsg) != 0;
}

LRESULT CMainFrame::OnShutdownTimer(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (wParam != m_nTimerId || m_nTimerId == 0) {
        bHandled = FALSE;
        return 0;
    }
    ::KillTimer(m_hWnd, m_nTimerId);
    const bool stop = m_hooks.mustShutDown ? m_hooks.mustShutDown() : false;
    if (stop) {
        NerMainLog().Printf(u"=== MainFrame sends WM_CLOSE to itself, as it got ShutDown signal via mutex\n");
        ::PostMessageW(m_hWnd, WM_CLOSE, kKrCloseByShutdown, 0);
    }
    ::SetTimer(m_hWnd, m_nTimerId, kKrFrmShutdownPeriodMs, nullptr);
    return 0;
}

LRESULT CMainFrame::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
    const int pending = m_hooks.pendingTasks ? m_hooks.pendingTasks() : 0;
    if (pending > 0) {
        if (m_hooks.showBox)
            m_hooks.showBox(
                m_hWnd,
                CStringW(u"There are active tasks. Wait for them to complete or cancel them before "
                         u"exiting"),
                MB_ICONERROR);
        return 0;
    }
    StopTunnels();
    DestroyWindow();
    return 0;
}

LRESULT CMainFrame::OnOpenBookmarkMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
    OpenBookmark(static_cast<int>(wParam));
    return 0;
}

LRESULT CMainFrame::OnInitMenuPopup(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (m_Splitter.m_hWnd != nullptr) {
        const bool paneShown = m_Splitter.GetSinglePaneMode() != WTL::SPLIT_PANE_RIGHT;
        const int focused = m_BookmarkList.m_hWnd != nullptr
                                ? static_cast<int>(::SendMessageW(m_BookmarkList.m_hWnd, LVM_GETNEXTITEM,
                                                                  static_cast<WPARAM>(-1), LVNI_FOCUSED))
                                : -1;
        const bool named = focused >= 0 && m_BookmarkList.GetItemKind(focused) == kKrBmkKindUser;
        UIEnable(kKrFrmEditConnection, paneShown && named, TRUE);
    }
    bHandled = FALSE;
    return 0;
}

LRESULT CMainFrame::OnProgressMessage(UINT, WPARAM, LPARAM lParam, BOOL&) {
    auto* record = reinterpret_cast<KrProgressRecord*>(lParam);
    if (m_StatusBar.m_hWnd != nullptr) {
        m_StatusBar.SetPaneText(WTL::ID_DEFAULT_PANE, NerMaskUrlPasswords(record->m_sText).GetString());
        m_StatusBar.SetPaneText(static_cast<int>(kKrFrmStatusPane), u"Explorer");
    }
    delete record;
    return 0;
}

LRESULT CMainFrame::OnExit(WORD, WORD, HWND, BOOL&) {
    ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    return 0;
}

LRESULT CMainFrame::OnNewWindow(WORD, WORD, HWND, BOOL&) {
    KrConnOptsList record;
    if (m_pView != nullptr) {
        record.m_Conn = m_pView->m_CurConn.m_Eff_Conn;
        record.m_Opts = m_pView->m_CurConn.m_Eff_Opts;
    } else {
        record.m_Conn = m_StartConn.m_Eff_Conn;
        record.m_Opts = m_StartConn.m_Eff_Opts;
    }
    // The connectoid holds the stored password: the starter hands it over in the child's
    // environment, which only the user and root can read, never on its command line.
    const CStringW sProgram(NerPathFromBytes(m_sProgramPath).c_str());
    CStringW sErr;
    if (!KrStartExplorerAt(sProgram, record, false, sErr) && m_hooks.showBox) {
        CStringW msg;
        msg.Format(u"Error launching another instance of '%s':\n%s", sProgram, sErr);
        m_hooks.showBox(m_hWnd, msg, MB_ICONERROR);
    }
    return 0;
}

LRESULT CMainFrame::OnNewFolder(WORD, WORD, HWND, BOOL&) {
    if (m_pView != nullptr)
        m_pView->OnNewFolder();
    return 0;
}

LRESULT CMainFrame::OnRefresh(WORD, WORD, HWND, BOOL&) {
    ::PostMessageW(m_hWnd, WM_COMMAND, kKrFrmReload, 0);
    return 0;
}

LRESULT CMainFrame::OnViewToolbar(WORD, WORD, HWND, BOOL&) {
    s_nToolbarVisible = s_nToolbarVisible ? 0 : 1;
    if (m_hWndToolBar != nullptr && m_BandWindows.size() > 1)
        ::SendMessageW(m_hWndToolBar, RB_SHOWBAND, 1, s_nToolbarVisible);
    UISetCheck(kKrFrmViewToolbar, s_nToolbarVisible);
    UpdateLayout();
    KeepBarsWhole();
    return 0;
}

// The rebar has no chevron to reach the buttons its bands cannot show, and the toolbar does not
// wrap: a band narrower than its buttons simply loses those past its right edge. So the frame
// is never narrower than its widest band needs (each band has a row of its own: the toolbar's
// starts one) nor lower than its bars, whoever sizes it.
SIZE CMainFrame::BarsLeastClientSize() const {
    SIZE least{0, 0};
    if (m_hWndToolBar == nullptr || !::IsWindowVisible(m_hWndToolBar))
        return least;
    const int bands = static_cast<int>(::SendMessageW(m_hWndToolBar, RB_GETBANDCOUNT, 0, 0));
    for (int i = 0; i < bands; ++i) {
        REBARBANDINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = RBBIM_STYLE | RBBIM_CHILD;
        if (!::SendMessageW(m_hWndToolBar, RB_GETBANDINFOW, static_cast<WPARAM>(i),
                            reinterpret_cast<LPARAM>(&info)) ||
            (info.fStyle & RBBS_HIDDEN) || info.hwndChild == nullptr)
            continue;
        // The command bar answers the toolbar's messages as well: its last button ends its row.
        const int buttons = static_cast<int>(::SendMessageW(info.hwndChild, TB_BUTTONCOUNT, 0, 0));
        RECT last{};
        if (buttons <= 0 || !::SendMessageW(info.hwndChild, TB_GETITEMRECT, static_cast<WPARAM>(buttons - 1),
                                            reinterpret_cast<LPARAM>(&last)))
            continue;
        RECT borders{};
        ::SendMessageW(m_hWndToolBar, RB_GETBANDBORDERS, static_cast<WPARAM>(i),
                       reinterpret_cast<LPARAM>(&borders));
        least.cx = std::max<LONG>(least.cx, borders.left + last.right + borders.right);
    }
    RECT bar{};
    ::GetWindowRect(m_hWndToolBar, &bar);
    least.cy = bar.bottom - bar.top;
    if (m_StatusBar.m_hWnd != nullptr && ::IsWindowVisible(m_StatusBar.m_hWnd)) {
        RECT status{};
        ::GetWindowRect(m_StatusBar.m_hWnd, &status);
        least.cy += status.bottom - status.top;
    }
    return least;
}

LRESULT CMainFrame::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&) {
    auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
    const SIZE least = BarsLeastClientSize();
    RECT window{}, client{};
    if (least.cx <= 0 || ::IsIconic(m_hWnd) || !GetWindowRect(&window) || !GetClientRect(&client))
        return 0;
    // The frame around the client as the window has it now (its style, its monitor's DPI).
    LONG cx = least.cx + (window.right - window.left) - client.right;
    LONG cy = least.cy + (window.bottom - window.top) - client.bottom;
    // On a screen too small for the bars the window still fits its monitor: buttons past the
    // edge are the lesser harm than a frame whose own borders lie off the screen.
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi)) {
        cx = std::min<LONG>(cx, mi.rcWork.right - mi.rcWork.left);
        cy = std::min<LONG>(cy, mi.rcWork.bottom - mi.rcWork.top);
    }
    mmi->ptMinTrackSize.x = std::max<LONG>(mmi->ptMinTrackSize.x, cx);
    mmi->ptMinTrackSize.y = std::max<LONG>(mmi->ptMinTrackSize.y, cy);
    return 0;
}

void CMainFrame::KeepBarsWhole() {
    RECT window{};
    if (::IsIconic(m_hWnd) || ::IsZoomed(m_hWnd) || !GetWindowRect(&window))
        return;
    MINMAXINFO mmi{};
    BOOL handled = TRUE;
    OnGetMinMaxInfo(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi), handled);
    const int cx = std::max<int>(window.right - window.left, mmi.ptMinTrackSize.x);
    const int cy = std::max<int>(window.bottom - window.top, mmi.ptMinTrackSize.y);
    if (cx != window.right - window.left || cy != window.bottom - window.top)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CMainFrame::OnViewStatusBar(WORD, WORD, HWND, BOOL&) {
    const bool visible = m_StatusBar.m_hWnd != nullptr && ::IsWindowVisible(m_StatusBar.m_hWnd);
    if (m_StatusBar.m_hWnd != nullptr)
        ::ShowWindow(m_StatusBar.m_hWnd, visible ? SW_HIDE : SW_SHOWNOACTIVATE);
    UISetCheck(kKrFrmViewStatusBar, !visible);
    UpdateLayout();
    KeepBarsWhole();
    return 0;
}

LRESULT CMainFrame::OnViewConnections(WORD, WORD, HWND, BOOL&) {
    const bool onlyView = m_Splitter.GetSinglePaneMode() == WTL::SPLIT_PANE_RIGHT;
    m_Splitter.SetSinglePaneMode(onlyView ? WTL::SPLIT_PANE_NONE : WTL::SPLIT_PANE_RIGHT);
    UISetCheck(kKrFrmViewConnections, onlyView);
    UpdateLayout();
    return 0;
}

LRESULT CMainFrame::OnAbout(WORD, WORD, HWND, BOOL&) {
    // The product's web address and the version text are the box's own defaults.
    CNerRefPtr<CKrAboutDlg> dlg(
        new CKrAboutDlg(u"Korvelan Explorer", u"KrExplorer.ico", CStringW(), CStringW()));
    dlg->DoModal(m_hWnd);
    return 0;
}

LRESULT CMainFrame::OnConnectSetup(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Tools -> Setup Korvelan Connect\n");
    CStringW sErr;
    if (!KrElevateServerSetup(false, NerGetDomainUserName(), g_sProfileFolder, m_hWnd, sErr) &&
        m_hooks.showBox)
        m_hooks.showBox(m_hWnd, sErr, MB_ICONERROR);
    return 0;
}

LRESULT CMainFrame::OnListClick(int, NMHDR* pnmh, BOOL&) {
    const auto* item = reinterpret_cast<const NMITEMACTIVATE*>(pnmh);
    if (item->iItem >= 0)
        OpenBookmark(item->iItem);
    return 0;
}

LRESULT CMainFrame::OnListDblClick(int idCtrl, NMHDR* pnmh, BOOL& bHandled) {
    return OnListClick(idCtrl, pnmh, bHandled);
}

} // namespace NER
