// The program's message boxes, headless on the virtual clock: a table of the box types the
// program uses (buttons, their order, the default, the icon, the button that ends it), the
// caption and the marker, the whole text logged before the box opens and the answer after it
// closes, the main window as the owner of a box given none (and no owner before there is one),
// the "Do not ask me again" integer written at each click, the timed box counting down from 30
// and closing itself with -1 even with the focus inside, and the unattended runner answering
// IDCANCEL without any window while its integer keeps its value.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/thread.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/language.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows/system/NerTimer.h"

namespace NER::gui::test {
namespace {

std::string U8(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

// Reads at most 511 characters plus the terminator, so a longer window text comes back cut short.
// The zeroed buffer makes a call that writes nothing read as an empty string.
std::string TextOf(HWND h) {
    char16_t buf[512] = {};
    GetWindowTextW(h, buf, 512);
    return U8(CStringW(buf));
}

// The timer clock is installed as a plain function pointer, which cannot capture the fixture, so
// the running test's backend is reached through this global. SetUp must point it at the backend
// before the clock is installed.
CNerHeadlessBackend* g_backend = nullptr;
// Whole seconds, rounded down: at 1999 ms of virtual time this still answers 1. Time moves on when
// a test advances the backend's clock.
int64_t VirtualSeconds() {
    return static_cast<int64_t>(g_backend->NowMs() / 1000);
}

// The responder takes one step of the test at each turn of the box's modal loop, with the box's
// window; a step that answers true is the last. A box with an owner is stepped when its loop
// runs dry (the owner's WM_ENTERIDLE, so due timers come first, as on a real desktop); a box
// without one by a message filter of the thread, which keeps the loop turning with null
// messages. A box that nothing ends is ended with 999 after a while.
std::function<bool(HWND)> g_step;
// Turns of the modal loop since the last step finished. Some are normal, because a posted
// WM_COMMAND is handled after the step that posted it has returned; the 401st ends the box.
int g_spare = 0;

void Step(HWND box) {
    if (g_step) {
        // The step runs from a copy, so the callable stays alive even if g_step is replaced or
        // cleared while it runs. Clearing g_step after a true answer is also how Run learns that
        // the steps have finished.
        std::function<bool(HWND)> step = g_step;
        if (step(box))
            g_step = nullptr;
    } else if (++g_spare > 400) {
        EndDialog(box, 999);
    }
}

// WH_MSGFILTER hook of the test's thread. Boxes with an owner are left to the WM_ENTERIDLE
// handler; stepping them here as well would run two steps in one turn of the loop.
LRESULT Filter(int code, WPARAM wParam, LPARAM lParam) {
    CNerMsgBoxDlg* shown = KrGetShownMsgBox();
    HWND box = shown != nullptr ? shown->m_hWnd : nullptr;
    if (code == MSGF_DIALOGBOX && box != nullptr && GetWindow(box, GW_OWNER) == nullptr) {
        Step(box);
        // Gives the loop another message to fetch, which brings it back through this filter.
        // Without it the loop would wait with nothing to wake it, and the next step would never
        // run.
        PostThreadMessageW(NerPlatformThreadId(), WM_NULL, 0, 0);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

class KrMsgBoxTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_backend = &m_backend;
        NerSetTimerClock(&VirtualSeconds);
        m_hook = SetWindowsHookExW(WH_MSGFILTER, &Filter, nullptr, NerPlatformThreadId());
        ASSERT_NE(nullptr, m_hook);
        // WM_ENTERIDLE reaches the owner with the dialog's handle in lParam. The null message
        // posted afterwards wakes the modal loop, which then runs dry again and sends the next
        // WM_ENTERIDLE, so the steps keep coming.
        Handlers()[WM_ENTERIDLE] = [](HWND owner, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            Step(reinterpret_cast<HWND>(lp));
            PostMessageW(owner, WM_NULL, 0, 0);
            r = 0;
            return true;
        };
        m_main = MakeTop("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 900, 700});
        Pump();
    }
    // Undoes the state that outlives the fixture: the registered main window, the unattended flag,
    // the hook and the timer clock. The tests set some of these without resetting them. The clock
    // goes before the base class is torn down, because VirtualSeconds reads the backend.
    void TearDown() override {
        g_step = nullptr;
        KrSetMsgBoxMainWindow(nullptr);
        g_bUnattendedRunner.store(false);
        UnhookWindowsHookEx(m_hook);
        NerSetTimerClock(nullptr);
        GuiTest::TearDown();
    }
    // Runs the box with the steps; endsItself: the box is to end while the steps still run.
    int32_t Run(const std::function<int32_t()>& show, std::function<bool(HWND)> step,
                bool endsItself = false) {
        g_step = std::move(step);
        g_spare = 0;
        // The first turn for a box without an owner: the message waits in the queue until the
        // box's modal loop fetches it and calls Filter. It has to be posted before show(), which
        // does not return until the box has closed.
        PostThreadMessageW(NerPlatformThreadId(), WM_NULL, 0, 0);
        const int32_t r = show();
        // g_step is empty once a step has answered true. A box that closes by itself must leave it
        // set, so a timed box that had to be ended by its own step fails here as well as on its
        // result.
        EXPECT_EQ(endsItself, static_cast<bool>(g_step)) << "the steps did not finish as expected";
        g_step = nullptr;
        // Delivers what the steps left in the queue, such as the last null message, before the
        // next box is run.
        Pump();
        return r;
    }
    // The box's push buttons left to right, and the one with the default look.
    static std::vector<int> Buttons(HWND box, int& defaultId) {
        // Pairs of left edge and id, so sorting puts the buttons in screen order whatever the
        // order of the ids in the loop. Buttons that are absent or hidden are left out.
        std::vector<std::pair<int, int>> placed;
        defaultId = 0;
        for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDTRYAGAIN, IDCONTINUE}) {
            HWND h = GetDlgItem(box, id);
            if (h == nullptr || !IsWindowVisible(h))
                continue;
            RECT r{};
            GetWindowRect(h, &r);
            placed.emplace_back(r.left, id);
            // The low four bits of a button's style hold its type, so the other style bits are
            // masked off before comparing. The default id stays 0 when no button has the default
            // look.
            if ((GetWindowLongW(h, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON)
                defaultId = id;
        }
        std::sort(placed.begin(), placed.end());
        std::vector<int> ids;
        for (auto& p : placed)
            ids.push_back(p.second);
        return ids;
    }

    testutil::MainLogFile m_log;
    HHOOK m_hook = nullptr;
    HWND m_main = nullptr;
};

TEST_F(KrMsgBoxTest, EachTypeTheProgramUsesShowsItsButtonsDefaultAndIcon) {
    struct Case {
        UINT type;
        std::vector<int> buttons;
        // The button with the default look while the step runs; 0 means that none of them has it,
        // as expected for MB_YESNO with MB_DEFBUTTON2.
        int defaultId;
        LPCWSTR icon; // null: none
        int press;
    };
    const Case cases[] = {
        {MB_OK, {IDOK}, IDOK, nullptr, IDOK},
        {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDYES, nullptr, IDNO},
        {MB_ICONERROR, {IDOK}, IDOK, IDI_ERROR, IDOK},
        {MB_OKCANCEL | MB_ICONQUESTION, {IDOK, IDCANCEL}, IDOK, IDI_QUESTION, IDCANCEL},
        {MB_ICONWARNING, {IDOK}, IDOK, IDI_WARNING, IDOK},
        {MB_YESNO | MB_ICONWARNING, {IDYES, IDNO}, IDYES, IDI_WARNING, IDYES},
        {MB_ICONINFORMATION, {IDOK}, IDOK, IDI_INFORMATION, IDOK},
        {MB_YESNO | MB_ICONINFORMATION, {IDYES, IDNO}, IDYES, IDI_INFORMATION, IDNO},
        {MB_RETRYCANCEL | MB_ICONERROR, {IDRETRY, IDCANCEL}, 0, IDI_ERROR, IDRETRY},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, 0, nullptr, IDIGNORE},
        {MB_CANCELTRYCONTINUE, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, 0, nullptr, IDCONTINUE},
        {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, 0, nullptr, IDYES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<int> buttons;
        // The starting values here and below (-1, a check box taken as shown, an icon handle of 1)
        // match no expected result, so a step that never ran cannot pass for a correct box.
        int defaultId = -1;
        std::string caption, marker;
        bool checkShown = true;
        HICON icon = reinterpret_cast<HICON>(1);
        const int32_t r =
            Run([&] { return KrMsgBox(m_main, u"Delete the job 'Photos'?", c.type); },
                [&](HWND box) {
                    CNerMsgBoxDlg* dlg = KrGetShownMsgBox();
                    buttons = Buttons(box, defaultId);
                    caption = TextOf(box);
                    marker = TextOf(GetDlgItem(box, CNerMsgBoxDlg::kMarkerId));
                    icon = dlg->GetIconImage() != nullptr ? dlg->GetIconImage()->GetIcon() : nullptr;
                    checkShown = dlg->GetCheckBox()->IsVisible();
                    // Comes last because a sent click is handled before SendMessageW returns and
                    // ends the box; the captions, icon and check box have to be read before that.
                    SendMessageW(GetDlgItem(box, c.press), BM_CLICK, 0, 0);
                    return true;
                });
        EXPECT_EQ(c.press, r);
        EXPECT_EQ(c.buttons, buttons);
        EXPECT_EQ(c.defaultId, defaultId);
        // Compares handles, not pictures: the test relies on LoadIconW giving the same handle for
        // the same system icon each time.
        EXPECT_EQ(c.icon != nullptr ? LoadIconW(nullptr, c.icon) : nullptr, icon);
        EXPECT_FALSE(checkShown) << "no check box without an integer to write";
        EXPECT_EQ("Korvelan", caption);
        EXPECT_EQ("_Korvelan_Dialog_220373_", marker);
        EXPECT_EQ(nullptr, KrGetShownMsgBox()) << "the box is gone";
    }
}

TEST_F(KrMsgBoxTest, TheWholeTextIsLoggedBeforeTheBoxOpensAndTheAnswerAfterItCloses) {
    std::string during;
    const int32_t r =
        Run([&] { return KrMsgBox(m_main, u"Cannot save the job list.\nDisk full.", MB_YESNO); },
            [&](HWND box) {
                // Taken while the box is still up, so it must hold the text but no answer yet. The
                // log is read again after the box has closed.
                during = m_log.Text();
                PostMessageW(box, WM_COMMAND, IDYES, 0);
                return true;
            });
    EXPECT_EQ(IDYES, r);
    const std::string shown = "KrMsgBox: Cannot save the job list.\nDisk full.\n";
    EXPECT_NE(std::string::npos, during.find(shown)) << during;
    EXPECT_EQ(std::string::npos, during.find("KrMsgBox: return")) << during;
    const std::string after = m_log.Text();
    const size_t at = after.find(shown);
    ASSERT_NE(std::string::npos, at) << after;
    // The search starts at the logged text, so an answer written before it would not count. IDYES
    // is 6, hence "return 6".
    EXPECT_NE(std::string::npos, after.find("KrMsgBox: return 6\n", at)) << after;
}

TEST_F(KrMsgBoxTest, ABoxWithoutOwnerBelongsToTheMainWindowWhileOneIsRegistered) {
    struct Case {
        const char* name;
        bool registered;
        bool given;
        bool mainOwns;
    };
    const Case cases[] = {
        {"no owner, no main window (start-up)", false, false, false},
        {"no owner, main window registered", true, false, true},
        {"own owner, main window registered", true, true, false},
    };
    HWND other = MakeTop("other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{50, 50, 400, 300});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KrSetMsgBoxMainWindow(c.registered ? m_main : nullptr);
        // A handle that is not null, so the start-up row, which expects no owner, cannot pass
        // unless the step really read the owner.
        HWND owner = reinterpret_cast<HWND>(1);
        bool mainEnabled = true;
        Run([&] { return KrMsgBox(c.given ? other : nullptr, u"Saved.", MB_OK); },
            [&](HWND box) {
                owner = GetWindow(box, GW_OWNER);
                mainEnabled = IsWindowEnabled(m_main) != FALSE;
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return true;
            });
        EXPECT_EQ(c.mainOwns ? m_main : (c.given ? other : nullptr), owner);
        // The main window is disabled just when it owns the box. In the last row the other window
        // is the owner, so the main window must stay enabled.
        EXPECT_EQ(!c.mainOwns, mainEnabled) << "the owner is disabled while the box is up";
        EXPECT_TRUE(IsWindowEnabled(m_main)) << "and enabled again afterwards";
    }
    // A main window that is gone owns nothing.
    HWND gone = MakeTop("gone", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 300, 200});
    KrSetMsgBoxMainWindow(gone);
    // The handle stays registered after its window is destroyed, so the box has to notice that it
    // no longer names a window. Being without an owner, this box is stepped by Filter and not
    // through WM_ENTERIDLE.
    DestroyWindow(gone);
    HWND owner = reinterpret_cast<HWND>(1);
    Run([&] { return KrMsgBox(nullptr, u"Saved.", MB_OK); },
        [&](HWND box) {
            owner = GetWindow(box, GW_OWNER);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return true;
        });
    EXPECT_EQ(nullptr, owner);
    DestroyWindow(other);
}

TEST_F(KrMsgBoxTest, TheDontAskIntegerIsWrittenAtEachClickAndKeptWhateverTheButton) {
    struct Case {
        int clicks;
        int press;
        int32_t result;
    };
    // The stored 7 survives when nobody clicks. Otherwise the last click decides, whichever button
    // ends the box: three clicks write 1, 0, 1 and leave 1, while two clicks followed by Cancel
    // leave 0 and do not bring back the 7.
    const Case cases[] = {{0, IDYES, 7}, {1, IDNO, 1}, {2, IDCANCEL, 0}, {3, IDYES, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clicks);
        int32_t value = 7; // the caller's stored value; untouched while nobody clicks
        std::vector<int32_t> seen;
        bool shown = false;
        std::string label;
        const int32_t r =
            Run([&] { return KrMsgBox(m_main, u"Change the root folder?", MB_YESNOCANCEL, &value); },
                [&](HWND box) {
                    CNerMsgBoxDlg* dlg = KrGetShownMsgBox();
                    HWND check = dlg->GetCheckBox()->GetOwnWindow();
                    shown = IsWindowVisible(check) != FALSE;
                    label = TextOf(check);
                    for (int i = 0; i < c.clicks; ++i) {
                        // Sent, not posted, so the check box has handled the click and the integer
                        // can be read on the next line.
                        SendMessageW(check, BM_CLICK, 0, 0);
                        seen.push_back(value);
                    }
                    SendMessageW(GetDlgItem(box, c.press), BM_CLICK, 0, 0);
                    return true;
                });
        EXPECT_EQ(c.press, r);
        EXPECT_TRUE(shown);
        EXPECT_EQ("Do not ask me again", label);
        std::vector<int32_t> want;
        for (int i = 0; i < c.clicks; ++i)
            want.push_back(i % 2 == 0 ? 1 : 0);
        EXPECT_EQ(want, seen) << "written at each click";
        EXPECT_EQ(c.result, value);
    }
}

TEST_F(KrMsgBoxTest, ATimedBoxCountsDownAndClosesItselfWithMinusOneWithTheFocusInside) {
    struct Seen {
        uint64_t at;
        std::string label;
    };
    std::vector<Seen> labels;
    uint64_t start = 0, lastOpen = 0;
    bool focusInside = true, checkShown = true;
    // A start-up failure box has no owner of its own; the main window, once registered, owns it.
    KrSetMsgBoxMainWindow(m_main);
    const int32_t r = Run(
        [&] {
            return KrMsgBoxTimeout(nullptr, u"Korvelan cannot start: the profile is locked.", MB_ICONERROR,
                                   30);
        },
        [&](HWND box) {
            CNerMsgBoxDlg* dlg = KrGetShownMsgBox();
            const uint64_t now = m_backend.NowMs();
            if (labels.empty()) {
                // Time is measured from the first step, which is the first moment the test sees
                // the box.
                start = now;
                checkShown = dlg->GetCheckBox()->IsVisible();
                SetFocus(GetDlgItem(box, IDOK));
            }
            // Overwritten at each step, so it ends as the age of the box at the last step before
            // it closed. With steps 250 ms apart, a box closing at 30000 ms is last seen at 29750,
            // which is the lower bound checked below.
            lastOpen = now - start;
            const std::string label = TextOf(dlg->GetCountdownLabel()->GetOwnWindow());
            // Records a label when it differs from the previous one. About four steps fall within
            // each second, and without this test labels[1] would repeat "30 seconds".
            if (labels.empty() || labels.back().label != label)
                labels.push_back({now - start, label});
            focusInside = focusInside && IsChild(box, GetFocus());
            if (now - start > 120000) {
                EndDialog(box, 998); // it did not end by itself
                return true;
            }
            // The virtual clock moves because of this call, 250 ms a turn. Answering false keeps
            // the step in place, and the countdown's timers get their turn before the loop is idle
            // again.
            m_backend.AdvanceClock(250);
            return false;
        },
        true);
    EXPECT_EQ(-1, r);
    EXPECT_FALSE(checkShown) << "a timed box never has the check box";
    EXPECT_TRUE(focusInside);
    EXPECT_GE(lastOpen, 29750u) << "open until its time";
    EXPECT_LE(lastOpen, 31000u);
    ASSERT_GE(labels.size(), 3u);
    EXPECT_EQ("Closing in 30 seconds", labels[0].label);
    EXPECT_EQ("Closing in 29 seconds", labels[1].label);
    EXPECT_EQ("Closing in 28 seconds", labels[2].label);
    const std::string log = m_log.Text();
    EXPECT_NE(std::string::npos,
              log.find("KrMsgBoxTimeout: Korvelan cannot start: the profile is locked.\n"));
    EXPECT_NE(std::string::npos, log.find("KrMsgBoxTimeout: return -1\n")) << log;
}

TEST_F(KrMsgBoxTest, OnlyTheLowSixteenBitsOfTheTimeOutCount) {
    uint64_t start = 0, lastOpen = 0;
    bool first = true;
    // 0x10000 + 3 is 65539, whose low sixteen bits are 3, so the box should close after about
    // three seconds. Taken whole, the value would keep it open past 20000 ms, where the step ends
    // it with 998.
    const int32_t r = Run([&] { return KrMsgBoxTimeout(m_main, u"Notice.", MB_OK, 0x10000u + 3u); },
                          [&](HWND box) {
                              const uint64_t now = m_backend.NowMs();
                              if (first)
                                  start = now;
                              first = false;
                              lastOpen = now - start;
                              if (now - start > 20000) {
                                  EndDialog(box, 998);
                                  return true;
                              }
                              m_backend.AdvanceClock(250);
                              return false;
                          },
                          true);
    EXPECT_EQ(-1, r);
    EXPECT_GE(lastOpen, 2750u);
    EXPECT_LE(lastOpen, 4000u);
}

TEST_F(KrMsgBoxTest, TheUnattendedRunnerShowsNothingAndAnswersCancel) {
    g_bUnattendedRunner.store(true);
    int32_t value = 1;
    bool stepRan = false;
    // Set directly and not through Run, which would expect the steps to finish. Here the step must
    // never be called; it just records that a modal loop ran.
    g_step = [&](HWND) {
        stepRan = true;
        return true;
    };
    EXPECT_EQ(IDCANCEL, KrMsgBox(m_main, u"Delete the job?", MB_YESNO | MB_ICONQUESTION, &value));
    EXPECT_EQ(IDCANCEL, KrMsgBoxTimeout(nullptr, u"Cannot start.", MB_ICONERROR, 30));
    g_step = nullptr;
    EXPECT_FALSE(stepRan) << "no modal loop ran";
    EXPECT_EQ(1, value) << "the integer keeps its value";
    EXPECT_TRUE(IsWindowEnabled(m_main));
    const std::string log = m_log.Text();
    const std::vector<std::string> lines = {
        "KrMsgBox: Delete the job?\n",
        "KrMsgBox: Runner Service Unattended Mode, return IDCANCEL\n",
        "KrMsgBoxTimeout: Cannot start.\n",
        "KrMsgBoxTimeout: Runner Service Unattended Mode, return IDCANCEL\n",
    };
    size_t from = 0;
    for (const std::string& l : lines) {
        // Each search begins where the previous match ended, so the four lines must appear in this
        // order and not merely somewhere in the log.
        const size_t at = log.find(l, from);
        ASSERT_NE(std::string::npos, at) << l << " in\n" << log;
        from = at + l.size();
    }
    // IDCANCEL is 2, so this is the line a box that was really shown and cancelled would have
    // logged.
    EXPECT_EQ(std::string::npos, log.find("return 2\n")) << "no box answered";
}

TEST_F(KrMsgBoxTest, ATranslatedCaptionReplacesTheEnglishLabelWithAMnemonic) {
    // The box's texts are static and shared by later tests, so copies are taken before the German
    // ones replace them and are put back after the run.
    CNerArray<CStringW> savedButtons(CNerMsgBoxDlg::MsgBoxButtonTexts());
    const CStringW savedClosing = CNerMsgBoxDlg::MsgBoxClosingText();
    const CStringW savedDontAsk = CNerMsgBoxDlg::MsgBoxDontAskText();
    testutil::TempFolder folder("kr-boxlang");
    // Covers three cases: "Ja" has no mnemonic and is expected to gain one, "&Nein" brings its
    // own, and Cancel has no entry, so it should keep its English label.
    testutil::WriteAll(folder.Path("de-deutsch.pls"), "Btn_Yes \"Ja\"\nBtn_No \"&Nein\"\n");
    KrRegisterBuiltInStrings();
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(CLocalizedString::LoadLanguage(u"de-deutsch", folder.W(), false, eErr, sErr)) << U8(sErr);
    KrLocalizeMsgBoxTexts();
    std::string yes, no, cancel;
    Run([&] { return KrMsgBox(m_main, u"Weiter?", MB_YESNOCANCEL); },
        [&](HWND box) {
            yes = TextOf(GetDlgItem(box, IDYES));
            no = TextOf(GetDlgItem(box, IDNO));
            cancel = TextOf(GetDlgItem(box, IDCANCEL));
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
            return true;
        });
    // The strings return to English first, then the saved texts are assigned through the
    // references the accessors return. This happens before the checks, so a failed expectation
    // does not leave German labels behind.
    CLocalizedString::ResetToEnglish();
    CNerMsgBoxDlg::MsgBoxButtonTexts() = savedButtons;
    CNerMsgBoxDlg::MsgBoxClosingText() = savedClosing;
    CNerMsgBoxDlg::MsgBoxDontAskText() = savedDontAsk;
    KrMsgBoxCaptions().RemoveAll();
    EXPECT_EQ("&Ja", yes);
    EXPECT_EQ("&Nein", no) << "a translation with its own mnemonic keeps it";
    EXPECT_EQ("&Cancel", cancel) << "an untranslated caption keeps the box's label";
}

} // namespace
} // namespace NER::gui::test
