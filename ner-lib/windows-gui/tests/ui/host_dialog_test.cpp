// The toolkit's dialogs: the in-memory template, the modal run's end codes and references,
// the init and destroy depth, the modeless run, and the dialog commands that end a dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "windows-gui/tests/ui/host_test_support.h"

namespace NER::gui::test {
namespace {

// Checks the toolkit's dialogs from the bytes of their template to the end of a run. The template
// tests read the block at fixed offsets with two little-endian readers. The other tests mostly
// call DoModal, which blocks, so what should happen during the run is put into the Idle slot
// beforehand; the owner's WM_ENTERIDLE handler takes it out and calls it once with the dialog's
// window. After the run the tests compare the end code, the reference counts and the lines of the
// shared trace. The slot and the trace outlive a test, so the fixture clears both.
uint16_t U16(const uint8_t* p, size_t at) {
    return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}
// Put together byte by byte, lowest first, so the offset needs no alignment: the bytes 00 00 01 00
// give 0x10000, the extended style found at offset 4 below.
uint32_t U32(const uint8_t* p, size_t at) {
    return static_cast<uint32_t>(p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (p[at + 3] << 24));
}

TEST(HostDialogTemplate, OptionsWithTheShellFontIs66Bytes) {
    size_t n = 0;
    uint8_t* b = NerUIBuildDialogTemplate(WS_POPUP | WS_CAPTION, 0x10000, u"Options", u"MS Shell Dlg", 9, &n);
    ASSERT_NE(nullptr, b);
    // 22 bytes up to the class word, 16 for "Options" with its terminator (to 38), 2 for the point
    // size (to 40) and 26 for the face name with its terminator make 66.
    EXPECT_EQ(66u, n);
    // The caller did not pass DS_SETFONT; naming a face adds it. Without the bit the dialog
    // manager would not read the size and face that follow the title.
    EXPECT_EQ(static_cast<uint32_t>(WS_POPUP | WS_CAPTION | DS_SETFONT), U32(b, 0));
    EXPECT_EQ(0x10000u, U32(b, 4));
    for (size_t at = 8; at < 22; at += 2)
        EXPECT_EQ(0, U16(b, at)) << "items, position, size, menu and class at " << at;
    const char16_t* title = u"Options";
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(title[i], U16(b, 22 + 2 * i));
    EXPECT_EQ(0, U16(b, 36));
    EXPECT_EQ(9, U16(b, 38));
    const char16_t* face = u"MS Shell Dlg";
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(face[i], U16(b, 40 + 2 * i));
    EXPECT_EQ(0, U16(b, 64));
    // The block belongs to the caller and is released with free, not delete.
    std::free(b);
}

TEST(HostDialogTemplate, AnEmptyTitleWithoutFontIs28BytesWithoutTheFontStyle) {
    size_t n = 0;
    // No face is given, so the size 9 is not written, and the DS_SETFONT passed in has to go: with
    // it the dialog manager would look for font fields after the title.
    uint8_t* b = NerUIBuildDialogTemplate(WS_POPUP | DS_SETFONT, 0, u"", nullptr, 9, &n);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(28u, n);
    EXPECT_EQ(static_cast<uint32_t>(WS_POPUP), U32(b, 0)) << "DS_SETFONT is cleared";
    for (size_t at = 22; at < 28; at += 2)
        EXPECT_EQ(0, U16(b, at));
    std::free(b);
}

class HostDialog : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        HostTrace().clear();
        Idle() = nullptr;
        // A modal dialog's loop sends this message to the owner when its queue runs empty, with
        // the dialog's window in lParam. It is sent once per emptying, so each path that keeps the
        // dialog open posts WM_NULL to make the loop run and fall idle again.
        Handlers()[WM_ENTERIDLE] = [](HWND owner, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            static int idleWithoutAction = 0;
            if (Idle()) {
                idleWithoutAction = 0;
                // Copied out and the slot cleared before the call, because an action may put its
                // successor into the slot; clearing it afterwards would wipe that out.
                auto f = Idle();
                Idle() = nullptr; // once
                f(reinterpret_cast<HWND>(lp));
                PostMessageW(owner, WM_NULL, 0, 0); // the loop goes idle again
            } else if (++idleWithoutAction > 50) {
                // A dialog that nothing ended would wait for ever: end it with a code no case
                // expects.
                idleWithoutAction = 0;
                // Reached on the 51st idle in a row that finds no action. The count starts over
                // whenever an action runs.
                EndDialog(reinterpret_cast<HWND>(lp), 999);
            } else {
                PostMessageW(owner, WM_NULL, 0, 0); // the loop goes idle again
            }
            r = 0;
            return true;
        };
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
    }
    void TearDown() override {
        // The stored function may hold references to locals of the finished test, so it must not
        // live on into the next one.
        Idle() = nullptr;
        HostTrace().clear();
        GuiTest::TearDown();
    }
    // What the owner does when the dialog's loop first goes idle (the dialog's window given).
    static std::function<void(HWND)>& Idle() {
        static std::function<void(HWND)> f;
        return f;
    }
    CTestDialog* MakeDialog() {
        auto* d = new CTestDialog(u"Test");
        // The caller owns this reference and gives it back with Release. It also makes the object
        // a held one, for which a run takes no self reference.
        d->AddRef();
        d->GetRootPane()->AddPage(new CTestElement("a", 120, 40));
        return d;
    }
    HWND m_owner = nullptr;
};

TEST_F(HostDialog, EndCodesOfAModalRun) {
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        INT_PTR code;
    };
    CNerHeadlessBackend* backend = &m_backend;
    // The table is built before any dialog exists, so its actions capture this variable by
    // reference and find the dialog of the case the loop is at.
    CTestDialog* current = nullptr;
    const Case cases[] = {
        {"Escape gives 2",
         [backend](HWND h) {
             // The key goes to the window with the focus. The dialog manager turns Escape into
             // IDCANCEL, which is 2.
             SetFocus(h);
             backend->KeyPress(VK_ESCAPE);
         },
         2},
        {"the dialog manager's Cancel gives 2", [](HWND h) { PostMessageW(h, WM_COMMAND, IDCANCEL, 0); }, 2},
        {"a close with a result", [](HWND h) { PostMessageW(h, NerUIHostMsg::CloseWithResult, 6, 0); }, 6},
        {"a negative result gives 2",
         [](HWND h) { PostMessageW(h, NerUIHostMsg::CloseWithResult, static_cast<WPARAM>(-5), 0); }, 2},
        {"the end of a modal run from application code",
         [&current](HWND) { CNerUINative::EndModalWithResult(current, 33); }, 33},
        {"the dialog's state change", [&current](HWND) { CNerUINative::SetStateAndNotify(current, 1); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestDialog* d = MakeDialog();
        current = d;
        Idle() = c.act;
        EXPECT_EQ(c.code, d->DoModal(m_owner));
        // The window is gone when DoModal returns; the object can still be asked because
        // MakeDialog's reference holds it.
        EXPECT_EQ(nullptr, d->m_hWnd);
        EXPECT_TRUE(IsWindowEnabled(m_owner));
        d->Release();
    }
}

TEST_F(HostDialog, ARunStartsWithThePreCreationNoticeAndTheEndCodeMinusOne) {
    // The second run of an object whose first ended with 6: its notice sees -1, not the old 6,
    // and comes before the dialog's window exists.
    CTestDialog* d = MakeDialog();
    // Records the end code and the window's existence at the moment of the notice; after the run
    // both would have changed.
    class CNotice {
    public:
        explicit CNotice(CTestDialog* dd) : m_d(dd) {}
        bool Fire() {
            Trace("pre-create result " + std::to_string(m_d->GetResultCode()) + ", window " +
                  (m_d->GetHostWindowHandle() != nullptr ? "made" : "not made"));
            return false;
        }
        CTestDialog* m_d;
    } notice(d);
    // The delegate keeps a plain pointer to the local notice, so the dialog must not fire it after
    // this test's scope ends.
    d->PreCreateEvents().Add(CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>(
        new CNerSimpleEventHandlerT<CNotice>(&notice, &CNotice::Fire)));
    Idle() = [](HWND h) { PostMessageW(h, NerUIHostMsg::CloseWithResult, 6, 0); };
    EXPECT_EQ(6, d->DoModal(m_owner));
    // Ends with 1 instead of 6, so the two runs cannot be confused.
    Idle() = [](HWND h) { PostMessageW(h, WM_COMMAND, IDOK, 0); };
    EXPECT_EQ(1, d->DoModal(m_owner));
    std::vector<std::string> notices;
    // Other parts of the run write to the same trace, so the lines wanted are picked out by how
    // they begin.
    for (auto& line : HostTrace())
        if (line.rfind("pre-create", 0) == 0)
            notices.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"pre-create result -1, window not made",
                                        "pre-create result -1, window not made"}),
              notices);
    d->Release();
}

TEST_F(HostDialog, TheRunsWindowIsVisibleWithASizingFrameOnlyWhenResizable) {
    struct Case {
        bool resizable;
        bool modeless;
        bool thickFrame;
    };
    const Case cases[] = {
        {true, false, true},
        {false, false, false},
        {true, true, true},
        {false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.resizable ? "resizable" : "fixed") +
                     (c.modeless ? " modeless" : " modal"));
        CTestDialog* d = MakeDialog();
        d->SetResizable(c.resizable);
        // Holds for the fixed cases too: SetResizable leaves the stored style alone, and the frame
        // is missing just from the window that is made.
        ASSERT_TRUE(static_cast<CNerUIWindowImpl*>(d)->GetStyle() & WS_THICKFRAME)
            << "the object's own style keeps the frame";
        // Starts at 0 so that a run whose window was never looked at fails the WS_VISIBLE check
        // below.
        DWORD style = 0;
        if (c.modeless) {
            // Returns with the window open instead of blocking, so the style can be read right
            // here without an idle action.
            HWND h = d->CreateModeless(m_owner);
            ASSERT_NE(nullptr, h);
            style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
            DestroyWindow(h);
        } else {
            // The style has to be read from inside the run, since no window is left once DoModal
            // returns.
            Idle() = [&style](HWND h) {
                style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
                PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
            };
            EXPECT_EQ(2, d->DoModal(m_owner));
        }
        EXPECT_TRUE(style & WS_VISIBLE);
        EXPECT_EQ(c.thickFrame, (style & WS_THICKFRAME) != 0);
        d->Release();
    }
}

TEST_F(HostDialog, TitleAndIconReachTheWindow) {
    CTestDialog* d = MakeDialog();
    HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
    ASSERT_NE(nullptr, icon);
    Idle() = [d, icon](HWND h) {
        // Set while the window exists, so the new title has to reach the window and not just the
        // object.
        d->SetTitle(u"Renamed");
        d->SetIcon(icon);
        char16_t text[32]{};
        GetWindowTextW(h, text, 32);
        EXPECT_EQ(std::u16string(u"Renamed"), std::u16string(text));
        // One SetIcon serves both sizes.
        EXPECT_EQ(reinterpret_cast<LRESULT>(icon), SendMessageW(h, WM_GETICON, ICON_BIG, 0));
        EXPECT_EQ(reinterpret_cast<LRESULT>(icon), SendMessageW(h, WM_GETICON, ICON_SMALL, 0));
        PostMessageW(h, WM_COMMAND, IDOK, 0);
    };
    EXPECT_EQ(1, d->DoModal(m_owner));
    EXPECT_EQ(CStringW(u"Renamed"), d->GetTitle()) << "kept for the next run";
    d->Release();
}

TEST_F(HostDialog, EveryDialogResultIdNoHandlerTakesEndsTheDialog) {
    // The ids from IDOK to IDCONTINUE without 8 and 9, which are IDCLOSE and IDHELP and name no
    // answer to a dialog.
    for (UINT id : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 10u, 11u}) {
        SCOPED_TRACE(id);
        CTestDialog* d = MakeDialog();
        Idle() = [id](HWND h) { PostMessageW(h, WM_COMMAND, MAKEWPARAM(id, 0), 0); };
        EXPECT_EQ(static_cast<INT_PTR>(id), d->DoModal(m_owner));
        d->Release();
    }
}

TEST_F(HostDialog, AHandlerOfTheCommandNotificationKeepsTheDialogOpen) {
    CTestDialog* d = MakeDialog();
    // Answers true, which takes the command; IDRETRY would otherwise end the dialog with 4.
    CTraceHandler keep("command", true);
    d->CommandNotifyEvents().Add(CNerRefPtr<INerUIEventHandler>(OnCmd(&keep)));
    Idle() = [this](HWND h) {
        // Sent, not posted, so the command has been dealt with when the next line checks the
        // window.
        SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDRETRY, 0), 0);
        EXPECT_TRUE(IsWindow(h));
        // A second idle ends it.
        Idle() = [](HWND hh) { PostMessageW(hh, NerUIHostMsg::CloseWithResult, 3, 0); };
    };
    EXPECT_EQ(3, d->DoModal(m_owner));
    std::vector<std::string> commands;
    for (auto& line : HostTrace())
        if (line.rfind("command", 0) == 0)
            commands.push_back(line);
    // Exactly one line: the closing message that ends the run with 3 does not pass through the
    // command notification.
    EXPECT_EQ(std::vector<std::string>{"command 4"}, commands);
    d->Release();
}

TEST_F(HostDialog, APlainWindowKeepsItsOwnCommandSet) {
    auto* w = new CTestWindow;
    w->AddRef();
    RECT r{0, 0, 200, 100};
    HWND h = w->Create(nullptr, &r, u"w", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // The same id ends a dialog with 4, but a plain window stays open. IDNO below ends both kinds.
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDRETRY, 0), 0);
    EXPECT_TRUE(IsWindow(h)) << "Retry reaches the default procedure of a window";
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDNO, 0), 0);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(IDNO, w->GetResultCode());
    w->Release();
}

TEST_F(HostDialog, ReferencesOfTwoRunsOfAnObjectNobodyHeld) {
    auto* d = new CTestDialog(u"Test"); // nobody holds it: the first run keeps one reference
    d->GetRootPane()->AddPage(new CTestElement("a", 10, 10));
    Idle() = [](HWND h) { PostMessageW(h, WM_COMMAND, IDOK, 0); };
    EXPECT_EQ(1, d->DoModal(m_owner));
    // Nobody called AddRef, so the one reference left is the run's own. It keeps the object alive
    // for the second run and is what the Release at the end gives back.
    EXPECT_EQ(1, d->m_nRefsCount.load()) << "the self reference of the first creation";
    EXPECT_EQ(0, d->m_nInternalRefsCount.load());
    EXPECT_FALSE(d->m_bFirstCreation);
    Idle() = [](HWND h) { PostMessageW(h, WM_COMMAND, IDOK, 0); };
    EXPECT_EQ(1, d->DoModal(m_owner));
    // The first run cleared m_bFirstCreation, so this one adds nothing; a reference per run would
    // give 2 here and leave the object undeleted.
    EXPECT_EQ(1, d->m_nRefsCount.load()) << "no second self reference";
    EXPECT_EQ(0, d->m_nInternalRefsCount.load());
    d->Release();
}

TEST_F(HostDialog, AHeldObjectTakesNoSelfReference) {
    CTestDialog* d = MakeDialog();
    Idle() = [d](HWND h) {
        // Counted during the run, because both internal references are gone again once it ends.
        EXPECT_EQ(2, d->m_nInternalRefsCount.load())
            << "the run's internal reference and the drop target's registration";
        PostMessageW(h, WM_COMMAND, IDOK, 0);
    };
    EXPECT_EQ(1, d->DoModal(m_owner));
    EXPECT_EQ(1, d->m_nRefsCount.load());
    // Still set, because the step that takes the self reference and clears the flag did not happen
    // for an object with a holder.
    EXPECT_TRUE(d->m_bFirstCreation);
    d->Release();
}

TEST_F(HostDialog, TheInitAndDestroyDepth) {
    CTestDialog* d = MakeDialog();
    class CDepth {
    public:
        explicit CDepth(CTestDialog* dd) : m_d(dd) {}
        bool Attached() {
            Trace("attach depth " + std::to_string(m_d->InitDestroyDepth().load()));
            // A message sent from inside takes no depth of its own.
            SendMessageW(m_d->GetHostWindowHandle(), WM_NULL, 0, 0);
            // The message above was sent synchronously from within the attach, so 1 here means its
            // handling left the depth as it was; 2 would mean that each message counts.
            Trace("after a nested message " + std::to_string(m_d->InitDestroyDepth().load()));
            return false;
        }
        bool Destroying() {
            Trace("destroy depth " + std::to_string(m_d->InitDestroyDepth().load()));
            return false;
        }
        CTestDialog* m_d;
    } depth(d);
    // Both delegates point at the local depth object, which therefore has to outlive the run and
    // its destroy notice.
    d->Events(4).Add(CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>(
        new CNerSimpleEventHandlerT<CDepth>(&depth, &CDepth::Attached)));
    d->Events(7).Add(CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>(
        new CNerSimpleEventHandlerT<CDepth>(&depth, &CDepth::Destroying)));
    Idle() = [d](HWND h) {
        // The dialog is fully made by the time its loop falls idle, so the depth must be back at 0
        // before destruction raises it once more.
        Trace("idle depth " + std::to_string(d->InitDestroyDepth().load()));
        PostMessageW(h, WM_COMMAND, IDOK, 0);
    };
    d->DoModal(m_owner);
    std::vector<std::string> depths;
    for (auto& line : HostTrace())
        if (line.find("depth") != std::string::npos || line.find("nested") != std::string::npos)
            depths.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"attach depth 1", "after a nested message 1", "idle depth 0",
                                        "destroy depth 1"}),
              depths);
    EXPECT_EQ(0, d->InitDestroyDepth().load());
    d->Release();
}

TEST_F(HostDialog, TheInitialSizeAndTheDialogFont) {
    CTestDialog* d = MakeDialog();
    // The size is that of the client area: the idle action finds 300 by 150 there, with frame and
    // caption on top of it.
    d->SetInitialSize(300, 150);
    EXPECT_EQ(std::u16string(u"MS Shell Dlg"), std::u16string(d->GetFontFace()));
    EXPECT_EQ(9, d->GetFontSize());
    Idle() = [](HWND h) {
        RECT rc;
        GetClientRect(h, &rc);
        EXPECT_EQ(300, rc.right);
        EXPECT_EQ(150, rc.bottom);
        PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
    };
    EXPECT_EQ(2, d->DoModal(m_owner));
    d->Release();
}

TEST_F(HostDialog, AModelessRunIsDestroyedWhenItCloses) {
    CTestDialog* d = MakeDialog();
    HWND h = d->CreateModeless(m_owner);
    ASSERT_NE(nullptr, h);
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(IsWindowEnabled(m_owner)) << "a modeless dialog leaves its owner enabled";
    EXPECT_EQ(2, d->m_nInternalRefsCount.load()) << "the window's own and the drop target's registration";
    // Sent, so the window is already destroyed when the call returns and the checks need no
    // message loop.
    SendMessageW(h, NerUIHostMsg::CloseWithResult, 7, 0);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(7, d->GetResultCode());
    // Destroying the window gives back both internal references; the result code above is still
    // readable through the reference from MakeDialog.
    EXPECT_EQ(0, d->m_nInternalRefsCount.load());
    d->Release();
}

} // namespace
} // namespace NER::gui::test
