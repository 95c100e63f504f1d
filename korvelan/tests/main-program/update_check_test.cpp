// The update thread's loop on a test clock, its one-second rests stepped by the test: against
// the update-site stub over HTTPS, a table of the hive values, the policy and the option that
// allow or forbid the check, the machine's installer, the 8-hour window and the site's answers
// (requests made, LastUpdateCheck, the new-version location and the message to the main
// window); rounds two minutes apart over more than 8 hours with the daily log clean-up; and the
// frame's thread, started with its window and ended and joined by its teardown.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "korvelan/main-program/update-check.h"
#include "korvelan/main-window/version-bar.h"
#include "korvelan/tests/support/dialog_test_util.h"
#include "korvelan/tests/support/machine_policy.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/policies.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows/system/SafeRegKey.h"

namespace {

using korvelantest::S;

constexpr const char16_t* kKey = u"Software\\Nerin Systems\\Korvelan";
constexpr int64_t kNow = 1798000000; // 2026-12-23
constexpr int kRestSteps = 121;

int64_t g_now = kNow;
int g_steps = 0;
int g_stopAfter = kRestSteps;

int64_t TestClock() {
    return g_now;
}

// One second of rest: the clock moves on; the loop ends after the rounds asked for.
void TestRest() {
    ++g_now;
    if (++g_steps >= g_stopAfter)
        g_bKrMainFrameClosing.store(true);
}

DWORD ReadDword(HKEY root, const char16_t* name, DWORD absent = 0xFFFFFFFFu) {
    DWORD value = absent;
    NER::NerRegReadDword(value, root, kKey, name);
    return value;
}

void SetDword(HKEY root, const char16_t* name, int64_t value) {
    if (value < 0)
        NER::NerRegDeleteValue(root, kKey, name);
    else
        NER::NerRegWriteDword(static_cast<DWORD>(value), root, kKey, name);
}

void SetString(HKEY root, const char16_t* name, const std::string& value) {
    if (value.empty())
        NER::NerRegDeleteValue(root, kKey, name);
    else
        NER::NerRegWriteString(NER::NerUtf8ToWide(value.c_str()), root, kKey, name);
}

class UpdateCheckLoop : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        m_root = m_tls.Folder().Path("site");
        std::filesystem::create_directories(m_root);
        const testca::Issued leaf = m_tls.Issue("site", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
        std::string error;
        ASSERT_TRUE(m_site.Start("update_site.py", {"--root", m_root, "--cert", leaf.chain, "--key", leaf.key},
                                 &error))
            << error;
        NER::KrSetJobsClockForTesting(&TestClock);
        m_oldRest = NER::KrSetUpdateCheckRestStepForTesting(&TestRest);
        // The policies are read again as the cases change them: the administrator's root set
        // policy names the test CA, as it would name a company's.
        NER::NerRegWriteString(CStringW(u"TEST"), HKEY_LOCAL_MACHINE, NER::kKrPoliciesKey, u"SSLCustomRootCANames");
        m_window = MakeTop("main");
        NER::gui::test::Handlers()[NER::KrRegMsgs().m_uAutoUpdate] = [this](HWND, UINT, WPARAM wParam, LPARAM, LRESULT&) {
            m_posted.push_back(static_cast<int>(wParam));
            return true;
        };
    }
    void TearDown() override {
        NER::KrSetUpdateCheckRestStepForTesting(m_oldRest);
        NER::KrSetJobsClockForTesting(nullptr);
        NER::KrSetNewVersionLocation(CStringW());
        NER::NerRegDeleteValue(HKEY_LOCAL_MACHINE, NER::kKrPoliciesKey, u"SSLCustomRootCANames");
        korvelantest::SetMachinePolicy(u"NoAutoUpdate", false);
        NER::KrSettings().m_ProgOptions.m_bCheckNewVersion = true;
        NER::KrFileSysDone();
        g_bKrMainFrameClosing.store(false);
        m_site.Stop();
        GuiTest::TearDown();
    }
    std::string Url(const std::string& file) const {
        return "https://127.0.0.1:" + std::to_string(m_site.Port()) + "/" + file;
    }
    // The loop for that many rounds on the test's thread, then what it posted.
    std::vector<int> Run(int rounds) {
        g_steps = 0;
        g_stopAfter = rounds * kRestSteps;
        g_bKrMainFrameClosing.store(false);
        m_posted.clear();
        NER::KrUpdateCheckLoop(m_window);
        Pump();
        return m_posted;
    }
    // Ends the site; the version files it was asked for, each with its number of requests.
    std::map<std::string, int> Requests() {
        m_site.CloseInput();
        std::map<std::string, int> asked;
        std::string line;
        while (m_site.ReadLine(line, 10000)) {
            if (line.rfind("REQUEST /", 0) == 0)
                ++asked[line.substr(9, line.find('?') - 9)];
        }
        return asked;
    }

    tlstest::TlsEnvironment m_tls;
    testpeer::TestPeer m_site;
    std::string m_root;
    NER::KrUpdateCheckRestStep m_oldRest = nullptr;
    HWND m_window = nullptr;
    std::vector<int> m_posted;
};

TEST_F(UpdateCheckLoop, TheCheckFollowsTheHiveValuesThePolicyTheOptionAndTheWindow) {
    const std::string newer = "ver12n korvelan 10-8-2 10-8-3 10-9-0 2026-02-01 0 1 https://127.0.0.1/kr-10.9.0.pkg\n";
    const std::string quiet = "ver12n korvelan 10-8-2 10-8-3 10-9-0 2026-02-01 0 0 https://127.0.0.1/kr-10.9.0.pkg\n";
    const std::string current = "ver12n korvelan 10-8-3 10-9-0 10-8-3 2026-01-10 0 1 https://127.0.0.1/kr.pkg\n";
    const int64_t eightHours = 8 * 3600;
    const std::string pkg = "https://127.0.0.1/kr-10.9.0.pkg";
    struct Case {
        const char* what = "";
        std::string body = {};   // the version file; empty: none (the site answers 404)
        int64_t lastCheck = -1;  // LastUpdateCheck, seconds before now; -1 absent
        int64_t userOff = -1, machineOff = -1; // DisableAutoUpdate of the two hives
        bool policyOff = false;                // NoAutoUpdate
        bool optionOn = true;                  // CheckNewVersion
        int64_t serverUpdate = -1;             // ServerAutoUpdate
        std::string install = {};              // ServerAutoUpdateInstall
        int requests = 0;
        bool announced = false;
        std::string location = {};
        bool written = false; // LastUpdateCheck becomes now
    };
    const std::string inst = "/var/lib/korvelan/kr-10.9.0.pkg";
    const std::vector<Case> cases = {
        {.what = "never checked, a newer version", .body = newer, .requests = 1, .announced = true,
         .location = pkg, .written = true},
        {.what = "8 hours ago", .body = newer, .lastCheck = eightHours, .requests = 1, .announced = true,
         .location = pkg, .written = true},
        {.what = "a second less than 8 hours ago", .body = newer, .lastCheck = eightHours - 1},
        {.what = "the user turned the check off", .body = newer, .userOff = 1},
        {.what = "the user's value 0 allows it", .body = newer, .userOff = 0, .requests = 1, .announced = true,
         .location = pkg, .written = true},
        {.what = "the machine turned the check off", .body = newer, .machineOff = 7},
        {.what = "the policy", .body = newer, .policyOff = true},
        {.what = "the option", .body = newer, .optionOn = false},
        {.what = "a newer version the quiet check is not offered", .body = quiet, .requests = 1, .written = true},
        {.what = "up to date", .body = current, .requests = 1, .written = true},
        {.what = "no version file: tried again over the other transport", .requests = 2, .written = true},
        {.what = "the machine's installer", .body = newer, .serverUpdate = 1, .install = inst, .announced = true,
         .location = inst},
        {.what = "the machine's updates without an installer", .body = newer, .serverUpdate = 1},
        {.what = "the machine's installer while the check is off", .body = newer, .policyOff = true,
         .serverUpdate = 1, .install = inst},
        {.what = "another ServerAutoUpdate asks the site", .body = newer, .serverUpdate = 2, .install = inst,
         .requests = 1, .announced = true, .location = pkg, .written = true},
    };
    std::map<std::string, int> expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // A version file of the case's own, so that the site's log tells the cases apart.
        const std::string file = "v" + std::to_string(i) + ".txt";
        if (!c.body.empty())
            testutil::WriteAll(m_root + "/" + file, c.body);
        SetString(HKEY_LOCAL_MACHINE, NER::kKrCheckVersionUrl, Url(file));
        SetDword(HKEY_CURRENT_USER, u"LastUpdateCheck", c.lastCheck < 0 ? -1 : kNow - c.lastCheck);
        SetDword(HKEY_CURRENT_USER, u"DisableAutoUpdate", c.userOff);
        SetDword(HKEY_LOCAL_MACHINE, u"DisableAutoUpdate", c.machineOff);
        korvelantest::SetMachinePolicy(u"NoAutoUpdate", c.policyOff);
        NER::KrSettings().m_ProgOptions.m_bCheckNewVersion = c.optionOn;
        SetDword(HKEY_LOCAL_MACHINE, u"ServerAutoUpdate", c.serverUpdate);
        SetString(HKEY_LOCAL_MACHINE, u"ServerAutoUpdateInstall", c.install);
        NER::KrSetNewVersionLocation(CStringW());
        g_now = kNow;
        const DWORD before = ReadDword(HKEY_CURRENT_USER, u"LastUpdateCheck");

        EXPECT_EQ(Run(1), c.announced ? std::vector<int>{1} : std::vector<int>{});
        EXPECT_EQ(S(NER::KrGetNewVersionLocation()), c.location);
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"LastUpdateCheck"), c.written ? static_cast<DWORD>(kNow) : before);
        // The machine's installer is announced once: its value goes.
        const bool installKept = !c.install.empty() && !(c.serverUpdate == 1 && c.announced);
        CStringW sInstall;
        NER::NerRegReadString(sInstall, HKEY_LOCAL_MACHINE, kKey, u"ServerAutoUpdateInstall");
        EXPECT_EQ(!sInstall.IsEmpty(), installKept);
        if (c.requests > 0)
            expected[file] = c.requests;
    }
    SetDword(HKEY_CURRENT_USER, u"DisableAutoUpdate", -1);
    SetDword(HKEY_LOCAL_MACHINE, u"DisableAutoUpdate", -1);
    SetDword(HKEY_LOCAL_MACHINE, u"ServerAutoUpdate", -1);
    EXPECT_EQ(Requests(), expected);
}

TEST_F(UpdateCheckLoop, RoundsTwoMinutesApartAskOncePerWindowAndCleanTheLogsDaily) {
    testutil::WriteAll(m_root + "/v.txt",
                       "ver12n korvelan 10-8-3 10-9-0 10-8-3 2026-01-10 0 1 https://127.0.0.1/kr.pkg\n");
    SetString(HKEY_LOCAL_MACHINE, NER::kKrCheckVersionUrl, Url("v.txt"));
    SetDword(HKEY_CURRENT_USER, u"LastUpdateCheck", -1);
    SetDword(HKEY_CURRENT_USER, u"CleanUpTime", -1);
    g_now = kNow;
    // 240 rounds of 121 seconds: 8 hours and 4 minutes, so the window opens a second time.
    EXPECT_TRUE(Run(240).empty());
    EXPECT_EQ(g_now, kNow + 240 * kRestSteps);
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"LastUpdateCheck"), static_cast<DWORD>(kNow + 239 * kRestSteps))
        << "the second check comes in the first round at least 8 hours after the first";
    // The clean-up ran in the first round and stamped its day.
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"CleanUpTime"), static_cast<DWORD>(kNow));
    EXPECT_EQ(Requests(), (std::map<std::string, int>{{"v.txt", 2}}));
}

// The frame starts the thread with its window and its teardown ends and joins it.
class UpdateThreadOfTheFrame : public korvelantest::FrameTest {};

TEST_F(UpdateThreadOfTheFrame, TheWindowsCreationStartsItAndTheTeardownEndsIt) {
    NER::CMainFrameV10* frame = Start();
    ASSERT_NE(nullptr, frame);
    EXPECT_TRUE(frame->GetUpdateThread().IsRunning());
    EXPECT_FALSE(g_bKrMainFrameClosing.load());
    Stop();
    EXPECT_TRUE(g_bKrMainFrameClosing.load());
    // The frame's destructor reports a thread it was left to wait for.
    EXPECT_EQ(korvelantest::AssertTexts(), std::vector<std::string>{});
    g_bKrMainFrameClosing.store(false);
}

} // namespace
