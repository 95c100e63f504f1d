// What the file view's suites share: a test dialog derived from the view base with a test
// connection pane (address and user-id edits, every busy change and progress text written
// down), the fixture that opens it modeless on the headless backend, helpers that post the
// view's messages and move the virtual clock, and a slow scripted file system whose listings
// wait at a gate the test opens and which records every time two threads are inside it at once.
//
// Threads: the test thread runs the dialog; the view's queue thread enters the file systems.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys-gui/browser/fs-conn-pane.h"
#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/scripted_fs.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-error.h"
#include "windows-gui/gui/NerResMgr.h"

namespace browsertest {

// --- the slow, watching file system ---------------------------------------------------------

// What the slow file systems of a test saw; shared by every instance the registry makes.
struct SlowWatch {
    std::mutex lock;
    int inside = 0;                 // calls running now
    int overlaps = 0;               // calls that found another thread inside
    std::vector<std::string> calls; // "ListDir /a", "GetInfo /b", ... in the order they began
    // A gate per listed path; a listing of a path without one runs at once.
    std::map<std::u16string, std::shared_ptr<Gate>> gates;
    std::atomic<int> waiting{0}; // listings waiting at their gate now

    std::shared_ptr<Gate> GateFor(const std::u16string& path) {
        std::lock_guard<std::mutex> g(lock);
        auto& slot = gates[path];
        if (!slot)
            slot = std::make_shared<Gate>();
        return slot;
    }
    int Overlaps() {
        std::lock_guard<std::mutex> g(lock);
        return overlaps;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
};

inline std::shared_ptr<SlowWatch>& SlowWatchRef() {
    static std::shared_ptr<SlowWatch> watch = std::make_shared<SlowWatch>();
    return watch;
}

// A scripted store whose calls are watched: a call that begins while another
// thread is inside is counted and fails, as an object used by two threads at once would.
class SlowFileSys : public ScriptedFileSys {
public:
    NER::KrFileSys* NewInstance() override { return new SlowFileSys(); }
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override {
        Enter in(this, "ListDir", sPath);
        if (!in.alone)
            return NER::NerFail(eErr, sErr, 7, u"slow: two threads at once");
        std::shared_ptr<Gate> gate;
        {
            auto& w = *SlowWatchRef();
            std::lock_guard<std::mutex> g(w.lock);
            auto it = w.gates.find(std::u16string(sPath.GetString(), static_cast<size_t>(sPath.GetLength())));
            if (it != w.gates.end())
                gate = it->second;
        }
        if (gate) {
            ++SlowWatchRef()->waiting;
            const bool opened = gate->Wait();
            --SlowWatchRef()->waiting;
            if (!opened)
                return NER::NerFail(eErr, sErr, 15, u"slow: the gate never opened");
        }
        return ScriptedFileSys::ListDir(sPath, items, eErr, sErr);
    }
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override {
        Enter in(this, "GetInfo", sPath);
        if (!in.alone)
            return NER::NerFail(eErr, sErr, 7, u"slow: two threads at once");
        return ScriptedFileSys::GetInfo(sPath, info, eErr, sErr);
    }
    bool MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) override {
        Enter in(this, "MoveFile", sFrom);
        return NER::NerFail(eErr, sErr, 7, in.alone ? u"slow: read-only" : u"slow: two threads at once");
    }
    bool MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) override {
        Enter in(this, "MakeFolder", sPath);
        return NER::NerFail(eErr, sErr, 7, in.alone ? u"slow: read-only" : u"slow: two threads at once");
    }

private:
    struct Enter {
        Enter(SlowFileSys*, const char* what, const CStringW& path) {
            auto& w = *SlowWatchRef();
            std::lock_guard<std::mutex> g(w.lock);
            w.calls.push_back(std::string(what) + " " + S(path));
            alone = w.inside == 0;
            if (!alone)
                ++w.overlaps;
            ++w.inside;
        }
        ~Enter() {
            auto& w = *SlowWatchRef();
            std::lock_guard<std::mutex> g(w.lock);
            --w.inside;
        }
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;
        bool alone = true;
    };
};

// --- the test pane and the test dialog --------------------------------------------------------

// A connection pane with an address edit and a user-id edit; every busy change and progress
// text is written down.
class CTestConnPane : public CBaseConnPane {
public:
    CTestConnPane(HWND hOwner, NER::KrConnectInfo* pConn) : CBaseConnPane(hOwner, pConn) { Rebuild(); }

    bool Rebuild() override {
        ++rebuilds;
        RemoveAll();
        BuildAdvancedOptionList(m_pConnInfo);
        m_pAddressEdit = new CNerUIEdit();
        m_pUserIdEdit = new CNerUIEdit();
        GetTableBuilder().AddRow(m_pAddressEdit).FillWidth().AddRow(m_pUserIdEdit).FillWidth().Done();
        return true;
    }
    bool LoadFields() override {
        ++loads;
        SetTypedUrl(m_pConnInfo->m_sUrl);
        m_pUserIdEdit->SetEditText(m_pConnInfo->m_sUserID);
        return true;
    }
    void SaveFields() override {
        ++saves;
        m_pConnInfo->m_sUrl = GetTypedUrl();
        m_pConnInfo->m_sUserID = m_pUserIdEdit->GetEditText();
    }
    bool SetBusy(bool bBusy) override {
        m_bBusy = bBusy;
        busy.push_back(bBusy);
        return true;
    }
    void ShowProgressText(const CStringW& sText) override { progress.push_back(S(sText)); }

    int rebuilds = 0;
    int loads = 0;
    int saves = 0;
    std::vector<bool> busy;
    std::vector<std::string> progress;
};

// The view as the browse dialog lays it out: the pane on top, the tree, the info pane below.
class CTestFileView : public CFileViewBase {
public:
    CTestFileView() : CFileViewBase(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME) {
        m_tree.AddColumn(NER::FT_COL_SIZE);
        m_tree.AddColumn(NER::FT_COL_STATUS);
    }

    void BuildLayout() override {
        ++layouts;
        m_pConnPane = new CTestConnPane(m_hWnd, &m_CurConn.m_Eff_Conn);
        BuildInfoPane();
        auto* root = new CNerUITablePane();
        m_pTreeHost = new CNerUINativeHost(m_tree.m_hWnd);
        m_pTreeHost->SetProperty(NerUIProp::MinWidth, 600);
        m_pTreeHost->SetProperty(NerUIProp::MinHeight, 300);
        root->GetTableBuilder()
            .AddRow(m_pConnPane)
            .FillWidth()
            .AddRow(m_pTreeHost)
            .FillBoth()
            .AddRow(m_pInfoPane)
            .FillWidth()
            .Done();
        GetRootPane()->AddPage(root);
    }
    // A window's controls follow the view's current row: the one they showed last is kept.
    void UpdateControls() override {
        ++controlUpdates;
        shownRow = m_htCurrent;
    }
    // The prompts the view's commands open over it idle into the test's steps
    // (RunModalSteps), as over a window of the test's class; without steps a prompt is
    // cancelled at once, so a command never leaves a test waiting in its modal loop.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (uMsg == WM_ENTERIDLE) {
            auto it = NER::gui::test::Handlers().find(WM_ENTERIDLE);
            if (it != NER::gui::test::Handlers().end())
                return it->second(hWnd, uMsg, wParam, lParam, lResult) ? TRUE : FALSE;
            ::EndDialog(reinterpret_cast<HWND>(lParam), IDCANCEL);
            lResult = 0;
            return TRUE;
        }
        return CFileViewBase::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }
    void SetBusy(bool bBusy) override {
        CFileViewBase::SetBusy(bBusy);
        busyCalls.push_back(bBusy);
    }

    CTestConnPane* Pane() { return static_cast<CTestConnPane*>(m_pConnPane.p); }
    std::string InfoText() { return m_pInfoText ? S(m_pInfoText->GetText()) : std::string("(no pane)"); }
    bool InfoShown() { return m_pInfoPane && m_pInfoPane->IsVisible(); }

    int layouts = 0;
    int controlUpdates = 0;
    HTREEITEM shownRow = nullptr;
    std::vector<bool> busyCalls;
    CNerUINativeHost* m_pTreeHost = nullptr;
};

// The text of every item below a parent (TVI_ROOT: the top level), in tree order, with its
// children indented by two spaces.
inline void DumpTreeItems(CFileTreeCtl& ctl, HTREEITEM parent, int depth, std::vector<std::string>& out) {
    HWND tree = ctl.GetTreeCtrl();
    auto next = [tree](HTREEITEM h, UINT code) {
        return reinterpret_cast<HTREEITEM>(
            SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(h)));
    };
    HTREEITEM ht = parent == TVI_ROOT ? next(nullptr, TVGN_ROOT) : next(parent, TVGN_CHILD);
    for (; ht != nullptr; ht = next(ht, TVGN_NEXT)) {
        CStringW name;
        ctl.GetItemName(ht, name);
        out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + S(name));
        DumpTreeItems(ctl, ht, depth + 1, out);
    }
}
inline std::vector<std::string> TreeLines(CFileTreeCtl& ctl) {
    std::vector<std::string> out;
    DumpTreeItems(ctl, TVI_ROOT, 0, out);
    return out;
}

// --- the fixture ------------------------------------------------------------------------------

std::vector<std::string>& FileViewReports();
int RecordFileViewReport(const char*, int, int, const char16_t* expr, int);

class FileViewTest : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ScriptedStoreRef() = std::make_shared<ScriptedStore>();
        SlowWatchRef() = std::make_shared<SlowWatch>();
        m_registry = std::make_unique<BrowserRegistry>();
        FileViewReports().clear();
        NER::NerSetAssertHook(&RecordFileViewReport);
        m_res = new NerResMgr(W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"), CStringW());
        m_owner = MakeTop("owner", WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 100});
        m_view = new CTestFileView();
        m_view->AddRef();
        m_view->SetResourceManager(m_res);
    }
    void TearDown() override {
        if (m_view != nullptr) {
            if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
                ::DestroyWindow(m_hWnd);
            Pump();
            m_view->Release();
            m_view = nullptr;
        }
        DestroyWindow(m_owner);
        Pump();
        NER::NerSetAssertHook(nullptr);
        m_registry.reset();
        delete m_res;
        GuiTest::TearDown();
    }

public:
    // Opens the view modeless at the location (a URL or a typed path).
    void Open(const CStringW& sLocation = CStringW()) {
        m_view->m_CurConn.m_Eff_Conn.m_sUrl = sLocation;
        m_view->SetInitialSize(640, 480);
        m_hWnd = m_view->CreateModeless(m_owner);
        ASSERT_NE(nullptr, m_hWnd);
        Pump();
    }

    // The view's messages as the queue thread and the panes post them.
    void PostCommand(UINT id, LPARAM lParam = 0) { PostMessageW(m_hWnd, WM_COMMAND, id, lParam); }
    void PostProgress(const CStringW* pText) {
        PostMessageW(m_hWnd, NER::kKrMsgProgressText, 0, reinterpret_cast<LPARAM>(pText));
    }
    // Moves the virtual clock and serves what became due.
    void Advance(uint64_t ms) {
        m_backend.AdvanceClock(ms);
        Pump();
    }
    // Pumps until the view's queue has nothing waiting, running or unanswered.
    bool WaitIdle() {
        return PumpUntil([this] { return !m_view->IsBusy(); });
    }

    void DumpTree(HTREEITEM parent, int depth, std::vector<std::string>& out) {
        DumpTreeItems(m_view->m_tree, parent, depth, out);
    }
    std::vector<std::string> Tree() { return TreeLines(m_view->m_tree); }

    std::unique_ptr<BrowserRegistry> m_registry;
    NerResMgr* m_res = nullptr;
    HWND m_owner = nullptr;
    HWND m_hWnd = nullptr;
    CTestFileView* m_view = nullptr;
};

inline std::vector<std::string>& FileViewReports() {
    static std::vector<std::string> reports;
    return reports;
}
inline int RecordFileViewReport(const char*, int, int, const char16_t* expr, int) {
    FileViewReports().push_back(expr != nullptr ? S(expr) : std::string());
    return 1;
}

} // namespace browsertest
