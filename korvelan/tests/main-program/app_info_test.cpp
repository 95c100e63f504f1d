// The App Info block of the log, and the job list saved after a change or its error put in
// front of the user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvelan/main-program/app-info.h"
#include "korvelan/tests/main-program/startup_support.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"

namespace NER::test {
namespace {

TEST(AppInfo, BlockOfSevenLinesWithTheProductAndTheSystem) {
    CStringW text(u"left over");
    LogAppInfo(text);
    const std::string block = Narrow(text);
    std::vector<std::string> lines;
    std::stringstream ss(block);
    for (std::string line; std::getline(ss, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u) << block;
    EXPECT_EQ(lines[0], "--- App Info ---");
    EXPECT_EQ(lines[2].rfind("Korvelan v.10.8.3.3 x64, built: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[4].rfind("OS ", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "IE: ") << "no browser engine of that name on this system";
    EXPECT_EQ(lines[6].rfind("Locale: ", 0), 0u);
    EXPECT_EQ(block.back(), '\n');
}

class SaveJobList : public StartupTest {};

// Saved: true and the file there. Not saved: false, and the error went to the user's box,
// which the unattended flag keeps from showing here (it is logged all the same).
TEST_F(SaveJobList, SavedOrTheErrorIsShown) {
    CKorvelanSettings& settings = KrSettings();
    const std::string good = m_profile + "/jobs.tic";
    settings.m_sJobListFile = Wide(good);
    NerMainLog().SetFolder(Wide(m_profile));
    NerMainLog().SetFileName(CStringW(u"save-test.log"));
    EXPECT_TRUE(KrSaveJobListOrShowError(CStringW(u"Created Job A")));
    EXPECT_TRUE(std::filesystem::exists(good));

    g_bUnattendedRunner = true;
    settings.m_sJobListFile = Wide(m_profile + "/no/such/folder/jobs.tic");
    EXPECT_FALSE(KrSaveJobListOrShowError(CStringW(u"Deleted Jobs")));
    g_bUnattendedRunner = false;
    NerMainLog().CloseFile(true);
    std::ifstream f(m_profile + "/save-test.log");
    std::stringstream log;
    log << f.rdbuf();
    EXPECT_NE(log.str().find("KrMsgBox: "), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("Runner Service Unattended Mode, return IDCANCEL"), std::string::npos);
    settings.m_sJobListFile.Empty();
}

} // namespace
} // namespace NER::test
