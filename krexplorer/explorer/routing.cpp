/*
 * Sorts each message of the main frame into one route and runs the handler that belongs to it.
 * KrFrameRouteOf decides from the message and the data it points to, without touching a window;
 * ProcessWindowMessage turns the answer into a call. A handler can decline by clearing bHandled,
 * and the message then goes on to ReflectToChild, KeepFocus, the update-UI map and the frame base,
 * where the first taker ends the walk. The state kept here from one message to the next is
 * m_hWndFocusKept.
 */
#include "krexplorer/explorer/routing.h"

#include "krexplorer/explorer/main-frame.h"
#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"

namespace NER {

// Progress, MinMaxInfo and the two list routes depend on a pointer in lParam, so a null lParam
// turns them into Rest and their handlers can rely on a non-null one.
KrFrameRoute KrFrameRouteOf(UINT uMsg, WPARAM wParam, LPARAM lParam, UINT uProgressMsg) {
    switch (uMsg) {
    case WM_CREATE:
        return KrFrameRoute::Create;
    case WM_DESTROY:
        return KrFrameRoute::Destroy;
    case WM_TIMER:
        return KrFrameRoute::Timer;
    case WM_MENUSELECT:
        return KrFrameRoute::MenuSelect;
    case WM_CLOSE:
        return KrFrameRoute::Close;
    case kKrMsgOpenBookmark:
        return KrFrameRoute::OpenBookmark;
    case WM_INITMENUPOPUP:
        return KrFrameRoute::InitMenuPopup;
    case WM_GETMINMAXINFO:
        return lParam != 0 ? KrFrameRoute::MinMaxInfo : KrFrameRoute::Rest;
    default:
        break;
    }
    // The progress number is known only at run time and so cannot be a case label. Zero is not
    // matched, because WM_NULL is 0 too and would be taken for a progress message.
    if (uProgressMsg != 0 && uMsg == uProgressMsg)
        return lParam != 0 ? KrFrameRoute::Progress : KrFrameRoute::Rest;
    if (uMsg == WM_COMMAND) {
        const UINT id = LOWORD(wParam);
        const UINT code = HIWORD(wParam);
        switch (id) {
        case kKrFrmExit:
            return KrFrameRoute::Exit;
        case kKrFrmNewWindow:
            return KrFrameRoute::NewWindow;
        case kKrFrmSave:
            return KrFrameRoute::Save;
        case kKrFrmNewFolder:
            return KrFrameRoute::NewFolder;
        case kKrFrmRefresh:
            return KrFrameRoute::Refresh;
        case kKrFrmViewToolbar:
            return KrFrameRoute::ViewToolbar;
        case kKrFrmViewStatusBar:
            return KrFrameRoute::ViewStatusBar;
        case kKrFrmViewConnections:
        case kKrFrmPaneClose:
            return KrFrameRoute::ViewConnections;
        case kKrFrmAbout:
            return KrFrameRoute::About;
        case kKrFrmOptions:
            return KrFrameRoute::Options;
        case kKrFrmConnectSetup:
            return KrFrameRoute::ConnectSetup;
        case kKrFrmServerWebUi:
            // Only the menu (0) and the accelerator (1): a control's notification with the same
            // id is not the user asking for the page.
            if (code == 0 || code == 1)
                return KrFrameRoute::ServerWebUi;
            // A code of 2 or more leaves the switch here and goes on to the file view like an id
            // that is not listed.
            break;
        default:
            break;
        }
        return KrFrameRoute::FileView;
    }
    if (uMsg == WM_NOTIFY && lParam != 0) {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        // The sender's id and the code are checked before the cast below, because other
        // notifications put a different structure behind the same NMHDR.
        if (hdr->idFrom == kKrFrmBookmarkListId && (hdr->code == NM_CLICK || hdr->code == NM_DBLCLK)) {
            const auto* item = reinterpret_cast<const NMITEMACTIVATE*>(lParam);
            // A click beside the rows carries the index -1 and ends as Rest; index 0 is the first
            // row and counts as a hit.
            if (item->iItem >= 0)
                return hdr->code == NM_CLICK ? KrFrameRoute::ListClick : KrFrameRoute::ListDblClick;
        }
    }
    return KrFrameRoute::Rest;
}

// The route's value is the index, without a range check: Create is 0 and Rest is 24. A new route
// must go into the enum and this table at the same position, or the names after it shift.
const char* KrFrameRouteName(KrFrameRoute route) {
    static const char* const names[] = {
        "Create",        "Destroy",     "Timer",         "MenuSelect",      "Close",      "OpenBookmark",
        "InitMenuPopup", "Progress",    "Exit",          "NewWindow",       "Save",       "NewFolder",
        "Refresh",       "ViewToolbar", "ViewStatusBar", "ViewConnections", "About",      "Options",
        "ConnectSetup",  "ServerWebUi", "ListClick",     "ListDblClick",    "MinMaxInfo", "FileView",
        "Rest",
    };
    return names[static_cast<int>(route)];
}

// Brings the focus back to the child that had it when the frame was deactivated. It works over two
// messages: WM_ACTIVATE stores the window, and a later WM_SETFOCUS to the frame passes the focus
// on to it.
bool CMainFrame::KeepFocus(UINT uMsg, WPARAM wParam, LRESULT& lResult) {
    if (uMsg == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE) {
        // Storing is only a side step: returning false lets the update-UI map and the frame base
        // still see the deactivation.
        m_hWndFocusKept = ::GetFocus();
        return false;
    }
    if (uMsg == WM_SETFOCUS) {
        // The stored child may have been destroyed in the meantime, hence IsWindow. If it is gone,
        // the handle is dropped and the frame base deals with the focus.
        if (m_hWndFocusKept != nullptr && ::IsWindow(m_hWndFocusKept)) {
            ::SetFocus(m_hWndFocusKept);
            lResult = 0;
            return true;
        }
        m_hWndFocusKept = nullptr;
    }
    return false;
}

// Finds the control a message is about and sends the message back to it under a shifted number, so
// that the control can handle its own notifications. Each group of messages names its control in a
// different place.
bool CMainFrame::ReflectToChild(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
    HWND child = nullptr;
    switch (uMsg) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        // lParam is the control's handle in all of these. A menu or accelerator command has 0
        // there, so it fails the null test below and is not reflected.
        child = reinterpret_cast<HWND>(lParam);
        break;
    case WM_NOTIFY:
        if (lParam != 0)
            child = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
        break;
    // An owner-drawn control (the bookmark list) draws its own rows once its drawing reaches it:
    // unreflected, the rows stayed blank.
    case WM_DRAWITEM:
        if (lParam != 0)
            child = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem;
        break;
    case WM_MEASUREITEM:
        // MEASUREITEMSTRUCT holds a control id but no window handle, so the list is recognised by
        // comparing its id with CtlID.
        if (lParam != 0 && reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam)->CtlType == ODT_LISTVIEW &&
            m_BookmarkList.m_hWnd != nullptr &&
            static_cast<UINT>(::GetDlgCtrlID(m_BookmarkList.m_hWnd)) ==
                reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam)->CtlID)
            child = m_BookmarkList.m_hWnd;
        break;
    default:
        break;
    }
    // A window that is not ours (or the frame itself) gets nothing reflected.
    if (child == nullptr || child == m_hWnd || !::IsWindow(child) || !::IsChild(m_hWnd, child))
        return false;
    // OCM__BASE is 0x2000, so WM_COMMAND (0x0111) arrives at the child as 0x2111. The true below
    // does not depend on the child knowing that number: a reflected message goes no further in the
    // frame.
    lResult = ::SendMessageW(child, OCM__BASE + uMsg, wParam, lParam);
    return true;
}

BOOL CMainFrame::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                      DWORD dwMsgMapID) {
    // The three helpers below set this to TRUE before each call, so a handler that does nothing
    // with it has taken the message.
    BOOL bHandled = TRUE;
    const WORD id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    HWND ctl = reinterpret_cast<HWND>(lParam);
    // The handlers expect the notification code before the id, the reverse of their order in
    // wParam (id in the low word, code in the high word).
    auto cmd = [&](LRESULT (CMainFrame::*fn)(WORD, WORD, HWND, BOOL&)) {
        bHandled = TRUE;
        lResult = (this->*fn)(code, id, ctl, bHandled);
        return bHandled;
    };
    auto msg = [&](LRESULT (CMainFrame::*fn)(UINT, WPARAM, LPARAM, BOOL&)) {
        bHandled = TRUE;
        lResult = (this->*fn)(uMsg, wParam, lParam, bHandled);
        return bHandled;
    };
    // For WM_NOTIFY, wParam is the id of the sending control and lParam the NMHDR.
    auto note = [&](LRESULT (CMainFrame::*fn)(int, NMHDR*, BOOL&)) {
        bHandled = TRUE;
        lResult = (this->*fn)(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled);
        return bHandled;
    };
    // Map 0 is the frame's own. Messages for another map skip the routes, reflection and focus
    // keeper and go straight to the base classes.
    if (dwMsgMapID == 0) {
        bool done = false;
        switch (KrFrameRouteOf(uMsg, wParam, lParam, KrRegMsgs().m_uProgress)) {
        case KrFrameRoute::Create:
            done = msg(&CMainFrame::OnCreate);
            break;
        case KrFrameRoute::Destroy:
            done = msg(&CMainFrame::OnDestroy);
            break;
        case KrFrameRoute::Timer:
            done = msg(&CMainFrame::OnShutdownTimer);
            break;
        case KrFrameRoute::MenuSelect:
            // Ended here with result 0, so the frame base's own menu-select handling does not run.
            lResult = 0;
            done = true;
            break;
        case KrFrameRoute::Close:
            done = msg(&CMainFrame::OnClose);
            break;
        case KrFrameRoute::OpenBookmark:
            done = msg(&CMainFrame::OnOpenBookmarkMessage);
            break;
        case KrFrameRoute::InitMenuPopup:
            done = msg(&CMainFrame::OnInitMenuPopup);
            break;
        case KrFrameRoute::Progress:
            done = msg(&CMainFrame::OnProgressMessage);
            break;
        case KrFrameRoute::Exit:
            done = cmd(&CMainFrame::OnExit);
            break;
        case KrFrameRoute::NewWindow:
            done = cmd(&CMainFrame::OnNewWindow);
            break;
        case KrFrameRoute::Save:
            done = cmd(&CMainFrame::OnSaveBookmark);
            break;
        case KrFrameRoute::NewFolder:
            done = cmd(&CMainFrame::OnNewFolder);
            break;
        case KrFrameRoute::Refresh:
            done = cmd(&CMainFrame::OnRefresh);
            break;
        case KrFrameRoute::ViewToolbar:
            done = cmd(&CMainFrame::OnViewToolbar);
            break;
        case KrFrameRoute::ViewStatusBar:
            done = cmd(&CMainFrame::OnViewStatusBar);
            break;
        case KrFrameRoute::ViewConnections:
            done = cmd(&CMainFrame::OnViewConnections);
            break;
        case KrFrameRoute::About:
            done = cmd(&CMainFrame::OnAbout);
            break;
        case KrFrameRoute::Options:
            done = cmd(&CMainFrame::OnOptions);
            break;
        case KrFrameRoute::ConnectSetup:
            done = cmd(&CMainFrame::OnConnectSetup);
            break;
        case KrFrameRoute::ServerWebUi:
            done = cmd(&CMainFrame::OnOpenServerWebUI);
            break;
        case KrFrameRoute::ListClick:
            done = note(&CMainFrame::OnListClick);
            break;
        case KrFrameRoute::ListDblClick:
            done = note(&CMainFrame::OnListDblClick);
            break;
        case KrFrameRoute::MinMaxInfo:
            done = msg(&CMainFrame::OnGetMinMaxInfo);
            break;
        // A view object is asked through its message map and may refuse, which leaves the command
        // to reflection and the base classes. A view known only by its handle is sent the command,
        // but only if a createFileView hook is set.
        case KrFrameRoute::FileView:
            if (m_pView != nullptr && m_pView->m_hWnd != nullptr)
                done = m_pView->ProcessWindowMessage(m_pView->m_hWnd, uMsg, wParam, lParam, lResult) != FALSE;
            else if (m_hFileView != nullptr && !m_hooks.createFileView.operator bool())
                done = false;
            else if (m_hFileView != nullptr) {
                // The result of SendMessageW does not tell whether the view used the command, so
                // it counts as handled.
                lResult = ::SendMessageW(m_hFileView, uMsg, wParam, lParam);
                done = true;
            }
            break;
        case KrFrameRoute::Rest:
            break;
        }
        if (done)
            return TRUE;
        if (ReflectToChild(uMsg, wParam, lParam, lResult))
            return TRUE;
        if (KeepFocus(uMsg, wParam, lResult))
            return TRUE;
    }
    // This map handles WM_INITMENUPOPUP to refresh the menu items, and it gets that message only
    // if OnInitMenuPopup clears bHandled.
    if (WTL::CUpdateUIBase::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID))
        return TRUE;
    return WTL::CFrameWindowImpl<CMainFrame>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult,
                                                                   dwMsgMapID);
}

} // namespace NER
