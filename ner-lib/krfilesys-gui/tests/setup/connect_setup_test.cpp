// The Connect set-up wizard, headless, against a kr-server fixture that stands for the started
// service, the mediator stub and the fake service back end: the page order of both modes; Apply
// in local-only mode through the wizard's own buttons and in Connect mode with and without the
// discovery services, each checked in users.tix, settings.tix, both bookmarks, the service's
// configuration and the started server's answer to the new login; the required fields refused
// before anything is touched; and a failed Apply that starts again the server it had stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys-gui/setup/connect-setup.h"
#include "krfilesys-gui/setup/sys-acct-page.h"
#include "krfilesys-gui/tests/setup/connect_test_support.h"
#include "krfilesys/krtp/KrManageClient.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-user.h"
#include "portable/tests/support/secrets_test_util.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"

namespace {

using connecttest::ConnectComputer;
using connecttest::Hash;
using connecttest::S;
using connecttest::TestConnectSetup;
using connecttest::W;
using NER::gui::test::RunModalSteps;

const std::string kCommandLine = "\"/opt/korvelan/bin/kr-server\" /service";

class ConnectSetup : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(m_computer.Prepare());
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 900, 700});
        Pump();
    }
    void TearDown() override {
        m_wiz = static_cast<TestConnectSetup*>(nullptr);
        Pump();
        GuiTest::TearDown();
    }

    // The Manage API of the started server takes the login.
    static testing::AssertionResult Answers(const CStringW& user, const CStringW& password) {
        KrManageClient client;
        DWORD e = 0;
        CStringW why;
        if (client.Connect(user, password, e, why) && client.GetStatus(e, why))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << S(user) << ": " << S(why);
    }

    connecttest::ServerServiceStandIn::Config ServiceConfig() {
        connecttest::ServerServiceStandIn::Config config;
        EXPECT_TRUE(m_computer.m_service->ReadConfig(config));
        return config;
    }

    ConnectComputer m_computer;
    HWND m_owner = nullptr;
    CNerRefPtr<TestConnectSetup> m_wiz;
};

TEST_F(ConnectSetup, NextAndBackFollowTheModeTable) {
    m_wiz = m_computer.MakeWizard();
    struct Case {
        int page;
        bool useConnect;
        int next;
        int prev;
    };
    const Case cases[] = {
        {0, false, 3, 0}, {0, true, 1, 0}, {1, false, 2, 0}, {1, true, 2, 0},
        {2, false, 3, 1}, {2, true, 3, 1}, {3, false, 3, 0}, {3, true, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + (c.useConnect ? " Connect" : " local only"));
        m_wiz->m_nCurPage = c.page;
        m_wiz->m_bUseConnect = c.useConnect;
        EXPECT_EQ(m_wiz->GetNextPage(), c.next);
        EXPECT_EQ(m_wiz->GetPrevPage(), c.prev);
    }
    // Leaving the finish page forgets the last failure; leaving another page keeps it.
    m_wiz->m_sLastError = u"Starting Service korvelan-server: no";
    m_wiz->OnPageChanged(2, 3);
    EXPECT_EQ(S(m_wiz->m_sLastError), "Starting Service korvelan-server: no");
    m_wiz->OnPageChanged(3, 0);
    EXPECT_EQ(S(m_wiz->m_sLastError), "");
    EXPECT_TRUE(m_wiz->CanClose());
    EXPECT_EQ(S(m_wiz->GetTitle()), "Korvelan Connect Setup");
    EXPECT_EQ(S(m_wiz->m_pHeader->GetText()), "Configure Korvelan Connect");
    EXPECT_FALSE(m_wiz->m_pSysAcctPage->m_bRunnerMode) << "the account page of the server";
}

// What the wizard starts from: Connect mode only with a bookmark that holds a user id and a
// password; the discovery choice from the server's settings; the local account fields from the
// server's account of the online user.
TEST_F(ConnectSetup, TheLoadTakesTheModeFromTheBookmarkAndTheServer) {
    struct Case {
        const char* name;
        bool bookmark;
        const char16_t* password;
        bool localOnly;
        bool discovery;
        bool useConnect;
        bool noDisco;
        const char* authId;
        const char* sysPassword;
    };
    const std::string me = S(NerGetDomainUserName());
    const Case cases[] = {
        {"no bookmark", false, u"", true, false, false, false, me.c_str(), ""},
        {"a bookmark without a password", true, u"", false, false, false, true, me.c_str(), ""},
        {"Connect without discovery", true, u"Carol-Pw-2024", false, false, true, true, "alice-typed",
         "alice-pw"},
        {"Connect with discovery", true, u"Carol-Pw-2024", false, true, true, false, "alice-typed",
         "alice-pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NerFileServer& server = KrFileServer();
        DWORD e = 0;
        CStringW why;
        ASSERT_TRUE(server.LoadSettingsAndUsers(CStringW(), e, why)) << S(why);
        server.DeleteAllUsers();
        NerFileServerAccount carol;
        carol.m_sUserID = u"carol";
        carol.m_sPassword = u"Carol-Pw-2024";
        carol.m_sSysUserID = u"alice";
        carol.m_sSysUserAuthID = u"alice-typed";
        carol.m_sSysUserPwd = u"alice-pw";
        ASSERT_TRUE(server.AddUser(carol, why));
        server.m_Settings.m_bKrtpFileLocalOnly = c.localOnly;
        server.m_Settings.m_bGlobalDiscovery = c.discovery;
        ASSERT_TRUE(server.SaveSettingsAndUsers(e, why)) << S(why);
        const std::string path = m_computer.UserBookmarks() + "/KrOnlineAcct.krb";
        std::filesystem::remove(path);
        if (c.bookmark) {
            // Written by the user's own program, under the user's profile's key.
            secretstest::SecretsFolderScope user(W(m_computer.UserProfile()));
            KrConnectInfo online;
            online.m_sUserID = u"carol";
            if (*c.password != 0)
                ASSERT_TRUE(online.SetPasswordPlain(c.password));
            ASSERT_TRUE(KrSaveOnlineAccount(W(path), true, online, e, why)) << S(why);
        }
        m_wiz = m_computer.MakeWizard();
        EXPECT_EQ(m_wiz->m_bUseConnect, c.useConnect);
        EXPECT_EQ(m_wiz->m_bNoDiscoMode, c.noDisco);
        EXPECT_EQ(S(m_wiz->m_sSysUserID), "alice") << "the account handed to the wizard stays";
        EXPECT_EQ(S(m_wiz->m_sSysUserAuthID), c.authId);
        EXPECT_EQ(S(m_wiz->m_sSysUserPwd), c.sysPassword);
        // The welcome page shows the mode it starts in.
        EXPECT_EQ(m_wiz->m_pWelcomePage->m_radio.GetCurrent(),
                  c.useConnect ? m_wiz->m_pWelcomePage->m_pYes.p : m_wiz->m_pWelcomePage->m_pNo.p);
        m_wiz = static_cast<TestConnectSetup*>(nullptr);
    }
}

// No on the welcome page, straight to the finish page, Back to the welcome page, Next and Apply:
// one account, the local elevation account, in a local-only server that runs and takes it.
TEST_F(ConnectSetup, LocalOnlyApplyThroughTheButtonsLeavesOnlyTheLocalAccount) {
    testutil::WriteAll(m_computer.UserBookmarks() + "/KrSystemAcct.krb", "old");
    m_wiz = m_computer.MakeWizard();
    TestConnectSetup* w = m_wiz;
    std::vector<int> pages;
    const INT_PTR r =
        RunModalSteps([&] { return w->DoModal(m_owner); }, {[&](HWND) { w->m_pWelcomePage->OnNoClicked(); },
                                                            [&](HWND) {
                                                                w->OnNext();
                                                                pages.push_back(w->m_nCurPage);
                                                            },
                                                            [&](HWND) {
                                                                w->OnBack();
                                                                pages.push_back(w->m_nCurPage);
                                                            },
                                                            [&](HWND) {
                                                                w->OnNext();
                                                                pages.push_back(w->m_nCurPage);
                                                            },
                                                            [&](HWND) { w->OnNext(); }});
    EXPECT_EQ(r, 1) << S(w->m_sLastError);
    EXPECT_EQ(pages, (std::vector<int>{3, 0, 3}));

    NerFileServerAccountMap users;
    m_computer.ReadUsers(users);
    ASSERT_EQ(users.GetCount(), 1);
    NerFileServerAccount local;
    ASSERT_TRUE(users.Lookup(u"mjyv_yanjq_oh_gj", local));
    EXPECT_TRUE(local.m_bIsAdmin);
    EXPECT_FALSE(local.m_bImpersonate);
    EXPECT_FALSE(local.m_bRegisterWithMediator);
    EXPECT_EQ(S(local.m_sSysUserID), "");
    EXPECT_EQ(local.m_sPassword.GetLength(), 10);

    const NerFileServerSettings settings = m_computer.ReadSettings();
    EXPECT_TRUE(settings.m_bKrtpFileServer);
    EXPECT_TRUE(settings.m_bKrtpFileLocalOnly);
    EXPECT_TRUE(settings.m_bKrConnectDecided) << "the start-up offers the wizard no more";
    EXPECT_FALSE(settings.m_bKrtpMapExtPortViaUpnp);
    EXPECT_FALSE(settings.m_bGlobalDiscovery);
    EXPECT_FALSE(settings.m_bReceiver);
    EXPECT_FALSE(settings.m_bForwarderServer);
    EXPECT_EQ(settings.m_nKrtpManagePort, m_computer.m_server.ManagePort()) << "other settings stay";

    // The online bookmark is emptied, the machine's holds the local account's password.
    KrConnectInfo online, machine;
    DWORD e = 0;
    CStringW why;
    ASSERT_TRUE(KrConnectAccountLoad(W(m_computer.UserBookmarks() + "/KrOnlineAcct.krb"), online, e, why))
        << S(why);
    EXPECT_EQ(S(online.m_sUserID), "");
    ASSERT_TRUE(KrLoadLocalAccount(machine, e, why)) << S(why);
    EXPECT_EQ(S(machine.m_sUserID), "mjyv_yanjq_oh_gj");
    EXPECT_EQ(S(machine.GetPasswordPlain()), S(local.m_sPassword));
    EXPECT_FALSE(std::filesystem::exists(m_computer.UserBookmarks() + "/KrSystemAcct.krb"));

    // Not installed before: not stopped, created and started.
    const auto config = ServiceConfig();
    EXPECT_EQ(config.displayName, "Korvelan Server");
    EXPECT_EQ(config.description,
              "Korvelan Server is used for local elevations and as a server for Korvelan Connect");
    EXPECT_EQ(config.commandLine, kCommandLine);
    EXPECT_EQ(config.account, "");
    // As the systemd back end writes it: kr-server of the program folder as root.
    std::string unit;
    ASSERT_TRUE(m_computer.m_service->UnitText(unit));
    EXPECT_NE(unit.find("ExecStart=\"/opt/korvelan/bin/kr-server\" \"/service\"\n"), std::string::npos)
        << unit;
    EXPECT_EQ(unit.find("User="), std::string::npos) << unit;
    EXPECT_TRUE(m_computer.ServiceRuns());
    for (const std::string& call : m_computer.m_service->Calls())
        EXPECT_NE(call, "Stop korvelan-server");
    EXPECT_TRUE(Answers(u"mjyv_yanjq_oh_gj", machine.GetPasswordPlain()));
    EXPECT_FALSE(Answers(u"old-admin", u"Old-Admin-Pw-1")) << "the old accounts are gone";
    EXPECT_TRUE(NER::g_bServerConfigured);
}

// Where no service manager runs, local-only mode's Apply writes what the server's files need,
// makes no service and says in one box what that leaves; the wizard ends as after a save.
TEST_F(ConnectSetup, LocalOnlyApplyWithoutAServiceManagerSavesTheSettingsAndSaysWhatIsLeftOut) {
    m_computer.m_service->StopManager();
    m_wiz = m_computer.MakeWizard();
    TestConnectSetup* w = m_wiz;
    // The box is the wizard's own: it is answered from the message filter of its loop.
    static std::vector<std::string> boxes;
    static HWND answered = nullptr;
    boxes.clear();
    answered = nullptr;
    HHOOK hook = ::SetWindowsHookExW(
        WH_MSGFILTER,
        [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
            NER::CNerMsgBoxDlg* shown = NER::KrGetShownMsgBox();
            if (code == MSGF_DIALOGBOX && shown != nullptr && ::IsWindow(shown->m_hWnd) &&
                shown->m_hWnd != answered) {
                answered = shown->m_hWnd;
                boxes.push_back(S(shown->GetMessageElement()->GetText()));
                ::EndDialog(shown->m_hWnd, IDOK);
            }
            return ::CallNextHookEx(nullptr, code, wParam, lParam);
        },
        nullptr, ::NerPlatformThreadId());
    ASSERT_NE(hook, nullptr);
    const INT_PTR r = RunModalSteps([&] { return w->DoModal(m_owner); },
                                    {[&](HWND) { w->m_pWelcomePage->OnNoClicked(); },
                                     [&](HWND) { w->OnNext(); }, [&](HWND) { w->OnNext(); }});
    ::UnhookWindowsHookEx(hook);
    EXPECT_EQ(r, 1) << S(w->m_sLastError);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(S(CStringW(NER::kKrNoServiceManagerText))), std::string::npos) << boxes[0];
    EXPECT_EQ(boxes[0].find("Failed to connect"), std::string::npos) << "no raw text of the manager";
    NerFileServerAccountMap users;
    m_computer.ReadUsers(users);
    NerFileServerAccount local;
    EXPECT_TRUE(users.Lookup(u"mjyv_yanjq_oh_gj", local));
    const NerFileServerSettings settings = m_computer.ReadSettings();
    EXPECT_TRUE(settings.m_bKrtpFileLocalOnly);
    EXPECT_TRUE(settings.m_bKrConnectDecided) << "the start-up offers the wizard no more";
    for (const std::string& call : m_computer.m_service->Calls())
        EXPECT_EQ(call.rfind("Create", 0), std::string::npos) << call;
    EXPECT_FALSE(m_computer.ServiceRuns());
}

TEST_F(ConnectSetup, ConnectApplyWithAndWithoutDiscovery) {
    struct Case {
        const char* name;
        bool noDisco;
        bool wasRunning;
        const char16_t* winPassword;
    };
    const Case cases[] = {
        {"with discovery, the server running before, impersonating", false, true, u"alice-windows-pw"},
        {"without discovery, not installed, as the files' owner", true, false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectComputer computer;
        m_wiz = static_cast<TestConnectSetup*>(nullptr);
        ASSERT_TRUE(computer.Prepare());
        ASSERT_TRUE(computer.StartMediator(R"("carol": {"hash": ")" + Hash("carol", "Carol-Pw-2024") +
                                           R"(", "email": "carol@example.org", "name": "Carol C"})"));
        if (c.wasRunning)
            ASSERT_TRUE(computer.InstallRunningServer());
        m_wiz = computer.MakeWizard();
        TestConnectSetup* w = m_wiz;
        // What the pages leave: an id typed with capitals and a character an id may not hold.
        w->m_bUseConnect = true;
        w->m_bNoDiscoMode = c.noDisco;
        w->m_ConnectAcct.m_sUserID = u"Carol";
        w->m_ConnectAcct.m_sUserEmail = u"carol@example.org";
        ASSERT_TRUE(w->m_ConnectAcct.SetPasswordPlain(u"Carol-Pw-2024"));
        NER::g_sComputerIdA = "Desk.Top";
        w->m_sSysUserID = u"alice";
        w->m_sSysUserAuthID = u"alice";
        w->m_sSysUserFullName = u"Alice Example";
        w->m_sSysUserPwd = c.winPassword;
        DWORD e = 0;
        CStringW why;
        ASSERT_TRUE(w->SaveSettings(e, why)) << S(why) << "\n" << computer.m_server.Output();
        EXPECT_EQ(S(w->m_ConnectAcct.m_sUserID), "carol");
        EXPECT_EQ(std::string(NER::g_sComputerIdA.GetString()), "desk-top");

        NerFileServerAccountMap users;
        computer.ReadUsers(users);
        EXPECT_EQ(users.GetCount(), 2);
        NerFileServerAccount admin, local;
        ASSERT_TRUE(users.Lookup(u"carol", admin));
        ASSERT_TRUE(users.Lookup(u"mjyv_yanjq_oh_gj", local));
        EXPECT_EQ(S(admin.m_sEMail), "carol@example.org");
        EXPECT_EQ(S(admin.m_sPassword), "Carol-Pw-2024");
        EXPECT_EQ(S(admin.m_sSysUserID), "alice");
        EXPECT_EQ(S(admin.m_sSysUserAuthID), "alice");
        EXPECT_EQ(S(admin.m_sSysUserFullName), "Alice Example");
        EXPECT_EQ(S(admin.m_sSysUserPwd), S(c.winPassword));
        EXPECT_TRUE(admin.m_bIsAdmin);
        EXPECT_EQ(admin.m_bImpersonate, *c.winPassword != 0);
        EXPECT_EQ(admin.m_bRegisterWithMediator, !c.noDisco);
        EXPECT_EQ(admin.m_nDiskQuota, -1);
        EXPECT_FALSE(local.m_bRegisterWithMediator);

        const NerFileServerSettings settings = computer.ReadSettings();
        EXPECT_FALSE(settings.m_bKrtpFileLocalOnly);
        EXPECT_TRUE(settings.m_bKrConnectDecided);
        EXPECT_EQ(S(NerUtf8ToWide(settings.m_sListenOnlyIpAddr)), "");
        for (bool flag : {settings.m_bKrtpMapExtPortViaUpnp, settings.m_bGlobalDiscovery,
                          settings.m_bReceiver, settings.m_bForwarderServer})
            EXPECT_EQ(flag, !c.noDisco);
        EXPECT_FALSE(settings.m_Proxy.m_bUseProxy_Auto) << "the program's proxy: none";
        EXPECT_FALSE(settings.m_Proxy.m_bUseProxy_Manual);

        KrConnectInfo machine;
        {
            // The user's own program opens the bookmark with the user's profile's key.
            secretstest::SecretsFolderScope user(W(computer.UserProfile()));
            KrConnectInfo online;
            ASSERT_TRUE(
                KrConnectAccountLoad(W(computer.UserBookmarks() + "/KrOnlineAcct.krb"), online, e, why))
                << S(why);
            EXPECT_EQ(S(online.m_sUserID), "carol");
            EXPECT_EQ(S(online.GetPasswordPlain()), "Carol-Pw-2024");
        }
        ASSERT_TRUE(KrLoadLocalAccount(machine, e, why)) << S(why);
        EXPECT_EQ(S(machine.GetPasswordPlain()), S(local.m_sPassword));

        connecttest::ServerServiceStandIn::Config config;
        EXPECT_TRUE(computer.m_service->ReadConfig(config));
        EXPECT_EQ(config.commandLine, kCommandLine);
        EXPECT_EQ(config.displayName, "Korvelan Server") << "an existing service is updated";
        EXPECT_TRUE(computer.ServiceRuns());
        bool stopped = false;
        for (const std::string& call : computer.m_service->Calls())
            stopped = stopped || call == "Stop korvelan-server";
        EXPECT_EQ(stopped, c.wasRunning);
        EXPECT_TRUE(Answers(u"carol", u"Carol-Pw-2024"));
        EXPECT_TRUE(Answers(u"mjyv_yanjq_oh_gj", machine.GetPasswordPlain()));
        if (!c.noDisco)
            EXPECT_TRUE(computer.m_server.WaitFor("***Registered*** ", 30000)) << computer.m_server.Output();
        m_wiz = static_cast<TestConnectSetup*>(nullptr);
    }
}

TEST_F(ConnectSetup, TheRequiredFieldsAreRefusedBeforeAnythingChanges) {
    struct Case {
        const char* name;
        const char16_t* user;
        const char16_t* password;
        const char* computer;
        const char16_t* sysUser;
        const char* text;
    };
    const Case cases[] = {
        {"no user id", u"", u"pw-123456", "pc1", u"alice", "Korvelan Connect User Id cannot be empty"},
        {"no password", u"carol", u"", "pc1", u"alice", "Korvelan Connect User Password cannot be empty"},
        {"no computer id", u"carol", u"pw-123456", "", u"alice", "Computer ID cannot be empty"},
        {"no local account", u"carol", u"pw-123456", "pc1", u"", "Windows Account Id cannot be empty"},
    };
    // Installed and running: a refused save must not even stop it.
    std::string err;
    ASSERT_TRUE(m_computer.m_service->InstallServer(false, err)) << err;
    m_computer.m_service->MarkRunning();
    // The wizard's load may complete a fresh settings file (its generated ids); the save's checks
    // come after it.
    m_wiz = m_computer.MakeWizard();
    const std::string users = testutil::ReadAll(m_computer.m_server.Profile() + "/users.tix");
    const std::string settings = testutil::ReadAll(m_computer.m_server.Profile() + "/settings.tix");
    const size_t calls = m_computer.m_service->Calls().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_wiz->m_bUseConnect = true;
        m_wiz->m_ConnectAcct = KrConnectInfo();
        m_wiz->m_ConnectAcct.m_sUserID = c.user;
        if (*c.password != 0)
            ASSERT_TRUE(m_wiz->m_ConnectAcct.SetPasswordPlain(c.password));
        NER::g_sComputerIdA = c.computer;
        m_wiz->m_sSysUserID = c.sysUser;
        DWORD e = 0;
        CStringW why;
        EXPECT_FALSE(m_wiz->SaveSettings(e, why));
        EXPECT_EQ(S(why), c.text);
        EXPECT_EQ(e, 6u);
    }
    EXPECT_EQ(m_computer.m_service->Calls().size(), calls) << "the service was not touched";
    EXPECT_TRUE(m_computer.ServiceRuns());
    EXPECT_EQ(testutil::ReadAll(m_computer.m_server.Profile() + "/users.tix"), users);
    EXPECT_EQ(testutil::ReadAll(m_computer.m_server.Profile() + "/settings.tix"), settings);
    EXPECT_FALSE(std::filesystem::exists(m_computer.UserBookmarks() + "/KrOnlineAcct.krb"));
    EXPECT_FALSE(std::filesystem::exists(m_computer.MachineBookmarks() + "/KrLocalAcct.krb"));
}

// The save stops the running server, then cannot write the user's bookmark: it fails with its
// text, and the server that ran before runs again, with the configuration it had.
TEST_F(ConnectSetup, AFailedApplyStartsTheServerThatRanBeforeAgain) {
    ASSERT_TRUE(m_computer.InstallRunningServer());
    // The wizard's load tells this process the server's Manage port.
    m_wiz = m_computer.MakeWizard();
    ASSERT_TRUE(Answers(u"old-admin", u"Old-Admin-Pw-1"));
    std::filesystem::remove_all(m_computer.UserBookmarks());
    m_wiz->m_bUseConnect = false;
    DWORD e = 0;
    CStringW why;
    EXPECT_FALSE(m_wiz->SaveSettings(e, why));
    EXPECT_EQ(S(why).rfind("cleaning user bookmark: ", 0), 0u) << S(why);
    std::vector<std::string> service;
    for (const std::string& call : m_computer.m_service->Calls())
        if (call.rfind("Create ", 0) == 0 || call.rfind("Start ", 0) == 0 || call.rfind("Stop ", 0) == 0)
            service.push_back(call);
    EXPECT_EQ(service, (std::vector<std::string>{"Create korvelan-server", "Start korvelan-server",
                                                 "Stop korvelan-server", "Start korvelan-server"}));
    EXPECT_TRUE(m_computer.ServiceRuns());
    EXPECT_EQ(m_computer.m_service->Starts(), 2) << m_computer.m_service->StartFailure();
    EXPECT_TRUE(Answers(u"old-admin", u"Old-Admin-Pw-1")) << "the files were not written";

    // A failure while the server was not running leaves it stopped.
    ConnectComputer stopped;
    m_wiz = static_cast<TestConnectSetup*>(nullptr);
    ASSERT_TRUE(stopped.Prepare());
    std::string err;
    ASSERT_TRUE(stopped.m_service->InstallServer(false, err)) << err;
    m_wiz = stopped.MakeWizard();
    std::filesystem::remove_all(stopped.UserBookmarks());
    EXPECT_FALSE(m_wiz->SaveSettings(e, why));
    EXPECT_FALSE(stopped.ServiceRuns());
    EXPECT_EQ(stopped.m_service->Starts(), 0);
}

} // namespace

namespace {

// A process that never learnt the server's Bookmarks folder does not write the machine's
// account bookmark at the root of the file system.
TEST_F(ConnectSetup, WithoutTheServersBookmarksFolderTheSaveFailsAndWritesNothingThere) {
    m_wiz = m_computer.MakeWizard();
    const CStringW saved = g_sBookmarksFolder_Machine;
    g_sBookmarksFolder_Machine.Empty();
    m_wiz->m_bUseConnect = false;
    DWORD e = 0;
    CStringW why;
    const bool ok = m_wiz->SaveSettings(e, why);
    g_sBookmarksFolder_Machine = saved;
    EXPECT_FALSE(ok);
    EXPECT_EQ(S(why), "saving server bookmark: the server's Bookmarks folder is not known");
    EXPECT_FALSE(std::filesystem::exists("/KrLocalAcct.krb"));
}

} // namespace
