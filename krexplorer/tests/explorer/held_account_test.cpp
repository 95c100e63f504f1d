// The explorer's view logs in to a kr-server on 127.0.0.1 with the account the profile's store
// holds for it (as korvelan saved it), and keeps a password that logged in there, sealed, for
// its next start; a login it keeps leaves what another program saved in the store since.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "krexplorer/explorer/file-tree-view.h"
#include "krexplorer/tests/explorer/ops_test_util.h"
#include "krexplorer/tests/support/krtp_side.h"
#include "krfilesys-gui/browser/fs-browse-tasks.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys/core/AccountManager.h"
#include "portable/tests/support/test_util.h"

namespace {

using browsertest::S;

constexpr const char* kPassword = "Browser-Krtp-88"; // the side's administrator's

// Every prompt the view opens is cancelled and counted: a login must not ask.
class CCountedPromptView : public CFileTreeView {
public:
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (uMsg == WM_ENTERIDLE) {
            ++m_nPrompts;
            ::EndDialog(reinterpret_cast<HWND>(lParam), IDCANCEL);
            lResult = 0;
            return TRUE;
        }
        return CFileTreeView::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }
    int m_nPrompts = 0;
};

class HeldAccount : public explorertest::KrtpSideTest<explorertest::TaskRunTest> {
public:
    void SetUp() override {
        KrtpSideTest::SetUp();
        if (!Ready())
            return;
        m_profile = explorertest::MakeTempFolder("kr-explorer-accounts");
        ASSERT_FALSE(m_profile.empty());
        KrAccounts().Clear();
        KrSetAccountsStorePath(localtest::W(Store()));
    }
    void TearDown() override {
        CloseView();
        KrSetAccountsStorePath(CStringW());
        KrAccounts().Clear();
        if (!m_profile.empty())
            std::system(("rm -rf '" + m_profile + "'").c_str());
        KrtpSideTest::TearDown();
    }

    std::string Store() const { return m_profile + "/accounts-bookmarks.tic"; }

    // The side's location as a user types it: with or without the user id, never the password.
    NER::KrFolderCoords Typed(bool bUser) const {
        NER::KrFolderCoords fc = m_side->Location();
        fc.m_Eff_Conn.SetPasswordPlain(CStringW());
        if (!bUser)
            fc.m_Eff_Conn.m_sUserID.Empty();
        return fc;
    }

    // The view on the location after its connect has ended; true when the location's server
    // shows in the tree.
    bool Open(const NER::KrFolderCoords& location) {
        CloseView();
        m_view = new CCountedPromptView();
        m_view->AddRef();
        m_view->m_CurConn = location;
        m_view->SetInitialSize(640, 480);
        m_hView = m_view->CreateModeless(m_owner);
        if (m_hView == nullptr)
            return false;
        Pump();
        // One deadline for the connect, which a loaded machine slows.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool idle = false;
        while (!(idle = !m_view->IsBusy()) && std::chrono::steady_clock::now() < deadline) {
            Pump();
            usleep(5000);
        }
        Pump();
        EXPECT_TRUE(idle) << "the connect ended";
        return !m_view->m_sRootUrl.IsEmpty() && m_view->m_tree.GetTreeCtrl().GetRootItem() != nullptr &&
               m_view->m_tree.FindItemByPath(m_view->m_sRootUrl, CStringW()) != nullptr;
    }
    void CloseView() {
        if (m_view == nullptr)
            return;
        if (m_hView != nullptr && ::IsWindow(m_hView))
            ::DestroyWindow(m_hView);
        Pump();
        m_view->Release();
        m_view = nullptr;
        m_hView = nullptr;
    }
    // What a new start of the explorer reads: the store from its file.
    void Restart() {
        CloseView();
        KrAccounts().Clear();
        bool bDropped = false;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrAccounts().Load(localtest::W(Store()), bDropped, eErr, sErr)) << S(sErr);
    }

    CCountedPromptView* m_view = nullptr;
    HWND m_hView = nullptr;
    std::string m_profile;
};

TEST_F(HeldAccount, LogsInWithTheAccountKorvelanSavedWithOrWithoutTheUser) {
    // korvelan saved the server's account with its password, as a job side does.
    CStringA key;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrAccounts().SaveAccount(m_side->Location().m_Eff_Conn, key, eErr, sErr)) << S(sErr);
    Restart();
    for (const bool bUser : {true, false}) {
        SCOPED_TRACE(bUser ? "user id typed" : "address alone");
        EXPECT_TRUE(Open(Typed(bUser))) << "the view connected with the held account";
        EXPECT_EQ(m_view->m_nPrompts, 0) << "no login was asked";
        EXPECT_EQ(S(m_view->m_CurConn.m_Eff_Conn.GetPasswordPlain()), kPassword);
    }
}

TEST_F(HeldAccount, KeepsAPasswordThatLoggedInSealedOverARestart) {
    ASSERT_FALSE(std::filesystem::exists(Store()));
    ASSERT_TRUE(Open(m_side->Location())) << "the typed password logs in";
    ASSERT_TRUE(std::filesystem::exists(Store())) << "the login was kept";
    const std::string text = testutil::ReadAll(Store());
    EXPECT_EQ(text.find(kPassword), std::string::npos) << "the password is sealed, never in the clear";

    Restart();
    EXPECT_TRUE(Open(Typed(false))) << "the next start logs in with the kept password";
    EXPECT_EQ(m_view->m_nPrompts, 0);
}

TEST_F(HeldAccount, AKeptLoginLeavesWhatAnotherProgramSavedSince) {
    // Another program of the profile saved an account after this one read the store.
    NER::KrConnectInfo other;
    other.m_sUrl = u"sftp://127.0.0.1:2222/home";
    other.m_sUserID = u"ann";
    other.SetPasswordPlain(u"Other-Program-7");
    CStringA otherKey;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrAccounts().SaveAccount(other, otherKey, eErr, sErr)) << S(sErr);
    ASSERT_TRUE(KrAccounts().RemoveServerAccount(otherKey));

    ASSERT_TRUE(Open(m_side->Location()));
    Restart();
    EXPECT_TRUE(KrAccounts().HasAccount(otherKey)) << "the other program's account stays in the store";
    NER::KrConnectInfo typed = Typed(true).m_Eff_Conn;
    EXPECT_TRUE(KrAccounts().FillConnFromHeldAccount(typed));
    EXPECT_EQ(S(typed.GetPasswordPlain()), kPassword);
}

} // namespace
