// The toolkit message box, headless on the virtual clock: the question box with its default,
// a box that asks for the second button and so has no default, line breaks in the selectable
// text, the check box hidden without a target and written at each click, the countdown that
// waits for the input to stop and closes the box after its time even with the focus inside,
// the indent of the lines under a text without icon, an unknown button set, every button set
// ending with each of its ids with its element dump equal to its golden file, localised texts
// and the severe-message hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/support/golden.h"
#include "windows-gui/tests/ui-dump/dump_golden_support.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/osfacts.h"
#include "portable/system/ner-logclean.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows/system/NerTimer.h"

namespace NER::gui::test {
namespace {

const std::string kData = "ner-lib/windows-gui/tests/gui/data";

std::string Utf8(const CStringW& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) {
        char32_t c = s[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string TextOf(HWND h) {
    char16_t buf[512] = {};
    GetWindowTextW(h, buf, 512);
    return Utf8(CStringW(buf));
}

HWND WindowOf(CNerUIControlNative* control) {
    return control != nullptr ? control->GetOwnWindow() : nullptr;
}

int g_reports = 0;
std::vector<std::string> g_reportTexts;
int CountReport(const char* file, int line, int, const char16_t* expr, int) {
    ++g_reports;
    g_reportTexts.push_back(std::string(file) + ":" + std::to_string(line) + " " + Utf8(CStringW(expr)));
    return 0;
}

CNerHeadlessBackend* g_backend = nullptr;
// The timers' tick limit counts seconds of the virtual clock, which the tests move.
int64_t VirtualSeconds() {
    return static_cast<int64_t>(g_backend->NowMs() / 1000);
}

class MsgBoxDlg : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_backend = &m_backend;
        NerSetTimerClock(&VirtualSeconds);
        g_reports = 0;
        g_reportTexts.clear();
        NerSetAssertHook(&CountReport);
        // Each idle of the box's modal loop calls the step with the box's window; a step that
        // answers true is done, and the box is then ended unless the step ended it. A box that
        // nothing ends is ended with 999 after a while.
        Handlers()[WM_ENTERIDLE] = [this](HWND owner, UINT, WPARAM, LPARAM lp, LRESULT& r) {
            auto box = reinterpret_cast<HWND>(lp);
            if (m_step && m_step(box))
                m_step = nullptr;
            else if (!m_step && ++m_spare > 400)
                EndDialog(box, 999);
            PostMessageW(owner, WM_NULL, 0, 0);
            r = 0;
            return true;
        };
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 900, 700});
        Pump();
    }
    void TearDown() override {
        m_step = nullptr;
        NerSetAssertHook(nullptr);
        NerSetTimerClock(nullptr);
        GuiTest::TearDown();
    }

    CNerMsgBoxDlg* Make(UINT type, const char16_t* text, bool* dontAsk = nullptr, uint16_t timeout = 0) {
        auto* box = new CNerMsgBoxDlg();
        box->AddRef();
        box->Build(type, CStringW(u"Korvelan"), CStringW(text), CStringW(CNerMsgBoxDlg::kProgramMarker),
                   nullptr, 0, dontAsk, timeout);
        return box;
    }
    // endsItself: the box is to end while the step still runs.
    INT_PTR Run(CNerMsgBoxDlg* box, std::function<bool(HWND)> step, bool endsItself = false) {
        m_step = std::move(step);
        m_spare = 0;
        INT_PTR r = box->DoModal(m_owner);
        EXPECT_EQ(endsItself, static_cast<bool>(m_step)) << "the steps did not finish as expected";
        m_step = nullptr;
        return r;
    }
    // The buttons' control ids, left to right, and the one with the default look.
    static std::vector<int> ButtonIds(CNerMsgBoxDlg* box, int& defaultId) {
        std::vector<std::pair<int, int>> placed;
        defaultId = 0;
        INerUIContainer* pane = box->GetButtonPane()->GetContainer();
        for (int i = 0; i < pane->GetCount(); ++i) {
            HWND h = WindowOf(NerUIControlOf(pane->GetItem(i)));
            RECT r{};
            GetWindowRect(h, &r);
            placed.emplace_back(r.left, GetDlgCtrlID(h));
            if ((GetWindowLongW(h, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON)
                defaultId = GetDlgCtrlID(h);
        }
        std::sort(placed.begin(), placed.end());
        std::vector<int> ids;
        for (auto& p : placed)
            ids.push_back(p.second);
        return ids;
    }

    HWND m_owner = nullptr;
    std::function<bool(HWND)> m_step;
    int m_spare = 0;
};

TEST_F(MsgBoxDlg, AQuestionShowsItsIconYesAndNoWithYesTheDefaultHoldingTheFocus) {
    CNerMsgBoxDlg* box = Make(MB_YESNO | MB_ICONQUESTION, u"Delete the job?");
    ASSERT_NE(nullptr, box->GetIconImage());
    EXPECT_EQ(LoadIconW(nullptr, IDI_QUESTION), box->GetIconImage()->GetIcon());
    std::vector<int> ids;
    int defaultId = -1, focused = 0;
    std::string title, yes, no;
    INT_PTR r = Run(box, [&](HWND d) {
        ids = ButtonIds(box, defaultId);
        focused = GetDlgCtrlID(GetFocus());
        title = TextOf(d);
        yes = TextOf(GetDlgItem(d, IDYES));
        no = TextOf(GetDlgItem(d, IDNO));
        m_backend.KeyPress(VK_RETURN);
        return true;
    });
    EXPECT_EQ(IDYES, r) << "Return presses the default button";
    EXPECT_EQ((std::vector<int>{IDYES, IDNO}), ids);
    EXPECT_EQ(IDYES, defaultId);
    EXPECT_EQ(IDYES, focused);
    EXPECT_EQ("Korvelan", title);
    EXPECT_EQ("&Yes", yes);
    EXPECT_EQ("&No", no);
    box->Release();
}

TEST_F(MsgBoxDlg, ABoxThatAsksForTheSecondButtonHasNoDefault) {
    struct Case {
        UINT type;
        int defaultId;
    };
    const Case cases[] = {
        {MB_YESNO, IDYES},   {MB_YESNO | MB_DEFBUTTON2, 0}, {MB_YESNOCANCEL | MB_DEFBUTTON3, 0},
        {MB_OKCANCEL, IDOK}, {MB_RETRYCANCEL, 0}, // neither OK nor Yes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CNerMsgBoxDlg* box = Make(c.type, u"Go on?");
        int defaultId = -1;
        bool anyDefault = true;
        Run(box, [&](HWND d) {
            ButtonIds(box, defaultId);
            anyDefault = SendMessageW(d, DM_GETDEFID, 0, 0) == MAKELRESULT(IDYES, DC_HASDEFID) ||
                         SendMessageW(d, DM_GETDEFID, 0, 0) == MAKELRESULT(IDOK, DC_HASDEFID);
            PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
            return true;
        });
        EXPECT_EQ(c.defaultId, defaultId);
        EXPECT_EQ(c.defaultId != 0, anyDefault);
        box->Release();
    }
}

TEST_F(MsgBoxDlg, LineBreaksShowAsLinesOfASelectableReadOnlyText) {
    CNerMsgBoxDlg* box = Make(MB_OK, u"The job ended.\nThree files were skipped.\nSee the log.");
    std::string text;
    LRESULT lines = 0;
    DWORD style = 0;
    DWORD selStart = 1, selEnd = 0;
    Run(box, [&](HWND d) {
        HWND edit = WindowOf(box->GetMessageElement());
        text = TextOf(edit);
        lines = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
        style = static_cast<DWORD>(GetWindowLongW(edit, GWL_STYLE));
        SendMessageW(edit, EM_SETSEL, 4, 7);
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
        PostMessageW(d, WM_COMMAND, IDOK, 0);
        return true;
    });
    EXPECT_EQ("The job ended.\r\nThree files were skipped.\r\nSee the log.", text);
    EXPECT_EQ(3, lines);
    EXPECT_NE(0u, style & ES_MULTILINE);
    EXPECT_NE(0u, style & ES_READONLY);
    EXPECT_EQ(4u, selStart) << "the text can be selected";
    EXPECT_EQ(7u, selEnd);
    box->Release();
}

TEST_F(MsgBoxDlg, ALongTextWrapsInABoxAtMost750PixelsWide) {
    CStringW text;
    for (int i = 0; i < 80; ++i)
        text += u"The folder could not be read. ";
    CNerMsgBoxDlg* box = Make(MB_OK | MB_ICONHAND, text.GetString());
    RECT window{};
    LRESULT lines = 0;
    Run(box, [&](HWND d) {
        GetWindowRect(d, &window);
        lines = SendMessageW(WindowOf(box->GetMessageElement()), EM_GETLINECOUNT, 0, 0);
        SendMessageW(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
        return true;
    });
    EXPECT_LE(window.right - window.left, 750);
    EXPECT_GT(window.right - window.left, 600) << "as wide as it may be before it wraps";
    EXPECT_GT(lines, 5) << "the text wraps instead of widening the box";
    box->Release();
}

TEST_F(MsgBoxDlg, TheCheckBoxIsHiddenWithoutATargetAndWritesItsStateAtEachClick) {
    CNerMsgBoxDlg* none = Make(MB_OK, u"Done.");
    bool shown = true;
    Run(none, [&](HWND d) {
        shown = IsWindowVisible(WindowOf(none->GetCheckBox())) != FALSE;
        PostMessageW(d, WM_COMMAND, IDOK, 0);
        return true;
    });
    EXPECT_FALSE(shown);
    none->Release();

    bool dontAsk = false;
    CNerMsgBoxDlg* box = Make(MB_YESNO, u"Delete?", &dontAsk);
    std::vector<bool> seen;
    std::string label;
    Run(box, [&](HWND d) {
        HWND check = WindowOf(box->GetCheckBox());
        shown = IsWindowVisible(check) != FALSE;
        label = TextOf(check);
        for (int i = 0; i < 3; ++i) {
            SendMessageW(check, BM_CLICK, 0, 0);
            seen.push_back(dontAsk);
        }
        PostMessageW(d, WM_COMMAND, IDYES, 0);
        return true;
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ("Do not ask me again", label);
    EXPECT_EQ((std::vector<bool>{true, false, true}), seen) << "written at each click, not at the end";
    EXPECT_EQ(0, g_reports);
    box->Release();
}

TEST_F(MsgBoxDlg, WithoutCountdownTheLabelIsHiddenAndTheBoxWaits) {
    CNerMsgBoxDlg* box = Make(MB_OK, u"Done.");
    bool shown = true;
    int idles = 0;
    INT_PTR r = Run(box, [&](HWND d) {
        shown = IsWindowVisible(WindowOf(box->GetCountdownLabel())) != FALSE;
        m_backend.AdvanceClock(1000);
        if (++idles < 30)
            return false;
        SendMessageW(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
        return true;
    });
    EXPECT_EQ(IDOK, r) << "still open after 30 seconds";
    EXPECT_FALSE(shown);
    box->Release();
}

TEST_F(MsgBoxDlg, TheCountdownStartsWhenInputStopsAndTheBoxClosesAfterItsTimeWithTheFocusInside) {
    CNerMsgBoxDlg* box = Make(MB_OKCANCEL | MB_ICONEXCLAMATION, u"Start the job now?", nullptr, 10);
    EXPECT_EQ(10, box->GetSecondsLeft());
    struct Seen {
        uint64_t at;
        std::string label;
    };
    std::vector<Seen> labels;
    uint64_t start = 0;
    uint64_t lastOpen = 0;
    bool focusInside = true;
    bool shown = false;
    INT_PTR r = Run(
        box,
        [&](HWND d) {
            uint64_t now = m_backend.NowMs();
            if (labels.empty()) {
                start = now;
                shown = IsWindowVisible(WindowOf(box->GetCountdownLabel())) != FALSE;
                SetFocus(GetDlgItem(d, IDCANCEL));
            }
            lastOpen = now - start;
            std::string label = TextOf(WindowOf(box->GetCountdownLabel()));
            if (labels.empty() || labels.back().label != label)
                labels.push_back({now - start, label});
            focusInside = focusInside && IsChild(d, GetFocus());
            // The user presses Shift for the first two seconds, then leaves the box alone.
            if (now - start < 2000)
                m_backend.KeyPress(VK_SHIFT);
            if (now - start > 20000) {
                EndDialog(d, 998); // it did not end by itself
                return true;
            }
            m_backend.AdvanceClock(100);
            return false;
        },
        true);
    EXPECT_EQ(-1, r) << "the time-out sets no result of its own";
    EXPECT_TRUE(shown);
    EXPECT_TRUE(focusInside);
    EXPECT_GE(lastOpen, 9900u) << "open until its time";
    EXPECT_LE(lastOpen, 10000u) << "closed at its time";
    std::vector<std::string> texts;
    for (const Seen& s : labels)
        texts.push_back(s.label);
    EXPECT_EQ(
        (std::vector<std::string>{"Closing in 10 seconds", "Closing in 9 seconds", "Closing in 8 seconds",
                                  "Closing in 7 seconds", "Closing in 6 seconds", "Closing in 5 seconds",
                                  "Closing in 4 seconds", "Closing in 3 seconds"}),
        texts);
    ASSERT_GE(labels.size(), 2u);
    EXPECT_GE(labels[1].at, 3000u) << "a second after the input stopped, not a second after the box opened";
    box->Release();
}

TEST_F(MsgBoxDlg, WithoutIconTheCheckBoxAndTheCountdownAreIndentedLikeTheText) {
    struct Case {
        UINT type;
        bool indented;
    };
    for (const Case& c : {Case{MB_OK, true}, Case{MB_OK | MB_ICONASTERISK, false}}) {
        SCOPED_TRACE(c.type);
        bool dontAsk = false;
        auto* box = new CNerMsgBoxDlg();
        box->AddRef();
        // A style that gives the text an inset of its own shows what the lines follow.
        box->GetHostStyleSheet().Rule("EDIT").Set(NerUIProp::InsetLeft, 7);
        box->Build(c.type, CStringW(u"Korvelan"), CStringW(u"Copy the files?"), CStringW(u"m"), nullptr, 0,
                   &dontAsk, 30);
        RECT text{}, check{}, countdown{};
        Run(box, [&](HWND d) {
            GetWindowRect(WindowOf(box->GetMessageElement()), &text);
            GetWindowRect(WindowOf(box->GetCheckBox()), &check);
            GetWindowRect(WindowOf(box->GetCountdownLabel()), &countdown);
            PostMessageW(d, WM_COMMAND, IDOK, 0);
            return true;
        });
        EXPECT_EQ(c.indented ? 7 : 0, box->GetCheckBox()->GetPropertyAs(NerUIProp::CellPaddingLeft));
        EXPECT_EQ(c.indented ? 7 : 0, box->GetCountdownLabel()->GetPropertyAs(NerUIProp::CellPaddingLeft));
        if (c.indented) {
            EXPECT_EQ(text.left + 7, check.left);
            EXPECT_EQ(text.left + 7, countdown.left);
        } else {
            EXPECT_LT(check.left, text.left) << "the text stands right of the icon";
        }
        box->Release();
    }
}

TEST_F(MsgBoxDlg, AButtonSetOfSevenOrMoreShowsNoButtonsAndIsReported) {
    for (UINT set : {7u, 15u}) {
        g_reportTexts.clear();
        CNerMsgBoxDlg* box = Make(set, u"Which?");
        EXPECT_EQ(0, box->GetButtonPane()->GetContainer()->GetCount());
        EXPECT_EQ(std::vector<std::string>{"msg-box2:307 FALSE"}, g_reportTexts);
        INT_PTR r = Run(box, [](HWND d) {
            PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
            return true;
        });
        EXPECT_EQ(IDCANCEL, r) << "the box still shows and ends";
        box->Release();
    }
}

// Every button set, each with another icon, check box and countdown; each button of it ends the
// box with its id, and the first run's element dump equals the set's golden file.
TEST_F(MsgBoxDlg, EachButtonSetEndsWithEachOfItsIdsAndDumpsAsItsGoldenFile) {
    struct Case {
        UINT type;
        std::vector<int> ids;
        std::vector<std::string> texts;
        bool dontAsk;
        uint16_t timeout;
        const char* golden;
    };
    const Case cases[] = {
        {MB_OK, {IDOK}, {"&OK"}, false, 0, "msgbox-ok.html"},
        {MB_OKCANCEL | MB_ICONHAND,
         {IDOK, IDCANCEL},
         {"&OK", "&Cancel"},
         true,
         0,
         "msgbox-okcancel-error.html"},
        {MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION,
         {IDABORT, IDRETRY, IDIGNORE},
         {"&Abort", "&Retry", "&Ignore"},
         false,
         30,
         "msgbox-abortretryignore-warning.html"},
        {MB_YESNOCANCEL | MB_ICONQUESTION,
         {IDYES, IDNO, IDCANCEL},
         {"&Yes", "&No", "&Cancel"},
         true,
         20,
         "msgbox-yesnocancel-question.html"},
        {MB_YESNO | MB_ICONASTERISK,
         {IDYES, IDNO},
         {"&Yes", "&No"},
         false,
         0,
         "msgbox-yesno-information.html"},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, {"&Retry", "&Cancel"}, true, 0, "msgbox-retrycancel.html"},
        {MB_CANCELTRYCONTINUE | MB_ICONHAND,
         {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
         {"&Cancel", "&Try Again", "&Continue"},
         false,
         0,
         "msgbox-canceltrycontinue-error.html"},
    };
    for (const Case& c : cases) {
        for (size_t pressed = 0; pressed < c.ids.size(); ++pressed) {
            SCOPED_TRACE(std::string(c.golden) + " pressing " + std::to_string(c.ids[pressed]));
            bool dontAsk = false;
            CNerMsgBoxDlg* box = Make(c.type, u"The connection to the server was lost.\nTry again?",
                                      c.dontAsk ? &dontAsk : nullptr, c.timeout);
            std::vector<int> ids;
            std::vector<std::string> texts;
            std::string dump;
            INT_PTR r = Run(box, [&](HWND d) {
                int defaultId = 0;
                ids = ButtonIds(box, defaultId);
                for (int id : ids)
                    texts.push_back(TextOf(GetDlgItem(d, id)));
                dump = Utf8(box->GetContentPane()->DumpHtml());
                SendMessageW(GetDlgItem(d, c.ids[pressed]), BM_CLICK, 0, 0);
                return true;
            });
            EXPECT_EQ(c.ids[pressed], r);
            EXPECT_EQ(c.ids, ids);
            EXPECT_EQ(c.texts, texts);
            if (pressed == 0)
                ExpectGoldenWindowDump(kData, c.golden, dump);
            box->Release();
        }
    }
    EXPECT_EQ(0, g_reports) << (g_reportTexts.empty() ? "" : g_reportTexts.front());
}

TEST_F(MsgBoxDlg, TheMarkerIsAHiddenControlWithTheProgramsText) {
    CNerMsgBoxDlg* box = Make(MB_OK, u"Done.");
    std::string marker;
    bool visible = true;
    Run(box, [&](HWND d) {
        HWND h = GetDlgItem(d, CNerMsgBoxDlg::kMarkerId);
        marker = TextOf(h);
        visible = h == nullptr || IsWindowVisible(h) != FALSE;
        PostMessageW(d, WM_COMMAND, IDOK, 0);
        return true;
    });
    EXPECT_EQ("_Korvelan_Dialog_220373_", marker);
    EXPECT_FALSE(visible);
    box->Release();
}

TEST_F(MsgBoxDlg, AProgramsOwnTextsTakeTheDefaultsPlace) {
    CNerArray<CStringW>& buttons = CNerMsgBoxDlg::MsgBoxButtonTexts();
    CNerArray<CStringW> saved(buttons);
    CStringW savedClosing = CNerMsgBoxDlg::MsgBoxClosingText();
    CStringW savedDontAsk = CNerMsgBoxDlg::MsgBoxDontAskText();
    buttons.SetCount(0);
    for (const char16_t* t : {u"", u"&Ja", u"&Abbrechen"})
        buttons.Add(CStringW(t));
    CNerMsgBoxDlg::MsgBoxClosingText() = u"Schließt in %1 Sekunden";
    CNerMsgBoxDlg::MsgBoxDontAskText() = u"Nicht mehr fragen";

    bool dontAsk = false;
    CNerMsgBoxDlg* box = Make(MB_OKCANCEL, u"Weiter?", &dontAsk, 5);
    std::string ok, cancel, closing, check;
    Run(box, [&](HWND d) {
        ok = TextOf(GetDlgItem(d, IDOK));
        cancel = TextOf(GetDlgItem(d, IDCANCEL));
        closing = TextOf(WindowOf(box->GetCountdownLabel()));
        check = TextOf(WindowOf(box->GetCheckBox()));
        PostMessageW(d, WM_COMMAND, IDOK, 0);
        return true;
    });
    EXPECT_EQ(3u, CNerMsgBoxDlg::MsgBoxButtonTexts().GetCount()) << "left alone";
    EXPECT_EQ("&Ja", ok);
    EXPECT_EQ("&Abbrechen", cancel);
    EXPECT_EQ("Schließt in 5 Sekunden", closing);
    EXPECT_EQ("Nicht mehr fragen", check);
    box->Release();

    // A button beyond the program's texts stays without text.
    CNerMsgBoxDlg* yes = Make(MB_YESNO, u"Weiter?");
    std::string yesText = "unread";
    Run(yes, [&](HWND d) {
        yesText = TextOf(GetDlgItem(d, IDYES));
        PostMessageW(d, WM_COMMAND, IDNO, 0);
        return true;
    });
    EXPECT_EQ("", yesText);
    yes->Release();

    buttons = saved;
    CNerMsgBoxDlg::MsgBoxClosingText() = savedClosing;
    CNerMsgBoxDlg::MsgBoxDontAskText() = savedDontAsk;
}

TEST_F(MsgBoxDlg, TheSevereMessageBoxShowsThisBoxOnceItIsInstalled) {
    const bool interactive = g_bInteractiveStation;
    g_bInteractiveStation = true; // a box someone can see
    NerInstallMsgBoxDlgHandler();
    std::string text, marker;
    m_step = [&](HWND d) {
        HWND edit = nullptr;
        for (HWND c = GetWindow(d, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
            char16_t cls[32] = {};
            GetClassNameW(c, cls, 32);
            if (std::u16string(cls) == u"Edit")
                edit = c;
        }
        text = TextOf(edit);
        marker = TextOf(GetDlgItem(d, CNerMsgBoxDlg::kMarkerId));
        PostMessageW(d, WM_COMMAND, IDOK, 0);
        return true;
    };
    m_spare = 0;
    NerSevereMessageBox(m_owner, CStringW(u"The disk is full."), CStringW(u"Korvelan"), MB_OK | MB_ICONHAND);
    NerSetMessageBoxHandler(nullptr);
    g_bInteractiveStation = interactive;
    EXPECT_FALSE(m_step) << "the box showed";
    m_step = nullptr;
    EXPECT_EQ("The disk is full.", text);
    EXPECT_EQ("_Korvelan_Dialog_220373_", marker);
}

TEST_F(MsgBoxDlg, TheCheckBoxTheCountdownAndTheTextTakeTheWhiteOfTheMessageArea) {
    bool dontAsk = false;
    CNerMsgBoxDlg* box = Make(MB_YESNO, u"Delete?", &dontAsk, 30);
    // What the box answers each control's colour request, as the control itself asks it.
    auto answer = [](HWND control, UINT msg) {
        HDC dc = GetDC(control);
        auto brush = reinterpret_cast<HBRUSH>(SendMessageW(
            GetParent(control), msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
        ReleaseDC(control, dc);
        return brush;
    };
    HBRUSH check = nullptr, countdown = nullptr, text = nullptr;
    Run(box, [&](HWND d) {
        check = answer(WindowOf(box->GetCheckBox()), WM_CTLCOLORSTATIC);
        countdown = answer(WindowOf(box->GetCountdownLabel()), WM_CTLCOLORSTATIC);
        text = answer(WindowOf(box->GetMessageElement()), WM_CTLCOLORSTATIC);
        PostMessageW(d, WM_COMMAND, IDNO, 0);
        return true;
    });
    const HBRUSH white = NerUIFontCache().GetSolidBrush(box->GetWindowColour());
    EXPECT_NE(GetSysColor(COLOR_3DFACE), box->GetWindowColour()) << "the fixture must tell them apart";
    EXPECT_EQ(white, check);
    EXPECT_EQ(white, countdown);
    EXPECT_EQ(white, text) << "the read-only text asks as a static";
    box->Release();
}

} // namespace
} // namespace NER::gui::test
