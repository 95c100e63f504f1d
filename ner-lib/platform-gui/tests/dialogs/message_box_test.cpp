// MessageBoxW: the buttons of each type in order, the default one, what Enter, Escape, Tab and
// the mnemonics answer, the icon, the caption, the owner disabled while it runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/dialogs/dialog_test_util.h"

namespace NER::gui::test {
namespace {

struct Keys {
    UINT modifier;
    UINT vk;
    const char16_t* text;
};

struct BoxFacts {
    HWND box = nullptr;
    std::vector<std::string> buttons; // "id text" in the children's order
    int focus = 0;
    bool ownerEnabled = true;
    std::u16string caption;
    std::u16string text;
    HICON icon = nullptr;
    LONG exStyle = 0;
    RECT textRect{};
};

BoxFacts* g_box = nullptr;
std::vector<Keys>* g_keys = nullptr;
CNerHeadlessBackend* g_backend = nullptr;
HWND g_owner = nullptr;

std::string Utf8(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

class MessageBoxTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        g_backend = &m_backend;
        // At the first idle of the box's run the owner notes what the box shows, then types the
        // keys one idle after another.
        Handlers()[WM_ENTERIDLE] = [](HWND owner, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            auto box = reinterpret_cast<HWND>(lp);
            if (g_box->box == nullptr) {
                g_box->box = box;
                char16_t buf[1024];
                GetWindowTextW(box, buf, 1024);
                g_box->caption = buf;
                g_box->ownerEnabled = IsWindowEnabled(owner) != FALSE;
                g_box->exStyle = GetWindowLongW(box, GWL_EXSTYLE);
                for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
                    GetClassNameW(c, buf, 1024);
                    std::u16string cls = buf;
                    GetWindowTextW(c, buf, 1024);
                    if (cls == u"Button") {
                        g_box->buttons.push_back(std::to_string(GetDlgCtrlID(c)) + " " + Utf8(buf));
                    } else if (GetDlgCtrlID(c) == 0xFFFF) {
                        g_box->text = buf;
                        GetWindowRect(c, &g_box->textRect);
                    } else {
                        g_box->icon = reinterpret_cast<HICON>(SendMessageW(c, STM_GETICON, 0, 0));
                    }
                }
                g_box->focus = GetDlgCtrlID(GetFocus());
            }
            if (!g_keys->empty()) {
                Keys k = g_keys->front();
                g_keys->erase(g_keys->begin());
                if (k.modifier != 0)
                    g_backend->Key(k.modifier, true);
                g_backend->KeyPress(k.vk, k.text != nullptr ? k.text : u"");
                if (k.modifier != 0)
                    g_backend->Key(k.modifier, false);
            } else {
                // Nothing left to type: close it the hard way so that a test cannot hang.
                DestroyWindow(box);
            }
            r = 0;
            return true;
        };
        g_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
    }

    int Run(UINT type, std::vector<Keys> keys, BoxFacts& facts, const char16_t* text = u"Continue?",
            const char16_t* caption = u"Box") {
        g_box = &facts;
        g_keys = &keys;
        int r = MessageBoxW(g_owner, text, caption, type);
        g_box = nullptr;
        g_keys = nullptr;
        // The key-ups typed after the box ended went with its windows; the layer keeps the
        // keys down until it sees them go up.
        for (UINT vk : {VK_MENU, VK_SHIFT})
            m_backend.Key(vk, false);
        Pump();
        return r;
    }
};

TEST_F(MessageBoxTest, EachTypeShowsItsButtonsAndAnswersTheKeys) {
    struct Row {
        UINT type;
        std::vector<std::string> buttons;
        int focus;
        std::vector<Keys> keys;
        int result;
    };
    const Row rows[] = {
        {MB_OK, {"1 OK"}, IDOK, {{0, VK_RETURN, nullptr}}, IDOK},
        {MB_OK, {"1 OK"}, IDOK, {{0, VK_ESCAPE, nullptr}}, IDOK},
        {MB_OKCANCEL, {"1 OK", "2 Cancel"}, IDOK, {{0, VK_ESCAPE, nullptr}}, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON2, {"1 OK", "2 Cancel"}, IDCANCEL, {{0, VK_RETURN, nullptr}}, IDCANCEL},
        // Escape does nothing without a Cancel button; the mnemonic answers.
        {MB_YESNO, {"6 &Yes", "7 &No"}, IDYES, {{0, VK_ESCAPE, nullptr}, {VK_MENU, 'N', u"n"}}, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON2,
         {"6 &Yes", "7 &No", "2 Cancel"},
         IDNO,
         {{0, VK_RETURN, nullptr}},
         IDNO},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3,
         {"3 &Abort", "4 &Retry", "5 &Ignore"},
         IDIGNORE,
         {{0, VK_TAB, nullptr}, {0, VK_RETURN, nullptr}},
         IDABORT},
        {MB_RETRYCANCEL,
         {"4 &Retry", "2 Cancel"},
         IDRETRY,
         {{0, VK_RIGHT, nullptr}, {0, VK_RETURN, nullptr}},
         IDCANCEL},
        {MB_CANCELTRYCONTINUE,
         {"2 Cancel", "10 &Try Again", "11 &Continue"},
         IDCANCEL,
         {{0, 'C', u"c"}},
         IDCONTINUE},
        // A default beyond the buttons falls back to the first.
        {MB_OK | MB_DEFBUTTON4, {"1 OK"}, IDOK, {{0, VK_RETURN, nullptr}}, IDOK},
    };
    for (const Row& row : rows) {
        BoxFacts facts;
        int result = Run(row.type, row.keys, facts);
        EXPECT_EQ(row.result, result) << std::hex << row.type;
        EXPECT_EQ(row.buttons, facts.buttons) << std::hex << row.type;
        EXPECT_EQ(row.focus, facts.focus) << std::hex << row.type;
        EXPECT_FALSE(facts.ownerEnabled);
        EXPECT_TRUE(IsWindowEnabled(g_owner));
        EXPECT_FALSE(IsWindow(facts.box));
    }
}

TEST_F(MessageBoxTest, IconCaptionTextAndPlacement) {
    struct Row {
        UINT type;
        LPCWSTR icon;
    };
    const Row rows[] = {{MB_ICONHAND, IDI_HAND},
                        {MB_ICONQUESTION, IDI_QUESTION},
                        {MB_ICONEXCLAMATION, IDI_EXCLAMATION},
                        {MB_ICONINFORMATION, IDI_ASTERISK},
                        {MB_OK, nullptr}};
    for (const Row& row : rows) {
        BoxFacts facts;
        Run(row.type, {{0, VK_RETURN, nullptr}}, facts);
        EXPECT_EQ(row.icon != nullptr ? LoadIconW(nullptr, row.icon) : nullptr, facts.icon);
        EXPECT_EQ(u"Continue?", facts.text);
        EXPECT_EQ(u"Box", facts.caption);
        EXPECT_EQ(0, facts.exStyle & static_cast<LONG>(WS_EX_TOPMOST));
    }
    BoxFacts untitled;
    Run(MB_SYSTEMMODAL, {{0, VK_RETURN, nullptr}}, untitled, u"Text", nullptr);
    EXPECT_EQ(u"Error", untitled.caption);
    EXPECT_NE(0, untitled.exStyle & static_cast<LONG>(WS_EX_TOPMOST));
    // A long text wraps within the box's width instead of widening it past the screen.
    std::u16string longText;
    for (int i = 0; i < 40; ++i)
        longText += u"words that wrap ";
    BoxFacts wrapped;
    Run(MB_OK, {{0, VK_RETURN, nullptr}}, wrapped, longText.c_str());
    EXPECT_EQ(longText, wrapped.text);
    EXPECT_LT(wrapped.textRect.right - wrapped.textRect.left, 600);
    EXPECT_GT(wrapped.textRect.bottom - wrapped.textRect.top, 60);
}

} // namespace
} // namespace NER::gui::test
