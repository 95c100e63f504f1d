// The other program of the XDND tests: one of ours, as a second process. "source X Y" shows a
// window at X,Y that starts a drag of a text and two files (or the files named after X Y) when
// pressed, prints the effect its drag loop shows after each move ("feedback N") and the effect
// the drop had, its title naming the effect the drag last showed ("kr-drag-source feedback 1"
// once the target took the copy), so that whoever drives it sees the target's answer before
// letting go; "target X Y" shows one whose drop target prints what was dropped. Both end after
// one drag (or after 30 seconds).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/shell/mime-convert.h"
#include "platform-x11/x11/x11-backend.h"

namespace {

bool g_done = false;
HWND g_window = nullptr;
std::vector<std::u16string> g_files = {u"/tmp/dragged one", u"/tmp/t\u00E9o"};

HGLOBAL BlockOf(const std::string& bytes) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
    GlobalUnlock(g);
    return g;
}

struct Source final : IDropSource {
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override {
        if (escape)
            return DRAGDROP_S_CANCEL;
        return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
    }
    // Called once the drag has taken each move, with the effect the target under the pointer
    // answered: a test drives the pointer on, or lets go, once the answer to its last move came.
    HRESULT GiveFeedback(DWORD effect) override {
        std::printf("feedback %lu\n", static_cast<unsigned long>(effect));
        std::fflush(stdout);
        if (effect != m_shown) {
            m_shown = effect;
            std::u16string title = u"kr-drag-source feedback ";
            for (char c : std::to_string(effect))
                title += static_cast<char16_t>(c);
            SetWindowTextW(g_window, title.c_str());
        }
        return DRAGDROP_S_USEDEFAULTCURSORS;
    }
    DWORD m_shown = ~DWORD{0};
};

struct Target final : IDropTarget {
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override {
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragLeave() override { return S_OK; }
    HRESULT Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        FORMATETC fe{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        std::string text = "(none)", files;
        if (data->GetData(&fe, &m) == S_OK) {
            text = NER::gui::NerUtf16ToUtf8(static_cast<const char16_t*>(GlobalLock(m.hGlobal)));
            GlobalUnlock(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        fe.cfFormat = CF_HDROP;
        if (data->GetData(&fe, &m) == S_OK) {
            HDROP drop = static_cast<HDROP>(m.hGlobal);
            for (UINT i = 0; i < DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0); ++i) {
                char16_t path[512];
                DragQueryFileW(drop, i, path, 512);
                files += (i ? "|" : "") + NER::gui::NerUtf16ToUtf8(path);
            }
            ReleaseStgMedium(&m);
        }
        std::printf("text: %s\nfiles: %s\n", text.c_str(), files.c_str());
        std::fflush(stdout);
        *effect &= DROPEFFECT_COPY;
        g_done = true;
        return S_OK;
    }
};

Source g_source;
Target g_target;

std::string Wide(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.c_str()), (s.size() + 1) * 2);
}

LRESULT SourceProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_LBUTTONDOWN) {
        FORMATETC fe[2] = {{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
                           {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
        STGMEDIUM m[2] = {};
        m[0].tymed = m[1].tymed = TYMED_HGLOBAL;
        m[0].hGlobal = BlockOf(Wide(u"dragged t\u00E9xt"));
        m[1].hGlobal = BlockOf(NER::gui::NerDropFilesBlock(g_files));
        IDataObject* data = nullptr;
        NerCreateDataObject(2, fe, m, &data);
        DWORD effect = 0;
        HRESULT hr = DoDragDrop(data, &g_source, DROPEFFECT_COPY, &effect);
        data->Release();
        std::printf("result %s effect %lu\n", hr == DRAGDROP_S_DROP ? "drop" : "cancel",
                    static_cast<unsigned long>(effect));
        std::fflush(stdout);
        g_done = true;
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    bool source = std::strcmp(argv[1], "source") == 0;
    int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    if (argc > 4) {
        g_files.clear();
        for (int i = 4; i < argc; ++i) {
            std::u16string path;
            if (!NER::gui::NerUtf8ToUtf16(argv[i], path))
                return 2;
            g_files.push_back(path);
        }
    }
    std::string error;
    auto backend = NER::gui::CNerX11Backend::Open("", NER::gui::CNerX11Backend::Options{}, error);
    if (!backend || !NER::gui::NerGuiInitialize(backend.get())) {
        std::fprintf(stderr, "drag-peer: %s\n", error.c_str());
        return 1;
    }
    WNDCLASSEXW wc{sizeof wc,
                   0,
                   source ? &SourceProc : &DefWindowProcW,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   u"KrDragPeer",
                   nullptr};
    RegisterClassExW(&wc);
    HWND w = CreateWindowExW(0, u"KrDragPeer", source ? u"kr-drag-source" : u"kr-drag-target",
                             WS_POPUP | WS_VISIBLE, x, y, 200, 200, nullptr, nullptr, nullptr, nullptr);
    g_window = w;
    if (!source)
        RegisterDragDrop(w, &g_target);
    std::printf("ready\n");
    std::fflush(stdout);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_done && std::chrono::steady_clock::now() < end) {
        MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, 0);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (!source)
        RevokeDragDrop(w);
    DestroyWindow(w);
    NER::gui::NerGuiShutdown();
    return g_done ? 0 : 3;
}
