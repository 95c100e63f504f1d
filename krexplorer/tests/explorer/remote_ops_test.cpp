// The explorer's operations over three kinds of store: a local folder, the share of a private
// smbd on 127.0.0.1 and the built kr-server over krtp:// on 127.0.0.1. Each run connects the
// location as the view does, lists it, makes and renames a folder and a file, uploads a local
// tree, downloads it back and deletes it: every copy equals its source (diff -r, modification
// times). A peer that cannot start here skips its run, saying why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "krexplorer/tests/explorer/ops_test_util.h"
#include "krfilesys-gui/browser/fs-browse-tasks.h"
#include "krfilesys-gui/browser/fs-copy-move.h"
#include "krfilesys-gui/browser/fs-exec-task.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys/core/KrCopyRoutines.h"
#include "krfilesys/core/KrUrl.h"

namespace {

using browsertest::Backend;
using browsertest::S;
using explorertest::MTime;
using explorertest::WriteFile;

class RemoteOps : public explorertest::TaskRunTest, public ::testing::WithParamInterface<Backend> {
public:
    void SetUp() override {
        TaskRunTest::SetUp();
        m_registry = std::make_unique<browsertest::BrowserRegistry>();
        m_side = std::make_unique<browsertest::BackendSide>(GetParam());
        const std::string skip = m_side->SkipReason();
        if (!skip.empty())
            GTEST_SKIP() << skip;
        std::string why;
        ASSERT_TRUE(m_side->Prepare(why)) << why;
        m_local = explorertest::MakeTempFolder("kr-explorer-remote");
        ASSERT_FALSE(m_local.empty());
    }
    void TearDown() override {
        if (!m_local.empty())
            std::system(("rm -rf '" + m_local + "'").c_str());
        m_side.reset();
        m_registry.reset();
        TaskRunTest::TearDown();
    }

    NER::KrConnOptsList LocalItems(const std::string& folder, const std::vector<std::string>& items) {
        NER::KrConnOptsList c;
        c.m_Conn.m_sUrl = NER::KrPathToUrl(browsertest::W(folder));
        for (const auto& i : items)
            c.m_lstItems.AddTail(browsertest::W(i));
        return c;
    }
    NER::KrFolderCoords LocalFolder(const std::string& folder) {
        NER::KrFolderCoords l;
        l.m_Eff_Conn.m_sUrl = NER::KrPathToUrl(browsertest::W(folder));
        return l;
    }

    // The names a listing of the folder shows, sorted.
    std::vector<std::string> Names(const NER::KrFileSysPtr& fs, const CStringW& path) {
        CListDirTask task(fs, path, 0, nullptr);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
        std::vector<std::string> names;
        for (POSITION pos = task.m_listing.GetHeadPosition(); pos != nullptr;)
            names.push_back(S(task.m_listing.GetNext(pos).m_sName));
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<browsertest::BrowserRegistry> m_registry;
    std::unique_ptr<browsertest::BackendSide> m_side;
    std::string m_local;
};

TEST_P(RemoteOps, ConnectListMakeRenameUploadDownloadAndDelete) {
    std::string why;
    ASSERT_TRUE(m_side->Arrange({{"/old", browsertest::TreeItem::Folder}}, why)) << why;

    // Connect as the view does: the location's folder lies at a relative path below the root.
    CRootConnectTask connect(m_side->Location(), nullptr);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(connect.ExecTask(eErr, sErr)) << S(sErr);
    ASSERT_TRUE(connect.m_fs);
    ASSERT_TRUE(connect.m_folderInfo.m_bFolder);
    const NER::KrFileSysPtr fs = connect.m_fs;
    const CStringW base = connect.m_sRelPath;
    EXPECT_EQ(Names(fs, base), std::vector<std::string>({"old"}));

    // New Folder, then Rename of a folder and of a file, as the view's commands call the store.
    ASSERT_TRUE(fs->MakeFolder(base + u"/made", eErr, sErr)) << S(sErr);
    ASSERT_TRUE(NER::KrMoveFolderViaTemp(fs.Get(), base + u"/made", base + u"/up", eErr, sErr)) << S(sErr);
    ASSERT_TRUE(m_side->Arrange({{"/old/note.txt", browsertest::TreeItem::File, "n"}}, why)) << why;
    ASSERT_TRUE(fs->MoveFile(base + u"/old/note.txt", base + u"/old/renamed.txt", eErr, sErr)) << S(sErr);
    EXPECT_EQ(Names(fs, base), std::vector<std::string>({"old", "up"}));
    EXPECT_EQ(Names(fs, base + u"/old"), std::vector<std::string>({"renamed.txt"}));

    // Upload a local tree into the renamed folder.
    const std::string src = m_local + "/src", back = m_local + "/back";
    for (const std::string& d : {src, src + "/docs", src + "/docs/deep", src + "/empty", back})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big += static_cast<char>('a' + (i % 26 * 7919 + i / 26) % 26);
    WriteFile(src + "/docs/a.txt", "alpha\n", 1500000000);
    WriteFile(src + "/docs/deep/big.bin", big, 1500000100);
    WriteFile(src + "/top.txt", "", 1500000200);
    const std::vector<std::string> items = {"/docs", "/empty", "/top.txt"};
    ASSERT_TRUE(
        Run(new NER::CCopyMoveTask(false, LocalItems(src, items), m_side->Location("/up"), CStringW())));
    const std::string stored = m_side->PlainFolder() + "/up";
    EXPECT_EQ(explorertest::DiffTrees(src, stored), 0);

    // Download it back into a local folder.
    ASSERT_TRUE(
        Run(new NER::CCopyMoveTask(false, m_side->Collection("/up", items), LocalFolder(back), CStringW())));
    EXPECT_EQ(explorertest::DiffTrees(src, back), 0);
    for (const std::string& f : {"/docs/a.txt", "/docs/deep/big.bin", "/top.txt"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(MTime(stored + f), MTime(src + f));
        EXPECT_EQ(MTime(back + f), MTime(src + f));
    }

    // Delete the uploaded folder with everything in it.
    CNerList<CStringW> gone;
    gone.AddTail(u"/up");
    ASSERT_TRUE(Run(new NER::CDeleteTask(m_side->Location(), gone)));
    EXPECT_FALSE(m_side->Exists("/up"));
    EXPECT_EQ(Names(fs, base), std::vector<std::string>({"old"}));
    fs->Close();
}

INSTANTIATE_TEST_SUITE_P(Stores, RemoteOps, ::testing::Values(Backend::File, Backend::Smb, Backend::Krtp),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return std::string(browsertest::BackendName(info.param));
                         });

} // namespace
