// The text prompt, headless, driven by injected keys at each idle of its modal loop: OK
// disabled while the edit box is empty (an empty initial text leaves it enabled until the first
// change), the result cut of white space at both ends, Cancel and Escape ending it as cancelled,
// the title kept when none is given, and its layout as its callers see it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-rename-dlg.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIText.h"

namespace {

using browsertest::S;
using NER::gui::test::RunModalSteps;

std::string TextOf(HWND h) {
    char16_t buf[256] = {};
    GetWindowTextW(h, buf, 256);
    return S(CStringW(buf));
}

class RenameDlg : public NER::gui::test::GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
        Pump();
    }
    void Key(UINT vk) { m_backend.KeyPress(vk); }
    // Types the text into the focused control, one key a character.
    void Type(const std::u16string& text) {
        for (char16_t c : text)
            m_backend.KeyPress(static_cast<UINT>(c >= u'a' && c <= u'z' ? c - u'a' + 'A' : c),
                               std::u16string(1, c));
    }
    void Backspace(int n) {
        for (int i = 0; i < n; ++i)
            m_backend.KeyPress(VK_BACK);
    }

protected:
    HWND m_owner = nullptr;
};

TEST_F(RenameDlg, OkFollowsTheEditAndTheResultIsTrimmed) {
    struct Case {
        const char* name;
        const char16_t* initial;
        std::vector<std::function<void(RenameDlg*, HWND)>> acts;
        // OK enabled after each act (the first entry: before any act).
        std::vector<bool> okEnabled;
        INT_PTR result;
        const char* text; // the text member after the run
    };
    auto type = [](const char16_t* s) { return [s](RenameDlg* t, HWND) { t->Type(s); }; };
    auto back = [](int n) { return [n](RenameDlg* t, HWND) { t->Backspace(n); }; };
    auto press = [](int id) {
        return [id](RenameDlg*, HWND d) { SendMessageW(GetDlgItem(d, id), BM_CLICK, 0, 0); };
    };
    auto none = [](RenameDlg*, HWND) {};
    const Case cases[] = {
        // The initial text is selected whole: typing replaces it.
        {"a new name with blanks around it",
         u"report.txt",
         {type(u"  Final Report.txt  "), press(CItemRenameDlg::kIdOk)},
         {true, true},
         1,
         "Final Report.txt"},
        {"an empty initial text, then emptied again",
         u"",
         {type(u"a"), back(1), type(u"   "), press(CItemRenameDlg::kIdOk)},
         {true, true, false, true},
         1,
         ""},
        {"the initial text kept", u"same", {none, press(CItemRenameDlg::kIdOk)}, {true, true}, 1, "same"},
        {"emptied: OK does nothing, Cancel ends it",
         u"old",
         {back(1), press(CItemRenameDlg::kIdOk), press(CItemRenameDlg::kIdCancel)},
         {true, false, false},
         2,
         ""},
        {"Escape", u"old", {type(u"x"), [](RenameDlg* t, HWND) { t->Key(VK_ESCAPE); }}, {true, true}, 2, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* dlg = new CItemRenameDlg(c.initial);
        dlg->AddRef();
        dlg->m_sTitle = u"Rename";
        dlg->m_sPrompt = u"Rename";
        dlg->BuildLayout();
        std::vector<bool> seen;
        std::vector<std::function<void(HWND)>> steps;
        for (size_t i = 0; i < c.acts.size(); ++i) {
            steps.push_back([&, i](HWND d) {
                seen.push_back(IsWindowEnabled(GetDlgItem(d, CItemRenameDlg::kIdOk)) != FALSE);
                c.acts[i](this, d);
            });
        }
        const INT_PTR r = RunModalSteps([&] { return dlg->DoModal(m_owner); }, steps);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(seen, c.okEnabled);
        EXPECT_EQ(S(dlg->m_sText), c.text);
        EXPECT_EQ(S(dlg->m_sInitialText), S(CStringW(c.initial))) << "the second copy stays";
        dlg->Release();
        Pump();
    }
}

TEST_F(RenameDlg, ItShowsTitlePromptAndTheSelectedTextWithTheEditFocused) {
    struct Case {
        const char16_t* title;
        const char* shown;
    };
    const Case cases[] = {{u"Rename Job", "Rename Job"}, {u"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        auto* dlg = new CItemRenameDlg(u"Nightly backup");
        dlg->AddRef();
        dlg->m_sTitle = c.title;
        dlg->m_sPrompt = u"Enter Job Name";
        dlg->BuildLayout();
        std::string title, okText, cancelText, editText;
        DWORD start = 9, end = 9;
        bool editFocused = false;
        LONG okWidth = 0, cancelWidth = 0;
        const INT_PTR r =
            RunModalSteps([&] { return dlg->DoModal(m_owner); }, {[&](HWND d) {
                              title = TextOf(d);
                              HWND edit = dlg->GetEdit()->GetOwnWindow();
                              editText = TextOf(edit);
                              editFocused = GetFocus() == edit;
                              SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                                           reinterpret_cast<LPARAM>(&end));
                              okText = TextOf(GetDlgItem(d, CItemRenameDlg::kIdOk));
                              cancelText = TextOf(GetDlgItem(d, CItemRenameDlg::kIdCancel));
                              RECT rc{};
                              GetWindowRect(GetDlgItem(d, CItemRenameDlg::kIdOk), &rc);
                              okWidth = rc.right - rc.left;
                              GetWindowRect(GetDlgItem(d, CItemRenameDlg::kIdCancel), &rc);
                              cancelWidth = rc.right - rc.left;
                              SendMessageW(GetDlgItem(d, CItemRenameDlg::kIdOk), BM_CLICK, 0, 0);
                          }});
        EXPECT_EQ(r, 1);
        EXPECT_EQ(title, c.shown);
        EXPECT_EQ(editText, "Nightly backup");
        EXPECT_TRUE(editFocused);
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 14u) << "the whole text is selected";
        EXPECT_EQ(okText, "OK");
        EXPECT_EQ(cancelText, "Cancel");
        EXPECT_GE(okWidth, 75);
        EXPECT_GE(cancelWidth, 75);
        EXPECT_EQ(S(dlg->m_sText), "Nightly backup");
        dlg->Release();
        Pump();
    }
}

TEST_F(RenameDlg, ThePromptStandsAboveTheEditAndTheButtonsSitCentred) {
    auto* dlg = new CItemRenameDlg(u"x");
    dlg->AddRef();
    dlg->m_sPrompt = u"Account Name";
    dlg->BuildLayout();
    RECT client{}, edit{}, ok{}, cancel{};
    const INT_PTR r = RunModalSteps([&] { return dlg->DoModal(m_owner); }, {[&](HWND d) {
                                        GetClientRect(d, &client);
                                        GetWindowRect(dlg->GetEdit()->GetOwnWindow(), &edit);
                                        GetWindowRect(GetDlgItem(d, CItemRenameDlg::kIdOk), &ok);
                                        GetWindowRect(GetDlgItem(d, CItemRenameDlg::kIdCancel), &cancel);
                                        MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&edit), 2);
                                        MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&ok), 2);
                                        MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&cancel), 2);
                                        PostMessageW(d, WM_CLOSE, 0, 0);
                                    }});
    EXPECT_NE(r, 1) << "closing the window is no OK";
    // The margin of 20 and the edit across the width.
    EXPECT_EQ(edit.left, 20);
    EXPECT_EQ(edit.right, client.right - 20);
    EXPECT_GE(edit.top, 20 + 10) << "the prompt's row and the row gap come first";
    EXPECT_GE(ok.top, edit.bottom + 10);
    EXPECT_EQ(ok.top, cancel.top);
    EXPECT_EQ(cancel.left - ok.right, 10) << "the column gap between the buttons";
    // Centred: the space left of OK and right of Cancel differ by at most a pixel.
    EXPECT_LE(std::abs((ok.left - 20) - (client.right - 20 - cancel.right)), 1);
    // The prompt is the dialog's text element with the prompt member.
    bool found = false;
    std::function<void(INerUIElement*)> walk = [&](INerUIElement* e) {
        if (auto* t = dynamic_cast<CNerUIText*>(e))
            found = found || t->GetText() == u"Account Name";
        if (INerUIContainer* ctr = e->GetContainer())
            for (int i = 0; i < ctr->GetCount(); ++i)
                walk(ctr->GetItem(i));
    };
    walk(dlg->GetRootPane());
    EXPECT_TRUE(found);
    dlg->Release();
    Pump();
}

// The new folder prompt names the folder's whole path, often longer than a screen is wide and
// without a space in it: the prompt breaks it over lines within a dialog that stays a fraction of
// the work area's width, and shows all of it, where the dialog grew across the whole screen and
// cut the path at its edge.
TEST_F(RenameDlg, ALongPromptWrapsInADialogNarrowerThanTheWorkArea) {
    std::u16string path = u"/home/someone";
    for (int i = 0; i < 16; ++i)
        path += u"/a-folder-with-a-long-name-" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    const CStringW sPrompt(std::u16string(u"Enter a name for new folder to create in '" + path + u"'").c_str());
    auto* dlg = new CItemRenameDlg(u"");
    dlg->AddRef();
    dlg->m_sPrompt = sPrompt;
    dlg->BuildLayout();
    RECT window{}, client{}, ok{}, cancel{};
    CNerUIText* prompt = nullptr;
    std::function<void(INerUIElement*)> find = [&](INerUIElement* e) {
        if (auto* t = dynamic_cast<CNerUIText*>(e); t != nullptr && t->GetText() == sPrompt)
            prompt = t;
        if (INerUIContainer* ctr = e->GetContainer())
            for (int i = 0; i < ctr->GetCount(); ++i)
                find(ctr->GetItem(i));
    };
    find(dlg->GetRootPane());
    ASSERT_NE(prompt, nullptr);
    CNerUIRect shown;
    RunModalSteps([&] { return dlg->DoModal(m_owner); }, {[&](HWND d) {
                      GetWindowRect(d, &window);
                      GetClientRect(d, &client);
                      GetWindowRect(GetDlgItem(d, CItemRenameDlg::kIdOk), &ok);
                      GetWindowRect(GetDlgItem(d, CItemRenameDlg::kIdCancel), &cancel);
                      shown = prompt->GetRect();
                      PostMessageW(d, WM_CLOSE, 0, 0);
                  }});
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_LE(window.right - window.left, (work.right - work.left) * 3 / 4) << "the dialog stays narrow";
    EXPECT_GE(window.left, work.left);
    EXPECT_LE(window.right, work.right);
    EXPECT_LE(window.bottom, work.bottom);
    for (const RECT& b : {ok, cancel}) {
        EXPECT_GE(b.left, window.left);
        EXPECT_LE(b.right, window.right);
        EXPECT_LE(b.bottom, window.bottom);
    }
    EXPECT_LE(shown.right, client.right) << "the prompt inside the dialog";
    const int line = GetTextHeightForWidth(prompt->GetFont(), CStringW(u"A"), SIZE{shown.Width(), 0}, true);
    const int lines = GetTextHeightForWidth(prompt->GetFont(), sPrompt, SIZE{shown.Width(), 0}, true);
    EXPECT_GE(lines, 3 * line) << "the path breaks over lines";
    EXPECT_LE(lines, shown.Height()) << "every line of the prompt shows";
    dlg->Release();
    Pump();
}

} // namespace
