// The browse dialog a side pane opens, driven in a headless start as a person drives it to a
// local folder, so that the program on the X server can be driven the same way: the places
// clicked are kept. Included after x11_dialog_steps.h.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "korvelan/main-window/frame-timer.h"
#include "krfilesys-gui/browser/fs-browse-dlg.h"
#include "krfilesys-gui/browser/fs-conn-pane.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "platform-gui/headless/headless-backend.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "korvelan/tests/main-program/x11_dialog_steps.h"

// Xlib's macro would stand in the way of the backend's key press.
#undef KeyPress

namespace NER::korvelan_x11 {

// The characters a typed folder has: the virtual key the headless backend is given for each.
inline UINT KeyOf(char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<UINT>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return static_cast<UINT>(c);
    if (c == '/')
        return 0xBF; // VK_OEM_2
    return 0xBD;     // VK_OEM_MINUS
}

// The local kind's row of the browse dialog's kind list.
inline ClientRect LocalKindRow(CBrowseFsDlg10& dlg, HWND top) {
    const int nKind = KrFindFileSysIndexByUrl(u"file://x");
    for (POSITION pos = dlg.m_pKindList->m_mapRowKind.GetStartPosition(); pos != nullptr;) {
        auto* pair = dlg.m_pKindList->m_mapRowKind.GetNext(pos);
        if (pair->m_value != nKind)
            continue;
        const CNerUIRect r = dlg.m_pKindList->GetRowElement(pair->m_key, 0)->GetRect();
        RECT screen{r.left, r.top, r.right, r.bottom};
        ::MapWindowPoints(dlg.m_pKindList->GetOwnWindow(), nullptr, reinterpret_cast<POINT*>(&screen), 2);
        return FromScreen(screen, top);
    }
    return {};
}

// The browse dialog's address as it shows it, and which window has the focus.
inline std::string AddressOf(CBrowseFsDlg10& dlg) {
    if (dlg.m_pConnPane == nullptr || dlg.m_pConnPane->m_pAddressEdit == nullptr)
        return "(none)";
    char16_t cls[64] = {};
    ::GetClassNameW(::GetFocus(), cls, 64);
    return "'" + TextOf(dlg.m_pConnPane->m_pAddressEdit->GetOwnWindow()) + "', the focus on a " +
           jobstest::Utf8(CStringW(cls)) +
           (::GetFocus() == dlg.m_pConnPane->m_pAddressEdit->GetOwnWindow() ? " (the address)" : "");
}

// The keys, to the browse dialog on the X server whose address has the focus, that put the text
// in the place of the address's characters (End, as many BackSpaces), before Enter.
inline void TypeAddress(const std::string& dialog, int addressLength, const std::string& text) {
    NER::gui::test::RunCommand("xdotool key --window " + dialog + " End");
    for (int n = addressLength; n > 0; --n)
        NER::gui::test::RunCommand("xdotool key --window " + dialog + " BackSpace");
    NER::gui::test::RunCommand("xdotool type --window " + dialog + " --delay 20 " + Quote(text));
}

// While it stands, the browse dialogs the main window opens run as the program runs them and the
// one showing is kept where the headless steps at its idles reach it (null otherwise).
class KeptBrowseDialog {
public:
    KeptBrowseDialog() : m_old(KrSetBrowseDialogRunnerForTesting(&Run)) {}
    ~KeptBrowseDialog() { KrSetBrowseDialogRunnerForTesting(m_old); }
    KeptBrowseDialog(const KeptBrowseDialog&) = delete;
    KeptBrowseDialog& operator=(const KeptBrowseDialog&) = delete;

    static CBrowseFsDlg10* Shown() { return s_pShown; }

private:
    static INT_PTR Run(CBrowseFsDlg10& dlg, HWND hOwner) {
        s_pShown = &dlg;
        LoopTicker ticker;
        const INT_PTR r = dlg.DoModal(hOwner);
        s_pShown = nullptr;
        return r;
    }
    static inline CBrowseFsDlg10* s_pShown = nullptr;
    KrBrowseDialogRunner m_old;
};

// The steps, at a browse dialog's idles, to a local folder: the local kind's row clicked on the
// kinds page; the address clicked once the folders page shows it; the keys (End, the address's
// characters taken back, the folder, Enter) once the click took the focus; OK once the folder is
// listed. Each step waits for what the one before began (a listing on the view's own thread).
// The places go into rects as "<side>-kind", "<side>-address", "<side>-tree" and "<side>-ok",
// the address's length before the keys into addressLength; the picture is asked for as
// "<side>-kinds" and "<side>-folders" before the clicks on those pages.
class HeadlessBrowseSteps {
public:
    using Picture = std::function<void(HWND, const std::string&)>;
    HeadlessBrowseSteps(NER::gui::CNerHeadlessBackend& backend, std::map<std::string, ClientRect>& rects,
                        Picture picture = {})
        : m_backend(backend), m_rects(rects), m_picture(std::move(picture)) {}

    // One idle of the dialog, which is to go to the folder; the side names the places.
    void Step(HWND hDialog, CBrowseFsDlg10& dlg, const std::string& side, const std::string& folder,
              int& addressLength) {
        if (hDialog != m_hDialog) {
            m_hDialog = hDialog;
            m_nStage = -1;
            NextStage();
        }
        ++m_nIdle;
        // The view lists on a thread of its own: room for it.
        ::usleep(1000);
        if (m_nIdle < 40 || dlg.IsBusy())
            return;
        if (m_nStage == 0 && dlg.GetShownPage() == kKrBrowsePageKinds) {
            m_rects[side + "-kind"] = LocalKindRow(dlg, hDialog);
            Take(hDialog, side + "-kinds");
            HeadlessClick(m_backend, hDialog, m_rects[side + "-kind"]);
            NextStage();
        } else if (m_nStage == 1 && dlg.GetShownPage() == kKrBrowsePageFolders &&
                   dlg.m_pConnPane != nullptr && dlg.m_pConnPane->m_pAddressEdit != nullptr) {
            HWND edit = dlg.m_pConnPane->m_pAddressEdit->GetOwnWindow();
            m_rects[side + "-address"] = RectIn(edit, hDialog);
            addressLength = ::GetWindowTextLengthW(edit);
            HeadlessClick(m_backend, hDialog, m_rects[side + "-address"]);
            NextStage();
        } else if (m_nStage == 2) {
            m_backend.KeyPress(VK_END);
            for (int n = addressLength; n > 0; --n)
                m_backend.KeyPress(VK_BACK);
            for (char c : folder)
                m_backend.KeyPress(KeyOf(c), std::u16string(1, static_cast<char16_t>(c)));
            m_backend.KeyPress(VK_RETURN, u"\r");
            NextStage();
        } else if (m_nStage == 3) {
            const CStringW wanted(::NerPathFromBytes(folder).c_str());
            HTREEITEM ht = dlg.m_tree.FindItemByPath(dlg.m_sRootUrl, wanted);
            if (ht == nullptr || !dlg.m_tree.IsListed(ht))
                return;
            Take(hDialog, side + "-folders");
            m_rects[side + "-tree"] = RectIn(dlg.m_tree.m_hWnd, hDialog);
            m_rects[side + "-ok"] = RectIn(dlg.m_pOkButton->GetOwnWindow(), hDialog);
            HeadlessClick(m_backend, hDialog, m_rects[side + "-ok"]);
            NextStage();
        }
    }
    int Stage() const { return m_nStage; }
    // A step that never came: the dialog is to be ended, so that the test fails rather than hangs.
    bool Stuck() const { return std::chrono::steady_clock::now() - m_stageStart > std::chrono::seconds(30); }
    // What the report of a stuck dialog says of it.
    static std::string Describe(CBrowseFsDlg10& dlg) {
        return " on the page " + std::to_string(dlg.GetShownPage()) + (dlg.IsBusy() ? ", busy" : "") +
               ", at " + jobstest::Utf8(dlg.m_CurConn.m_Eff_Conn.m_sUrl) + ", the address " + AddressOf(dlg);
    }

private:
    void NextStage() {
        ++m_nStage;
        m_nIdle = 0;
        m_stageStart = std::chrono::steady_clock::now();
    }
    void Take(HWND hDialog, const std::string& point) {
        if (m_picture)
            m_picture(hDialog, point);
    }

    NER::gui::CNerHeadlessBackend& m_backend;
    std::map<std::string, ClientRect>& m_rects;
    Picture m_picture;
    HWND m_hDialog = nullptr;
    int m_nStage = 0, m_nIdle = 0;
    std::chrono::steady_clock::time_point m_stageStart = std::chrono::steady_clock::now();
};

} // namespace NER::korvelan_x11
