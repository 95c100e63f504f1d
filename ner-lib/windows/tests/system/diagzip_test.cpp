// The diagnostic zip: the registration table, the entry names, the system text read from a
// fixture root, and the zip of a registered folder that holds logs beside the account list,
// the settings, a token cache and a key file, of which only the recent logs may go in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "portable/system/ner-number.h"
#include "portable/tests/support/test_util.h"
#include "windows/system/NerDiagZip.h"
#include "windows/tests/support/crash_test_util.h"

using testutil::A;
using testutil::U;

namespace {

std::string N(const CStringW& s) {
    return A(NER::NerPathToNative(s));
}

void SetAge(const std::string& path, int64_t seconds) {
    struct utimbuf times {};
    times.actime = times.modtime = static_cast<time_t>(std::time(nullptr) - seconds);
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

class Recorder : public INerDiagnosticProgress {
public:
    void SetStepText(const CStringW& sText) override { steps.push_back(N(sText)); }
    std::vector<std::string> steps;
};

class DiagZip : public testing::Test {
protected:
    void SetUp() override { NerClearDiagnosticPathsForTests(); }
    void TearDown() override {
        NerClearDiagnosticPathsForTests();
        NerSetDiagnosticAppInfo(CStringW());
    }
};

TEST_F(DiagZip, RegistrationKeepsOnePathPerSpellingAndAtMostTheSlots) {
    NerAddDiagnosticPath(u"C:\\Logs");
    NerAddDiagnosticPath(u"c:/logs");
    NerAddDiagnosticPath(u"/var/log/KR");
    NerAddDiagnosticPath(u"/var/log/kr");
    ASSERT_EQ(NerDiagnosticPathCount(), 2);
    EXPECT_EQ(U(NerDiagnosticPath(0)), u"C:/Logs");
    EXPECT_EQ(U(NerDiagnosticPath(1)), u"/var/log/KR");

    NerClearDiagnosticPathsForTests();
    NerAddDiagnosticPath(CStringW(u'a', 3000));
    EXPECT_EQ(NerDiagnosticPath(0).GetLength(), kNerDiagnosticPathMax);
    for (int i = 0; i < kNerDiagnosticPathSlots + 5; ++i) {
        CStringW path;
        path.Format(u"/logs/%d", i);
        NerAddDiagnosticPath(path);
    }
    EXPECT_EQ(NerDiagnosticPathCount(), kNerDiagnosticPathSlots);
    EXPECT_EQ(U(NerDiagnosticPath(kNerDiagnosticPathSlots - 1)), u"/logs/248");
}

TEST_F(DiagZip, EntryNamesAndWhatCountsAsALog) {
    const struct {
        const char16_t* path;
        const char16_t* entry;
    } names[] = {
        {u"C:/Users/A/Logs/kr.log", u"C-Users-A-Logs-kr.log"},
        {u"/home/a/.local/state/kr.log", u"-home-a-.local-state-kr.log"},
        {u"krtp://host/x.log", u"krtp-host-x.log"},
        {u"a\\b:c", u"a-b-c"},
    };
    for (const auto& c : names)
        EXPECT_EQ(U(NerDiagnosticEntryName(c.path)), c.entry) << N(c.path);

    const struct {
        const char16_t* name;
        bool log;
    } kinds[] = {
        {u"/srv/kr_20261228.log", true}, {u"/srv/SERVER.LOG", true},  {u"/srv/users.tix", false},
        {u"/srv/settings.tix", false},   {u"/srv/kr.key", false},     {u"/srv/.log", false},
        {u"/srv/tokens.log.tix", false}, {u"/srv/log/readme", false},
    };
    for (const auto& c : kinds)
        EXPECT_EQ(NerIsDiagnosticLogFile(c.name), c.log) << N(c.name);
}

TEST_F(DiagZip, SystemTextFromAFixtureRoot) {
    testutil::TempFolder root("kr-diagroot");
    std::filesystem::create_directories(root.Path("etc"));
    std::filesystem::create_directories(root.Path("proc/self"));
    testutil::WriteAll(root.Path("etc/os-release"), "NAME=Fixture\nPRETTY_NAME=\"Fixture Linux 9\"\n");
    testutil::WriteAll(root.Path("proc/meminfo"), "MemTotal:       4000 kB\nMemFree:         500 kB\n"
                                                  "MemAvailable:   1000 kB\nSwapTotal:      2000 kB\n"
                                                  "SwapFree:       1500 kB\nCommitLimit:    6000 kB\n"
                                                  "Committed_AS:   2500 kB\n");
    testutil::WriteAll(root.Path("proc/self/mountinfo"), "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                                                         "23 22 0:5 / /proc rw - proc proc rw\n");
    CStringW text;
    NerAppendSystemInfoFrom(text, root.W());
    const std::string s = N(text);
    auto bytes = [](int64_t kb) { return N(NerFormatInt64(kb * 1024)); };
    const std::vector<std::string> lines = {
        "--- System Info ---\r\nKernel: Linux ",
        "Distribution: Fixture Linux 9\r\n",
        "--- System Disk Info ---\r\nDisk of ",
        "Volume / (ext4): avail=",
        "--- Memory Info ---\r\nMemory is in use: 75 percent.\r\n",
        "Physical memory: " + bytes(1000) + " free out of " + bytes(4000) + " total bytes.\r\n",
        "Paging file: " + bytes(1500) + " free out of " + bytes(2000) + " total bytes.\r\n",
        "Virtual memory: " + bytes(3500) + " free out of " + bytes(6000) + " total bytes.\r\n",
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = s.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << s;
        at = found + line.size();
    }
    // The proc file system has no blocks: not a volume.
    EXPECT_EQ(s.find("Volume /proc"), std::string::npos) << s;
}

TEST_F(DiagZip, OnlyRecentLogsOfTheRegisteredPathsGoIn) {
    testutil::TempFolder folder("kr-diagzip");
    const std::string data = folder.Path("data");
    std::filesystem::create_directories(data);
    const std::vector<std::string> planted = {"kr_today.log", "kr_old.log",   "users.tix",   "settings.tix",
                                              "server.key",   "tokens.cache", "account.tix", "kr_week.LOG"};
    for (const std::string& name : planted)
        testutil::WriteAll(data + "/" + name, "content of " + name + "\n");
    SetAge(data + "/kr_old.log", 16 * 86400);
    SetAge(data + "/kr_week.LOG", 7 * 86400);
    std::filesystem::create_directories(data + "/sub");
    testutil::WriteAll(data + "/sub/deep.log", "below\n");
    // A registered file is taken whatever its age, but a registered settings file never.
    const std::string single = folder.Path("ancient.log");
    testutil::WriteAll(single, "years ago\n");
    SetAge(single, 5 * 365 * 86400);
    testutil::WriteAll(folder.Path("settings.tix"), "secret\n");
    testutil::WriteAll(folder.Path("crash.txt"), "the crash text\n");

    NerAddDiagnosticPath(folder.W("data"));
    NerAddDiagnosticPath(folder.W("ancient.log"));
    NerAddDiagnosticPath(folder.W("settings.tix"));
    NerAddDiagnosticPath(folder.W("missing"));
    NerSetDiagnosticAppInfo(u"Computer: Büro-\u4e2d\nVersion 1\r\n");

    Recorder progress;
    CStringW sErr;
    const std::string zip = folder.Path("diag.zip");
    ASSERT_TRUE(
        NerCreateDiagnosticZip(&progress, folder.W("diag.zip"), folder.W("crash.txt"), u"minidump.txt", sErr))
        << N(sErr);
    std::string out;
    EXPECT_EQ(crashtest::RunCommand("unzip -t '" + zip + "'", out), 0) << out;

    auto entry = [&](const std::string& path) {
        return N(NerDiagnosticEntryName(NER::NerPathFromNative(path.c_str())));
    };
    const std::set<std::string> expected = {"_sysinfo.txt", "minidump.txt", entry(data + "/kr_today.log"),
                                            entry(data + "/kr_week.LOG"), entry(single)};
    EXPECT_EQ(crashtest::ZipEntries(zip), expected);
    EXPECT_EQ(NerDiagnosticFileCount(), 3);
    EXPECT_EQ(NerDiagnosticAddedCount(), 3);

    ASSERT_EQ(crashtest::RunCommand("unzip -p '" + zip + "' _sysinfo.txt", out), 0);
    EXPECT_EQ(out.rfind("Computer: B\xfcro-?\r\nVersion 1\r\n--- System Info ---\r\n", 0), 0u)
        << out.substr(0, 80);
    for (size_t i = out.find('\n'); i != std::string::npos; i = out.find('\n', i + 1))
        ASSERT_TRUE(i > 0 && out[i - 1] == '\r') << "bare line feed at " << i;
    EXPECT_NE(out.find("--- Processes Info ---\r\nOur Module: Path="), std::string::npos);
    ASSERT_EQ(crashtest::RunCommand("unzip -p '" + zip + "' minidump.txt", out), 0);
    EXPECT_EQ(out, "the crash text\n");

    ASSERT_GE(progress.steps.size(), 7u);
    EXPECT_EQ(progress.steps.front(), "---creating zip file---");
    EXPECT_EQ(progress.steps[1], "_sysinfo.txt");
    EXPECT_EQ(progress.steps[2], "Adding file:\n" + folder.Path("crash.txt"));
    EXPECT_EQ(progress.steps[5].substr(0, 5), "100%:");
    EXPECT_EQ(progress.steps[3].substr(0, 5), "33%: ");
    EXPECT_EQ(progress.steps.back(), "---closing zip file---");
}

TEST_F(DiagZip, PercentOfTheThirdOfFourAndTheUncreatableZip) {
    testutil::TempFolder folder("kr-diagpct");
    for (int i = 1; i <= 4; ++i) {
        const std::string path = folder.Path("f" + std::to_string(i) + ".log");
        testutil::WriteAll(path, "x");
        NerAddDiagnosticPath(NER::NerPathFromNative(path.c_str()));
    }
    Recorder progress;
    NerAddDiagnosticFiles(&progress, nullptr, true);
    NerAddDiagnosticFiles(&progress, nullptr, false);
    ASSERT_EQ(progress.steps.size(), 4u);
    EXPECT_EQ(progress.steps[2], "75%: " + folder.Path("f3.log"));

    CStringW sErr;
    EXPECT_FALSE(
        NerCreateDiagnosticZip(nullptr, folder.W("no/such/folder.zip"), CStringW(), CStringW(), sErr));
    EXPECT_EQ(N(sErr), "cannot open ZIP file " + folder.Path("no/such/folder.zip"));
}

} // namespace
