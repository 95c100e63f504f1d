// The explorer's connection pane for three kinds of file system: a local folder (no
// credentials), krtp (credentials and Secure Mode) and the one-file container (its target row,
// no user id); the password field protected; Go and Stop posting the view's commands.
#include <gtest/gtest.h>

#include <vector>

#include "krexplorer/explorer/conn-pane.h"
#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/wrap/WrapFileSysMakers.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/tests/support/secrets_test_util.h"

namespace {

using browsertest::S;
using NER::gui::test::Handlers;

bool Shown(NER::CNerUIElementBase* e) {
    return e != nullptr && e->GetProperty(NerUIProp::Visible).GetBool();
}

class ExplorerConnPane : public NER::gui::test::GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        NER::KrFsPrototypeMakers makers;
        NER::KrAddLocalFileSysMaker(makers);
        NER::KrAddKrtpFileSysMaker(makers);
        NER::KrAddWrapFileSysMakers(makers);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr))
            << S(sErr);
        m_owner = MakeTop("view", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
        Handlers()[WM_COMMAND] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            m_commands.push_back({static_cast<int>(wp), static_cast<int>(lp)});
            r = 0;
            return true;
        };
    }
    void TearDown() override {
        NER::KrFileSysDone();
        GuiTest::TearDown();
    }

protected:
    // The sealed passwords of the records need the installation's key.
    secretstest::TestInstallation m_install;
    HWND m_owner = nullptr;
    std::vector<std::pair<int, int>> m_commands;
};

TEST_F(ExplorerConnPane, EachKindShowsItsRows) {
    const struct {
        const char* name;
        const char16_t* url;
        bool credentials;
        bool secureMode;
        bool thirdRow;
        bool userId;
    } cases[] = {
        {"a local folder", u"file:///tmp/x", false, false, false, true},
        {"krtp", u"krtp://files.example/data", true, true, true, true},
        {"the one-file container", u"onefile:///tmp/x", true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KrConnectInfo conn;
        conn.m_sUrl = c.url;
        conn.m_sUserID = u"bob";
        ASSERT_TRUE(conn.SetPasswordPlain(u"Pw-s3cret"));
        CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
        EXPECT_EQ(Shown(pane->m_pCredentials), c.credentials);
        EXPECT_EQ(pane->m_pSecureMode != nullptr, c.secureMode);
        EXPECT_EQ(Shown(pane->m_pThirdRow), c.thirdRow);
        EXPECT_EQ(Shown(pane->m_pUserIdEdit), c.userId);
        ASSERT_NE(pane->m_pPasswordEdit, nullptr);
        EXPECT_TRUE(pane->m_pPasswordEdit->GetProperty(NerUIProp::Protected).GetBool()) << "no copy, masked";
        pane->SetRect(CNerUIRect(0, 0, 800, 120), false);
        const std::string dump = S(pane->DumpHtml());
        EXPECT_EQ(dump.find("Pw-s3cret"), std::string::npos) << "the dump never shows the password";
        EXPECT_NE(dump.find("Text='bob'"), std::string::npos) << "the dump shows the fields' texts";
        EXPECT_EQ(S(pane->m_pPasswordEdit->GetEditText()), "Pw-s3cret") << "loaded from the record";
        EXPECT_TRUE(Shown(pane->m_pGo));
        EXPECT_FALSE(Shown(pane->m_pStop));
    }
}

TEST_F(ExplorerConnPane, SecureModeTurnsTheSchemeOnSaveAndBackAgain) {
    KrConnectInfo conn;
    conn.m_sUrl = u"krtp://files.example/data";
    CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
    ASSERT_NE(pane->m_pSecureMode, nullptr);
    pane->m_pSecureMode->SetCheck(true);
    pane->SaveToConnectInfo(false);
    EXPECT_EQ(S(conn.m_sUrl), "krtps://files.example/data");
    pane->m_pSecureMode->SetCheck(false);
    pane->SaveToConnectInfo(false);
    EXPECT_EQ(S(conn.m_sUrl), "krtp://files.example/data");
}

TEST_F(ExplorerConnPane, GoAndStopPostTheViewsCommands) {
    KrConnectInfo conn;
    conn.m_sUrl = u"file:///tmp";
    CNerRefPtr<CConnPanev9> pane(new CConnPanev9(m_owner, &conn));
    pane->OnStop();
    Pump();
    EXPECT_TRUE(m_commands.empty()) << "Stop while idle posts nothing";
    pane->OnGo();
    pane->SetBusy(true);
    EXPECT_FALSE(Shown(pane->m_pGo));
    EXPECT_TRUE(Shown(pane->m_pStop));
    pane->OnStop();
    Pump();
    ASSERT_EQ(m_commands.size(), 2u);
    EXPECT_EQ(m_commands[0].first, static_cast<int>(NER::kKrCmdConnect));
    EXPECT_EQ(m_commands[1].first, static_cast<int>(NER::kKrCmdStop));
}

} // namespace
