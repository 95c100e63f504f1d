// The engine's messages as krcli's sink names what they point to: switches where the window
// program names its menus, and the job's own log files where a run of similar lines is cut
// short on the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "krcli/cl-progress.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/sync-texts.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/run-flags.h"

namespace {

std::string Utf8(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), a.GetLength());
}

class ConsoleTexts : public ::testing::Test {
protected:
    void SetUp() override {
        (void)KrcliProgress(); // krcli's console hooks
        NER::KrSyncLibAddTexts();
        m_root =
            std::filesystem::temp_directory_path() / ("krcli-console-texts-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_root / "left");
        std::filesystem::create_directories(m_root / "right");
        m_stamp = NER::g_bLogStamp.load();
        NER::g_bLogStamp = false;
    }
    void TearDown() override {
        NER::g_bLogStamp = m_stamp;
        std::filesystem::remove_all(m_root);
    }
    // The job's two logs in folders of the test.
    void PlaceLogs(CSyncJobFromList& job) {
        job.m_sides[0].m_log.SetFolder(NER::NerUtf8ToWide((m_root / "left").c_str()));
        job.m_sides[0].m_log.SetFileName(u"job-left.log");
        job.m_sides[1].m_log.SetFolder(NER::NerUtf8ToWide((m_root / "right").c_str()));
        job.m_sides[1].m_log.SetFileName(u"job-right.log");
    }
    std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path m_root;
    bool m_stamp = true;
};

TEST_F(ConsoleTexts, SettingsAreNamedByTheirSwitches) {
    ClProgress sink;
    const struct {
        NER::KrSettingRef which;
        const char* text;
    } cases[] = {
        {NER::KrSettingRef::LinksDrillDown, "the job switch /links=drill-down"},
        {NER::KrSettingRef::CreateFolderIfNotFound, "the job switch /create-if-not-found=yes"},
        {NER::KrSettingRef::LimitChanges,
         "The job switch /limit-changes=<percent> sets the limit (100 lifts it)."},
    };
    for (const auto& c : cases) {
        const std::string text = Utf8(sink.NameOfSetting(c.which));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.find("->"), std::string::npos) << "a menu of the window program: " << text;
    }
}

// The runner program shares the sink and has no console: its hooks name no switches, and the
// messages keep the window program's menus.
TEST_F(ConsoleTexts, TheRunnerProgramKeepsTheMenus) {
    struct RunnerHooks : NER::KrRunnerSinkHooks {
    } runner;
    NER::KrRunnerSinkHooks* const krcli = NER::KrGetRunnerSinkHooks();
    NER::KrSetRunnerSinkHooks(&runner);
    ClProgress sink;
    EXPECT_EQ(Utf8(sink.NameOfSetting(NER::KrSettingRef::LinksDrillDown)),
              "Job -> Options -> Advanced -> Links -> Drill Down");
    EXPECT_EQ(Utf8(sink.NameOfSetting(NER::KrSettingRef::CreateFolderIfNotFound)), "");
    NER::KrSetRunnerSinkHooks(krcli);
    EXPECT_EQ(Utf8(sink.NameOfSetting(NER::KrSettingRef::LinksDrillDown)),
              "the job switch /links=drill-down");
}

// Seven like lines: five on the console, then the summary that names the job's two logs, which
// hold every line.
TEST_F(ConsoleTexts, AFoldNamesTheJobLogsThatHoldEveryLine) {
    CSyncJobFromList job;
    PlaceLogs(job);
    ClProgress sink(&job);
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 7; ++i)
        sink.AddLogLine(2, 77, u"Copy New 'a' -> 'b'\n");
    sink.AddLogLine(2, 78, u"other\n");
    const std::string console = ::testing::internal::GetCapturedStdout();
    job.m_sides[0].m_log.CloseFile(false);
    job.m_sides[1].m_log.CloseFile(false);
    const std::string left = (m_root / "left" / "job-left.log").string();
    const std::string right = (m_root / "right" / "job-right.log").string();
    EXPECT_NE(console.find("... and 2 more similar log lines are skipped here (the job's logs " + left +
                           " and " + right + " hold all of them)\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("Job ->"), std::string::npos) << console;
    for (const std::string& log : {left, right}) {
        const std::string text = Read(log);
        size_t lines = 0;
        for (size_t at = text.find("Copy New"); at != std::string::npos; at = text.find("Copy New", at + 1))
            ++lines;
        EXPECT_EQ(lines, 7u) << log << ":\n" << text;
    }
}

} // namespace
