// The open and save dialogs driven by keys over a small folder: filters, going into folders and
// up, the default extension, several files from the list as a folder and names ended by two
// zeros, the file that must exist, the overwrite prompt, a buffer too small; and the dialog's
// look as its golden snapshot.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/api/win-shell-files.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/dialogs/dialog_test_util.h"
#include "platform-gui/tests/support/golden.h"
#include "platform/thread.h"

namespace NER::gui::test {
namespace {

// The fixture's folder: a fixed path, so that the snapshot shows the same text in every run.
const std::string kRoot = "/tmp/kr-file-dialog";

// Widens each byte to one code unit without decoding UTF-8, so it holds for ASCII text, which is
// what the paths here consist of.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}
// The way back, cutting each code unit to a byte; anything outside ASCII would come out wrong.
std::string U8(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// One step of a script, run at an idle of whichever modal loop runs (the file dialog's or a
// message box over it): keys, or a look at the dialog.
using Step = std::function<void(HWND dialog)>;

// The steps still to run, owned by the Run or Browse call in progress. While it is null the hook
// leaves every message alone.
std::vector<Step>* g_steps = nullptr;
// The first window seen idling, which is the file or folder dialog. A message box that idles later
// does not replace it, so steps keep getting the dialog below the box.
HWND g_dialog = nullptr;
// Counts the idles after the script ran out. SetUp resets it, so several runs in one test share
// the count.
int g_idles = 0;

// Runs the scripts from inside the modal loops, where the test itself has no control. A modal
// dialog whose queue is empty sends WM_ENTERIDLE to its owner with its own window in lParam, and
// this hook sees that message before the owner does. One step runs per idle, so the keys of a step
// are worked off before the next step looks at the outcome.
LRESULT CallWndHook(int code, WPARAM wp, LPARAM lp) {
    auto* cwp = reinterpret_cast<CWPSTRUCT*>(lp);
    if (code == HC_ACTION && cwp->message == WM_ENTERIDLE && g_steps != nullptr) {
        HWND shown = reinterpret_cast<HWND>(cwp->lParam);
        if (g_dialog == nullptr)
            g_dialog = shown;
        if (!g_steps->empty()) {
            // The step is copied and removed before it runs, so an idle that arrives during the
            // step would take the next one and not the same one again.
            Step s = g_steps->front();
            g_steps->erase(g_steps->begin());
            s(g_dialog);
            // The next idle comes once the queue ran dry again: a step that typed nothing
            // still gives it something to run dry of.
            PostMessageW(shown, WM_NULL, 0, 0);
        } else if (++g_idles < 50) {
            // With the script done, the dialog may still need a few rounds to close. The posted
            // message keeps the idles coming, up to 49 of them, before the dialog is cancelled.
            PostMessageW(shown, WM_NULL, 0, 0);
        } else {
            PostMessageW(shown, WM_COMMAND, IDCANCEL, 0); // a script that left a dialog open
        }
    }
    // The message is passed on in every case; the hook just listens.
    return CallNextHookEx(nullptr, code, wp, lp);
}

// Sets up the folder, an owner window, the hook and a ready OPENFILENAMEW. A test calls
// UseBackend, changes the fields it cares about and calls Run, which blocks until the dialog has
// closed.
class FileDialogTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Clears what an interrupted earlier run may have left, since a stray file would change
        // the listings.
        std::system(("rm -rf " + kRoot).c_str());
        ::mkdir(kRoot.c_str(), 0755);
        ::mkdir((kRoot + "/Sub").c_str(), 0755);
        ::mkdir((kRoot + "/.hidden").c_str(), 0755);
        // The names cover the cases of the filters: a match, another extension, an extension in
        // capitals that still has to match *.txt, and a file inside a subfolder.
        for (const char* f : {"a.txt", "b.log", "Zeta.TXT", "Sub/c.txt"})
            std::ofstream(kRoot + "/" + f) << "x";
        // The dialogs need an owner, because it is the owner that gets WM_ENTERIDLE; without one
        // no step would run.
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
        // Limited to this thread, the one on which the dialogs run their loops.
        m_hook = SetWindowsHookExW(WH_CALLWNDPROC, &CallWndHook, nullptr, NerPlatformThreadId());
        g_dialog = nullptr;
        g_idles = 0;
        // All zeros, so the dialog starts without a proposed name and the result is followed by
        // zeros to its end.
        m_buffer.assign(1024, u'\0');
        m_ofn = OPENFILENAMEW{};
        m_ofn.lStructSize = sizeof m_ofn;
        m_ofn.hwndOwner = m_owner;
        m_ofn.lpstrFile = m_buffer.data();
        m_ofn.nMaxFile = static_cast<DWORD>(m_buffer.size());
        // Pairs of a label and its pattern, each ended by a zero. The literal's own closing zero
        // adds the second one that ends the list.
        m_ofn.lpstrFilter = u"Text files (*.txt)\0*.txt\0All files\0*.*\0";
        // Kept in a member because lpstrInitialDir holds just the pointer to it.
        m_initial = U16(kRoot);
        m_ofn.lpstrInitialDir = m_initial.c_str();
    }
    void TearDown() override {
        // The hook goes before the windows do, so it sees none of the messages of their
        // destruction.
        UnhookWindowsHookEx(m_hook);
        g_steps = nullptr;
        DestroyWindow(m_owner);
        std::system(("rm -rf " + kRoot).c_str());
        DialogTest::TearDown();
    }

    // Shows the dialog and returns its answer. Steps left over mean that the dialog closed sooner
    // than the script expected, and this is reported as a failure.
    BOOL Run(bool save, std::vector<Step> steps) {
        // Points at the parameter, so it has to be reset before the function returns.
        g_steps = &steps;
        BOOL ok = save ? GetSaveFileNameW(&m_ofn) : GetOpenFileNameW(&m_ofn);
        EXPECT_TRUE(steps.empty()) << steps.size() << " steps were not run";
        g_steps = nullptr;
        return ok;
    }

    // The result as text, its zeros as "|", up to two zeros in a row.
    std::string Result() {
        std::string out;
        for (size_t i = 0; i < m_buffer.size(); ++i) {
            if (m_buffer[i] == 0) {
                out += "|";
                // Two zeros in a row end the list: a folder and two names give
                // "folder|a.txt|b.log||". A single path ends in "||" as well, because the buffer
                // behind it was filled with zeros.
                if (i + 1 < m_buffer.size() && m_buffer[i + 1] == 0)
                    return out + "|";
            } else {
                out.push_back(static_cast<char>(m_buffer[i]));
            }
        }
        return out;
    }

    // Makes a step that queues the keys of a text; the dialog's own loop takes them out after the
    // step has returned.
    static Step Type(const std::u16string& text) {
        return [text](HWND) {
            for (char16_t c : text) {
                bool upper = c >= u'A' && c <= u'Z';
                // Letters use the code of their capital, so 'b' becomes 'B', and the full stop has
                // a key code of its own. Other characters pass their own value. The character
                // meant always goes along as the key's text, so the case does not depend on the
                // key code.
                UINT vk = c >= u'a' && c <= u'z' ? c - u'a' + 'A' : (upper ? c : (c == u'.' ? VK_OEM_PERIOD : c));
                if (upper)
                    g_backend()->Key(VK_SHIFT, true);
                g_backend()->KeyPress(vk, std::u16string(1, c));
                if (upper)
                    g_backend()->Key(VK_SHIFT, false);
            }
        };
    }
    // Hides the fixture's Press, which sends a key at once and pumps. This one makes a step for
    // later and does not pump, since the modal loop does that.
    static Step Press(UINT vk, UINT modifier = 0) {
        return [vk, modifier](HWND) {
            if (modifier != 0)
                g_backend()->Key(modifier, true);
            // Return carries its control character as text, other keys carry none.
            g_backend()->KeyPress(vk, vk == VK_RETURN ? u"\r" : u"");
            if (modifier != 0)
                g_backend()->Key(modifier, false);
        };
    }
    // What the list shows, "name,name", and the folder.
    static std::string Listing(HWND d) {
        HWND list = GetDlgItem(d, NER_FILEDLG_LIST);
        std::string out;
        int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char16_t buf[260] = {};
            LVITEMW item{};
            // Only the text is asked for; the control copies it into the buffer given here.
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = buf;
            item.cchTextMax = 260;
            SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            out += (i == 0 ? "" : ",") + U8(buf);
        }
        char16_t folder[512] = {};
        GetDlgItemTextW(d, NER_FILEDLG_FOLDER, folder, 512);
        return U8(folder) + ": " + out;
    }
    // Keeps its own copy of the expected text, because the comparison runs much later, when the
    // dialog is open.
    static Step ExpectListing(const std::string& expected) {
        return [expected](HWND d) { EXPECT_EQ(expected, Listing(d)); };
    }

    // The step makers are static and have no fixture to ask for the backend, so they find it here.
    // It is null until UseBackend has run, and a key step before that would go through a null
    // pointer.
    static CNerHeadlessBackend*& g_backend() {
        static CNerHeadlessBackend* b = nullptr;
        return b;
    }
    void UseBackend() { g_backend() = &m_backend; }

    HWND m_owner = nullptr;
    HHOOK m_hook = nullptr;
    // m_ofn points into this string, so it must not be resized or assigned anew after SetUp;
    // overwriting its characters in place is fine.
    std::u16string m_buffer;
    std::u16string m_initial;
    OPENFILENAMEW m_ofn{};
};

// Follows one long session: into a folder by typing its name, up again, over to the other filter,
// and at last a file named without its extension. Typing a folder's name and Return opens the
// folder and does not end the dialog.
TEST_F(FileDialogTest, OpenWalksFoldersByTheFilterAndTakesTheDefaultExtension) {
    UseBackend();
    m_ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    m_ofn.lpstrDefExt = u"txt";
    BOOL ok = Run(false, {
        ExpectListing(kRoot + ": Sub,a.txt,Zeta.TXT"),
        [](HWND d) {
            EXPECT_EQ(NER_FILEDLG_NAME, GetDlgCtrlID(GetFocus())) << "the name takes the keys first";
            char16_t title[64] = {};
            GetWindowTextW(d, title, 64);
            EXPECT_EQ(u"Open", std::u16string(title));
        },
        Type(u"Sub"), Press(VK_RETURN),
        ExpectListing(kRoot + "/Sub: c.txt"),
        Press('U', VK_MENU), // Up, by its mnemonic
        [](HWND) { EXPECT_EQ(NER_FILEDLG_UP, GetDlgCtrlID(GetFocus())) << "a mnemonic focuses its button"; },
        ExpectListing(kRoot + ": Sub,a.txt,Zeta.TXT"),
        // The other filter: every file. The Tab order runs from Up by the list and the name to
        // the filters.
        Press(VK_TAB), Press(VK_TAB), Press(VK_TAB),
        [](HWND d) { EXPECT_EQ(NER_FILEDLG_TYPE, GetDlgCtrlID(GetFocus())); },
        Press(VK_DOWN),
        ExpectListing(kRoot + ": Sub,a.txt,b.log,Zeta.TXT"),
        Press(VK_TAB, VK_SHIFT), Type(u"Sub/c"), Press(VK_RETURN),
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(kRoot + "/Sub/c.txt||", Result());
    // The offset counts to the name behind "/Sub/", 5 characters past the root, and the extension
    // starts after "c.", 2 further on. With the root's 19 characters these are 24 and 26.
    EXPECT_EQ(kRoot.size() + 5, m_ofn.nFileOffset);
    EXPECT_EQ(kRoot.size() + 7, m_ofn.nFileExtension);
    // Filters count from 1, so the second pair was in use, and the user's change of filter comes
    // back to the caller.
    EXPECT_EQ(2u, m_ofn.nFilterIndex);
}

TEST_F(FileDialogTest, AFileThatMustExistIsAskedForAgainAndCancelGivesNothing) {
    UseBackend();
    m_ofn.Flags = OFN_FILEMUSTEXIST;
    std::u16string shown;
    BOOL ok = Run(false, {
        Type(u"nothere.txt"), Press(VK_RETURN),
        // A message box over the dialog: the dialog stays.
        [&shown](HWND d) {
            // The message box is the active window at this point, while the step's argument is
            // still the dialog under it.
            HWND box = GetActiveWindow();
            EXPECT_NE(d, box);
            char16_t text[256] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 256);
            shown = text;
        },
        Press(VK_RETURN), Press(VK_ESCAPE),
    });
    EXPECT_FALSE(ok);
    // Cancelling also returns FALSE; an extended error of 0 is what tells it from a real failure.
    EXPECT_EQ(0u, CommDlgExtendedError());
    EXPECT_EQ(u"nothere.txt\nFile not found.\nCheck the file name and try again.", shown);
    EXPECT_EQ(u'\0', m_buffer[0]) << "a cancelled dialog leaves the buffer as it was";
}

TEST_F(FileDialogTest, SeveralFilesFromTheListAreTheFolderAndTheirNames) {
    UseBackend();
    m_ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST;
    // Starts with every file shown, so the list is Sub, a.txt, b.log, Zeta.TXT. Home goes to Sub,
    // Down to a.txt, and Down with Shift extends the choice to b.log.
    m_ofn.nFilterIndex = 2;
    BOOL ok = Run(false, {
        Press(VK_TAB, VK_SHIFT), // to the list
        Press(VK_HOME), Press(VK_DOWN), Press(VK_DOWN, VK_SHIFT),
        [](HWND d) {
            char16_t name[256] = {};
            GetDlgItemTextW(d, NER_FILEDLG_NAME, name, 256);
            EXPECT_EQ(u"\"a.txt\" \"b.log\"", std::u16string(name));
        },
        Press(VK_RETURN),
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(kRoot + "|a.txt|b.log||", Result());
    // With several files the offset leads to the first name, just behind the zero that ends the
    // folder.
    EXPECT_EQ(kRoot.size() + 1, m_ofn.nFileOffset);
}

TEST_F(FileDialogTest, SaveAsksBeforeReplacingAndAddsTheDefaultExtension) {
    UseBackend();
    m_ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    m_ofn.lpstrDefExt = u"txt";
    std::u16string shown;
    // "a" becomes "a.txt" before the check for an existing file, which is why the prompt appears
    // at all. After No, Ctrl+A selects the old name so that typing replaces it.
    BOOL ok = Run(true, {
        Type(u"a"), Press(VK_RETURN),
        [&shown](HWND d) {
            char16_t text[256] = {};
            GetDlgItemTextW(GetActiveWindow(), 0xFFFF, text, 256);
            shown = text;
        },
        Press('N'), // No: the dialog goes on
        [](HWND d) { EXPECT_TRUE(IsWindowVisible(d)); },
        Press('A', VK_CONTROL), Type(u"new"), Press(VK_RETURN),
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(u"a.txt already exists.\nDo you want to replace it?", shown);
    EXPECT_EQ(kRoot + "/new.txt||", Result());
    // Yes replaces.
    std::fill(m_buffer.begin(), m_buffer.end(), u'\0');
    ok = Run(true, {Type(u"b.log"), Press(VK_RETURN), Press('Y')});
    ASSERT_TRUE(ok);
    EXPECT_EQ(kRoot + "/b.log||", Result());
    // A folder that is not there.
    ok = Run(true, {Type(u"nowhere/x"), Press(VK_RETURN),
                    [&shown](HWND d) {
                        char16_t text[256] = {};
                        GetDlgItemTextW(GetActiveWindow(), 0xFFFF, text, 256);
                        shown = text;
                    },
                    Press(VK_RETURN), Press(VK_ESCAPE)});
    EXPECT_FALSE(ok);
    // The message shows the full path that was tried, built from the shown folder, the typed text
    // and the default extension.
    EXPECT_EQ(U16(kRoot) + u"/nowhere/x.txt\nPath does not exist.\nCheck the path and try again.", shown);
}

TEST_F(FileDialogTest, AChoiceLongerThanTheBufferIsRefusedWithTheSizeNeeded) {
    UseBackend();
    // Only the stated size shrinks; the memory behind it keeps its 1024 characters.
    m_ofn.nMaxFile = 8;
    BOOL ok = Run(false, {Type(u"a.txt"), Press(VK_RETURN)});
    EXPECT_FALSE(ok);
    EXPECT_EQ(FNERR_BUFFERTOOSMALL, CommDlgExtendedError());
    // On this failure the buffer's first element holds a number and no text: the root, "/a.txt"
    // with 6 characters and the closing zero, so 19 + 6 + 1 = 26.
    EXPECT_EQ(kRoot.size() + 7, static_cast<size_t>(m_buffer[0])) << "the path and its zero";
    // A wrong structure size is refused before a dialog opens, so this call needs no script.
    m_ofn.lStructSize = 12;
    EXPECT_FALSE(GetOpenFileNameW(&m_ofn));
    EXPECT_EQ(CDERR_STRUCTSIZE, CommDlgExtendedError());
}

TEST_F(FileDialogTest, TheDialogDrawsAsItsGoldenFile) {
    UseBackend();
    m_ofn.lpstrTitle = u"Choose a file";
    NerImage shot;
    BOOL ok = Run(false, {
        Press(VK_TAB, VK_SHIFT), Press(VK_HOME), Press(VK_DOWN),
        [&](HWND d) {
            // Paints what the last keys left outstanding, so that the pixels show the final
            // selection.
            UpdateWindow(d);
            char16_t title[256] = {};
            GetWindowTextW(d, title, 256);
            // The dialog's surface is found by its title, which has to differ from the owner's for
            // the match to be right.
            for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
                CNerHeadlessBackend::Surface s;
                if (!m_backend.GetSurface(id, s) || s.title != title)
                    continue;
                NerSurfacePixels px;
                ASSERT_TRUE(NerGuiGetSurfacePixels(id, px));
                // Held while the pixels are copied below, so they cannot change halfway through.
                NerSurfacePixelsLock hold;
                shot.width = px.width;
                shot.height = px.height;
                const auto* p = reinterpret_cast<const uint32_t*>(px.data);
                // Copies width * height pixels as one run. The cast makes the product a size_t
                // instead of an int.
                shot.argb.assign(p, p + static_cast<size_t>(px.width) * px.height);
            }
        },
        Press(VK_ESCAPE),
    });
    EXPECT_FALSE(ok);
    // An ASSERT inside a step leaves just that step, so this is where a missing surface or a
    // failed read stops the test.
    ASSERT_GT(shot.width, 0);
    ExpectGoldenPng("ner-lib/platform-gui/tests/dialogs/data", "file-dialog.png", shot);
}

// The folder browser over the same folder, started where the caller's callback says.
std::vector<std::string>* g_seen = nullptr;

// The caller's side of the folder browser: it sets the starting folder once the dialog is ready
// and then notes each folder that becomes selected.
int BrowseCallback(HWND h, UINT msg, LPARAM lp, LPARAM data) {
    if (msg == BFFM_INITIALIZED) {
        // TRUE says that the last argument is a path and not an item list. Expanding the folder
        // next puts its first subfolder one Down key away.
        SendMessageW(h, BFFM_SETSELECTIONW, TRUE, data);
        SendMessageW(h, BFFM_SETEXPANDED, TRUE, data);
    } else if (msg == BFFM_SELCHANGED && g_seen != nullptr) {
        char16_t path[MAX_PATH] = {};
        SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lp), path);
        g_seen->push_back(U8(path));
    }
    return 0;
}

// Reuses the folder, owner and hook of the file dialog tests, with Browse in place of Run.
class FolderDialogTest : public FileDialogTest {
protected:
    // The list returned belongs to the caller, who frees it with ILFree; it is null after a
    // cancel.
    PIDLIST_ABSOLUTE Browse(std::vector<Step> steps) {
        m_bi = BROWSEINFOW{};
        m_bi.hwndOwner = m_owner;
        m_bi.pszDisplayName = m_name;
        m_bi.lpszTitle = u"Select folder";
        m_bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
        m_bi.lpfn = &BrowseCallback;
        m_bi.lParam = reinterpret_cast<LPARAM>(m_initial.c_str());
        // Forgets the dialog of an earlier call, so a second Browse in the same test hands its
        // steps the new window.
        g_dialog = nullptr;
        g_steps = &steps;
        PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&m_bi);
        EXPECT_TRUE(steps.empty()) << steps.size() << " steps were not run";
        g_steps = nullptr;
        return pidl;
    }
    static std::string Edit(HWND d) {
        char16_t text[512] = {};
        GetDlgItemTextW(d, NER_FOLDERDLG_EDIT, text, 512);
        return U8(text);
    }
    static std::string PathOf(PCIDLIST_ABSOLUTE pidl) {
        char16_t path[MAX_PATH] = {};
        return SHGetPathFromIDListW(pidl, path) ? U8(path) : "(none)";
    }
    BROWSEINFOW m_bi{};
    char16_t m_name[MAX_PATH] = {};
};

TEST_F(FolderDialogTest, TheTreeStartsAtTheCallersFolderAndTheKeysChooseOne) {
    UseBackend();
    ::mkdir((kRoot + "/Sub/Deeper").c_str(), 0755);
    std::vector<std::string> seen;
    // Points at a local list, so it is set back to null right after the dialog has closed.
    g_seen = &seen;
    PIDLIST_ABSOLUTE pidl = Browse({
        [](HWND d) {
            EXPECT_EQ(kRoot, Edit(d));
            EXPECT_EQ(NER_FOLDERDLG_TREE, GetDlgCtrlID(GetFocus()));
            char16_t title[64] = {};
            GetDlgItemTextW(d, NER_FOLDERDLG_TITLE, title, 64);
            EXPECT_EQ(u"Select folder", std::u16string(title));
        },
        Press(VK_DOWN), // the expanded folder's first: Sub (no hidden ones, no files)
        [](HWND d) { EXPECT_EQ(kRoot + "/Sub", Edit(d)); },
        Press(VK_RETURN),
    });
    g_seen = nullptr;
    ASSERT_NE(nullptr, pidl);
    EXPECT_EQ(kRoot + "/Sub", PathOf(pidl));
    // The display name is the last part of the path alone; the full path has to be taken from the
    // item list.
    EXPECT_EQ(u"Sub", std::u16string(m_name));
    EXPECT_EQ(NER_SHELLICON_FOLDER, m_bi.iImage);
    ASSERT_FALSE(seen.empty());
    // Earlier entries come from the starting selection, so just the last one is compared with the
    // folder chosen.
    EXPECT_EQ(kRoot + "/Sub", seen.back());
    ILFree(pidl);
}

TEST_F(FolderDialogTest, ATypedFolderIsTakenFromTheSelectedOneOrRefused) {
    UseBackend();
    std::u16string shown;
    PIDLIST_ABSOLUTE pidl = Browse({
        Press(VK_TAB), Press('A', VK_CONTROL), Type(u"Sub/nothere"), Press(VK_RETURN),
        [&shown](HWND) {
            char16_t text[256] = {};
            GetDlgItemTextW(GetActiveWindow(), 0xFFFF, text, 256);
            shown = text;
        },
        Press(VK_RETURN), Press(VK_ESCAPE),
    });
    EXPECT_EQ(nullptr, pidl);
    EXPECT_EQ(U16(kRoot) + u"/Sub/nothere\nThe folder does not exist.", shown);
    // The same relative name without the missing part is accepted, joined to the folder selected
    // in the tree.
    pidl = Browse({Press(VK_TAB), Press('A', VK_CONTROL), Type(u"Sub"), Press(VK_RETURN)});
    ASSERT_NE(nullptr, pidl);
    EXPECT_EQ(kRoot + "/Sub", PathOf(pidl));
    ILFree(pidl);
    // Starts with a character in it, so the check below proves that the failing call emptied the
    // buffer itself.
    char16_t path[MAX_PATH] = {u'x'};
    EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
    EXPECT_EQ(u'\0', path[0]);
}

} // namespace
} // namespace NER::gui::test
