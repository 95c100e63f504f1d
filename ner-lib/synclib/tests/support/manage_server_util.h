// A kr-server started for the test with an administrator account, and this process set up as a
// program of the same computer that tells it of changed options: the platform root (only when
// the test has none of its own) and the server profile point at the server's, and the machine
// bookmarks hold the local server account the Manage API client logs in with. Everything it
// changed is put back when it goes.
//
// Threads: the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/formats/ner-secrets.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_util.h"

namespace managetest {

class LocalManageServer {
public:
    static constexpr const char* kAdminUser = "admin-one";
    static constexpr const char* kAdminPassword = "Notify-Admin-Pw-58";

    // Starts the server; false (with a test failure) when any step fails.
    bool Start() {
        testutil::WriteAll(m_server.Profile() + "/users.tix",
                           "<AccountList>\nnAccounts = 1\n<Account> UserID = \"" + std::string(kAdminUser) +
                               "\" PasswordClear = \"" + kAdminPassword + "\" IsAdmin = Yes </Account>\n</AccountList>\n");
        if (!m_server.Start()) {
            ADD_FAILURE() << m_server.Output();
            return false;
        }
        // A root the test holds already stays (it may trust the test's CA); the client's own
        // secrets only need to be read where they were written.
        if (std::getenv("KR_PLATFORM_ROOT") == nullptr)
            m_root.emplace("KR_PLATFORM_ROOT", m_server.PlatformRoot());
        m_profile.emplace("KR_SERVER_PROFILE", m_server.Profile());
        const std::string bookmarks = m_server.Folder() + "/bookmarks";
        std::filesystem::create_directories(bookmarks);
        m_savedSecrets = NerGetSecretsFolder();
        NerSetSecretsFolder(NerUtf8ToWide(m_server.Folder().c_str()));
        m_savedBookmarks = g_sBookmarksFolder_Machine;
        g_sBookmarksFolder_Machine = NerUtf8ToWide(bookmarks.c_str());
        m_bChanged = true;
        KrConnectInfo account;
        account.m_sUserID = NerUtf8ToWide(kAdminUser);
        if (!account.SetPasswordPlain(NerUtf8ToWide(kAdminPassword))) {
            ADD_FAILURE() << "the account takes its password";
            return false;
        }
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrSaveOnlineAccount(g_sBookmarksFolder_Machine + u"/KrLocalAcct.krb", true, account, eErr, sErr) ||
            !KrFileServer().ComputeServerFolders(NerUtf8ToWide(m_server.Profile().c_str()), eErr, sErr)) {
            ADD_FAILURE() << testutil::A(NerWideToUtf8(sErr));
            return false;
        }
        return true;
    }
    ~LocalManageServer() {
        if (m_bChanged) {
            g_sBookmarksFolder_Machine = m_savedBookmarks;
            NerSetSecretsFolder(m_savedSecrets);
        }
    }

    krservertest::ServerProcess& Server() { return m_server; }
    std::string SettingsFile() const { return m_server.Profile() + "/settings.tix"; }
    // The server's settings file as it stands.
    NerFileServerSettings ReadSettings() const {
        NerFileServerSettings settings;
        CStringA text(testutil::ReadAll(SettingsFile()).c_str());
        CNerStreamPtr in;
        NerOpenStringReadStream(&text, in);
        DWORD e = 0;
        CStringW why;
        EXPECT_TRUE(settings.GetTix(*in, e, why)) << testutil::A(NerWideToUtf8(why));
        return settings;
    }

private:
    krservertest::ServerProcess m_server;
    std::optional<envtest::ScopedEnv> m_root, m_profile;
    CStringW m_savedSecrets, m_savedBookmarks;
    bool m_bChanged = false;
};

} // namespace managetest
