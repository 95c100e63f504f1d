// The runner set-up wizard, headless over a private profile, a private server folder, a
// private account database and the fake service back end: what LoadSettings takes from the
// online account's bookmark and the server's account of it, the save's steps with the unit they
// leave and the texts they show (the other-account question answered both ways, each failing
// step), the whole run through KrShowRunnerSetupWizard, and the wizard's elements against their
// golden dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "korvelan/options/runner-setup.h"
#include "korvelan/tests/options/runner_setup_fake.h"
#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/dialog_test_util.h"
#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/errors.h"
#include "platform/users.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-user.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_util.h"
#include "synclib/setup/elevated-setup.h"
#include "synclib/setup/runner-services.h"
#include "synclib/startup/language.h"
#include "windows-gui/tests/ui-dump/dump_golden_support.h"

namespace {

using korvelantest::S;
using runnersetuptest::Unit;

// The trace file is named before the first trace line opens it.
const std::string& g_traceFile = testutil::TraceFile();

// The length is passed along instead of being found by a terminating zero, and the bytes are read
// as UTF-8.
CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(CStringA(s.c_str(), static_cast<int>(s.size())));
}

// Every box shown over the wizard is answered with g_answer; the texts of its parts are kept.
std::vector<std::string> g_boxes;
// The button ID that ends each box. SetUp puts it back to IDYES, so a No chosen in one test does
// not reach the next.
int g_answer = IDYES;

// The wizard whose boxes are answered: the owner of a modal box hears WM_ENTERIDLE while the
// box waits.
class CAnsweringRunnerSetup : public KrRunnerSetup {
public:
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        // WM_ENTERIDLE also comes for menus, with MSGF_MENU in wParam; with MSGF_DIALOGBOX, lParam
        // is the box's window. The text is read before EndDialog, while the box's parts still
        // exist.
        if (uMsg == WM_ENTERIDLE && wParam == MSGF_DIALOGBOX) {
            HWND box = reinterpret_cast<HWND>(lParam);
            g_boxes.push_back(korvelantest::BoxText(box));
            ::EndDialog(box, g_answer);
            // The message counts as handled here, so the wizard's own message map does not see it;
            // everything else goes on to the base class.
            lResult = 0;
            return TRUE;
        }
        return KrRunnerSetup::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }
};

// The message pane's texts since the trace had that size, each as "text" or "error: text".
std::vector<std::string> PaneSince(size_t from) {
    // The start has to be a size measured earlier on this same file, as in Save: substr throws
    // std::out_of_range for a position beyond the end.
    const std::string log = testutil::ReadAll(g_traceFile).substr(from);
    // The text runs up to the newline, so a trace line that is not ended yet does not match. For
    // example bErr=1 text=No unit gives "error: No unit", and bErr=0 text=Done gives "Done".
    static const std::regex line("CNerWizard::ShowState: bErr=([01]) text=([^\n]*)\n");
    std::vector<std::string> out;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        out.push_back(((*it)[1] == "1" ? "error: " : "") + (*it)[2].str());
    return out;
}

// Each test gets its own folders, accounts and fake services, but the file server model, the
// account files, the program folder and the service back end belong to the whole process, so SetUp
// points them at this test's data. A test calls Open, then Save or a look at the wizard's fields,
// and reads what became of the units through UnitOf, Exists or Changes.
class RunnerSetup : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        KrRegisterBuiltInStrings();
        // carl gets an account line below but no directory, and zed appears in neither file; the
        // test of the failing steps needs both kinds.
        for (const char* home : {"alice", "bert"})
            std::filesystem::create_directories(m_folder.Path(home));
        // WriteOnlineBookmark saves into this folder.
        std::filesystem::create_directories(m_folder.Path("profile/Bookmarks"));
        const std::string passwd = m_folder.Path("passwd"), group = m_folder.Path("group");
        // carl's home is gone.
        testutil::WriteAll(passwd,
                           "alice:x:1001:1001:Alice Liddell:" + m_folder.Path("alice") + ":/bin/sh\n" +
                               "bert:x:1002:1002:Bert Bobbins:" + m_folder.Path("bert") + ":/bin/sh\n" +
                               "carl:x:1003:1003::" + m_folder.Path("carl") + ":/bin/sh\n");
        testutil::WriteAll(group, "alice:x:1001:\nbert:x:1002:\ncarl:x:1003:\n");
        NerSetAccountFilesForTesting(passwd.c_str(), group.c_str());
        // The command line expected of a new unit begins with this folder:
        // "/opt/korvelan/bin/krcli".
        KrSetSetupProgramFolderForTesting(u"/opt/korvelan/bin");
        runnersetuptest::UseFakeServices();
        // The process's one server model reads this test's folder, whatever read it before.
        DWORD eErr = 0;
        CStringW sErr;
        // A fatal failure here skips the rest of SetUp and the test's body, but TearDown still
        // runs, so Close has to cope with a wizard that was not made.
        ASSERT_TRUE(KrFileServer().ComputeServerFolders(W(m_server.Path()), eErr, sErr)) << S(sErr);
        KrFileServer().DeleteAllUsers();
        g_boxes.clear();
        g_answer = IDYES;
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 900, 700});
        Pump();
    }
    void TearDown() override {
        // The wizard goes first, while the fake back end, the account files and the server model
        // it works with are still in place.
        Close();
        KrFileServer().DeleteAllUsers();
        runnersetuptest::StopUsingFakeServices();
        NerSetAccountFilesForTesting(nullptr, nullptr);
        KrSetSetupProgramFolderForTesting(CStringW());
        GuiTest::TearDown();
    }

    std::string Profile() const { return m_folder.Path("profile"); }
    // The folder that an account's unit must name after /runner-service=: the home from the passwd
    // file with .config/korvelan below it.
    std::string RunnerFolder(const char* account) const {
        return m_folder.Path(account) + "/.config/korvelan";
    }

    // The online account's bookmark of the profile, for user with password.
    void WriteOnlineBookmark(const char16_t* user, const char16_t* password) {
        // Written by the user's own program, under the profile's key.
        secretstest::SecretsFolderScope own(W(Profile()));
        KrConnectInfo conn;
        conn.m_sUserID = user;
        conn.SetPasswordPlain(CStringW(password));
        DWORD eErr = 0;
        CStringW sErr;
        // A fatal failure in a helper returns from the helper alone; the calling test runs on with
        // the failure recorded.
        ASSERT_TRUE(
            KrSaveOnlineAccount(W(Profile() + "/Bookmarks/KrOnlineAcct.krb"), false, conn, eErr, sErr))
            << S(sErr);
    }
    // users.tix of the server folder with one account; the model forgets it again, so that only
    // the file has it.
    void WriteServerAccount(const char16_t* user, const char16_t* authId, const char16_t* password) {
        NerFileServer& server = KrFileServer();
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(server.LoadSettingsAndUsers(CStringW(), eErr, sErr)) << S(sErr);
        NerFileServerAccount account;
        account.m_sUserID = user;
        // This login password differs from the local account's m_sSysUserPwd, so a page filled
        // from the wrong one would show "server-login-pw" instead of "pw-alice".
        account.m_sPassword = u"server-login-pw";
        account.m_sSysUserAuthID = authId;
        account.m_sSysUserPwd = password;
        ASSERT_TRUE(server.AddUser(account, sErr)) << S(sErr);
        ASSERT_TRUE(server.SaveUserAccounts(eErr, sErr)) << S(sErr);
        server.DeleteAllUsers();
    }

    // The wizard for the user, built and shown modeless over the owner.
    KrRunnerSetup* Open(const char16_t* user) {
        // Lets a test call Open once per case: the wizard before is closed and released first.
        Close();
        m_wiz = new CAnsweringRunnerSetup;
        m_wiz->AddRef();
        // The account and the profile are handed over before Init, and the window is created after
        // it; the tests look at the loaded fields once Open has returned.
        m_wiz->m_sSysUserID = user;
        m_wiz->m_sProfileFolder = W(Profile());
        m_wiz->Init();
        m_hWiz = m_wiz->CreateModeless(m_owner);
        // EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
        EXPECT_NE(nullptr, m_hWiz);
        Pump();
        return m_wiz;
    }
    // The window is destroyed and its messages are pumped while the fixture still holds its
    // reference; only then is the wizard released. IsWindow covers a wizard whose window is
    // already gone, and because both members end as null, a second call only pumps.
    void Close() {
        if (m_hWiz != nullptr && IsWindow(m_hWiz))
            DestroyWindow(m_hWiz);
        m_hWiz = nullptr;
        Pump();
        if (m_wiz != nullptr)
            m_wiz->Release();
        m_wiz = nullptr;
    }

    static Unit UnitOf(const std::string& name) {
        // A missing unit fails the test but still returns a Unit with its default values.
        Unit unit;
        EXPECT_TRUE(runnersetuptest::ReadUnit(name, unit)) << name;
        return unit;
    }
    static bool Exists(const std::string& name) {
        Unit unit;
        return runnersetuptest::ReadUnit(name, unit);
    }

    // SaveSettings with the boxes answered; its result, text and the pane's texts.
    struct Saved {
        bool ok;
        std::string error;
        std::vector<std::string> pane;
    };
    Saved Save(KrRunnerSetup* w) {
        // Measured before the save, so that PaneSince leaves out what loading or an earlier case
        // has traced.
        const size_t from = testutil::ReadAll(g_traceFile).size();
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = w->SaveSettings(eErr, sErr);
        if (!ok)
            EXPECT_NE(eErr, 0u) << "a failure has its kind";
        return Saved{ok, S(sErr), PaneSince(from)};
    }

    secretstest::TestInstallation m_install;
    testutil::TempFolder m_folder{"kr-runner-setup"};
    testutil::TempFolder m_server{"kr-runner-server"};
    // Declared after m_server because its initialiser reads that folder's path: members are
    // initialised in the order of their declaration.
    envtest::ScopedEnv m_env{"KR_SERVER_PROFILE", m_server.Path()};
    HWND m_owner = nullptr;
    KrRunnerSetup* m_wiz = nullptr;
    HWND m_hWiz = nullptr;
};

// --- loading ------------------------------------------------------------------------------------

TEST_F(RunnerSetup, TheServersAccountOfTheOnlineBookmarkGivesThePageItsAccountAndPassword) {
    struct Case {
        const char* what;
        const char16_t* bookmarkUser; // null: no bookmark
        const char16_t* bookmarkPassword;
        const char16_t* serverUser; // null: no server account
        const char16_t* serverAuthId;
        const char* authId;
        const char* password;
    };
    // ann is the server login, alice the local account behind it, and bert the caller. Without a
    // password in the bookmark, or without a server account of its user, nothing is taken from the
    // server. The last case shows that the two fields fall back separately: the empty local
    // account gives bert, while the password pw-alice is still taken.
    const Case cases[] = {
        {"the server's account of the online account", u"ann", u"online-pw", u"ann", u"alice", "alice",
         "pw-alice"},
        {"no online bookmark", nullptr, nullptr, u"ann", u"alice", "bert", ""},
        {"an online bookmark without a password", u"ann", u"", u"ann", u"alice", "bert", ""},
        {"no server account of the online account", u"zoe", u"online-pw", u"ann", u"alice", "bert", ""},
        {"a server account without a local account", u"ann", u"online-pw", u"ann", u"", "bert", "pw-alice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case without a bookmark must not find the one of the case before; remove returns
        // false, without an error, when there is no such file.
        std::filesystem::remove(Profile() + "/Bookmarks/KrOnlineAcct.krb");
        std::filesystem::remove(m_server.Path("users.tix"));
        KrFileServer().DeleteAllUsers();
        if (c.bookmarkUser != nullptr)
            WriteOnlineBookmark(c.bookmarkUser, c.bookmarkPassword);
        if (c.serverUser != nullptr)
            WriteServerAccount(c.serverUser, c.serverAuthId, u"pw-alice");
        KrRunnerSetup* w = Open(u"bert");
        EXPECT_EQ(S(w->m_sSysUserID), "bert")
            << "the caller's account stays the service's until the page says";
        EXPECT_EQ(S(w->m_sSetupUser), "bert");
        EXPECT_EQ(S(w->m_sSysUserAuthID), c.authId);
        EXPECT_EQ(S(w->m_sSysUserPwd), c.password);
        ASSERT_NE(nullptr, w->m_pSysAcctPage);
        // The page's edits are checked apart from the wizard's fields, as a value can be loaded
        // and still not be shown.
        EXPECT_EQ(S(w->m_pSysAcctPage->m_pUserEdit->GetEditText()), c.authId);
        EXPECT_EQ(S(w->m_pSysAcctPage->m_pPasswordEdit->GetEditText()), c.password);
    }
}

// The account is named as Linux names it, without the computer's name before it.
TEST_F(RunnerSetup, WithoutACallersAccountTheProgramsOwnUserIsTaken) {
    KrRunnerSetup* w = Open(u"");
    const std::string domain = S(NerGetDomainUserName());
    // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept;
    // "HOST\ann" gives "ann".
    const std::string bare = domain.substr(domain.rfind('\\') + 1);
    EXPECT_EQ(S(w->m_sSysUserID), bare);
    EXPECT_EQ(S(w->m_sSysUserAuthID), bare);
    EXPECT_EQ(S(w->m_sSysUserPwd), "");
}

// --- saving -------------------------------------------------------------------------------------

TEST_F(RunnerSetup, SavingReplacesTheAccountsRunnerByANewRunningOne) {
    const std::string cmd = "\"/opt/korvelan/bin/krcli\" /runner-service=\"" + RunnerFolder("alice") + "\"";
    // Only the beginning of the text: what follows the last colon is the service layer's wording
    // for a missing unit.
    const std::string noService = "error: Stopping and Removing Runner Service korvelan-runner@alice: ";
    struct Case {
        const char* what;
        bool before; // an old unit runs
    };
    for (const Case& c : {Case{"the first set-up", false}, Case{"an old unit running", true}}) {
        SCOPED_TRACE(c.what);
        runnersetuptest::UseFakeServices();
        if (c.before)
            runnersetuptest::AddUnit("korvelan-runner@alice", "", true);
        KrRunnerSetup* w = Open(u"alice");
        // Save calls SaveSettings directly, so the password is set on the wizard instead of being
        // typed into the page.
        w->m_sSysUserPwd = u"pw-alice";
        const Saved saved = Save(w);
        EXPECT_TRUE(saved.ok) << saved.error;
        ASSERT_TRUE(Exists("korvelan-runner@alice"));
        const Unit unit = UnitOf("korvelan-runner@alice");
        EXPECT_EQ(unit.displayName, "Korvelan Runner alice");
        EXPECT_EQ(unit.description, "Korvelan Runner runs Korvelan jobs in Unattended Auto mode");
        EXPECT_EQ(unit.commandLine, cmd);
        // The unit's User=: the back end writes a local account handed as ".\name" as that name.
        EXPECT_EQ(unit.account, ".\\alice") << "the old unit ran its jobs as root";
        EXPECT_TRUE(unit.autoStart);
        EXPECT_TRUE(unit.running);
        EXPECT_TRUE(g_boxes.empty()) << "the set-up's own account asks nothing";
        if (c.before) {
            // The first Create is AddUnit's own; the save begins at Stop. The old unit is removed
            // and made anew, not altered, and Start comes after both configuration writes.
            EXPECT_EQ(runnersetuptest::Changes(),
                      (std::vector<std::string>{
                          "Create korvelan-runner@alice", "Stop korvelan-runner@alice",
                          "Delete korvelan-runner@alice", "Create korvelan-runner@alice",
                          "WriteConfig korvelan-runner@alice", "WriteConfig korvelan-runner@alice",
                          "Start korvelan-runner@alice"}));
            EXPECT_EQ(saved.pane, (std::vector<std::string>{"Stopping and Removing Runner Service",
                                                            "Creating Runner Service",
                                                            "Starting Runner Service", "Done"}));
        } else {
            // With no unit to remove, the first step shows its error and the save still goes on,
            // which makes five texts instead of four. The fatal check guards the indexes and the
            // begin() + 2 below.
            ASSERT_EQ(saved.pane.size(), 5u) << testing::PrintToString(saved.pane);
            EXPECT_EQ(saved.pane[0], "Stopping and Removing Runner Service");
            EXPECT_EQ(saved.pane[1].rfind(noService, 0), 0u) << saved.pane[1];
            EXPECT_EQ(
                std::vector<std::string>(saved.pane.begin() + 2, saved.pane.end()),
                (std::vector<std::string>{"Creating Runner Service", "Starting Runner Service", "Done"}));
        }
    }
}

// Open makes alice the set-up's user, and bert is then put in as the service's account; that
// difference is what brings up the question.
TEST_F(RunnerSetup, AnotherAccountThanTheSetUpsNeedsAYes) {
    const std::string question =
        "Service Logon User 'bert' is not the same as this Windows User 'alice'.\nIt means "
        "that Runner Service will not see Jobs created by this Windows user.\nDo you still "
        "want to setup such service?";
    struct Case {
        int answer;
        bool ok;
    };
    for (const Case& c : {Case{IDYES, true}, Case{IDNO, false}}) {
        SCOPED_TRACE(c.answer);
        runnersetuptest::UseFakeServices();
        g_boxes.clear();
        g_answer = c.answer;
        KrRunnerSetup* w = Open(u"alice");
        w->m_sSysUserID = u"bert";
        const Saved saved = Save(w);
        ASSERT_EQ(g_boxes.size(), 1u);
        // BoxText holds the texts of the box's parts together, so the question is searched for and
        // not compared.
        EXPECT_NE(g_boxes[0].find(question), std::string::npos) << g_boxes[0];
        EXPECT_EQ(saved.ok, c.ok);
        EXPECT_EQ(Exists("korvelan-runner@bert"), c.ok);
        if (c.ok) {
            EXPECT_EQ(UnitOf("korvelan-runner@bert").account, ".\\bert");
            EXPECT_EQ(UnitOf("korvelan-runner@bert").commandLine,
                      "\"/opt/korvelan/bin/krcli\" /runner-service=\"" + RunnerFolder("bert") + "\"");
            EXPECT_EQ(saved.pane.back(), "Done");
        } else {
            EXPECT_EQ(saved.error, "Runner Service not setup");
            // The question comes after this pane text, so a No leaves it as the last one shown.
            EXPECT_EQ(saved.pane.back(), "Creating Runner Service");
        }
    }
}

// Each step that fails ends the save with its own text; nothing after it runs and "Done" is
// never shown.
TEST_F(RunnerSetup, EachFailingStepFailsTheSaveWithItsText) {
    struct Case {
        const char* what;
        const char16_t* account;
        bool existing;         // an old unit of the account is there
        const char* failingOp; // the back end's operation that fails, or null
        std::string error;     // the save's text
        bool unitLeft;         // the account has a unit afterwards
    };
    // What the fake says of a failure it was told to make.
    auto denied = [](const char* op) {
        // For example denied("Stop") gives "injected failure of Stop: Permission denied (error
        // 5)"; 5 is the value of ERROR_ACCESS_DENIED, the code armed below.
        return std::string("injected failure of ") + op + ": Permission denied (error 5)";
    };
    // A unit is left for one of two reasons: the old one could not be stopped or deleted, or the
    // new one was created but did not start. carl and zed need no armed failure, since looking up
    // their profile folder already fails.
    const Case cases[] = {
        {"the old unit cannot be stopped", u"alice", true, "Stop",
         "Stopping and Removing Runner Service korvelan-runner@alice: " + denied("Stop"), true},
        {"the old unit cannot be removed", u"alice", true, "Delete",
         "Stopping and Removing Runner Service korvelan-runner@alice: " + denied("Delete"), true},
        {"the account has no home", u"carl", false, nullptr,
         "Getting profile folder for carl: no home folder: " + m_folder.Path("carl"), false},
        {"the account is not in the database", u"zed", false, nullptr,
         "Getting profile folder for zed: No mapping between account names and security IDs was done. (error "
         "1332)",
         false},
        {"the unit cannot be made", u"alice", false, "Create",
         "Cannot Create Runner Service korvelan-runner@alice: Creating Runner Service "
         "korvelan-runner@alice: " +
             denied("Create"),
         false},
        {"the unit does not start", u"alice", false, "Start",
         "Cannot Start Runner Service korvelan-runner@alice: " + denied("Start"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runnersetuptest::UseFakeServices();
        const std::string unit = "korvelan-runner@" + S(c.account);
        // The old unit is added before the failure is armed, so that AddUnit's own calls cannot
        // use the failure up.
        if (c.existing)
            runnersetuptest::AddUnit(unit, ".\\" + S(c.account), true);
        if (c.failingOp != nullptr)
            runnersetuptest::FailNext(c.failingOp, ERROR_ACCESS_DENIED);
        g_answer = IDYES;
        // The caller's account is the service's account too, so the question about another account
        // does not come between the steps.
        KrRunnerSetup* w = Open(c.account);
        const Saved saved = Save(w);
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(saved.error, c.error);
        ASSERT_FALSE(saved.pane.empty());
        EXPECT_NE(saved.pane.back(), "Done");
        EXPECT_EQ(Exists(unit), c.unitLeft);
        // This is the command line that AddUnit wrote; a unit made in its place would name
        // /opt/korvelan/bin.
        if (c.existing)
            EXPECT_EQ(UnitOf(unit).commandLine, "\"/usr/old/krcli\" /runner-service=\"/old\"")
                << "nothing was made over the old unit";
    }
}

// --- the whole run ------------------------------------------------------------------------------

HWND FindChild(HWND parent, const char16_t* cls, const char16_t* text, int nth = 0) {
    // Looks at a window first, then at its descendants, then at its next sibling.
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char16_t name[32] = {}, caption[64] = {};
        GetClassNameW(c, name, 32);
        GetWindowTextW(c, caption, 64);
        // The countdown stands last in the condition, so it moves only for windows whose class and
        // text match; a null text matches any caption. A caption longer than 63 characters is cut
        // to the buffer.
        if (std::u16string(name) == cls && (text == nullptr || std::u16string(caption) == text) && nth-- == 0)
            return c;
        if (HWND found = FindChild(c, cls, text, nth))
            return found;
    }
    return nullptr;
}

// The registered wizard function runs the wizard for the account over the parent: the user
// types the account without a password and applies; the unit is made and the wizard closes.
TEST_F(RunnerSetup, TheWizardFunctionRunsTheWizardModallyUntilApplySucceeds) {
    // Compiles only while the wizard's entry point fits the type of the registered function.
    NER::KrSetupWizardFn fn = &KrShowRunnerSetupWizard;
    std::string title;
    std::vector<std::function<void(HWND)>> steps = {
        [&](HWND dlg) {
            char16_t text[128] = {};
            GetWindowTextW(dlg, text, 128);
            title = S(CStringW(text));
            // An edit's caption is its content, so the two are told apart by position: the account
            // first, the password second.
            HWND user = FindChild(dlg, u"Edit", nullptr, 0);
            HWND password = FindChild(dlg, u"Edit", nullptr, 1);
            ASSERT_NE(nullptr, user);
            ASSERT_NE(nullptr, password);
            SetWindowTextW(user, u"alice");
            SetWindowTextW(password, u"");
        },
        [&](HWND dlg) {
            HWND apply = FindChild(dlg, u"Button", u"Apply");
            ASSERT_NE(nullptr, apply);
            // Posted, not sent: the step returns at once, and the click, with the save it starts,
            // is handled by the wizard's modal loop.
            PostMessageW(apply, BM_CLICK, 0, 0);
        },
    };
    NER::gui::test::RunModalSteps(
        [&] {
            // Comes back when the wizard has closed. The test judges the run by the unit in the
            // fake, hence the fixed 0.
            fn(u"alice", W(Profile()), m_owner);
            return INT_PTR(0);
        },
        steps);
    EXPECT_EQ(title, "Runner Service Setup");
    ASSERT_TRUE(Exists("korvelan-runner@alice"));
    EXPECT_EQ(UnitOf("korvelan-runner@alice").account, ".\\alice");
    EXPECT_TRUE(UnitOf("korvelan-runner@alice").running);
}

// --- the elements -------------------------------------------------------------------------------

TEST_F(RunnerSetup, TheWizardDumpsAsItsGoldenFile) {
    KrRunnerSetup* w = Open(u"alice");
    EXPECT_EQ(w->GetPageCount(), 1);
    EXPECT_EQ(w->m_nCurPage, 0);
    EXPECT_TRUE(w->m_pSysAcctPage->m_bRunnerMode);
    // With a single page, the Next button is already the one that applies, and its label says so.
    char16_t label[32] = {};
    GetWindowTextW(korvelantest::WindowOf(w->m_pBtns[CNerWizard::_btnWizNext]), label, 32);
    EXPECT_EQ(S(CStringW(label)), "Apply");
    std::string dump = S(w->GetRootPane()->DumpHtml());
    // Rows with measures are taken out whole, so one holding Width='212' vanishes. Sizes and font
    // names can differ from system to system, and the golden file must not depend on them.
    static const std::regex measure(
        "<tr><td>(X|Y|Width|Height|MIN Width|MIN Height|PREF Width|PREF Height)='-?[0-9]+'</td></tr>");
    dump = std::regex_replace(dump, measure, "");
    static const std::regex fontName("FontName\\(23\\)=string:[^;']*");
    dump = std::regex_replace(dump, fontName, "FontName(23)=string:*");
    // The $1 keeps the property's name and number: MinWidth(7)=int:100 becomes MinWidth(7)=int:*,
    // so the dump still tells which sizes are set.
    static const std::regex sized("((Min|Preferred)(Width|Height)\\([0-9]+\\))=int:-?[0-9]+");
    dump = std::regex_replace(dump, sized, "$1=int:*");
    NER::gui::test::ExpectGoldenWindowDump("korvelan/tests/options/data", "runner-setup-wizard.html", dump);
}

} // namespace
