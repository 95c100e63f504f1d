// The taskbar button and jump list on a display without taskbar buttons: every operation
// succeeds and does nothing, whatever version the system reports, and no shell object is made
// even when a class of that name is there to be made. With the program's launcher named, a
// commit writes the tasks into the launcher as its desktop actions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-textconv.h"
#include "windows-gui/gui/NerTaskbar.h"
#include "windows/system/NerFile.h"

namespace NER::gui::test {
namespace {

// How often CountingFactory ran. SetUp sets it back to zero, since a count left by one test would
// otherwise show up in the next one's check.
int g_made = 0;

// Takes the place of a shell class: it counts the call, clears the caller's pointer and refuses. A
// caller that ignored the refusal would still be seen by the count.
HRESULT CountingFactory(IUnknown*, REFIID, void** ppv) {
    ++g_made;
    *ppv = nullptr;
    return E_NOINTERFACE;
}

class GuiTaskbar : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_made = 0;
        // Were the operations to reach for the shell's objects, these would count them.
        NerRegisterComClass(CLSID_TaskbarList, &CountingFactory);
        NerRegisterComClass(CLSID_DestinationList, &CountingFactory);
    }
    void TearDown() override {
        // A null factory takes the registration back, which the first test relies on when it
        // expects REGDB_E_CLASSNOTREG. Left in place, the counter would answer for these classes
        // in tests that run later in the process.
        NerRegisterComClass(CLSID_TaskbarList, nullptr);
        NerRegisterComClass(CLSID_DestinationList, nullptr);
        GuiTest::TearDown();
    }
};

TEST_F(GuiTaskbar, TheLayerHasNoTaskbarButtonsWhateverTheVersion) {
    OSVERSIONINFOEXW v{};
    // GetVersionExW reads the size to learn which structure it was given, so it is set before the
    // call.
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExW(&v));
    EXPECT_GE(v.dwMajorVersion, 7u) << "a version test would take the feature as there";
    EXPECT_FALSE(NerGuiHasTaskbarButtons());
    CNerTaskbar taskbar;
    EXPECT_FALSE(taskbar.IsSupported());
    NerRegisterComClass(CLSID_TaskbarList, nullptr);
    // Not null to begin with, so that the null found afterwards shows that the failed call cleared
    // the pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(S_FALSE, NerSetAppUserModelID(CStringW(u"Korvelan.Main")));
}

TEST_F(GuiTaskbar, EveryOperationSucceedsAndLeavesNothing) {
    HWND h = MakeTop("main", WS_OVERLAPPEDWINDOW, RECT{0, 0, 300, 200});
    // Each row runs on a CNerTaskbar of its own, so no row may count on a task or a list made by
    // an earlier one.
    struct Row {
        const char* what;
        std::function<bool(CNerTaskbar&)> run;
    } rows[] = {
        {"a task inserted with commit",
         [](CNerTaskbar& t) {
             return t.InsertTask(0, CStringW(u"Analyse A"), CStringW(), 1, CStringW(u"/analyse A"), true);
         }},
        {"a task past the end",
         [](CNerTaskbar& t) {
             return t.InsertTask(5, CStringW(u"B"), CStringW(u"tip"), -101, CStringW(u"/analyse B"), false);
         }},
        {"seventeen tasks",
         [](CNerTaskbar& t) {
             bool all = true;
             // The call stands before "&& all", so the seventeen are all made even after one
             // answers false; the other way round the first failure would keep the rest from being
             // tried.
             for (int i = 0; i < 17; ++i)
                 all = t.AddTask(CStringW(u"T"), CStringW(), 0, CStringW(u"/x"), false) && all;
             return all;
         }},
        {"a separator",
         [](CNerTaskbar& t) { return t.AddTask(CStringW(), CStringW(), 0, CStringW(), true); }},
        {"the commit", [](CNerTaskbar& t) { return t.CommitJumpList() && t.Commit(); }},
        {"a rename with the arguments kept",
         [](CNerTaskbar& t) {
             return t.UpdateTask(CStringW(u"Analyse A"), CStringW(u"Analyse Z"), CStringW(), true);
         }},
        {"an icon for a title", [](CNerTaskbar& t) { return t.SetTaskIcon(CStringW(u"T"), 3, true); }},
        {"a removal past the count", [](CNerTaskbar& t) { return t.RemoveTaskAt(5, true); }},
        {"the taskbar list", [](CNerTaskbar& t) { return t.CreateTaskbarList(); }},
        {"the progress",
         [h](CNerTaskbar& t) {
             // The chain ends at the first false, so the row passes just when the list, the state,
             // the value and the reset each answer true.
             return t.CreateTaskbarList() && t.SetProgressState(h, TBPF_NORMAL) &&
                    t.SetProgressValue(h, 40, 100) && t.SetProgressState(h, TBPF_NOPROGRESS);
         }},
        {"the progress without a list", [h](CNerTaskbar& t) { return t.SetProgressValue(h, 1, 2); }},
        {"the destination list", [](CNerTaskbar& t) { return t.CreateDestinationList(); }},
        {"an app id", [](CNerTaskbar& t) { return t.SetAppID(CStringW(u"Korvelan.Main")); }},
        {"an empty app id", [](CNerTaskbar& t) { return t.SetAppID(CStringW()); }},
    };
    for (const Row& r : rows) {
        CNerTaskbar t;
        EXPECT_TRUE(r.run(t)) << r.what;
        // Success must leave no trace here: seventeen accepted tasks still count as 0, no
        // separator is found and an app id that was given reads back empty.
        EXPECT_EQ(0u, t.GetTaskCount()) << r.what;
        EXPECT_EQ(-1, t.FindSeparator(0)) << r.what;
        EXPECT_TRUE(t.GetAppID().IsEmpty()) << r.what;
        t.ReleaseAll();
    }
    // Read after the loop, so one count covers the calls of every row.
    EXPECT_EQ(0, g_made) << "no shell object was asked for";
    // The jump list's own name for the class answers the same.
    CNerJumpList list;
    EXPECT_TRUE(list.RemoveTaskAt(0, true));
    DestroyWindow(h);
}

// A user's data home of the test's own with the program's launcher in it.
class GuiTaskbarLauncher : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        char dir[] = "/tmp/kr-launcher-XXXXXX";
        // mkdtemp writes the chosen name over the Xs in dir, which is why dir is a writable array
        // and m_home is copied from it afterwards.
        ASSERT_NE(nullptr, ::mkdtemp(dir));
        m_home = dir;
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not outlive a change of the environment. m_hadHome tells an unset variable
        // from an empty one, so that TearDown can restore either.
        const char* old = std::getenv("XDG_DATA_HOME");
        m_hadHome = old != nullptr;
        m_oldHome = old != nullptr ? old : "";
        ::setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        // The directory is made but not the launcher itself: a test that wants the file calls
        // WriteLauncher, and the last test needs it absent.
        std::filesystem::create_directories(m_home + "/applications");
        m_launcher = m_home + "/applications/Korvelan.desktop";
        ASSERT_TRUE(NerGuiSetLauncherEntry(u"Korvelan.desktop"));
    }
    void TearDown() override {
        NerGuiSetLauncherEntry(nullptr);
        if (m_hadHome)
            ::setenv("XDG_DATA_HOME", m_oldHome.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        // With an error_code a failed removal is ignored instead of throwing out of TearDown
        // before the base has cleaned up.
        std::error_code ec;
        std::filesystem::remove_all(m_home, ec);
        GuiTest::TearDown();
    }
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // when the caller goes on.
    void WriteLauncher(const std::string& text) { std::ofstream(m_launcher, std::ios::binary) << text; }
    std::string ReadLauncher() {
        std::ifstream in(m_launcher, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string m_home, m_oldHome, m_launcher;
    bool m_hadHome = false;
};

TEST_F(GuiTaskbarLauncher, ACommitWritesTheTasksAsTheLaunchersActionsAndKeepsTheRest) {
    WriteLauncher("[Desktop Entry]\nType=Application\nName=Korvelan\nActions=old;\nExec=korvelan\n\n"
                  "[Desktop Action old]\nName=Old task\nExec=korvelan old\n\n"
                  "[X-Korvelan Other]\nKept=yes\n");
    ::chmod(m_launcher.c_str(), 0640);
    CNerTaskbar t;
    ASSERT_TRUE(t.IsSupported()) << "a named launcher gives the program taskbar buttons";
    ASSERT_TRUE(t.SetAppID(CStringW(u"Nerin.Korvelan")));
    ASSERT_TRUE(t.CreateDestinationList());
    ASSERT_TRUE(
        t.AddTask(CStringW(u"Photos 2024"), CStringW(), 0, CStringW(u"analyze \"Photos 2024\""), false));
    ASSERT_TRUE(t.AddTask(CStringW(u"100% done"), CStringW(), 0, CStringW(u"analyze \"100% done\""), false));
    // An empty title makes a separator. It takes place 3 without becoming an action, which is why
    // the list below reads task-1, task-2, task-4.
    ASSERT_TRUE(t.AddTask(CStringW(), CStringW(), 0, CStringW(), false));
    ASSERT_TRUE(t.AddTask(CStringW(u"Stop All"), CStringW(), -115, CStringW(u"stop /all"), false));
    ASSERT_TRUE(t.CommitJumpList());
    CStringW program, err;
    ASSERT_TRUE(NerGetProgramPath(program, err));
    const std::string exe = NerWideToUtf8(NerDesktopExecArg(program)).GetString();
    // The old Actions line and its group are gone, the foreign group stays, and the new groups
    // come last. The percent sign stays single in Name but is doubled in Exec, where a single one
    // would begin a field code.
    EXPECT_EQ("[Desktop Entry]\nType=Application\nName=Korvelan\nExec=korvelan\n"
              "Actions=task-1;task-2;task-4;\n\n"
              "[X-Korvelan Other]\nKept=yes\n\n"
              "[Desktop Action task-1]\nName=Photos 2024\nExec=" +
                  exe +
                  " analyze \"Photos 2024\"\n\n"
                  "[Desktop Action task-2]\nName=100% done\nExec=" +
                  exe +
                  " analyze \"100%% done\"\n\n"
                  "[Desktop Action task-4]\nName=Stop All\nExec=" +
                  exe + " stop /all\n",
              ReadLauncher());
    // Writing the tasks must not reset the permissions: 0640 was set before the commit and is
    // looked for after it.
    struct stat st {};
    ASSERT_EQ(0, ::stat(m_launcher.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777) << "the launcher keeps its mode";

    // Renamed and committed again: the actions follow, the old ones go.
    ASSERT_TRUE(
        t.UpdateTask(CStringW(u"Photos 2024"), CStringW(u"Photos"), CStringW(u"analyze Photos"), true));
    const std::string again = ReadLauncher();
    EXPECT_NE(std::string::npos,
              again.find("[Desktop Action task-1]\nName=Photos\nExec=" + exe + " analyze Photos\n"))
        << again;
    EXPECT_EQ(std::string::npos, again.find("Photos 2024")) << again;
    EXPECT_EQ(again.find("Actions="), again.rfind("Actions=")) << "one list of actions";
}

TEST_F(GuiTaskbarLauncher, WithoutTheLauncherTheCommitFailsAndMakesNone) {
    CNerTaskbar t;
    ASSERT_TRUE(t.CreateDestinationList());
    ASSERT_TRUE(t.AddTask(CStringW(u"Stop All"), CStringW(), 0, CStringW(u"stop /all"), false));
    // Adding the task succeeded without the file; the missing launcher is noticed at the commit.
    EXPECT_FALSE(t.CommitJumpList());
    EXPECT_FALSE(std::filesystem::exists(m_launcher)) << "the registration makes the launcher, not a commit";
    // The progress needs no launcher file: the taskbar list is there.
    HWND h = MakeTop("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    EXPECT_TRUE(t.CreateTaskbarList());
    EXPECT_TRUE(t.SetProgressState(h, TBPF_NORMAL));
    EXPECT_TRUE(t.SetProgressValue(h, 1, 4));
    DestroyWindow(h);
}

} // namespace
} // namespace NER::gui::test
