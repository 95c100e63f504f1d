// The text entry dialog, headless, driven at each idle of its modal loop: the result is the id
// of the button that ended it, the text is the edit box's as typed (after Cancel too), Enter
// takes the default OK; its window and the places of its controls as the browse dialog shows
// them; a missing edit box is a failed check and an empty text.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-text-dlg.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerResMgr.h"

namespace {

using browsertest::S;
using NER::gui::test::RunModalSteps;

// A list behind a function, since the assert hook is a plain function that can capture nothing:
// Record adds to it and the tests read it. It outlives each test, so SetUp empties it.
std::vector<std::string>& Reports() {
    static std::vector<std::string> reports;
    return reports;
}
// Notes one entry per call, with the failed check's expression as text. A null expression is noted
// as an empty string, so a test that wants the list empty still sees it.
int Record(const char*, int, int, const char16_t* expr, int) {
    Reports().push_back(expr != nullptr ? S(expr) : std::string());
    return 1;
}

class TextDlg : public NER::gui::test::GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        Reports().clear();
        // Installed before the owner window is made, so a check that fails while that window opens
        // is noted too.
        NER::NerSetAssertHook(&Record);
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
        Pump();
    }
    void TearDown() override {
        NER::NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }

protected:
    HWND m_owner = nullptr;
};

TEST_F(TextDlg, EndsWithTheButtonsIdAndKeepsTheTypedText) {
    struct Case {
        const char* name;
        const char16_t* typed;
        std::function<void(HWND dlg)> end;
        INT_PTR result;
    };
    // Sent, not posted, so the button has handled the click before the step goes on; the inner
    // lambda holds its own copy of the id.
    auto click = [](int id) { return [id](HWND d) { SendMessageW(GetDlgItem(d, id), BM_CLICK, 0, 0); }; };
    // The results are written as bare numbers, so a change of the ids' values fails here. The
    // spaces around the first text show that it is not trimmed.
    const Case cases[] = {
        {"OK", u"  New Folder  ", click(CGetTextDlg::kIdOk), 1},
        {"Cancel", u"photos", click(CGetTextDlg::kIdCancel), 2},
        {"Enter takes the default button", u"2026", [this](HWND) { m_backend.KeyPress(VK_RETURN); }, 1},
        {"Escape", u"drafts", [this](HWND) { m_backend.KeyPress(VK_ESCAPE); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* dlg = new CGetTextDlg(u"New Folder", u"Enter a name for new folder to create in '/data'");
        // The test's own reference: GetText is called after DoModal has returned, so the object
        // has to outlive its modal loop.
        dlg->AddRef();
        const INT_PTR r = RunModalSteps([&] { return dlg->DoModal(m_owner); }, {[&](HWND d) {
                                            SetWindowTextW(dlg->m_pEdText->GetOwnWindow(), c.typed);
                                            c.end(d);
                                        }});
        EXPECT_EQ(c.result, r);
        EXPECT_EQ(S(CStringW(c.typed)), S(dlg->GetText())) << "as typed, whatever ended it";
        dlg->Release();
        Pump();
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(TextDlg, WindowAndControlsInTheirPlaces) {
    auto* dlg = new CGetTextDlg(u"New Folder", u"Enter a name for new folder to create in '/data'");
    dlg->AddRef();
    EXPECT_EQ("new_folder.ico", S(dlg->m_sIconName));
    NerResMgr res(browsertest::W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"), CStringW());
    const CStringW icon = res.GetResourcePath(u"krfilesys", dlg->m_sIconName);
    EXPECT_TRUE(std::filesystem::is_regular_file(S(icon))) << "the icon is one of ours: " << S(icon);
    std::string title;
    LONG style = 0;
    RECT edit{}, ok{}, cancel{};
    bool editFocused = false;
    // Everything is measured inside the step, while the windows exist, and copied to the locals
    // above; the Cancel click at the end is what lets DoModal return.
    const INT_PTR r = RunModalSteps([&] { return dlg->DoModal(m_owner); }, {[&](HWND d) {
                                        char16_t buf[64] = {};
                                        GetWindowTextW(d, buf, 64);
                                        title = S(CStringW(buf));
                                        style = GetWindowLongW(d, GWL_STYLE);
                                        HWND hEdit = dlg->m_pEdText->GetOwnWindow();
                                        editFocused = GetFocus() == hEdit;
                                        GetWindowRect(hEdit, &edit);
                                        GetWindowRect(GetDlgItem(d, CGetTextDlg::kIdOk), &ok);
                                        GetWindowRect(GetDlgItem(d, CGetTextDlg::kIdCancel), &cancel);
                                        SendMessageW(GetDlgItem(d, CGetTextDlg::kIdCancel), BM_CLICK, 0, 0);
                                    }});
    EXPECT_EQ(2, r);
    EXPECT_EQ("New Folder", title);
    // Only these bits have to be set; the mask lets further style bits pass.
    const LONG wanted = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN | DS_MODALFRAME;
    EXPECT_EQ(wanted, style & wanted);
    EXPECT_TRUE(editFocused);
    EXPECT_GE(edit.right - edit.left, 300) << "the edit box's minimum width";
    // The buttons sit in one row below the edit box, OK before Cancel, at the right.
    EXPECT_GT(ok.top, edit.bottom);
    EXPECT_EQ(ok.top, cancel.top);
    EXPECT_LT(ok.right, cancel.left);
    EXPECT_GE(cancel.right, edit.right - 8);
    // With an edit box from 20 to 320, OK may start no further left than 20 + 300 / 3 = 120.
    EXPECT_GE(ok.left, edit.left + (edit.right - edit.left) / 3) << "a filler before the buttons";
    dlg->Release();
    Pump();
    EXPECT_TRUE(Reports().empty());
}

TEST_F(TextDlg, NoEditBoxIsAFailedCheckAndAnEmptyText) {
    auto* dlg = new CGetTextDlg(u"New Folder", u"prompt");
    dlg->AddRef();
    // The pointer is taken away without the dialog being run, and put back before Release so that
    // the dialog is let go as it was built.
    CNerUIEdit* edit = dlg->m_pEdText;
    dlg->m_pEdText = nullptr;
    EXPECT_EQ("", S(dlg->GetText()));
    // Exactly one entry is wanted: the failed check's expression is the member's name, and nothing
    // else may be reported.
    EXPECT_EQ(std::vector<std::string>{"m_pEdText"}, Reports());
    dlg->m_pEdText = edit;
    dlg->Release();
}

} // namespace
