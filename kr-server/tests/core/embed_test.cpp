// The server embedded in a host program of the test's own (kr_embed_test_server): prepared with
// a profile folder, started, serving a krtp session of a home user, then stopped with every
// connection thread and server gone before the host ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

std::string N(const CStringW& s) {
    return std::string(NER::NerWideToUtf8(s).GetString());
}

TEST(EmbeddedServer, StartsServesAKrtpSessionAndStopsWithNoThreadLeft) {
    testutil::TempFolder folder("kr-embed");
    const std::string profile = folder.Path("profile");
    const std::string home = folder.Path("homes/carl");
    std::filesystem::create_directories(profile);
    std::filesystem::create_directories(home);
    testutil::WriteAll(home + "/note.txt", "embedded");
    const int managePort = krservertest::FreeLoopbackPort();
    const int filePort = krservertest::FreeLoopbackPort();
    testutil::WriteAll(profile + "/settings.tix", "<ServerSettings>\nVersion = 1\nKrtpManagePort = " +
                                                      std::to_string(managePort) + "\nKrtpFilePort = " +
                                                      std::to_string(filePort) +
                                                      // The web UI's fixed port may be another server's.
                                                      "\nWebUiServer = No\nConsoleLevel = 2\n</ServerSettings>\n");
    testutil::WriteAll(profile + "/users.tix", "<AccountList>\nnAccounts = 1\n<Account> UserID = \"carl\" "
                                               "PasswordClear = \"Carl-Pass-5\" HomeFolder = \"" +
                                                   home + "\" </Account>\n</AccountList>\n");
    ::chmod((profile + "/users.tix").c_str(), 0600);

    testpeer::TestProgram host;
    ASSERT_TRUE(host.Start({"env", "KR_PLATFORM_ROOT=" + folder.Path("root"), KR_EMBED_PROGRAM, profile}));
    std::string started;
    ASSERT_TRUE(host.WaitForLine("STARTED", &started, 60000)) << host.Output();

    NER::KrspFileSys fs;
    NER::KrConnectInfo conn;
    conn.m_sUrl = NER::NerUtf8ToWide(
        CStringA(("krtp://carl:Carl-Pass-5@127.0.0.1:" + std::to_string(filePort) + "/qhome://S0").c_str()));
    conn.m_sUserID = u"carl";
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(fs.Connect(conn, nullptr, eErr, sErr)) << N(sErr) << host.Output();
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(fs.ListDir(u"/carl", items, eErr, sErr)) << N(sErr);
    ASSERT_EQ(items.GetCount(), 1u);
    EXPECT_EQ(N(items.GetHead().m_sName), "note.txt");
    fs.Disconnect();

    ASSERT_TRUE(host.Write("stop\n"));
    std::string stopped;
    ASSERT_TRUE(host.WaitForLine("STOPPED", &stopped, 60000)) << host.Output();
    EXPECT_EQ(stopped, "STOPPED connection-threads=0 servers=0");
    EXPECT_TRUE(host.WaitForLine("EXIT", nullptr, 30000)) << host.Output();
    EXPECT_EQ(host.Wait(30000), 0) << host.Output();
    EXPECT_NE(host.Output().find("=== KrStopAndWaitServer: Server Stopped ==="), std::string::npos) << host.Output();
}

} // namespace
