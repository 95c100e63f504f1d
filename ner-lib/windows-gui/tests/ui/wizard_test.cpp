// The wizard dialog, headless on the virtual clock: the button labels, Back, Next and Cancel
// through three pages with the pages' Exchange, OnActivate and Validate in their order, a
// refused Validate showing the "Invalid data" box and staying, Apply calling SaveSettings and
// ending with 1 or showing the failure, the message pane's states with their trace line, the
// keys that must not bypass the buttons, pages added late, and the sample wizard's pixels.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/support/golden.h"
#include "portable/base/ner-localize.h"
#include "portable/tests/support/test_util.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/tests/ui/wizard_test_support.h"

namespace NER::gui::test {
namespace {

const char kData[] = "ner-lib/windows-gui/tests/ui/data";
// The trace file is named before the first trace line opens it.
const std::string& g_traceFile = testutil::TraceFile();

using Lines = std::vector<std::string>;
using Step = std::function<void(CSampleWizard*)>;

std::string Utf8(const CStringW& s) {
    return CSampleWizard::Narrow(s);
}

// Text beyond 511 characters is cut, since the buffer keeps room for the terminating null.
std::string TextOf(HWND h) {
    char16_t buf[512] = {};
    GetWindowTextW(h, buf, 512);
    return Utf8(CStringW(buf));
}

// What a message box over the wizard showed.
struct BoxSeen {
    int count = 0;
    std::string caption;
    std::string text;
    std::vector<std::string> buttons;
};

// Runs a wizard by script. Run stores the steps and enters the modal loop, the WM_ENTERIDLE
// handler takes them from the front one at a time, and Click and Key make steps that feed input to
// the backend. State and AnswerBoxes read back what the windows show.
class Wizard : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The provider is set for the process, not for this object, so TearDown takes it away
        // again.
        SetCodePageProvider(&WesternCodePage);
        // Each idle of the wizard's modal loop moves the clock past the host's deferred layout
        // and runs the next step; a script that leaves the wizard open ends it with 999.
        Handlers()[WM_ENTERIDLE] = [this](HWND owner, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            m_backend.AdvanceClock(50);
            // A step's input is served before the next one runs: every third idle.
            if (++m_quiet < 3) {
            } else if (!m_steps.empty()) {
                // Two idles pass before a step and the third runs it. Starting again at 0 gives
                // the input of this step two idles to be served.
                m_quiet = 0;
                Step s = m_steps.front();
                // The step is copied out and removed before it runs. Should it enter this handler
                // again through a loop of its own, the next step is at the front and the running
                // function is not destroyed under itself.
                m_steps.erase(m_steps.begin());
                s(m_wiz);
            } else if (++m_idles > 100) {
                // Once the script is empty m_quiet is no longer reset, so every further idle
                // counts, and the 101st ends the dialog. For this message lp carries the dialog's
                // handle.
                EndDialog(reinterpret_cast<HWND>(lp), 999);
            }
            // The loop reports an idle when its queue runs empty. This message wakes it for
            // another round; without it the loop could wait forever with steps left.
            PostMessageW(owner, WM_NULL, 0, 0);
            r = 0;
            return true;
        };
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 900, 700});
        Pump();
    }
    void TearDown() override {
        // A test that gives up the wizard itself sets m_wiz to null first, which keeps this
        // release from happening twice. The wizard goes before the base class takes down its
        // environment.
        if (m_wiz != nullptr)
            m_wiz->Release();
        m_wiz = nullptr;
        SetCodePageProvider(nullptr);
        GuiTest::TearDown();
    }

    // The reference taken here belongs to the fixture and keeps the wizard alive after its window
    // has closed, so that tests can read its trace and fields after Run.
    CSampleWizard* Make(bool bCreate = true) {
        m_wiz = new CSampleWizard;
        m_wiz->AddRef();
        m_wiz->Init(bCreate);
        return m_wiz;
    }

    // Requires a wizard from Make. Steps left over mean that the dialog ended too early, which is
    // reported here even if the result code looks right.
    INT_PTR Run(std::vector<Step> steps) {
        m_steps = std::move(steps);
        m_idles = 0;
        m_quiet = 0;
        INT_PTR r = m_wiz->DoModal(m_owner);
        EXPECT_TRUE(m_steps.empty()) << m_steps.size() << " steps were not run";
        return r;
    }

    // A click of the mouse in the middle of a footer button.
    Step Click(int button) {
        // The rectangle is read when the step runs, not when the script is written, because the
        // buttons have no windows before DoModal creates them. Index 1 is Next or Apply, depending
        // on the page.
        return [this, button](CSampleWizard* w) {
            // Apart enough that two clicks at one place are not a double click.
            m_backend.AdvanceClock(1000);
            RECT r;
            GetWindowRect(w->m_pBtns[button]->GetOwnWindow(), &r);
            m_backend.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        };
    }
    Step Key(UINT vk, const char16_t* text) {
        return [this, vk, text](CSampleWizard*) { m_backend.KeyPress(vk, text); };
    }
    // The page shown, the buttons' labels and states, as one line.
    static std::string State(CSampleWizard* w) {
        // Gives lines such as "page 0 [< Back off] [Next >] [Cancel] shows 0". Each visible page
        // adds its own "shows", so two pages visible at once would change the line.
        std::string s = "page " + std::to_string(w->m_nCurPage);
        for (int i = 0; i < 3; ++i) {
            s += std::string(" [") + Utf8(w->ButtonText(i)) + (w->IsButtonEnabled(i) ? "]" : " off]");
            // Before the dialog is created the elements have no windows; the line then rests on
            // the elements alone. Otherwise the real control must agree in text and enabled state.
            if (HWND own = w->m_pBtns[i]->GetOwnWindow()) {
                EXPECT_EQ(Utf8(w->ButtonText(i)), TextOf(own)) << "the control shows the element's label";
                EXPECT_EQ(w->IsButtonEnabled(i), IsWindowEnabled(own) != FALSE) << i;
            }
        }
        for (int i = 0; i < 3; ++i)
            if (w->m_pages[i]->IsVisible())
                s += " shows " + std::to_string(i);
        return s;
    }
    // Answers a message box over the wizard with its first button, noting what it showed.
    void AnswerBoxes(BoxSeen& seen) {
        // Must be set before the box opens, and the object passed in must outlive the run, as the
        // hook keeps a reference to it. The count rises with each idle of a box, so 1 means that
        // one box was shown and closed by the first answer.
        m_wiz->m_onBoxIdle = [&seen](HWND box) {
            ++seen.count;
            seen.caption = TextOf(box);
            seen.buttons.clear();
            int first = 0;
            for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
                char16_t cls[64] = {};
                GetClassNameW(c, cls, 64);
                if (std::u16string(cls) == u"Button") {
                    seen.buttons.push_back(TextOf(c));
                    // Zero means that no button was found yet, so the first one in window order
                    // supplies the answer.
                    if (first == 0)
                        first = GetDlgCtrlID(c);
                } else if (GetDlgCtrlID(c) == 0xFFFF) {
                    seen.text = TextOf(c);
                }
            }
            // Posted, so the hook has returned to the box's loop before the box handles the
            // command and closes.
            PostMessageW(box, WM_COMMAND, first, 0);
        };
    }

    HWND m_owner = nullptr;
    CSampleWizard* m_wiz = nullptr;
    std::vector<Step> m_steps;
    // Idles counted after the last step, towards the limit of 100.
    int m_idles = 0;
    // Idles since the last step ran.
    int m_quiet = 0;
};

TEST_F(Wizard, TheButtonLabelsAndABadIndex) {
    int reports = 0;
    // The hook is a lambda without captures, so it reaches the counter through a static pointer.
    // That pointer refers to a local variable, and the hook must be removed before the test
    // returns.
    static int* s_reports = nullptr;
    s_reports = &reports;
    NerSetAssertHook([](const char*, int, int, const char16_t* expr, int) {
        // Counts the range check on the button index and ignores other assertions.
        if (expr != nullptr && std::u16string(expr) == u"btn >= 0 && btn < _btnWizMax")
            ++*s_reports;
        return 1;
    });
    // The valid indices are 0 to 2; 3 and -1 lie just outside at either end and must each report
    // once and give the marker text.
    const struct {
        int index;
        const char16_t* label;
        int reports;
    } cases[] = {
        {0, u"< Back", 0}, {1, u"Next >", 0}, {2, u"Cancel", 0}, {3, u">bad<", 1}, {-1, u">bad<", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        reports = 0;
        EXPECT_EQ(CStringW(c.label), CNerWizard::GetButtonLabel(c.index));
        EXPECT_EQ(c.reports, reports);
    }
    // Enabling a button that does not exist is refused the same way.
    reports = 0;
    CSampleWizard* w = Make();
    // The hook is active during Make as well, so the single report expected below also shows that
    // building the wizard uses no bad index.
    w->EnableButton(3, false);
    NerSetAssertHook(nullptr);
    EXPECT_EQ(1, reports);
    // The looked-up words are bare: the angle brackets in "< Back" and "Next >" are not part of
    // them.
    EXPECT_EQ(CStringW(u"Back"), CLocalizedString::LookupPlain(8448));
    EXPECT_EQ(CStringW(u"Next"), CLocalizedString::LookupPlain(8450));
    EXPECT_EQ(CStringW(u"Cancel"), CLocalizedString::LookupPlain(8306));
}

TEST_F(Wizard, CreationLoadsBuildsEveryPageAndShowsTheFirst) {
    CSampleWizard* w = Make();
    // Loading comes first so that the pages find their data, then every page is built, and only
    // then is the first one shown. The change runs from -1, which stands for no page.
    EXPECT_EQ((Lines{"load", "build 0", "build 1", "build 2", "changed -1 0", "activate 0 true",
                     "exchange 0 false"}),
              w->TakeTrace());
    EXPECT_EQ(0, w->m_nCurPage);
    EXPECT_EQ("page 0 [< Back off] [Next >] [Cancel] shows 0", State(w));
    EXPECT_FALSE(w->m_pMsgPane->IsVisible()) << "the message pane is hidden while empty";
    EXPECT_EQ(CStringW(u"Sample set-up"), w->m_pHeader->GetText());
    // The three fonts: large, medium and small, 16, 14 and 12 pixels high at 96 DPI.
    EXPECT_EQ(-16, w->m_fontLarge.GetHeight96());
    EXPECT_EQ(-14, w->m_fontMedium.GetHeight96());
    EXPECT_EQ(-12, w->m_fontSmall.GetHeight96());
    EXPECT_EQ(-16, w->m_pHeader->GetProperty(NerUIProp::FontSize).GetInt());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i, w->FindPage(w->m_pages[i]));
        EXPECT_EQ(w, w->m_pages[i]->m_pWiz);
    }
}

TEST_F(Wizard, NextBackAndCancelThroughThreePages) {
    CSampleWizard* w = Make();
    // Drops the lines of the creation, so that the first block below starts with the first click.
    w->TakeTrace();
    std::vector<std::string> states;
    auto note = [&states](CSampleWizard* wz) { states.push_back(State(wz)); };
    auto type = [](CSampleWizard* wz) { wz->m_pages[1]->m_pName->SetEditText(u"alice"); };
    Lines traces;
    // The "--" closes the block of one operation. A block without lines, such as the one for the
    // disabled Back button, thereby stays visible in the comparison.
    auto take = [&traces](CSampleWizard* wz) {
        for (auto& l : wz->TakeTrace())
            traces.push_back(l);
        traces.push_back("--");
    };
    // The name is typed after the trace of the first Next was taken and before the second, so it
    // travels to the wizard with page 1's Exchange. Six notes give the six states below.
    INT_PTR r = Run({note, Click(1), note, take, type, Click(1), note, take, Click(0), note, take, Click(0),
                     note, take, Click(0), note, take, Click(2)});
    // Cancel ends the modal loop, so its lines are collected after Run; they form the sixth block.
    take(w);
    EXPECT_EQ(2, r) << "Cancel ends the run with 2";
    EXPECT_EQ((Lines{
                  "page 0 [< Back off] [Next >] [Cancel] shows 0",
                  "page 1 [< Back] [Next >] [Cancel] shows 1",
                  "page 2 [< Back] [Apply] [Cancel] shows 2",
                  "page 1 [< Back] [Next >] [Cancel] shows 1",
                  "page 0 [< Back off] [Next >] [Cancel] shows 0",
                  "page 0 [< Back off] [Next >] [Cancel] shows 0",
              }),
              states);
    // The flag after "exchange" is true when the page hands its fields to the wizard and false
    // when it is filled from it. Leaving a page thus logs true, and showing one logs false after
    // its activation.
    EXPECT_EQ((Lines{
                  // Next on the first page: Validate, the page's own Exchange, then the switch.
                  "validate 0",
                  "exchange 0 true",
                  "exchange 0 true",
                  "activate 0 false",
                  "changed 0 1",
                  "activate 1 true",
                  "exchange 1 false",
                  "--",
                  "validate 1",
                  "exchange 1 true",
                  "exchange 1 true",
                  "activate 1 false",
                  "changed 1 2",
                  "activate 2 true",
                  "exchange 2 false",
                  "--",
                  // Back: no Validate.
                  "exchange 2 true",
                  "exchange 2 true",
                  "activate 2 false",
                  "changed 2 1",
                  "activate 1 true",
                  "exchange 1 false",
                  "--",
                  "exchange 1 true",
                  "exchange 1 true",
                  "activate 1 false",
                  "changed 1 0",
                  "activate 0 true",
                  "exchange 0 false",
                  "--",
                  // Back on the first page is disabled: its click does nothing.
                  "--",
                  // Cancel: the page is left with Exchange, then the wizard is asked.
                  "exchange 0 true",
                  "may close",
                  "--",
              }),
              traces);
    EXPECT_EQ(CStringW(u"alice"), w->m_sSysUserID) << "the name page gave its field to the wizard";
    EXPECT_EQ(CStringW(u"alice"), w->m_pages[1]->m_pName->GetEditText())
        << "and got it back when it was shown again";
}

TEST_F(Wizard, BackOnTheFirstPageDoesNothing) {
    CSampleWizard* w = Make();
    w->TakeTrace();
    // Calls the method directly, past the disabled button: it must refuse to go below page 0 by
    // itself, and still returns true.
    EXPECT_TRUE(w->OnBack());
    EXPECT_EQ(Lines{}, w->TakeTrace());
    EXPECT_EQ(0, w->m_nCurPage);
}

TEST_F(Wizard, ARefusedValidateShowsTheInvalidDataBoxAndThePageStays) {
    CSampleWizard* w = Make();
    // The refusal is set on page 1 alone, so the first click on Next gets through and the second
    // one is stopped.
    w->m_pages[1]->m_sRefusal = u"A name is needed";
    BoxSeen box;
    AnswerBoxes(box);
    std::string before, after;
    Lines trace;
    INT_PTR r = Run({Click(1),
                     [&](CSampleWizard* wz) {
                         // The state is noted and the trace emptied after arriving on page 1,
                         // which leaves just the refused click to be compared.
                         before = State(wz);
                         wz->TakeTrace();
                     },
                     Click(1),
                     [&](CSampleWizard* wz) {
                         after = State(wz);
                         trace = wz->TakeTrace();
                     },
                     Click(2)});
    EXPECT_EQ(2, r);
    EXPECT_EQ(1, box.count);
    EXPECT_EQ("Invalid data", box.caption);
    EXPECT_EQ("A name is needed", box.text);
    EXPECT_EQ(Lines{"OK"}, box.buttons) << "only an OK button";
    EXPECT_EQ(before, after);
    EXPECT_EQ("page 1 [< Back] [Next >] [Cancel] shows 1", after);
    EXPECT_EQ(Lines{"validate 1"}, trace) << "Validate is asked with an empty text, and nothing else runs";
}

TEST_F(Wizard, ApplyOnTheLastPageSavesAndEndsWith1) {
    CSampleWizard* w = Make();
    Lines trace;
    INT_PTR r =
        Run({Click(1), [](CSampleWizard* wz) { wz->m_pages[1]->m_pName->SetEditText(u"bob"); }, Click(1),
             [](CSampleWizard* wz) {
                 // Fills the message pane beforehand; otherwise the check that success clears it
                 // would pass on a pane that was empty anyway.
                 wz->ShowState(u"Ready", false);
                 wz->TakeTrace();
             },
             Click(1)});
    EXPECT_EQ(1, r);
    // Exchange has to precede the save, so that the wizard holds the latest fields. The page is
    // not left, hence no "activate 2 false" and a single Exchange.
    EXPECT_EQ((Lines{"validate 2", "exchange 2 true", "save bob", "finished"}), w->TakeTrace());
    EXPECT_FALSE(w->m_pMsgPane->IsVisible()) << "success clears the message pane";
    EXPECT_TRUE(w->m_sLastError.IsEmpty());
}

TEST_F(Wizard, AFailedApplyShowsTheErrorAndEnablesBackAndCancel) {
    CSampleWizard* w = Make();
    w->m_sSaveFailure = u"The disk is full";
    // The last page disables Next in its Validate, so Apply cannot run twice; the test also
    // disables Back and Cancel, which the failure must give back.
    w->m_pages[2]->m_bDisableNextOnValidate = true;
    std::string failed;
    Lines trace;
    INT_PTR r = Run({Click(1), Click(1),
                     [](CSampleWizard* wz) {
                         wz->EnableButton(0, false);
                         wz->EnableButton(2, false);
                         wz->TakeTrace();
                     },
                     Click(1),
                     [&](CSampleWizard* wz) {
                         failed = State(wz);
                         trace = wz->TakeTrace();
                     },
                     Click(2)});
    EXPECT_EQ(2, r) << "the wizard stayed open until Cancel";
    // Nothing was typed on the name page in this run, so "save " ends with an empty name.
    EXPECT_EQ((Lines{"validate 2", "exchange 2 true", "save "}), trace) << "no OnFinished";
    // Back and Cancel are on again although the script switched them off, while Apply stays as the
    // page's Validate left it.
    EXPECT_EQ("page 2 [< Back] [Apply off] [Cancel] shows 2", failed);
    EXPECT_EQ(CStringW(u"The disk is full"), w->m_sLastError);
    EXPECT_TRUE(w->m_pMsgPane->IsVisible());
    EXPECT_EQ(CStringW(u"The disk is full"), w->m_pMsgText->GetText());
    EXPECT_EQ(static_cast<int>(CNerWizard::kErrorColour),
              w->m_pMsgPane->GetProperty(NerUIProp::BackgroundColor).GetInt());
    const std::string log = testutil::ReadAll(g_traceFile);
    EXPECT_NE(std::string::npos, log.find("CNerWizard::ShowState: bErr=1 text=The disk is full\n")) << log;
}

TEST_F(Wizard, TheMessagePaneShowsTextOnItsColourAndHidesWhenEmpty) {
    CSampleWizard* w = Make();
    // Without a modal loop no idle handler runs a script, so this test moves the clock and pumps
    // messages itself.
    HWND h = w->CreateModeless(m_owner);
    ASSERT_NE(nullptr, h);
    Pump();
    RECT before;
    GetWindowRect(h, &before);
    // The last row has its error flag set but no text: the empty text alone must hide the pane.
    // Its colour is not compared.
    const struct {
        const char16_t* text;
        bool error;
        bool visible;
        COLORREF colour;
        const char* trace;
    } cases[] = {
        {u"Connecting to the server", false, true, CNerWizard::kInfoColour,
         "CNerWizard::ShowState: bErr=0 text=Connecting to the server\n"},
        {u"The server did not answer", true, true, CNerWizard::kErrorColour,
         "CNerWizard::ShowState: bErr=1 text=The server did not answer\n"},
        {u"", true, false, 0, "CNerWizard::ShowState: bErr=1 text=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(CStringW(c.text)));
        // The log grows across calls, so its size is noted first and only the text added by this
        // call is examined.
        const size_t logged = testutil::ReadAll(g_traceFile).size();
        w->ShowState(c.text, c.error);
        // The layout is deferred, so without moving the clock and pumping, the pane's visibility
        // and rectangle could still be those of the previous row.
        m_backend.AdvanceClock(50);
        Pump();
        EXPECT_EQ(c.visible, w->m_pMsgPane->IsVisible());
        EXPECT_EQ(CStringW(c.text), w->m_pMsgText->GetText());
        if (c.visible) {
            EXPECT_EQ(static_cast<int>(c.colour),
                      w->m_pMsgPane->GetProperty(NerUIProp::BackgroundColor).GetInt());
            // The pane lies between the pages and the buttons, inside the client area.
            const CNerUIRect pane = w->m_pMsgPane->GetRect();
            const CNerUIRect pages = w->m_pPageSelector->GetRect();
            RECT button;
            GetWindowRect(w->m_pBtns[1]->GetOwnWindow(), &button);
            // The button's rectangle is in screen coordinates and the elements' are in client
            // coordinates, so the button's top edge is converted before they are compared.
            POINT top{0, button.top};
            ScreenToClient(h, &top);
            EXPECT_GE(pane.top, pages.bottom);
            EXPECT_LT(pane.bottom, top.y);
            EXPECT_GT(pane.Height(), 0);
        }
        const std::string added = testutil::ReadAll(g_traceFile).substr(logged);
        const size_t at = added.find("CNerWizard::ShowState");
        ASSERT_NE(std::string::npos, at) << added;
        // Compares everything from the first ShowState line to the end, so a second line written
        // after it would fail too.
        EXPECT_EQ(c.trace, added.substr(at));
    }
    RECT after;
    GetWindowRect(h, &after);
    EXPECT_EQ(before.left, after.left) << "the window keeps its place";
    EXPECT_EQ(before.top, after.top);
    DestroyWindow(h);
    Pump();
}

TEST_F(Wizard, EscapeAndTheCloseBoxGoThroughCancelAndEnterDoesNotEndTheRun) {
    CSampleWizard* w = Make();
    // Closing is refused at first, so that Escape and the close box leave the wizard open and can
    // be tried one after the other in one run.
    w->m_bMayClose = false;
    Lines refused, closeRefused;
    // Enter in the name field, where no button has the focus.
    INT_PTR r = Run({Click(1),
                     [](CSampleWizard* wz) {
                         SetFocus(wz->m_pages[1]->m_pName->GetOwnWindow());
                         // Emptied after the focus has moved, so that the next trace covers the
                         // two keys alone.
                         wz->TakeTrace();
                     },
                     Key(VK_RETURN, u"\r"), Key(VK_ESCAPE, u"\x1b"),
                     [&](CSampleWizard* wz) {
                         refused = wz->TakeTrace();
                         // Posted, so the modal loop handles the close after this step has
                         // returned, and the following step sees its trace.
                         PostMessageW(wz->m_hWnd, WM_CLOSE, 0, 0);
                     },
                     [&](CSampleWizard* wz) {
                         closeRefused = wz->TakeTrace();
                         wz->m_bMayClose = true;
                     },
                     Key(VK_ESCAPE, u"\x1b")});
    EXPECT_EQ(2, r) << "Escape ended the run once the wizard allowed it";
    EXPECT_EQ((Lines{"exchange 1 true", "may not close"}), refused)
        << "Enter ended nothing and ran no page operation; Escape asked CanClose";
    EXPECT_EQ((Lines{"exchange 1 true", "may not close"}), closeRefused) << "the close box asked it too";
    // What is left belongs to the last Escape: the same Exchange as before, but now with
    // permission to close.
    EXPECT_EQ((Lines{"exchange 1 true", "may close"}), w->TakeTrace());
}

TEST_F(Wizard, CancelRefusedByTheWizardKeepsItOpen) {
    CSampleWizard* w = Make();
    w->m_bMayClose = false;
    w->TakeTrace();
    EXPECT_TRUE(w->OnCancelClicked()) << "true: the wizard refused to close";
    EXPECT_EQ((Lines{"exchange 0 true", "may not close"}), w->TakeTrace());
    // The result code of -1 shows that no end of the dialog was requested, where an accepted
    // Cancel gives 2.
    EXPECT_EQ(-1, w->GetResultCode());
}

TEST_F(Wizard, PagesAddedBeforeAndAfterCreation) {
    int reports = 0;
    static int* s_reports = nullptr;
    s_reports = &reports;
    // Counts every assertion, so the check after the null page also shows that Make raised none.
    NerSetAssertHook([](const char*, int, int, const char16_t*, int) {
        ++*s_reports;
        return 1;
    });
    CSampleWizard* w = Make();
    w->TakeTrace();
    EXPECT_FALSE(w->AddPage(nullptr));
    EXPECT_EQ(1, reports);
    // Moves to the last page first, so that the button reads "Apply" and the late page has a label
    // to change.
    ASSERT_TRUE(w->ShowPage(2));
    EXPECT_EQ(CStringW(u"Apply"), w->ButtonText(1));
    w->TakeTrace();
    auto* late = new CSamplePage(w, 3, u"Late");
    EXPECT_TRUE(w->AddPage(late)) << "a page added to a created wizard is built at once";
    EXPECT_EQ(Lines{"build 3"}, w->TakeTrace());
    EXPECT_EQ(CStringW(u"Next >"), w->ButtonText(1)) << "the page that was last leads on now";
    EXPECT_EQ(3, w->FindPage(late));
    EXPECT_EQ(4, w->m_pPageSelector->GetCount());
    EXPECT_FALSE(late->IsVisible());
    auto* broken = new CSamplePage(w, 4, u"Broken");
    broken->m_bFailBuild = true;
    EXPECT_FALSE(w->AddPage(broken));
    // Three pages from Make and the late one make 4; the broken page must not raise that number.
    EXPECT_EQ(4, w->m_pPageSelector->GetCount()) << "a page that failed to build is not shown";
    // This page is not handed to the wizard, so the test holds its own reference to it.
    CNerRefPtr<CSamplePage> stranger(new CSamplePage(w, 5, u"Stranger"));
    EXPECT_EQ(-1, w->FindPage(stranger));
    NerSetAssertHook(nullptr);
}

TEST_F(Wizard, ACreationWithAFailingPageStillBuildsTheOthers) {
    m_wiz = new CSampleWizard;
    m_wiz->AddRef();
    // Content creation is held back here so that the failure can be set on page 1 before
    // CreateContent builds the pages.
    m_wiz->Init(false);
    m_wiz->m_pages[1]->m_bFailBuild = true;
    NerSetAssertHook([](const char*, int, int, const char16_t*, int) { return 1; });
    EXPECT_FALSE(m_wiz->CreateContent());
    NerSetAssertHook(nullptr);
    // The trace equals that of a successful creation: the failing page logs its build, page 2 is
    // built after it, and page 0 is still shown.
    EXPECT_EQ((Lines{"load", "build 0", "build 1", "build 2", "changed -1 0", "activate 0 true",
                     "exchange 0 false"}),
              m_wiz->TakeTrace());
    // Of the three pages the failing one is left out, which leaves 2.
    EXPECT_EQ(2, m_wiz->m_pPageSelector->GetCount());
}

TEST_F(Wizard, APageOutlivingItsWizardForgetsIt) {
    CSampleWizard* w = Make();
    CNerRefPtr<CSamplePage> kept(w->m_pages[2]);
    // Cleared first, because the next line gives up the fixture's reference and TearDown would
    // otherwise release it again.
    m_wiz = nullptr;
    w->Release();
    // The page is still alive through kept, so the wizard has to clear the page's pointer when it
    // goes; otherwise the page would point to a destroyed object.
    EXPECT_EQ(nullptr, kept->m_pWiz);
}

TEST_F(Wizard, TheSampleWizardDrawsAsItsGoldenFile) {
    CSampleWizard* w = Make();
    // Set before the name page is shown, since its Exchange copies the wizard's value into the
    // field on activation.
    w->m_sSysUserID = u"alice";
    // The set of surfaces is taken just before the window is created, so that the wizard's own
    // surface can be told from those already there, such as the owner's.
    auto before = m_backend.GetSurfaceIds();
    HWND h = w->CreateModeless(m_owner);
    ASSERT_NE(nullptr, h);
    NerSurfaceId surface = NewSurface(before, m_backend.GetSurfaceIds());
    Pump();
    w->OnNext();
    EXPECT_EQ("alice", TextOf(w->m_pages[1]->m_pName->GetOwnWindow())) << "the page got the wizard's name";
    w->ShowState(u"Connecting to the server", false);
    m_backend.AdvanceClock(50);
    Pump();
    // A fixed focus makes the picture repeatable, since a focused button may be drawn differently.
    SetFocus(w->m_pBtns[1]->GetOwnWindow());
    Pump();
    // Paints what is still invalid at once, so that the pixels read next are complete.
    UpdateWindow(h);
    NerImage shot;
    {
        NerSurfacePixels px;
        ASSERT_TRUE(NerGuiGetSurfacePixels(surface, px));
        // The lock is held while the rows are copied and ends with the block, before the
        // comparison with the file.
        NerSurfacePixelsLock hold;
        shot.width = px.width;
        shot.height = px.height;
        for (int y = 0; y < px.height; ++y) {
            // Rows are stride bytes apart, which may exceed width times 4, so each row is copied
            // on its own. The cast makes the offset a size_t before it is multiplied.
            const auto* row = reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(y) * px.stride);
            shot.argb.insert(shot.argb.end(), row, row + px.width);
        }
    }
    ExpectGoldenPng(kData, "wizard-sample.png", shot);
    DestroyWindow(h);
    Pump();
}

} // namespace
} // namespace NER::gui::test
