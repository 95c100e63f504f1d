// The program options reaching a kr-server started for the test: options that the server
// already has send nothing; changed ones arrive in its settings.tix, and a server that is gone
// is reported as a connection failure. The client dials the Manage port the local settings
// name, with the local server account of the machine bookmarks.
#include <gtest/gtest.h>

#include <string>

#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"
#include "synclib/jobs/program-options.h"
#include "synclib/setup/server-notify.h"
#include "synclib/tests/support/manage_server_util.h"

namespace {

using testutil::A;

std::string W8(const CStringW& text) {
    return A(NerWideToUtf8(text));
}

TEST(ServerNotify, UnchangedOptionsSendNothingAndChangedOnesReachTheSettings) {
    managetest::LocalManageServer local;
    ASSERT_TRUE(local.Start());
    krservertest::ServerProcess& server = local.Server();
    DWORD eErr = 0;
    CStringW sErr;

    // The options as the server holds them.
    const NerFileServerSettings before = local.ReadSettings();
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
    const NerFileServerSettings after = local.ReadSettings();
    EXPECT_EQ(after.m_bInstallNewVersion, options.m_bInstallNewVersion);
    EXPECT_EQ(after.m_bCheckNewVersion, options.m_bCheckNewVersion);
    EXPECT_TRUE(after.m_Proxy == options.m_proxy) << A(after.m_Proxy.m_sHost) << ":" << after.m_Proxy.m_nPort;
    EXPECT_EQ(after.m_nKrtpManagePort, server.ManagePort()) << "what the options do not carry stays";

    // A server that does not answer is the caller's error to show.
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Output();
    options.m_bInstallNewVersion = !options.m_bInstallNewVersion;
    EXPECT_FALSE(KrNotifyServerOptionsChanged(options, u"nobody-here", eErr, sErr));
    EXPECT_EQ(W8(sErr).rfind("Cannot Connect to ManageAPI of kr-server: ", 0), 0u) << W8(sErr);
}

} // namespace
