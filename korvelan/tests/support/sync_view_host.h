// The sync tree view's tests: the window layer over the headless backend on the test's thread, a
// private profile (its registry values are the test's), the built-in texts, a real job of two
// local folders made in the test's temporary folder, and a host window that shows one view the
// way the selector will: the view's element is the host's page, and a stand-in for the
// selector's and the main window's operations records every call as a line of text.
//
// Threads: the test's thread is the UI thread; a view's worker reaches it only by messages,
// which Pump dispatches.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "synclib/engine/sync-tree.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/startup/engine-steps.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/ui/NerUIWindow.h"

namespace korvelantest {

using NER::gui::test::GuiTest;

inline std::string ViewUtf8(const CStringW& s) {
    return jobstest::Utf8(s);
}

// The selector's operations the view uses, recorded: "tip <text>|<shown>|<directions>|<colour>",
// "checkbox <text>", "filters", "refresh <running>", "processed <name>", "counts <recount>",
// "buttons <enable>", "status <percent>", "mode <cmd>". The tip pane's check box answers
// m_bCheckBox.
class CSelectorStandIn : public NER::ISyncTreeSelector {
public:
    void SetTip(CSyncTreeDlgV10*, const CStringW& sText, bool bShown, bool bDirections,
                COLORREF clr) override {
        m_sTip = sText;
        m_bTipShown = bShown;
        m_clrTip = clr;
        Add("tip " + ViewUtf8(sText) + "|" + std::to_string(bShown) + "|" + std::to_string(bDirections) +
            "|" + std::to_string(static_cast<long>(static_cast<int32_t>(clr))));
    }
    bool GetTipCheckBox(CSyncTreeDlgV10*) override { return m_bCheckBox; }
    void SetTipCheckBox(CSyncTreeDlgV10*, const CStringW& sText) override {
        Add("checkbox " + ViewUtf8(sText));
    }
    void LoadFiltersPane(CSyncTreeDlgV10*) override { Add("filters"); }
    void RefreshIfCurrent(CSyncTreeDlgV10*, bool bRunning) override {
        Add("refresh " + std::to_string(bRunning));
    }
    void OnItemProcessed(CSyncTreeDlgV10*, NER::KrSyncTreeNode* pNode) override {
        Add("processed " + (pNode != nullptr ? ViewUtf8(pNode->GetName()) : std::string("-")));
    }
    void UpdateToolbarCounts(CSyncTreeDlgV10*, bool bRecount) override {
        Add("counts " + std::to_string(bRecount));
    }
    void EnableSelectionButtons(CSyncTreeDlgV10*, bool bEnable) override {
        Add("buttons " + std::to_string(bEnable));
    }
    void UpdateStatus(CSyncTreeDlgV10* pView) override {
        Add("status " + std::to_string(pView != nullptr ? pView->GetProgressPercent() : -2));
    }
    void SetViewMode(CSyncTreeDlgV10*, int nCmd) override { Add("mode " + std::to_string(nCmd)); }

    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }
    const std::vector<std::string>& Calls() const { return m_calls; }
    bool Saw(const std::string& line) const {
        for (const auto& c : m_calls)
            if (c == line)
                return true;
        return false;
    }

    CStringW m_sTip;
    bool m_bTipShown = false;
    COLORREF m_clrTip = 0;
    bool m_bCheckBox = false;

private:
    void Add(const std::string& line) { m_calls.push_back(line); }
    std::vector<std::string> m_calls;
};

// The main window's operations the view uses, recorded: "view+ <key>", "view- <key>",
// "side <n> <text>", "commands", "balloon <title>|<text>|<icon>|<seconds>", "balloon-",
// "taskbar <state>", "getting started". The list of views is kept as the frame keeps it.
class CFrameStandIn : public NER::ISyncTreeFrame {
public:
    bool SetSyncTreeView(uint32_t nKey, INerUIElement* pHost) override {
        m_views[nKey] = pHost;
        Add("view+ " + std::to_string(nKey != 0));
        return true;
    }
    void RemoveSyncTreeView(uint32_t nKey) override {
        m_views.erase(nKey);
        Add("view- " + std::to_string(nKey != 0));
    }
    void ShowSideInfo(CSyncTreeDlgV10*, int nSide, const NER::KrSideInfo& info) override {
        Add("side " + std::to_string(nSide) + " " + ViewUtf8(info.m_sDescription));
    }
    void UpdateCommandStates() override { Add("commands"); }
    void ShowTrayBalloon(const CStringW& sTitle, const CStringW& sText, DWORD dwIcon, int nSeconds) override {
        Add("balloon " + ViewUtf8(sTitle) + "|" + ViewUtf8(sText) + "|" + std::to_string(dwIcon) + "|" +
            std::to_string(nSeconds));
    }
    void HideTrayBalloon() override { Add("balloon-"); }
    void SetTaskbarProgressState(int nState) override { Add("taskbar " + std::to_string(nState)); }
    void ShowGettingStartedBalloon() override { Add("getting started"); }

    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }
    const std::vector<std::string>& Calls() const { return m_calls; }
    bool Saw(const std::string& line) const {
        for (const auto& c : m_calls)
            if (c == line)
                return true;
        return false;
    }

    std::map<uint32_t, INerUIElement*> m_views;

private:
    void Add(const std::string& line) { m_calls.push_back(line); }
    std::vector<std::string> m_calls;
};

// The window a test shows a view in: its root page is the view's element, filling the client
// area.
class CSyncViewHostWindow : public NER::CNerUIWindowT<CSyncViewHostWindow> {};

// The first row of the view's change tree, depth first, whose node the predicate takes; null
// when none does.
inline HTREEITEM RowWhere(CSyncTreeDlgV10& view,
                          const std::function<bool(const NER::KrSyncTreeNode&)>& take) {
    WTL::CTreeViewCtrl tree = view.m_treeList.GetTreeCtrl();
    std::vector<HTREEITEM> todo{tree.GetRootItem()};
    while (!todo.empty()) {
        HTREEITEM h = todo.back();
        todo.pop_back();
        if (h == nullptr)
            continue;
        NER::KrSyncTreeNode* node = view.NodeFromItem(h);
        if (node != nullptr && take(*node))
            return h;
        for (HTREEITEM c = tree.GetChildItem(h); c != nullptr; c = tree.GetNextSiblingItem(c))
            todo.push_back(c);
    }
    return nullptr;
}

// The row of the node with the path below the job's root ("/docs/a.txt").
inline HTREEITEM RowOfPath(CSyncTreeDlgV10& view, const std::string& path) {
    return RowWhere(
        view, [&](const NER::KrSyncTreeNode& node) { return ViewUtf8(NER::KrSyncNodePath(&node)) == path; });
}

// The rows of the paths chosen as clicks with Ctrl choose them; the first is the caret.
inline void ChooseRows(CSyncTreeDlgV10& view, const std::vector<std::string>& paths) {
    view.m_treeList.ClearMarks();
    for (size_t i = 0; i < paths.size(); ++i) {
        HTREEITEM h = RowOfPath(view, paths[i]);
        ASSERT_NE(nullptr, h) << paths[i];
        if (i == 0)
            view.m_treeList.GetTreeCtrl().SelectItem(h);
        view.m_treeList.MarkItem(h, true, false);
    }
}

// One file of a side: a path below the side's folder, its text and its modification time
// (seconds since 1970; 0 keeps the time of writing).
struct SideFile {
    std::string m_sPath;
    std::string m_sText;
    int64_t m_tMod = 0;
};

class SyncViewTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        NER::KrRegisterBuiltInStrings();
        NER::KrInstallEngineSteps();
        NER::KrResetNotInThisBuildForTesting();
        NER::g_bMainWindowProgram = true;
        ASSERT_TRUE(NER::KrGuiAppModule().AddMessageLoop(&m_loop));
        // The small icons from the source tree's resource folder, as the file tree's tests take
        // them.
        m_icons = std::make_unique<NER::NerResMgr>(
            jobstest::W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"), CStringW());
        NER::KrSyncTreeSetIconResources(m_icons.get());
    }
    void TearDown() override {
        CloseView();
        // The program-wide image lists go while the window layer still stands.
        NER::KrSyncTreeFreeImages();
        NER::KrSyncTreeSetIconResources(nullptr);
        m_icons.reset();
        m_settings.DeleteAllJobs();
        NER::KrFileSysDone();
        NER::KrGuiAppModule().RemoveMessageLoop();
        GuiTest::TearDown();
    }

    // A side's folder below the test's temporary folder, with its files written.
    std::string MakeSide(const std::string& name, const std::vector<SideFile>& files) {
        const std::string root = m_profile.Path("sides/" + name);
        std::filesystem::create_directories(root);
        for (const SideFile& f : files) {
            const std::filesystem::path p = std::filesystem::path(root) / f.m_sPath;
            if (!f.m_sPath.empty() && f.m_sPath.back() == '/') {
                std::filesystem::create_directories(p);
                continue;
            }
            std::filesystem::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary) << f.m_sText;
            if (f.m_tMod != 0)
                std::filesystem::last_write_time(
                    p, std::filesystem::file_time_type::clock::from_sys(
                           std::chrono::system_clock::from_time_t(static_cast<time_t>(f.m_tMod))));
        }
        return root;
    }

    // A job of the list over two local folders with the files given (the folders made fresh).
    CSyncJobFromList* MakeJob(const std::string& name, const std::vector<SideFile>& left,
                              const std::vector<SideFile>& right) {
        MakeSide(name + "-l", left);
        MakeSide(name + "-r", right);
        return jobstest::AddJob(m_settings, jobstest::W(name), 0, m_profile.Url("sides/" + name + "-l"),
                                m_profile.Url("sides/" + name + "-r"));
    }

    // The job analysed on the test's thread, as the console program runs it; the view (its sink
    // when there is one) hears the run and the messages it posted are dispatched.
    // Dispatches as the program's message loop does, its filters first (the windows' keys go
    // through them), until nothing waits.
    void PumpLoop() {
        MSG msg;
        for (int n = 0; n < 10000 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
            if (!m_loop.PreTranslateMessage(&msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
    }

    void AnalyzeNow(CSyncJobFromList* pJob) {
        pJob->m_bAnalyze = true;
        pJob->m_bSync = false;
        pJob->m_nJobRunMode = NER::KR_RUNMODE_REGULAR;
        pJob->m_sStartedBy = u"Test";
        pJob->RunNoGui();
        Pump();
    }

    // Makes the job's view, adopted by the stand-ins, shown in a host window of the size.
    CSyncTreeDlgV10* ShowView(CSyncJobFromList* pJob, int cx = 900, int cy = 400) {
        return ShowOwnView(new CSyncTreeDlgV10(pJob), nullptr, cx, cy);
    }

    // A view of the test's own kind shown as ShowView shows one, adopted by the selector's
    // stand-in and by the frame given (the frame's stand-in when null).
    CSyncTreeDlgV10* ShowOwnView(CSyncTreeDlgV10* view, ISyncTreeFrame* frame = nullptr, int cx = 900,
                                 int cy = 400) {
        m_view = view;
        m_view->SetSelector(&m_selector);
        m_view->SetFrame(frame != nullptr ? frame : &m_frame);
        m_host = new CSyncViewHostWindow;
        m_host->AddRef();
        m_host->GetRootPane()->AddPage(m_view->GetViewElement());
        RECT r{0, 0, cx, cy};
        EXPECT_NE(nullptr, m_host->Create(nullptr, &r, u"sync view", WS_POPUP | WS_VISIBLE));
        Settle();
        return m_view.p;
    }

    // The host window destroyed (which destroys the view's window) and the view let go.
    void CloseView() {
        if (m_host != nullptr) {
            if (::IsWindow(m_host->m_hWnd))
                ::DestroyWindow(m_host->m_hWnd);
            Pump();
            m_host->Release();
            m_host = nullptr;
        }
        m_view = nullptr;
    }

    // Deferred layouts and paints run.
    void Settle() {
        for (int i = 0; i < 3; ++i) {
            m_backend.AdvanceClock(50);
            Pump();
        }
    }

    jobstest::Profile m_profile{"kr-syncview"};
    CKorvelanSettings m_settings;
    WTL::CMessageLoop m_loop;
    CSelectorStandIn m_selector;
    CFrameStandIn m_frame;
    CNerRefPtr<CSyncTreeDlgV10> m_view;
    CSyncViewHostWindow* m_host = nullptr;
    std::unique_ptr<NER::NerResMgr> m_icons;
};

} // namespace korvelantest
