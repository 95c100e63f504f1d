// What the sharepoint:// backend answers without asking the server again: the site map the
// searches found, shared by the instances of one server and account for a while, and the look
// right after an upload, answered once from the upload's reply. Counted on the fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/tests/support/sp_fake.h"

namespace {

using sptest::Backend;
using sptest::Harness;
using sptest::U8;
using sptest::W;
using NER::kSharePointSiteMapSeconds;
using NER::kSharePointUploadLookSeconds;

int Count(const std::vector<std::string>& requests, const std::string& part) {
    int n = 0;
    for (const std::string& r : requests)
        n += r.find(part) != std::string::npos ? 1 : 0;
    return n;
}

class SharePointSaved : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_h.Start({"--site", "/sites/team=Team", "--site", "/sites/teamX=Team X"}));
        m_conn = m_h.Record();
    }
    Harness m_h;
    KrConnectInfo m_conn;
};

TEST_F(SharePointSaved, OneSearchServesTheInstancesOfOneAccountForAWhile) {
    Backend first;
    m_h.Requests();
    ASSERT_TRUE(first.Connect(m_conn)) << first.Error();
    std::vector<std::string> sent = m_h.Requests();
    EXPECT_EQ(Count(sent, "search/query?querytext='contentclass:sts_web'"), 1);
    EXPECT_EQ(Count(sent, "search/query?querytext='contentclass:sts_site'"), 1);

    const KrConnectInfo other = m_h.Record();
    struct Case {
        const char* what;
        const KrConnectInfo* conn;
        int64_t later; // seconds after the first connect
        int searches;
    };
    for (const Case& c : {Case{"the same account at once", &m_conn, 0, 0},
                          Case{"the same account just within the time", &m_conn, kSharePointSiteMapSeconds - 1, 0},
                          Case{"another account", &other, 0, 2},
                          Case{"the same account after the time", &m_conn, kSharePointSiteMapSeconds, 2}}) {
        Backend b;
        b.clock.Advance(c.later);
        ASSERT_TRUE(b.Connect(*c.conn)) << c.what << ": " << b.Error();
        sent = m_h.Requests();
        EXPECT_EQ(Count(sent, "search/query"), c.searches) << c.what;
        // Each instance has its own connection, and its map finds each site's own web.
        EXPECT_EQ(b.List("/sites"), (std::vector<std::string>{"D team", "D teamX"})) << c.what;
        ASSERT_TRUE(b.fs.MakeFolder(W("/sites/teamX/Shared Documents/" + std::string(c.what)), b.eErr, b.sErr))
            << c.what << ": " << b.Error();
        sent = m_h.Requests();
        EXPECT_EQ(Count(sent, "POST /sites/teamX/_api/web/GetFolderByServerRelativeUrl('/sites/teamX/Shared%20"
                              "Documents')/folders/add"),
                  1)
            << c.what;
    }
}

// The upload's reply describes the file as stored; it answers one look, soon after, and only
// while nothing else may have changed the server through this instance.
TEST_F(SharePointSaved, TheLookAfterAnUploadIsAnsweredOnceByItsReply) {
    const std::string folder = "/sites/team/Shared Documents/";
    struct Case {
        const char* what;
        int64_t later;      // seconds between the upload and the look
        bool makeFolder;    // a request that may change the server before the look
        bool serverChange;  // the file changed on the server meanwhile
        int probes;
    };
    for (const Case& c : {Case{"right after", 0, false, false, 0},
                          Case{"just within the time", kSharePointUploadLookSeconds - 1, false, false, 0},
                          Case{"after the time, changed on the server", kSharePointUploadLookSeconds, false, true, 1},
                          Case{"after another change", 0, true, false, 1}}) {
        Backend b;
        ASSERT_TRUE(b.Connect(m_conn)) << b.Error();
        const std::string path = folder + c.what;
        const std::string data = sptest::Bytes(5000, static_cast<int>(c.later));
        ASSERT_TRUE(b.Upload(path, data, 1024)) << c.what << ": " << b.Error();
        if (c.serverChange)
            m_h.Put(path, "changed elsewhere");
        if (c.makeFolder)
            ASSERT_TRUE(b.fs.MakeFolder(W(folder + "made"), b.eErr, b.sErr)) << b.Error();
        b.clock.Advance(c.later);
        m_h.Requests();
        NerFileInfo info, asked;
        ASSERT_TRUE(b.fs.GetInfo(W(path), info, b.eErr, b.sErr)) << c.what << ": " << b.Error();
        EXPECT_EQ(Count(m_h.Requests(), "GetFileByServerRelativeUrl("), c.probes) << c.what;
        EXPECT_TRUE(info.m_bFile && !info.m_bFolder) << c.what;
        EXPECT_EQ(U8(info.m_sName), c.what);
        EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>(c.serverChange ? 17 : data.size())) << c.what;
        // The next look asks, and the server agrees with what the first one said.
        ASSERT_TRUE(b.fs.GetInfo(W(path), asked, b.eErr, b.sErr)) << c.what << ": " << b.Error();
        EXPECT_EQ(Count(m_h.Requests(), "GetFileByServerRelativeUrl("), 1) << c.what;
        EXPECT_EQ(asked.m_nSize, info.m_nSize) << c.what;
        EXPECT_EQ(asked.m_nModTime, info.m_nModTime) << c.what;
        EXPECT_NE(info.m_nModTime, 0u) << c.what;
    }
}

// A failed or abandoned upload leaves nothing to answer a look with.
TEST_F(SharePointSaved, AnUploadThatDidNotFinishAnswersNoLook) {
    const std::string path = "/sites/team/Shared Documents/left";
    m_h.Put(path, "what the server has");
    Backend b;
    ASSERT_TRUE(b.Connect(m_conn)) << b.Error();
    ASSERT_TRUE(b.fs.OpenUpload(W(path), 3, b.eErr, b.sErr)) << b.Error();
    ASSERT_TRUE(b.fs.UploadBuf("n", 1, b.eErr, b.sErr)) << b.Error();
    ASSERT_TRUE(b.fs.CloseUpload(false, b.eErr, b.sErr)) << b.Error();
    m_h.Requests();
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(W(path), info, b.eErr, b.sErr)) << b.Error();
    EXPECT_EQ(Count(m_h.Requests(), "GetFileByServerRelativeUrl("), 1);
    EXPECT_EQ(info.m_nSize, 19);
}

} // namespace
