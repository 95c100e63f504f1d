// The version check: the request prepared from the machine's values, the policy and the job
// list; the answer box's texts; the check by hand against the update-site stub over HTTPS with
// the test CA, its three boxes answered by a scripted responder and the download page it opens
// (web addresses only); no request without the update-site setting; and the Check for Updates
// command of the main window reaching the check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korvelan/main-program/version-check.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "korvelan/tests/support/dialog_test_util.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/registry.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/language.h"
#include "synclib/startup/policies.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows/system/NerAutoUpdate.h"
#include "windows/system/SafeRegKey.h"

namespace {

using korvelantest::S;

// The registry key of the machine values these tests write. The box texts expected when no update
// site is set spell out the same path.
constexpr const char16_t* kKey = u"Software\\Nerin Systems\\Korvelan";

// A null value deletes the policy, while an empty string is stored as an empty policy. The request
// table has a row for each, and both must give the product "korvelan".
void SetPolicyText(const char16_t* name, const char16_t* value) {
    if (value != nullptr)
        NER::NerRegWriteString(CStringW(value), HKEY_LOCAL_MACHINE, NER::kKrPoliciesKey, name);
    else
        NER::NerRegDeleteValue(HKEY_LOCAL_MACHINE, NER::kKrPoliciesKey, name);
    // Reloads after either branch, so that a removed policy takes effect as well as a written one.
    NER::KrLoadPolicies();
}

// An empty string deletes the value, so an empty address in the tables below stands for a setting
// that is absent, not for one that is present and blank.
void SetMachineString(const char16_t* name, const std::string& value) {
    if (value.empty())
        NER::NerRegDeleteValue(HKEY_LOCAL_MACHINE, kKey, name);
    else
        NER::NerRegWriteString(NER::NerUtf8ToWide(value.c_str()), HKEY_LOCAL_MACHINE, kKey, name);
}

// ServerAutoUpdateTest: -1 absent.
void SetTestSwitch(int value) {
    // Only a negative number deletes the value. 0 is stored as a real value, which keeps "absent"
    // and "switched off" two separate cases.
    if (value < 0)
        NER::NerRegDeleteValue(HKEY_LOCAL_MACHINE, kKey, u"ServerAutoUpdateTest");
    else
        NER::NerRegWriteDword(static_cast<DWORD>(value), HKEY_LOCAL_MACHINE, kKey, u"ServerAutoUpdateTest");
}

// Needs no site: the tests here only prepare a request from the registry and the job list and look
// at its fields and its query text.
class VersionCheckRequest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(jobstest::UseLocalFileSystems()); }
    void TearDown() override {
        // Null deletes the policy and reloads the rest, so the runner's product name does not
        // carry over into a later test.
        SetPolicyText(u"EnterpriseRunnerConfig", nullptr);
        NER::KrSettings().DeleteAllJobs();
        NER::KrFileSysDone();
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the registry writes
    // and jobs of a test all fall within its lifetime.
    jobstest::Profile m_profile{"kr-vercheck"};
};

TEST_F(VersionCheckRequest, TheProductLineVersionFileAndFactsFollowTheMachineValuesAndTheJobList) {
    struct Case {
        const char* what;
        const char16_t* runnerPolicy; // null: not set
        int testSwitch;               // ServerAutoUpdateTest, -1 absent
        std::string url, testUrl;     // the settings, empty: not set
        int jobs;
        const char* product;
        std::string expectedUrl;
    };
    // Two different addresses, so that expectedUrl tells which of the two settings was read.
    const std::string site = "https://updates.kr.test/korvelan-version.txt";
    const std::string testSite = "https://test-updates.kr.test/korvelan-version-test.txt";
    // The last row has the ordinary site set, the switch at 1 and no test site, and expects an
    // empty address: the switch selects a setting and does not fall back to the other one.
    const std::vector<Case> cases = {
        {"nothing set", nullptr, -1, site, testSite, 0, "korvelan", site},
        {"the test switch 0", nullptr, 0, site, testSite, 0, "korvelan", site},
        {"the test switch 1 reads the test file", nullptr, 1, site, testSite, 0, "korvelan", testSite},
        {"any switch but 0 reads the test file", nullptr, 7, site, testSite, 0, "korvelan", testSite},
        {"a runner for the job server", u"<EntepriseRunnerSettings>\n</EntepriseRunnerSettings>\n", -1, site,
         testSite, 0, "ccrunner", site},
        {"an empty runner policy", u"", -1, site, testSite, 0, "korvelan", site},
        {"two jobs are counted", nullptr, -1, site, testSite, 2, "korvelan", site},
        {"no update site", nullptr, -1, "", testSite, 0, "korvelan", ""},
        {"the test switch without a test site", nullptr, 1, site, "", 0, "korvelan", ""},
    };
    // Each row writes or deletes every input it depends on, so nothing is left over from the row
    // before and rows can be added or moved freely.
    for (const Case& c : cases) {
        SetPolicyText(u"EnterpriseRunnerConfig", c.runnerPolicy);
        SetTestSwitch(c.testSwitch);
        SetMachineString(NER::kKrCheckVersionUrl, c.url);
        SetMachineString(NER::kKrCheckVersionTestUrl, c.testUrl);
        // Without this the jobs would add up: the row after "two jobs are counted" expects a count
        // of 0 and would find 2.
        NER::KrSettings().DeleteAllJobs();
        for (int i = 0; i < c.jobs; ++i)
            jobstest::AddJob(NER::KrSettings(), jobstest::W("job " + std::to_string(i)));

        // A new object for each row, so that a product name or address left by the previous row
        // cannot satisfy the checks.
        CNerAutoUpdate update;
        NER::KrPrepareVersionCheck(update);
        EXPECT_EQ(std::string(update.m_sProductNameA.GetString()), c.product) << c.what;
        EXPECT_EQ(S(update.m_sCheckVersionUrl), c.expectedUrl) << c.what;
        // The running program's own version, 10.8.3. These three checks, the "v" key below and the
        // "You have version 10.8.3 installed" texts of the manual check have to change together
        // when the version does.
        EXPECT_EQ(update.m_request.m_version[0], 10) << c.what;
        EXPECT_EQ(update.m_request.m_version[1], 8) << c.what;
        EXPECT_EQ(update.m_request.m_version[2], 3) << c.what;
        // The note and the job count go out under the query's keys "n" and "c".
        const std::string query = S(update.BuildQuery());
        EXPECT_NE(query.find("&n=-----&"), std::string::npos) << c.what << ": " << query;
        // The "&" on both sides makes this a match of the whole value: "&c=2&" is not found in
        // "&c=20&".
        EXPECT_NE(query.find("&c=" + std::to_string(c.jobs) + "&"), std::string::npos)
            << c.what << ": " << query;
        // Compares up to the colon only; what follows the version in this key is left open.
        EXPECT_NE(query.find("&v=10-8-3:"), std::string::npos) << c.what << ": " << query;
    }
}

// Sets the fields of the update object by hand instead of asking a site, so each outcome can be
// checked with a version and date of the test's choosing.
TEST(VersionCheckAnswer, EachOutcomeHasItsTextAndIcon) {
    NER::KrRegisterBuiltInStrings();
    struct Case {
        const char* what;
        bool answered;
        bool newer;
        const char* date;
        const char* error;
        UINT type;
        std::string text;
    };
    // Only the failed request has the warning icon; the other outcomes have the information icon,
    // and all four are Yes/No questions. An empty release date puts the word "recently" where the
    // date would stand.
    const std::vector<Case> cases = {
        {"the request failed", false, false, "", "GetVersion failed: HTTP status 404",
         MB_YESNO | MB_ICONWARNING,
         "Cannot get version info:\nGetVersion failed: HTTP status 404\nWould you like to go to Web page "
         "with the latest Korvelan versions?"},
        {"a newer version", true, true, "2026-02-01", "", MB_YESNO | MB_ICONINFORMATION,
         "Version 10.9.1 released on 2026-02-01 is available for download.\nYou have version 10.8.3 "
         "installed.\nWould you like to download updated version?"},
        {"a newer version without a date", true, true, "", "", MB_YESNO | MB_ICONINFORMATION,
         "Version 10.9.1 released on recently is available for download.\nYou have version 10.8.3 "
         "installed.\nWould you like to download updated version?"},
        {"up to date", true, false, "2026-02-01", "", MB_YESNO | MB_ICONINFORMATION,
         "You have version 10.8.3 installed.\nYour version is up to date. Do you want to reinstall the same "
         "version?"},
    };
    for (const Case& c : cases) {
        CNerAutoUpdate update;
        update.m_request.m_version[0] = 10;
        update.m_request.m_version[1] = 8;
        update.m_request.m_version[2] = 3;
        // For an answered request this flag alone chooses between the offer and "up to date". The
        // offered version below is 10.9.1 in every row, and the up-to-date text must still not
        // mention it.
        update.m_bDoUpdate = c.newer;
        update.m_offeredVersion[0] = 10;
        update.m_offeredVersion[1] = 9;
        update.m_offeredVersion[2] = 1;
        update.m_sReleaseDate = c.date;
        // Starts at 0 in each row, so the type compared below is one the call has set for this
        // row.
        UINT type = 0;
        const CStringW text = NER::KrVersionAnswerText(update, c.answered, NER::NerUtf8ToWide(c.error), type);
        EXPECT_EQ(S(text), c.text) << c.what;
        EXPECT_EQ(type, c.type) << c.what;
    }
}

// The boxes shown, each as "<icon>: <text>", answered in turn from the script; a box beyond the
// script is cancelled.
struct BoxScript {
    std::vector<int> answers;
    size_t next = 0;
    std::vector<std::string> met;
};
// A global because a hook procedure gets no parameter for the caller's data. It points to a local
// of WithBoxes and is null outside it, in which case the hook only passes the call on.
BoxScript* g_script = nullptr;

// Tells the icon by comparing handles, which relies on LoadIconW giving the same handle each time
// for the same stock icon. A box without an image and an image without an icon both give "none".
std::string IconOf(NER::CNerMsgBoxDlg* box) {
    HICON icon = box->GetIconImage() != nullptr ? box->GetIconImage()->GetIcon() : nullptr;
    if (icon == nullptr)
        return "none";
    if (icon == LoadIconW(nullptr, IDI_HAND))
        return "error";
    if (icon == LoadIconW(nullptr, IDI_EXCLAMATION))
        return "warning";
    if (icon == LoadIconW(nullptr, IDI_ASTERISK))
        return "information";
    return "other";
}

// Runs inside the message loop of the modal box, which is how a box gets answered while the code
// that opened it is still waiting. With the script {IDYES}, the first box gets IDYES and next
// becomes 1; a second box finds no answer left and gets IDCANCEL. The posted WM_NULL gives the
// loop another message, so the hook is called again even if nothing else arrives.
LRESULT AnswerScripted(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_DIALOGBOX && g_script != nullptr) {
        if (NER::CNerMsgBoxDlg* box = NER::KrGetShownMsgBox()) {
            // Read before EndDialog, while the box is still shown and has its text and icon.
            g_script->met.push_back(IconOf(box) + ": " + korvelantest::MsgBoxText(box));
            const int answer =
                g_script->next < g_script->answers.size() ? g_script->answers[g_script->next++] : IDCANCEL;
            ::EndDialog(box->m_hWnd, answer);
        }
        ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// Runs the action with the script answering its boxes; gives the boxes met.
template <class F>
std::vector<std::string> WithBoxes(std::vector<int> answers, F action) {
    BoxScript script;
    script.answers = std::move(answers);
    // Set before the hook is installed and cleared after it is removed, so the hook cannot meet a
    // pointer to a script that is gone.
    g_script = &script;
    // The hook covers this thread only, so the action has to show its boxes on the thread that
    // called WithBoxes.
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &AnswerScripted, nullptr, ::NerPlatformThreadId());
    action();
    UnhookWindowsHookEx(hook);
    g_script = nullptr;
    return script.met;
}

class ManualVersionCheck : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        NER::KrRegisterBuiltInStrings();
        // Addresses the check opens are recorded here instead of starting a browser.
        NER::KrSetProgramStarterForTesting(&m_starter);
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        m_root = m_tls.Folder().Path("site");
        std::filesystem::create_directories(m_root);
        // The default download page stays on this computer too.
        NER::NerRegWriteString(CStringW(u"127.0.0.1"), HKEY_LOCAL_MACHINE, kKey, NER::kKrWebSiteHostValue);
        const testca::Issued leaf = m_tls.Issue("site", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
        std::string error;
        ASSERT_TRUE(m_site.Start("update_site.py",
                                 {"--root", m_root, "--cert", leaf.chain, "--key", leaf.key}, &error))
            << error;
    }
    void TearDown() override {
        // Unregistered here because the starter is a member of this fixture and is destroyed soon
        // after TearDown.
        NER::KrSetProgramStarterForTesting(nullptr);
        m_site.Stop();
        GuiTest::TearDown();
    }
    // The port is taken from the running site, so an address can be built only after SetUp has
    // started it.
    std::string Url(const std::string& file) const {
        return "https://127.0.0.1:" + std::to_string(m_site.Port()) + "/" + file;
    }
    // The version file, or none (the site answers 404).
    void Serve(const std::string& file, const char* body) {
        const std::string path = m_root + "/" + file;
        // Removing a file that does not exist is no error, so a null body leaves no file whatever
        // was served before.
        std::filesystem::remove(path);
        if (body != nullptr)
            testutil::WriteAll(path, body);
    }
    // The next request the site logged.
    std::string NextRequest() {
        std::string line;
        while (m_site.ReadLine(line, 10000)) {
            // Drops the 8 characters of "REQUEST ", so "REQUEST /korvelan-version.txt?aaa=1" gives
            // "/korvelan-version.txt?aaa=1". Other lines the site prints are skipped, and "(none)"
            // cannot match an expected path, since those begin with a slash.
            if (line.rfind("REQUEST ", 0) == 0)
                return line.substr(8);
        }
        return "(none)";
    }
    // Ends the site and counts the requests it logged that were not read yet.
    int RequestsLeft() {
        // This has to be a test's last use of the site. Lines taken by NextRequest are already
        // consumed, so 0 means that no request came beyond the expected ones.
        m_site.CloseInput();
        int n = 0;
        std::string line;
        while (m_site.ReadLine(line, 10000))
            n += line.rfind("REQUEST ", 0) == 0 ? 1 : 0;
        return n;
    }
    // The check must return 0 whatever the answer and outcome; the tests tell the outcomes apart
    // by the boxes, the opened addresses and the site's log.
    std::vector<std::string> Check(std::vector<int> answers) {
        return WithBoxes(std::move(answers), [this] { EXPECT_EQ(0, NER::KrCheckNewVersionNow(m_owner)); });
    }

    tlstest::TlsEnvironment m_tls;
    testpeer::TestPeer m_site;
    std::string m_root;
    korvelantest::CRecordingStarter m_starter;
    HWND m_owner = nullptr;
};

TEST_F(ManualVersionCheck, TheSitesAnswerIsToldInOneBoxAndYesOpensTheDownloadPage) {
    // The box shows 10-9-0 as "10.9.0" together with the date, and Yes opens the address at the
    // end. The 0 just before the address is what keeps the update thread from announcing a
    // version; the check by hand offers it all the same.
    const std::string newer =
        "ver12n korvelan 10-8-2 10-8-3 10-9-0 2026-02-01 0 0 https://127.0.0.1/kr-10.9.0.pkg\n";
    const std::string told =
        "information: Version 10.9.0 released on 2026-02-01 is available for download.\nYou "
        "have version 10.8.3 installed.\nWould you like to download updated version?";
    const std::string upToDate =
        "information: You have version 10.8.3 installed.\nYour version is up to date. Do "
        "you want to reinstall the same version?";
    struct Case {
        const char* what;
        std::string body; // empty: no version file
        bool testSite;    // ServerAutoUpdateTest set: the test site's file is read
        int answer;
        std::vector<std::string> boxes;
        std::vector<std::string> opened;
        int requests = 1; // a failed request is tried again over the system's HTTP service
    };
    // A file with only another product's line counts as up to date. With no file, Yes opens the
    // page on the host SetUp wrote to the registry. In the last row the single scripted answer
    // goes to the offer, and the error box that follows is cancelled.
    const std::vector<Case> cases = {
        {"a newer version, Yes", newer, false, IDYES, {told}, {"https://127.0.0.1/kr-10.9.0.pkg"}},
        {"a newer version, No", newer, false, IDNO, {told}, {}},
        {"a newer version, the box closed", newer, false, IDCANCEL, {told}, {}},
        {"the running version: Yes reinstalls it",
         "ver12n korvelan 10-8-3 10-9-0 10-8-3 2026-01-10 0 0 https://127.0.0.1/kr-10.8.3.pkg\n",
         false,
         IDYES,
         {upToDate},
         {"https://127.0.0.1/kr-10.8.3.pkg"}},
        {"only another product's line",
         "ver12n KrServer 10-8-2 10-8-3 10-9-0 2026-02-01 0 1\n",
         false,
         IDNO,
         {upToDate},
         {}},
        {"the test site's file", newer, true, IDYES, {told}, {"https://127.0.0.1/kr-10.9.0.pkg"}},
        {"no version file: Yes goes to the download page",
         "",
         false,
         IDYES,
         {"warning: Cannot get version info:\nGetVersion failed: Not Found by server; WinInet: Not Found by "
          "server\nWould you like to go to Web page with the latest Korvelan versions?"},
         {"https://127.0.0.1/download"},
         2},
        {"a download address that is no web address is not opened",
         "ver12n korvelan 10-8-2 10-8-3 10-9-0 2026-02-01 0 0 file:///tmp/kr-not-a-page.sh\n",
         false,
         IDYES,
         {told, "error: Cannot start download: not a web address: file:///tmp/kr-not-a-page.sh"},
         {}},
    };
    // Both addresses stay set for the whole table, so the switch alone decides which file is read.
    SetMachineString(NER::kKrCheckVersionUrl, Url("korvelan-version.txt"));
    SetMachineString(NER::kKrCheckVersionTestUrl, Url("korvelan-version-test.txt"));
    for (const Case& c : cases) {
        const std::string file = c.testSite ? "korvelan-version-test.txt" : "korvelan-version.txt";
        // Both files go before one is written, so a check that reads the wrong address gets a 404
        // and shows the warning box instead of the expected one.
        Serve("korvelan-version.txt", nullptr);
        Serve("korvelan-version-test.txt", nullptr);
        Serve(file, c.body.empty() ? nullptr : c.body.c_str());
        SetTestSwitch(c.testSite ? 1 : -1);
        m_starter.opened.clear();
        EXPECT_EQ(Check({c.answer}), c.boxes) << c.what;
        EXPECT_EQ(m_starter.opened, c.opened) << c.what;
        // Takes exactly the number of requests the row expects. An extra one would be read by the
        // next row, or remain for the count after the loop.
        for (int i = 0; i < c.requests; ++i)
            EXPECT_EQ(NextRequest().rfind("/" + file + "?aaa=", 0), 0u) << c.what;
    }
    EXPECT_EQ(RequestsLeft(), 0) << "one request a check";
}

TEST_F(ManualVersionCheck, WithoutTheUpdateSiteSettingNothingIsAsked) {
    // A newer version is on offer at the ordinary address, so a check that wrongly went there
    // would show the offer box and leave a request in the log.
    Serve("korvelan-version.txt",
          "ver12n korvelan 10-8-2 10-8-3 10-9-0 2026-02-01 0 0 https://127.0.0.1/kr.pkg\n");
    struct Case {
        const char* what;
        bool testSite;
        const char* setting;
    };
    const Case cases[] = {
        {"no update site", false, "CheckVersionUrl"},
        {"the test switch without a test site", true, "CheckVersionTestUrl"},
    };
    // The ordinary site is set for the second case: the switch must not fall back to it.
    for (const Case& c : cases) {
        // The first case deletes the ordinary address. The second sets it and leaves the test
        // address unwritten, and the message must then name "CheckVersionTestUrl".
        SetMachineString(NER::kKrCheckVersionUrl, c.testSite ? Url("korvelan-version.txt") : std::string());
        SetTestSwitch(c.testSite ? 1 : -1);
        m_starter.opened.clear();
        const std::vector<std::string> expected = {
            std::string(
                "warning: Cannot get version info:\nthe update site is not set: the machine setting \"") +
            c.setting +
            "\" under Software\\Nerin Systems\\Korvelan names it\nWould you like to go to Web page with "
            "the latest Korvelan versions?"};
        EXPECT_EQ(Check({IDNO}), expected) << c.what;
        EXPECT_TRUE(m_starter.opened.empty()) << c.what;
    }
    EXPECT_EQ(RequestsLeft(), 0);
}

TEST_F(ManualVersionCheck, TheDownloadPageOpensOnlyWebAddresses) {
    struct Case {
        const char* address;
        bool opened;
    };
    const Case cases[] = {
        {"https://127.0.0.1/kr.pkg", true},
        {"HTTP://127.0.0.1/korvelan-setup.exe", true},
        {"file:///usr/bin/xterm", false},
        {"/tmp/korvelan-setup.exe", false},
        {"javascript:alert(1)", false},
        {"httpx://127.0.0.1/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        m_starter.opened.clear();
        // IDOK is there for the error box; when the address is opened, no box appears and the
        // answer stays unused.
        const std::vector<std::string> boxes =
            WithBoxes({IDOK}, [&] { NER::KrOpenDownloadPage(m_owner, NER::NerUtf8ToWide(c.address)); });
        if (c.opened) {
            // The address reaches the starter unchanged, with "HTTP" still in capitals.
            EXPECT_EQ(m_starter.opened, std::vector<std::string>{c.address}) << c.address;
            EXPECT_TRUE(boxes.empty()) << c.address;
        } else {
            EXPECT_TRUE(m_starter.opened.empty()) << c.address;
            EXPECT_EQ(boxes,
                      std::vector<std::string>{
                          std::string("error: Cannot start download: not a web address: ") + c.address})
                << c.address;
        }
    }
}

// A starter that cannot open anything.
struct CFailingStarter : NER::IKrProgramStarter {
    // The reason set here has to appear word for word at the end of the error box.
    bool Open(const CStringW&, const char16_t*, CStringW& sErr) override {
        sErr = u"no program opens https addresses";
        return false;
    }
    bool Start(const CStringW&, const CNerArray<CStringW>&, const CNerArray<CStringW>&, CStringW&) override {
        return false;
    }
};

TEST_F(ManualVersionCheck, APageThatCannotBeOpenedIsReported) {
    CFailingStarter failing;
    // Replaces the recording starter that SetUp registered. The address used is a proper web
    // address, so the failure can come only from the starter.
    NER::KrSetProgramStarterForTesting(&failing);
    const std::vector<std::string> boxes =
        WithBoxes({IDOK}, [&] { NER::KrOpenDownloadPage(m_owner, u"https://127.0.0.1/kr.pkg"); });
    EXPECT_EQ(boxes,
              std::vector<std::string>{"error: Cannot start download: no program opens https addresses"});
}

class CheckForUpdatesCommand : public korvelantest::FrameTest {};

TEST_F(CheckForUpdatesCommand, TheMenuCommandRunsTheCheckOverTheFrame) {
    Start();
    // SendMessageW returns only after the command's handler has finished, so the box is shown and
    // answered while the hook of WithBoxes is still in place.
    std::vector<std::string> boxes =
        WithBoxes({IDNO}, [&] { ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(1104, 0), 0); });
    // The frame's profile sets no update site.
    ASSERT_EQ(boxes.size(), 1u);
    // Compares the beginning only, which is enough to show that the command reached the check; the
    // full text is covered by WithoutTheUpdateSiteSettingNothingIsAsked.
    EXPECT_EQ(boxes[0].rfind("warning: Cannot get version info:\nthe update site is not set", 0), 0u)
        << boxes[0];
}

} // namespace
