// A dialog of 100 controls made from an in-memory template, laid out in dialog units and
// destroyed, against its peer in the same run: the same windows made with CreateWindowExW at the
// same pixel places, with the same font, and destroyed. The goal: within 1.3x of the peer.
// Best of five runs of 100 dialogs each, on the headless backend.
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/dialogs/dialog-template.h"
#include "platform-gui/headless/headless-backend.h"

namespace {

using Clock = std::chrono::steady_clock;
using NER::gui::CNerDialogTemplate;
using NER::gui::NerDialogTemplateInfo;

// The template is turned into one probe dialog first, and the frame, font, styles, texts and pixel
// rectangles read back from it become the peer's input. Both sides therefore make the same
// windows, and the peer is spared only the reading of the template and the conversion of dialog
// units. After that, main alternates the two runs and compares the fastest time of each.
constexpr int kDialogs = 100;

// Lays the controls out in 4 columns and 25 rows. The column also picks the kind, so each column
// holds one sort of control: i = 6 is a radio button at x = 5 + 2 * 98 = 201, y = 5 + 1 * 11 = 16,
// with ID 1006. The last one, i = 99, ends at 389 by 279, within the 400 by 300 dialog.
CNerDialogTemplate HundredControls() {
    NerDialogTemplateInfo info;
    // Without WS_VISIBLE the dialog stays hidden, so showing it is not part of the time.
    info.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    info.cx = 400;
    info.cy = 300;
    info.title = u"Bench";
    // Dialog units scale with the font, so changing the size or face also moves every control's
    // pixel place.
    info.pointSize = 8;
    info.face = u"MS Shell Dlg";
    CNerDialogTemplate t(info);
    for (int i = 0; i < 100; ++i) {
        short x = static_cast<short>(5 + (i % 4) * 98), y = static_cast<short>(5 + (i / 4) * 11);
        DWORD kind = i % 4;
        if (kind == 0)
            t.Add(WS_VISIBLE | SS_LEFT, x, y, 90, 8, static_cast<DWORD>(1000 + i), u"Static", u"&Label text");
        else if (kind == 1)
            t.Add(WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, x, y, 90, 10, static_cast<DWORD>(1000 + i),
                  u"Button", u"Check box");
        else if (kind == 2)
            t.Add(WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON, x, y, 90, 10, static_cast<DWORD>(1000 + i),
                  u"Button", u"Radio button");
        else
            t.Add(WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x, y, 90, 10, static_cast<DWORD>(1000 + i),
                  u"Button", u"Push");
    }
    return t;
}

// TRUE for WM_INITDIALOG leaves the initial focus to the dialog manager; 0 for the rest asks for
// default handling.
INT_PTR Proc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG;
}

// cls and text are borrowed pointers: to literals and to the strings in main's texts, which must
// outlive every RunPeer call. The rectangle is in the dialog's client coordinates, and style lacks
// WS_CHILD, which RunPeer adds back.
struct Place {
    DWORD style;
    const char16_t* cls;
    const char16_t* text;
    RECT r;
    int id;
};

double RunTemplate(LPCDLGTEMPLATEW t) {
    auto start = Clock::now();
    for (int i = 0; i < kDialogs; ++i) {
        HWND d = CreateDialogIndirectParamW(nullptr, t, nullptr, &Proc, 0);
        // Destroying the dialog destroys its children too, so one run makes and removes 100 * 101
        // = 10,100 windows.
        DestroyWindow(d);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double RunPeer(const RECT& frame, const std::vector<Place>& places, const LOGFONTW& lf) {
    auto start = Clock::now();
    for (int i = 0; i < kDialogs; ++i) {
        // Made anew for each dialog so that the font's cost is counted. WM_SETFONT does not pass
        // ownership, so the font is deleted here, after the windows using it are gone.
        HFONT font = CreateFontIndirectW(&lf);
        HWND d = CreateWindowExW(WS_EX_DLGMODALFRAME, u"#32770", u"Bench", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                 frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                                 nullptr, nullptr, nullptr, nullptr);
        SendMessageW(d, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        for (const Place& p : places) {
            // For a child window the menu parameter carries the control ID.
            HWND c = CreateWindowExW(WS_EX_NOPARENTNOTIFY, p.cls, p.text, WS_CHILD | p.style, p.r.left,
                                     p.r.top, p.r.right - p.r.left, p.r.bottom - p.r.top, d,
                                     reinterpret_cast<HMENU>(static_cast<intptr_t>(p.id)), nullptr, nullptr);
            SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
        DestroyWindow(d);
        DeleteObject(font);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main() {
    NER::gui::CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend)) {
        std::fprintf(stderr, "gui_dialog_bench: the layer did not start\n");
        return 1;
    }
    CNerDialogTemplate t = HundredControls();
    LPCDLGTEMPLATEW bytes = t.Get();
    // The peer's places: what the template made, read back from one dialog.
    HWND probe = CreateDialogIndirectParamW(nullptr, bytes, nullptr, &Proc, 0);
    if (probe == nullptr) {
        std::fprintf(stderr, "gui_dialog_bench: no dialog\n");
        return 1;
    }
    RECT frame;
    GetWindowRect(probe, &frame);
    LOGFONTW lf{};
    // Copies the font's description while the probe still exists; the peer creates its own fonts
    // from it.
    GetObjectW(reinterpret_cast<HGDIOBJ>(SendMessageW(probe, WM_GETFONT, 0, 0)), sizeof lf, &lf);
    std::vector<Place> places;
    std::vector<std::u16string> texts;
    // The reservation is needed for correctness: places keeps c_str() pointers, and a reallocation
    // would move short strings, whose characters lie inside the string object, and leave those
    // pointers dangling.
    texts.reserve(100);
    for (HWND c = GetWindow(probe, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(c, &r);
        // Treats the rectangle as two points and maps them from the screen to the probe's client
        // area, as CreateWindowExW expects for a child.
        MapWindowPoints(nullptr, probe, reinterpret_cast<POINT*>(&r), 2);
        char16_t cls[32], text[64];
        GetClassNameW(c, cls, 32);
        GetWindowTextW(c, text, 64);
        texts.emplace_back(text);
        auto style = static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE)) & ~WS_CHILD;
        // cls is a local buffer that is gone after this pass, so a literal is stored instead; the
        // template uses just these two classes.
        places.push_back({style, std::u16string(cls) == u"Button" ? u"Button" : u"Static",
                          texts.back().c_str(), r, GetDlgCtrlID(c)});
    }
    DestroyWindow(probe);
    if (places.size() != 100) {
        std::fprintf(stderr, "gui_dialog_bench: %zu controls made, not 100\n", places.size());
        return 1;
    }
    // Starts above any real time, so the first run always replaces it.
    double layer = 1e300, peer = 1e300;
    for (int i = 0; i < 5; ++i) {
        double a = RunTemplate(bytes), b = RunPeer(frame, places, lf);
        layer = a < layer ? a : layer;
        peer = b < peer ? b : peer;
    }
    double ratio = layer / peer;
    std::printf("gui_dialog_bench: 100 dialogs of 100 controls made and destroyed\n");
    std::printf("  from a template            %9.1f ms\n", layer);
    std::printf("  peer: CreateWindowExW      %9.1f ms\n", peer);
    std::printf("  ratio %.2fx (goal <= 1.3x): %s\n", ratio, ratio <= 1.3 ? "met" : "missed");
    NER::gui::NerGuiShutdown();
    return 0;
}
