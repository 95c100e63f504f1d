// The dialogs scene: a demo dialog made from an in-memory template with the layer's buttons and
// statics in their states, driven from the keyboard (Tab, an arrow in the radio group, Space on
// a check box, a mnemonic), then a message box over it answered with Escape. Its log lists the
// notifications the dialog received; its snapshots are the dialog before and after the keys
// and the message box.
#include <iostream>
#include <string>
#include <vector>

#include "demos/gui/scenes.h"
#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/dialogs/dialog-template.h"
#include "platform-gui/headless/headless-backend.h"

namespace KrGuiDemo {

namespace {

using NER::gui::CNerDialogTemplate;
using NER::gui::CNerHeadlessBackend;
using NER::gui::NerDialogTemplateInfo;
using NER::gui::NerImage;

constexpr DWORD V = WS_VISIBLE;

enum : int {
    kGroup = 100,
    kCheck = 101,
    kChecked,
    kThreeState,
    kDisabledCheck,
    kRadio1,
    kRadio2,
    kRadio3,
    kPushLike,
    kLeft,
    kCentre,
    kRight,
    kPath,
    kIcon,
    kEtched,
    kSunken,
    kApply,
    kMultiLine,
    kName,
};

CNerDialogTemplate DemoTemplate() {
    NerDialogTemplateInfo info;
    info.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | V;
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
    t.Add(V | SS_LEFT, 7, 120, 40, 8, kName, u"Static", u"&Name:");
    t.Add(V | WS_TABSTOP | BS_PUSHBUTTON | BS_MULTILINE, 50, 118, 80, 24, kMultiLine, u"Button",
          u"A push button with two lines");
    t.Add(V | WS_TABSTOP | BS_DEFPUSHBUTTON | WS_GROUP, 94, 168, 50, 14, IDOK, u"Button", u"OK");
    t.Add(V | WS_TABSTOP | BS_PUSHBUTTON, 148, 168, 50, 14, IDCANCEL, u"Button", u"Cancel");
    t.Add(V | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, 202, 168, 50, 14, kApply, u"Button", u"&Apply");
    return t;
}

struct SceneState {
    std::ostream* log = nullptr;
    CNerHeadlessBackend* backend = nullptr;
    NerImage box;
    bool boxShot = false;
};
SceneState* g_scene = nullptr;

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
        NER::gui::NerSurfacePixelsLock hold;
        image.width = px.width;
        image.height = px.height;
        const auto* p = reinterpret_cast<const uint32_t*>(px.data);
        image.argb.assign(p, p + static_cast<size_t>(px.width) * px.height);
        return true;
    }
    return false;
}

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
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    default:
        return "?";
    }
}

INT_PTR DemoProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        CheckDlgButton(h, kChecked, BST_CHECKED);
        CheckDlgButton(h, kThreeState, BST_INDETERMINATE);
        CheckDlgButton(h, kDisabledCheck, BST_CHECKED);
        CheckDlgButton(h, kRadio1, BST_CHECKED);
        CheckDlgButton(h, kPushLike, BST_CHECKED);
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED && g_scene != nullptr)
            *g_scene->log << "WM_COMMAND BN_CLICKED " << NameOf(LOWORD(wp)) << ", check "
                          << IsDlgButtonChecked(h, LOWORD(wp)) << "\n";
        return TRUE;
    case WM_ENTERIDLE:
        // The message box runs over the dialog: its snapshot, then Escape answers it.
        if (g_scene != nullptr && !g_scene->boxShot) {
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

void Pump(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        if (!IsWindow(dialog) || !IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
}

void Press(CNerHeadlessBackend& b, HWND dialog, UINT vk, const std::u16string& text = {}, UINT modifier = 0) {
    if (modifier != 0)
        b.Key(modifier, true);
    b.KeyPress(vk, text);
    if (modifier != 0)
        b.Key(modifier, false);
    Pump(dialog);
}

} // namespace

bool RenderDialogsScene(std::vector<NamedImage>& images, std::ostream& log) {
    CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend))
        return false;
    SceneState state;
    state.log = &log;
    state.backend = &backend;
    g_scene = &state;
    bool ok = true;
    {
        CNerDialogTemplate t = DemoTemplate();
        HWND dialog = CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, &DemoProc, 0);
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
            Press(backend, dialog, VK_SPACE, u" ");
            Press(backend, dialog, VK_TAB);
            Press(backend, dialog, VK_TAB);
            Press(backend, dialog, VK_RIGHT);
            Press(backend, dialog, 'P', u"p", VK_MENU);
            Press(backend, dialog, VK_TAB);
            log << "focus on " << NameOf(GetDlgCtrlID(GetFocus())) << "\n";
            NerImage after;
            ok = ok && Snapshot(backend, dialog, after);
            images.push_back({"dialogs-keys", after});
            int answer = MessageBoxW(dialog, u"Synchronise the job now?\nThe changes are copied both ways.",
                                     u"Korvelan", MB_YESNOCANCEL | MB_ICONQUESTION);
            log << "message box answered " << answer << "\n";
            ok = ok && state.boxShot;
            images.push_back({"messagebox", state.box});
            DestroyWindow(dialog);
            Pump(nullptr);
        }
    }
    g_scene = nullptr;
    NER::gui::NerGuiShutdown();
    return ok;
}

int RunDialogs(std::ostream& out, const std::string& pngPath) {
    std::vector<NamedImage> images;
    if (!RenderDialogsScene(images, out)) {
        std::cerr << "kr-gui-demo: the dialogs scene did not run\n";
        return 1;
    }
    // The first snapshot goes to pngPath, the others beside it under their names.
    std::string dir = pngPath.substr(0, pngPath.find_last_of('/') + 1);
    for (size_t i = 0; i < images.size(); ++i) {
        if (pngPath.empty())
            break;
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
