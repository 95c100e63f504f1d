// The job options dialog, headless: the General fields loaded and stored with their rules, the
// Filters sheet's pane, the Auto, Scripts and Advanced fields with their rules, converters and
// the move-mode question, Cancel storing nothing, the sheets an administrator's policy removes
// (the selector still lists all seven), Save's check of the encryption passwords before anything
// is stored, the program options and manual links, the modal run through the entry point, and
// element dumps of the dialog on General and on Filters against trees built here from the
// dialog's description.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "korvelan/options/job-options-dlg.h"
#include "korvelan/options/job-options-run.h"
#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/dialog_test_util.h"
#include "korvelan/tests/support/machine_policy.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/registry.h"
#include "portable/formats/ner-stream.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-text-id.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows/system/NerSysInfo.h"

namespace {

using korvelantest::CRecordingStarter;
using korvelantest::DumpOf;
using korvelantest::S;
using korvelantest::Translate;
using korvelantest::WindowOf;

using NER::gui::test::Handlers;
using NER::gui::test::RunModalSteps;

// Turns the whole options record into text, so that a test can compare one snapshot taken before
// the dialog opens with one taken afterwards and notice a change in whatever PutTix writes,
// without listing members. The text's length is passed on explicitly, so a zero byte in it would
// not cut the copy short.
std::string Tix(const NER::CJobOptions& o) {
    CStringA out;
    CNerStreamPtr s;
    NerOpenStringWriteStream(&out, s);
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(o.PutTix(*s, true, 0, e, t));
    return std::string(out.GetString(), static_cast<size_t>(out.GetLength()));
}

// Copies the mask's lines in list order. Comparisons of the result therefore check the order as
// well as the content, which is how the policy test tells a sorted list from an untouched one.
std::vector<std::string> Lines(const NER::CFileMask& mask) {
    std::vector<std::string> out;
    // GetNext returns the element at pos and moves pos on, so the loop needs no step of its own.
    // An empty mask has a null head position and gives an empty vector.
    for (POSITION pos = mask.GetHeadPosition(); pos != nullptr;)
        out.push_back(S(mask.GetNext(pos)));
    return out;
}

// Every box shown is answered with g_answer (OK unless a test says otherwise); its text is kept.
std::vector<std::string> g_boxes;
// SetUp clears g_boxes but leaves this answer alone, so a test that changes it has to put IDOK
// back before it ends. Otherwise the next test with a hook would answer its boxes differently.
int g_answer = IDOK;
// A message filter hook gets no context pointer of its own, so this has to be a plain function,
// and the recorded texts and the answer pass through the two globals above. Tests install it
// around their loops and remove it at the end.
LRESULT AnswerBoxes(int code, WPARAM wParam, LPARAM lParam) {
    return korvelantest::AnswerMsgBoxes(code, wParam, lParam, g_boxes, g_answer);
}

// The schedule dialog, when it shows, gets "15" as its minute and "4" as its hour and is
// confirmed with OK; its title is kept.
std::string g_scheduleTitle;
// Walks the child windows depth first and appends edit boxes in the order it meets them, an order
// the caller relies on when it picks edits by index. The search recurses because a control may sit
// inside another pane. When no OK button is found, ok is left as passed in, so the caller has to
// start it at null.
void FindScheduleFields(HWND parent, std::vector<HWND>& edits, HWND& ok) {
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char16_t cls[32] = {}, caption[64] = {};
        GetClassNameW(c, cls, 32);
        GetWindowTextW(c, caption, 64);
        // Both names are compared as strings by value; comparing the arrays directly with the
        // literals would compare addresses.
        if (std::u16string(cls) == u"Edit")
            edits.push_back(c);
        else if (std::u16string(cls) == u"Button" && std::u16string(caption) == u"OK")
            ok = c;
        // The children are searched after the window itself has been tested, so a window comes
        // before its descendants and siblings keep their sequence. Changing this order would
        // change which edit is edits[0].
        FindScheduleFields(c, edits, ok);
    }
}
// Windows calls this for messages fetched in a dialog's own modal loop, which is the one place
// where the test can act while the schedule dialog blocks its caller. The recorded title doubles
// as the done flag: the work happens once, while g_scheduleTitle is empty, so a test has to clear
// it before installing the hook.
LRESULT ConfirmSchedule(int code, WPARAM wParam, LPARAM lParam) {
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (code == MSGF_DIALOGBOX && msg != nullptr && msg->hwnd != nullptr && g_scheduleTitle.empty()) {
        // The message may be meant for a control deep inside the dialog, so the search goes up to
        // the top-level window. The title test below then passes over windows that are not the
        // schedule dialog.
        HWND dialog = GetAncestor(msg->hwnd, GA_ROOT);
        char16_t title[128] = {};
        GetWindowTextW(dialog, title, 128);
        if (std::u16string(title).rfind(u"Schedule for", 0) == 0) {
            std::vector<HWND> edits;
            HWND ok = nullptr;
            FindScheduleFields(dialog, edits, ok);
            // A dialog that does not yet have its five edits and its OK button is left alone. The
            // title stays empty then, and the thread message posted below brings the hook round
            // again for another try.
            if (edits.size() == 5 && ok != nullptr) {
                g_scheduleTitle = S(CStringW(title));
                // Setting the text is a synchronous call, so both edits hold their new values
                // before the click posted below is handled.
                SetWindowTextW(edits[0], u"15");
                SetWindowTextW(edits[1], u"4");
                // The click is posted rather than sent, so the dialog's loop handles it after this
                // hook has returned, and the dialog is not closed from inside its own message
                // filter.
                PostMessageW(ok, BM_CLICK, 0, 0);
            }
        }
        ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    }
    // The result of the next hook is passed back unchanged. A nonzero value of our own would tell
    // the dialog loop that the message has been dealt with and should not be dispatched.
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// Holds one job and at most one open dialog on it, with an owner window, a starter that records
// what would be opened, and a fixed translator around them. A typical test edits m_job, calls
// Open, acts through field ids, calls Save or Cancel, reads the job back and calls Close. The job
// outlives the dialogs, so loops have to reset whatever an earlier case saved.
class JobOptionsDialog : public korvelantest::ShownDialogTest<CJobOptionsDlg2> {
protected:
    // The registry hives (the policies, the manual's address) are this test's own.
    jobstest::Profile m_profile;

    // The translator in use is fetched before it is replaced, because TearDown has to put it back.
    // The job gets a name here since the dialog titles are built from it, and the manual's address
    // is removed so that each test starts without one.
    void SetUp() override {
        GuiTest::SetUp();
        NER::KrRegisterBuiltInStrings();
        m_previousTranslator = GetTextIDTranslator();
        SetTextIDTranslator(&Translate);
        // Pages the dialog asks to open are collected in m_starter.opened. The pointer refers to a
        // fixture member, so TearDown has to reset it before the fixture goes away.
        NER::KrSetProgramStarterForTesting(&m_starter);
        // This window owns both the modeless dialogs and the modal run, and it is the one that
        // receives the command sent by the program options link.
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1100, 900});
        m_job.GetOptions().Name = u"Photos";
        SetManualAddress(nullptr);
        g_boxes.clear();
        Pump();
    }
    // The dialog is closed first, while its owner, the starter and the translator are still in
    // place. The policies are cleared here as well as in the loops, because a failed ASSERT leaves
    // a test before it reaches its own clean-up. A policy that a loop has already cleared is
    // simply set to false a second time.
    void TearDown() override {
        Close();
        for (const char16_t* policy : m_policies)
            korvelantest::SetMachinePolicy(policy, false);
        SetManualAddress(nullptr);
        NER::KrSetProgramStarterForTesting(nullptr);
        if (m_owner != nullptr)
            DestroyWindow(m_owner);
        GuiTest::TearDown();
        SetTextIDTranslator(m_previousTranslator);
    }

    // Stores the pointer and not a copy, so the name has to live until TearDown; the tests pass
    // string literals. It has to be called before Open, since the set of built sheets is settled
    // by the time the dialog shows.
    void SetPolicy(const char16_t* policy) {
        m_policies.push_back(policy);
        korvelantest::SetMachinePolicy(policy, true);
    }
    // Null deletes the value, anything else writes it. The registry wants the size in bytes
    // including the terminating zero: 29 characters give (29 + 1) * 2 = 60 bytes.
    static void SetManualAddress(const char16_t* pszAddress) {
        HKEY key = nullptr;
        // RegCreateKeyExW opens the key if it exists and creates it if not. A failing ASSERT
        // returns from this helper alone; the calling test goes on, with the failure recorded.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, NER::kKrLanguageKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        if (pszAddress != nullptr)
            RegSetValueExW(key, NER::kKrManualAddressValue, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(pszAddress),
                           static_cast<DWORD>((std::char_traits<char16_t>::length(pszAddress) + 1) * 2));
        else
            RegDeleteValueW(key, NER::kKrManualAddressValue);
        RegCloseKey(key);
    }

    // Shows the dialog modeless over the owner; the fixture holds it until Close.
    template <class TDialog>
    TDialog* Show(TDialog* pDialog) {
        // Closing whatever is still shown keeps the fixture at one dialog, so a test may open a
        // second one without closing the first by hand.
        Close();
        // This reference belongs to the fixture. It keeps the dialog object alive after Save or
        // Cancel has ended the dialog, which is why tests can still ask m_pShown for its result
        // code until they call Close.
        pDialog->AddRef();
        m_pShown = pDialog;
        m_hShown = pDialog->CreateModeless(m_owner);
        EXPECT_NE(nullptr, m_hShown);
        Pump();
        return pDialog;
    }
    // The sheet number is also the row in the selector: 0 General, 1 Filters, 2 Auto, 3 Scripts, 4
    // Advanced, 5 Left Side, 6 Right Side. The dialog gets the address of m_job, so a Save writes
    // straight into the fixture's job.
    CJobOptionsDlg2* Open(int nSheet) { return Show(new CJobOptionsDlg2(&m_job, nSheet)); }

public:
    // Field, Checked, SelectorRow and ClickLink are public because the case lambdas reach the
    // fixture through a JobOptionsDialog reference. From a test body, which is a class derived
    // from this one, protected members are not accessible through such a reference.
    CNerFormField* Field(const char16_t* id) { return m_pShown->GetField(CNerUIVariant(id)); }
    // What the box shows, before any converter.
    bool Checked(const char16_t* id) {
        // Asks the control itself, because the value of a trigger field is an action number such
        // as 2 and not a plain yes or no. An unknown id, or a field that is no check box, ends up
        // as a null pointer here; it is reported as a failure and read as unchecked.
        auto* box = dynamic_cast<CNerFormCheckBox*>(m_pShown->GetField(CNerUIVariant(id)));
        EXPECT_NE(nullptr, box) << S(id);
        return box != nullptr && box->GetCheckBox()->IsChecked();
    }
    int SelectorRow() {
        // GetValue is asked on the field directly and its integer is the selected row. The
        // selector's Value is the sheet's name as text, which the policy test compares separately.
        CNerUIVariant row;
        m_pShown->GetField(CNerUIVariant(u"sheet selector"))->GetValue(row);
        return row.GetInt();
    }
    // Hands the click event straight to the link's pane, so neither the mouse position nor the
    // visibility of the link matters. Pump then lets anything the click has posted run before the
    // test looks at the outcome.
    void ClickLink(const char16_t* id) {
        auto* link = dynamic_cast<CNerFormLink*>(m_pShown->GetField(CNerUIVariant(id)));
        ASSERT_NE(nullptr, link) << S(id);
        CNerUIEvent click(NerUIEvent::Click, true);
        link->GetPane()->OnEvent(click);
        Pump();
    }

protected:
    HWND m_owner = nullptr;
    NerUITextIDTranslator m_previousTranslator = nullptr;
    // One job for the whole test: each dialog edits this same object, and what one case saves is
    // what the next case finds unless it is set again.
    NER::CSyncJob m_job;
    CRecordingStarter m_starter;
    // Every name given to SetPolicy stays in this list for the rest of the test, even after a loop
    // has cleared that policy.
    std::vector<const char16_t*> m_policies;
};

// The caption is read from the native window, so this covers the way from the job's name to the
// title bar. GetSelectedSheet reports the sheet's name although Open was given its number.
TEST_F(JobOptionsDialog, TitleNamesTheJob) {
    CJobOptionsDlg2* d = Open(0);
    char16_t title[128] = {};
    GetWindowTextW(m_hShown, title, 128);
    EXPECT_EQ("[Photos] Options", S(title));
    EXPECT_EQ("General sheet", S(d->GetSelectedSheet()));
}

// Each row edits the job first, then acts in the dialog as the user does, saves, and reads
// the members back.
TEST_F(JobOptionsDialog, GeneralFieldsLoadAndStoreWithTheirRules) {
    using Options = NER::CJobOptions;
    // The members run in this order: before changes the job while no dialog exists, act and shown
    // work on the open dialog, and stored looks at the job after Save. Checks on what the user
    // sees belong in shown, since after Save the dialog has ended.
    struct Case {
        const char* what;
        std::function<void(Options&)> before;
        std::function<void(JobOptionsDialog&)> act;
        std::function<void(JobOptionsDialog&)> shown;
        std::function<void(const Options&)> stored;
    };
    const Case cases[] = {
        {"a one-way job shows its type and its own deletion choice",
         [](Options& o) {
             // Direction 0 is the two-way job and 1 and 2 are the one-way ones. With a nonzero
             // direction the deletions box is the user's own choice, so the false set here has to
             // survive loading and saving.
             o.Direction = 1;
             o.PropagateDeletions = false;
         },
         [](JobOptionsDialog&) {},
         [](JobOptionsDialog& t) {
             EXPECT_EQ(1, t.Value(u"dir").GetInt());
             EXPECT_TRUE(t.Enabled(u"propagate-deletions"));
             EXPECT_FALSE(t.Value(u"propagate-deletions").GetBool());
         },
         [](const Options& o) {
             EXPECT_EQ(1, o.Direction);
             EXPECT_FALSE(o.PropagateDeletions);
         }},
        {"a two-way job always propagates deletions",
         [](Options& o) {
             // The user touches nothing here, yet the stored false turns into true: the rule sets
             // the box when the form loads, and Save writes what the box shows.
             o.Direction = 0;
             o.PropagateDeletions = false;
         },
         [](JobOptionsDialog&) {},
         [](JobOptionsDialog& t) {
             EXPECT_TRUE(t.Value(u"propagate-deletions").GetBool());
             EXPECT_FALSE(t.Enabled(u"propagate-deletions"));
         },
         [](const Options& o) { EXPECT_TRUE(o.PropagateDeletions); }},
        {"choosing two-way checks and disables the deletions box",
         [](Options& o) {
             // Starts from a one-way job, so the box is free at first and the rule has to run on
             // the change of type rather than on loading.
             o.Direction = 2;
             o.PropagateDeletions = false;
         },
         [](JobOptionsDialog& t) { t.Pick(u"dir", CNerUIVariant(0)); },
         [](JobOptionsDialog& t) {
             EXPECT_TRUE(t.Value(u"propagate-deletions").GetBool());
             EXPECT_FALSE(t.Enabled(u"propagate-deletions"));
         },
         [](const Options& o) {
             EXPECT_EQ(0, o.Direction);
             EXPECT_TRUE(o.PropagateDeletions);
         }},
        {"the history folder replaces the recycle bin",
         [](Options& o) {
             // The two ways of keeping old files exclude each other. One click is made, on the
             // other box, so the clearing of this one has to come from the rule.
             o.SavePreviousVersion = true;
             o.SavePastVersions = false;
         },
         [](JobOptionsDialog& t) { t.Click(u"save-past-versions"); },
         [](JobOptionsDialog& t) { EXPECT_FALSE(t.Value(u"save-prev-version").GetBool()); },
         [](const Options& o) {
             EXPECT_TRUE(o.SavePastVersions);
             EXPECT_FALSE(o.SavePreviousVersion);
         }},
        {"the recycle bin replaces the history folder",
         [](Options& o) {
             o.SavePreviousVersion = false;
             o.SavePastVersions = true;
         },
         [](JobOptionsDialog& t) { t.Click(u"save-prev-version"); },
         [](JobOptionsDialog& t) { EXPECT_FALSE(t.Value(u"save-past-versions").GetBool()); },
         [](const Options& o) {
             EXPECT_TRUE(o.SavePreviousVersion);
             EXPECT_FALSE(o.SavePastVersions);
         }},
        {"the day counts follow their clean-up boxes and keep their values",
         [](Options& o) {
             // The two clean-up boxes start out opposite, and each is clicked once, so both
             // directions of the rule are covered. A disabled count is still saved: 45 comes back
             // although its box has been cleared.
             o.CleanupPreviousVersion = true;
             o.SaveDaysPreviousVersion = 45;
             o.CleanupPastVersions = false;
             o.SaveDaysPastVersions = 12;
         },
         [](JobOptionsDialog& t) {
             t.Click(u"cleanup-prev-version");
             t.Click(u"cleanup-past-versions");
         },
         [](JobOptionsDialog& t) {
             EXPECT_FALSE(t.Enabled(u"days-prev-version"));
             EXPECT_TRUE(t.Enabled(u"days-past-versions"));
             EXPECT_EQ(45, t.Value(u"days-prev-version").GetInt());
         },
         [](const Options& o) {
             EXPECT_FALSE(o.CleanupPreviousVersion);
             EXPECT_EQ(45, o.SaveDaysPreviousVersion);
             EXPECT_TRUE(o.CleanupPastVersions);
             EXPECT_EQ(12, o.SaveDaysPastVersions);
         }},
        {"the numbers typed are stored", [](Options&) {},
         [](JobOptionsDialog& t) {
             // The click toggles, so the expected true relies on fresh options having parallel
             // threads switched off. The box is clicked before the count is typed because that
             // click enables the count's field.
             t.Type(u"days-prev-version", u"7");
             t.Type(u"reconnect", u"300");
             t.Click(u"run-parallel-threads");
             t.Type(u"worker-threads", u"4");
             t.Type(u"down-speed-limit", u"250");
         },
         [](JobOptionsDialog& t) { EXPECT_TRUE(t.Enabled(u"worker-threads")); },
         [](const Options& o) {
             EXPECT_EQ(7, o.SaveDaysPreviousVersion);
             EXPECT_EQ(300, o.ReconnectSeconds);
             EXPECT_TRUE(o.SyncParallelThreads);
             EXPECT_EQ(4, o.WorkerThreads);
             EXPECT_EQ(250, o.SpeedLimit);
         }},
        {"the run-time limit: its box enables the minutes, text that is no number stores 0",
         [](Options& o) {
             // The job starts with 30 minutes so that the outcome is unambiguous: typing "soon"
             // has to give 0, not leave the old 30 in place.
             o.LimitRunTime = false;
             o.MaxTimeToRun = 30;
         },
         [](JobOptionsDialog& t) {
             EXPECT_FALSE(t.Enabled(u"maxruntime-int"));
             t.Click(u"maxruntime-bool");
             t.Type(u"maxruntime-int", u"soon");
         },
         [](JobOptionsDialog& t) { EXPECT_TRUE(t.Enabled(u"maxruntime-int")); },
         [](const Options& o) {
             EXPECT_TRUE(o.LimitRunTime);
             EXPECT_EQ(0, o.MaxTimeToRun);
         }},
        {"folder creation, shutdown and balloons", [](Options& o) { o.ShowBalloon = 1; },
         [](JobOptionsDialog& t) {
             // Both boxes are expected to end up true after a single click each, which relies on
             // both being off in fresh options. The balloon setting goes from 1 to 2, so a pick
             // that did not register would show.
             t.Click(u"create-if-not-found");
             t.Click(u"auto-shutdown");
             t.Pick(u"balloon-msg", CNerUIVariant(2));
         },
         [](JobOptionsDialog& t) { EXPECT_EQ(2, t.Value(u"balloon-msg").GetInt()); },
         [](const Options& o) {
             EXPECT_TRUE(o.CreateFolderIfNotFound);
             EXPECT_TRUE(o.ShutdownAfterRun);
             EXPECT_EQ(2, o.ShowBalloon);
         }},
    };
    // Each case starts from fresh options, so nothing saved by the previous one leaks in. The
    // assignment also wipes the job's name, which is why it is set again before the case makes its
    // own changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_job.GetOptions() = Options();
        m_job.GetOptions().Name = u"Photos";
        c.before(m_job.GetOptions());
        Open(0);
        c.act(*this);
        c.shown(*this);
        Save();
        EXPECT_EQ(IDOK, m_pShown->GetResultCode());
        c.stored(m_job.GetOptions());
        Close();
    }
}

// The job type is changed the way a user changes it: with the arrow keys and Return on the focused
// box, and by dropping its list and clicking an entry. Either way the sheet stays and Save stores the type.
TEST_F(JobOptionsDialog, TheJobTypeBoxTakesItsKeysAndClicks) {
    // act gets the native combo box window. stored is checked twice, first as the value of the
    // field while the dialog is open and then as the job's Direction after Save.
    struct Case {
        const char* what;
        std::function<void(HWND)> act;
        int stored;
    };
    // The box drops its list on the first Down; the next Down moves to the next entry.
    auto keys = [this](std::initializer_list<UINT> vks) {
        // Messages are pumped after every single key, so the second Down meets a list that has
        // already dropped. Keys sent in one burst could reach the box before it has reacted to the
        // first.
        for (UINT vk : vks) {
            m_backend.KeyPress(vk);
            Pump();
        }
    };
    auto listOf = [](HWND combo) {
        // The dropped list is a window of its own and is not found among the dialog's children, so
        // the combo box is asked for it. cbSize has to be filled in first, or the call fails.
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        EXPECT_TRUE(GetComboBoxInfo(combo, &info));
        return info.hwndList;
    };
    // A click on entry n of the dropped list, which must then close.
    auto clickEntry = [&](HWND combo, int n) {
        HWND list = listOf(combo);
        ASSERT_TRUE(IsWindowVisible(list));
        RECT r{};
        GetWindowRect(list, &r);
        const int ih = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
        // The point is the middle of entry n: one pixel for the border, n full entries, then half
        // of one. With entries 16 pixels high, entry 2 is clicked 1 + 32 + 8 = 41 pixels below the
        // list's top edge. This counts from the first visible entry, so the list must not be
        // scrolled.
        m_backend.Click(r.left + 20, r.top + 1 + n * ih + ih / 2);
        Pump();
        EXPECT_FALSE(IsWindowVisible(list));
    };
    const Case cases[] = {
        {"Down drops the list, Down takes the next type, Return closes the list",
         [&](HWND combo) {
             // The box starts at type 0. The first Down opens the list and leaves the type as it
             // is, the second moves to entry 1, and Return takes it and closes the list, hence the
             // expected 1.
             keys({VK_DOWN});
             EXPECT_TRUE(IsWindowVisible(listOf(combo)));
             keys({VK_DOWN, VK_RETURN});
             EXPECT_FALSE(IsWindowVisible(listOf(combo)));
         },
         1},
        {"a click on an entry of the dropped list takes it and closes the list",
         [&](HWND combo) {
             RECT box{};
             GetWindowRect(combo, &box);
             m_backend.Click((box.left + box.right) / 2, (box.top + box.bottom) / 2);
             Pump();
             clickEntry(combo, 2);
         },
         2},
        {"a click on an entry of the list dropped with Alt+Down takes it",
         [&](HWND combo) {
             // Alt is held around the Down key and released before anything is clicked, so the
             // click on the entry is an ordinary one.
             m_backend.Key(VK_MENU, true);
             m_backend.KeyPress(VK_DOWN);
             m_backend.Key(VK_MENU, false);
             Pump();
             clickEntry(combo, 1);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set back for every case, because the Save of the previous one has left 1 or 2 in the
        // same job.
        m_job.GetOptions().Direction = 0;
        Open(0);
        auto* select = dynamic_cast<CNerFormSelect*>(Field(u"dir"));
        ASSERT_NE(nullptr, select);
        HWND combo = WindowOf(select->GetComboBox());
        ASSERT_NE(nullptr, combo);
        SetFocus(combo);
        Pump();
        // The simulated keys go to whichever window has the focus, so without this check a case
        // could send them elsewhere and blame the box.
        ASSERT_EQ(combo, GetFocus());
        // The sheet selector also reacts to arrow keys and clicks. Remembering its row shows
        // whether input meant for the job type box has reached it and switched the sheet.
        const int row = SelectorRow();
        c.act(combo);
        Pump();
        EXPECT_EQ(row, SelectorRow()) << "the sheet shown";
        EXPECT_EQ(c.stored, Value(u"dir").GetInt());
        Save();
        EXPECT_EQ(c.stored, m_job.GetOptions().Direction);
        Close();
    }
}

// Goes once through the pane in both directions: the record's lines appear in the lists, edits are
// made in three different ways, and Save writes them back. The reference points at the job's own
// record, so the checks at the end see exactly what was stored.
TEST_F(JobOptionsDialog, FiltersSheetEditsTheJobsFilterRecord) {
    NER::CJobFilters& filters = m_job.GetOptions().Filters;
    filters.Included.AddTail(CStringW(u"name *.jpg"));
    filters.Excluded.AddTail(CStringW(u"name ~*"));
    filters.ExcludeHidden = false;
    Open(1);
    EXPECT_TRUE(Shown(u"grp_filters_sheet"));
    EXPECT_FALSE(Shown(u"grp_general_sheet"));
    CKrFiltersPane* pane = m_pShown->GetFiltersPane();
    ASSERT_NE(nullptr, pane);
    ASSERT_EQ(1, pane->GetIncludeList()->GetLineCount()) << "loaded when the window was made";
    EXPECT_EQ("name *.jpg", S(pane->GetIncludeList()->GetLine(0)));
    pane->GetIncludeList()->AddLine(u"name *.png");
    // The switch is clicked through its native window. ExcludeHidden was set to false above, so
    // this one click has to give true.
    SendMessageW(WindowOf(pane->GetSwitch(1)), BM_CLICK, 0, 0);
    // A row still being edited when the user saves is part of what is saved.
    CNerUIStringListView* view = pane->GetExcludeList()->GetView();
    // The row is left in edit mode on purpose, with no Return and no change of focus before Save.
    // The text under edit replaces the old line, so the saved list holds one line and not two.
    view->BeginEdit(view->GetRow(0));
    view->GetEditElement()->SetEditText(CStringW(u"name *.tmp"));
    Save();
    EXPECT_EQ(IDOK, m_pShown->GetResultCode());
    EXPECT_EQ((std::vector<std::string>{"name *.jpg", "name *.png"}), Lines(filters.Included));
    EXPECT_EQ((std::vector<std::string>{"name *.tmp"}), Lines(filters.Excluded));
    EXPECT_TRUE(filters.ExcludeHidden);
}

// A line the filters do not read ("*.tmp" for "name *.tmp") would be saved and never match: Save
// refuses it with the text the command line gives, the dialog stays open and nothing is stored.
TEST_F(JobOptionsDialog, ALineTheFiltersDoNotReadKeepsTheDialogOpen) {
    // include picks the list that gets the bad line, and box is the message expected for it,
    // including the suggested spelling: "name " is put before a bare pattern and "/" before one
    // that contains a folder.
    const struct {
        bool include;
        const char16_t* line;
        const char* box;
    } cases[] = {
        {false, u"*.tmp", "'*.tmp' is no filter rule the filters read; write it as \"name *.tmp\""},
        {true, u"docs/*.txt", "'docs/*.txt' is no filter rule the filters read; write it as \"/docs/*.txt\""},
    };
    // The form's own error box, the thread's one visible window besides the dialog: its texts
    // are read off its controls, and it is closed.
    static HWND s_hDialog = nullptr;
    static HWND s_hAnswered = nullptr;
    // A lambda can serve as a hook procedure only if it captures nothing, which is why the two
    // window handles above are static. The hook stays installed over both cases and does its work
    // while a box runs its modal loop.
    HHOOK hook = SetWindowsHookExW(
        WH_MSGFILTER,
        [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (code == MSGF_DIALOGBOX) {
                HWND box = nullptr;
                ::EnumThreadWindows(
                    ::NerPlatformThreadId(),
                    [](HWND h, LPARAM found) -> BOOL {
                        // A box just ended may stay visible for another message or two, so the
                        // last answered window is skipped together with the dialog itself. Without
                        // that, the same box could be recorded twice and the count of one would
                        // fail. "#32770" is the window class of standard Windows dialogs.
                        char16_t cls[32] = {};
                        ::GetClassNameW(h, cls, 32);
                        if (h != s_hDialog && h != s_hAnswered && ::IsWindowVisible(h) &&
                            CStringW(cls) == u"#32770")
                            *reinterpret_cast<HWND*>(found) = h;
                        // TRUE keeps the enumeration going over all windows of the thread, so the
                        // last match is the one reported.
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&box));
                if (box != nullptr) {
                    // Marked as answered before anything else is done with the box, so that a
                    // later call of the hook passes it over.
                    s_hAnswered = box;
                    g_boxes.push_back(korvelantest::BoxText(box));
                    ::EndDialog(box, IDOK);
                }
                ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
            }
            return ::CallNextHookEx(nullptr, code, wParam, lParam);
        },
        nullptr, ::NerPlatformThreadId());
    ASSERT_NE(nullptr, hook);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        g_boxes.clear();
        NER::CJobOptions& o = m_job.GetOptions();
        // The job is put at type 0 and the dialog is then switched to 2. This harmless edit on
        // another sheet is the witness: if Save stored anything before it checked the filters,
        // Direction would no longer be 0.
        o.Direction = 0;
        CJobOptionsDlg2* d = Open(1);
        Pick(u"dir", CNerUIVariant(2));
        CKrFiltersPane* pane = m_pShown->GetFiltersPane();
        ASSERT_NE(nullptr, pane);
        (c.include ? pane->GetIncludeList() : pane->GetExcludeList())->AddLine(c.line);
        // The hook tells the error box from the dialog by this handle, so it has to be set after
        // Open and before Save.
        s_hDialog = m_hShown;
        s_hAnswered = nullptr;
        Save();
        EXPECT_EQ(1u, g_boxes.size()) << testing::PrintToString(g_boxes);
        // When no box was shown, the left side becomes npos, and the check fails with a message
        // instead of indexing an empty vector. The text is searched for rather than compared as a
        // whole, since the recorded text comes from all the controls of the box.
        EXPECT_NE(g_boxes.empty() ? std::string::npos : g_boxes[0].find(c.box), std::string::npos)
            << testing::PrintToString(g_boxes);
        // A dialog that has not been ended reports -1, which differs from both IDOK and IDCANCEL.
        EXPECT_EQ(-1, d->GetResultCode()) << "a refused Save keeps the dialog open";
        EXPECT_EQ(0, o.Direction) << "nothing is stored";
        EXPECT_TRUE(o.Filters.Included.IsEmpty());
        EXPECT_TRUE(o.Filters.Excluded.IsEmpty());
        Close();
    }
    UnhookWindowsHookEx(hook);
}

TEST_F(JobOptionsDialog, CancelStoresNothing) {
    NER::CJobOptions& o = m_job.GetOptions();
    // A bare "*.tmp" is a line that Save would refuse, and the script text below has blanks that
    // Save would trim. Both have to come through unchanged, which shows that Cancel runs neither
    // the check nor the trimming.
    o.Filters.Excluded.AddTail(CStringW(u"*.tmp"));
    o.PreAnalyzeScriptOrEmail = u"  notify.sh  ";
    const std::string before = Tix(o);
    Open(0);
    Pick(u"dir", CNerUIVariant(2));
    Click(u"save-past-versions");
    Type(u"reconnect", u"9");
    // The selector is moved to Filters so that the edits are spread over two sheets before the
    // dialog is cancelled.
    Pick(u"sheet selector", CNerUIVariant(u"Filters sheet"));
    m_pShown->GetFiltersPane()->GetExcludeList()->AddLine(u"*.bak");
    Cancel();
    EXPECT_EQ(IDCANCEL, m_pShown->GetResultCode());
    EXPECT_EQ(before, Tix(o));
    EXPECT_EQ("  notify.sh  ", S(o.PreAnalyzeScriptOrEmail)) << "nothing is trimmed either";
}

TEST_F(JobOptionsDialog, SaveTrimsTheScriptTextsThoughTheirSheetIsNotBuilt) {
    NER::CJobOptions& o = m_job.GetOptions();
    o.PreAnalyzeScriptOrEmail = u"  pre.sh\t";
    o.PostAnalyzeScriptOrEmail = u"\nadmin@example.org ";
    o.PostSyncScriptOrEmail = u"post.sh";
    // With this policy no script field exists that could trim its own text, so the trimming has to
    // be done on the job's members by Save. The three texts cover blanks, a tab, a line break and
    // a text with nothing to trim.
    SetPolicy(u"NoOptionsScript");
    Open(0);
    ASSERT_EQ(nullptr, m_pShown->GetField(CNerUIVariant(u"pre-analyze-action")));
    Save();
    EXPECT_EQ("pre.sh", S(o.PreAnalyzeScriptOrEmail));
    EXPECT_EQ("admin@example.org", S(o.PostAnalyzeScriptOrEmail));
    EXPECT_EQ("post.sh", S(o.PostSyncScriptOrEmail));
}

// The selector lists all seven sheets whatever is built; a sheet a policy removes (or one this
// build lacks) shows an empty area, and Save leaves its members as they were.
TEST_F(JobOptionsDialog, PoliciesRemoveSheetsButNotTheirItems) {
    // general and filters say whether those sheets are built, whichever sheet is opened.
    // shownGroup is the one group that should be visible.
    struct Case {
        const char* what;
        const char16_t* policy;
        int sheet;
        bool general;
        bool filters;
        const char* shownGroup; // null: an empty area
    };
    const Case cases[] = {
        {"no policy, on General", nullptr, 0, true, true, "grp_general_sheet"},
        {"no policy, on Left Side", nullptr, 5, true, true, "grp_side_sheet-0"},
        {"no policy, on Right Side", nullptr, 6, true, true, "grp_side_sheet-1"},
        {"NoOptionsRight, on Right Side", u"NoOptionsRight", 6, true, true, nullptr},
        {"no policy, on Auto", nullptr, 2, true, true, "grp_auto_sheet"},
        {"NoOptionsGeneral, on General", u"NoOptionsGeneral", 0, false, true, nullptr},
        {"NoOptionsFilters, on Filters", u"NoOptionsFilters", 1, true, false, nullptr},
        {"NoOptionsFilters, on General", u"NoOptionsFilters", 0, true, false, "grp_general_sheet"},
    };
    const char16_t* const groups[] = {u"grp_general_sheet", u"grp_filters_sheet",  u"grp_auto_sheet",
                                      u"grp_scripts_sheet", u"grp_advanced_sheet", u"grp_side_sheet-0",
                                      u"grp_side_sheet-1"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.policy != nullptr)
            SetPolicy(c.policy);
        NER::CJobOptions& o = m_job.GetOptions();
        o = NER::CJobOptions();
        o.Name = u"Photos";
        o.PropagateDeletions = false; // a built General sheet stores true for this two-way job
        o.Filters.Excluded.AddTail(CStringW(u"name b"));
        o.Filters.Excluded.AddTail(CStringW(u"name a")); // a built Filters sheet stores them sorted
        CJobOptionsDlg2* d = Open(c.sheet);
        // The row count is checked with every policy in turn. It has to stay at seven, because a
        // shorter list would shift the sheet numbers that Open and SelectorRow use.
        auto* selector = dynamic_cast<CNerFormListSelector*>(d->GetField(CNerUIVariant(u"sheet selector")));
        ASSERT_NE(nullptr, selector);
        ASSERT_EQ(7, selector->GetList()->GetCount());
        EXPECT_EQ(c.sheet, SelectorRow());
        EXPECT_EQ(S(NER::KrJobOptionsSheetAt(c.sheet).m_pszName), S(Value(u"sheet selector").ToString()));
        // A missing sheet has to lack its fields too and not just its group, so one field of
        // General is looked up as well.
        EXPECT_EQ(c.general, d->GetField(CNerUIVariant(u"grp_general_sheet")) != nullptr);
        EXPECT_EQ(c.general, d->GetField(CNerUIVariant(u"dir")) != nullptr);
        EXPECT_EQ(c.filters, d->GetFiltersPane() != nullptr);
        // Every group is checked, not just the expected one. A sheet left visible behind another
        // would be caught, and with a null shownGroup all seven have to be hidden.
        for (const char16_t* group : groups)
            EXPECT_EQ(c.shownGroup != nullptr && S(group) == c.shownGroup, Shown(group)) << S(group);
        Save();
        EXPECT_EQ(IDOK, d->GetResultCode());
        // The job went in with false. A built General sheet turns it into true, so the member
        // equals c.general exactly when an absent sheet leaves it alone.
        EXPECT_EQ(c.general, o.PropagateDeletions);
        // The same idea with the order of two lines: b, a went in; a built Filters sheet gives a,
        // b, and a removed one leaves b, a.
        const std::vector<std::string> excluded = c.filters ? std::vector<std::string>{"name a", "name b"}
                                                            : std::vector<std::string>{"name b", "name a"};
        EXPECT_EQ(excluded, Lines(o.Filters.Excluded));
        Close();
        // Cleared inside the loop because the next case may expect all sheets, and TearDown would
        // come too late for that.
        if (c.policy != nullptr)
            korvelantest::SetMachinePolicy(c.policy, false);
    }
}

// Sheets are picked by name here and the selector's row is read back as a number. General is
// visited at both ends, so a group that was hidden once also has to come back.
TEST_F(JobOptionsDialog, PickingASheetShowsItsGroupOrAnEmptyArea) {
    Open(0);
    Pick(u"sheet selector", CNerUIVariant(u"Filters sheet"));
    EXPECT_EQ(1, SelectorRow());
    EXPECT_TRUE(Shown(u"grp_filters_sheet"));
    EXPECT_FALSE(Shown(u"grp_general_sheet"));
    Pick(u"sheet selector", CNerUIVariant(u"Scripts sheet"));
    EXPECT_EQ(3, SelectorRow());
    EXPECT_FALSE(Shown(u"grp_filters_sheet"));
    EXPECT_FALSE(Shown(u"grp_general_sheet"));
    Pick(u"sheet selector", CNerUIVariant(u"General sheet"));
    EXPECT_TRUE(Shown(u"grp_general_sheet"));
}

// Each row edits the job first, then acts in the Auto sheet as the user does, saves, and reads
// the members back. A trigger box left checked keeps the action the job holds (1 Analyze, 3
// Sync); only a box the user changed stores 0 or 2.
TEST_F(JobOptionsDialog, AutoFieldsLoadAndStoreWithTheirRules) {
    using Options = NER::CJobOptions;
    struct Case {
        const char* what;
        std::function<void(Options&)> before;
        std::function<void(JobOptionsDialog&)> act;
        std::function<void(JobOptionsDialog&)> shown;
        std::function<void(const Options&)> stored;
    };
    const Case cases[] = {
        {"untouched triggers keep their actions",
         [](Options& o) {
             // The actions differ from the 2 that a checked box stands for, except the last. If
             // Save wrote the value of the box instead of keeping the stored action, a 3 or a 1
             // would turn into 2. File change stays off, because it would clear the connect and
             // start triggers.
             o.OnFolderConnectAction = 3;
             o.OnStartAction = 1;
             o.OnTimerAction = 3;
             o.OnLogoutAction = 1;
             o.OnScheduleAction = 2;
         },
         [](JobOptionsDialog&) {},
         [](JobOptionsDialog& t) {
             EXPECT_FALSE(t.Checked(u"auto-on-file-change"));
             for (const char16_t* id : {u"auto-on-folders-connect", u"auto-on-start", u"auto-periodically",
                                        u"auto-on-logoff", u"auto-on-schedule"}) {
                 EXPECT_TRUE(t.Checked(id)) << S(id);
                 EXPECT_EQ(2, t.Value(id).GetInt()) << S(id) << ": the rules read a checked box as 2";
             }
         },
         [](const Options& o) {
             EXPECT_EQ(0, o.OnFileChangeAction);
             EXPECT_EQ(3, o.OnFolderConnectAction);
             EXPECT_EQ(1, o.OnStartAction);
             EXPECT_EQ(3, o.OnTimerAction);
             EXPECT_EQ(1, o.OnLogoutAction);
             EXPECT_EQ(2, o.OnScheduleAction);
         }},
        {"a box the user clears stores 0, one the user checks stores 2",
         [](Options& o) {
             // Three paths are covered: timer 1 is cleared and stores 0, log-off 0 is checked and
             // stores 2, and schedule 3 is cleared and checked again. The last returns to 3, since
             // the box ends up as it was loaded and so counts as unchanged.
             o.OnTimerAction = 1;
             o.OnLogoutAction = 0;
             o.OnScheduleAction = 3;
         },
         [](JobOptionsDialog& t) {
             t.Click(u"auto-periodically");
             t.Click(u"auto-on-logoff");
             t.Click(u"auto-on-schedule");
             t.Click(u"auto-on-schedule");
         },
         [](JobOptionsDialog& t) {
             EXPECT_FALSE(t.Checked(u"auto-periodically"));
             EXPECT_TRUE(t.Checked(u"auto-on-logoff"));
             EXPECT_TRUE(t.Checked(u"auto-on-schedule"));
         },
         [](const Options& o) {
             EXPECT_EQ(0, o.OnTimerAction);
             EXPECT_EQ(2, o.OnLogoutAction);
             EXPECT_EQ(3, o.OnScheduleAction) << "cleared and checked again: as it was";
         }},
        {"the delays and the interval follow their triggers and are stored as typed",
         [](Options& o) {
             // The hours start at 2 and are overtyped with "0", so a stored 0 proves that the
             // typed zero was taken and not skipped as empty. The label after the delay has to be
             // enabled and disabled together with its field.
             o.OnFileChangeDelay = 5;
             o.TimerIntervalHours = 2;
         },
         [](JobOptionsDialog& t) {
             EXPECT_FALSE(t.Enabled(u"auto-on-file-change-delay"));
             EXPECT_FALSE(t.Enabled(u"auto-on-file-change-delay-sectext"));
             EXPECT_FALSE(t.Enabled(u"auto-on-start-delay"));
             EXPECT_FALSE(t.Enabled(u"auto-periodically-hour"));
             EXPECT_FALSE(t.Enabled(u"auto-periodically-minute"));
             t.Click(u"auto-on-file-change");
             t.Type(u"auto-on-file-change-delay", u"30");
             t.Click(u"auto-periodically");
             t.Type(u"auto-periodically-hour", u"0");
             t.Type(u"auto-periodically-minute", u"45");
         },
         [](JobOptionsDialog& t) {
             EXPECT_TRUE(t.Enabled(u"auto-on-file-change-delay"));
             EXPECT_TRUE(t.Enabled(u"auto-on-file-change-delay-sectext"));
             EXPECT_TRUE(t.Enabled(u"auto-periodically-hour"));
             EXPECT_TRUE(t.Enabled(u"auto-periodically-minute"));
         },
         [](const Options& o) {
             EXPECT_EQ(2, o.OnFileChangeAction);
             EXPECT_EQ(30, o.OnFileChangeDelay);
             EXPECT_EQ(2, o.OnTimerAction);
             EXPECT_EQ(0, o.TimerIntervalHours);
             EXPECT_EQ(45, o.TimerIntervalMinutes);
         }},
        {"the start delay", [](Options& o) { o.OnStartAction = 1; },
         [](JobOptionsDialog& t) { t.Type(u"auto-on-start-delay", u"90"); },
         [](JobOptionsDialog& t) { EXPECT_TRUE(t.Enabled(u"auto-on-start-delay")); },
         [](const Options& o) {
             EXPECT_EQ(1, o.OnStartAction);
             EXPECT_EQ(90, o.AutoStartDelay);
         }},
        {"the change limit, the lock wait and the conflict settings",
         [](Options& o) {
             // The percentage goes from 50 to 100 while its box stays checked. The lock wait is
             // switched off instead, and its 20 minutes must still be shown and saved although the
             // field is disabled.
             o.LimitChanges = true;
             o.LimitChangesPercent = 50;
             o.WaitForLocks = true;
             o.WaitForLocksMinutes = 20;
             o.AutoResolveConflicts = 0;
         },
         [](JobOptionsDialog& t) {
             EXPECT_TRUE(t.Enabled(u"limit-changes-val"));
             EXPECT_EQ(50, t.Value(u"limit-changes-val").GetInt());
             t.Type(u"limit-changes-val", u"100");
             t.Click(u"wait-for-locks");
             t.Pick(u"autoresolve", CNerUIVariant(3));
             t.Click(u"rename-losing-file");
         },
         [](JobOptionsDialog& t) {
             EXPECT_FALSE(t.Enabled(u"mins-for-locks"));
             EXPECT_EQ(20, t.Value(u"mins-for-locks").GetInt());
         },
         [](const Options& o) {
             EXPECT_TRUE(o.LimitChanges);
             EXPECT_EQ(100, o.LimitChangesPercent);
             EXPECT_FALSE(o.WaitForLocks);
             EXPECT_EQ(20, o.WaitForLocksMinutes);
             EXPECT_EQ(3, o.AutoResolveConflicts);
             EXPECT_TRUE(o.RenameLosingFile);
         }},
        {"clearing the change limit disables its percentage",
         [](Options& o) {
             // The mirror image of the row above: the limit is switched off and the lock wait on,
             // and the minutes are typed after the click that enables them.
             o.LimitChanges = true;
             o.WaitForLocks = false;
         },
         [](JobOptionsDialog& t) {
             EXPECT_FALSE(t.Enabled(u"mins-for-locks"));
             t.Click(u"limit-changes-cap");
             t.Click(u"wait-for-locks");
             t.Type(u"mins-for-locks", u"7");
         },
         [](JobOptionsDialog& t) {
             EXPECT_FALSE(t.Enabled(u"limit-changes-val"));
             EXPECT_TRUE(t.Enabled(u"mins-for-locks"));
         },
         [](const Options& o) {
             EXPECT_FALSE(o.LimitChanges);
             EXPECT_TRUE(o.WaitForLocks);
             EXPECT_EQ(7, o.WaitForLocksMinutes);
         }},
        {"the schedule's Configure button follows its trigger; Save leaves the schedule as it was",
         [](Options& o) {
             o.OnScheduleAction = 0;
             // A range with three different numbers, so a Save that rebuilt or simplified the
             // schedule would be noticed. Configure is not clicked here; the schedule dialog has
             // its own test further down.
             o.Schedule.Hour.AddTail(NER::CIntRange(6, 18, 3));
         },
         [](JobOptionsDialog& t) {
             auto* button = dynamic_cast<CNerFormButton*>(t.Field(u"auto-on-schedule-btn"));
             ASSERT_NE(nullptr, button);
             EXPECT_EQ("Configure...", S(CStringW(button->GetButton()->GetText())));
             EXPECT_FALSE(t.Enabled(u"auto-on-schedule-btn"));
             t.Click(u"auto-on-schedule");
         },
         [](JobOptionsDialog& t) { EXPECT_TRUE(t.Enabled(u"auto-on-schedule-btn")); },
         [](const Options& o) {
             EXPECT_EQ(2, o.OnScheduleAction);
             ASSERT_EQ(1u, o.Schedule.Hour.GetCount());
             EXPECT_TRUE(o.Schedule.Hour.GetHead() == NER::CIntRange(6, 18, 3));
         }},
    };
    // Same procedure as for the General sheet, opened on sheet 2. The group is checked first, so a
    // dialog that opened on another sheet stops the test before the fields are blamed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_job.GetOptions() = Options();
        m_job.GetOptions().Name = u"Photos";
        c.before(m_job.GetOptions());
        Open(2);
        ASSERT_TRUE(Shown(u"grp_auto_sheet"));
        c.act(*this);
        c.shown(*this);
        Save();
        EXPECT_EQ(IDOK, m_pShown->GetResultCode());
        c.stored(m_job.GetOptions());
        Close();
    }
}

// The rules between the Auto sheet's fields, each row from a job as stored, through what the
// user does, to what each field shows (checked, enabled) and what Save stores.
TEST_F(JobOptionsDialog, AutoRulesBetweenFileChangeUnattendedAndTheOtherTriggers) {
    using Options = NER::CJobOptions;
    // The expected state of one box after the clicks. checked comes from the control itself, and
    // enabled is the field's own flag, which can stay true while the group around it is disabled.
    struct Shows {
        const char16_t* id;
        bool checked;
        bool enabled;
    };
    struct Case {
        const char* what;
        std::function<void(Options&)> before;
        // Clicked in this order right after opening. An empty list means that the expected state
        // has to come from loading alone.
        std::vector<const char16_t*> clicks;
        std::vector<Shows> shows;
        bool groupEnabled; // "auto-on-start-grp"
        std::function<void(const Options&)> stored;
    };
    const Case cases[] = {
        {"checking file change clears and disables connect, clears start and disables its row",
         [](Options& o) {
             // Both triggers start with an action, so their clearing is visible. Start is disabled
             // by way of its group: the box still reports enabled, and the group does not. Connect
             // is disabled directly.
             o.OnFolderConnectAction = 1;
             o.OnStartAction = 3;
         },
         {u"auto-on-file-change"},
         {{u"auto-on-folders-connect", false, false}, {u"auto-on-start", false, true}},
         false,
         [](const Options& o) {
             EXPECT_EQ(2, o.OnFileChangeAction);
             EXPECT_EQ(0, o.OnFolderConnectAction);
             EXPECT_EQ(0, o.OnStartAction);
         }},
        {"clearing file change again enables both without checking them",
         [](Options& o) {
             // The same start with a second click. The rule clears the boxes but does not remember
             // them, so both stay unchecked and 0 is stored, not the former 1 and 3.
             o.OnFolderConnectAction = 1;
             o.OnStartAction = 3;
         },
         {u"auto-on-file-change", u"auto-on-file-change"},
         {{u"auto-on-folders-connect", false, true}, {u"auto-on-start", false, true}},
         true,
         [](const Options& o) {
             EXPECT_EQ(0, o.OnFileChangeAction);
             EXPECT_EQ(0, o.OnFolderConnectAction);
             EXPECT_EQ(0, o.OnStartAction);
         }},
        {"a job stored with file change and the others shows only file change; Save stores that",
         [](Options& o) {
             // Nothing is clicked, so the rules have to run on loading. The file change trigger
             // itself is untouched and keeps its 1, while connect and start go from 2 to 0.
             o.OnFileChangeAction = 1;
             o.OnFolderConnectAction = 2;
             o.OnStartAction = 2;
         },
         {},
         {{u"auto-on-file-change", true, true},
          {u"auto-on-folders-connect", false, false},
          {u"auto-on-start", false, true}},
         false,
         [](const Options& o) {
             EXPECT_EQ(1, o.OnFileChangeAction);
             EXPECT_EQ(0, o.OnFolderConnectAction);
             EXPECT_EQ(0, o.OnStartAction);
         }},
        {"checking unattended clears and disables start and log-off, disables AutoClear",
         [](Options& o) {
             // Three neighbours react differently: start and log-off are cleared and disabled,
             // whereas AutoClear is merely disabled, so its check mark stays and is saved as true.
             o.OnStartAction = 1;
             o.OnLogoutAction = 2;
             o.AutoClearTree = true;
         },
         {u"unattended"},
         {{u"auto-on-start", false, false}, {u"auto-on-logoff", false, false}, {u"autoclear", true, false}},
         true,
         [](const Options& o) {
             EXPECT_TRUE(o.AutoUnattended);
             EXPECT_EQ(0, o.OnStartAction);
             EXPECT_EQ(0, o.OnLogoutAction);
             EXPECT_TRUE(o.AutoClearTree) << "disabled, not changed";
         }},
        {"clearing unattended enables them again, unchecked",
         [](Options& o) {
             // Loading has already cleared start and log-off because the job is unattended, so by
             // the time of the click their former 1s are gone. The click enables the boxes and
             // restores nothing.
             o.AutoUnattended = true;
             o.OnStartAction = 1;
             o.OnLogoutAction = 1;
         },
         {u"unattended"},
         {{u"auto-on-start", false, true}, {u"auto-on-logoff", false, true}, {u"autoclear", false, true}},
         true,
         [](const Options& o) {
             EXPECT_FALSE(o.AutoUnattended);
             EXPECT_EQ(0, o.OnStartAction);
             EXPECT_EQ(0, o.OnLogoutAction);
         }},
        {"a job stored unattended with start and log-off shows neither; Save stores that",
         [](Options& o) {
             // The counterpart without a click: opening and saving is enough to turn the stored 1
             // and 3 into 0.
             o.AutoUnattended = true;
             o.OnStartAction = 1;
             o.OnLogoutAction = 3;
         },
         {},
         {{u"unattended", true, true}, {u"auto-on-start", false, false}, {u"auto-on-logoff", false, false}},
         true,
         [](const Options& o) {
             EXPECT_EQ(0, o.OnStartAction);
             EXPECT_EQ(0, o.OnLogoutAction);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_job.GetOptions() = Options();
        m_job.GetOptions().Name = u"Photos";
        c.before(m_job.GetOptions());
        Open(2);
        for (const char16_t* id : c.clicks)
            Click(id);
        for (const Shows& w : c.shows) {
            EXPECT_EQ(w.checked, Checked(w.id)) << S(w.id);
            EXPECT_EQ(w.enabled, Enabled(w.id)) << S(w.id);
        }
        EXPECT_EQ(c.groupEnabled, Enabled(u"auto-on-start-grp"));
        Save();
        EXPECT_EQ(IDOK, m_pShown->GetResultCode());
        c.stored(m_job.GetOptions());
        Close();
    }
}

// A portable profile has no runner service: the unattended group is disabled, and its box keeps
// and saves what the job holds.
TEST_F(JobOptionsDialog, PortableProfileDisablesTheUnattendedGroup) {
    // The flag is global to the program. It is remembered here and put back at the end, so the
    // tests that follow run with the setting they expect.
    const bool wasPortable = NER::g_bPortableApp;
    for (const bool portable : {false, true}) {
        for (const bool unattended : {false, true}) {
            SCOPED_TRACE(std::string(portable ? "portable" : "installed") +
                         (unattended ? ", unattended" : ""));
            // Set before Open, as the group's state is looked at as soon as the dialog shows. All
            // four combinations are run, because a disabled group has to save a checked box as
            // faithfully as an unchecked one.
            NER::g_bPortableApp = portable;
            m_job.GetOptions().AutoUnattended = unattended;
            Open(2);
            EXPECT_EQ(!portable, Enabled(u"grp_auto_unattended"));
            EXPECT_EQ(unattended, Checked(u"unattended"));
            Save();
            EXPECT_EQ(unattended, m_job.GetOptions().AutoUnattended);
            Close();
        }
    }
    NER::g_bPortableApp = wasPortable;
}

TEST_F(JobOptionsDialog, ScriptFieldsShowTheTextsAndStoreThemTrimmed) {
    // A row ties a field's id to the option it edits. Text typed with white space at either end
    // has to be saved without it, while the blank after "nowait:" is inside the text and has to
    // stay.
    struct Case {
        const char* what;
        const char16_t* id;
        // A pointer to a member, applied to the job's options below, so one loop can set and read
        // three different texts without a switch.
        CStringW NER::CJobOptions::*member;
        const char16_t* stored;
        const char16_t* typed; // null: left as shown
        const char* saved;
    };
    const Case cases[] = {
        {"pre analyze, typed with blanks", u"pre-analyze-action", &NER::CJobOptions::PreAnalyzeScriptOrEmail,
         u"old.sh", u"  nowait: backup.sh  ", "nowait: backup.sh"},
        {"post analyze, left as shown", u"post-analyze-action", &NER::CJobOptions::PostAnalyzeScriptOrEmail,
         u"admin@example.org", nullptr, "admin@example.org"},
        {"post sync, typed with a tab and a line break", u"post-sync-action",
         &NER::CJobOptions::PostSyncScriptOrEmail, u"", u"\terrors: admin@example.org\n",
         "errors: admin@example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_job.GetOptions().*c.member = c.stored;
        Open(3);
        ASSERT_TRUE(Shown(u"grp_scripts_sheet"));
        EXPECT_EQ(S(c.stored), S(Value(c.id).ToString()));
        if (c.typed != nullptr)
            Type(c.id, c.typed);
        Save();
        EXPECT_EQ(c.saved, S(m_job.GetOptions().*c.member));
        Close();
    }
    // The legends show each variable with single percent signs.
    Open(3);
    // Reads the text a static field displays. An id that is missing or of another kind records a
    // failure and gives an empty string, so the searches below fail rather than crash.
    auto text = [this](const char16_t* id) {
        auto* field = dynamic_cast<CNerFormStatic*>(Field(id));
        EXPECT_NE(nullptr, field) << S(id);
        return field != nullptr ? S(CStringW(field->GetTextElement()->GetText())) : std::string();
    };
    const std::string legend = text(u"custom-var-legend");
    // The position has to be 0, meaning that the legend begins with these lines; being found
    // further down is not enough.
    EXPECT_EQ(0u, legend.find("%JOBNAME%\tjob name\n%RESULT%\t")) << legend;
    EXPECT_EQ(std::string::npos, legend.find("%%"));
    EXPECT_NE(std::string::npos, legend.find("%TELAPSED%\trun duration in min"));
    EXPECT_EQ("Variables can be used in program/email arguments:", text(u"custom-var-capt"));
    EXPECT_NE(std::string::npos,
              text(u"custom-script-legend").find("\n'nowait: ' prefix: do not wait for program to finish\n"));
}

TEST_F(JobOptionsDialog, AdvancedFieldsLoadAndStoreWithTheirRules) {
    using Options = NER::CJobOptions;
    struct Case {
        const char* what;
        std::function<void(Options&)> before;
        std::function<void(JobOptionsDialog&)> act;
        std::function<void(JobOptionsDialog&)> shown;
        std::function<void(const Options&)> stored;
    };
    const Case cases[] = {
        {"the copy and analysis boxes",
         [](Options& o) {
             // Start values are mixed on purpose and all nine boxes are clicked once, so each
             // stored value has to be the opposite of the one here. A field wired to the wrong
             // member would be likely to show up as a mismatch.
             o.CopyCreateTime = false;
             o.CopyAttrs = true;
             o.CopyOwner = false;
             o.CopyACL = false;
             o.CopyLockedFiles = true;
             o.UberUnlockedUpload = false;
             o.DetectMovesAndRenames = false;
             o.EstimateRequiredSpace = true;
             o.CompareMD5crc = false;
         },
         [](JobOptionsDialog& t) {
             for (const char16_t* id :
                  {u"copy-create-time", u"copy-attrs", u"copy-owner", u"copy-acl", u"copy-locked",
                   u"uber-unlocked-mode", u"detect-moves-renames", u"est-req-space", u"compare-all-checksum"})
                 t.Click(id);
         },
         [](JobOptionsDialog& t) { EXPECT_FALSE(t.Checked(u"copy-attrs")); },
         [](const Options& o) {
             EXPECT_TRUE(o.CopyCreateTime);
             EXPECT_FALSE(o.CopyAttrs);
             EXPECT_TRUE(o.CopyOwner);
             EXPECT_TRUE(o.CopyACL);
             EXPECT_FALSE(o.CopyLockedFiles);
             EXPECT_TRUE(o.UberUnlockedUpload);
             EXPECT_TRUE(o.DetectMovesAndRenames);
             EXPECT_FALSE(o.EstimateRequiredSpace);
             EXPECT_TRUE(o.CompareMD5crc);
         }},
        {"links drilled down show Drill down; picking Ignore stores 0", [](Options& o) { o.LinksOption = 2; },
         [](JobOptionsDialog& t) {
             // The loaded value is checked here, before the pick, because shown runs afterwards
             // and would see the 0 already.
             EXPECT_EQ(2, t.Value(u"folder-links").GetInt());
             t.Pick(u"folder-links", CNerUIVariant(0));
         },
         [](JobOptionsDialog& t) { EXPECT_EQ(0, t.Value(u"folder-links").GetInt()); },
         [](const Options& o) { EXPECT_EQ(0, o.LinksOption); }},
        {"links never chosen stay unchosen", [](Options& o) { o.LinksOption = -1; }, [](JobOptionsDialog&) {},
         [](JobOptionsDialog&) {}, [](const Options& o) { EXPECT_EQ(-1, o.LinksOption); }},
    };
    // The cases run on sheet 4 with fresh options each. The last row makes no edit at all and
    // expects its -1 back, so Save must not replace a missing choice by the first entry of the
    // list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_job.GetOptions() = Options();
        m_job.GetOptions().Name = u"Photos";
        c.before(m_job.GetOptions());
        Open(4);
        ASSERT_TRUE(Shown(u"grp_advanced_sheet"));
        c.act(*this);
        c.shown(*this);
        Save();
        EXPECT_EQ(IDOK, m_pShown->GetResultCode());
        c.stored(m_job.GetOptions());
        Close();
    }
}

// Move mode against the job type and its own empty-folders box; checking it asks first, and
// any answer but Yes unchecks it again.
TEST_F(JobOptionsDialog, MoveModeFollowsTheJobTypeAndIsConfirmed) {
    // Compared in full with what the hook read off the box, line breaks included, so any change to
    // the question has to be made here too.
    const std::string warning =
        "Are you sure that you want to delete source files after they copy to destination?\nDeleted files "
        "cannot be recovered on the source side.\nClick YES only if you are absolutely sure.";
    // The rows read from left to right as the test runs: policy and job as stored, what the user
    // does and answers, the questions expected, the state of the two boxes before Save, and the
    // two members after it.
    struct Case {
        const char* what;
        const char16_t* policy; // set before opening
        int direction;
        bool moveMode;
        bool deleteEmpty;
        std::function<void(JobOptionsDialog&)> act;
        // Given to any box that appears. Rows that expect no question still carry an answer; there
        // the empty boxes list does the checking.
        int answer;
        std::vector<std::string> boxes;
        bool moveEnabled;
        bool moveShown;
        bool emptyEnabled;
        bool emptyShown;
        bool moveStored;
        bool emptyStored;
    };
    auto nothing = [](JobOptionsDialog&) {};
    const Case cases[] = {
        {"a two-way job: move mode disabled, its stored value kept",
         nullptr,
         0,
         true,
         true,
         nothing,
         IDOK,
         {},
         false,
         true,
         true,
         true,
         true,
         true},
        {"switching to one-way enables move mode",
         nullptr,
         0,
         false,
         false,
         [](JobOptionsDialog& t) { t.Pick(u"dir", CNerUIVariant(1)); },
         IDOK,
         {},
         true,
         false,
         false,
         false,
         false,
         false},
        {"empty-folder deletion without move mode shows unchecked and is stored so",
         nullptr,
         1,
         false,
         true,
         nothing,
         IDOK,
         {},
         true,
         false,
         false,
         false,
         false,
         false},
        {"unchecking move mode unchecks and disables the empty-folder box, and asks nothing",
         nullptr,
         2,
         true,
         true,
         [](JobOptionsDialog& t) { t.Click(u"move-mode"); },
         IDOK,
         {},
         true,
         false,
         false,
         false,
         false,
         false},
        {"checking move mode, answered Yes: checked, the empty-folder box enabled but not checked",
         nullptr,
         1,
         false,
         false,
         [](JobOptionsDialog& t) { t.Click(u"move-mode"); },
         IDYES,
         {warning},
         true,
         true,
         true,
         false,
         true,
         false},
        {"checking move mode, answered No: unchecked again",
         nullptr,
         1,
         false,
         false,
         [](JobOptionsDialog& t) { t.Click(u"move-mode"); },
         IDNO,
         {warning},
         true,
         false,
         false,
         false,
         false,
         false},
        {"a job already in move mode asks nothing when opened",
         nullptr,
         2,
         true,
         true,
         nothing,
         IDNO,
         {},
         true,
         true,
         true,
         true,
         true,
         true},
        {"without the General sheet there is no job type: move mode stays enabled",
         u"NoOptionsGeneral",
         0,
         false,
         false,
         nothing,
         IDOK,
         {},
         true,
         false,
         false,
         false,
         false,
         false},
    };
    // Installed before the first dialog opens, so a question asked while a job is merely being
    // loaded would be caught as well and fail the comparison of the texts.
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &AnswerBoxes, nullptr, ::NerPlatformThreadId());
    ASSERT_NE(nullptr, hook);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.policy != nullptr)
            SetPolicy(c.policy);
        g_boxes.clear();
        // Has to be set before the case acts, since the click on move mode may run the question's
        // modal loop and return with the answer already applied.
        g_answer = c.answer;
        NER::CJobOptions& o = m_job.GetOptions();
        // Just the three members these rules depend on are set. The remaining options carry over
        // from one case to the next, which does not affect the outcome checked here.
        o.Direction = c.direction;
        o.DeleteSourceAfterCopy = c.moveMode;
        o.DeleteEmptyFoldersMove = c.deleteEmpty;
        Open(4);
        c.act(*this);
        // Looked at before Save, so the questions counted are those raised by opening the dialog
        // and by the user's action.
        EXPECT_EQ(c.boxes, g_boxes);
        EXPECT_EQ(c.moveEnabled, Enabled(u"move-mode"));
        EXPECT_EQ(c.moveShown, Checked(u"move-mode"));
        EXPECT_EQ(c.emptyEnabled, Enabled(u"move-delete-empty-folders"));
        EXPECT_EQ(c.emptyShown, Checked(u"move-delete-empty-folders"));
        Save();
        EXPECT_EQ(IDOK, m_pShown->GetResultCode());
        // The first row shows why stored and enabled are checked apart: for a two-way job move
        // mode is disabled, yet its true is written back as it was.
        EXPECT_EQ(c.moveStored, o.DeleteSourceAfterCopy);
        EXPECT_EQ(c.emptyStored, o.DeleteEmptyFoldersMove);
        Close();
        if (c.policy != nullptr)
            korvelantest::SetMachinePolicy(c.policy, false);
    }
    g_answer = IDOK;
    UnhookWindowsHookEx(hook);
}

// A sheet its policy removes builds no fields, and Save leaves what the job holds for it.
TEST_F(JobOptionsDialog, PoliciesLeaveTheAutoScriptsAndAdvancedMembersAlone) {
    using Options = NER::CJobOptions;
    struct Case {
        const char* what;
        const char16_t* policy;
        int sheet;
        const char16_t* group;
        const char16_t* field;
        // built tells the check whether the sheet existed in this run, so one function holds the
        // expected values for both the run without the policy and the run with it.
        std::function<void(const Options&, bool built)> stored;
    };
    // A job that each built sheet changes on Save: its set-to rules run when the form loads.
    auto prepare = [](Options& o) {
        // File change together with start makes a built Auto sheet set start from 2 to 0.
        // Empty-folder deletion without move mode makes a built Advanced sheet set it from true to
        // false. If such a member keeps its value, its sheet did not run.
        o.OnFileChangeAction = 2;
        o.OnStartAction = 2;
        o.DeleteSourceAfterCopy = false;
        o.DeleteEmptyFoldersMove = true;
        o.Schedule.Minute.AddTail(NER::CIntRange(0, 30, 30));
    };
    const Case cases[] = {
        {"NoOptionsAuto", u"NoOptionsAuto", 2, u"grp_auto_sheet", u"auto-on-start",
         [](const Options& o, bool built) {
             // The Auto sheet alone is missing here, so start stays at 2 while the Advanced sheet
             // still turns the empty-folder option off.
             EXPECT_EQ(built ? 0 : 2, o.OnStartAction);
             EXPECT_FALSE(o.DeleteEmptyFoldersMove);
             EXPECT_EQ(1u, o.Schedule.Minute.GetCount());
         }},
        {"NoOptionsScript", u"NoOptionsScript", 3, u"grp_scripts_sheet", u"post-sync-action",
         [](const Options& o, bool) {
             EXPECT_EQ(0, o.OnStartAction);
             EXPECT_FALSE(o.DeleteEmptyFoldersMove);
         }},
        {"NoOptionsAdvanced", u"NoOptionsAdvanced", 4, u"grp_advanced_sheet", u"move-mode",
         [](const Options& o, bool built) {
             EXPECT_EQ(0, o.OnStartAction);
             // Without the Advanced sheet the option stays true, and with it the option becomes
             // false, which is exactly !built. Start is 0 both times, as the Auto sheet is there
             // in both runs.
             EXPECT_EQ(!built, o.DeleteEmptyFoldersMove);
         }},
    };
    for (const Case& c : cases) {
        // The run without the policy comes first and proves that the sheet really changes these
        // members. Without that, the run with the policy could pass for the wrong reason.
        for (const bool set : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (set ? " set" : " not set"));
            if (set)
                SetPolicy(c.policy);
            Options& o = m_job.GetOptions();
            o = Options();
            o.Name = u"Photos";
            prepare(o);
            CJobOptionsDlg2* d = Open(c.sheet);
            EXPECT_EQ(!set, d->IsSheetBuilt(c.sheet));
            EXPECT_EQ(!set, d->GetField(CNerUIVariant(c.group)) != nullptr);
            EXPECT_EQ(!set, d->GetField(CNerUIVariant(c.field)) != nullptr);
            EXPECT_EQ(!set, Shown(c.group));
            Save();
            EXPECT_EQ(IDOK, d->GetResultCode());
            c.stored(o, !set);
            Close();
            if (set)
                korvelantest::SetMachinePolicy(c.policy, false);
        }
    }
}

// A schedule confirmed in the schedule dialog belongs to the job only once the job options are
// saved: Cancel keeps the schedule the job had.
TEST_F(JobOptionsDialog, AConfirmedScheduleReachesTheJobOnlyWithSave) {
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "Save" : "Cancel");
        NER::CJobOptions& o = m_job.GetOptions();
        o.Name = u"Photos";
        o.OnScheduleAction = 2;
        // The schedule is replaced as a whole and then given minute 30, so both passes start from
        // the same one-entry schedule with no hour set.
        o.Schedule = NER::KrTimeSchedule();
        o.Schedule.Minute.AddTail(NER::CIntRange(30, 30, 1));
        Open(2);
        ASSERT_TRUE(Enabled(u"auto-on-schedule-btn"));
        // ConfirmSchedule acts only while this is empty; a title left over from the first pass
        // would keep it from closing the dialog in the second.
        g_scheduleTitle.clear();
        HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &ConfirmSchedule, nullptr, ::NerPlatformThreadId());
        ASSERT_NE(nullptr, hook);
        auto* button =
            dynamic_cast<NER::CNerFormButton*>(m_pShown->GetField(CNerUIVariant(u"auto-on-schedule-btn")));
        ASSERT_NE(nullptr, button);
        // The hook has to be in place by now, because the schedule dialog runs its own message
        // loop and nothing else in the test would confirm it. The hook is removed as soon as the
        // messages have been pumped.
        SendMessageW(WindowOf(button->GetButton()), BM_CLICK, 0, 0);
        Pump();
        UnhookWindowsHookEx(hook);
        EXPECT_EQ("Schedule for Photos", g_scheduleTitle) << "the schedule dialog showed";
        // At this point the schedule dialog has been confirmed with 15 and 4, yet the job still
        // has to show 30: the new schedule waits in the options dialog.
        ASSERT_EQ(1u, o.Schedule.Minute.GetCount()) << "the job keeps its schedule while the dialog is open";
        EXPECT_TRUE(o.Schedule.Minute.GetHead() == NER::CIntRange(30, 30, 1));
        if (save)
            Save();
        else
            Cancel();
        ASSERT_EQ(1u, o.Schedule.Minute.GetCount());
        if (save) {
            // The typed "15" and "4" arrive as ranges of a single value with step 1. The old
            // minute 30 is replaced, so the count stays at one and is not two.
            EXPECT_TRUE(o.Schedule.Minute.GetHead() == NER::CIntRange(15, 15, 1));
            ASSERT_EQ(1u, o.Schedule.Hour.GetCount());
            EXPECT_TRUE(o.Schedule.Hour.GetHead() == NER::CIntRange(4, 4, 1));
        } else {
            EXPECT_TRUE(o.Schedule.Minute.GetHead() == NER::CIntRange(30, 30, 1))
                << "Cancel kept the old one";
            EXPECT_EQ(0u, o.Schedule.Hour.GetCount());
        }
        Close();
    }
}

// What is typed as a side's encryption password never shows: both fields of both sides mask it.
TEST_F(JobOptionsDialog, TheSidesPasswordFieldsMaskWhatIsTyped) {
    // Sides 0 and 1 are on sheets 5 and 6, and their field ids end in the same digit, so side 1
    // opens sheet 6 and looks up "encr-pwd1-1" and "encr-pwd2-1".
    for (int side = 0; side < 2; ++side) {
        const CStringW digit = side == 0 ? u"0" : u"1";
        Open(5 + side);
        for (const char16_t* name : {u"encr-pwd1-", u"encr-pwd2-"}) {
            const CStringW id = name + digit;
            SCOPED_TRACE(S(id));
            auto* box = dynamic_cast<NER::CNerFormEditBox*>(m_pShown->GetField(CNerUIVariant(id)));
            ASSERT_NE(nullptr, box);
            HWND edit = WindowOf(box->GetEdit());
            ASSERT_NE(nullptr, edit);
            EXPECT_TRUE(box->GetEdit()->GetProperty(NER::NerUIProp::Protected).GetBool()) << "the element";
            // The element's property and the native style are checked separately. The style is
            // what makes a Windows edit box draw mask characters, so the property alone would not
            // prove that the text is hidden.
            EXPECT_NE(0, GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD);
        }
        Close();
    }
}

// A refused Save stores nothing at all: not the other sheets' fields, not a side whose pair
// matched. The check compares exactly (case counts).
TEST_F(JobOptionsDialog, SaveChecksBothPasswordPairsBeforeStoringAnything) {
    const std::string left = "Passwords for left side encryption do not match.\nPlease enter password again.";
    const std::string right =
        "Passwords for right side encryption do not match.\nPlease enter password again.";
    // What the user sets for one side: whether file bodies and paths are encrypted, and the two
    // password entries. Either box is enough to make the side an encrypting one.
    struct Side {
        bool bodies;
        bool paths;
        const char16_t* first;
        const char16_t* second;
    };
    struct Case {
        const char* what;
        // Index 0 is the left side and index 1 the right, matching the digit at the end of the
        // field ids.
        Side sides[2];
        std::vector<std::string> boxes;
        bool saved;
        const char* leftPassword;
        const char* rightPassword;
    };
    const Case cases[] = {
        {"the left pair differs",
         {{true, false, u"a", u"b"}, {false, false, u"", u""}},
         {left},
         false,
         "old-left",
         "old-right"},
        {"the left pair matches, the right differs in case",
         {{false, true, u"s3cret", u"s3cret"}, {true, false, u"x", u"X"}},
         {right},
         false,
         "old-left",
         "old-right"},
        {"both pairs match",
         {{true, true, u"s3cret", u"s3cret"}, {true, false, u"x", u"x"}},
         {},
         true,
         "s3cret",
         "x"},
        {"a side that does not encrypt loses its password, whatever its fields hold",
         {{false, false, u"a", u"b"}, {false, true, u"y", u"y"}},
         {},
         true,
         "",
         "y"},
    };
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &AnswerBoxes, nullptr, ::NerPlatformThreadId());
    ASSERT_NE(nullptr, hook);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_boxes.clear();
        NER::CJobOptions& o = m_job.GetOptions();
        o.Direction = 0;
        // Known old passwords make the outcomes distinguishable: a refused Save has to leave them,
        // a successful one replaces them, and a side without encryption ends up with an empty one.
        // The encryption flags are cleared too, as the successful rows have saved theirs into this
        // same job.
        o.Side1.m_Eff_Opts.sPasswdPlain = "old-left";
        o.Side2.m_Eff_Opts.sPasswdPlain = "old-right";
        o.Side1.m_Eff_Opts.bEncryptFiles = o.Side1.m_Eff_Opts.bEncryptPaths = false;
        o.Side2.m_Eff_Opts.bEncryptFiles = o.Side2.m_Eff_Opts.bEncryptPaths = false;
        CJobOptionsDlg2* d = Open(0);
        // An edit on another sheet that serves as witness: the direction may become 2 if, and only
        // if, the passwords are accepted.
        Pick(u"dir", CNerUIVariant(2));
        for (int side = 0; side < 2; ++side) {
            const CStringW digit = side == 0 ? u"0" : u"1";
            // The side sheets are not shown: their fields are set as the selector's pick is made.
            if (c.sides[side].bodies)
                Pick((u"encr-bodies-" + digit).GetString(), CNerUIVariant(true));
            if (c.sides[side].paths)
                Pick((u"encr-paths-" + digit).GetString(), CNerUIVariant(true));
            // Both entries are filled in even for a side that does not encrypt. In the last row
            // the left side holds "a" and "b", and no question may come up because of it.
            Pick((u"encr-pwd1-" + digit).GetString(), CNerUIVariant(CStringW(c.sides[side].first)));
            Pick((u"encr-pwd2-" + digit).GetString(), CNerUIVariant(CStringW(c.sides[side].second)));
        }
        Save();
        EXPECT_EQ(c.boxes, g_boxes);
        EXPECT_EQ(c.saved ? IDOK : -1, d->GetResultCode()) << "a refused Save keeps the dialog open";
        EXPECT_EQ(c.saved ? 2 : 0, o.Direction) << "the other fields are stored only with the passwords";
        // In the second row the left pair matches, yet "old-left" is still expected: both pairs
        // have to be checked before either side is written.
        EXPECT_EQ(c.leftPassword, std::string(o.Side1.m_Eff_Opts.sPasswdPlain.GetString()));
        EXPECT_EQ(c.rightPassword, std::string(o.Side2.m_Eff_Opts.sPasswdPlain.GetString()));
        Close();
    }
    UnhookWindowsHookEx(hook);
}

TEST_F(JobOptionsDialog, ManualLinkOpensThePageOfTheSheetShown) {
    // dropAnchor takes the sheet's entry out of the dialog's help table before the link is
    // clicked, to reach the path for a sheet that has no page. opened lists everything the starter
    // should have been asked for, so an empty list means that nothing is opened.
    struct Case {
        const char* what;
        const char16_t* address;
        const char16_t* sheet;
        bool dropAnchor;
        std::vector<std::string> opened;
    };
    // For a sheet with an entry, the page and its anchor are appended to the configured address;
    // without one the plain address opens. The right side leads to the anchor side_tab, with no
    // side in its name.
    const Case cases[] = {
        {"General",
         u"https://help.invalid/support/",
         u"General sheet",
         false,
         {"https://help.invalid/support/manual#general_tab"}},
        {"Auto",
         u"https://help.invalid/support/",
         u"Auto sheet",
         false,
         {"https://help.invalid/support/manual#auto_tab"}},
        {"Right Side",
         u"https://help.invalid/support/",
         u"Right Side",
         false,
         {"https://help.invalid/support/manual#side_tab"}},
        {"a sheet without page in the table",
         u"https://help.invalid/support/",
         u"Filters sheet",
         true,
         {"https://help.invalid/support/"}},
        {"no manual address set", nullptr, u"General sheet", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written again for every case, and a null address deletes the value, so the last row does
        // not see the address of the rows before it.
        SetManualAddress(c.address);
        // The starter collects over the life of the fixture, so the list is emptied before each
        // click.
        m_starter.opened.clear();
        CJobOptionsDlg2* d = Open(0);
        if (c.dropAnchor)
            d->GetHelpTable().RemoveKey(CStringW(c.sheet));
        Pick(u"sheet selector", CNerUIVariant(c.sheet));
        ClickLink(u"link to manual");
        EXPECT_EQ(c.opened, m_starter.opened);
        EXPECT_EQ(-1, d->GetResultCode()) << "the dialog stays open";
        Close();
    }
}

TEST_F(JobOptionsDialog, ProgramOptionsLinkClosesWithoutStoringAndAsksTheMainWindow) {
    std::vector<WPARAM> commands;
    // Commands are noted if they reach the owner window with no control handle in lParam, which
    // leaves out notifications sent by controls. The handler refers to local variables of this
    // test.
    Handlers()[WM_COMMAND] = [&](HWND h, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
        if (h == m_owner && lp == 0)
            commands.push_back(wp);
        r = 0;
        return true;
    };
    const std::string before = Tix(m_job.GetOptions());
    CJobOptionsDlg2* d = Open(0);
    // An unsaved edit, so that a link which stored the fields before closing would change the text
    // compared below.
    Pick(u"dir", CNerUIVariant(1));
    ClickLink(u"link to program options");
    EXPECT_EQ(IDCANCEL, d->GetResultCode());
    EXPECT_EQ(before, Tix(m_job.GetOptions()));
    EXPECT_EQ((std::vector<WPARAM>{MAKEWPARAM(32703, 0)}), commands);
    // The handler captures the local vector by reference and has to be gone before the test
    // returns, or a later WM_COMMAND would write to a destroyed object.
    Handlers().erase(WM_COMMAND);
}

TEST_F(JobOptionsDialog, TheEntryPointRunsTheDialogModally) {
    struct Case {
        const char* what;
        // Runs with the dialog's window while the modal call is still blocking, and has to end the
        // dialog, since the call would not return otherwise.
        std::function<void(HWND)> step;
        INT_PTR result;
        int direction;
    };
    auto pickOneWay = [](HWND h) {
        // The select's window: the first combo box of the dialog.
        HWND combo = FindWindowExW(h, nullptr, u"ComboBox", nullptr);
        // Looks among the dialog's direct children first and then one level further down, stopping
        // at the first combo box found.
        for (HWND c = GetWindow(h, GW_CHILD); combo == nullptr && c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
            combo = FindWindowExW(c, nullptr, u"ComboBox", nullptr);
        SendMessageW(combo, CB_SETCURSEL, 1, 0);
        // CB_SETCURSEL changes the selection without notifying anyone, so the notification a
        // user's pick would cause is sent to the parent by hand. Without it the form would not
        // learn of the change.
        SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
    };
    // The button of that text among the dialog's windows.
    std::function<HWND(HWND, const char16_t*)> button = [&](HWND parent, const char16_t* text) -> HWND {
        for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
            char16_t cls[32] = {}, caption[64] = {};
            GetClassNameW(c, cls, 32);
            GetWindowTextW(c, caption, 64);
            if (std::u16string(cls) == u"Button" && std::u16string(caption) == text)
                return c;
            if (HWND inner = button(c, text))
                return inner;
        }
        return nullptr;
    };
    const Case cases[] = {
        {"the Save button", [&](HWND h) { pickOneWay(h), SendMessageW(button(h, u"Save"), BM_CLICK, 0, 0); },
         IDOK, 1},
        {"Enter, the Save button's command",
         [&](HWND h) { pickOneWay(h), SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0); }, IDOK, 1},
        {"Cancel", [&](HWND h) { pickOneWay(h), SendMessageW(GetDlgItem(h, IDCANCEL), BM_CLICK, 0, 0); },
         IDCANCEL, 0},
        {"Escape", [&](HWND h) { pickOneWay(h), SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0); },
         IDCANCEL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, because the two that save leave a 1 behind and the cancelling ones
        // would then not show whether they stored anything.
        m_job.GetOptions().Direction = 0;
        HWND shown = nullptr;
        // The entry point blocks until the dialog ends, so the test's step is handed over to be
        // run inside the modal loop. The step also keeps the window handle for the check after the
        // return.
        const INT_PTR r =
            RunModalSteps([&] { return NER::KrRunJobOptionsDialog(m_job, 0, m_owner); }, {[&](HWND h) {
                              shown = h;
                              c.step(h);
                          }});
        Pump();
        EXPECT_EQ(c.result, r);
        EXPECT_EQ(c.direction, m_job.GetOptions().Direction);
        // Once the entry point has returned, the window itself has to be destroyed and not just
        // hidden, whichever way the dialog was ended.
        EXPECT_FALSE(IsWindow(shown));
    }
}

} // namespace
