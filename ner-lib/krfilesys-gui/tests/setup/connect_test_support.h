// What the Connect set-up suites share: the wizard made as its elevated instance makes it, with
// a hook for the idles of the modal loops that run over it (message boxes, the one-time password
// dialog); and the computer it sets up: a kr-server fixture whose profile and platform root are
// this process's, the mediator stub, the machine bookmarks folder, a user profile folder with its
// Bookmarks, and a fake service back end whose kr-server service is that fixture: starting the
// service starts the fixture with the files the wizard wrote, stopping it stops the fixture.
//
// Threads: the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "krfilesys-gui/setup/connect-pages.h"
#include "krfilesys-gui/setup/connect-setup.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "krfilesys/tests/support/server_process.h"
#include "krfilesys-gui/tests/setup/server_service_stand_in.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-secrets.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "synclib/setup/runner-services.h"
#include "synclib/setup/server-service.h"

namespace connecttest {

using browsertest::S;
using browsertest::W;

// The pass-hash under which the mediator stub knows an account.
inline std::string Hash(const std::string& user, const std::string& password) {
    return testutil::A(NerMd5Hex(CStringA((user + ":Pelgrove Lanterns:" + password).c_str())));
}

// The wizard, with the idles of the modal loops over its window handed to the test.
class TestConnectSetup : public KrConnectSetup {
public:
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (uMsg == WM_ENTERIDLE && m_onIdle) {
            m_onIdle(reinterpret_cast<HWND>(lParam));
            PostMessageW(hWnd, WM_NULL, 0, 0);
            lResult = 0;
            return TRUE;
        }
        return KrConnectSetup::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }
    std::function<void(HWND)> m_onIdle;
};

// The computer the wizard sets up.
class ConnectComputer {
public:
    // Everything but the mediator, which only some tests start.
    bool Prepare() {
        if (!m_tls.Ready()) {
            ADD_FAILURE() << m_tls.Error();
            return false;
        }
        m_root = std::getenv("KR_PLATFORM_ROOT");
        // The gateway search of a server with discovery goes to a loopback port nobody serves.
        m_server.m_extraSettings = {
            "UpnpSearchAddress = \"127.0.0.1:" + std::to_string(testutil::FreeLoopbackPort()) + "\"",
            "UpnpSearchAdapters = \"127.0.0.1\"", "LogLevel = 4"};
        m_server.WriteSettings();
        testutil::WriteAll(m_server.Profile() + "/users.tix",
                           "<AccountList>\nnAccounts = 1\n<Account> UserID = \"old-admin\" PasswordClear = "
                           "\"Old-Admin-Pw-1\" IsAdmin = Yes </Account>\n</AccountList>\n");
        m_profileEnv.emplace("KR_SERVER_PROFILE", m_server.Profile().c_str());
        m_savedSecrets = NerGetSecretsFolder();
        NerSetSecretsFolder(W(m_server.Folder()));
        m_savedBookmarks = g_sBookmarksFolder_Machine;
        std::filesystem::create_directories(MachineBookmarks());
        g_sBookmarksFolder_Machine = W(MachineBookmarks());
        std::filesystem::create_directories(UserBookmarks());
        KrSetSetupProgramFolderForTesting(u"/opt/korvelan/bin");
        m_savedComputerId = g_sComputerIdA;
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrFileServer().ComputeServerFolders(W(m_server.Profile()), eErr, sErr)) {
            ADD_FAILURE() << S(sErr);
            return false;
        }
        m_service = ServerServiceStandIn::Install(m_server, m_root);
        m_bPrepared = true;
        return true;
    }
    ~ConnectComputer() {
        if (!m_bPrepared)
            return;
        ServerServiceStandIn::Uninstall();
        m_server.Stop(SIGTERM);
        KrSetSetupProgramFolderForTesting(CStringW());
        g_sBookmarksFolder_Machine = m_savedBookmarks;
        NerSetSecretsFolder(m_savedSecrets);
        g_sComputerIdA = m_savedComputerId;
    }

    // The stub with the accounts given as JSON members ("carol": {...}).
    bool StartMediator(const std::string& accounts) {
        m_mediator.emplace(m_tls);
        if (m_mediator->Start(R"({"accounts": {)" + accounts + "}}"))
            return true;
        ADD_FAILURE() << m_mediator->Error();
        return false;
    }

    // kr-server installed as a service, running with the old accounts.
    bool InstallRunningServer() {
        std::string err;
        if (m_service->InstallServer(true, err))
            return true;
        ADD_FAILURE() << err;
        return false;
    }
    bool ServiceRuns() { return m_service->Runs(); }

    std::string UserProfile() const { return m_server.Folder() + "/user"; }
    std::string UserBookmarks() const { return UserProfile() + "/Bookmarks"; }
    std::string MachineBookmarks() const { return m_server.Folder() + "/bookmarks"; }

    // The wizard as the elevated instance makes it for the user.
    CNerRefPtr<TestConnectSetup> MakeWizard() {
        CNerRefPtr<TestConnectSetup> w(new TestConnectSetup());
        w->m_sSysUserID = u"alice";
        w->m_sProfileFolder = W(UserProfile());
        w->Init();
        return w;
    }

    // The accounts of users.tix, with their clear passwords.
    void ReadUsers(NerFileServerAccountMap& table) {
        CStringA text(testutil::ReadAll(m_server.Profile() + "/users.tix").c_str());
        CNerStreamPtr in;
        NerOpenStringReadStream(&text, in);
        DWORD e = 0;
        CStringW why;
        EXPECT_TRUE(GetTixAccountList(table, *in, e, why)) << S(why);
    }
    NerFileServerSettings ReadSettings() {
        NerFileServerSettings settings;
        CStringA text(testutil::ReadAll(m_server.Profile() + "/settings.tix").c_str());
        CNerStreamPtr in;
        NerOpenStringReadStream(&text, in);
        DWORD e = 0;
        CStringW why;
        EXPECT_TRUE(settings.GetTix(*in, e, why)) << S(why);
        return settings;
    }

    tlstest::TlsEnvironment m_tls;
    std::optional<mediatortest::MediatorPeer> m_mediator;
    krservertest::ServerProcess m_server;
    std::unique_ptr<ServerServiceStandIn> m_service;

private:
    std::string m_root;
    std::optional<envtest::ScopedEnv> m_profileEnv;
    CStringW m_savedSecrets, m_savedBookmarks;
    CStringA m_savedComputerId;
    bool m_bPrepared = false;
};

} // namespace connecttest
