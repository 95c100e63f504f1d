// The explorer's frame over a local folder on the in-memory backend, driven by keys as a user
// presses them: the frame's commands act while the focus is in the address field, a typed
// path and Enter go there, the address row shows nothing of the Stop button once the view is
// idle again, and the title follows the location with its password masked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "krexplorer/explorer/conn-pane.h"
#include "krexplorer/explorer/file-tree-view.h"
#include "krexplorer/explorer/main-frame.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/support/recording_starter.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "synclib/startup/filesys-init.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "windows-gui/gui/NerMessageFilter.h"
#include "windows-gui/ui/NerUIAccessible.h"

namespace {

using browsertest::S;

CStringW W(const std::string& s) {
    return CStringW(CStringA(s.c_str()));
}

class FrameKeys : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        std::string tmpl = ::testing::TempDir() + "kr-frame-keys-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        m_root = buf.data();
        for (const char* d : {"profile", "one/sub", "two"})
            std::filesystem::create_directories(m_root + "/" + d);
        std::ofstream(m_root + "/one/a.txt") << "a\n";
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFileSysInit(W(m_root + "/profile"), false, true, eErr, sErr)) << S(sErr);
        KrGuiAppModule().AddMessageLoop(&m_loop);
    }
    void TearDown() override {
        if (m_frame && ::IsWindow(m_frame->m_hWnd))
            m_frame->DestroyWindow();
        PumpLoop();
        NER::KrSetExplorerMainFrame(nullptr);
        m_frame.reset();
        KrGuiAppModule().RemoveMessageLoop();
        GuiTest::TearDown();
        NER::KrFileSysTerm();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    void Open(const std::string& folder) {
        KrMainFrameHooks hooks = KrDefaultMainFrameHooks();
        hooks.mustShutDown = [] { return false; };
        m_frame = std::make_unique<CMainFrame>(hooks);
        NER::KrSetExplorerMainFrame(m_frame.get());
        m_frame->m_StartConn.m_Eff_Conn.m_sUrl = W("file://" + folder);
        m_frame->m_sProgramPath = "/opt/korvelan/krexplorer";
        ASSERT_NE(m_frame->CreateMainWindow(), nullptr);
        ::ShowWindow(m_frame->m_hWnd, SW_SHOWNORMAL);
        ASSERT_TRUE(WaitFor([this] { return Idle(); })) << "the first listing ended";
        Settle();
    }

    // Lets the layout, paint and timers that follow a change run.
    void Settle() {
        for (int i = 0; i < 20; ++i) {
            m_backend.AdvanceClock(50);
            PumpLoop();
        }
    }
    // The message loop's turn as the program's runs it: the thread's filters, the loop's, idle.
    void PumpLoop() {
        MSG msg;
        for (int n = 0; n < 10000 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
            if (!m_loop.PreTranslateMessage(&msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        m_loop.OnIdle(0);
    }
    // Pumps until the condition holds; the listings run on the view's task thread, the layout
    // and paint follow the virtual clock.
    bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 3000; ++i) {
            m_backend.AdvanceClock(20);
            PumpLoop();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    CConnPanev9* Pane() { return static_cast<CConnPanev9*>(m_frame->m_pFileView->m_pConnPane.p); }
    bool Idle() {
        return m_frame->m_pFileView != nullptr && !m_frame->m_pFileView->m_bBusy && Pane() != nullptr &&
               Pane()->m_pGo != nullptr && Pane()->m_pGo->IsVisible();
    }
    void FocusAddress() {
        HWND edit = Pane()->m_pAddressEdit->GetOwnWindow();
        ASSERT_NE(edit, nullptr);
        ::SetFocus(edit);
        PumpLoop();
        ASSERT_EQ(::GetFocus(), edit);
    }
    void Press(UINT vk, bool ctrl = false, const std::u16string& text = {}) {
        if (ctrl)
            m_backend.Key(VK_CONTROL, true);
        m_backend.KeyPress(vk, text);
        if (ctrl)
            m_backend.Key(VK_CONTROL, false);
        PumpLoop();
    }

    WTL::CMessageLoop m_loop;
    std::string m_root;
    std::unique_ptr<CMainFrame> m_frame;
    krguitest::CRecordingStarter m_starter;
};

TEST_F(FrameKeys, NewWindowActsWhileTheFocusIsInTheAddressField) {
    Open(m_root + "/one");
    FocusAddress();
    Press('N', true);
    EXPECT_EQ(m_starter.m_starts.size(), 1u) << "Ctrl+N in the address field starts a new window";
    // The field keeps its own editing keys: Ctrl+A selects its text, nothing else happens.
    Press('A', true);
    EXPECT_EQ(m_starter.m_starts.size(), 1u);
    EXPECT_EQ(Pane()->m_pAddressEdit->GetSelStart(), 0);
    EXPECT_EQ(Pane()->m_pAddressEdit->GetSelEnd(), Pane()->m_pAddressEdit->GetEditText().GetLength());
    // And from the tree.
    HWND tree = m_frame->m_pFileView->m_tree.GetTreeCtrl().m_hWnd;
    ::SetFocus(tree);
    PumpLoop();
    ASSERT_EQ(::GetFocus(), tree);
    Press('N', true);
    EXPECT_EQ(m_starter.m_starts.size(), 2u) << "Ctrl+N in the tree starts a new window";
}

TEST_F(FrameKeys, TypedPathAndEnterGoThere) {
    Open(m_root + "/one");
    {
        // Files are listed beside the folders.
        auto& tree = m_frame->m_pFileView->m_tree;
        HTREEITEM at = tree.GetTreeCtrl().GetSelectedItem();
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(S(tree.GetItemPath(at)), m_root + "/one");
        EXPECT_NE(tree.FindItemByPath(tree.GetServerName(tree.GetRootOfItem(at)), W(m_root + "/one/a.txt")),
                  nullptr);
    }
    FocusAddress();
    Press('A', true);
    const std::string path = m_root + "/two";
    for (char c : path)
        Press(0, false, std::u16string(1, static_cast<char16_t>(c)));
    EXPECT_EQ(S(Pane()->m_pAddressEdit->GetEditText()), path);
    Press(VK_RETURN);
    auto& view = *m_frame->m_pFileView;
    EXPECT_TRUE(WaitFor([&] { return S(view.m_CurConn.m_Eff_Conn.m_sUrl) == "file://" + path && Idle(); }))
        << S(view.m_CurConn.m_Eff_Conn.m_sUrl);
    // The tree went there: the folder is its selected item.
    HTREEITEM selected = view.m_tree.GetTreeCtrl().GetSelectedItem();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(S(view.m_tree.GetItemPath(selected)), path);
}

TEST_F(FrameKeys, AddressRowShowsNoPartOfStopOnceIdleAgain) {
    Open(m_root + "/one");
    CConnPanev9* pane = Pane();
    HWND stop = pane->m_pStop->GetOwnWindow();
    EXPECT_TRUE(stop == nullptr || !::IsWindowVisible(stop));
    // Between the address field and Go only the row's own background shows.
    const RECT edit = NER::NerUIElementScreenRect(pane->m_pAddressEdit);
    const RECT go = NER::NerUIElementScreenRect(pane->m_pGo);
    ASSERT_LT(edit.right, go.left);
    RECT frame{};
    ::GetWindowRect(m_frame->m_hWnd, &frame);
    NER::gui::NerSurfaceId surface = 0;
    for (NER::gui::NerSurfaceId id : m_backend.GetSurfaceIds()) {
        NER::gui::CNerHeadlessBackend::Surface s;
        if (m_backend.GetSurface(id, s) && s.rect.left == frame.left && s.rect.top == frame.top &&
            s.rect.right == frame.right && s.rect.bottom == frame.bottom)
            surface = id;
    }
    ASSERT_NE(surface, 0u);
    NER::gui::NerSurfacePixels px;
    ASSERT_TRUE(NER::gui::NerGuiGetSurfacePixels(surface, px));
    NER::gui::NerSurfacePixelsLock hold;
    auto pixel = [&](int x, int y) {
        const uint8_t* p = px.data + static_cast<size_t>(y - frame.top) * px.stride + (x - frame.left) * 4;
        return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    };
    const uint32_t background = pixel(edit.right, go.top);
    int others = 0;
    for (int y = go.top; y < go.bottom; ++y)
        for (int x = edit.right; x < go.left; ++x)
            others += pixel(x, y) != background ? 1 : 0;
    EXPECT_EQ(others, 0) << "the gap after a listing (busy, then idle) is plain";
}

// Watches the commands sent to one window.
class CommandWatch : public NER::CNerMessageFilter {
public:
    explicit CommandWatch(HWND target) : m_target(target) { NER::NerAddThreadMessageFilter(this, 1); }
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->hwnd == m_target && pMsg->message == WM_COMMAND)
            m_ids.push_back(LOWORD(pMsg->wParam));
        return FALSE;
    }
    HWND m_target;
    std::vector<UINT> m_ids;
};

TEST_F(FrameKeys, TreeKeysRunTheClipboardCommandsOnTheirReleaseWithExactlyTheirModifiers) {
    Open(m_root + "/one");
    auto& view = *m_frame->m_pFileView;
    HWND tree = view.m_tree.GetTreeCtrl().m_hWnd;
    const struct {
        const char* name;
        UINT vk;
        std::vector<UINT> modifiers;
        std::vector<UINT> want;
    } cases[] = {
        {"Ctrl+X cuts", 'X', {VK_CONTROL}, {NER::kKrCmdEditCut}},
        {"Ctrl+C copies", 'C', {VK_CONTROL}, {NER::kKrCmdEditCopy}},
        {"Ctrl+V pastes", 'V', {VK_CONTROL}, {NER::kKrCmdEditPaste}},
        {"Shift+Insert pastes", VK_INSERT, {VK_SHIFT}, {NER::kKrCmdEditPaste}},
        {"Ctrl+Shift+C does nothing", 'C', {VK_CONTROL, VK_SHIFT}, {}},
        {"C alone does nothing", 'C', {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetFocus(tree);
        PumpLoop();
        ASSERT_EQ(::GetFocus(), tree);
        CommandWatch watch(view.m_hWnd);
        for (UINT m : c.modifiers)
            m_backend.Key(m, true);
        m_backend.Key(c.vk, true);
        PumpLoop();
        EXPECT_TRUE(watch.m_ids.empty()) << "a press alone runs nothing";
        m_backend.Key(c.vk, false);
        PumpLoop();
        for (UINT m : c.modifiers)
            m_backend.Key(m, false);
        PumpLoop();
        EXPECT_EQ(watch.m_ids, c.want);
    }
}

// xdotool's "key ctrl+c" sends the four events at once and lets Ctrl go before the letter, as a
// quick hand does: the chord still reaches its handler once, as a slow one does.
TEST_F(FrameKeys, TreeClipboardChordQueuedAtOnceRunsItsCommandOnce) {
    Open(m_root + "/one");
    auto& view = *m_frame->m_pFileView;
    HWND tree = view.m_tree.GetTreeCtrl().m_hWnd;
    for (UINT vk : {UINT('C'), UINT('X'), UINT('V')}) {
        SCOPED_TRACE(static_cast<char>(vk));
        ::SetFocus(tree);
        PumpLoop();
        ASSERT_EQ(::GetFocus(), tree);
        CommandWatch watch(view.m_hWnd);
        // The X server's keyboard gives the chord its control character as the typed text.
        m_backend.Key(VK_CONTROL, true);
        m_backend.Key(vk, true, std::u16string(1, static_cast<char16_t>(vk - 'A' + 1)));
        m_backend.Key(VK_CONTROL, false);
        m_backend.Key(vk, false);
        PumpLoop();
        const UINT want = vk == 'C'   ? NER::kKrCmdEditCopy
                          : vk == 'X' ? NER::kKrCmdEditCut
                                      : NER::kKrCmdEditPaste;
        EXPECT_EQ(watch.m_ids, std::vector<UINT>{want});
    }
}

std::string Title(HWND h) {
    char16_t title[512]{};
    ::GetWindowTextW(h, title, 512);
    return S(CStringW(title));
}

TEST_F(FrameKeys, TitleFollowsTheLocationWithItsPasswordMasked) {
    Open(m_root + "/one");
    EXPECT_EQ(Title(m_frame->m_hWnd), "Korvelan Explorer - file://" + m_root + "/one");
    auto& view = *m_frame->m_pFileView;
    // A click on another folder of the tree moves the location (the click as the tree reports it).
    auto& tree = view.m_tree;
    HTREEITEM at = tree.GetTreeCtrl().GetSelectedItem();
    ASSERT_NE(at, nullptr);
    HTREEITEM sub = tree.FindItemByPath(tree.GetServerName(tree.GetRootOfItem(at)), W(m_root + "/one/sub"));
    ASSERT_NE(sub, nullptr);
    NMLISTVIEW click{};
    click.hdr.hwndFrom = tree.m_hWnd;
    click.hdr.idFrom = NER::kFileTreeCtlId;
    click.hdr.code = static_cast<UINT>(NER::kKrTreeItemClickCode);
    click.lParam = reinterpret_cast<LPARAM>(sub);
    ::SendMessageW(view.m_hWnd, WM_NOTIFY, NER::kFileTreeCtlId, reinterpret_cast<LPARAM>(&click));
    Settle();
    EXPECT_EQ(Title(m_frame->m_hWnd), "Korvelan Explorer - file://" + m_root + "/one/sub");

    // A server's address with a password in it: the title shows where, never the password.
    FocusAddress();
    Pane()->m_pAddressEdit->SetEditText(u"ftp://anna:hunter2@127.0.0.1:9/pub");
    Press(VK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return Title(m_frame->m_hWnd).find("127.0.0.1") != std::string::npos; }))
        << Title(m_frame->m_hWnd);
    const std::string title = Title(m_frame->m_hWnd);
    EXPECT_EQ(title.rfind("Korvelan Explorer - ftp://", 0), 0u) << title;
    EXPECT_NE(title.find("127.0.0.1:9/pub"), std::string::npos) << title;
    EXPECT_EQ(title.find("hunter2"), std::string::npos) << title;
    WaitFor([this] { return Idle(); });
}

} // namespace
