// The desktop scene: what joins a program to the desktop, on the headless backend. The open
// dialog over a sample folder (its folders first, then the files of the filter, icons by kind),
// two files chosen from its list with the keys, then the save dialog asking before it replaces
// a file. Then the program's tray icon: refused while no tray manager runs, docked in the fake
// tray host once one comes, its tip changed, its menu opened by a right click and an entry
// chosen with its key, the balloon that entry shows clicked away, the icon removed. Text and a
// file list copied to the fake other program and read back, and its text and files pasted; and
// another program's drag dropped on a window registered as a drop target, which reports the
// text and files it took.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "demos/gui/scenes.h"
#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/headless/fake-selection-peer.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/shell/drag-peer.h"
#include "platform/thread.h"
#include "windows-gui/gui/NerClipboard.h"
#include "windows-gui/gui/NerTrayIcon.h"

using NER::gui::CNerHeadlessBackend;
using NER::gui::NerImage;

namespace KrGuiDemo {

namespace {

std::vector<std::function<void(HWND)>>* g_steps = nullptr;

// Each step runs at one idle of whichever modal loop runs (the dialog's, a message box's).
LRESULT IdleHook(int code, WPARAM wp, LPARAM lp) {
    auto* cwp = reinterpret_cast<CWPSTRUCT*>(lp);
    if (code == HC_ACTION && cwp->message == WM_ENTERIDLE && g_steps != nullptr && !g_steps->empty()) {
        auto step = g_steps->front();
        g_steps->erase(g_steps->begin());
        step(reinterpret_cast<HWND>(cwp->lParam));
        PostMessageW(reinterpret_cast<HWND>(cwp->lParam), WM_NULL, 0, 0);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// The surface of a top-level window: the one of its size.
bool Snapshot(CNerHeadlessBackend& backend, HWND top, NerImage& image) {
    RECT r{};
    GetWindowRect(top, &r);
    for (NER::gui::NerSurfaceId id : backend.GetSurfaceIds()) {
        NER::gui::NerSurfacePixels px;
        if (!NER::gui::NerGuiGetSurfacePixels(id, px) || px.width != r.right - r.left ||
            px.height != r.bottom - r.top)
            continue;
        NER::gui::NerSurfacePixelsLock hold;
        image.width = px.width;
        image.height = px.height;
        const auto* p = reinterpret_cast<const uint32_t*>(px.data);
        image.argb.assign(p, p + static_cast<size_t>(px.width) * px.height);
        return true;
    }
    return false;
}

std::string ListOf(HWND dialog) {
    HWND list = GetDlgItem(dialog, NER_FILEDLG_LIST);
    std::string out;
    int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char16_t buf[260] = {};
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = buf;
        item.cchTextMax = 260;
        SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        out += (i == 0 ? "" : ", ") + Narrow(buf);
    }
    return out;
}

std::string Choice(const std::u16string& buffer) {
    std::string out;
    for (size_t i = 0;
         i < buffer.size() && !(buffer[i] == 0 && (i + 1 >= buffer.size() || buffer[i + 1] == 0)); ++i)
        out += buffer[i] == 0 ? std::string(" + ") : std::string(1, static_cast<char>(buffer[i]));
    return out;
}

// The log's form of text that went through the clipboard or a drop.
std::string Utf8(std::u16string_view s) {
    return NER::gui::NerUtf16ToUtf8(s);
}

// A menu entry's text as it reads, without its key's mark.
std::string MenuText(const char16_t* name) {
    std::string out;
    for (char c : Narrow(name))
        if (c != '&')
            out.push_back(c);
    return out;
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

constexpr UINT kTrayCallback = WM_APP + 20;
constexpr UINT kTrayId = 1;
enum : UINT { kTrayOpen = 501, kTrayStatus, kTrayExit };

// The window behind the tray icon: it hands the icon's callback to the icon and logs what the
// tray tells and which menu entry was chosen; the status entry shows the balloon.
std::ostream* g_shellLog = nullptr;
NER::CNerTrayIcon* g_trayIcon = nullptr;

LRESULT ShellProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (g_shellLog != nullptr && g_trayIcon != nullptr) {
        if (m == kTrayCallback) {
            switch (LOWORD(lp)) {
            case NIN_BALLOONSHOW:
                *g_shellLog << "tray tells: balloon shown\n";
                break;
            case NIN_BALLOONUSERCLICK:
                *g_shellLog << "tray tells: balloon clicked\n";
                break;
            case NIN_BALLOONTIMEOUT:
                *g_shellLog << "tray tells: balloon timed out\n";
                break;
            case NIN_BALLOONHIDE:
                *g_shellLog << "tray tells: balloon hidden\n";
                break;
            case WM_RBUTTONUP:
                *g_shellLog << "tray tells: right button up\n";
                break;
            default:
                break;
            }
            return g_trayIcon->OnCallback(wp, lp);
        }
        if (m == WM_COMMAND && HIWORD(wp) == 0) {
            char16_t name[64] = {};
            GetMenuStringW(GetSubMenu(g_trayIcon->GetMenu(), 0), LOWORD(wp), name, 64, MF_BYCOMMAND);
            *g_shellLog << "tray menu chose: " << MenuText(name) << "\n";
            if (LOWORD(wp) == kTrayStatus)
                ShowDesktopBalloon(*g_trayIcon);
            return 0;
        }
    }
    return DefWindowProcW(h, m, wp, lp);
}

// Reports what another program drops on it: its text and its files.
struct DropReporter final : IDropTarget {
    std::ostream* log = nullptr;
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        *ppv = iid == IID_IUnknown || iid == IID_IDropTarget ? this : nullptr;
        return *ppv == nullptr ? E_NOINTERFACE : S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        *log << "drop target hears: enter\n";
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override {
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragLeave() override {
        *log << "drop target hears: leave\n";
        return S_OK;
    }
    HRESULT Drop(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
        *log << "drop target takes at " << at.x << "," << at.y << ":";
        FORMATETC fe{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        if (data->GetData(&fe, &m) == S_OK) {
            // Up to its zero, within the block.
            std::u16string_view text(static_cast<const char16_t*>(GlobalLock(m.hGlobal)),
                                     GlobalSize(m.hGlobal) / 2);
            *log << " text \"" << Utf8(text.substr(0, text.find(u'\0'))) << "\"";
            GlobalUnlock(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        fe.cfFormat = CF_HDROP;
        if (data->GetData(&fe, &m) == S_OK) {
            HDROP drop = static_cast<HDROP>(m.hGlobal);
            UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            *log << ", " << n << " file(s)";
            for (UINT i = 0; i < n; ++i) {
                char16_t path[260] = {};
                DragQueryFileW(drop, i, path, 260);
                *log << " " << Utf8(path);
            }
            ReleaseStgMedium(&m);
        }
        *log << "\n";
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
};

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

// The files of the clipboard's file list, as a program pastes them.
std::vector<std::string> ClipboardFiles(HWND owner) {
    std::vector<std::string> out;
    if (!IsClipboardFormatAvailable(CF_HDROP) || !OpenClipboard(owner))
        return out;
    if (HDROP drop = static_cast<HDROP>(GetClipboardData(CF_HDROP))) {
        UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < n; ++i) {
            char16_t path[260] = {};
            DragQueryFileW(drop, i, path, 260);
            out.push_back(Utf8(path));
        }
    }
    CloseClipboard();
    return out;
}

// The tray, the clipboard and a drop, on the running headless backend. Its snapshots: the tray
// menu as it showed, the balloon.
bool RunDesktopShell(CNerHeadlessBackend& backend, std::vector<NamedImage>& images, std::ostream& log,
                     const std::string& folder) {
    WNDCLASSEXW wc{
        sizeof wc, 0, &ShellProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"KrDemoDesktopShell",
        nullptr};
    RegisterClassExW(&wc);
    HWND shell = CreateWindowExW(0, u"KrDemoDesktopShell", u"Korvelan", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
    bool ok = true;

    // The tray: no tray host at first, so the icon is refused; then one comes.
    NER::CNerTrayIcon icon;
    g_shellLog = &log;
    g_trayIcon = &icon;
    HICON appIcon = LoadIconW(nullptr, IDI_APPLICATION);
    // The icon keeps the menu it was given, refused or not, and destroys it when given another.
    log << "tray on this desktop: " << (NER::gui::NerGuiHasSystemTray() ? "yes" : "none") << "\n";
    NerSetLastError(0);
    if (icon.Create(shell, kTrayId, appIcon, u"Korvelan", CreateDesktopTrayMenu(), kTrayCallback)) {
        log << "tray icon made without a tray\n";
        ok = false;
    } else {
        DWORD error = NerGetLastError();
        log << "tray icon refused: "
            << (error == ERROR_SERVICE_NOT_ACTIVE ? "no tray manager" : "error " + std::to_string(error))
            << "; the program would iconify instead\n";
    }
    backend.SetSystemTray(true);
    log << "a tray manager comes; tray on this desktop: "
        << (NER::gui::NerGuiHasSystemTray() ? "yes" : "none") << "\n";
    Pump();
    if (!icon.Create(shell, kTrayId, appIcon, u"Korvelan: idle", CreateDesktopTrayMenu(), kTrayCallback)) {
        log << "tray icon refused by the tray\n";
        ok = false;
    }
    std::vector<NER::gui::NerSurfaceId> docked = backend.GetDockedTrayIcons();
    CNerHeadlessBackend::Surface dock;
    if (docked.size() == 1 && backend.GetSurface(docked[0], dock)) {
        log << "tray icon docked " << dock.rect.right - dock.rect.left << "x"
            << dock.rect.bottom - dock.rect.top << ", tip \"" << Narrow(dock.title) << "\"\n";
        NER::NerTrayIconSetTip(u"Korvelan: backing up");
        backend.GetSurface(docked[0], dock);
        log << "tray tip now \"" << Narrow(dock.title) << "\"\n";
        // A right click opens the menu; its status entry is chosen by its key.
        std::vector<std::function<void(HWND)>> steps = {
            [&](HWND menu) {
                HMENU popup = GetSubMenu(icon.GetMenu(), 0);
                std::vector<std::string> names;
                for (int i = 0; i < GetMenuItemCount(popup); ++i) {
                    char16_t name[64] = {};
                    if (GetMenuStringW(popup, static_cast<UINT>(i), name, 64, MF_BYPOSITION) > 0)
                        names.push_back(MenuText(name));
                }
                log << "tray menu shows: " << Joined(names) << "\n";
                UpdateWindow(menu);
                NerImage image;
                if (!Snapshot(backend, menu, image))
                    ok = false;
                images.push_back({"desktop-tray-menu", image});
            },
            [&backend](HWND) { backend.KeyPress('S', u"s"); },
        };
        g_steps = &steps;
        backend.Click((dock.rect.left + dock.rect.right) / 2, (dock.rect.top + dock.rect.bottom) / 2,
                      NER::gui::NerMouseButton::Right);
        Pump();
        g_steps = nullptr;
        if (!steps.empty())
            ok = false;
        HWND balloon = FindWindowW(u"NerTrayBalloonWindow", nullptr);
        if (balloon != nullptr) {
            UpdateWindow(balloon);
            NerImage image;
            if (!Snapshot(backend, balloon, image))
                ok = false;
            images.push_back({"desktop-balloon", image});
            RECT r{};
            GetWindowRect(balloon, &r);
            backend.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            Pump();
        } else {
            log << "no balloon\n";
            ok = false;
        }
    } else {
        ok = false;
    }
    log << "tray icon removed: " << (icon.Remove() ? "yes" : "no") << ", docked icons left "
        << backend.GetDockedTrayIcons().size() << "\n";
    if (!backend.GetDockedTrayIcons().empty())
        ok = false;
    g_trayIcon = nullptr;

    // Copy and paste with another program, the fake desktop peer standing for it.
    NER::gui::CNerFakeSelectionPeer other;
    NER::gui::NerSetSelectionPeer(&other);
    NER::PlCopyTextToClipboard(shell, CStringW(u"Korvelan: 3 files \u2192 backup"), true, CP_ACP);
    log << "copied; the other program sees: " << Joined(other.OfferedTypes()) << "\n";
    std::string pasted;
    if (other.Read("UTF8_STRING", pasted))
        log << "the other program pastes: " << pasted << "\n";
    else
        ok = false;
    other.TakeClipboard({{"UTF8_STRING", "/srv/fotos/gr\xC3\xBC\xC3\x9F"
                                         "e"},
                         {"TEXT", "/srv/fotos/gr??e"}});
    CStringW text = NER::NerGetClipboardText(shell);
    log << "the other program copied; we paste: " << Utf8(std::u16string(text.GetString(), text.GetLength()))
        << "\n";
    // Files copied as the explorer copies them, read back by us and by the other program.
    std::vector<std::u16string> files;
    for (const char* f : {"/notes.txt", "/photo.png"}) {
        std::string path = folder + f;
        files.emplace_back(path.begin(), path.end());
    }
    std::string list = NER::gui::NerDropFilesBlock(files);
    DWORD copy = DROPEFFECT_COPY;
    if (OpenClipboard(shell)) {
        EmptyClipboard();
        NER::NerPutClipboardData(CF_HDROP, list.data(), list.size());
        NER::NerPutClipboardData(RegisterClipboardFormatW(u"Preferred DropEffect"), &copy, sizeof copy);
        CloseClipboard();
    }
    log << "files copied; we paste: " << Joined(ClipboardFiles(shell)) << "\n";
    log << "the other program sees: " << Joined(other.OfferedTypes()) << "\n";
    std::string copied;
    if (other.Read("x-special/gnome-copied-files", copied)) {
        for (char& c : copied)
            if (c == '\n')
                c = ' ';
        log << "the other program pastes files: " << copied << "\n";
    } else {
        ok = false;
    }
    other.TakeClipboard(
        {{"text/uri-list", "file:///srv/fotos/gr%C3%BC%C3%9Fe.jpg\r\nfile:///srv/fotos/a%20b.png\r\n"}});
    log << "the other program copied files; we paste: " << Joined(ClipboardFiles(shell)) << "\n";
    if (OpenClipboard(shell)) {
        EmptyClipboard();
        CloseClipboard();
    }
    NER::gui::NerSetSelectionPeer(nullptr);

    // A drop target, and another program's drag of a file and its text dropped on it.
    HWND target = CreateWindowExW(WS_EX_TOPMOST, u"KrDemoDesktopShell", u"Drop here", WS_POPUP | WS_VISIBLE,
                                  960, 80, 240, 160, nullptr, nullptr, nullptr, nullptr);
    DropReporter reporter;
    reporter.log = &log;
    log << "drop target registered: " << (RegisterDragDrop(target, &reporter) == S_OK ? "yes" : "no") << "\n";
    std::string uri = "file://" + folder + "/notes.txt\r\n";
    NER::gui::NerMimeFetcher fetch = [&](const std::string& type, std::string& bytes) {
        if (type == "text/uri-list")
            bytes = uri;
        else if (type == "UTF8_STRING")
            bytes = "notes for the backup";
        else
            return false;
        return true;
    };
    NER::gui::NerDragForeignEnter({"text/uri-list", "UTF8_STRING"}, fetch);
    NER::gui::NerDragForeignOver(POINT{1000, 100}, DROPEFFECT_COPY | DROPEFFECT_MOVE);
    NER::gui::NerDragForeignLeave();
    NER::gui::NerDragForeignEnter({"text/uri-list", "UTF8_STRING"}, fetch);
    NER::gui::NerDragForeignOver(POINT{1080, 160}, DROPEFFECT_COPY | DROPEFFECT_MOVE);
    DWORD effect = NER::gui::NerDragForeignDrop(POINT{1080, 160}, DROPEFFECT_COPY | DROPEFFECT_MOVE);
    log << "the drop answered "
        << (effect == DROPEFFECT_COPY   ? "copy"
            : effect == DROPEFFECT_NONE ? "none"
                                        : "other")
        << "\n";
    if (effect != DROPEFFECT_COPY)
        ok = false;
    RevokeDragDrop(target);
    DestroyWindow(target);
    g_shellLog = nullptr;
    DestroyWindow(shell);
    Pump();
    UnregisterClassW(u"KrDemoDesktopShell", nullptr);
    return ok;
}

} // namespace

HMENU CreateDesktopTrayMenu() {
    HMENU bar = CreateMenu();
    HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, kTrayOpen, u"&Open Korvelan");
    AppendMenuW(popup, MF_STRING, kTrayStatus, u"Show &status");
    AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(popup, MF_STRING, kTrayExit, u"E&xit");
    SetMenuDefaultItem(popup, kTrayOpen, FALSE);
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), u"Tray");
    return bar;
}

bool ShowDesktopBalloon(NER::CNerTrayIcon& icon) {
    return icon.ShowBalloon(u"3 files copied to the backup", u"Korvelan", 10, 2);
}

bool RenderDesktopScene(std::vector<NamedImage>& images, std::ostream& log, const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/Reports").c_str(), 0755);
    for (const char* f : {"notes.txt", "photo.png", "backup.tar.gz", "todo.txt"})
        std::ofstream(folder + "/" + f) << "sample\n";
    CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend))
        return false;
    WNDCLASSEXW wc{sizeof wc, 0,       &DefWindowProcW,  0,      0, nullptr, nullptr, nullptr,
                   nullptr,   nullptr, u"KrDemoDesktop", nullptr};
    RegisterClassExW(&wc);
    HWND owner = CreateWindowExW(0, u"KrDemoDesktop", u"Korvelan", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 900, 700, nullptr, nullptr, nullptr, nullptr);
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &IdleHook, nullptr, NerPlatformThreadId());
    auto key = [&backend](UINT vk, const char16_t* text = u"", UINT modifier = 0) {
        return [&backend, vk, text, modifier](HWND) {
            if (modifier != 0)
                backend.Key(modifier, true);
            backend.KeyPress(vk, text);
            if (modifier != 0)
                backend.Key(modifier, false);
        };
    };
    std::u16string dir(folder.begin(), folder.end());
    std::u16string buffer(2048, u'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrFilter = u"Text files (*.txt)\0*.txt\0All files\0*.*\0";
    ofn.nFilterIndex = 2;
    ofn.lpstrInitialDir = dir.c_str();
    ofn.lpstrTitle = u"Korvelan File Select";
    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST;
    bool shot = false;
    std::vector<std::function<void(HWND)>> steps = {
        [&](HWND d) { log << "open dialog lists: " << ListOf(d) << "\n"; },
        // From the name to the list, the first file and the one after it.
        key(VK_TAB, u"", VK_SHIFT),
        key(VK_HOME),
        key(VK_DOWN),
        key(VK_DOWN, u"", VK_SHIFT),
        [&](HWND d) {
            char16_t name[256] = {};
            GetDlgItemTextW(d, NER_FILEDLG_NAME, name, 256);
            log << "file name: " << Narrow(name) << "\n";
            UpdateWindow(d);
            NerImage image;
            shot = Snapshot(backend, d, image);
            images.push_back({"desktop", image});
        },
        key(VK_RETURN, u"\r"),
    };
    g_steps = &steps;
    BOOL opened = GetOpenFileNameW(&ofn);
    log << "open answered " << opened << ": " << Choice(buffer) << "\n";
    std::fill(buffer.begin(), buffer.end(), u'\0');
    ofn.Flags = OFN_OVERWRITEPROMPT;
    ofn.nFilterIndex = 1;
    ofn.lpstrDefExt = u"txt";
    ofn.lpstrTitle = nullptr;
    steps = {
        key('T', u"t"),
        key('O', u"o"),
        key('D', u"d"),
        key('O', u"o"),
        key(VK_RETURN, u"\r"),
        [&](HWND box) {
            char16_t text[256] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 256);
            std::string t = Narrow(text);
            for (char& c : t)
                if (c == '\n')
                    c = ' ';
            log << "save asks: " << t << "\n";
        },
        key('Y', u"y"),
    };
    BOOL saved = GetSaveFileNameW(&ofn);
    log << "save answered " << saved << ": " << Choice(buffer) << "\n";
    g_steps = nullptr;
    bool shell = RunDesktopShell(backend, images, log, folder);
    UnhookWindowsHookEx(hook);
    DestroyWindow(owner);
    UnregisterClassW(u"KrDemoDesktop", nullptr);
    NER::gui::NerGuiShutdown();
    return shot && opened && saved && shell;
}

int RunDesktop(std::ostream& out, const std::string& pngPath) {
    std::string dir = pngPath.empty() ? std::string("/tmp") : pngPath.substr(0, pngPath.find_last_of('/'));
    std::vector<NamedImage> images;
    if (!RenderDesktopScene(images, out, dir + "/sample")) {
        std::cerr << "kr-gui-demo: the desktop scene did not run\n";
        return 1;
    }
    // The first snapshot goes to pngPath, the others beside it under their names.
    std::string beside = pngPath.substr(0, pngPath.find_last_of('/') + 1);
    for (size_t i = 0; i < images.size() && !pngPath.empty(); ++i) {
        std::string path = i == 0 ? pngPath : beside + images[i].name + ".png";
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
