// The common frame part: its construction and release, the menu bar's skeleton, the element
// forwarders, and the operations later parts of the program fill.
#include "krfilesys-gui/main-program/kr-main-frm-common.h"

#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/language.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

// Carries the part of the main window that does not depend on the concrete frame. The constructor
// registers the object as the process's frame, and static code such as message boxes finds it
// through that pointer. Release comes in two stages: ReleaseResources while the frame is still
// whole, then the destructor, which repeats the parts that may still be open. The rest builds the
// menu bar, forwards changes to toolkit elements, saves the options, and gives default answers for
// a frame without a mini window.
std::atomic<bool> g_bKrMainFrameClosing{false};

// CreateMenuBar appends in this order, so an entry's index is its popup's position and must match
// KrMenuBarPosition: index 3 is the Actions popup.
const KrMenuBarEntry g_aKrMenuBar[kKrMenuBarCount] = {
    {3, u"Menu_Job", u"Job"},          {53, u"Menu_All", u"All"},      {75, u"Menu_View", u"View"},
    {105, u"Menu_Actions", u"Action"}, {166, u"Menu_Tools", u"Tools"}, {178, u"Menu_Help", u"Help"},
};

namespace {

// Written and read on the UI thread only, like the frame.
KrMainFrmCommon* g_pMainFrame = nullptr;

} // namespace

KrMainFrmCommon* KrMainFrmCommon::GetMainFrame() {
    return g_pMainFrame;
}

KrMainFrmCommon::KrMainFrmCommon() {
    // From here on GetMainFrame returns this object although the derived constructor has not run,
    // so the frame's virtual operations cannot be used through it yet.
    g_pMainFrame = this;
    RECT work{0, 0, 0, 0};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    m_wpSaved.length = sizeof(WINDOWPLACEMENT);
    m_wpSaved.flags = 0;
    m_wpSaved.showCmd = SW_SHOWNORMAL;
    m_wpSaved.ptMinPosition = POINT{0, 0};
    m_wpSaved.ptMaxPosition = POINT{0, 0};
    // A work area of 0, 0, 1920, 1040 gives a normal position of 100, 100, 1820, 940.
    m_wpSaved.rcNormalPosition = RECT{work.left + 100, work.top + 100, work.right - 100, work.bottom - 100};
}

KrMainFrmCommon::~KrMainFrmCommon() {
    // A frame made later may have taken the pointer over; its registration must survive the end of
    // this one.
    if (g_pMainFrame == this)
        g_pMainFrame = nullptr;
    ReleaseShellPresence(true);
    for (HICON& hIcon : m_aIcons)
        if (hIcon != nullptr) {
            ::DestroyIcon(hIcon);
            hIcon = nullptr;
        }
}

void KrMainFrmCommon::ReleaseResources() {
    // Set before anything is let go, so that the update thread can see the end coming while the
    // release still runs.
    g_bKrMainFrameClosing.store(true);
    m_wmiNetwork.Stop();
    m_wmiPortable.Stop();
    // The balloon window is kept at this stage; the destructor passes true and lets it go.
    ReleaseShellPresence(false);
    for (HICON& hIcon : m_aIcons)
        if (hIcon != nullptr) {
            ::DestroyIcon(hIcon);
            // Cleared because the destructor walks the same array and would otherwise destroy the
            // icon a second time.
            hIcon = nullptr;
        }
    // Virtual, so it reaches the frame's own version here. In the destructor the derived part is
    // already gone and only the empty version below would run.
    CloseMiniWindow();
}

void KrMainFrmCommon::CreateMenuBar(HMENU& hMenu) {
    // The titles are looked up by id: code without a start-up (tests, tools) still finds them.
    KrRegisterBuiltInStrings();
    hMenu = ::CreateMenu();
    if (hMenu == nullptr)
        return;
    for (const KrMenuBarEntry& e : g_aKrMenuBar) {
        HMENU hPopup = ::CreatePopupMenu();
        const CStringW sTitle = CLocalizedString::LookupPlain(e.m_nStringId);
        // A popup belongs to the bar only once it is appended. One that failed to attach is
        // destroyed by itself, while destroying the bar takes the popups attached earlier with it.
        if (hPopup == nullptr ||
            !::AppendMenuW(hMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(hPopup), sTitle.GetString())) {
            if (hPopup != nullptr)
                ::DestroyMenu(hPopup);
            ::DestroyMenu(hMenu);
            // The caller gets either a complete bar or null, never the handle of a destroyed menu.
            hMenu = nullptr;
            return;
        }
    }
}

void KrMainFrmCommon::ShowElement(const KrUIElementRef& ref, bool bShow) {
    if (ref.m_pElement != nullptr)
        ref.m_pElement->SetVisible(bShow);
}

void KrMainFrmCommon::EnableElement(const KrUIElementRef& ref, bool bEnable) {
    if (ref.m_pElement != nullptr)
        ref.m_pElement->SetEnabled(bEnable);
}

bool KrMainFrmCommon::IsElementEnabled(const KrUIElementRef& ref) {
    return ref.m_pElement != nullptr && ref.m_pElement->IsEnabled();
}

void KrMainFrmCommon::SetElementCaptionById(const KrUIElementRef& ref, int nStringId) {
    if (ref.m_pText == nullptr)
        return;
    // The text element announces its own new name; an element whose name follows the text (a
    // button pane) is announced here, once.
    CNerUIElementNativeBase* pTextNative = ref.m_pText;
    // When the text element is itself the native side, a second event would announce the same
    // change twice, hence the pointer comparison through the common base type.
    if (ref.m_pText->SetTextById(nStringId) && ref.m_pNative != nullptr && ref.m_pNative != pTextNative)
        NerUINotifyAccessibleEvent(ref.m_pNative, EVENT_OBJECT_NAMECHANGE);
}

void KrMainFrmCommon::SetElementTooltipById(const KrUIElementRef& ref, int nStringId) {
    if (ref.m_pElement != nullptr)
        ref.m_pElement->SetTooltipText(CNerUITextID(nStringId));
}

void KrMainFrmCommon::SetCaptionSuffix(const CStringW& sSuffix) {
    const CStringW sTitle = KrGetProductName() + u" - " + sSuffix;
    ::SetWindowTextW(GetWindowHandle(), sTitle.GetString());
}

bool KrMainFrmCommon::TranslateKey(MSG*) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::TranslateKey");
    return false;
}

void KrMainFrmCommon::ShowTrayBalloon(const CStringW& sTitle, const CStringW& sText, DWORD, int) {
    NerMainLog().Printf(u"Tray balloon: %s: %s\n", sTitle, sText);
}

bool KrMainFrmCommon::SaveProgramOptions(const CStringW& sReason, CStringW* pErr) {
    DWORD eErr = 0;
    CStringW sErr;
    if (SaveJobsGroupsOptionsAccounts(KrSettings(), CStringW(), sReason, true, false, eErr, sErr)) {
        NerMainLog().Printf(u"Save changed: %s\n", sReason);
        return true;
    }
    KrMainFrmCommon* pFrame = GetMainFrame();
    // The message box is owned by the registered frame, which need not be this object, and has no
    // owner when none is registered.
    KrMsgBox(pFrame != nullptr ? pFrame->GetWindowHandle() : nullptr, u"Saving Options: " + sErr, MB_ICONERROR);
    if (pErr != nullptr)
        *pErr = sErr;
    return false;
}

// ---- a frame without a mini window of its own; the tray icon ----

bool KrMainFrmCommon::MiniWindowExists() {
    return false;
}

bool KrMainFrmCommon::ShowMiniWindow() {
    NerMainLog().Printf(u"CMiniProgressDlg: this frame has no mini window\n");
    return false;
}

void KrMainFrmCommon::CloseMiniWindow() {}

void KrMainFrmCommon::ShowTrayIcon() {
    // Records the wish even when no icon can be made.
    m_bTrayVisible = true;
    // An existing icon is only shown again; a new one is made only when there is none.
    if (m_trayIcon.Exists() || CreateTrayIcon(true))
        m_trayIcon.Show();
}

} // namespace NER
