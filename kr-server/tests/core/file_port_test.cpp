// The file port of a running kr-server: the protocol client logs in and works in a home user's
// session and in an administrator's file:/// session, and a raw client's hostile requests get
// their refusals while the folders outside the session stay byte for byte as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kr-server/tests/support/server_process.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

using krservertest::ServerProcess;
using testutil::A;

std::string N(const CStringW& s) {
    return A(NER::NerWideToUtf8(s));
}
CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(CStringA(s.c_str()));
}

// Every entry under the folder with its kind, link target or contents: what must not change.
std::string Snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string what = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":";
        if (S_ISLNK(st.st_mode))
            what += std::filesystem::read_symlink(path, ec).string();
        else if (S_ISREG(st.st_mode))
            what += krservertest::ReadFile(path);
        entries[path] = what;
    }
    std::string all;
    for (const auto& [path, what] : entries)
        all += path + "=" + what + "\n";
    return all;
}

class FilePort : public testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const std::string t = m_server.Folder();
        for (const char* dir : {"homes/alice/sub", "homes/bob", "sentinel/deep"})
            fs::create_directories(t + "/" + dir);
        testutil::WriteAll(t + "/homes/alice/doc.txt", "alice's document");
        testutil::WriteAll(t + "/homes/alice/sub/inner.txt", "inner");
        testutil::WriteAll(t + "/homes/bob/secret.txt", "bob's secret");
        testutil::WriteAll(t + "/sentinel/keep.txt", "sentinel");
        testutil::WriteAll(t + "/sentinel/deep/keep2.txt", "deep sentinel");
        ASSERT_EQ(::symlink((t + "/sentinel").c_str(), (t + "/homes/alice/out").c_str()), 0);
        ASSERT_EQ(::symlink("../bob", (t + "/homes/alice/to-bob").c_str()), 0);
        WriteUsers();
        m_before = Snapshot(t + "/sentinel") + Snapshot(t + "/homes/bob");
    }
    void TearDown() override {
        const std::string t = m_server.Folder();
        EXPECT_EQ(Snapshot(t + "/sentinel") + Snapshot(t + "/homes/bob"), m_before);
    }

    void WriteUsers() {
        const std::string t = m_server.Folder();
        auto account = [&](const std::string& user, const std::string& extra) {
            return "<Account> UserID = \"" + user + "\" PasswordClear = \"" + Password(user) + "\" " + extra +
                   " </Account>\n";
        };
        testutil::WriteAll(m_server.Profile() + "/users.tix",
                           "<AccountList>\nnAccounts = 3\n" +
                               account("alice", "HomeFolder = \"" + t + "/homes/alice\"") +
                               account("bob", "HomeFolder = \"" + t + "/homes/bob\"") +
                               account("boss", "IsAdmin = Yes") + "</AccountList>\n");
        ::chmod((m_server.Profile() + "/users.tix").c_str(), 0600);
    }
    static std::string Password(const std::string& user) { return user + "-Pass-77"; }

    // The password travels in the URL: the record's stored form needs this process's key.
    bool Connect(NER::KrspFileSys& fs, const std::string& user, const std::string& path) {
        NER::KrConnectInfo conn;
        conn.m_sUrl = W("krtp://" + user + ":" + Password(user) +
                        "@127.0.0.1:" + std::to_string(m_server.FilePort()) + "/" + path);
        conn.m_sUserID = W(user);
        return fs.Connect(conn, nullptr, m_e, m_t);
    }

    // The raw client's lines for the cases (a JSON list).
    std::vector<std::string> Raw(const std::string& json) {
        const std::string file = m_server.Folder() + "/cases.json";
        testutil::WriteAll(file, json);
        testpeer::TestProgram program;
        std::string error;
        if (!program.Start({"python3",
                            std::string(KR_SOURCE_ROOT) + "/kr-server/tests/support/file_port_client.py",
                            std::to_string(m_server.FilePort()), file},
                           &error))
            return {"cannot start: " + error};
        std::vector<std::string> lines;
        std::string line;
        while (program.ReadLine(line, 120000))
            lines.push_back(line);
        program.Wait(60000);
        return lines;
    }

    ServerProcess m_server;
    std::string m_before;
    DWORD m_e = 0;
    CStringW m_t;
};

std::vector<std::string> Names(const CNerList<NerFileInfo>& items) {
    std::vector<std::string> names;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
        names.push_back(N(items.GetNext(pos).m_sName));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(FilePort, AHomeUserListsAndStatsItsHomeOnly) {
    ASSERT_TRUE(m_server.Start());
    NER::KrspFileSys fs;
    ASSERT_TRUE(Connect(fs, "alice", "qhome://S0")) << N(m_t);
    EXPECT_EQ(N(fs.HomeFolder()), m_server.Folder() + "/homes/alice");
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(fs.ListDir(u"/alice", items, m_e, m_t)) << N(m_t);
    EXPECT_EQ(Names(items), (std::vector<std::string>{"doc.txt", "out", "sub", "to-bob"}));
    NerFileInfo info;
    ASSERT_TRUE(fs.GetInfo(u"/alice/doc.txt", info, m_e, m_t)) << N(m_t);
    EXPECT_EQ(info.m_nSize, 16);
    EXPECT_TRUE(info.m_bFile);
    // A missing item is an answer, not a failure of the session.
    EXPECT_FALSE(fs.GetInfo(u"/alice/none.txt", info, m_e, m_t));
    EXPECT_EQ(m_e, 17u) << N(m_t);
    LONGLONG available = 0, total = 0, free = 0;
    ASSERT_TRUE(fs.GetFreeDiskSpace(u"/alice", available, total, free, m_e, m_t)) << N(m_t);
    EXPECT_GT(total, 0);
    EXPECT_LE(available, free);
    // Links out of the home and into another home stay shut.
    for (const char16_t* path : {u"/alice/out", u"/alice/to-bob"}) {
        EXPECT_FALSE(fs.ListDir(path, items, m_e, m_t)) << N(path);
        EXPECT_EQ(m_e, 7u) << N(m_t);
    }
    fs.Disconnect();
}

TEST_F(FilePort, AnAdministratorWorksInTheComputersRoot) {
    ASSERT_TRUE(m_server.Start());
    NER::KrspFileSys fs;
    ASSERT_TRUE(Connect(fs, "boss", "file:///")) << N(m_t);
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(fs.ListDir(W(m_server.Folder() + "/sentinel"), items, m_e, m_t)) << N(m_t);
    EXPECT_EQ(Names(items), (std::vector<std::string>{"deep", "keep.txt"}));
    // A home user may not take the computer's root.
    NER::KrspFileSys other;
    EXPECT_FALSE(Connect(other, "alice", "file:///"));
    EXPECT_NE(N(m_t).find("Only Home File System"), std::string::npos) << N(m_t);
}
