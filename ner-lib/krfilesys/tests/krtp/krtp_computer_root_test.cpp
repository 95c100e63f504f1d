// A kr-server's computer (its "file://" with no folder) seen through the protocol client: the
// listing names the volumes by their mount points and the people by "~name", as the same
// computer's local listing does, and a volume opened from it is that folder on the server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/support/copy_test_util.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-textconv.h"

namespace {

using copytest::Err;
using copytest::Ok;

constexpr const char* kAdmin = "computer-admin";
constexpr const char* kPassword = "Computer-Root-53";

CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(CStringA(s.c_str()));
}
std::string N(const CStringW& s) {
    return NER::NerWideToUtf8(s).GetString();
}

template <class Info>
std::vector<std::string> Names(const CNerList<Info>& items) {
    std::vector<std::string> names;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
        names.push_back(N(items.GetNext(pos).m_sName));
    std::sort(names.begin(), names.end());
    return names;
}

class KrtpComputerRoot : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::WriteAll(m_server.Profile() + "/users.tix",
                           std::string("<AccountList>\nnAccounts = 1\n<Account> UserID = \"") + kAdmin +
                               "\" PasswordClear = \"" + kPassword +
                               "\" IsAdmin = Yes </Account>\n</AccountList>\n");
        ::chmod((m_server.Profile() + "/users.tix").c_str(), 0600);
        ASSERT_TRUE(m_server.Start()) << m_server.Output();
    }
    bool Connect(NER::KrspFileSys& fs, const std::string& path) {
        NER::KrConnectInfo conn;
        conn.m_sUrl = W(std::string("krtp://") + kAdmin + ":" + kPassword +
                        "@127.0.0.1:" + std::to_string(m_server.FilePort()) + "/" + path);
        conn.m_sUserID = W(kAdmin);
        return fs.Connect(conn, nullptr, m_e.code, m_e.text);
    }
    // This computer's own listing of its root, as the server (a child of this test, on the same
    // computer, as the same user) makes it.
    std::vector<std::string> LocalComputer() {
        NER::WinFileSys local;
        NER::KrConnectInfo conn;
        conn.m_sUrl = u"file://";
        CNerList<NerFileInfo> items;
        if (!Ok(local.Connect(conn, nullptr, m_e.code, m_e.text), m_e) ||
            !Ok(local.ListDir(u"", items, m_e.code, m_e.text), m_e))
            return {"cannot list the local computer: " + N(m_e.text)};
        local.Disconnect();
        return Names(items);
    }

    krservertest::ServerProcess m_server;
    Err m_e;
};

TEST_F(KrtpComputerRoot, TheServersComputerListsItsVolumesAndPeopleAsTheLocalOneDoes) {
    const std::vector<std::string> local = LocalComputer();
    ASSERT_NE(std::find(local.begin(), local.end(), "/"), local.end()) << testing::PrintToString(local);

    // As the explorer climbs from the folder it connected to: the root folder set to the
    // computer, the listing of its top.
    NER::KrspFileSys fs;
    ASSERT_TRUE(Ok(Connect(fs, "file://" + m_server.Folder()), m_e));
    ASSERT_TRUE(Ok(fs.SetRootDir(u"", m_e.code, m_e.text), m_e));
    for (const char16_t* root : {u"", u"/"}) {
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(Ok(fs.ListDir(root, items, m_e.code, m_e.text), m_e)) << N(root);
        EXPECT_EQ(Names(items), local) << N(root);
        CNerList<NerFileInfoEx> ex;
        ASSERT_TRUE(Ok(fs.ListDirEx(root, 0, 0, CNerList<CStringW>(), ex, m_e.code, m_e.text), m_e))
            << N(root);
        EXPECT_EQ(Names(ex), local) << N(root);
    }

    // A volume opened from the computer is its folder on the server: the child path the
    // explorer makes (the parent's, "/", the name) lists what this computer's own file system
    // lists there, and the server's folder below it.
    std::string volume = "/";
    const std::string folder = m_server.Folder();
    for (const std::string& name : local)
        if (name.size() > volume.size() && folder.rfind(name + "/", 0) == 0)
            volume = name;
    const std::string below = folder.substr(volume == "/" ? 1 : volume.size() + 1);
    for (const std::string& path : {"/" + volume, "/" + volume + "/" + below}) {
        NER::WinFileSys here;
        NER::KrConnectInfo conn;
        conn.m_sUrl = u"file://";
        CNerList<NerFileInfo> mine, theirs;
        ASSERT_TRUE(Ok(here.Connect(conn, nullptr, m_e.code, m_e.text), m_e));
        ASSERT_TRUE(Ok(here.ListDir(W(path), mine, m_e.code, m_e.text), m_e)) << path;
        ASSERT_TRUE(Ok(fs.ListDir(W(path), theirs, m_e.code, m_e.text), m_e)) << path;
        EXPECT_EQ(Names(theirs), Names(mine)) << path;
        EXPECT_NE(Names(mine), local) << path;
    }
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(Ok(fs.ListDir(W("/" + volume + "/" + below), items, m_e.code, m_e.text), m_e));
    const std::vector<std::string> names = Names(items);
    EXPECT_NE(std::find(names.begin(), names.end(), "profile"), names.end()) << testing::PrintToString(names);
    fs.Disconnect();

    // The same computer reached from the server's top, one level down: by the local file
    // system's entry there as the top names it ("file://", which has no hosts to list), and by
    // its URL of no folder.
    NER::KrspFileSys top;
    ASSERT_TRUE(Ok(Connect(top, ""), m_e));
    items.RemoveAll();
    ASSERT_TRUE(Ok(top.ListDir(u"", items, m_e.code, m_e.text), m_e));
    const std::vector<std::string> schemes = Names(items);
    ASSERT_NE(std::find(schemes.begin(), schemes.end(), "file://"), schemes.end())
        << testing::PrintToString(schemes);
    for (const char16_t* path : {u"/file://", u"/file:///"}) {
        items.RemoveAll();
        ASSERT_TRUE(Ok(top.ListDir(path, items, m_e.code, m_e.text), m_e)) << N(path);
        EXPECT_EQ(Names(items), local) << N(path);
        CNerList<NerFileInfoEx> ex;
        ASSERT_TRUE(Ok(top.ListDirEx(path, 0, 0, CNerList<CStringW>(), ex, m_e.code, m_e.text), m_e))
            << N(path);
        EXPECT_EQ(Names(ex), local) << N(path);
    }
    top.Disconnect();
}

} // namespace
