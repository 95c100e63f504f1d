// WTL's file and folder dialogs over the layer's, driven by keys at the dialogs' idles.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/thread.h"
#include "windows-gui/atl/atl-dlgs.h"

namespace NER::gui::test {
namespace {

// A hook procedure gets no user data, so the backend and the script are reached through globals. A
// null g_script makes the hook pass messages on untouched.
CNerHeadlessBackend* g_keysTo = nullptr;
std::vector<std::function<void()>>* g_script = nullptr;

LRESULT IdleHook(int code, WPARAM wp, LPARAM lp) {
    auto* cwp = reinterpret_cast<CWPSTRUCT*>(lp);
    // The hook sees sent messages before their window does. WM_ENTERIDLE goes to the owner, and
    // its lParam names the dialog that is idle.
    if (code == HC_ACTION && cwp->message == WM_ENTERIDLE && g_script != nullptr) {
        HWND shown = reinterpret_cast<HWND>(cwp->lParam);
        if (!g_script->empty()) {
            // The step is copied and removed before it runs, because a key press may lead to
            // another idle inside it; the same step must not run twice, nor be destroyed while
            // running.
            auto step = g_script->front();
            g_script->erase(g_script->begin());
            step();
        }
        // The empty message wakes the dialog's loop, which then falls idle again and so fetches
        // the next step.
        PostMessageW(shown, WM_NULL, 0, 0);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

// Widens char by char, which is correct for ASCII paths only.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

class AtlDlgs : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array.
        char tmpl[] = "/tmp/kr-atl-dlgs-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        m_dir = tmpl;
        ::mkdir((m_dir + "/Sub").c_str(), 0755);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a dialog lists the folder.
        std::ofstream(m_dir + "/a.txt") << "x";
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
        m_hook = SetWindowsHookExW(WH_CALLWNDPROC, &IdleHook, nullptr, NerPlatformThreadId());
        g_keysTo = &m_backend;
    }
    void TearDown() override {
        UnhookWindowsHookEx(m_hook);
        // The script is a local of the test body and is gone by now, so the pointer must not be
        // kept.
        g_script = nullptr;
        DestroyWindow(m_owner);
        std::system(("rm -rf '" + m_dir + "'").c_str());
        GuiTest::TearDown();
    }
    // Builds a step for later and keeps only the text pointer, so callers should pass literals or
    // other text that outlives the script.
    static std::function<void()> Key(UINT vk, const char16_t* text = u"") {
        return [vk, text]() { g_keysTo->KeyPress(vk, text); };
    }
    std::string m_dir;
    HWND m_owner = nullptr;
    HHOOK m_hook = nullptr;
};

TEST_F(AtlDlgs, TheFileDialogGivesThePathAndItsName) {
    std::u16string dir = U16(m_dir);
    // The filter is a list of name and pattern pairs with embedded nulls, ended by an empty
    // string.
    CFileDialog dlg(TRUE, u"txt", nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, u"Text\0*.txt\0\0", m_owner);
    // Only the pointer is stored, so dir has to live until DoModal returns.
    dlg.m_ofn.lpstrInitialDir = dir.c_str();
    std::vector<std::function<void()>> script = {Key('A', u"a"), Key(VK_RETURN, u"\r")};
    g_script = &script;
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_EQ(U16(m_dir + "/a.txt"), std::u16string(dlg.m_szFileName));
    EXPECT_EQ(u"a.txt", std::u16string(dlg.m_szFileTitle));
    // Cancelled: IDCANCEL.
    CFileDialog save(FALSE, u"txt", u"new.txt", OFN_OVERWRITEPROMPT, nullptr, m_owner);
    // g_script still points at this vector, so assigning to it supplies the second dialog's keys.
    script = {Key(VK_ESCAPE)};
    EXPECT_EQ(IDCANCEL, save.DoModal());
}

// The base is given this type as its template argument, so the two members are reached without
// being virtual.
struct WatchedFolderDialog : CFolderDialogImpl<WatchedFolderDialog> {
    using CFolderDialogImpl<WatchedFolderDialog>::CFolderDialogImpl;
    void OnInitialized() { ++initialized; }
    void OnSelChanged(PCIDLIST_ABSOLUTE pidl) {
        char16_t path[MAX_PATH] = {};
        // An item without a file system path leaves the zeroed buffer empty, and an empty string
        // is recorded for it.
        SHGetPathFromIDListW(pidl, path);
        selections.push_back(path);
    }
    int initialized = 0;
    std::vector<std::u16string> selections;
};

TEST_F(AtlDlgs, TheFolderDialogStartsAtItsFolderAndTellsItsSelections) {
    std::u16string dir = U16(m_dir);
    WatchedFolderDialog dlg(m_owner, u"Select folder", BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE);
    dlg.SetInitialFolder(dir.c_str());
    // Down moves the selection from the initial folder to its child Sub, and Return accepts it.
    std::vector<std::function<void()>> script = {Key(VK_DOWN), Key(VK_RETURN, u"\r")};
    g_script = &script;
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_EQ(U16(m_dir + "/Sub"), std::u16string(dlg.GetFolderPath()));
    EXPECT_EQ(u"Sub", std::u16string(dlg.GetFolderDisplayName()));
    EXPECT_EQ(1, dlg.initialized);
    ASSERT_FALSE(dlg.selections.empty());
    EXPECT_EQ(dir, dlg.selections[dlg.selections.size() - 2]) << "the initial folder, then Sub";
    CFolderDialog plain(m_owner, u"Select folder");
    script = {Key(VK_ESCAPE)};
    EXPECT_EQ(IDCANCEL, plain.DoModal());
    // A cancelled run leaves the folder path empty.
    EXPECT_EQ(u"", std::u16string(plain.GetFolderPath()));
}

} // namespace
} // namespace NER::gui::test
