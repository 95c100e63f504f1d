// The file view's Cut, Copy and Paste and its drop target, between two views over two file
// systems: a local folder and the built kr-server over krtp:// on 127.0.0.1. What one view puts
// on the clipboard (or hands to a drop) the other copies or moves into the folder under its
// caret; the trees are compared afterwards (diff -r on the stores' folders). Another program's
// file list comes through the headless desktop peer as text/uri-list or
// x-special/gnome-copied-files; its dropped file list naming files outside the view's own folder
// is copied only after a yes. A peer that cannot start here skips its run, saying why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "krexplorer/explorer/file-op-dlg.h"
#include "krexplorer/tests/explorer/ops_test_util.h"
#include "krfilesys-gui/browser/fs-browse-tasks.h"
#include "krfilesys-gui/explorer/kr-data-object.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "platform-gui/headless/fake-selection-peer.h"

namespace {

using browsertest::Backend;
using browsertest::S;
using browsertest::TreeItem;
using browsertest::W;
using explorertest::DiffTrees;

// One view over one side's base, connected and listed.
struct SideView {
    std::unique_ptr<browsertest::BackendSide> side;
    CFileTreeView* view = nullptr;
    HWND hwnd = nullptr;
    CStringW base; // the side's base folder as a path of the view's tree
};

class ClipboardDrop : public explorertest::TaskRunTest {
public:
    void SetUp() override {
        TaskRunTest::SetUp();
        NER::gui::NerSetSelectionPeer(&m_peer);
        m_registry = std::make_unique<browsertest::BrowserRegistry>();
    }
    void TearDown() override {
        for (SideView* sv : {&m_a, &m_b}) {
            if (sv->view == nullptr)
                continue;
            if (sv->hwnd != nullptr && ::IsWindow(sv->hwnd))
                ::DestroyWindow(sv->hwnd);
            Pump();
            sv->view->Release();
            sv->view = nullptr;
        }
        OleSetClipboard(nullptr);
        NER::gui::NerSetSelectionPeer(nullptr);
        // The installations go in the reverse order of their making.
        SideView* first = m_firstMade != nullptr ? m_firstMade : &m_a;
        (first == &m_a ? m_b : m_a).side.reset();
        first->side.reset();
        m_registry.reset();
        TaskRunTest::TearDown();
    }

    // Prepares the side with the items and opens a view on it; false with why (skip: the reason).
    bool Open(SideView& sv, Backend kind, const std::vector<TreeItem>& items, std::string& why, bool& skip) {
        if (!sv.side) {
            // Each side installs its own secrets key; the krtp side's (which seals the password
            // of its connection, also inside the clipboard's block) is made last, so it stays.
            SideView& other = &sv == &m_a ? m_b : m_a;
            if (kind == Backend::Krtp && !other.side) {
                other.side = std::make_unique<browsertest::BackendSide>(Backend::File);
                m_firstMade = &other;
            }
            sv.side = std::make_unique<browsertest::BackendSide>(kind);
            if (m_firstMade == nullptr)
                m_firstMade = &sv;
        }
        why = sv.side->SkipReason();
        skip = !why.empty();
        if (skip || !sv.side->Prepare(why) || !sv.side->Arrange(items, why))
            return false;
        CRootConnectTask connect(sv.side->Location(), nullptr);
        DWORD eErr = 0;
        CStringW sErr;
        if (!connect.ExecTask(eErr, sErr)) {
            why = S(sErr);
            return false;
        }
        sv.base = connect.m_sRelPath;
        connect.m_fs->Close();
        sv.view = new CFileTreeView();
        sv.view->AddRef();
        sv.view->m_CurConn = sv.side->Location();
        sv.view->SetInitialSize(640, 480);
        sv.hwnd = sv.view->CreateModeless(m_owner);
        if (sv.hwnd == nullptr) {
            why = "no view window";
            return false;
        }
        Pump();
        ::PostMessageW(sv.hwnd, WM_COMMAND, NER::kKrCmdConnect, 0);
        if (!WaitIdle(sv)) {
            why = "the view did not connect";
            return false;
        }
        return true;
    }
    // Idle: nothing listing, no operation running. An operation that failed keeps its dialog on
    // show in the view's list; its error is taken into m_failures and the dialog let go.
    bool WaitIdle(SideView& sv) {
        for (int i = 0; i < 6000; ++i) {
            Pump();
            bool running = false;
            for (auto pos = sv.view->PendingOps().GetHeadPosition(); pos != nullptr;)
                running = running || !sv.view->PendingOps().GetNext(pos)->m_bResultHandled;
            if (!sv.view->IsBusy() && !running && NER::g_iPendingTasks == 0) {
                for (auto pos = sv.view->PendingOps().GetHeadPosition(); pos != nullptr;) {
                    CFileOpDlg* dlg = sv.view->PendingOps().GetNext(pos);
                    if (dlg->Task() != nullptr)
                        m_failures += S(dlg->Task()->m_sError) + "\n";
                    if (dlg->Window() != nullptr && ::IsWindow(dlg->Window()))
                        ::DestroyWindow(dlg->Window());
                }
                sv.view->m_PendingOps.RemoveAll();
                return true;
            }
            m_backend.AdvanceClock(250);
            usleep(5000);
        }
        return false;
    }
    // The errors of the operations since the last call, and those shown in the info bar.
    std::string Failures(SideView& sv) {
        std::string f = m_failures + S(sv.view->m_pInfoText->GetText());
        m_failures.clear();
        return f;
    }
    // The row of a path below the side's base ("" the base), its folders listed on the way.
    HTREEITEM Item(SideView& sv, const std::string& rel) {
        CStringW path = sv.base;
        size_t at = 0;
        while (at < rel.size()) {
            HTREEITEM ht = sv.view->m_tree.FindItemByPath(sv.view->m_sRootUrl, path);
            if (ht == nullptr)
                return nullptr;
            sv.view->m_tree.GetTreeCtrl().Expand(ht, TVE_EXPAND);
            EXPECT_TRUE(WaitIdle(sv));
            size_t next = rel.find('/', at + 1);
            path += W(rel.substr(at, next == std::string::npos ? std::string::npos : next - at));
            at = next == std::string::npos ? rel.size() : next;
        }
        return sv.view->m_tree.FindItemByPath(sv.view->m_sRootUrl, path);
    }
    // The rows marked as a click and Ctrl+clicks mark them, the caret on the first.
    void Select(SideView& sv, const std::vector<std::string>& rels) {
        std::vector<HTREEITEM> rows;
        for (const std::string& r : rels) {
            rows.push_back(Item(sv, r));
            ASSERT_NE(rows.back(), nullptr) << r;
        }
        sv.view->m_tree.GetTreeCtrl().SelectItem(rows.front());
        sv.view->m_tree.ClearMarks();
        for (HTREEITEM ht : rows)
            sv.view->m_tree.MarkItem(ht, true, false);
        ::SetFocus(sv.view->m_tree.GetTreeCtrl().m_hWnd);
        Pump();
    }
    // The view's command (sent as its menu and keys send it), then its operation's end.
    void Command(SideView& sv, UINT id) {
        ::SendMessageW(sv.hwnd, WM_COMMAND, id, 0);
        EXPECT_TRUE(WaitIdle(sv));
    }
    // The view's key as the tree's key handler gets it (released, with its modifiers).
    void Key(SideView& sv, UINT vk, int modifiers) {
        ::SetFocus(sv.view->m_tree.GetTreeCtrl().m_hWnd);
        EXPECT_TRUE(sv.view->OnKeyEvent(vk, false, modifiers));
        EXPECT_TRUE(WaitIdle(sv));
    }
    bool Exists(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A screen point on the row (its middle), for the drop target.
    POINTL PointOf(SideView& sv, HTREEITEM ht) {
        RECT rc{};
        EXPECT_TRUE(sv.view->m_tree.GetTreeCtrl().GetItemRect(ht, &rc, TRUE));
        POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        ::ClientToScreen(sv.view->m_tree.GetTreeCtrl().m_hWnd, &pt);
        return POINTL{pt.x, pt.y};
    }
    // A drop of the object on the row with the effects the source allows: the target's answer.
    HRESULT DropOn(SideView& sv, IDataObject* data, HTREEITEM ht, DWORD& effect) {
        const POINTL pt = PointOf(sv, ht);
        DWORD enter = effect;
        EXPECT_EQ(sv.view->m_DropTarget.DragEnter(data, MK_LBUTTON, pt, &enter), S_OK);
        EXPECT_EQ(enter, effect) << "the source's effects stand over a row";
        DWORD over = effect;
        EXPECT_EQ(sv.view->m_DropTarget.DragOver(MK_LBUTTON, pt, &over), S_OK);
        EXPECT_EQ(over, DROPEFFECT_COPY);
        const HRESULT hr = sv.view->m_DropTarget.Drop(data, 0, pt, &effect);
        EXPECT_TRUE(WaitIdle(sv));
        return hr;
    }
    // The view's selection in a data object as its drag fills one.
    KrDataObject* Dragged(SideView& sv, const std::vector<std::string>& rels) {
        Select(sv, rels);
        KrDataObject* p = KrDataObject::Create();
        CStringW sErr;
        EXPECT_TRUE(sv.view->FillDataObject(p, DROPEFFECT_COPY, sErr)) << S(sErr);
        return p;
    }

    NER::gui::CNerFakeSelectionPeer m_peer;
    std::unique_ptr<browsertest::BrowserRegistry> m_registry;
    SideView m_a, m_b;
    SideView* m_firstMade = nullptr;
    std::string m_failures;
};

#define OPEN_OR_SKIP(sv, kind, ...)                                                                          \
    do {                                                                                                     \
        std::string why_;                                                                                    \
        bool skip_ = false;                                                                                  \
        const bool ok_ = Open(sv, kind, __VA_ARGS__, why_, skip_);                                           \
        if (skip_)                                                                                           \
            GTEST_SKIP() << why_;                                                                            \
        ASSERT_TRUE(ok_) << why_;                                                                            \
    } while (0)

const std::vector<TreeItem> kSourceTree = {
    {"/docs", TreeItem::Folder},
    {"/docs/deep", TreeItem::Folder},
    {"/docs/a.txt", TreeItem::File, "alpha\n"},
    {"/docs/deep/b.bin", TreeItem::File, std::string(70000, 'b')},
    {"/top.txt", TreeItem::File, "top\n"},
    {"/dst", TreeItem::Folder},
};

// Copy in one view, Paste in the other, each way between the two file systems: the clipboard
// offers the private block and the copy effect, the pasted items equal their sources, the
// sources stay, and the clipboard is empty after the paste.
struct Direction {
    Backend from, to;
};
class CopyPasteBetweenStores : public ClipboardDrop, public ::testing::WithParamInterface<Direction> {};

TEST_P(CopyPasteBetweenStores, CopyInOneViewPasteInTheOther) {
    const Direction c = GetParam();
    {
        OPEN_OR_SKIP(m_a, c.from, kSourceTree);
        OPEN_OR_SKIP(m_b, c.to, {{"/dst", TreeItem::Folder}});
        Select(m_a, {"/docs", "/top.txt"});
        Key(m_a, 'C', NerUIEvent::ModCtrl);
        EXPECT_TRUE(CFileTreeView::CanPaste());
        IDataObject* clip = nullptr;
        ASSERT_EQ(OleGetClipboard(&clip), S_OK);
        DWORD effect = 0;
        EXPECT_TRUE(KrGetDataDword(clip, KrPreferredEffectFormat(), effect));
        EXPECT_EQ(effect, DROPEFFECT_COPY);
        NER::KrConnOptsList fcol;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrGetFileCollection(clip, fcol, eErr, sErr)) << S(sErr);
        EXPECT_EQ(fcol.m_lstItems.GetCount(), 2u) << "the items, relative to their folder";
        EXPECT_EQ(S(fcol.m_lstItems.GetHead()), "/docs");
        clip->Release();

        Select(m_b, {"/dst"});
        Key(m_b, 'V', NerUIEvent::ModCtrl);
        const std::string from = m_a.side->PlainFolder(), to = m_b.side->PlainFolder() + "/dst";
        EXPECT_EQ(DiffTrees(from + "/docs", to + "/docs"), 0);
        EXPECT_EQ(Read(to + "/top.txt"), "top\n");
        EXPECT_TRUE(Exists(from + "/top.txt")) << "a copy leaves its source";
        EXPECT_FALSE(CFileTreeView::CanPaste()) << "the paste emptied the clipboard";
        EXPECT_EQ(Failures(m_b), "");
        EXPECT_NE(Item(m_b, "/dst/docs/deep/b.bin"), nullptr) << "the destination shows the items";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, CopyPasteBetweenStores,
                         ::testing::Values(Direction{Backend::File, Backend::Krtp},
                                           Direction{Backend::Krtp, Backend::File}),
                         [](const ::testing::TestParamInfo<Direction>& info) {
                             return std::string(browsertest::BackendName(info.param.from)) + "To" +
                                    browsertest::BackendName(info.param.to);
                         });

// Cut, then Paste in the other view: the items move (they leave their source once they have
// arrived), the source's object hears "Paste Succeeded" = move, and the clipboard is empty, so a
// second Paste takes nothing: a file of the same name made at the source afterwards stays.
TEST_F(ClipboardDrop, APastedCutMovesTheItemsAndRemovesTheSourceOnce) {
    OPEN_OR_SKIP(m_a, Backend::File, kSourceTree);
    OPEN_OR_SKIP(m_b, Backend::Krtp, {{"/dst", TreeItem::Folder}});
    Select(m_a, {"/docs", "/top.txt"});
    Key(m_a, 'X', NerUIEvent::ModCtrl);
    ASSERT_NE(m_a.view->m_pClipData, nullptr);
    KrDataObject* cut = m_a.view->m_pClipData;
    cut->AddRef();
    DWORD effect = 0;
    EXPECT_TRUE(KrGetDataDword(cut, KrPreferredEffectFormat(), effect));
    EXPECT_EQ(effect, DROPEFFECT_MOVE);
    EXPECT_FALSE(KrGetDataDword(cut, KrPasteSucceededFormat(), effect)) << "nothing pasted yet";

    const std::string from = m_a.side->PlainFolder(), to = m_b.side->PlainFolder() + "/dst";
    const std::string kept = explorertest::MakeTempFolder("kr-explorer-cut");
    ASSERT_EQ(std::system(("cp -a '" + from + "/.' '" + kept + "'").c_str()), 0);
    Select(m_b, {"/dst"});
    Command(m_b, NER::kKrCmdEditPaste);
    EXPECT_EQ(DiffTrees(kept + "/docs", to + "/docs"), 0);
    EXPECT_EQ(Read(to + "/top.txt"), "top\n");
    EXPECT_FALSE(Exists(from + "/docs"));
    EXPECT_FALSE(Exists(from + "/top.txt"));
    ASSERT_TRUE(KrGetDataDword(cut, KrPasteSucceededFormat(), effect));
    EXPECT_EQ(effect, DROPEFFECT_MOVE);
    EXPECT_EQ(OleIsCurrentClipboard(cut), S_FALSE);

    explorertest::WriteFile(from + "/top.txt", "new\n", 1600000000);
    Command(m_b, NER::kKrCmdEditPaste);
    EXPECT_EQ(Read(from + "/top.txt"), "new\n") << "the cut was taken once";
    EXPECT_EQ(Read(to + "/top.txt"), "top\n");
    cut->Release();
    std::system(("rm -rf '" + kept + "'").c_str());
}

// Paste into the folder the items came from starts nothing and writes no "Paste Succeeded", but
// empties the clipboard.
TEST_F(ClipboardDrop, APasteIntoTheItemsOwnFolderStartsNothing) {
    OPEN_OR_SKIP(m_a, Backend::File, kSourceTree);
    Select(m_a, {"/docs/a.txt"});
    Command(m_a, NER::kKrCmdEditCut);
    KrDataObject* cut = m_a.view->m_pClipData;
    ASSERT_NE(cut, nullptr);
    cut->AddRef();
    Select(m_a, {"/docs"});
    Command(m_a, NER::kKrCmdEditPaste);
    DWORD effect = 0;
    EXPECT_FALSE(KrGetDataDword(cut, KrPasteSucceededFormat(), effect));
    EXPECT_FALSE(CFileTreeView::CanPaste());
    EXPECT_EQ(Read(m_a.side->PlainFolder() + "/docs/a.txt"), "alpha\n");
    EXPECT_EQ(S(m_a.view->m_pInfoText->GetText()), "") << "no error for a paste that had nothing to do";
    cut->Release();
}

// The drop target's effects: a source that allows copy, move and link is copied, one that
// allows exactly a move is moved; a folder dropped on itself or into its own subfolder is
// refused and nothing is written; an object without the explorer's block or a file list
// starts nothing and reports failure.
TEST_F(ClipboardDrop, DropEffectsAndRefusedDrops) {
    OPEN_OR_SKIP(m_a, Backend::File, kSourceTree);
    OPEN_OR_SKIP(m_b, Backend::Krtp, {{"/dst", TreeItem::Folder}});
    const std::string from = m_a.side->PlainFolder(), to = m_b.side->PlainFolder() + "/dst";

    struct Case {
        const char* item;
        DWORD allowed;
        bool moved;
    };
    for (const Case& c : {Case{"/top.txt", DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, false},
                          Case{"/docs", DROPEFFECT_MOVE, true}}) {
        SCOPED_TRACE(c.item);
        KrDataObject* data = Dragged(m_a, {c.item});
        DWORD effect = c.allowed;
        EXPECT_EQ(DropOn(m_b, data, Item(m_b, "/dst"), effect), S_OK);
        EXPECT_EQ(effect, DROPEFFECT_COPY);
        EXPECT_TRUE(Exists(to + c.item));
        EXPECT_EQ(Exists(from + c.item), !c.moved);
        data->Release();
    }
    EXPECT_EQ(Read(to + "/top.txt"), "top\n");
    EXPECT_EQ(Read(to + "/docs/a.txt"), "alpha\n");

    // Inside one view: the folder /dst/docs onto itself and onto its subfolder.
    for (const char* onto : {"/dst/docs", "/dst/docs/deep"}) {
        SCOPED_TRACE(onto);
        KrDataObject* data = Dragged(m_b, {"/dst/docs"});
        DWORD effect = DROPEFFECT_COPY;
        // Refused by the operation: at once (the drop fails) or, when it outlived the view's
        // wait, on its dialog; either way with the reason and nothing written.
        const HRESULT hr = DropOn(m_b, data, Item(m_b, onto), effect);
        EXPECT_EQ(hr == S_OK ? DROPEFFECT_COPY : DROPEFFECT_NONE, effect);
        data->Release();
        EXPECT_FALSE(Exists(to + "/docs/docs"));
        EXPECT_FALSE(Exists(to + "/docs/deep/docs"));
        const std::string failures = Failures(m_b);
        EXPECT_NE(failures.find("into itself"), std::string::npos) << failures;
    }

    IDataObject* text = nullptr;
    ASSERT_EQ(NerCreateDataObject(0, nullptr, nullptr, &text), S_OK);
    DWORD effect = DROPEFFECT_COPY;
    EXPECT_EQ(DropOn(m_b, text, Item(m_b, "/dst"), effect), E_FAIL);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    text->Release();
    EXPECT_EQ(m_b.view->m_tree.GetTreeCtrl().GetDropHilightItem(), nullptr) << "the mark is cleared";

    // Beside the rows (right of them, not below) nothing takes the drop.
    KrDataObject* data = Dragged(m_a, {"/dst"});
    RECT rc{};
    ::GetClientRect(m_b.view->m_tree.GetTreeCtrl().m_hWnd, &rc);
    POINT outside{rc.right + 50, 5};
    ::ClientToScreen(m_b.view->m_tree.GetTreeCtrl().m_hWnd, &outside);
    effect = DROPEFFECT_COPY;
    EXPECT_EQ(m_b.view->m_DropTarget.DragEnter(data, MK_LBUTTON, POINTL{outside.x, outside.y}, &effect),
              S_OK);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    EXPECT_EQ(m_b.view->m_DropTarget.DragLeave(), S_OK);
    data->Release();
}

// Another program's file list on the clipboard: its local files are copied, or moved for a cut
// of x-special/gnome-copied-files; a list naming anything but local files is refused.
TEST_F(ClipboardDrop, AnotherProgramsFileListIsPasted) {
    OPEN_OR_SKIP(m_b, Backend::Krtp, {{"/dst", TreeItem::Folder}});
    const std::string outside = explorertest::MakeTempFolder("kr-explorer-foreign");
    const std::string to = m_b.side->PlainFolder() + "/dst";
    struct Case {
        const char* name;
        const char* type;
        const char* head; // before the URL
        const char* tail; // after it
        bool moved;
    };
    const Case cases[] = {
        {"a b.txt", "text/uri-list", "", "\r\n", false},
        {"cut.txt", "x-special/gnome-copied-files", "cut\n", "", true},
        {"copied.txt", "x-special/gnome-copied-files", "copy\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = outside + "/" + c.name;
        explorertest::WriteFile(path, c.name, 1500000000);
        std::string url = "file://" + path;
        for (size_t at; (at = url.find(' ')) != std::string::npos;)
            url.replace(at, 1, "%20");
        m_peer.TakeClipboard({{c.type, c.head + url + c.tail}});
        EXPECT_TRUE(CFileTreeView::CanPaste());
        Select(m_b, {"/dst"});
        Command(m_b, NER::kKrCmdEditPaste);
        EXPECT_EQ(Read(to + "/" + c.name), c.name);
        EXPECT_EQ(Exists(path), !c.moved);
        EXPECT_FALSE(CFileTreeView::CanPaste()) << "the paste emptied the other program's clipboard too";
    }
    // Not local files: nothing is taken.
    m_peer.TakeClipboard({{"text/uri-list", "http://127.0.0.1/x.txt\r\n"}});
    Command(m_b, NER::kKrCmdEditPaste);
    EXPECT_FALSE(Exists(to + "/x.txt"));
    std::system(("rm -rf '" + outside + "'").c_str());
}

// Another program's drop of a plain file list: it names local files of that program's choice.
// Files outside the folder the view is at are copied only after the user's yes; a no copies
// nothing; files inside that folder go without a question.
TEST_F(ClipboardDrop, AnotherProgramsDropOfFilesFromElsewhereIsCopiedOnlyAfterAYes) {
    OPEN_OR_SKIP(m_a, Backend::File, kSourceTree);
    const std::string outside = explorertest::MakeTempFolder("kr-explorer-dropped");
    const std::string own = m_a.side->PlainFolder();
    explorertest::WriteFile(outside + "/secret.txt", "secret\n", 1500000000);
    ::mkdir((own + "/dst/sub").c_str(), 0700);
    explorertest::WriteFile(own + "/dst/sub/inner.txt", "inner\n", 1500000000);
    std::vector<std::string> asked;
    int answer = IDNO;
    m_a.view->m_pfnAsk = [&](HWND, const CStringW& text, UINT) {
        asked.push_back(S(text));
        return answer;
    };
    auto fileList = [](const std::string& path) {
        DWORD eErr = 0;
        CStringW sErr;
        FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        m.tymed = TYMED_HGLOBAL;
        m.hGlobal = KrCreateHDrop({W(path)}, eErr, sErr);
        IDataObject* data = nullptr;
        EXPECT_EQ(NerCreateDataObject(1, &f, &m, &data), S_OK);
        return data;
    };
    struct Case {
        const char* name;
        std::string path;
        int answer;
        bool asks, copied;
    };
    const Case cases[] = {
        {"OutsideAndNo", outside + "/secret.txt", IDNO, true, false},
        {"OutsideAndYes", outside + "/secret.txt", IDYES, true, true},
        {"InsideTheViewsFolder", own + "/dst/sub/inner.txt", IDNO, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        answer = c.answer;
        for (const char* f : {"/dst/secret.txt", "/dst/inner.txt"})
            ::unlink((own + f).c_str());
        IDataObject* data = fileList(c.path);
        DWORD effect = DROPEFFECT_COPY;
        const HRESULT hr = DropOn(m_a, data, Item(m_a, "/dst"), effect);
        data->Release();
        const std::string name = c.path.substr(c.path.rfind('/') + 1);
        EXPECT_EQ(asked.size(), c.asks ? 1u : 0u) << (asked.empty() ? "" : asked[0]);
        if (c.asks && !asked.empty())
            EXPECT_NE(asked[0].find(c.path), std::string::npos) << asked[0];
        EXPECT_EQ(Exists(own + "/dst/" + name), c.copied);
        EXPECT_EQ(hr == S_OK, c.copied);
        EXPECT_EQ(effect, c.copied ? DROPEFFECT_COPY : DROPEFFECT_NONE);
    }
    std::system(("rm -rf '" + outside + "'").c_str());
}

// Upload over a local folder: the file dialog opens at the folder the files go to (not the
// process's current folder), and every file chosen in it is copied there. Download asks for a
// folder, opened at the last one it used.
TEST_F(ClipboardDrop, UploadOpensAtTheViewsFolderAndTakesEveryChosenFile) {
    OPEN_OR_SKIP(m_a, Backend::File, kSourceTree);
    const std::string own = m_a.side->PlainFolder();
    const std::string outside = explorertest::MakeTempFolder("kr-explorer-upload");
    explorertest::WriteFile(outside + "/one.txt", "one\n", 1500000000);
    explorertest::WriteFile(outside + "/two.txt", "two\n", 1500000000);
    std::string initial;
    m_a.view->m_pfnChooseFiles = [&](HWND, const CStringW& sInitial, CNerList<CStringW>& files) {
        initial = S(sInitial);
        files.AddTail(W(outside + "/one.txt"));
        files.AddTail(W(outside + "/two.txt"));
        return true;
    };
    Select(m_a, {"/dst"});
    Command(m_a, NER::kKrCmdItemUpload);
    EXPECT_EQ(initial, own + "/dst");
    EXPECT_EQ(Read(own + "/dst/one.txt"), "one\n");
    EXPECT_EQ(Read(own + "/dst/two.txt"), "two\n");

    std::string folderInitial;
    m_a.view->m_sLastDownloadFolder = W(outside);
    m_a.view->m_pfnChooseFolder = [&](HWND, const CStringW&, const CStringW& sInitial, CStringW& sFolder) {
        folderInitial = S(sInitial);
        sFolder = W(outside);
        return true;
    };
    Select(m_a, {"/top.txt"});
    Command(m_a, NER::kKrCmdItemDownload);
    EXPECT_EQ(folderInitial, outside);
    EXPECT_EQ(Read(outside + "/top.txt"), "top\n");
    std::system(("rm -rf '" + outside + "'").c_str());
}

} // namespace
