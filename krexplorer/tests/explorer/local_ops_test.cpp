// The explorer's operations over a local folder, through RunTaskModal and its dialog as the
// file view runs them: a tree uploaded into a folder and downloaded back equals its source
// (diff -r, modification times), and a delete leaves nothing behind; files chosen by their full
// paths, as Upload gives them, land in the folder also where a link leads to either side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "krexplorer/tests/explorer/ops_test_util.h"
#include "krfilesys-gui/browser/fs-copy-move.h"
#include "krfilesys-gui/browser/fs-exec-task.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "krfilesys/local/WinFileSys.h"

namespace {

using browsertest::S;
using explorertest::MTime;
using explorertest::WriteFile;

CStringW W(const std::string& s) {
    return CStringW(CStringA(s.c_str()));
}

class LocalOps : public explorertest::TaskRunTest {
public:
    void SetUp() override {
        TaskRunTest::SetUp();
        NER::KrFsPrototypeMakers makers;
        NER::KrAddLocalFileSysMaker(makers);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr))
            << S(sErr);
        m_root = explorertest::MakeTempFolder("kr-explorer-ops");
        ASSERT_FALSE(m_root.empty());
    }
    void TearDown() override {
        if (!m_root.empty())
            std::system(("rm -rf '" + m_root + "'").c_str());
        NER::KrFileSysDone();
        TaskRunTest::TearDown();
    }

    NER::KrConnOptsList Collection(const std::string& folder, const std::vector<std::string>& items) {
        NER::KrConnOptsList c;
        c.m_Conn.m_sUrl = NER::KrPathToUrl(W(folder));
        for (const auto& i : items)
            c.m_lstItems.AddTail(W(i));
        return c;
    }
    NER::KrFolderCoords Location(const std::string& folder) {
        NER::KrFolderCoords l;
        l.m_Eff_Conn.m_sUrl = NER::KrPathToUrl(W(folder));
        return l;
    }

    std::string m_root;
};

TEST_F(LocalOps, UploadAndDownloadATreeGiveItsSourceBackAndDeleteRemovesIt) {
    const std::string src = m_root + "/src", remote = m_root + "/remote", back = m_root + "/back";
    for (const std::string& d : {src, src + "/docs", src + "/docs/deep", remote, back})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    WriteFile(src + "/docs/a.txt", "alpha", 1500000000);
    WriteFile(src + "/docs/deep/b.bin", std::string(70000, 'b'), 1500000100);
    WriteFile(src + "/top.txt", "", 1500000200);

    // Upload: the chosen local items into the remote folder.
    ASSERT_TRUE(Run(
        new NER::CCopyMoveTask(false, Collection(src, {"/docs", "/top.txt"}), Location(remote), CStringW())));
    EXPECT_EQ(explorertest::DiffTrees(src, remote), 0);
    // Download: the remote items into a local folder.
    ASSERT_TRUE(Run(new NER::CCopyMoveTask(false, Collection(remote, {"/docs", "/top.txt"}), Location(back),
                                           CStringW())));
    EXPECT_EQ(explorertest::DiffTrees(src, back), 0);
    for (const std::string f : {"/docs/a.txt", "/docs/deep/b.bin", "/top.txt"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(MTime(remote + f), MTime(src + f));
        EXPECT_EQ(MTime(back + f), MTime(src + f));
    }

    CNerList<CStringW> gone;
    gone.AddTail(u"/docs");
    gone.AddTail(u"/top.txt");
    ASSERT_TRUE(Run(new NER::CDeleteTask(Location(remote), gone)));
    struct stat st {};
    EXPECT_NE(stat((remote + "/docs").c_str(), &st), 0);
    EXPECT_NE(stat((remote + "/top.txt").c_str(), &st), 0);
    EXPECT_EQ(stat(remote.c_str(), &st), 0) << "the folder itself stays";
}

TEST_F(LocalOps, FilesChosenByTheirFullPathsLandInTheFolderAlsoThroughALink) {
    // Outside the folder both sides share: a link to it leads out of that folder.
    const std::string away = explorertest::MakeTempFolder("kr-explorer-away");
    ASSERT_FALSE(away.empty());
    ASSERT_EQ(mkdir((away + "/remote").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((away + "/src").c_str(), 0700), 0);
    ASSERT_EQ(symlink(away.c_str(), (m_root + "/lnk").c_str()), 0);
    const struct {
        const char* name;
        std::string src;
        std::string dst;
    } cases[] = {
        {"side by side", m_root + "/src", m_root + "/remote"},
        {"into a folder reached through a link", m_root + "/src", m_root + "/lnk/remote"},
        {"from a folder reached through a link", m_root + "/lnk/src", m_root + "/remote"},
    };
    ASSERT_EQ(mkdir((m_root + "/src").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_root + "/remote").c_str(), 0700), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + c.src + "'/* '" + c.dst + "'/*").c_str());
        ASSERT_EQ(mkdir((c.src + "/docs").c_str(), 0700), 0);
        WriteFile(c.src + "/docs/a.txt", "alpha", 1500000000);
        WriteFile(c.src + "/top.txt", "top", 1500000200);
        // As Upload hands them over: "file://" and each chosen item's full path.
        NER::KrConnOptsList chosen;
        chosen.m_Conn.m_sUrl = u"file://";
        chosen.m_lstItems.AddTail(W(c.src + "/docs"));
        chosen.m_lstItems.AddTail(W(c.src + "/top.txt"));
        ASSERT_TRUE(Run(new NER::CCopyMoveTask(false, chosen, Location(c.dst), CStringW())));
        EXPECT_EQ(explorertest::DiffTrees(c.src, c.dst), 0);
        EXPECT_EQ(MTime(c.dst + "/docs/a.txt"), 1500000000);
        EXPECT_EQ(MTime(c.dst + "/top.txt"), 1500000200);
    }
    std::system(("rm -rf '" + away + "'").c_str());
}

} // namespace
