// Running the explorer's file operations in a test as its file view runs them: RunTaskModal with
// its dialog over an owner window, the end message handled as the view handles it, and local
// trees to feed them and compare against.
//
// Threads: one test thread; the tasks run on their own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "krexplorer/explorer/file-op-dlg.h"
#include "krexplorer/explorer/file-tree-view.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace explorertest {

inline std::string MakeTempFolder(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    const char* p = mkdtemp(tmpl.data());
    return p != nullptr ? std::string(p) : std::string();
}

inline void WriteFile(const std::string& path, const std::string& data, time_t mtime) {
    std::ofstream(path, std::ios::binary) << data;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline time_t MTime(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// diff -r's verdict on two trees: 0 when names and contents agree.
inline int DiffTrees(const std::string& a, const std::string& b) {
    return std::system(("diff -r '" + a + "' '" + b + "'").c_str());
}

class TaskRunTest : public NER::gui::test::GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
        NER::gui::test::Handlers()[NER::kKrMsgTaskDone] = [this](HWND, UINT, WPARAM wp, LPARAM lp,
                                                                 LRESULT& r) {
            m_done.push_back(NER::KrHandleTaskDone(m_pending, lp));
            m_results.push_back(wp);
            r = 0;
            return true;
        };
        NER::g_iPendingTasks = 0;
    }
    void TearDown() override {
        m_pending.RemoveAll();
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
        EXPECT_TRUE(ok) << browsertest::S(sErr);
        return ok && m_results.size() == 1 && m_results[0] == 1;
    }

    HWND m_owner = nullptr;
    NER::KrPendingOps m_pending;
    std::vector<NER::KrTaskDoneResult> m_done;
    std::vector<WPARAM> m_results;
};

} // namespace explorertest
