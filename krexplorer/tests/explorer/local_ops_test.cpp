// The explorer's operations over a local folder, through RunTaskModal and its dialog as the
// file view runs them: a tree uploaded into a folder and downloaded back equals its source
// (diff -r, modification times), and a delete leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "krexplorer/explorer/file-op-dlg.h"
#include "krexplorer/explorer/file-tree-view.h"
#include "krfilesys-gui/browser/fs-copy-move.h"
#include "krfilesys-gui/browser/fs-exec-task.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "krfilesys/local/WinFileSys.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace {

using browsertest::S;
using NER::gui::test::Handlers;

std::string MakeTempFolder() {
    char tmpl[] = "/tmp/kr-explorer-ops-XXXXXX";
    const char* p = mkdtemp(tmpl);
    return p != nullptr ? std::string(p) : std::string();
}

void WriteFile(const std::string& path, const std::string& data, time_t mtime) {
    std::ofstream(path, std::ios::binary) << data;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

time_t MTime(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

CStringW W(const std::string& s) {
    return CStringW(CStringA(s.c_str()));
}

class LocalOps : public NER::gui::test::GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        NER::KrFsPrototypeMakers makers;
        NER::KrAddLocalFileSysMaker(makers);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr))
            << S(sErr);
        m_root = MakeTempFolder();
        ASSERT_FALSE(m_root.empty());
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
        Handlers()[NER::kKrMsgTaskDone] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            m_done.push_back(NER::KrHandleTaskDone(m_pending, lp));
            m_results.push_back(wp);
            r = 0;
            return true;
        };
        NER::g_iPendingTasks = 0;
    }
    void TearDown() override {
        m_pending.RemoveAll();
        if (!m_root.empty())
            std::system(("rm -rf '" + m_root + "'").c_str());
        NER::KrFileSysDone();
        GuiTest::TearDown();
    }

    // Runs the task as the view does and pumps until its end was handled.
    bool Run(CAsyncTask* pTask) {
        m_done.clear();
        m_results.clear();
        NER::CNerRefPtr<CFileOpDlg> dlg;
        CStringW sErr;
        const bool ok = RunTaskModal(pTask, m_owner, NER::kKrMsgTaskDone, 0, 1000, false, dlg, sErr);
        if (dlg)
            NER::KrAddPendingOp(m_pending, dlg);
        for (int i = 0; i < 6000 && m_done.empty(); ++i) {
            Pump();
            m_backend.AdvanceClock(250);
            usleep(5000);
        }
        Pump();
        EXPECT_EQ(m_done.size(), 1u) << "one end message";
        EXPECT_EQ(NER::g_iPendingTasks, 0);
        EXPECT_TRUE(ok) << S(sErr);
        return ok && m_results.size() == 1 && m_results[0] == 1;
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
    HWND m_owner = nullptr;
    NER::KrPendingOps m_pending;
    std::vector<NER::KrTaskDoneResult> m_done;
    std::vector<WPARAM> m_results;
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
    EXPECT_EQ(std::system(("diff -r '" + src + "' '" + remote + "'").c_str()), 0);
    // Download: the remote items into a local folder.
    ASSERT_TRUE(Run(new NER::CCopyMoveTask(false, Collection(remote, {"/docs", "/top.txt"}), Location(back),
                                           CStringW())));
    EXPECT_EQ(std::system(("diff -r '" + src + "' '" + back + "'").c_str()), 0);
    for (const std::string& f : {"/docs/a.txt", "/docs/deep/b.bin", "/top.txt"}) {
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

} // namespace
