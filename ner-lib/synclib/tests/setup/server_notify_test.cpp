// The program options reaching a kr-server started for the test: options that the server
// already has send nothing; changed ones arrive in its settings.tix, and a server that is gone
// is reported as a connection failure. The client dials the Manage port the local settings
// name, with the local server account of the machine bookmarks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/formats/ner-stream.h"
#include "portable/formats/ner-secrets.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_util.h"
#include "synclib/jobs/program-options.h"
#include "synclib/setup/server-notify.h"

namespace {

using krservertest::ServerProcess;
using testutil::A;

constexpr const char* kAdminPassword = "Notify-Admin-Pw-58";

std::string W8(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

NerFileServerSettings ReadSettings(const std::string& path) {
    NerFileServerSettings settings;
    CStringA text(testutil::ReadAll(path).c_str());
    CNerStreamPtr in;
    NerOpenStringReadStream(&text, in);
    DWORD e = 0;
    CStringW why;
    EXPECT_TRUE(settings.GetTix(*in, e, why)) << W8(why);
    return settings;
}

TEST(ServerNotify, UnchangedOptionsSendNothingAndChangedOnesReachTheSettings) {
    ServerProcess server;
    testutil::WriteAll(server.Profile() + "/users.tix",
                       "<AccountList>\nnAccounts = 1\n<Account> UserID = \"admin-one\" PasswordClear = \"" +
                           std::string(kAdminPassword) + "\" IsAdmin = Yes </Account>\n</AccountList>\n");
    ASSERT_TRUE(server.Start()) << server.Output();

    envtest::ScopedEnv root("KR_PLATFORM_ROOT", server.PlatformRoot());
    envtest::ScopedEnv profile("KR_SERVER_PROFILE", server.Profile());
    const std::string bookmarks = server.Folder() + "/bookmarks";
    std::filesystem::create_directories(bookmarks);
    const CStringW savedSecrets = NerGetSecretsFolder();
    NerSetSecretsFolder(NerUtf8ToWide(server.Folder().c_str()));
    const CStringW savedBookmarks = g_sBookmarksFolder_Machine;
    g_sBookmarksFolder_Machine = NerUtf8ToWide(bookmarks.c_str());
    KrConnectInfo account;
    account.m_sUserID = u"admin-one";
    ASSERT_TRUE(account.SetPasswordPlain(NerUtf8ToWide(kAdminPassword)));
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(
        KrSaveOnlineAccount(g_sBookmarksFolder_Machine + u"/KrLocalAcct.krb", true, account, eErr, sErr))
        << W8(sErr);
    ASSERT_TRUE(KrFileServer().ComputeServerFolders(NerUtf8ToWide(server.Profile().c_str()), eErr, sErr))
        << W8(sErr);

    // The options as the server holds them.
    const NerFileServerSettings before = ReadSettings(server.Profile() + "/settings.tix");
    ProgramOptions options;
    options.m_bCheckNewVersion = before.m_bCheckNewVersion;
    options.m_bInstallNewVersion = before.m_bInstallNewVersion;
    options.m_proxy = before.m_Proxy;
    const std::string settingsBefore = testutil::ReadAll(server.Profile() + "/settings.tix");
    EXPECT_TRUE(KrNotifyServerOptionsChanged(options, u"nobody-here", eErr, sErr)) << W8(sErr);
    EXPECT_EQ(testutil::ReadAll(server.Profile() + "/settings.tix"), settingsBefore);
    EXPECT_EQ(server.Output().find("Got Manage Call"), std::string::npos) << server.Output();

    options.m_bInstallNewVersion = !before.m_bInstallNewVersion;
    options.m_bCheckNewVersion = !before.m_bCheckNewVersion;
    options.m_proxy.m_bUseProxy_Auto = false;
    options.m_proxy.m_bUseProxy_Manual = true;
    options.m_proxy.m_sHost = "127.0.0.1";
    options.m_proxy.m_nPort = 3129;
    EXPECT_TRUE(KrNotifyServerOptionsChanged(options, u"nobody-here", eErr, sErr)) << W8(sErr);
    EXPECT_TRUE(server.WaitFor("Got Manage Call ChangeServerSettings")) << server.Output();
    const NerFileServerSettings after = ReadSettings(server.Profile() + "/settings.tix");
    EXPECT_EQ(after.m_bInstallNewVersion, options.m_bInstallNewVersion);
    EXPECT_EQ(after.m_bCheckNewVersion, options.m_bCheckNewVersion);
    EXPECT_TRUE(after.m_Proxy == options.m_proxy) << A(after.m_Proxy.m_sHost) << ":" << after.m_Proxy.m_nPort;
    EXPECT_EQ(after.m_nKrtpManagePort, server.ManagePort()) << "what the options do not carry stays";

    // A server that does not answer is the caller's error to show.
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
    options.m_bInstallNewVersion = !options.m_bInstallNewVersion;
    EXPECT_FALSE(KrNotifyServerOptionsChanged(options, u"nobody-here", eErr, sErr));
    EXPECT_EQ(W8(sErr).rfind("Cannot Connect to ManageAPI of kr-server: ", 0), 0u) << W8(sErr);

    g_sBookmarksFolder_Machine = savedBookmarks;
    NerSetSecretsFolder(savedSecrets);
}

} // namespace
