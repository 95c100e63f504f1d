// The dialogs scene: a demo dialog made from an in-memory template with the layer's buttons,
// statics, a combo box, a progress bar and an up-down control in their states, driven from the
// keyboard (Tab, an arrow in the radio group, Space on a check box, a mnemonic, the combo box's
// list opened with F4 and an item chosen, the up-down's arrow keys in its buddy), then a message
// box over it answered with Escape. Its log lists the notifications the dialog received; its
// snapshots are the dialog before and after the keys, the dialog with the combo box's list
// open (the list's own surface laid over it where it shows) and the message box. A job's
// context menu pops up beside it, walked with keys, its own snapshot taken while it shows.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "demos/gui/scenes.h"
#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/dialogs/dialog-template.h"
#include "platform-gui/headless/headless-backend.h"
#include "windows-gui/atl/atl-menu.h"
#include "windows-gui/atl/atl-windowimpl.h"

namespace KrGuiDemo {

namespace {

using NER::gui::CNerDialogTemplate;
using NER::gui::CNerHeadlessBackend;
using NER::gui::NerDialogTemplateInfo;
using NER::gui::NerImage;

// Joined into the dialog's own style and into each item's, because an item without WS_VISIBLE is
// created hidden.
constexpr DWORD V = WS_VISIBLE;

// Items are created in the order they are added, and that order is also the Tab order and the
// order a mnemonic is searched in. Moving a line changes where the scene's scripted keys land.
// Coordinates are in dialog units, not pixels.
CNerDialogTemplate DemoTemplate() {
    NerDialogTemplateInfo info;
    // Centred on the screen, all of it shows (at the template's place its caption would be
    // above the screen's top, the place naming the client area).
    info.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | V;
    info.x = 10;
    info.y = 10;
    info.cx = 260;
    info.cy = 190;
    info.title = u"Korvelan \u2014 dialogs scene";
    info.pointSize = 8;
    info.face = u"MS Shell Dlg";
    CNerDialogTemplate t(info);
    t.Add(V | BS_GROUPBOX, 7, 7, 120, 96, kGroup, u"Button", u"&Options");
    t.Add(V | WS_TABSTOP | BS_AUTOCHECKBOX, 14, 20, 100, 10, kCheck, u"Button", u"&Keep deleted files");
    t.Add(V | WS_TABSTOP | BS_AUTOCHECKBOX, 14, 32, 100, 10, kChecked, u"Button", u"Compare &contents");
    t.Add(V | WS_TABSTOP | BS_AUTO3STATE, 14, 44, 100, 10, kThreeState, u"Button", u"&Mixed state");
    t.Add(V | WS_DISABLED | BS_AUTOCHECKBOX, 14, 56, 100, 10, kDisabledCheck, u"Button", u"Disabled");
    // WS_GROUP opens the radio group here and the one on the push-like box closes it, so the arrow
    // keys stay among these three. Only the first has WS_TABSTOP, so Tab enters the group at one
    // place.
    t.Add(V | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 14, 70, 50, 10, kRadio1, u"Button", u"&Left");
    t.Add(V | BS_AUTORADIOBUTTON, 66, 70, 50, 10, kRadio2, u"Button", u"&Right");
    t.Add(V | WS_DISABLED | BS_AUTORADIOBUTTON, 14, 84, 50, 10, kRadio3, u"Button", u"Both");
    t.Add(V | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX | BS_PUSHLIKE, 66, 84, 54, 14, kPushLike, u"Button",
          u"&Push-like");
    t.Add(V | SS_LEFT, 134, 10, 118, 8, kLeft, u"Static", u"Left text that wraps at words");
    t.Add(V | SS_CENTER, 134, 22, 118, 8, kCentre, u"Static", u"Centred text");
    t.Add(V | SS_RIGHT, 134, 34, 118, 8, kRight, u"Static", u"Right text");
    t.Add(V | SS_LEFT | SS_PATHELLIPSIS, 134, 46, 118, 8, kPath, u"Static",
          u"/home/user/Documents/Projects/very/long/path/report.txt");
    t.Add(V | SS_ICON, 134, 60, 21, 20, kIcon, u"Static").titleOrdinal = 32516; // IDI_ASTERISK
    t.Add(V | SS_LEFT | SS_SUNKEN, 160, 62, 92, 12, kSunken, u"Static", u"Sunken label");
    t.Add(V | SS_ETCHEDHORZ, 7, 110, 246, 2, kEtched, u"Static");
    // A static cannot take the focus, so its mnemonic passes on to the control that follows it.
    // Each label here therefore stands just before the control it names.
    t.Add(V | SS_LEFT, 7, 120, 40, 8, kName, u"Static", u"&Name:");
    t.Add(V | WS_TABSTOP | BS_PUSHBUTTON | BS_MULTILINE, 50, 118, 80, 24, kMultiLine, u"Button",
          u"A push button with two lines");
    t.Add(V | SS_LEFT, 134, 84, 30, 8, kKindLabel, u"Static", u"&Kind:");
    // For a drop-down combo box the height of 80 covers the opened list as well as the closed
    // field.
    t.Add(V | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 166, 82, 86, 80, kKind, u"ComboBox");
    // The group box's "&Options" uses the letter O too. The search for a mnemonic starts after the
    // focused control, so from the combo box Alt+O meets this label first.
    t.Add(V | SS_LEFT, 134, 122, 30, 8, kCopiesLabel, u"Static", u"C&opies:");
    t.Add(V | WS_TABSTOP | ES_AUTOHSCROLL, 166, 120, 46, 12, kCopies, u"Edit", u"", WS_EX_CLIENTEDGE);
    // UDS_AUTOBUDDY takes the control just before this one as the buddy, so it must directly
    // follow the edit. UDS_ALIGNRIGHT then places it at the edit's right side, which is why its
    // own position is 0, 0. UDS_SETBUDDYINT writes the position into the edit and UDS_ARROWKEYS
    // makes Up and Down in the edit step it.
    t.Add(V | UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS, 0, 0, 10, 12, kCopiesArrows,
          u"msctls_updown32");
    t.Add(V, 134, 146, 118, 10, kProgress, u"msctls_progress32");
    t.Add(V | WS_TABSTOP | BS_DEFPUSHBUTTON | WS_GROUP, 94, 168, 50, 14, IDOK, u"Button", u"OK");
    t.Add(V | WS_TABSTOP | BS_PUSHBUTTON, 148, 168, 50, 14, IDCANCEL, u"Button", u"Cancel");
    t.Add(V | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, 202, 168, 50, 14, kApply, u"Button", u"&Apply");
    return t;
}

// What the dialog procedure needs from the running scene. It lives on the stack of
// RenderDialogsScene and is reached through g_scene; the log and the backend are borrowed, not
// owned.
struct SceneState {
    std::ostream* log = nullptr;
    CNerHeadlessBackend* backend = nullptr;
    NerImage box;
    // True once the message box's pixels are in box. It also steers WM_ENTERIDLE: while false the
    // box is captured and given Escape, afterwards it is destroyed.
    bool boxShot = false;
    HWND dialog = nullptr;
};
// Set only while RenderDialogsScene runs, since it points at a local of that function. Null means
// the dialog was made alone.
SceneState* g_scene = nullptr;
// Where the demo dialog made alone (CreateDemoDialog) logs its notifications; none when null.
std::ostream* g_dialogLog = nullptr;

// The scene's log wins over the one given to CreateDemoDialog. Null means that notifications are
// not logged.
std::ostream* DialogLog() {
    return g_scene != nullptr ? g_scene->log : g_dialogLog;
}

// Copies the pixels of the first surface whose title equals the window's text. Two windows with
// one title would be confused, and a title over 255 characters would be cut and match nothing. On
// failure the image is left as it was.
bool Snapshot(CNerHeadlessBackend& backend, HWND top, NerImage& image) {
    // The surface whose title is the window's.
    char16_t title[256] = {};
    GetWindowTextW(top, title, 256);
    for (NER::gui::NerSurfaceId id : backend.GetSurfaceIds()) {
        CNerHeadlessBackend::Surface s;
        if (!backend.GetSurface(id, s) || s.title != title)
            continue;
        NER::gui::NerSurfacePixels px;
        if (!NER::gui::NerGuiGetSurfacePixels(id, px))
            return false;
        // Held until the return, so the copy below runs under the layer's pixel lock.
        NER::gui::NerSurfacePixelsLock hold;
        image.width = px.width;
        image.height = px.height;
        const auto* p = reinterpret_cast<const uint32_t*>(px.data);
        // Rows are taken as packed, with no padding between them. The cast comes before the
        // multiplication so that the product is computed as size_t, not int.
        image.argb.assign(p, p + static_cast<size_t>(px.width) * px.height);
        return true;
    }
    return false;
}

// Lays the open combo box's list, a surface of its own, over the dialog's snapshot where it
// shows on the screen.
bool OverlayList(CNerHeadlessBackend& backend, HWND dialog, NerImage& image) {
    // GetComboBoxInfo fails unless cbSize is set beforehand. It is the way to the list's window,
    // which is not a child of the dialog.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(GetDlgItem(dialog, kKind), &info) || !IsWindowVisible(info.hwndList))
        return false;
    // Both rectangles are in screen coordinates, so their difference is the list's place within
    // the dialog's picture. With the dialog's left at 100 and the list's at 380, the list's column
    // 0 goes to column 280.
    RECT list, top;
    GetWindowRect(info.hwndList, &list);
    GetWindowRect(dialog, &top);
    for (NER::gui::NerSurfaceId id : backend.GetSurfaceIds()) {
        CNerHeadlessBackend::Surface s;
        // Found by class and visibility, as the surface of a closed list may still exist.
        if (!backend.GetSurface(id, s) || s.desc.className != u"ComboLBox" || !s.visible)
            continue;
        NER::gui::NerSurfacePixels px;
        if (!NER::gui::NerGuiGetSurfacePixels(id, px))
            return false;
        NER::gui::NerSurfacePixelsLock hold;
        const auto* p = reinterpret_cast<const uint32_t*>(px.data);
        for (int y = 0; y < px.height; ++y)
            for (int x = 0; x < px.width; ++x) {
                int tx = list.left - top.left + x, ty = list.top - top.top + y;
                // The list may hang out past the dialog's edge. Such pixels are dropped and the
                // picture keeps the dialog's size.
                if (tx >= 0 && ty >= 0 && tx < image.width && ty < image.height)
                    image.argb[static_cast<size_t>(ty) * image.width + tx] =
                        p[static_cast<size_t>(y) * px.width + x];
            }
        return true;
    }
    return false;
}

// Reads at most 31 characters and narrows each by a cast, which keeps ASCII such as the digits in
// the copies field but mangles other text.
std::string NerText(HWND h) {
    char16_t buf[32] = {};
    GetWindowTextW(h, buf, 32);
    std::string out;
    for (char16_t* c = buf; *c != 0; ++c)
        out += static_cast<char>(*c);
    return out;
}

// Names for the log. A control without a case here, such as kApply, shows as "?", and so does id 0
// when no control has the focus.
const char* NameOf(int id) {
    switch (id) {
    case kCheck:
        return "keep deleted files";
    case kChecked:
        return "compare contents";
    case kThreeState:
        return "mixed state";
    case kRadio1:
        return "left";
    case kRadio2:
        return "right";
    case kPushLike:
        return "push-like";
    case kMultiLine:
        return "two-line button";
    case kKind:
        return "kind";
    case kCopies:
        return "copies";
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    default:
        return "?";
    }
}

// The dialog procedure: it fills the controls, logs what they report and, while a message box runs
// over the dialog, acts as the scene's hand on that box.
INT_PTR DemoProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        for (const char16_t* kind : {u"Two-way sync", u"Mirror left to right", u"Mirror right to left",
                                     u"Backup with versions", u"Move new files"})
            SendDlgItemMessageW(h, kKind, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kind));
        // The list is not sorted, so index 0 is "Two-way sync", the first string added. Setting
        // the selection by message sends no CBN_SELCHANGE, so the log stays free of it.
        SendDlgItemMessageW(h, kKind, CB_SETCURSEL, 0, 0);
        // The range goes first because a position is held within it. With 1 as the lower and 9 as
        // the upper limit the Up key raises the value, and the starting 3 also appears in the
        // buddy edit.
        SendDlgItemMessageW(h, kCopiesArrows, UDM_SETRANGE32, 1, 9);
        SendDlgItemMessageW(h, kCopiesArrows, UDM_SETPOS32, 0, 3);
        // The bar keeps its default range of 0 to 100, so 60 fills six tenths of it.
        SendDlgItemMessageW(h, kProgress, PBM_SETPOS, 60, 0);
        // CheckDlgButton sets the state without a BN_CLICKED, so these starting states leave no
        // lines in the log.
        CheckDlgButton(h, kChecked, BST_CHECKED);
        CheckDlgButton(h, kThreeState, BST_INDETERMINATE);
        CheckDlgButton(h, kDisabledCheck, BST_CHECKED);
        CheckDlgButton(h, kRadio1, BST_CHECKED);
        CheckDlgButton(h, kPushLike, BST_CHECKED);
        // TRUE leaves the first focus to the dialog manager, which gives it to the first tab stop,
        // the "Keep deleted files" box. The scripted Tabs count from there.
        return TRUE;
    case WM_COMMAND:
        // No command ends the dialog, not even OK or Cancel. They are only logged, and whoever
        // created the dialog destroys it.
        if (DialogLog() == nullptr)
            return TRUE;
        // The control is told apart before its code is read, because each control class numbers
        // its notification codes for itself.
        if (LOWORD(wp) == kKind) {
            const char* code = HIWORD(wp) == CBN_DROPDOWN    ? "CBN_DROPDOWN"
                               : HIWORD(wp) == CBN_SELENDOK  ? "CBN_SELENDOK"
                               : HIWORD(wp) == CBN_CLOSEUP   ? "CBN_CLOSEUP"
                               : HIWORD(wp) == CBN_SELCHANGE ? "CBN_SELCHANGE"
                                                             : nullptr;
            // Other combo box codes, such as those for the focus, stay null and are not logged.
            // The item is read back at this moment, so each line shows the selection as it stood
            // when the notification came.
            if (code != nullptr)
                *DialogLog() << "WM_COMMAND " << code << " kind, item "
                             << SendDlgItemMessageW(h, kKind, CB_GETCURSEL, 0, 0) << "\n";
        } else if (HIWORD(wp) == BN_CLICKED) {
            *DialogLog() << "WM_COMMAND BN_CLICKED " << NameOf(LOWORD(wp)) << ", check "
                         << IsDlgButtonChecked(h, LOWORD(wp)) << "\n";
        }
        return TRUE;
    case WM_NOTIFY: {
        // Every WM_NOTIFY structure begins with an NMHDR, so hdr.code can be read for any sender.
        // The fields after it are read only once the code shows that this is an up-down's.
        const auto* nm = reinterpret_cast<const NMUPDOWN*>(lp);
        if (DialogLog() != nullptr && nm->hdr.code == UDN_DELTAPOS)
            *DialogLog() << "WM_NOTIFY UDN_DELTAPOS copies " << nm->iPos << " " << nm->iDelta << "\n";
        // FALSE lets the up-down go on with the change; a nonzero result would refuse it.
        return FALSE;
    }
    case WM_VSCROLL:
        if (DialogLog() != nullptr && LOWORD(wp) == 4)
            *DialogLog() << "WM_VSCROLL copies " << static_cast<SHORT>(HIWORD(wp)) << "\n";
        return TRUE;
    case WM_DESTROY:
        // The stream belongs to the caller of CreateDemoDialog and may go away after the dialog,
        // so the pointer is dropped with the window.
        g_dialogLog = nullptr;
        return FALSE;
    // MessageBoxW runs its own loop and returns only when answered, so the scene cannot act after
    // the call. That loop sends this message to the owner when it has no input left, with the
    // box's window in lp.
    case WM_ENTERIDLE:
        // The message box runs over the dialog: its snapshot, then Escape answers it.
        if (g_scene != nullptr && !g_scene->boxShot) {
            // The picture comes before the key, since Escape closes the box. If the snapshot
            // fails, boxShot stays false and the next idle message tries again.
            g_scene->boxShot = Snapshot(*g_scene->backend, reinterpret_cast<HWND>(lp), g_scene->box);
            g_scene->backend->KeyPress(VK_ESCAPE);
        } else if (g_scene != nullptr) {
            DestroyWindow(reinterpret_cast<HWND>(lp)); // never wait for ever
        }
        return TRUE;
    default:
        return FALSE;
    }
}

// Empties the queue without waiting for more. IsDialogMessageW sees each message first and turns
// Tab, arrows and mnemonics into focus moves; what it has taken must not be dispatched again. With
// a null or destroyed dialog, messages are simply translated and dispatched.
void Pump(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        if (!IsWindow(dialog) || !IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
}

// One scripted keystroke, with its character in text and the modifier held down around it. Alt+P,
// for example, is Alt down, P pressed with "p", Alt up. The queue is pumped at the end so that the
// key has taken effect before the caller's next step looks at the dialog.
void Press(CNerHeadlessBackend& b, HWND dialog, UINT vk, const std::u16string& text = {}, UINT modifier = 0) {
    if (modifier != 0)
        b.Key(modifier, true);
    b.KeyPress(vk, text);
    if (modifier != 0)
        b.Key(modifier, false);
    Pump(dialog);
}

} // namespace

HWND CreateDemoDialog(std::ostream* log) {
    // Set before the window is created, because WM_INITDIALOG and other messages arrive inside the
    // create call.
    g_dialogLog = log;
    CNerDialogTemplate t = DemoTemplate();
    // A modeless dialog: the call returns at once, with null on failure, and the caller pumps its
    // messages and destroys it. The stream must live until WM_DESTROY.
    return CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, &DemoProc, 0);
}

// Appends the pictures in a fixed order with "dialogs" first, which RunDialogs relies on for its
// file names. A failed snapshot makes the result false, but the keys still run and the picture is
// appended empty.
bool RenderDialogsScene(std::vector<NamedImage>& images, std::ostream& log) {
    CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend))
        return false;
    SceneState state;
    state.log = &log;
    state.backend = &backend;
    // Must be in place before the dialog exists, as its procedure finds its log through this
    // pointer.
    g_scene = &state;
    bool ok = true;
    {
        HWND dialog = CreateDemoDialog(nullptr);
        ok = dialog != nullptr;
        if (ok) {
            Pump(dialog);
            log << "focus on " << NameOf(GetDlgCtrlID(GetFocus())) << "\n";
            NerImage before;
            ok = Snapshot(backend, dialog, before);
            images.push_back({"dialogs", before});
            // Tab to the next box, Space on it, Tab to the radios, Right to the other one, the
            // push-like box by its mnemonic.
            Press(backend, dialog, VK_TAB);
            // "Compare contents" starts checked, so Space clears it and the log shows check 0.
            Press(backend, dialog, VK_SPACE, u" ");
            // The first Tab reaches "Mixed state". The second skips the disabled box and lands on
            // "Left", the radio group's tab stop.
            Press(backend, dialog, VK_TAB);
            Press(backend, dialog, VK_TAB);
            // Moving to an auto radio button with an arrow also checks it, so "Left" loses its
            // mark.
            Press(backend, dialog, VK_RIGHT);
            Press(backend, dialog, 'P', u"p", VK_MENU);
            Press(backend, dialog, VK_TAB);
            // From the push-like box Tab passes the statics, which are not tab stops, and reaches
            // the two-line button.
            log << "focus on " << NameOf(GetDlgCtrlID(GetFocus())) << "\n";
            // The combo box by its label's mnemonic, its list opened with F4, two items down.
            Press(backend, dialog, 'K', u"k", VK_MENU);
            log << "focus on " << NameOf(GetDlgCtrlID(GetFocus())) << "\n";
            // The selection starts at index 0, so two Downs leave it at 2, "Mirror right to left",
            // with the list still open for the picture.
            Press(backend, dialog, VK_F4);
            Press(backend, dialog, VK_DOWN);
            Press(backend, dialog, VK_DOWN);
            NerImage open;
            // After an earlier failure the && skips both calls, and the picture stays empty.
            ok = ok && Snapshot(backend, dialog, open) && OverlayList(backend, dialog, open);
            images.push_back({"dialogs-combo", open});
            // While its list is open the combo box takes Return for itself, so the key chooses the
            // item and does not press the default button OK.
            Press(backend, dialog, VK_RETURN, u"\r");
            // The up-down's buddy by its label's mnemonic, one step up by the arrow key.
            Press(backend, dialog, 'O', u"o", VK_MENU);
            // The up-down goes from 3 to 4 and writes it into the edit, where the next line reads
            // it.
            Press(backend, dialog, VK_UP);
            log << "copies " << NerText(GetDlgItem(dialog, kCopies)) << "\n";
            NerImage after;
            ok = ok && Snapshot(backend, dialog, after);
            images.push_back({"dialogs-keys", after});
            // Blocks until WM_ENTERIDLE in DemoProc has taken the picture and pressed Escape. As
            // the box has a Cancel button, Escape answers IDCANCEL, which is 2.
            int answer = MessageBoxW(dialog, u"Synchronise the job now?\nThe changes are copied both ways.",
                                     u"Korvelan", MB_YESNOCANCEL | MB_ICONQUESTION);
            log << "message box answered " << answer << "\n";
            ok = ok && state.boxShot;
            images.push_back({"messagebox", state.box});
            // The window has to go before the layer is shut down. The pump then clears what is
            // left in the queue, with no dialog to offer it to.
            DestroyWindow(dialog);
            Pump(nullptr);
        }
    }
    // Cleared before state goes out of scope, so no later dialog follows a dangling pointer.
    g_scene = nullptr;
    NER::gui::NerGuiShutdown();
    return ok;
}

namespace {

// --- the popup menu -------------------------------------------------------------------------

enum : UINT {
    // Ids start above 0 because TrackPopupMenuEx with TPM_RETURNCMD returns 0 when nothing was
    // chosen.
    kMenuSync = 301,
    kMenuAnalyse,
    kMenuLog,
    kMenuDocuments,
    kMenuPhotos,
    kMenuDelete,
    kMenuProperties,
};

// An unknown id gives "?", which is also what the log shows for the 0 of a menu closed without a
// choice.
const char* MenuItemName(UINT id) {
    switch (id) {
    case kMenuSync:
        return "Synchronise";
    case kMenuAnalyse:
        return "Analyse";
    case kMenuLog:
        return "Show log";
    case kMenuDocuments:
        return "Documents";
    case kMenuPhotos:
        return "Photos";
    case kMenuDelete:
        return "Delete job";
    case kMenuProperties:
        return "Properties";
    default:
        return "?";
    }
}

// A round green mark with a soft edge for the first item, the default one: a 32-bit bitmap
// whose alpha the menu blends (premultiplied, as AlphaBlend takes it).
HBITMAP MakeMark() {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 16;
    // A negative height makes the bitmap top-down, so row y of the loop is row y of the picture.
    bi.bmiHeader.biHeight = -16;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bmp == nullptr)
        return nullptr;
    // The pixel memory belongs to the bitmap and goes with it. The caller owns the bitmap and must
    // delete it.
    auto* px = static_cast<uint32_t*>(bits);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The centre 7.5 lies between pixels 7 and 8, the middle of the range 0 to 15.
            double d = std::hypot(x - 7.5, y - 7.5);
            // Fully opaque up to a distance of 5.5 and empty from 6.5, with a ramp one pixel wide
            // between. Pixel (2, 7) lies about 5.52 away, so a is about 0.98 and its alpha 249.
            double a = std::clamp(6.5 - d, 0.0, 1.0);
            // Scales the colours by the same factor as the alpha, which is what premultiplied
            // means: no colour exceeds its pixel's alpha.
            auto c = [a](int v) { return static_cast<uint32_t>(std::lround(v * a)); };
            px[y * 16 + x] = c(255) << 24 | c(0x2e) << 16 | c(0x8b) << 8 | c(0x57);
        }
    return bmp;
}

// The window the menu belongs to: it logs the menu loop's messages and, each time the loop waits
// for input, runs the next step of the scene's script.
class CMenuOwnerWindow : public CWindowImpl<CMenuOwnerWindow, CWindow, CFrameWinTraits> {
public:
    DECLARE_WND_CLASS_EX(u"KrDemoMenuOwner", 0, COLOR_3DFACE)
    BEGIN_MSG_MAP(CMenuOwnerWindow)
    MESSAGE_HANDLER(WM_ENTERMENULOOP, OnMenuLoop)
    MESSAGE_HANDLER(WM_EXITMENULOOP, OnMenuLoop)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
    MESSAGE_HANDLER(WM_UNINITMENUPOPUP, OnUninitMenuPopup)
    MESSAGE_HANDLER(WM_MENUSELECT, OnMenuSelect)
    MESSAGE_HANDLER(WM_ENTERIDLE, OnEnterIdle)
    END_MSG_MAP()

    std::ostream* m_log = nullptr;
    // The top menu's handle, borrowed and used only for comparison. It must be set before the menu
    // is tracked, or its messages would be logged under the other name.
    HMENU m_menu = nullptr;
    // One step runs for each idle wait, so the menu has handled a step's keys before the next one
    // starts. The steps refer to locals of RenderDialogsPopupMenu and are of use only while it
    // runs.
    std::vector<std::function<void()>> m_script;
    size_t m_step = 0;

private:
    // Any handle other than m_menu is named "recent jobs", which holds as long as the menu has
    // just that one submenu.
    const char* MenuName(WPARAM menu) const {
        return reinterpret_cast<HMENU>(menu) == m_menu ? "job menu" : "recent jobs";
    }
    LRESULT OnMenuLoop(UINT msg, WPARAM wp, LPARAM, BOOL&) {
        *m_log << (msg == WM_ENTERMENULOOP ? "WM_ENTERMENULOOP" : "WM_EXITMENULOOP")
               << (wp != 0 ? " popup" : " bar") << "\n";
        return 0;
    }
    LRESULT OnInitMenuPopup(UINT, WPARAM wp, LPARAM lp, BOOL&) {
        // Asks the system whether a menu is active at this moment. If the call fails, the flags
        // stay 0 and the line reads "not in menu mode".
        GUITHREADINFO gti{};
        gti.cbSize = sizeof gti;
        GetGUIThreadInfo(0, &gti);
        *m_log << "WM_INITMENUPOPUP " << MenuName(wp) << " at " << LOWORD(lp)
               << ((gti.flags & GUI_INMENUMODE) != 0 ? ", in menu mode" : ", not in menu mode") << "\n";
        return 0;
    }
    LRESULT OnUninitMenuPopup(UINT, WPARAM wp, LPARAM, BOOL&) {
        *m_log << "WM_UNINITMENUPOPUP " << MenuName(wp) << "\n";
        return 0;
    }
    LRESULT OnMenuSelect(UINT, WPARAM wp, LPARAM lp, BOOL&) {
        // The closing message has all flag bits set, MF_POPUP among them, so it must be tested
        // before the popup case. For an item that opens a submenu the low word is its index, not
        // an id, hence the fixed name there.
        if (HIWORD(wp) == 0xFFFF && lp == 0)
            *m_log << "WM_MENUSELECT none\n";
        else if ((HIWORD(wp) & MF_POPUP) != 0)
            *m_log << "WM_MENUSELECT Recent jobs\n";
        else
            *m_log << "WM_MENUSELECT " << MenuItemName(LOWORD(wp))
                   << ((HIWORD(wp) & MF_GRAYED) != 0 ? " (greyed)" : "") << "\n";
        return 0;
    }
    LRESULT OnEnterIdle(UINT, WPARAM wp, LPARAM, BOOL&) {
        // Dialogs and message boxes send WM_ENTERIDLE too, with another code; the script is for
        // menus alone.
        if (wp != MSGF_MENU)
            return 0;
        if (m_step >= m_script.size()) {
            EndMenu(); // never wait for ever
            return 0;
        }
        // The index moves on before the step is called, so an idle message arriving during the
        // step would not run it twice.
        m_script[m_step++]();
        PostMessage(WM_NULL); // wakes the loop even when the step gave it nothing to read
        return 0;
    }
};

// A menu's window is found by its kind and visibility. The first match wins, so this is meant for
// the moment when just one popup is open.
bool SnapshotPopup(CNerHeadlessBackend& backend, NerImage& image) {
    for (NER::gui::NerSurfaceId id : backend.GetSurfaceIds()) {
        CNerHeadlessBackend::Surface s;
        if (!backend.GetSurface(id, s) || s.desc.kind != NER::gui::NerSurfaceKind::Popup || !s.visible)
            continue;
        NER::gui::NerSurfacePixels px;
        if (!NER::gui::NerGuiGetSurfacePixels(id, px))
            return false;
        NER::gui::NerSurfacePixelsLock hold;
        image.width = px.width;
        image.height = px.height;
        const auto* p = reinterpret_cast<const uint32_t*>(px.data);
        image.argb.assign(p, p + static_cast<size_t>(px.width) * px.height);
        return true;
    }
    return false;
}

} // namespace

bool RenderDialogsPopupMenu(NamedImage& shot, std::ostream& log) {
    CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend))
        return false;
    bool ok = false;
    {
        CMenuOwnerWindow owner;
        owner.m_log = &log;
        RECT r{60, 60, 60 + 420, 60 + 300};
        owner.Create(nullptr, &r, u"Korvelan \u2014 popup menu", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        ::SetActiveWindow(owner.m_hWnd);
        // Lets the window finish its creation, activation and first paint before the menu's loop
        // begins.
        Pump(nullptr);

        HBITMAP mark = MakeMark();
        WTL::CMenu menu, recent;
        recent.CreatePopupMenu();
        recent.AppendMenu(MF_STRING, kMenuDocuments, u"&Documents");
        recent.AppendMenu(MF_STRING, kMenuPhotos, u"&Photos");
        menu.CreatePopupMenu();
        menu.AppendMenu(MF_STRING, kMenuSync, u"&Synchronise\tF5");
        menu.AppendMenu(MF_STRING, kMenuAnalyse, u"&Analyse\tShift+F5");
        menu.AppendMenu(MF_SEPARATOR);
        menu.AppendMenu(MF_STRING | MF_CHECKED, kMenuLog, u"Show &log");
        menu.AppendMenu(MF_STRING, recent.Detach(), u"&Recent jobs"); // the menu owns it now
        menu.AppendMenu(MF_SEPARATOR);
        menu.AppendMenu(MF_STRING | MF_GRAYED, kMenuDelete, u"&Delete job\tDel");
        menu.AppendMenu(MF_STRING, kMenuProperties, u"&Properties");
        MENUITEMINFOW mi{};
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_BITMAP;
        mi.hbmpItem = mark;
        // TRUE means that 0 is a position, the first item. The call after it names the same item
        // by its id instead.
        menu.SetMenuItemInfo(0, TRUE, &mi);
        menu.SetMenuDefaultItem(kMenuSync);
        owner.m_menu = menu;

        // Down twice to Analyse (the snapshot), Up twice wraps round to the last item, once more
        // to the greyed one, the mnemonic opens Recent jobs at its first item, Down and Enter
        // choose Photos.
        bool shotTaken = false;
        owner.m_script = {
            [&] { backend.KeyPress(VK_DOWN); },
            [&] { backend.KeyPress(VK_DOWN); },
            [&] {
                // The picture comes before the two Up keys, which take the selection away from
                // Analyse.
                shotTaken = SnapshotPopup(backend, shot.image);
                backend.KeyPress(VK_UP);
                backend.KeyPress(VK_UP);
            },
            [&] { backend.KeyPress(VK_UP); },
            [&] { backend.KeyPress('R', u"r"); },
            [&] { backend.KeyPress(VK_DOWN); },
            [&] { backend.KeyPress(VK_RETURN); },
        };
        // Runs the menu's own loop and returns when it closes. OnEnterIdle feeds the script from
        // inside this call, and TPM_RETURNCMD returns the chosen id instead of posting a
        // WM_COMMAND.
        UINT chosen =
            static_cast<UINT>(menu.TrackPopupMenuEx(TPM_RETURNCMD | TPM_LEFTALIGN, 180, 120, owner));
        log << "the menu answered " << MenuItemName(chosen) << "\n";
        GUITHREADINFO gti{};
        gti.cbSize = sizeof gti;
        GetGUIThreadInfo(0, &gti);
        log << ((gti.flags & GUI_INMENUMODE) != 0 ? "still in menu mode" : "out of menu mode") << "\n";
        shot.name = "popup-menu";
        // Ending on Photos shows that every key reached its item, as one lost key would lead to
        // another choice or none.
        ok = shotTaken && chosen == kMenuPhotos;
        // Destroying the menu also destroys the Recent jobs submenu attached to it. The bitmap is
        // not the menu's, so it is deleted separately, after the menu that shows it is gone.
        menu.DestroyMenu();
        DeleteObject(reinterpret_cast<HGDIOBJ>(mark));
        owner.DestroyWindow();
        Pump(nullptr);
    }
    NER::gui::NerGuiShutdown();
    return ok;
}

// Runs the two scenes in turn, each starting and shutting down the layer for itself, and returns
// an exit code. Pictures are written only after both have succeeded.
int RunDialogs(std::ostream& out, const std::string& pngPath) {
    std::vector<NamedImage> images;
    if (!RenderDialogsScene(images, out)) {
        std::cerr << "kr-gui-demo: the dialogs scene did not run\n";
        return 1;
    }
    NamedImage popup;
    if (!RenderDialogsPopupMenu(popup, out)) {
        std::cerr << "kr-gui-demo: the dialogs scene's popup menu did not run\n";
        return 1;
    }
    images.push_back(popup);
    // The first snapshot goes to pngPath, the others beside it under their names.
    std::string dir = pngPath.substr(0, pngPath.find_last_of('/') + 1);
    for (size_t i = 0; i < images.size(); ++i) {
        if (pngPath.empty())
            break;
        // For "out/a.png" the popup menu goes to "out/popup-menu.png". Without a slash
        // find_last_of gives npos, npos + 1 wraps to 0, and the folder part is empty.
        std::string path = i == 0 ? pngPath : dir + images[i].name + ".png";
        if (!NER::gui::WritePngFile(images[i].image, path)) {
            std::cerr << "kr-gui-demo: cannot write " << path << "\n";
            return 1;
        }
        out << "snapshot " << images[i].name << " " << images[i].image.width << "x" << images[i].image.height
            << " in " << path << "\n";
    }
    return 0;
}

} // namespace KrGuiDemo
