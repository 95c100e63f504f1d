// The job options dialog, headless: the General fields loaded and stored with their rules, the
// Filters sheet's pane, Cancel storing nothing, the sheets an administrator's policy removes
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

namespace {

using NER::gui::test::Handlers;
using NER::gui::test::RunModalSteps;

// The language table's texts by id, as the main window gives them to the toolkit.
bool Translate(int id, CStringW& text) {
    if (g_mStrings.Lookup(id) == nullptr)
        return false;
    text = CLocalizedString::LookupPlain(id);
    return true;
}

std::string S(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
}

std::string Tix(const NER::CJobOptions& o) {
    CStringA out;
    CNerStreamPtr s;
    NerOpenStringWriteStream(&out, s);
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(o.PutTix(*s, true, 0, e, t));
    return std::string(out.GetString(), static_cast<size_t>(out.GetLength()));
}

std::vector<std::string> Lines(const NER::CFileMask& mask) {
    std::vector<std::string> out;
    for (POSITION pos = mask.GetHeadPosition(); pos != nullptr;)
        out.push_back(S(mask.GetNext(pos)));
    return out;
}

// Records what would have been opened.
struct CRecordingStarter : NER::IKrProgramStarter {
    bool Open(const CStringW& sPath, const char16_t*, CStringW&) override {
        opened.push_back(S(sPath));
        return true;
    }
    bool Start(const CStringW&, const CNerArray<CStringW>&, const CNerArray<CStringW>&, CStringW&) override {
        return false;
    }
    std::vector<std::string> opened;
};

// Every box shown is answered with OK; its text is kept.
std::vector<std::string> g_boxes;
LRESULT AnswerBoxes(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_DIALOGBOX) {
        if (NER::CNerMsgBoxDlg* box = NER::KrGetShownMsgBox()) {
            // The box shows the text's line breaks as "\r\n".
            std::string text = S(CStringW(box->GetMessageElement()->GetText()));
            for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
                text.erase(at, 1);
            g_boxes.push_back(text);
            ::EndDialog(box->m_hWnd, IDOK);
        }
        ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

HWND WindowOf(INerUIElement* pElement) {
    NER::CNerUIControlNative* pNative = NER::NerUIControlOf(pElement);
    return pNative != nullptr ? pNative->GetOwnWindow() : nullptr;
}

// Window handles and icon handles differ between two trees; everything else must not.
std::string DumpOf(INerUIElement* e) {
    static const std::regex handle("HWND='[^']*'|hIcon=[0-9A-Fa-f]+|NERFORM_UNIQUE_[0-9]+");
    return std::regex_replace(S(e->DumpHtml()), handle, "handle");
}

class JobOptionsDialog : public NER::gui::test::GuiTest {
protected:
    // The registry hives (the policies, the manual's address) are this test's own.
    jobstest::Profile m_profile;

    void SetUp() override {
        GuiTest::SetUp();
        NER::KrRegisterBuiltInStrings();
        m_previousTranslator = GetTextIDTranslator();
        SetTextIDTranslator(&Translate);
        NER::KrSetProgramStarterForTesting(&m_starter);
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1100, 900});
        m_job.GetOptions().Name = u"Photos";
        SetManualAddress(nullptr);
        g_boxes.clear();
        Pump();
    }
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

    void SetPolicy(const char16_t* policy) {
        m_policies.push_back(policy);
        korvelantest::SetMachinePolicy(policy, true);
    }
    static void SetManualAddress(const char16_t* pszAddress) {
        HKEY key = nullptr;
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
        Close();
        pDialog->AddRef();
        m_pShown = pDialog;
        m_hShown = pDialog->CreateModeless(m_owner);
        EXPECT_NE(nullptr, m_hShown);
        Pump();
        return pDialog;
    }
    CJobOptionsDlg2* Open(int nSheet) { return Show(new CJobOptionsDlg2(&m_job, nSheet)); }
    void Close() {
        if (m_hShown != nullptr && IsWindow(m_hShown))
            DestroyWindow(m_hShown);
        m_hShown = nullptr;
        Pump();
        if (m_pShown != nullptr)
            m_pShown->Release();
        m_pShown = nullptr;
    }

public:
    // What the user does: ticks or clears a box, types into an edit, picks a choice.
    void Click(const char16_t* id) {
        auto* box = dynamic_cast<CNerFormCheckBox*>(m_pShown->GetField(CNerUIVariant(id)));
        ASSERT_NE(nullptr, box) << S(id);
        SendMessageW(WindowOf(box->GetCheckBox()), BM_CLICK, 0, 0);
        Pump();
    }
    void Type(const char16_t* id, const char16_t* text) {
        CNerFormField* field = m_pShown->GetField(CNerUIVariant(id));
        INerUIElement* edit = nullptr;
        if (auto* num = dynamic_cast<CNerFormNumEditWithSpin*>(field))
            edit = num->GetEdit();
        else if (auto* box = dynamic_cast<CNerFormEditBox*>(field))
            edit = box->GetEdit();
        ASSERT_NE(nullptr, edit) << S(id);
        SetWindowTextW(WindowOf(edit), text);
        Pump();
    }
    // The change a select or the selector reports when the user picks an entry.
    void Pick(const char16_t* id, const CNerUIVariant& value) {
        m_pShown->SetFieldValue(CNerUIVariant(id), value);
        m_pShown->OnFieldChanged(CNerUIVariant(id));
        Pump();
    }
    void Save() {
        SendMessageW(m_hShown, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        Pump();
    }
    void Cancel() {
        SendMessageW(GetDlgItem(m_hShown, IDCANCEL), BM_CLICK, 0, 0);
        Pump();
    }
    bool Enabled(const char16_t* id) {
        return m_pShown->GetField(CNerUIVariant(id))->GetElement()->IsEnabled();
    }
    bool Shown(const char16_t* id) {
        CNerFormField* f = m_pShown->GetField(CNerUIVariant(id));
        return f != nullptr && f->GetElement()->IsVisible();
    }
    CNerUIVariant Value(const char16_t* id) { return m_pShown->GetFieldValue(CNerUIVariant(id)); }
    int SelectorRow() {
        CNerUIVariant row;
        m_pShown->GetField(CNerUIVariant(u"sheet selector"))->GetValue(row);
        return row.GetInt();
    }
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
    NER::CSyncJob m_job;
    CRecordingStarter m_starter;
    std::vector<const char16_t*> m_policies;
    CJobOptionsDlg2* m_pShown = nullptr;
    HWND m_hShown = nullptr;
};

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

TEST_F(JobOptionsDialog, FiltersSheetEditsTheJobsFilterRecord) {
    NER::CJobFilters& filters = m_job.GetOptions().Filters;
    filters.Included.AddTail(CStringW(u"*.jpg"));
    filters.Excluded.AddTail(CStringW(u"~*"));
    filters.ExcludeHidden = false;
    Open(1);
    EXPECT_TRUE(Shown(u"grp_filters_sheet"));
    EXPECT_FALSE(Shown(u"grp_general_sheet"));
    CKrFiltersPane* pane = m_pShown->GetFiltersPane();
    ASSERT_NE(nullptr, pane);
    ASSERT_EQ(1, pane->GetIncludeList()->GetLineCount()) << "loaded when the window was made";
    EXPECT_EQ("*.jpg", S(pane->GetIncludeList()->GetLine(0)));
    pane->GetIncludeList()->AddLine(u"*.png");
    SendMessageW(WindowOf(pane->GetSwitch(1)), BM_CLICK, 0, 0);
    // A row still being edited when the user saves is part of what is saved.
    CNerUIStringListView* view = pane->GetExcludeList()->GetView();
    view->BeginEdit(view->GetRow(0));
    view->GetEditElement()->SetEditText(CStringW(u"*.tmp"));
    Save();
    EXPECT_EQ(IDOK, m_pShown->GetResultCode());
    EXPECT_EQ((std::vector<std::string>{"*.jpg", "*.png"}), Lines(filters.Included));
    EXPECT_EQ((std::vector<std::string>{"*.tmp"}), Lines(filters.Excluded));
    EXPECT_TRUE(filters.ExcludeHidden);
}

TEST_F(JobOptionsDialog, CancelStoresNothing) {
    NER::CJobOptions& o = m_job.GetOptions();
    o.Filters.Excluded.AddTail(CStringW(u"*.tmp"));
    o.PreAnalyzeScriptOrEmail = u"  notify.sh  ";
    const std::string before = Tix(o);
    Open(0);
    Pick(u"dir", CNerUIVariant(2));
    Click(u"save-past-versions");
    Type(u"reconnect", u"9");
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
    Open(0);
    Save();
    EXPECT_EQ("pre.sh", S(o.PreAnalyzeScriptOrEmail));
    EXPECT_EQ("admin@example.org", S(o.PostAnalyzeScriptOrEmail));
    EXPECT_EQ("post.sh", S(o.PostSyncScriptOrEmail));
}

// The selector lists all seven sheets whatever is built; a sheet a policy removes (or one this
// build lacks) shows an empty area, and Save leaves its members as they were.
TEST_F(JobOptionsDialog, PoliciesRemoveSheetsButNotTheirItems) {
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
        {"no policy, on Auto", nullptr, 2, true, true, nullptr},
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
        o.Filters.Excluded.AddTail(CStringW(u"b"));
        o.Filters.Excluded.AddTail(CStringW(u"a")); // a built Filters sheet stores them sorted
        CJobOptionsDlg2* d = Open(c.sheet);
        auto* selector = dynamic_cast<CNerFormListSelector*>(d->GetField(CNerUIVariant(u"sheet selector")));
        ASSERT_NE(nullptr, selector);
        ASSERT_EQ(7, selector->GetList()->GetCount());
        EXPECT_EQ(c.sheet, SelectorRow());
        EXPECT_EQ(S(NER::KrJobOptionsSheetAt(c.sheet).m_pszName), S(Value(u"sheet selector").ToString()));
        EXPECT_EQ(c.general, d->GetField(CNerUIVariant(u"grp_general_sheet")) != nullptr);
        EXPECT_EQ(c.general, d->GetField(CNerUIVariant(u"dir")) != nullptr);
        EXPECT_EQ(c.filters, d->GetFiltersPane() != nullptr);
        for (const char16_t* group : groups)
            EXPECT_EQ(c.shownGroup != nullptr && S(group) == c.shownGroup, Shown(group)) << S(group);
        Save();
        EXPECT_EQ(IDOK, d->GetResultCode());
        EXPECT_EQ(c.general, o.PropagateDeletions);
        const std::vector<std::string> excluded =
            c.filters ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"b", "a"};
        EXPECT_EQ(excluded, Lines(o.Filters.Excluded));
        Close();
        if (c.policy != nullptr)
            korvelantest::SetMachinePolicy(c.policy, false);
    }
}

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

// A refused Save stores nothing at all: not the other sheets' fields, not a side whose pair
// matched. The check compares exactly (case counts).
TEST_F(JobOptionsDialog, SaveChecksBothPasswordPairsBeforeStoringAnything) {
    const std::string left = "Passwords for left side encryption do not match.\nPlease enter password again.";
    const std::string right =
        "Passwords for right side encryption do not match.\nPlease enter password again.";
    struct Side {
        bool bodies;
        bool paths;
        const char16_t* first;
        const char16_t* second;
    };
    struct Case {
        const char* what;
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
        o.Side1.m_Eff_Opts.sPasswdPlain = "old-left";
        o.Side2.m_Eff_Opts.sPasswdPlain = "old-right";
        o.Side1.m_Eff_Opts.bEncryptFiles = o.Side1.m_Eff_Opts.bEncryptPaths = false;
        o.Side2.m_Eff_Opts.bEncryptFiles = o.Side2.m_Eff_Opts.bEncryptPaths = false;
        CJobOptionsDlg2* d = Open(0);
        Pick(u"dir", CNerUIVariant(2));
        for (int side = 0; side < 2; ++side) {
            const CStringW digit = side == 0 ? u"0" : u"1";
            // The side sheets are not shown: their fields are set as the selector's pick is made.
            if (c.sides[side].bodies)
                Pick((u"encr-bodies-" + digit).GetString(), CNerUIVariant(true));
            if (c.sides[side].paths)
                Pick((u"encr-paths-" + digit).GetString(), CNerUIVariant(true));
            Pick((u"encr-pwd1-" + digit).GetString(), CNerUIVariant(CStringW(c.sides[side].first)));
            Pick((u"encr-pwd2-" + digit).GetString(), CNerUIVariant(CStringW(c.sides[side].second)));
        }
        Save();
        EXPECT_EQ(c.boxes, g_boxes);
        EXPECT_EQ(c.saved ? IDOK : -1, d->GetResultCode()) << "a refused Save keeps the dialog open";
        EXPECT_EQ(c.saved ? 2 : 0, o.Direction) << "the other fields are stored only with the passwords";
        EXPECT_EQ(c.leftPassword, std::string(o.Side1.m_Eff_Opts.sPasswdPlain.GetString()));
        EXPECT_EQ(c.rightPassword, std::string(o.Side2.m_Eff_Opts.sPasswdPlain.GetString()));
        Close();
    }
    UnhookWindowsHookEx(hook);
}

TEST_F(JobOptionsDialog, ManualLinkOpensThePageOfTheSheetShown) {
    struct Case {
        const char* what;
        const char16_t* address;
        const char16_t* sheet;
        bool dropAnchor;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"General",
         u"https://help.invalid/support/",
         u"General sheet",
         false,
         {"https://help.invalid/support/manual#general_tab"}},
        {"Auto, a sheet this build lacks",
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
        SetManualAddress(c.address);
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
    Handlers()[WM_COMMAND] = [&](HWND h, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
        if (h == m_owner && lp == 0)
            commands.push_back(wp);
        r = 0;
        return true;
    };
    const std::string before = Tix(m_job.GetOptions());
    CJobOptionsDlg2* d = Open(0);
    Pick(u"dir", CNerUIVariant(1));
    ClickLink(u"link to program options");
    EXPECT_EQ(IDCANCEL, d->GetResultCode());
    EXPECT_EQ(before, Tix(m_job.GetOptions()));
    EXPECT_EQ((std::vector<WPARAM>{MAKEWPARAM(32703, 0)}), commands);
    Handlers().erase(WM_COMMAND);
}

TEST_F(JobOptionsDialog, TheEntryPointRunsTheDialogModally) {
    struct Case {
        const char* what;
        std::function<void(HWND)> step;
        INT_PTR result;
        int direction;
    };
    auto pickOneWay = [](HWND h) {
        // The select's window: the first combo box of the dialog.
        HWND combo = FindWindowExW(h, nullptr, u"ComboBox", nullptr);
        for (HWND c = GetWindow(h, GW_CHILD); combo == nullptr && c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
            combo = FindWindowExW(c, nullptr, u"ComboBox", nullptr);
        SendMessageW(combo, CB_SETCURSEL, 1, 0);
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
        m_job.GetOptions().Direction = 0;
        HWND shown = nullptr;
        const INT_PTR r =
            RunModalSteps([&] { return NER::KrRunJobOptionsDialog(m_job, 0, m_owner); }, {[&](HWND h) {
                              shown = h;
                              c.step(h);
                          }});
        Pump();
        EXPECT_EQ(c.result, r);
        EXPECT_EQ(c.direction, m_job.GetOptions().Direction);
        EXPECT_FALSE(IsWindow(shown));
    }
}

} // namespace
