// The element host window: the part of a window object that gives an element tree a window.
//
// Three levels, most derived last, each with a message map of its own that chains to the one
// below (the window procedure of the window or dialog class calls the top one):
//   - CNerUIElementHostWindowImpl, the base: holds the root, attaches it on WM_CREATE, lays it
//     out on WM_SIZE, routes WM_COMMAND, WM_NOTIFY and the scroll messages through the tree,
//     answers WM_CLOSE and the minimise and maximise commands with the root's command events,
//     and takes the tree off the window on WM_DESTROY.
//   - CNerUIElementPopupWindowImpl, the popup: the host style sheet, the root selector pane,
//     the 15 event lists, the result code, the timer map, the thread's message filters, the
//     tooltip control, closing (4025, WM_CLOSE, dialog commands) and the deferred relayout.
//   - CNerUIWindowImpl, the window: title, icons, style and decorations, size limits and
//     placement (NerUIHostPlacement.cpp), auto-close, the status item, the undo keys, the call
//     queue of other threads, and the dialog's end.
// The window templates (NerUIWindow.h) and dialog classes (NerUIDialog.h) put a window under
// this part; GetCurrentMessage is theirs.
//
// Private messages (wParam, lParam): 4024 close the tooltip popup; 4025 close with the result
// in wParam; 4026 deferred relayout; 4027 focus element; 4028 the root's children changed;
// 4029 and 4030 a forwarded WM_COMMAND and WM_NOTIFY; 4031 to 4037 and 4040 mouse input; 4038
// and 4039 focus left and entered; 4041 nothing; 4042 undo (lParam 1) or redo (0); 4044 a
// call from another thread; 4045 an accessibility action. Timers: 5000 deferred relayout
// (10 ms), 5001 hover poll, 5002 to 5004 tooltip delays, 5005 idle watch (200 ms), 5006
// auto-close, 5007 the call queue; any other id belongs to the timer map.
//
// The focus messages (4027, 4038, 4039, WM_SETFOCUS, activation, DM_GETDEFID) are handled in
// NerUIFocus.cpp and the keys of the message filter in NerUIKeyboard.cpp; WM_GETOBJECT, 4028
// and 4045 reach the accessibility providers (NerUIAccessible.cpp); the mouse messages and
// 5001 the mouse input (NerUIMouse.h); 4024 and 5002 to 5004 the tooltips (NerUITooltip.h).
// The undo handlers come with their own part of the toolkit; until then those messages are
// accepted and answered with the routing's defaults.
//
// Threads: the UI thread that owns the window; other threads only through the call queue and
// posted messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "platform-gui/api/win32.h"
#include "portable/collections/ner-signal.h"
#include "portable/ui/ner-ui-element.h"
#include "portable/ui/ner-ui-selector.h"
#include "portable/ui/ner-ui-style-sheet.h"
#include "portable/ui/ner-ui-undo.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/atl/atl-window.h"
#include "windows-gui/gui/NerWindowCallQueue.h"
#include "windows-gui/ui/NerUIDrop.h"
#include "windows-gui/ui/NerUIMouse.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows-gui/ui/NerUITooltip.h"
#include "windows-gui/ui/NerUIWindowShape.h"
#include "windows/system/NerTimer.h"

namespace NER {

namespace NerUIHostMsg {
enum : UINT {
    CloseTooltip = 4024,
    CloseWithResult = 4025,
    Relayout = 4026,
    FocusElement = 4027,
    ChildrenChanged = 4028,
    ForwardCommand = 4029,
    ForwardNotify = 4030,
    MouseFirst = 4031,
    MouseLast = 4037,
    FocusLeft = 4038,
    FocusEntered = 4039,
    MouseMove = 4040,
    Nothing = 4041,
    Undo = 4042,
    Call = 4044,
    Accessible = 4045,
};
}

namespace NerUIHostTimer {
enum : UINT_PTR {
    Relayout = 5000,
    HoverPoll = 5001,
    TipShow = 5002,
    TipReshow = 5003,
    TipHide = 5004,
    IdleWatch = 5005,
    AutoClose = 5006,
    CallQueue = 5007,
};
}

// The host's event lists.
namespace NerUIHostEvent {
enum : int {
    SysCommand = 0,
    CloseRequest = 1,
    Other = 2,
    BeforeAttach = 3,
    AfterAttach = 4,
    BeforeDetach = 5,
    AfterDetach = 6,
    Destroying = 7,
    FinalMessage = 8,
    EnterSizeMove = 9,
    UserIdle = 10,
    UserBack = 11,
    Activated = 12,
    Deactivated = 13,
    DpiChanged = 14,
    Count = 15,
};
}

// The DPI pair of list 14.
struct CNerUIDpiChange {
    int nOld = 96;
    int nNew = 96;
};

using INerUIDpiHandler = INerDelegate_Ret1T<INerReference, bool, const CNerUIDpiChange&>;
using CNerUIDpiHandlerList = CNer1ArgHandlerList<const CNerUIDpiChange&>;
using CNerUIWindowEventHandlerList = CNer1ArgHandlerList<int>;

// The scale property for a DPI, in 1/256.
int NerUIScaleForDpi(int dpi);
// n * num / den rounded to the nearest (halves away from zero), as DPI scaling does.
inline int NerUIMulDiv(int n, int num, int den) {
    if (den == 0)
        return -1;
    long long v = static_cast<long long>(n) * num;
    long long h = den / 2;
    return static_cast<int>(v >= 0 ? (v + h) / den : (v - h) / den);
}

class CNerUIElementHostWindowImpl : public ATL::CMessageMap,
                                    public INerUIElementHost,
                                    public INerUINativeSource {
public:
    CNerUIElementHostWindowImpl();
    ~CNerUIElementHostWindowImpl() override;
    CNerUIElementHostWindowImpl(const CNerUIElementHostWindowImpl&) = delete;
    CNerUIElementHostWindowImpl& operator=(const CNerUIElementHostWindowImpl&) = delete;

    // The base level of the message map.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    virtual void LayoutClient(const RECT& rc);
    virtual void SetRootRect(const RECT& rc);
    virtual bool AttachRoot();
    virtual void DetachRoot();
    virtual bool IsHostShown() { return true; }
    virtual int GetLayoutDirection() { return 0; }
    // The message the object carrying this host is handling, null between messages.
    virtual const MSG* GetCurrentMessage() = 0;
    virtual HWND GetTooltipWindow() { return nullptr; }
    virtual CNerUIUndoQueue* GetUndoQueue() { return nullptr; }
    virtual bool OnSysCommand(UINT) { return false; }
    // Closing; the popup and window levels give it its meaning.
    virtual bool Close() { return false; }
    virtual bool OnCloseRequest(UINT) { return false; }
    // Paints the tree front to back into the erase DC.
    bool PaintTree(HDC hdc);
    // Windows attach on WM_CREATE, dialogs on WM_INITDIALOG.
    virtual bool AttachesOnCreate() const { return true; }

    // ---- INerUIElementHost (the root's host) ----
    void RequestRelayout(INerUIElement* pRoot) override;
    bool NotifyHostFocus(INerUIElement* pElement, bool bUser) override;
    // ---- INerUINativeSource ----
    CNerUIElementNativeBase* NativeFor(INerUIElement* pElement) override;

    INerUIElement* GetRootElement() const { return m_pElement.p; }
    bool IsElementInitialized() const { return m_bElementInitialized; }
    HWND GetHostWindowHandle() const { return m_hWndHost; }
    bool IsBusy() const { return m_nBusy.load() != 0; }
    bool HasLaidOut() const { return m_bLaidOut; }
    bool HasFocusableElement();
    // Takes the tree off the window without the window-level steps; a second call does nothing.
    void DetachElement();
    // The init and destroy depth the window procedures keep (outermost WM_INITDIALOG and
    // WM_DESTROY being handled).
    std::atomic<int32_t>& InitDestroyDepth() { return m_nInitDestroyDepth; }

protected:
    // The core attach: the root's window side with the host's window, tooltip, undo queue and
    // direction.
    bool CoreAttach();
    void CoreDetach();
    BOOL RouteCommand(UINT uMsg, LRESULT& lResult);
    BOOL ForwardToOwnWindow(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);
    // A child control's colour request answered by the element that owns the control; a
    // request nobody answers with a brush is left to the control and the default procedure.
    BOOL AnswerControlColor(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);
    INerUINativeInterface* RootNative();
    // After a relayout: a focus chain broken by a hidden or disabled element gives the focus to
    // the nearest usable element (NerUIFocus.cpp).
    void ReestablishFocus();

    CNerRefPtr<INerUIElement> m_pElement;
    bool m_bElementInitialized = false;
    HWND m_hWndHost = nullptr;
    std::atomic<int32_t> m_nBusy{0};
    bool m_bLaidOut = false;
    std::atomic<int32_t> m_nLayoutDepth{0};
    std::atomic<int32_t> m_nInitDestroyDepth{0};
    CNerUIThemeHelper m_themeHelper;
    // The window sides the host made for elements that had none (windowless ones for panes).
    // Each holds its element, so that an element taken out of the tree and released elsewhere
    // cannot leave the host a dangling entry; the window side goes first.
    struct CMadeNative {
        CNerRefPtr<INerUIElement> m_pElement;
        std::unique_ptr<CNerUIElementNativeBase> m_pNative;
    };
    std::map<INerUIElement*, CMadeNative> m_natives;
};

class CNerUIElementPopupWindowImpl : public CNerUIElementHostWindowImpl {
public:
    CNerUIElementPopupWindowImpl(const char16_t* pszFontFace, int nFontSize);
    ~CNerUIElementPopupWindowImpl() override;

    // The popup level.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    void LayoutClient(const RECT& rc) override;
    bool AttachRoot() override;
    void DetachRoot() override;
    int GetLayoutDirection() override { return m_nLayoutDirection; }
    HWND GetTooltipWindow() override { return m_hWndTooltip; }
    bool OnSysCommand(UINT cmd) override;
    bool Close() override;
    bool OnCloseRequest(UINT cmd) override;
    virtual bool PreTranslateKey(MSG* pMsg);
    // One step of the undo queue, asked by message 4042 (NerUIEditUndo.cpp); false when the
    // queue cannot move that way.
    bool UndoRedoStep(bool bUndo);

    // ---- application code ----
    CNerUIStyleSheet& GetHostStyleSheet() { return m_styleSheet; }
    CNerUISelectorPane* GetRootPane() { return m_pRootPane.p; }
    // Replaces the root element (the tree is attached again when it was).
    void ReplaceRoot(INerUIElement* pElement);
    int GetResultCode() const { return m_nResult; }
    void SetResultCode(int n) { m_nResult = n; }
    // Stores the result (2 for a negative one) and closes.
    bool CloseWithResult(int nResult);
    void SetHandlesCommands(bool b) { m_bHandlesCommands = b; }
    bool GetHandlesCommands() const { return m_bHandlesCommands; }
    // A main window ends by its close request only: OK, Cancel and the other closing commands,
    // which the dialog keys make of a Return or an Escape no control wants, leave it open. A
    // person pressing Enter must not end the program.
    void SetMainWindow(bool b) { m_bMainWindow = b; }
    bool IsMainWindow() const { return m_bMainWindow; }
    void SetDialogKeys(bool b) { m_bDialogKeys = b; }
    void SetUseMessageHooks(bool b) { m_bUseMessageHooks = b; }
    void SetLayoutDirection(int n) { m_nLayoutDirection = n; }
    const char16_t* GetFontFace() const { return m_sFontFace.GetString(); }
    int GetFontSize() const { return m_nFontSize; }
    void AddAssociatedWindow(HWND h) { m_associated[h] = true; }

    // The event lists: 0 and 1 take the command event, 14 the DPI pair, the others nothing.
    CNerUIEventHandlerList& CommandEvents(int nList) { return nList == 0 ? m_sysCommand : m_closeRequest; }
    CNerHandlerList& Events(int nList) { return m_lists[nList]; }
    CNerUIDpiHandlerList& DpiEvents() { return m_dpiChanged; }
    void FireEvent(int nList);

    // The timer map: a handler called on each tick of the id; a one-shot record only on an
    // attached host (0 otherwise). KillPeriodicHostTimer of an unknown id answers 0.
    int SetHostTimer(bool bPeriodic, UINT_PTR id, int32_t nIntervalMs, bool bFiresWhenDisabled,
                     INerDelegate_Ret0T<INerReference, bool>* pHandler);
    int KillPeriodicHostTimer(UINT_PTR id);
    bool HasHostTimer(UINT_PTR id) const { return m_timers.count(id) != 0; }

    // The idle watch: timer 5005 every 200 ms; list 10 when the user is idle, 11 when input
    // came back.
    void StartIdleWatch(INerDelegate_Ret0T<INerReference, bool>* pHandler);

    // ---- mouse input (NerUIMouse.h) ----
    CNerUIHostMouse& Mouse() { return m_mouse; }

    // ---- drops (NerUIDrop.h) ----
    // Registered for the window on attach, revoked on detach.
    CNerUIHostDropTarget& GetDropTarget() { return m_dropTarget; }

    // ---- tooltips (NerUITooltip.h) ----
    CNerUIHostTooltip& Tooltip() { return m_tooltip; }

protected:
    friend class CNerUIHostMouse;
    friend class CNerUIHostTooltip;
    struct CTimerRecord {
        bool m_bPeriodic = false;
        bool m_bFiresWhenDisabled = false;
        int32_t m_nInterval = 0;
        NerTimer m_timer;
        CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>> m_pHandler;
    };
    BOOL OnMapTimer(UINT_PTR id);
    void OnIdleTick();
    bool OnIdleTickHandler();
    // The popup's answer to a DPI change: the scale rule, the root's scale, list 14, the
    // suggested rectangle and a new layout.
    void DpiChangedPopup(WPARAM wParam, LPARAM lParam);
    // The DPI the tree is scaled for: the window's when the scale rule was put or last changed,
    // else the one the root pane's scale stands for (96 without one). The layer gives the window
    // its new DPI before WM_DPICHANGED comes, and the root has a scale of its own only after a
    // first change, so neither tells the DPI a window made at 192 had.
    int RootPaneDpi();
    void StopMapTimers();
    void StartMapTimers();
    void CreateTooltip();
    // The scale rule the host style sheet gets for the window's DPI.
    void PutDpiRule();
    // The ids a dialog ends with when no handler takes them; a plain window ends only with
    // its OK, Cancel, Abort, Ignore, Yes and No.
    virtual bool IsClosingCommand(UINT id);
    virtual bool IsDialogHost() const { return false; }

    // ---- focus and keyboard (NerUIFocus.cpp, NerUIKeyboard.cpp) ----
public:
    INerUIElement* GetFocusElement() const { return m_pFocused.p; }
    // The host leaves the system's hide-focus state as it is at initialisation.
    void SetKeepHiddenFocus(bool b) { m_bKeepHiddenFocus = b; }
    bool GetKeepHiddenFocus() const { return m_bKeepHiddenFocus; }
    bool IsImeComposing() const { return m_bImeComposing; }
    // The host window, a window registered with the host, or a window below one of them.
    bool IsHostWindow(HWND hWnd);

protected:
    BOOL ProcessFocusMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);
    LRESULT OnFocusElement(bool bUser, INerUIElement* pElement);
    void RestoreFocus(HWND hWndLost);
    void OnFocusLeft();
    void OnFocusEntered(HWND hWnd);
    void MoveWindowFocus(HWND hWnd);
    void NoteFocusHookMessage(const MSG& msg);
    // The keyboard part of the thread's message filter, and the mouse button rule of a child host.
    bool FilterKeyMessage(MSG* pMsg);
    void ApplyButtonUpFocusRule(const MSG& msg);
    std::atomic<int32_t> m_nFocusGuard{0};
    bool m_bKeepHiddenFocus = false;
    bool m_bImeComposing = false;

    class CHostFilter : public WTL::CMessageFilter {
    public:
        explicit CHostFilter(CNerUIElementPopupWindowImpl* host) : m_host(host) {}
        BOOL PreTranslateMessage(MSG* pMsg) override;
        CNerUIElementPopupWindowImpl* m_host;
    };
    class CFocusHook : public WTL::CMessageFilter {
    public:
        explicit CFocusHook(CNerUIElementPopupWindowImpl* host) : m_host(host) {}
        BOOL PreTranslateMessage(MSG* pMsg) override;
        CNerUIElementPopupWindowImpl* m_host;
    };
    BOOL FilterMessage(MSG* pMsg);

    CNerUIStyleSheet m_styleSheet;
    CStringW m_sFontFace;
    int m_nFontSize = 9;
    bool m_bUseMessageHooks = true;
    bool m_bHandlesCommands = true;
    bool m_bMainWindow = false;
    bool m_bDialogKeys = true;
    bool m_bThirdOption = true;
    int m_nLayoutDirection = 0;
    CNerUIEventHandlerList m_sysCommand;
    CNerUIEventHandlerList m_closeRequest;
    CNerHandlerList m_lists[NerUIHostEvent::Count];
    CNerUIDpiHandlerList m_dpiChanged;
    int m_nTreeDpi = 0; // see RootPaneDpi
    int m_nResult = -1;
    CNerRefPtr<CNerUISelectorPane> m_pRootPane;
    CNerRefPtr<INerUIElement> m_pFocused;
    std::map<UINT_PTR, std::shared_ptr<CTimerRecord>> m_timers;
    std::map<HWND, bool> m_associated;
    CHostFilter m_filter{this};
    CFocusHook m_focusHook{this};
    bool m_bHooked = false;
    HWND m_hWndTooltip = nullptr;
    int m_nTipInitial = 0;
    int m_nTipReshow = 0;
    bool m_bIdleReported = false;
    bool m_bIdlePending = false;
    bool m_bIdleWatching = false;
    CNerUIHostMouse m_mouse{this};
    CNerUIHostDropTarget m_dropTarget{this};
    CNerUIHostTooltip m_tooltip{this};
};

class CNerUIWindowImpl : public CNerUIElementPopupWindowImpl {
public:
    CNerUIWindowImpl(IUnknown* pOwner, const char16_t* pszTitle, DWORD dwStyle, DWORD dwExStyle,
                     const char16_t* pszFontFace, int nFontSize);
    ~CNerUIWindowImpl() override;

    // The window level: chains to the call queue, then the popup level.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    void LayoutClient(const RECT& rc) override;
    bool AttachRoot() override;
    bool Close() override;
    bool PreTranslateKey(MSG* pMsg) override;
    CNerUIUndoQueue* GetUndoQueue() override { return m_bUndoKeys ? &m_undo : nullptr; }

    // Sizing and placement (the host's size computation for its content).
    virtual void UpdateLayoutDefault() { UpdateLayout(m_nDefaultLayoutFlags); }
    virtual void UpdateLayoutKeepPlace() { UpdateLayout(m_bAnchored ? 60 : 63); }
    virtual void UpdateLayout(int nFlags);
    virtual SIZE GetPreferredWindowSize();
    virtual bool ApplySizeLimits(SIZE& size);
    virtual void RelayoutClient();
    // The DPI change (0: the DPI of the window's monitor).
    void Rescale(int dpi);
    SIZE GetFrameSize();
    SIZE GetMinWindowSize();

    // ---- application code ----
    void SetTitle(const char16_t* pszTitle);
    const CStringW& GetTitle() const { return m_sTitle; }
    void SetIcon(HICON hIcon);
    void SetIcons(HICON hBig, HICON hSmall);
    // A framed picture that shapes the window (owned); set before the window is made. One that
    // does not load makes the window's initialisation fail.
    void SetShapeImage(CNerUIImage* pImage) { m_shape.SetImage(pImage); }
    CNerUIWindowShape& GetShape() { return m_shape; }
    void SetMinSize(int cx, int cy) {
        m_nMinWidth = cx;
        m_nMinHeight = cy;
    }
    void SetMaxSize(int cx, int cy) {
        m_nMaxWidth = cx;
        m_nMaxHeight = cy;
    }
    void SetAutoClose(int nMs, int nResult, bool bEvenWhenFocused);
    void SetAnchor(const RECT& rcAnchor, int nPlacementFlags = 0x95) {
        m_bAnchored = true;
        m_rcAnchor = rcAnchor;
        m_nPlacementFlags = nPlacementFlags;
    }
    void ClearAnchor() { m_bAnchored = false; }
    void SetOwnerWindow(HWND h) { m_hWndOwner = h; }
    void SetLimitByMinimum(bool b) { m_bLimitByMinimum = b; }
    void SetLimitByPreferred(bool b) { m_bLimitByPreferred = b; }
    void SetResizable(bool b);
    bool IsResizable() const { return m_bResizable; }
    void SetShowInTaskbar(bool b);
    void SetQuitOnDestroy(bool b) { m_bQuitOnDestroy = b; }
    void SetNoBorder();
    void SetNoDialogFrame();
    void SetLayoutOnInit(bool b) { m_bLayoutOnInit = b; }
    void SetDefaultLayoutFlags(int n) { m_nDefaultLayoutFlags = n; }
    void SetStatusItem(int nId, bool bShow) {
        m_nStatusItem = nId;
        m_bShowStatusItem = bShow;
    }
    void ShowStatusItem(bool bShow) { m_bShowStatusItem = bShow; }
    void SetUndoKeys(bool b) { m_bUndoKeys = b; }
    CNerUIUndoQueue& GetUndo() { return m_undo; }
    DWORD GetStyle() const { return m_dwStyle; }
    DWORD GetExStyle() const { return m_dwExStyle; }
    void SetStyle(DWORD dw) { m_dwStyle = dw; }
    bool IsPlainWindow() const { return m_bPlainWindow; }
    CNerWindowCallQueue* GetCallQueue() { return &m_callQueue; }
    // The timer map under the names application code knows.
    int SetTimer(UINT_PTR id, int32_t nMs, bool bPeriodic,
                 INerDelegate_Ret0T<INerReference, bool>* pHandler) {
        return SetHostTimer(bPeriodic, id, nMs, false, pHandler);
    }
    int KillTimer(UINT_PTR id) { return KillPeriodicHostTimer(id); }
    // The one-argument window events: 10 once the window and its elements exist, before the
    // first layout; 11 when the window closes.
    CNerUIWindowEventHandlerList& WindowEvents() { return m_windowEvents; }
    // The pre-creation notification of a dialog run.
    CNerHandlerList& PreCreateEvents() { return m_preCreate; }
    // The command notification: every command with a command event; a handler that answers
    // true keeps it from the default handling.
    CNerUIEventHandlerList& CommandNotifyEvents() { return m_commandNotify; }
    // The dialog's end: stores the code and ends a modal run whose window exists.
    void EndModal(int nResult);

protected:
    void UpdateExStyle();
    void ApplyIcons();
    void UpdateShape();
    BOOL OnInitDialogHost(LRESULT& lResult);
    BOOL OnNcHitTest(LPARAM lParam, LRESULT& lResult);
    void OnGetMinMaxInfo(MINMAXINFO* pInfo);
    void OnWindowPosChanging(WINDOWPOS* pPos);
    void OnDpiChanged(WPARAM wParam, LPARAM lParam);
    void OnAutoCloseTimer();
    bool IsFocusInside();
    void FireWindowEvent(int nCode);
    bool IsRightToLeftWindow();
    // Anchored and unanchored placement of the wanted rectangle.
    bool PlaceAnchored(RECT& rc, RECT& bounds);
    void PlaceUnanchored(RECT& rc, RECT& bounds, int nFlags);
    // A top-level window no larger than the work area of its monitor, and inside it: moved
    // into it along an axis it may move on, else kept from reaching past it (its content laid
    // out for the width it keeps).
    void FitTopLevelIntoWorkArea(RECT& rc, bool bMayMoveX, bool bMayMoveY);
    int CurrentDpi();

    CStringW m_sTitle;
    HICON m_hIconBig = nullptr;
    HICON m_hIconSmall = nullptr;
    bool m_bIconSet = false;
    bool m_bResizable = true;
    bool m_bBorder = true;
    bool m_bDialogFrame = true;
    bool m_bShowInTaskbar = false;
    bool m_bQuitOnDestroy = false;
    bool m_bLimitByMinimum = true;
    bool m_bLimitByPreferred = false;
    bool m_bLayoutOnInit = true;
    int m_nDefaultLayoutFlags = 255;
    int m_nMinWidth = 0;
    int m_nMinHeight = 0;
    int m_nMaxWidth = -1;
    int m_nMaxHeight = -1;
    bool m_bAnchored = false;
    RECT m_rcAnchor{};
    int m_nPlacementFlags = 0x95;
    HWND m_hWndOwner = nullptr;
    int m_nAutoCloseMs = -1;
    int m_nAutoCloseResult = 2;
    bool m_bAutoCloseEvenWhenFocused = false;
    int m_nStatusItem = 0;
    bool m_bShowStatusItem = true;
    DWORD m_dwStyle = 0;
    DWORD m_dwExStyle = 0;
    bool m_bPlainWindow = true;
    CNerUIUndoQueue m_undo;
    bool m_bUndoKeys = false;
    CNerWindowCallQueue m_callQueue;
    bool m_bUndoKeyDown = false;
    CNerUIWindowEventHandlerList m_windowEvents;
    CNerHandlerList m_preCreate;
    CNerUIEventHandlerList m_commandNotify;
    CNerUIWindowShape m_shape;
};

// The dialog ends of application code.
class CNerUINative {
public:
    // Stores the value as the dialog's result and ends its modal run when the window exists.
    static void EndModalWithResult(CNerUIWindowImpl* pHost, int nResult);
    // Ends the run with the code (1 OK, 2 Cancel) as the dialog's state change.
    static void SetStateAndNotify(CNerUIWindowImpl* pHost, int nCode);
};

} // namespace NER

using NER::CNerUIDpiChange;
using NER::CNerUIElementHostWindowImpl;
using NER::CNerUIElementPopupWindowImpl;
using NER::CNerUINative;
using NER::CNerUIWindowImpl;
using NER::NerUIScaleForDpi;
namespace NerUIHostMsg = NER::NerUIHostMsg;
namespace NerUIHostTimer = NER::NerUIHostTimer;
namespace NerUIHostEvent = NER::NerUIHostEvent;
