// The Job menu's folder, log and change-list commands over real jobs of the process's job list
// and a stand-in main frame: what they hand to the program starter (a recording stand-in, and
// once the real starter with a child whose command line and environment are read from /proc),
// Swap Job Sides read back from the job and the saved list, the list of changes written by the
// job's real view after a real analysis, the job log each side's Logs command opens, and the
// refusals, each one log line with nothing shown.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvelan/tests/support/assert_texts.h"
#include "korvelan/main-program/job-folder-commands.h"
#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/machine_policy.h"
#include "korvelan/tests/support/sync_view_host.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/tests/support/recording_starter.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/tests/support/secrets_test_util.h"

namespace {

using jobstest::Utf8;
using jobstest::W;
using testutil::CountOf;

using Handler = LRESULT (KrMainFrmCommon::*)(WORD, WORD, HWND, BOOL&);

// The connection a KR_CONN entry carries.
bool ReadConnEntry(const std::string& entry, KrConnOptsList& record) {
    // The prefix is eight characters long, and the tests below rely on that length when they cut
    // it off with substr(8).
    const std::string prefix = "KR_CONN=";
    // With a start position of 0, rfind can match only at the very front, so this is a "starts
    // with" test. An entry of another name gives false before anything is parsed.
    if (entry.rfind(prefix, 0) != 0)
        return false;
    return KrConnOptsListFromText(CStringA(entry.substr(prefix.size()).c_str()), record);
}

// Cuts the contents of a /proc cmdline or environ file, where a NUL ends each string, into its
// strings. The bytes of "a", NUL, "b", NUL give {"a", "b"}. Two NULs in a row give an empty
// string, so an empty argument would show up in a comparison.
std::vector<std::string> SplitNul(const std::string& bytes) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : bytes) {
        if (c == '\0') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // A last string without its closing NUL is still kept. After a closing NUL cur is empty, and
    // no extra entry is added.
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// Reads to the end of the stream instead of asking for the size first, because files under /proc
// report a size of 0. A file that cannot be opened gives an empty string, which Ended counts on.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Whether the process is gone or only waits to be reaped.
bool Ended(const std::string& pid) {
    // The line reads like "123 (sh) S 1 ...", with the state letter after the program name in
    // brackets. The name may itself hold brackets or blanks, so the last ") " is taken. The letter
    // then stands two characters further on.
    const std::string stat = ReadFile("/proc/" + pid + "/stat");
    const size_t end = stat.rfind(") ");
    // No ") " means that the file could not be read because the process is gone. "Z" is a zombie,
    // which has finished running but has not been waited for by its parent.
    return end == std::string::npos || stat.compare(end + 2, 1, "Z") == 0;
}

// Fixture for the command tests. The job list, the selection, the assertion hook, the companion
// folder and the policy belong to the whole process, so whatever SetUp or a test changes there has
// to be put back in TearDown, or it leaks into the next test.
class JobFolderCommands : public korvelantest::SyncViewTest {
protected:
    void SetUp() override {
        SyncViewTest::SetUp();
        // The recorded assertion texts outlive a single test, so they are emptied before the hook
        // starts adding to them.
        korvelantest::AssertTexts().clear();
        NER::NerSetAssertHook(&korvelantest::RecordAssert);
        m_main.m_hWnd = MakeTop("main");
        // Saving the job list writes to this file in the temporary profile. Tests remove it and
        // look for it again to learn whether a command saved.
        KrSettings().m_sJobListFile = W(m_profile.Path("jobs.tic"));
        // With the recording starter nothing runs this file; it only has to exist. The test with a
        // real child overwrites it with a working script.
        std::ofstream(m_programs.Path("krexplorer")) << "#!/bin/sh\n";
        KrSetCompanionFolderForTesting(m_programs.W());
        // Message boxes are answered with OK at once and their texts land in m_boxes, so an empty
        // m_boxes means that nothing was shown.
        korvelantest::AnswerBoxes(m_boxes, IDOK);
    }
    void TearDown() override {
        // Repeated here for a test that ends before it has switched the policy off itself.
        SetPolicy(u"NoJobEdit", false);
        KrSetCompanionFolderForTesting(CStringW());
        CloseView();
        // The last refusal case ends with its job still marked as analysing though no analysis
        // runs. The states are put back before the jobs are deleted.
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
            KrSettings().GetJobAt(i)->m_run_state = RUN_state_not_analyzed;
        KrSettings().DeleteAllJobs();
        KrSettings().m_lstSelectedJobs.RemoveAll();
        KrSettings().SetCurrentJobAndGroup(CStringW(), CStringW());
        KrSettings().m_sJobListFile.Empty();
        NER::KrSetAccountsStorePath(CStringW());
        NER::NerSetAssertHook(nullptr);
        SyncViewTest::TearDown();
    }

    void SetPolicy(const char16_t* name, bool on) { korvelantest::SetMachinePolicy(name, on); }

    // A job of the process's list over two local folders of its own, with the files given.
    CSyncJobFromList* Job(const std::string& name, const std::vector<korvelantest::SideFile>& left = {},
                          const std::vector<korvelantest::SideFile>& right = {}) {
        // The folder names come from the job name, so jobs of different names never share a
        // folder. The same name used again in a later case leads to the same two folders.
        MakeSide(name + "-l", left);
        MakeSide(name + "-r", right);
        return jobstest::AddJob(KrSettings(), W(name), 0, m_profile.Url("sides/" + name + "-l"),
                                m_profile.Url("sides/" + name + "-r"));
    }
    // canonical resolves symbolic links and throws when the folder does not exist, so Job has to
    // have made the side first.
    std::string SidePath(const std::string& name) {
        return std::filesystem::canonical(m_profile.Path("sides/" + name)).string();
    }
    // Replaces the whole selection and keeps the order given. The names are not checked against
    // the job list, and an empty list leaves nothing selected.
    void Select(const std::vector<std::string>& names) {
        KrSettings().m_lstSelectedJobs.RemoveAll();
        for (const std::string& n : names)
            KrSettings().m_lstSelectedJobs.AddTail(W(n));
    }
    // Calls the handler directly through its member pointer, with notification code 0 and no
    // control window, as for a menu choice. Pump comes before the return, so the checks of the
    // callers run after it.
    LRESULT Run(Handler handler, int nId) {
        BOOL handled = TRUE;
        const LRESULT r = (m_main.*handler)(0, static_cast<WORD>(nId), nullptr, handled);
        Pump();
        return r;
    }
    // The main log's lines written since the mark.
    std::string LogSince(const std::string& mark) { return m_log.Text().substr(mark.size()); }

    // The change-list logs of the job's side in its mirror folder.
    std::vector<std::string> ChangeLists(CSyncJobFromList* pJob, int nSide) {
        std::vector<std::string> out;
        CStringW sFolder, sErr;
        DWORD eErr = 0;
        EXPECT_TRUE(NER::KrGetMirrorFolder(pJob, nSide, CStringW(), sFolder, eErr, sErr));
        // With the error code given, a folder that is absent yields an empty range instead of an
        // exception. The refusal tests need this, as no log may ever have been written there.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Utf8(sFolder), ec))
            if (e.path().filename().string().find(".change-list.log") != std::string::npos)
                out.push_back(e.path().string());
        return out;
    }

    secretstest::TestInstallation m_install; // the master key that seals the passwords
    testutil::MainLogFile m_log;
    // Stands for the folder beside the program, where the commands look for the explorer.
    testutil::TempFolder m_programs{"kr-programs"};
    korvelantest::CMainFrmStandIn m_main;
    // Notes each start as one text in m_calls, and starts that carry an environment in m_starts. A
    // text set in m_sFailure makes the starts fail with it.
    krguitest::CRecordingStarter m_starter;
    std::vector<std::string> m_boxes;
};

TEST_F(JobFolderCommands, APlainLocalSideOpensWithTheOpenerAndEveryOtherSideGoesToTheExplorer) {
    const std::string kPassword = "Pw-side-5";
    const struct {
        const char* what;
        int id;
        const char* side;     // "plain", "files" (EncryptFiles), "paths" (EncryptPaths), "sftp"
        const char* expected; // the one start; {L}/{R}: the job's folders, {X}: the explorer
    } cases[] = {
        {"the left folder of a plain job", kCmdOpenJobLeft, "plain", "open {L} open"},
        {"the right folder of a plain job", kCmdOpenJobRight, "plain", "open {R} open"},
        {"an encrypted local left folder", kCmdOpenJobLeft, "files", "start {X} /conn="},
        {"a local right folder with encrypted names", kCmdOpenJobRight, "paths", "start {X} /conn="},
        {"a remote right side", kCmdOpenJobRight, "sftp", "start {X} /conn="},
    };
    // The cases share one fixture, so view, jobs and recorded calls are cleared first. Otherwise a
    // call from the case before would break the check for exactly one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CloseView();
        KrSettings().DeleteAllJobs();
        m_starter.m_calls.clear();
        m_starter.m_starts.clear();
        CSyncJobFromList* pJob = Job("A");
        // A reference into the job's options, not a copy: the changes below reach the job that the
        // command will open.
        KrFolderCoords& side = c.id == kCmdOpenJobLeft ? pJob->m_options.Side1 : pJob->m_options.Side2;
        const std::string what = c.side;
        if (what == "files")
            side.m_Eff_Opts.bEncryptFiles = true;
        if (what == "paths")
            side.m_Eff_Opts.bEncryptPaths = true;
        if (what == "sftp") {
            side.m_Eff_Conn.m_sUrl = u"sftp://bob@127.0.0.1/backup";
            ASSERT_TRUE(side.m_Eff_Conn.SetPasswordPlain(W(kPassword)));
        }
        // The command follows the current job, not the selection.
        Job("B");
        ASSERT_TRUE(KrSettings().SetCurrentJobByName(u"A"));
        Select({"B"});

        EXPECT_EQ(Run(&KrMainFrmCommon::OnOpenSideInExplorer, c.id), 0);
        std::string expected = c.expected;
        // Replaces the first occurrence of a key and leaves the text alone when the key is absent,
        // so all three keys can be tried on every case. "open {L} open" becomes "open", the path
        // of A-l, "open", and the other two calls change nothing.
        auto put = [&expected](const std::string& key, const std::string& value) {
            const size_t at = expected.find(key);
            if (at != std::string::npos)
                expected.replace(at, key.size(), value);
        };
        put("{L}", SidePath("A-l"));
        put("{R}", SidePath("A-r"));
        put("{X}", m_programs.Path("krexplorer"));
        EXPECT_EQ(m_starter.m_calls, std::vector<std::string>{expected});
        EXPECT_TRUE(m_boxes.empty());
        EXPECT_TRUE(korvelantest::AssertTexts().empty());
        // A plain side goes to the opener, which gets no connection, so there is no environment to
        // look at and the case ends here.
        if (expected.rfind("start ", 0) != 0) {
            EXPECT_TRUE(m_starter.m_starts.empty());
            continue;
        }
        // The connection is in the child's environment, and only there.
        ASSERT_EQ(m_starter.m_starts.size(), 1u);
        const std::vector<std::string>& env = m_starter.m_starts[0].env;
        ASSERT_EQ(env.size(), 1u);
        KrConnOptsList record;
        ASSERT_TRUE(ReadConnEntry(env[0], record)) << env[0];
        EXPECT_EQ(Utf8(record.m_Conn.m_sUrl), Utf8(side.m_Eff_Conn.m_sUrl));
        // Each flag is compared with the case's kind, so a flag that is set without reason fails
        // as well as one that is lost.
        EXPECT_EQ(record.m_Opts.bEncryptFiles, what == "files");
        EXPECT_EQ(record.m_Opts.bEncryptPaths, what == "paths");
        EXPECT_EQ(record.m_lstItems.GetCount(), 0u);
        if (what == "sftp")
            EXPECT_EQ(Utf8(record.m_Conn.GetPasswordPlain()), kPassword);
        // Drops the eight characters of "KR_CONN=". What is left is the connection in its written
        // form, which must be missing from the command line just as the bare password must.
        const std::string text = env[0].substr(8);
        EXPECT_EQ(m_starter.m_calls[0].find(text), std::string::npos);
        EXPECT_EQ(m_starter.m_calls[0].find(kPassword), std::string::npos);
    }
}

// The first case shows that the explorer has to exist even for a plain left side, which would be
// handed to the opener and not to the explorer.
TEST_F(JobFolderCommands, WithoutTheExplorerOrACurrentJobOnlyAnAssertionIsReported) {
    const struct {
        const char* what;
        int id;
        bool explorer;
        bool current;
        const char* assertion;
    } cases[] = {
        {"no explorer beside the program, a plain side", kCmdOpenJobLeft, false, true,
         "NerPathExists(sExplorer)"},
        {"no explorer beside the program, an encrypted side", kCmdOpenJobRight, false, true,
         "NerPathExists(sExplorer)"},
        {"no current job", kCmdOpenJobLeft, true, false, "pJob != NULL"},
        {"an id that names no side", kCmdJobSwapSides, true, true,
         "wID == ID_OPEN_JOB_LEFT || wID == ID_OPEN_JOB_RIGHT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KrSettings().DeleteAllJobs();
        korvelantest::AssertTexts().clear();
        m_starter.m_calls.clear();
        // The file is removed in every case and written again where the case wants it, so no case
        // depends on what the one before it left behind.
        std::filesystem::remove(m_programs.Path("krexplorer"));
        if (c.explorer)
            std::ofstream(m_programs.Path("krexplorer")) << "#!/bin/sh\n";
        CSyncJobFromList* pJob = Job("A");
        // Only the right side is encrypted. The left one stays plain, so the two cases without an
        // explorer cover both kinds of side.
        pJob->m_options.Side2.m_Eff_Opts.bEncryptFiles = true;
        // Passing an empty name clears the current job, although job A is still in the list.
        KrSettings().SetCurrentJobAndGroup(c.current ? CStringW(u"A") : CStringW(), CStringW());
        const std::string mark = m_log.Text();
        EXPECT_EQ(Run(&KrMainFrmCommon::OnOpenSideInExplorer, c.id), 0);
        EXPECT_EQ(korvelantest::AssertTexts(), std::vector<std::string>{c.assertion});
        EXPECT_TRUE(m_starter.m_calls.empty());
        EXPECT_TRUE(m_boxes.empty());
    }
}

TEST_F(JobFolderCommands, AFailedStartIsShownWithItsText) {
    // The left side is plain and the right one has encrypted names, so the loop below takes the
    // opener's way once and the explorer's way once. Both failures have to reach a message box.
    m_starter.m_sFailure = "the opener program 'xdg-open' is not installed";
    CSyncJobFromList* pJob = Job("A");
    pJob->m_options.Side2.m_Eff_Opts.bEncryptPaths = true;
    ASSERT_TRUE(KrSettings().SetCurrentJobByName(u"A"));
    for (int id : {kCmdOpenJobLeft, kCmdOpenJobRight}) {
        m_boxes.clear();
        EXPECT_EQ(Run(&KrMainFrmCommon::OnOpenSideInExplorer, id), 0);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_NE(m_boxes[0].find(m_starter.m_sFailure), std::string::npos) << m_boxes[0];
    }
    // Failed starts are recorded too: one for each side, and no second try.
    EXPECT_EQ(m_starter.m_calls.size(), 2u);
}

// The real starter and a real child: the explorer's stand-in, a shell script beside the
// "program", writes its process id and waits, so that its command line and environment are
// read from /proc while it runs.
TEST_F(JobFolderCommands, TheRealChildHasThePasswordInItsPrivateEnvironmentAndNotOnItsCommandLine) {
    // A null starter takes the recording one out of use, so the command below starts a real
    // process.
    KrSetProgramStarterForTesting(nullptr);
    const std::string script = m_programs.Path("krexplorer");
    // The process id is written under another name and then moved, so once the .pid file exists
    // its content is complete. The wait ends when the .release file appears, or after 1200 rounds
    // of 0.1 seconds, about two minutes, so that a failed test does not leave the child running
    // for good.
    std::ofstream(script)
        << "#!/bin/sh\n"
           "echo $$ > \"$0.pid.part\" && mv \"$0.pid.part\" \"$0.pid\"\n"
           "i=0\n"
           "while [ ! -e \"$0.release\" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n";
    // The script is started as a program, which needs the execute bit that a newly written file
    // does not have.
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    // A variable of that name in the program's own environment does not reach the child.
    ::setenv("KR_CONN", "left-over", 1);
    const std::string kPassword = "Pw-child-9";
    CSyncJobFromList* pJob = Job("A");
    pJob->m_options.Side2.m_Eff_Conn.m_sUrl = u"sftp://bob@127.0.0.1/backup";
    ASSERT_TRUE(pJob->m_options.Side2.m_Eff_Conn.SetPasswordPlain(W(kPassword)));
    ASSERT_TRUE(KrSettings().SetCurrentJobByName(u"A"));

    EXPECT_EQ(Run(&KrMainFrmCommon::OnOpenSideInExplorer, kCmdOpenJobRight), 0);
    ::unsetenv("KR_CONN");
    EXPECT_TRUE(m_boxes.empty());
    ASSERT_TRUE(jobstest::WaitFor([&] { return std::filesystem::exists(script + ".pid"); }));
    // stol stops at the line break that echo adds, so the number can go straight into a /proc
    // path.
    const std::string pid = std::to_string(std::stol(ReadFile(script + ".pid")));
    const std::string cmdline = ReadFile("/proc/" + pid + "/cmdline");
    const std::vector<std::string> environ = SplitNul(ReadFile("/proc/" + pid + "/environ"));
    struct stat st {};
    // Taken while the child still waits, because its /proc entry goes away with it. The result is
    // only checked after the release, so a failure there cannot leave the child waiting.
    const int statRc = ::stat(("/proc/" + pid + "/environ").c_str(), &st);
    std::ofstream(script + ".release") << "";
    // The child holds the test's output open: ended before its folder goes with the fixture, or
    // it would look for the release until its own limit.
    EXPECT_TRUE(jobstest::WaitFor([&] { return Ended(pid); })) << "the child " << pid << " still runs";

    // For a script with a "#!" line the kernel runs the interpreter with the script's path as
    // first argument, followed by the arguments given. "/conn=" arrives with nothing after it.
    EXPECT_EQ(SplitNul(cmdline), (std::vector<std::string>{"/bin/sh", script, "/conn="}));
    EXPECT_EQ(cmdline.find(kPassword), std::string::npos);
    std::vector<std::string> conns;
    for (const std::string& e : environ)
        if (e.rfind("KR_CONN=", 0) == 0)
            conns.push_back(e);
    // Exactly one entry: the left-over value set above must be replaced, not joined by a second
    // entry of the same name.
    ASSERT_EQ(conns.size(), 1u);
    KrConnOptsList record;
    ASSERT_TRUE(ReadConnEntry(conns[0], record)) << conns[0];
    EXPECT_EQ(Utf8(record.m_Conn.m_sUrl), "sftp://bob@127.0.0.1/backup");
    EXPECT_EQ(Utf8(record.m_Conn.GetPasswordPlain()), kPassword);
    EXPECT_EQ(cmdline.find(conns[0].substr(8)), std::string::npos);
    // Only the child's user (and root) may read its environment.
    ASSERT_EQ(statRc, 0);
    // The mask 0077 keeps the bits of group and others. A mode of 0400 gives 0 here, while 0440
    // would give 040 and fail.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST_F(JobFolderCommands, SwapSidesExchangesTheSidesTurnsDirectionAndConflictChoiceAndDropsTheTree) {
    const struct {
        int direction, conflicts;
        int directionAfter, conflictsAfter;
    } cases[] = {{1, 1, 2, 2}, {2, 2, 1, 1}, {0, 3, 0, 3}, {1, 0, 2, 0}};
    // Direction and conflict choice each change 1 into 2 and 2 into 1, while 0 and 3 stay. The
    // last case, 1 with 0, shows that the two are turned independently of each other.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.direction) + "/" + std::to_string(c.conflicts));
        KrSettings().DeleteAllJobs();
        m_main.m_events.clear();
        CSyncJobFromList* pJob = Job("A", {{"a.txt", "left"}}, {});
        pJob->m_options.Direction = c.direction;
        pJob->m_options.AutoResolveConflicts = c.conflicts;
        const std::string left = Utf8(pJob->m_options.Side1.m_Eff_Conn.m_sUrl);
        const std::string right = Utf8(pJob->m_options.Side2.m_Eff_Conn.m_sUrl);
        AnalyzeNow(pJob);
        ASSERT_NE(pJob->GetTree(), nullptr);
        // The tree must hold a node before the swap, or finding none afterwards would prove
        // nothing.
        const KrSyncTreeNode* pFirst = pJob->GetTree()->m_pFirstChild;
        ASSERT_NE(pFirst, nullptr) << "the analysis found a.txt";
        Select({"A"});
        // Any earlier file is removed, so the one found at the end was written by this command.
        std::filesystem::remove(m_profile.Path("jobs.tic"));
        const std::string mark = m_log.Text();

        EXPECT_EQ(Run(&KrMainFrmCommon::OnSwapSides, kCmdJobSwapSides), 0);
        EXPECT_EQ(Utf8(pJob->m_options.Side1.m_Eff_Conn.m_sUrl), right);
        EXPECT_EQ(Utf8(pJob->m_options.Side2.m_Eff_Conn.m_sUrl), left);
        EXPECT_EQ(pJob->m_options.Direction, c.directionAfter);
        EXPECT_EQ(pJob->m_options.AutoResolveConflicts, c.conflictsAfter);
        // Either no tree at all or a tree without children counts as dropped.
        const KrSyncTreeNode* pLeft = pJob->GetTree() != nullptr ? pJob->GetTree()->m_pFirstChild : nullptr;
        EXPECT_EQ(pLeft, nullptr) << "the analysis result is gone";
        EXPECT_EQ(pJob->GetRunState(), RUN_state_not_analyzed);
        EXPECT_EQ(m_main.m_events, std::vector<std::string>{"changed A: Swap job sides"});
        const std::string log = LogSince(mark);
        EXPECT_EQ(CountOf(log, "Job 'A': Swap Sides\n"), 1u) << log;
        // The first count allows a single save of any kind, and the second one says that this save
        // was the swap's own.
        EXPECT_EQ(CountOf(log, "Job List saved: "), 1u) << log;
        EXPECT_EQ(CountOf(log, "Job List saved: Swap Job Sides\n"), 1u) << log;
        EXPECT_TRUE(std::filesystem::exists(m_profile.Path("jobs.tic")));
        EXPECT_TRUE(m_boxes.empty());
    }
}

// Each refusal: its one log line, the job as it was, nothing saved, started or shown.
TEST_F(JobFolderCommands, TheSingleJobCommandsRefuseNoneSeveralAndBusyJobs) {
    const struct {
        const char* what;
        Handler handler;
        int id;
        std::vector<std::string> selected;
        bool busy;
        bool policy;
        const char* line;
    } cases[] = {
        {"swap, nothing selected",
         &KrMainFrmCommon::OnSwapSides,
         kCmdJobSwapSides,
         {},
         false,
         false,
         "Swap Sides: No job or Too many selected\n"},
        {"swap, two selected",
         &KrMainFrmCommon::OnSwapSides,
         kCmdJobSwapSides,
         {"A", "B"},
         false,
         false,
         "Swap Sides: No job or Too many selected\n"},
        {"swap, busy",
         &KrMainFrmCommon::OnSwapSides,
         kCmdJobSwapSides,
         {"A"},
         true,
         false,
         "Swap Sides: Job is Busy\n"},
        {"swap, forbidden by policy",
         &KrMainFrmCommon::OnSwapSides,
         kCmdJobSwapSides,
         {"A"},
         false,
         true,
         "Job Swap Sides prohibited by NoJobEdit policy\n"},
        {"logs, nothing selected",
         &KrMainFrmCommon::OnOpenLog,
         kCmdJobOpenLogLeft,
         {},
         false,
         false,
         "Open Log: No job or Too many selected\n"},
        {"logs, two selected",
         &KrMainFrmCommon::OnOpenLog,
         kCmdJobOpenLogRight,
         {"B", "A"},
         false,
         false,
         "Open Log: No job or Too many selected\n"},
        {"logs, busy",
         &KrMainFrmCommon::OnOpenLog,
         kCmdJobOpenLogLeft,
         {"A"},
         true,
         false,
         "Open Log: Job is Busy\n"},
        {"changes, nothing selected",
         &KrMainFrmCommon::OnListChanges,
         kCmdJobListOfChanges,
         {},
         false,
         false,
         "List Changes: No job or Too many selected\n"},
        {"changes, two selected",
         &KrMainFrmCommon::OnListChanges,
         kCmdJobListOfChanges,
         {"A", "B"},
         false,
         false,
         "List Changes: No job or Too many selected\n"},
        {"changes, busy",
         &KrMainFrmCommon::OnListChanges,
         kCmdJobListOfChanges,
         {"A"},
         true,
         false,
         "List Changes: Job is Busy\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have left its job marked as analysing, so the states are reset
        // before the list is emptied.
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
            KrSettings().GetJobAt(i)->m_run_state = RUN_state_not_analyzed;
        KrSettings().DeleteAllJobs();
        KrSettings().SetCurrentJobAndGroup(CStringW(), CStringW());
        m_starter.m_calls.clear();
        CSyncJobFromList* pJob = Job("A");
        // Direction 1 is a value that a swap would turn into 2, so finding it unchanged shows that
        // no swap took place.
        pJob->m_options.Direction = 1;
        Job("B");
        // Cleared again once both jobs exist, so that a command has no current job to fall back on
        // when nothing is selected.
        KrSettings().SetCurrentJobAndGroup(CStringW(), CStringW());
        Select(c.selected);
        // Only the state is set; no analysis runs, so the job stays busy for as long as the
        // command looks at it.
        if (c.busy)
            pJob->m_run_state = RUN_state_analyze_running;
        SetPolicy(u"NoJobEdit", c.policy);
        std::filesystem::remove(m_profile.Path("jobs.tic"));
        // Taken after the set-up, so only lines from the command itself are counted.
        const std::string mark = m_log.Text();

        EXPECT_EQ(Run(c.handler, c.id), 0);
        const std::string log = LogSince(mark);
        EXPECT_EQ(CountOf(log, c.line), 1u) << log;
        EXPECT_EQ(CountOf(log, "KrMsgBox"), 0u) << log;
        EXPECT_EQ(CountOf(log, "Job List saved"), 0u) << log;
        EXPECT_EQ(pJob->m_options.Direction, 1);
        EXPECT_FALSE(std::filesystem::exists(m_profile.Path("jobs.tic")));
        EXPECT_TRUE(m_starter.m_calls.empty());
        EXPECT_TRUE(ChangeLists(pJob, 0).empty());
        EXPECT_TRUE(m_boxes.empty());
        // Switched off at the end of the case, so that the next one builds its jobs without the
        // policy.
        SetPolicy(u"NoJobEdit", false);
    }
}

// The lines of a job log between the change list's two lines, without their time stamps; empty
// when the two lines are not both there, in order.
std::vector<std::string> BetweenTheListLines(const std::string& text, bool& bFound) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    bool inside = false;
    bFound = false;
    for (std::string line; std::getline(ss, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The search starts at 18 to get past the colons inside the time stamp. If the separator
        // is found at 20, the body starts at 22, and the later ": " inside "Copy File: /a.txt"
        // stays part of it. A line shorter than that has no match and is taken whole.
        const size_t colon = line.find(": ", 18);
        const std::string body = colon == std::string::npos ? line : line.substr(colon + 2);
        if (body == "=== Change List Start ===") {
            inside = true;
        } else if (body == "=== Change List End ===") {
            // An end line counts only after a start line; on its own it leaves bFound false.
            bFound = inside;
            inside = false;
        } else if (inside) {
            lines.push_back(body);
        }
    }
    // Sorted so that the order of writing does not matter. The expected lists must be in the same
    // byte order: "->" comes before "<-", and "Copy" before "Create".
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(JobFolderCommands, ListOfChangesWritesTheLastAnalysisBetweenItsTwoLinesIntoALogOfItsOwn) {
    const struct {
        const char* what;
        bool analyse;
        std::vector<std::string> between;
    } cases[] = {
        {"an analysed job",
         true,
         {"-> Copy File: /a.txt", "-> Copy File: /sub/b.txt", "-> Create Folder: /sub",
          "<- Copy File: /c.txt"}},
        {"a job never analysed", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CloseView();
        KrSettings().DeleteAllJobs();
        // Logs of an earlier case would otherwise be found again, and the check for exactly one
        // log per side would fail.
        std::filesystem::remove_all(m_profile.ProfilePath("_mirrors_"));
        CSyncJobFromList* pJob = Job("A", {{"a.txt", "1"}, {"sub/b.txt", "2"}}, {{"c.txt", "3"}});
        // The list is written by the job's view, so the view has to be open even in the case
        // without an analysis.
        ShowView(pJob);
        if (c.analyse)
            AnalyzeNow(pJob);
        Select({"A"});
        const std::string mark = m_log.Text();

        EXPECT_EQ(Run(&KrMainFrmCommon::OnListChanges, kCmdJobListOfChanges), 0);
        EXPECT_NE(LogSince(mark).find("Job 'A': List of Changes\n"), std::string::npos);
        for (int side : {0, 1}) {
            const std::vector<std::string> logs = ChangeLists(pJob, side);
            ASSERT_EQ(logs.size(), 1u) << "side " << side;
            bool bFound = false;
            EXPECT_EQ(BetweenTheListLines(ReadFile(logs[0]), bFound), c.between) << logs[0];
            EXPECT_TRUE(bFound) << ReadFile(logs[0]);
        }
        // Find gives -1 when the text is missing and 0 when the name begins with it, so a result
        // above 0 also asks for something in front.
        EXPECT_TRUE(pJob->GetJobLogName().Find(u".change-list.log") > 0);
        EXPECT_TRUE(m_boxes.empty());
    }
}

TEST_F(JobFolderCommands, LogsOpenTheSideNewestJobLogAndPassNothingOfTheConnection) {
    using std::chrono::hours;
    // One moment shared by all files keeps their ages exactly apart, however long the writing
    // takes.
    const auto now = std::filesystem::file_time_type::clock::now();
    auto write = [&now](const std::string& path, int ageHours) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "log\n";
        std::filesystem::last_write_time(path, now - hours(ageHours));
    };
    const struct {
        const char* what;
        int id;
        bool remote; // the side is an sftp side
        const char*
            expected; // the log opened: {M}/ a file of the side's mirror folder, {S}/ of its state folder
    } cases[] = {
        {"a local left side: its state folder's copy is newer", kCmdJobOpenLogLeft, false, "{S}/newest.log"},
        {"a local right side", kCmdJobOpenLogRight, false, "{S}/newest.log"},
        {"a remote right side: the profile's mirror copy", kCmdJobOpenLogRight, true, "{M}/middle.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KrSettings().DeleteAllJobs();
        m_starter.m_calls.clear();
        CSyncJobFromList* pJob = Job("A");
        const int nSide = c.id == kCmdJobOpenLogLeft ? 0 : 1;
        KrFolderCoords& side = nSide == 0 ? pJob->m_options.Side1 : pJob->m_options.Side2;
        // The local folder stays on disk even when the side is turned into a remote one below, so
        // a log can still be put into it.
        const std::string local = SidePath(nSide == 0 ? "A-l" : "A-r");
        if (c.remote) {
            side.m_Eff_Conn.m_sUrl = u"sftp://bob@127.0.0.1/backup";
            ASSERT_TRUE(side.m_Eff_Conn.SetPasswordPlain(u"Pw-log-2"));
        }
        CStringW sMirror, sErr;
        DWORD eErr = 0;
        ASSERT_TRUE(NER::KrGetMirrorFolder(pJob, nSide, CStringW(), sMirror, eErr, sErr));
        const std::string mirror = Utf8(sMirror);
        std::filesystem::remove_all(mirror);
        // The ages decide: 10 hours in the state folder beats 20 and 30 in the mirror folder.
        // notes.txt is younger than all of them but is no .log file, and folder.log and link.log
        // have the right ending but are a folder and a symbolic link. None of these three may be
        // opened.
        write(mirror + "/oldest.log", 30);
        write(mirror + "/middle.log", 20);
        write(mirror + "/notes.txt", 1);
        std::filesystem::create_directories(mirror + "/folder.log");
        std::filesystem::create_symlink(mirror + "/oldest.log", mirror + "/link.log");
        // Written for the remote case too, where it must be passed over: the command has to choose
        // middle.log although this file is newer.
        write(local + "/_krdata_/newest.log", 10);
        Select({"A"});

        EXPECT_EQ(Run(&KrMainFrmCommon::OnOpenLog, c.id), 0);
        std::string expected = c.expected;
        // Swaps the three characters of the key for its folder, so "{M}/middle.log" becomes the
        // mirror folder followed by "/middle.log".
        expected.replace(0, 3, expected[1] == 'M' ? mirror : local + "/_krdata_");
        // The whole call is compared, so anything of the connection added to it would fail here.
        EXPECT_EQ(m_starter.m_calls, std::vector<std::string>{"open " + expected + " open"});
        EXPECT_TRUE(m_boxes.empty());
    }
}

TEST_F(JobFolderCommands, LogsWithoutALogOrWithAFailedOpenerSayWhyTheViewerCannotRun) {
    CSyncJobFromList* pJob = Job("A");
    Select({"A"});
    CStringW sMirror, sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(NER::KrGetMirrorFolder(pJob, 1, CStringW(), sMirror, eErr, sErr));
    // Takes away logs left there earlier, so the command finds none and has to name this folder in
    // its message.
    std::filesystem::remove_all(Utf8(sMirror));

    EXPECT_EQ(Run(&KrMainFrmCommon::OnOpenLog, kCmdJobOpenLogRight), 0);
    ASSERT_EQ(m_boxes.size(), 1u);
    // The line breaks on both sides make sure that the reason fills a line of its own, with
    // nothing added after the folder.
    EXPECT_NE(
        m_boxes[0].find("\nCannot execute Log Viewer: No job log of this side in " + Utf8(sMirror) + "\n"),
        std::string::npos)
        << m_boxes[0];
    EXPECT_TRUE(m_starter.m_calls.empty());

    // Now there is a log to open, so the second run gets as far as the opener and the message
    // carries the opener's failure instead.
    std::filesystem::create_directories(Utf8(sMirror));
    std::ofstream(Utf8(sMirror) + "/run.log") << "log\n";
    m_starter.m_sFailure = "no program opens it";
    m_boxes.clear();
    EXPECT_EQ(Run(&KrMainFrmCommon::OnOpenLog, kCmdJobOpenLogRight), 0);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].find("\nCannot execute Log Viewer: no program opens it\n"), std::string::npos)
        << m_boxes[0];
}

} // namespace
