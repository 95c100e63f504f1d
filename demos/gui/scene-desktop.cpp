// The desktop scene: what joins a program to the desktop, on the headless backend. The open
// dialog over a sample folder (its folders first, then the files of the filter, icons by kind),
// two files chosen from its list with the keys, then the save dialog asking before it replaces
// a file.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "demos/gui/scenes.h"
#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform/thread.h"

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
    for (size_t i = 0; i < buffer.size() && !(buffer[i] == 0 && (i + 1 >= buffer.size() || buffer[i + 1] == 0));
         ++i)
        out += buffer[i] == 0 ? std::string(" + ") : std::string(1, static_cast<char>(buffer[i]));
    return out;
}

} // namespace

bool RenderDesktopScene(std::vector<NamedImage>& images, std::ostream& log, const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/Reports").c_str(), 0755);
    for (const char* f : {"notes.txt", "photo.png", "backup.tar.gz", "todo.txt"})
        std::ofstream(folder + "/" + f) << "sample\n";
    CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend))
        return false;
    WNDCLASSEXW wc{sizeof wc, 0, &DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                   u"KrDemoDesktop", nullptr};
    RegisterClassExW(&wc);
    HWND owner = CreateWindowExW(0, u"KrDemoDesktop", u"Korvelan", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 700,
                                 nullptr, nullptr, nullptr, nullptr);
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
        key(VK_TAB, u"", VK_SHIFT), key(VK_HOME), key(VK_DOWN), key(VK_DOWN, u"", VK_SHIFT),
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
        key('T', u"t"), key('O', u"o"), key('D', u"d"), key('O', u"o"), key(VK_RETURN, u"\r"),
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
    UnhookWindowsHookEx(hook);
    DestroyWindow(owner);
    UnregisterClassW(u"KrDemoDesktop", nullptr);
    NER::gui::NerGuiShutdown();
    return shot && opened && saved;
}

int RunDesktop(std::ostream& out, const std::string& pngPath) {
    std::string dir = pngPath.empty() ? std::string("/tmp") : pngPath.substr(0, pngPath.find_last_of('/'));
    std::vector<NamedImage> images;
    if (!RenderDesktopScene(images, out, dir + "/sample")) {
        std::cerr << "kr-gui-demo: the desktop scene did not run\n";
        return 1;
    }
    if (!pngPath.empty()) {
        if (!NER::gui::WritePngFile(images[0].image, pngPath)) {
            std::cerr << "kr-gui-demo: cannot write " << pngPath << "\n";
            return 1;
        }
        out << "snapshot desktop " << images[0].image.width << "x" << images[0].image.height << " in " << pngPath
            << "\n";
    }
    return 0;
}

} // namespace KrGuiDemo
