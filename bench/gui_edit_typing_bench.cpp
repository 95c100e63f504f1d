// 10,000 characters typed into a multi-line edit through injected keys (key down, the
// character, key up, each through the queue, TranslateMessage and the edit), against its peer
// in the same run: the same inserts made with EM_REPLACESEL. Both pump the queue after every
// character, so both pay for painting. Lines of 79 characters end with Enter. The goal: within
// 2x of the peer. Best of five runs each.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"

namespace {

constexpr int kChars = 10000;
constexpr int kLine = 80; // 79 characters and the line end
using Clock = std::chrono::steady_clock;

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

char16_t CharAt(int i) {
    if (i % kLine == kLine - 1)
        return u'\r';
    return static_cast<char16_t>(u'a' + (i * 7) % 26);
}

struct Scene {
    HWND top = nullptr;
    HWND edit = nullptr;
};

Scene MakeScene() {
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW,        0,      0, nullptr, nullptr, nullptr,
                   nullptr,   nullptr, u"GuiEditTypingBench", nullptr};
    RegisterClassExW(&wc);
    Scene s;
    s.top = CreateWindowExW(0, u"GuiEditTypingBench", u"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500,
                            400, nullptr, nullptr, nullptr, nullptr);
    s.edit = CreateWindowExW(0, u"Edit", nullptr,
                             WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, 10, 10,
                             460, 330, s.top, nullptr, nullptr, nullptr);
    SendMessageW(s.edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    SendMessageW(s.edit, EM_LIMITTEXT, 0, 0);
    SetFocus(s.edit);
    Pump();
    return s;
}

bool Check(const Scene& s) {
    // Every line end typed as one character is two in the text.
    int expected = kChars + kChars / kLine;
    return GetWindowTextLengthW(s.edit) == expected;
}

double RunTyped(NER::gui::CNerHeadlessBackend& backend, bool& ok) {
    Scene s = MakeScene();
    auto start = Clock::now();
    for (int i = 0; i < kChars; ++i) {
        char16_t c = CharAt(i);
        if (c == u'\r')
            backend.KeyPress(VK_RETURN);
        else
            backend.KeyPress(c - 32, std::u16string(1, c));
        Pump();
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ok = ok && Check(s);
    DestroyWindow(s.top);
    Pump();
    return ms;
}

double RunReplaceSel(bool& ok) {
    Scene s = MakeScene();
    auto start = Clock::now();
    for (int i = 0; i < kChars; ++i) {
        char16_t c = CharAt(i);
        const char16_t* text = c == u'\r' ? u"\r\n" : nullptr;
        char16_t one[2] = {c, 0};
        SendMessageW(s.edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text != nullptr ? text : one));
        Pump();
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ok = ok && Check(s);
    DestroyWindow(s.top);
    Pump();
    return ms;
}

} // namespace

int main() {
    NER::gui::CNerHeadlessBackend backend;
    if (!NER::gui::NerGuiInitialize(&backend)) {
        std::printf("gui_edit_typing_bench: the layer did not start\n");
        return 1;
    }
    double typed = 1e300, replaced = 1e300;
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
        double a = RunTyped(backend, ok), b = RunReplaceSel(ok);
        typed = a < typed ? a : typed;
        replaced = b < replaced ? b : replaced;
    }
    NER::gui::NerGuiShutdown();
    double ratio = typed / replaced;
    std::printf("gui_edit_typing_bench: 10,000 characters into a multi-line edit\n");
    std::printf("  injected keys                 %8.1f ms (%.1f us each)\n", typed, typed * 1000 / kChars);
    std::printf("  peer: EM_REPLACESEL           %8.1f ms (%.1f us each)\n", replaced,
                replaced * 1000 / kChars);
    std::printf("  texts as expected: %s\n", ok ? "yes" : "NO");
    std::printf("  ratio %.2fx (goal <= 2x): %s\n", ratio, ratio <= 2.0 ? "met" : "missed");
    return ok ? 0 : 1;
}
