// The program options: the values kept outside the settings file (KrProgOptionsData: the
// autostart entry in a private XDG_CONFIG_HOME, checked with desktop-file-validate, the language
// and InstLanguage, the log level and folder, the desktop registration), and the command around
// the dialog (a stand-in that edits the records as a user would): the display settings read
// before and written after, and the steps after Save in their order with each failure and what
// it skips. Each case is read back from what the command left: the log lines, the boxes, the
// registry, the job list file read again, the files cleaned up and the recorded set-up calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "korvelan/main-program/program-options-command.h"
#include "korvelan/main-program/program-options-data.h"
#include "korvelan/main-program/program-options-steps.h"
#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/machine_policy.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-effective-proxy.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/http/ner-sys-proxy.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-user.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows/system/SafeRegKey.h"

namespace {

using jobstest::Utf8;
using jobstest::W;
using korvelantest::CMainFrmStandIn;
using NER::gui::test::GuiTest;

// Path under HKEY_CURRENT_USER where these tests prepare values before a step runs and read back
// what it stored.
constexpr const char16_t* kKey = u"Software\\Nerin Systems\\Korvelan";

std::string ReadFile(const std::string& path) {
    return testutil::ReadAll(path);
}

// desktop-file-validate's verdict on a file: empty when it finds nothing to say.
std::string Validate(const std::string& path) {
    // The tool's normal and error output both go into a file beside the entry, because std::system
    // hands back a status and no text. The path stands in single quotes so the shell takes it as
    // one word even with blanks in it.
    const std::string out = path + ".validate";
    const std::string command = "desktop-file-validate '" + path + "' > '" + out + "' 2>&1";
    const int rc = std::system(command.c_str());
    std::string said = ReadFile(out);
    std::filesystem::remove(out);
    // A failed run that printed nothing must not look like a valid entry, since callers compare
    // the result with an empty string. The number is the raw status from std::system, so an exit
    // code of 1 would read "exit 256" on Linux.
    if (rc != 0 && said.empty())
        said = "exit " + std::to_string(rc);
    return said;
}

// The result of the read is not looked at, so callers pass a missing value other than the number
// they expect: 0 where 1031 should be stored, but 1 where a stored 0 is expected. An absent value
// then can't pass for a written one.
DWORD ReadDword(HKEY root, const char16_t* name, DWORD missing) {
    DWORD value = missing;
    NER::NerRegReadDword(value, root, kKey, name);
    return value;
}

// ---- the set-up steps, recorded ----

struct Recorded {
    // Kept in call order; tests compare the whole list or look at its last entry.
    std::vector<std::string> calls;
    bool serverAnswer = true;
};
// Global because the step table holds plain function pointers, which can't carry a fixture with
// them. SetUp and the table-driven tests assign a fresh Recorded so that calls of an earlier case
// don't count.
Recorded g_steps;

// Stands in for the desktop registration and succeeds each time, so a test that sees this step in
// the list can go on to the steps after it.
bool RecordDesktop(bool bOn, CStringW&) {
    g_steps.calls.push_back(bOn ? "desktop on" : "desktop off");
    return true;
}

// The call is recorded before the answer is decided, so a refused call is still in the list. On
// refusal just the text is filled in and the error code is left alone; the text is what the
// command's box then has to show.
bool RecordServer(const NER::ProgramOptions& o, const CStringW& sUser, DWORD&, CStringW& sErr) {
    g_steps.calls.push_back("server user=" + Utf8(sUser) + " retain=" + std::to_string(o.m_nRetainLogsDays));
    if (!g_steps.serverAnswer)
        sErr = u"the Manage API refused";
    return g_steps.serverAnswer;
}

// Fixture for the values that Load reads and Apply stores. It replaces the two set-up steps that
// reach outside the process with recorders, points XDG_CONFIG_HOME into a profile of its own, and
// puts back the process-wide language, log level, log folder and lists afterwards, because Apply
// changes them for the whole test program.
class ProgramOptionsSteps : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        NER::KrRegisterBuiltInStrings();
        // Just the config folder itself is made; the autostart folder below it is left out, so
        // writing an entry also has to create its folder.
        std::filesystem::create_directories(m_profile.Path("config"));
        m_oldLanguage = NER::g_sCurrentLanguage;
        m_oldLevel = NER::g_nLogLevel.load();
        // The table is reset before the two recorders go in; in the other order the reset would
        // take them out again.
        NER::KrResetProgramOptionsSteps();
        NER::KrProgramOptionsStepTable().pRegisterDesktop = &RecordDesktop;
        NER::KrProgramOptionsStepTable().pNotifyServerOptionsChanged = &RecordServer;
        g_steps = Recorded();
        // The list belongs to the process. Tests here expect exact counts in it, 2 or 0, which
        // folders from an earlier test would spoil.
        NER::KrKnownLogFolders().RemoveAll();
        NER::KrResetNotInThisBuildForTesting();
    }
    void TearDown() override {
        // Takes the recorders out of the table again, so later tests in the same program don't
        // write into g_steps.
        NER::KrResetProgramOptionsSteps();
        NER::g_sCurrentLanguage = m_oldLanguage;
        NER::g_nLogLevel.store(m_oldLevel);
        NER::KrLanguageFiles().RemoveAll();
        NER::KrSetLanguageProgramFolderForTesting(CStringW());
        NER::KrKnownLogFolders().RemoveAll();
        // Back into the test's own log file.
        NER::NerMainLog().SetFolder(m_logFolder);
        GuiTest::TearDown();
    }

    std::string EntryPath() const { return m_profile.Path("config/autostart/korvelan.desktop"); }
    bool EntryExists() const {
        // lstat looks at the entry itself and doesn't follow it, so a symbolic link counts as
        // existing even when its target is gone.
        struct stat st {};
        return ::lstat(EntryPath().c_str(), &st) == 0;
    }

    // The order of these members matters. m_logFolder is read from the main log after m_log has
    // been constructed, and m_config needs m_profile for its path. Destruction runs backwards, so
    // the environment variable is put back before the profile object goes.
    testutil::MainLogFile m_log;
    CStringW m_logFolder = NER::NerMainLog().GetFolder();
    jobstest::Profile m_profile{"kr-progopts"};
    envtest::ScopedEnv m_config{"XDG_CONFIG_HOME", m_profile.Path("config")};
    CStringW m_oldLanguage;
    int32_t m_oldLevel = 2;
};

// ---- KrProgOptionsData::Apply ----

TEST_F(ProgramOptionsSteps, TheAutostartEntryIsWrittenRemovedOrLeftByTheBox) {
    // Each row gives the entry on disk before, the state of the box, and whether an entry exists
    // afterwards and still has its old content. The rows cover both states of the box with and
    // without an entry there already.
    struct Case {
        const char* what;
        const char* before; // the entry's content before, null: none
        bool on;
        bool exists;
        bool same; // the content is the one before
    };
    // Exec names a program other than the running one, so an Apply that rewrote an existing entry
    // would change the text and be noticed. The string has to outlive the table, because the rows
    // keep its c_str() pointer.
    const std::string other = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/opt/other/korvelan /min\n";
    const Case cases[] = {
        {"turned on: written", nullptr, true, true, false},
        {"turned off: removed", other.c_str(), false, false, false},
        {"left on: an entry naming another program stays", other.c_str(), true, true, true},
        {"left off: nothing is made", nullptr, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous row left; the entry written by the first row would otherwise
        // still be there in the last, which expects none.
        std::filesystem::remove_all(m_profile.Path("config/autostart"));
        if (c.before != nullptr) {
            std::filesystem::create_directories(m_profile.Path("config/autostart"));
            testutil::WriteAll(EntryPath(), c.before);
        }
        NER::KrProgOptionsData data;
        data.Load();
        EXPECT_EQ(c.before != nullptr, data.bRunAtStartup) << "the box shows whether the entry exists";
        data.bRunAtStartup = c.on;
        NER::ProgramOptions options;
        DWORD eErr = 0;
        CStringW sErr;
        // Apply runs all its steps here, not the autostart one alone. With default options the log
        // folder is empty, which moves the main log to the profile folder; TearDown moves it back.
        ASSERT_TRUE(data.Apply(options, eErr, sErr)) << Utf8(sErr);
        ASSERT_EQ(c.exists, EntryExists());
        if (!c.exists)
            continue;
        const std::string text = ReadFile(EntryPath());
        if (c.same) {
            EXPECT_EQ(other, text);
            continue;
        }
        EXPECT_EQ("", Validate(EntryPath())) << text;
        CStringW sProgram;
        NER::NerGetModuleFilePath(sProgram);
        // The line breaks at both ends make this a match of the whole Exec line, so nothing may
        // stand before the quoted path or after /min.
        EXPECT_NE(std::string::npos, text.find("\nExec=\"" + Utf8(sProgram) + "\" /min\n")) << text;
        // A second object reads the state from disk again, which shows that Load recognises the
        // entry Apply has just written.
        NER::KrProgOptionsData again;
        again.Load();
        EXPECT_TRUE(again.bRunAtStartup);
    }
}

// A program path with the characters the Exec key quotes still makes a valid entry that names
// exactly that path.
TEST_F(ProgramOptionsSteps, TheAutostartEntryQuotesThePathAsTheDesktopEntryRulesSay) {
    // The path holds a blank and the four characters that need escaping. Two layers apply: quoting
    // puts a backslash before the character, then the string value doubles every backslash. So $
    // becomes \$ and then \\$, while a single backslash becomes two and then four.
    const CStringA text = NER::KrAutostartEntryText(u"/opt/my apps/kr$\"x`\\y");
    testutil::WriteAll(m_profile.Path("quoted.desktop"), text.GetString());
    EXPECT_EQ("", Validate(m_profile.Path("quoted.desktop"))) << text.GetString();
    EXPECT_NE(std::string::npos,
              std::string(text.GetString()).find("Exec=\"/opt/my apps/kr\\\\$\\\\\"x\\\\`\\\\\\\\y\" /min\n"))
        << text.GetString();
    EXPECT_TRUE(NER::KrAutostartEntryText(u"/opt/a\nb").IsEmpty()) << "a line break has no form there";
}

// The choice is an index into the list of language files. Apply has to turn it into a file name
// and a Windows language identifier, and Load has to turn the stored name back into the same
// index.
TEST_F(ProgramOptionsSteps, TheLanguageIsStoredWithItsWindowsIdentifier) {
    const std::string folder = m_profile.Path("languages");
    std::filesystem::create_directories(folder);
    // The files can be empty because their names are what counts here. One name has a known
    // language; the other has none and stands for the fallback.
    testutil::WriteAll(folder + "/de-german.pls", "");
    testutil::WriteAll(folder + "/zz-nowhere.pls", "");
    NER::KrSetLanguageProgramFolderForTesting(W(folder));
    NER::KrLanguageFiles().RemoveAll();
    DWORD eErr = 0;
    CStringW sErr;
    // The process-wide list is filled as well as checked, because nLanguage is a position in it.
    // The loop below therefore takes the listing's order as it comes and tells the files apart by
    // name.
    ASSERT_TRUE(NER::KrListLanguageFiles(NER::KrGetLanguageFolder(), NER::KrLanguageFiles(), eErr, sErr));
    const CNerArray<CStringW>& files = NER::KrLanguageFiles();
    for (size_t i = 0; i < files.GetCount(); ++i) {
        const std::string name = Utf8(files[i]);
        SCOPED_TRACE(name);
        NER::KrProgOptionsData data;
        data.Load();
        data.nLanguage = static_cast<int32_t>(i);
        NER::ProgramOptions options;
        ASSERT_TRUE(data.Apply(options, eErr, sErr)) << Utf8(sErr);
        CStringW stored;
        NER::NerRegReadString(stored, HKEY_CURRENT_USER, kKey, u"LocalizationFile");
        EXPECT_EQ(name, Utf8(stored));
        EXPECT_EQ(name, Utf8(NER::g_sCurrentLanguage));
        // 1031 is the Windows identifier for German and 1033 the one for US English, which a file
        // with an unknown language gets too. With 0 as the missing value, an identifier that was
        // not written fails the comparison.
        const DWORD want = name == "de-german.pls" ? 1031u : 1033u;
        EXPECT_EQ(want, ReadDword(HKEY_CURRENT_USER, u"InstLanguage", 0));
        // The box opens on the language now current.
        NER::KrProgOptionsData shown;
        shown.Load();
        EXPECT_EQ(static_cast<int32_t>(i), shown.nLanguage);
    }
}

// The rows build on one another and must stay in this order: the third goes back to the folder of
// the first, so three calls of Apply leave two known folders.
TEST_F(ProgramOptionsSteps, TheLogLevelAndFolderTakeEffectAndTheFolderIsKnownOnce) {
    struct Case {
        const char* what;
        std::string folder; // the option as typed
        std::string used;   // the main log's folder after
    };
    // Mixes both separators and names two folders that don't exist yet; "logs\deep" below the
    // profile has to end up as "logs/deep".
    const std::string deep = m_profile.Path("logs") + "\\deep";
    const Case cases[] = {
        {"backslashes become slashes, missing folders are made", deep, m_profile.Path("logs/deep")},
        {"empty: the profile folder", "", m_profile.ProfilePath()},
        {"the same folder again", m_profile.Path("logs/deep"), m_profile.Path("logs/deep")},
    };
    int32_t level = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NER::KrProgOptionsData data;
        data.Load();
        NER::ProgramOptions options;
        // The level goes up by one per row, 0, 1, 2, so a row can't pass on the level that the row
        // before it left behind.
        options.m_llLogLevel = level;
        options.m_sLogFolder = W(c.folder);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(data.Apply(options, eErr, sErr)) << Utf8(sErr);
        EXPECT_EQ(level, NER::g_nLogLevel.load());
        EXPECT_EQ(c.used, Utf8(NER::NerMainLog().GetFolder()));
        EXPECT_TRUE(std::filesystem::is_directory(c.used));
        ++level;
    }
    // Each folder once, whatever its letter case.
    ASSERT_EQ(2u, NER::KrKnownLogFolders().GetCount());
    // The folder used first stays at the front even though it was chosen again later.
    EXPECT_EQ(m_profile.Path("logs/deep"), Utf8(NER::KrKnownLogFolders()[0]));
    // The same folder in capitals is turned down as already known, and the count below confirms
    // that nothing was added.
    EXPECT_FALSE(NER::KrAddKnownLogFolder(W(m_profile.Path("LOGS/DEEP"))));
    EXPECT_EQ(2u, NER::KrKnownLogFolders().GetCount());
}

TEST_F(ProgramOptionsSteps, ALogFolderThatCannotBeMadeFailsAfterTheEarlierSteps) {
    // A plain file stands where a folder is needed, so "a-file/logs" can't be created whatever
    // rights the test runs with.
    testutil::WriteAll(m_profile.Path("a-file"), "x");
    NER::KrProgOptionsData data;
    data.Load();
    // Turned on so that the autostart step leaves a trace: the entry found afterwards shows that
    // this step ran before the failing one and was not undone.
    data.bRunAtStartup = true;
    NER::ProgramOptions options;
    options.m_sLogFolder = W(m_profile.Path("a-file/logs"));
    const CStringW before = NER::NerMainLog().GetFolder();
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(data.Apply(options, eErr, sErr));
    EXPECT_FALSE(sErr.IsEmpty());
    EXPECT_EQ(Utf8(before), Utf8(NER::NerMainLog().GetFolder())) << "the log stays where it was";
    EXPECT_TRUE(EntryExists()) << "the start-up step before it stays done";
    EXPECT_EQ(0u, NER::KrKnownLogFolders().GetCount());
}

TEST_F(ProgramOptionsSteps, TheDesktopIntegrationRunsOnlyWhenItDiffersFromTheRegistration) {
    struct Case {
        const char* what;
        DWORD stored; // InstDesktopShortCut, 2: absent
        bool wanted;
        const char* call; // null: none
    };
    // The wish is compared with the stored number, not with what the box showed. An absent value
    // shows as on, yet it matches neither wish, so both of its rows make a call. A stored 1 with
    // on, or a stored 0 with off, already agree and make none.
    const Case cases[] = {
        {"absent, turned off: registered with 0", 2, false, "desktop off"},
        {"absent, turned on: registered", 2, true, "desktop on"},
        {"registered and on: nothing", 1, true, nullptr},
        {"registered, turned off", 1, false, "desktop off"},
        {"removed and off: nothing", 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored == 2)
            NER::NerRegDeleteValue(HKEY_CURRENT_USER, kKey, u"InstDesktopShortCut");
        else
            NER::NerRegWriteDword(c.stored, HKEY_CURRENT_USER, kKey, u"InstDesktopShortCut");
        // Loaded after the registry has been set for this row, because Load takes the state of the
        // box from the stored value.
        NER::KrProgOptionsData data;
        data.Load();
        EXPECT_EQ(c.stored != 0, data.bDesktopIntegration) << "absent counts as installed";
        data.bDesktopIntegration = c.wanted;
        g_steps.calls.clear();
        NER::ProgramOptions options;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(data.Apply(options, eErr, sErr));
        EXPECT_EQ(c.call != nullptr ? std::vector<std::string>{c.call} : std::vector<std::string>{},
                  g_steps.calls);
    }
}

// ---- the command ----

struct DialogStandIn {
    int calls = 0;
    HWND owner = nullptr;
    // Starts at a number no density has, so a dialog that was not shown can't be mistaken for one
    // that showed a real value.
    int32_t densityShown = -1;
    bool noAnimationsShown = false;
    std::function<void(NER::ProgramOptions&, NER::KrProgOptionsData&)> edit;
    INT_PTR answer = IDOK;
};
// Global for the same reason as g_steps: the dialog runner is a plain function pointer. Tests that
// run several cases assign a new one first, which also clears the previous edit and sets the
// answer back to OK.
DialogStandIn g_dialog;

// Takes the place of the dialog and keeps to its sequence: prepare the shared data, let the
// command's callback fill in more, note what a user would see, then edit. The edits go straight
// into the program's settings and the shared data, where the command looks for them after an OK.
INT_PTR StandInDialog(HWND hOwner, void (*pBeforeShow)()) {
    ++g_dialog.calls;
    g_dialog.owner = hOwner;
    NER::KrPrepareProgOptionsDlgData();
    if (pBeforeShow != nullptr)
        pBeforeShow();
    NER::KrProgOptionsData& data = NER::KrProgOptionsDlgData();
    // Read after the callback and before the edit, so these are the values the dialog would open
    // with and not the ones chosen in it.
    g_dialog.densityShown = data.nTreeDensity;
    g_dialog.noAnimationsShown = data.bNoAnimations;
    // As the dialog does: Cancel stores nothing of what was typed.
    if (g_dialog.edit && g_dialog.answer == IDOK)
        g_dialog.edit(KrSettings().m_ProgOptions, data);
    return g_dialog.answer;
}

class ProgramOptionsCommand : public ProgramOptionsSteps {
protected:
    void SetUp() override {
        ProgramOptionsSteps::SetUp();
        m_frame.m_hWnd = MakeTop("main");
        // With no file named, Reloaded reports "not saved". Tests that look at the saved file set
        // a path of their own first.
        KrSettings().m_sJobListFile.Empty();
        KrSettings().m_ProgOptions = NER::ProgramOptions();
        // The log goes on into this test's file when the options switch its folder.
        KrSettings().m_ProgOptions.m_sLogFolder = m_logFolder;
        m_pOldRunner = KrSetProgramOptionsDialogRunnerForTests(&StandInDialog);
        g_dialog = DialogStandIn();
        korvelantest::AnswerBoxes(m_boxes, IDOK);
        // Both display values start out absent, so a test that needs one stored has to write it
        // itself.
        NER::NerRegDeleteValue(HKEY_CURRENT_USER, kKey, u"Str_TreeDisplayDensity");
        NER::NerRegDeleteValue(HKEY_CURRENT_USER, kKey, u"Str_NoAnimations");
        // Load then shows the desktop box as on, which agrees with the stored 1, and Apply makes
        // no desktop call. That leaves the server's calls alone in g_steps, so an empty list means
        // that the server was not told.
        NER::NerRegWriteDword(1, HKEY_CURRENT_USER, kKey, u"InstDesktopShortCut");
    }
    void TearDown() override {
        NER::gui::test::Handlers().erase(WM_ENTERIDLE);
        // The policy is stored for the machine, outside this fixture's objects; left on, it would
        // refuse the command in later tests.
        korvelantest::SetMachinePolicy(u"NoProgramOptions", false);
        KrSetProgramOptionsDialogRunnerForTests(m_pOldRunner);
        KrSettings().m_ProgOptions = NER::ProgramOptions();
        KrSettings().m_sJobListFile.Empty();
        // The effective proxy is shared by the whole process, and a test's proxy server is gone by
        // now.
        NER::NerSetEffectiveProxy(NER::NerProxySettings());
        ProgramOptionsSteps::TearDown();
    }

    // The command as the frame calls it; the log lines it wrote.
    std::string Run() {
        // The length of the log before the command marks where its own lines start, so lines
        // written by earlier runs in the same test are not counted.
        const std::string before = m_log.Text();
        m_frame.OnProgramOptions();
        Pump();
        return m_log.Text().substr(before.size());
    }
    // The options as a new start reads them from the job list file; false when not saved.
    bool Reloaded(NER::ProgramOptions& o) {
        if (KrSettings().m_sJobListFile.IsEmpty() || !std::filesystem::exists(Utf8(KrSettings().m_sJobListFile)))
            return false;
        // A new settings object has nothing of the edited options in memory, so what it holds
        // after loading comes from the file or from its own defaults.
        CKorvelanSettings fresh;
        fresh.m_sJobListFile = KrSettings().m_sJobListFile;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(NER::LoadJobsGroupsOptions(fresh, false, false, eErr, sErr)) << Utf8(sErr);
        o = fresh.m_ProgOptions;
        return true;
    }

    CMainFrmStandIn m_frame;
    KrProgramOptionsDialogRunner m_pOldRunner = nullptr;
    std::vector<std::string> m_boxes;
};

TEST_F(ProgramOptionsCommand, UnderThePolicyTheCommandLogsTwoLinesAndReadsNothing) {
    korvelantest::SetMachinePolicy(u"NoProgramOptions", true);
    // The stored switch is 1 while the program holds false. If the command read the display
    // settings before asking the policy, the switch would turn to true and be seen below.
    NER::NerRegWriteDword(1, HKEY_CURRENT_USER, kKey, u"Str_NoAnimations");
    NER::KrSetNoAnimations(false);
    const std::string log = Run();
    EXPECT_EQ(0, g_dialog.calls);
    EXPECT_EQ(1u, testutil::CountOf(log, "Open Program Options (tables) dialog\n"));
    EXPECT_EQ(1u, testutil::CountOf(log, "Program Options dialog prohibited by NoProgramOptions policy\n"));
    EXPECT_EQ(0u, testutil::CountOf(log, "Close Program Options dialog"));
    EXPECT_FALSE(NER::KrNoAnimations()) << "the display settings are not read";
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(ProgramOptionsCommand, CancelRunsNoStepButTheViewsNowHoldTheStoredAnimationSwitch) {
    NER::NerRegWriteDword(20, HKEY_CURRENT_USER, kKey, u"Str_TreeDisplayDensity");
    NER::NerRegWriteDword(1, HKEY_CURRENT_USER, kKey, u"Str_NoAnimations");
    NER::KrSetNoAnimations(false);
    g_dialog.answer = IDCANCEL;
    g_dialog.edit = [](NER::ProgramOptions& o, NER::KrProgOptionsData&) { o.m_nRetainLogsDays = 1; };
    const std::string log = Run();
    EXPECT_EQ(1, g_dialog.calls);
    EXPECT_EQ(m_frame.m_hWnd, g_dialog.owner);
    EXPECT_EQ(22, g_dialog.densityShown) << "20 shows as 22";
    EXPECT_TRUE(g_dialog.noAnimationsShown);
    EXPECT_TRUE(NER::KrNoAnimations());
    // The dialog showed 22 for the stored 20, but Cancel must not write that adjusted number back.
    EXPECT_EQ(20u, ReadDword(HKEY_CURRENT_USER, u"Str_TreeDisplayDensity", 0)) << "nothing written";
    EXPECT_EQ(1u, testutil::CountOf(log, "Close Program Options dialog\n"));
    EXPECT_EQ(0u, testutil::CountOf(log, "Save changed:"));
    EXPECT_TRUE(g_steps.calls.empty());
    EXPECT_TRUE(m_boxes.empty());
}

// One row per outcome of the steps after Save: what the dialog changed, what fails, and what the
// command then did and skipped.
TEST_F(ProgramOptionsCommand, TheStepsAfterSaveRunInTheirOrderAndAFailureSkipsWhatFollows) {
    // The defaults describe a run in which everything succeeds, so a row names just what differs.
    // After edit the positions are: before, serverAnswer, saved, proxySet, serverTold, boxes,
    // frameEvents. A row ending in {}, true, false, false, false thus needs no preparation, has a
    // willing server, and expects no file, no proxy and no server call.
    struct Case {
        const char* what;
        std::function<void(NER::ProgramOptions&, NER::KrProgOptionsData&)> edit;
        std::function<void(ProgramOptionsCommand&)> before = {};
        bool serverAnswer = true;
        bool saved = true;
        bool proxySet = true;
        bool serverTold = true;
        std::vector<std::string> boxes = {};
        std::vector<std::string> frameEvents = {};
    };
    // A plain file used as if it were a folder: any path below it fails. One row puts the log
    // folder there and another the job list file, which makes two different steps fail.
    const std::string notAFolder = m_profile.Path("plain-file");
    testutil::WriteAll(notAFolder, "x");
    const Case cases[] = {
        {"a plain change: saved, proxy set, server told",
         [](NER::ProgramOptions& o, NER::KrProgOptionsData&) {
             o.m_proxy.m_bUseProxy_Auto = false;
             o.m_proxy.m_bUseProxy_Manual = true;
             o.m_proxy.m_sHost = "proxy.kr.test";
             o.m_proxy.m_nPort = 8118;
         }},
        {"changed global filters: the views are told first",
         [](NER::ProgramOptions& o, NER::KrProgOptionsData&) { o.m_GlobFilter.Excluded.AddTail(CStringW(u"*.tmp")); },
         {}, true, true, true, true, {}, {"global filters changed"}},
        {"a filter entry that differs in letter case only counts as changed",
         [](NER::ProgramOptions& o, NER::KrProgOptionsData&) {
             o.m_GlobFilter.Excluded.RemoveAll();
             o.m_GlobFilter.Excluded.AddTail(CStringW(u"*.TMP"));
         },
         [](ProgramOptionsCommand&) { KrSettings().m_ProgOptions.m_GlobFilter.Excluded.AddTail(CStringW(u"*.tmp")); },
         true, true, true, true, {}, {"global filters changed"}},
        {"the same filters in the same order are unchanged",
         [](NER::ProgramOptions& o, NER::KrProgOptionsData&) {
             // The list is emptied and built again with equal content, so the comparison has to go
             // by the entries and not by whether the list was touched.
             o.m_GlobFilter.Excluded.RemoveAll();
             o.m_GlobFilter.Excluded.AddTail(CStringW(u"*.tmp"));
         },
         [](ProgramOptionsCommand&) { KrSettings().m_ProgOptions.m_GlobFilter.Excluded.AddTail(CStringW(u"*.tmp")); }},
        {"the log folder cannot be used: one box, nothing saved, no proxy, no server",
         [notAFolder](NER::ProgramOptions& o, NER::KrProgOptionsData&) {
             o.m_sLogFolder = W(notAFolder + "/logs");
             o.m_proxy.m_bUseProxy_Manual = true;
             o.m_proxy.m_sHost = "proxy.kr.test";
         },
         {}, true, false, false, false, {"Cannot SaveLocalData: "}},
        {"the settings file cannot be written: its own box, then the step's; no proxy, no server",
         [](NER::ProgramOptions& o, NER::KrProgOptionsData&) {
             o.m_proxy.m_bUseProxy_Manual = true;
             o.m_proxy.m_sHost = "proxy.kr.test";
         },
         [notAFolder](ProgramOptionsCommand&) { KrSettings().m_sJobListFile = W(notAFolder + "/jobs.tix"); },
         true, false, false, false, {"Saving Options: ", "Cannot Save Options: "}},
        {"kr-server refuses: its box, everything else done",
         [](NER::ProgramOptions& o, NER::KrProgOptionsData&) {
             o.m_proxy.m_bUseProxy_Manual = true;
             o.m_proxy.m_sHost = "proxy.kr.test";
         },
         {}, false, true, true, true, {"Cannot ReStart kr-server: the Manage API refused"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Options go back to their defaults before the row's own preparation. A filter left over
        // from the row before would otherwise change what counts as a changed filter.
        KrSettings().m_ProgOptions = NER::ProgramOptions();
        KrSettings().m_ProgOptions.m_sLogFolder = m_logFolder;
        KrSettings().m_sJobListFile = W(m_profile.Path("jobs.tix"));
        // Removes the file saved by an earlier row, whose mere presence would make Reloaded report
        // a save.
        std::filesystem::remove(m_profile.Path("jobs.tix"));
        // Without this the host from the row before would still be in effect, and a skipped proxy
        // step would go unnoticed.
        NER::NerSetEffectiveProxy(NER::NerProxySettings());
        if (c.before)
            c.before(*this);
        m_frame.m_events.clear();
        m_boxes.clear();
        g_steps = Recorded();
        g_steps.serverAnswer = c.serverAnswer;
        g_dialog = DialogStandIn();
        // Every case sets a manual proxy: the effective proxy tells whether the proxy step ran.
        g_dialog.edit = [&c](NER::ProgramOptions& o, NER::KrProgOptionsData& d) {
            // Nine days serves as a marker: the same number is looked for in the file read again,
            // in the call to the server and in the sync library's options.
            o.m_nRetainLogsDays = 9;
            o.m_proxy.m_bUseProxy_Auto = false;
            o.m_proxy.m_bUseProxy_Manual = true;
            o.m_proxy.m_sHost = "proxy.kr.test";
            // The row's own edit comes last so that it can override the common values set above.
            c.edit(o, d);
        };
        const std::string log = Run();
        EXPECT_EQ(c.frameEvents, m_frame.m_events);
        // Has to be an ASSERT, because the loop below indexes m_boxes by the expected count and
        // would run past the end if fewer boxes had appeared.
        ASSERT_EQ(c.boxes.size(), m_boxes.size()) << log;
        for (size_t i = 0; i < c.boxes.size(); ++i)
            EXPECT_NE(std::string::npos, m_boxes[i].find(c.boxes[i])) << m_boxes[i];
        NER::ProgramOptions reread;
        EXPECT_EQ(c.saved, Reloaded(reread));
        if (c.saved) {
            EXPECT_EQ(9, reread.m_nRetainLogsDays);
            EXPECT_EQ(1u, testutil::CountOf(log, "Save changed: User saved Global Options\n"));
        }
        const NerProxySettings effective = NER::NerGetEffectiveProxy();
        EXPECT_EQ(c.proxySet, effective.m_sHost == "proxy.kr.test") << effective.m_sHost.GetString();
        EXPECT_EQ(c.serverTold, !g_steps.calls.empty());
        if (c.serverTold) {
            EXPECT_EQ("server user=" + Utf8(NER::NerGetUserName()) + " retain=9", g_steps.calls.back());
            // A refusing server has still been called, so serverTold holds in that row while the
            // success line must be missing.
            EXPECT_EQ(c.serverAnswer ? 1u : 0u,
                      testutil::CountOf(log, "=== Server Options changed, kr-server updated\n"));
        }
        EXPECT_EQ(1u, testutil::CountOf(log, "Close Program Options dialog\n"));
        // The sync library has the new options whatever failed after it.
        EXPECT_EQ(9, NER::g_SyncLibOptions.m_nRetainLogsDays);
    }
}

TEST_F(ProgramOptionsCommand, TheDisplaySettingsAreWrittenAfterSaveAsTheDialogLeftThem) {
    struct Case {
        DWORD stored; // 0: absent
        int32_t shown;
        int32_t chosen; // -1: left as shown
        DWORD written;
    };
    // Read {20, 22, -1, 22} as: 20 is stored, the dialog shows 22, the user leaves it, and 22 is
    // written. In {16, 16, 19, 19} the user picks 19 and that is written. An absent value opens as
    // 22 and is stored as 22.
    const Case cases[] = {{0, 22, -1, 22}, {20, 22, -1, 22}, {19, 19, -1, 19}, {16, 16, 19, 19}, {22, 22, 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        if (c.stored == 0)
            NER::NerRegDeleteValue(HKEY_CURRENT_USER, kKey, u"Str_TreeDisplayDensity");
        else
            NER::NerRegWriteDword(c.stored, HKEY_CURRENT_USER, kKey, u"Str_TreeDisplayDensity");
        // Each row turns the switch on and so leaves a 1 behind; it is deleted here so that the
        // dialog opens with it off again.
        NER::NerRegDeleteValue(HKEY_CURRENT_USER, kKey, u"Str_NoAnimations");
        g_dialog = DialogStandIn();
        g_dialog.edit = [&c](NER::ProgramOptions&, NER::KrProgOptionsData& d) {
            if (c.chosen != -1)
                d.nTreeDensity = c.chosen;
            d.bNoAnimations = true;
        };
        Run();
        EXPECT_EQ(c.shown, g_dialog.densityShown);
        EXPECT_FALSE(g_dialog.noAnimationsShown) << "a missing value is 0";
        EXPECT_EQ(c.written, ReadDword(HKEY_CURRENT_USER, u"Str_TreeDisplayDensity", 0));
        EXPECT_EQ(1u, ReadDword(HKEY_CURRENT_USER, u"Str_NoAnimations", 0));
        EXPECT_TRUE(NER::KrNoAnimations());
    }
    // Also after a failing step.
    testutil::WriteAll(m_profile.Path("plain-file"), "x");
    g_dialog = DialogStandIn();
    // The log folder lies below a plain file, so Apply fails. The switch was left at 1 by the rows
    // above and has to become 0 all the same, both in the registry and in the program.
    g_dialog.edit = [this](NER::ProgramOptions& o, NER::KrProgOptionsData& d) {
        o.m_sLogFolder = W(m_profile.Path("plain-file/logs"));
        d.bNoAnimations = false;
        d.nTreeDensity = 16;
    };
    Run();
    EXPECT_EQ(16u, ReadDword(HKEY_CURRENT_USER, u"Str_TreeDisplayDensity", 0));
    EXPECT_EQ(0u, ReadDword(HKEY_CURRENT_USER, u"Str_NoAnimations", 1));
    EXPECT_FALSE(NER::KrNoAnimations());
}

// A shorter retention removes at once the logs it no longer keeps, even when the daily clean-up
// ran a moment ago; an unchanged retention leaves them to the daily one.
TEST_F(ProgramOptionsCommand, AChangedRetentionCleansTheLogsAtOnceWithTheNewRetention) {
    struct Case {
        const char* what;
        int32_t days;
        bool removed;
    };
    const Case cases[] = {{"unchanged (30)", 30, false}, {"shortened to 2", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old retention is set in the settings and in the sync library alike, so the number
        // chosen in the dialog alone decides whether it has changed.
        KrSettings().m_ProgOptions.m_nRetainLogsDays = 30;
        NER::g_SyncLibOptions.m_nRetainLogsDays = 30;
        const std::string old = m_profile.ProfilePath("old-run.log");
        testutil::WriteAll(old, "five days old");
        struct utimbuf times {};
        // Five days back, 5 * 86400 = 432000 seconds: inside a retention of 30 days and outside
        // one of 2.
        times.actime = times.modtime = ::time(nullptr) - 5 * 86400;
        ASSERT_EQ(0, ::utime(old.c_str(), &times));
        // Marks the daily clean-up as done just now. The removal in the second row can then come
        // from the changed retention alone.
        NER::NerRegWriteDword(static_cast<DWORD>(::time(nullptr)), HKEY_CURRENT_USER, kKey, u"CleanUpTime");
        g_dialog = DialogStandIn();
        g_dialog.edit = [&c](NER::ProgramOptions& o, NER::KrProgOptionsData&) { o.m_nRetainLogsDays = c.days; };
        Run();
        EXPECT_EQ(c.removed, !std::filesystem::exists(old));
    }
}

// The proxy the user saved carries the program's next connection: the command hands it to the
// HTTP layer, and a request then goes through tinyproxy.
TEST_F(ProgramOptionsCommand, TheSavedManualProxyCarriesTheNextConnection) {
    // The test address is shared by the whole process, so it is kept here and put back at the end.
    CStringA savedHost, savedPath;
    NER::NerGetProxyTestAddress(savedHost, savedPath);
    NER::NerSetProxyTestAddress("");
    testutil::TempFolder folder{"kr-optproxy"};
    httptest::Tinyproxy proxy;
    httptest::HttpStub stub;
    std::string error;
    ASSERT_TRUE(proxy.Start(folder.Path(), &error)) << error;
    ASSERT_TRUE(stub.Start({}, &error)) << error;
    // Tinyproxy's port is known once it has started; the edit below takes a copy of the number.
    const int port = proxy.Port();
    g_dialog = DialogStandIn();
    g_dialog.edit = [port](NER::ProgramOptions& o, NER::KrProgOptionsData&) {
        o.m_proxy.m_bUseProxy_Auto = false;
        o.m_proxy.m_bUseProxy_Manual = true;
        o.m_proxy.m_sHost = "127.0.0.1";
        o.m_proxy.m_nPort = port;
    };
    const std::string log = Run();
    EXPECT_EQ(0u, testutil::CountOf(log, "NerSetAndTestEffectiveProxy: err=")) << log;

    // 127.0.0.1 as one number: tinyproxy reaches it, while the client does not take it for a
    // private address that it would reach without the proxy.
    const std::string host = "2130706433";
    const std::string url = "http://" + host + ":" + std::to_string(stub.Port()) + "/bytes?n=3";
    NER::NerHttpConnParams params = httptest::Params(stub.Port());
    params.m_sHostA = host.c_str();
    params.m_sUrl = CStringW(url.c_str());
    NER::NerHttpConnection conn;
    httptest::RecordingSink sink;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NER::DoNerHttpTestTxn(params, conn, "/bytes?n=3", &sink, eErr, sErr)) << Utf8(sErr);
    EXPECT_TRUE(conn.m_bUseProxy);
    std::string line;
    while (proxy.ReadLine(line, 300)) {
    }
    // A client talking to a proxy puts the full address into the request line, while a direct
    // request would carry just the path /bytes?n=3. Finding the full form in the proxy's output
    // shows which way the request went.
    EXPECT_NE(std::string::npos, proxy.Output().find("GET " + url + " HTTP/1.1")) << proxy.Output();
    NER::NerSetProxyTestAddress(savedHost, savedPath);
}

// An automatic proxy whose test fails is logged, and the steps after it still run: the local
// server hears of the options, and no box is shown. The direct test goes to a loopback port
// nothing serves both ways, and the system's proxy is one its reader cannot parse.
TEST_F(ProgramOptionsCommand, AFailingProxyTestIsLoggedAndTheServerStillHearsOfTheOptions) {
    CStringA savedHost, savedPath;
    NER::NerGetProxyTestAddress(savedHost, savedPath);
    NER::NerSetProxyTestAddress("127.0.0.1");
    envtest::ScopedEnv http("http_proxy", ":8080");
    // The other variables a proxy can come from are taken away, so a setting on the machine
    // running the test can't replace the unusable one above.
    envtest::ScopedEnv httpUpper("HTTP_PROXY", nullptr);
    envtest::ScopedEnv all("all_proxy", nullptr);
    envtest::ScopedEnv allUpper("ALL_PROXY", nullptr);
    // Needed after the environment has been changed; a system proxy remembered from earlier would
    // hide the new value.
    NER::NerResetSystemProxyCache();
    g_dialog = DialogStandIn();
    g_dialog.edit = [](NER::ProgramOptions& o, NER::KrProgOptionsData&) {
        o.m_proxy.m_bUseProxy_Auto = true;
        o.m_proxy.m_bUseProxy_Manual = false;
        // Twelve marks this run's options, so the recorded server call can be told from one made
        // with other options.
        o.m_nRetainLogsDays = 12;
    };
    const std::string log = Run();
    EXPECT_EQ(1u, testutil::CountOf(log, "NerSetAndTestEffectiveProxy: err=cannot parse found proxy :8080")) << log;
    EXPECT_EQ(1u, testutil::CountOf(log, "=== Server Options changed, kr-server updated")) << log;
    EXPECT_NE(std::find(g_steps.calls.begin(), g_steps.calls.end(), "server user=" + Utf8(NerGetUserName()) + " retain=12"),
              g_steps.calls.end());
    // The message after << is built just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front();
    NER::NerSetProxyTestAddress(savedHost, savedPath);
    NER::NerResetSystemProxyCache();
}

} // namespace
