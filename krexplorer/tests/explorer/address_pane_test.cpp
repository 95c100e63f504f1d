// The explorer's view after a long error under its address pane (a login refused with the
// server's whole answer): the error stays inside the view's width, wrapped over lines of its
// own, and Go, Servers and the address field stay in the view where they can be clicked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "krexplorer/explorer/conn-pane.h"
#include "krexplorer/explorer/file-tree-view.h"
#include "krexplorer/tests/explorer/ops_test_util.h"
#include "krexplorer/tests/support/krtp_side.h"
#include "windows-gui/ui/NerUIAccessible.h"

namespace {

// A box the view opens (a password prompt after the refused login) is cancelled.
class CNoPromptView : public CFileTreeView {
public:
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (uMsg == WM_ENTERIDLE) {
            ::EndDialog(reinterpret_cast<HWND>(lParam), IDCANCEL);
            lResult = 0;
            return TRUE;
        }
        return CFileTreeView::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }
};

class ExplorerAddressPane : public explorertest::KrtpSideTest<explorertest::TaskRunTest> {
public:
    void TearDown() override {
        if (m_view != nullptr) {
            if (m_hView != nullptr && ::IsWindow(m_hView))
                ::DestroyWindow(m_hView);
            Pump();
            m_view->Release();
        }
        KrtpSideTest::TearDown();
    }

protected:
    // The view on a kr-server's folder (krtp lists servers and takes a login) with a wrong
    // password, as the splitter holds it: a child window of the size it is given; its first
    // connect, refused, has ended.
    void Open(int width, int height) {
        m_view = new CNoPromptView();
        m_view->AddRef();
        m_view->m_CurConn = m_side->Location();
        ASSERT_TRUE(m_view->m_CurConn.m_Eff_Conn.SetPasswordPlain(u"Not-The-Password-1"));
        m_view->SetInitialSize(width, height);
        m_hView = m_view->CreateModeless(m_owner);
        ASSERT_NE(nullptr, m_hView);
        // One deadline for the connect, which a loaded machine slows.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_view->IsBusy() && std::chrono::steady_clock::now() < deadline) {
            Pump();
            usleep(5000);
        }
        ASSERT_FALSE(m_view->IsBusy()) << "the connect ended";
        Settle();
    }
    // The deferred relayouts the change asked for, on the virtual clock.
    void Settle() {
        for (int i = 0; i < 4; ++i) {
            m_backend.AdvanceClock(50);
            Pump();
        }
    }
    // The element's screen rectangle, or why it is not where the view is seen: inside the
    // view's client area and inside its parent's.
    std::string OutsideTheView(NER::INerUIElement* e) {
        RECT client{}, parent{};
        ::GetClientRect(m_hView, &client);
        ::MapWindowPoints(m_hView, nullptr, reinterpret_cast<POINT*>(&client), 2);
        ::GetClientRect(m_owner, &parent);
        ::MapWindowPoints(m_owner, nullptr, reinterpret_cast<POINT*>(&parent), 2);
        ::IntersectRect(&client, &client, &parent);
        const RECT r = NER::NerUIElementScreenRect(e);
        if (::IsRectEmpty(&r))
            return "not placed";
        if (r.left >= client.left && r.right <= client.right && r.top >= client.top &&
            r.bottom <= client.bottom)
            return "";
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom) + " outside " + std::to_string(client.left) + "," +
               std::to_string(client.top) + "," + std::to_string(client.right) + "," +
               std::to_string(client.bottom);
    }

    CNoPromptView* m_view = nullptr;
    HWND m_hView = nullptr;
};

TEST_F(ExplorerAddressPane, ALongErrorLeavesGoAndServersInTheView) {
    Open(640, 480);
    CConnPanev9* pane = static_cast<CConnPanev9*>(m_view->m_pConnPane.p);
    ASSERT_NE(nullptr, pane);
    ASSERT_TRUE(pane->m_pServers->IsVisible()) << "krtp lists servers";
    ASSERT_TRUE(m_view->m_pInfoPane->IsVisible()) << "the refused login's error shows";
    // The refused login's own error (its URL and the server's answer), then longer ones.
    const CStringW texts[] = {
        CStringW(),
        CStringW(u"Cannot connect: the server answered 'access denied: the account is locked after too many "
                 u"attempts with a wrong password, ask the administrator of this server to unlock it or "
                 u"wait thirty minutes and try again, then sign in with the password it was given'"),
        CStringW(u"Error: ") + CStringW(std::u16string(300, u'x').c_str()),
    };
    for (const CStringW& text : texts) {
        SCOPED_TRACE(text.IsEmpty() ? "the login's error" : browsertest::S(text.Left(40)));
        if (!text.IsEmpty())
            m_view->ShowError(text);
        Settle();
        ASSERT_TRUE(m_view->m_pInfoPane->IsVisible());
        // The splitter gives the view its pane's place and size again, as at every resize of the frame.
        ::SetWindowPos(m_hView, nullptr, 0, 0, 600, 400, SWP_NOZORDER | SWP_NOACTIVATE);
        Settle();
        RECT view{};
        ::GetWindowRect(m_hView, &view);
        EXPECT_EQ(600, view.right - view.left) << "the view keeps the width it is given";
        EXPECT_EQ("", OutsideTheView(pane->m_pGo));
        EXPECT_EQ("", OutsideTheView(pane->m_pServers));
        EXPECT_EQ("", OutsideTheView(pane->m_pAddressEdit));
        EXPECT_EQ("", OutsideTheView(m_view->m_pInfoText)) << "the error lies inside the view";
    }
}

} // namespace
