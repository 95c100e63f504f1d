// The browse dialog's connection pane, headless, over the registered backends themselves: the
// rows each kind shows in each mode as a table; the exchange with the record both ways (the
// address as the URL, "Secure Mode" as the scheme's "s", the account, the one-file target and the
// options, and what an address no kind accepts leaves); the kind's help and progress texts in the
// info row; the busy address field; the element dumps of the pane per mode against trees built
// with the toolkit's builder; and the password, which no dump, log line or clipboard ever holds.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-browse-conn-pane.h"
#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/browser/fs-location-lists.h"
#include "krfilesys-gui/browser/fs-pane-texts.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/leak_checks.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/dropbox/DropboxFileSys.h"
#include "krfilesys/ftp/FtpFileSys.h"
#include "krfilesys/gdrive/GoogleDriveFileSys.h"
#include "platform-gui/api/win-clipboard.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_util.h"
#include "windows-gui/tests/ui/paint_support.h"

namespace {

using browsertest::ClipboardText;
using browsertest::EmptyTheClipboard;
using browsertest::LogFolder;
using browsertest::S;
using browsertest::W;
using namespace NER::KrBrowsePaneText;

std::vector<std::string> g_reports;
int RecordReport(const char* source, int, int, const char16_t* expr, int) {
    g_reports.push_back(std::string(source) + ":" + (expr != nullptr ? S(expr) : std::string()));
    return 1;
}

bool Shown(INerUIElement* e) {
    return e->GetProperty(NerUIProp::Visible).GetBool();
}

std::string Hidden(INerUIElement* e) {
    return Shown(e) ? "" : " (hidden)";
}

// The account row's cells: the fields with their cues, or the line's text.
std::string AccountShape(CBrowseConnPane* pane) {
    std::string out;
    CNerUITablePane* row = pane->m_pAccountRow;
    for (int i = 0; i < row->GetCount(); ++i) {
        INerUIElement* e = row->GetItem(i);
        if (!out.empty())
            out += ", ";
        if (e == pane->m_pUserIdEdit)
            out += "user '" + S(pane->m_pUserIdEdit->GetCueText()) + "'" + Hidden(e);
        else if (e == pane->m_pPasswordEdit)
            out += "password '" + S(pane->m_pPasswordEdit->GetCueText()) + "'" + Hidden(e);
        else if (auto* line = dynamic_cast<CNerUIStatic*>(e))
            out += "line '" + S(line->GetText()) + "'";
        else
            out += "?";
    }
    return out;
}

// The pane's rows top to bottom, as the pane's members name them.
std::string Shape(CBrowseConnPane* pane) {
    std::string out;
    for (int i = 0; i < pane->GetCount(); ++i) {
        INerUIElement* e = pane->GetItem(i);
        if (!out.empty())
            out += " | ";
        if (e == pane->m_pAddressRow)
            out += "address" + Hidden(e);
        else if (e == pane->m_pOneFileRow)
            out += "one-file" + Hidden(e);
        else if (e == pane->m_pAccountRow)
            out += "account[" + AccountShape(pane) + "]";
        else if (e == pane->m_pAdvancedPane)
            out += "options " + std::to_string(pane->m_nAdvOptCount) + Hidden(e);
        else if (e == pane->m_pInfoRow)
            out += "info" + Hidden(e);
        else if (pane->m_pSecureCheck != nullptr && e->GetContainer() != nullptr &&
                 e->GetContainer()->GetCount() == 1 && e->GetContainer()->GetItem(0) == pane->m_pSecureCheck)
            out += "secure";
        else
            out += "?";
    }
    return out;
}

// The dump of the element placed at a fixed size; icon handles (one per loaded picture) left out.
std::string LaidOutDump(CNerUIElementBase* element) {
    element->SetRect(CNerUIRect(0, 0, 600, 300), false);
    static const std::regex handle("hIcon=[0-9A-Fa-f]+");
    return std::regex_replace(S(element->DumpHtml()), handle, "hIcon=");
}

const char kFtpLine[] =
    "line 'UserId is (default). To change Account Credentials or Connect Options go to Accounts tab and "
    "click Account to edit'";
const char kAnnLine[] =
    "line 'UserId is ann@example.com. To change Account Credentials or Connect Options go to Accounts tab "
    "and click Account to edit'";
const char kFields[] = "account[user ' UserId or Email', password ' Password']";
const char kOAuthNew[] =
    "account[line 'OAuth: Click GO button and Account Credentials will be requested in Your Browser']";

class BrowseConnPane : public NER::gui::test::PaintTest {
protected:
    void SetUp() override {
        PaintTest::SetUp();
        g_reports.clear();
        NER::NerSetAssertHook(&RecordReport);
        m_res = new NerResMgr(W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"), CStringW());
        NER::KrSetFsResMgr(m_res);
        m_registry = std::make_unique<browsertest::BrowserRegistry>([](NER::KrFsPrototypeMakers& makers) {
            makers.make[static_cast<int>(NER::KrFsKind::Ftp)] = [] { return new NER::FtpFileSysNerSock(); };
            makers.make[static_cast<int>(NER::KrFsKind::GDrive)] = [] {
                return new NER::GoogleDriveFileSys();
            };
            makers.make[static_cast<int>(NER::KrFsKind::Dropbox)] = [] { return new NER::DropboxFileSys(); };
        });
    }
    void TearDown() override {
        m_registry.reset();
        NER::NerSetAssertHook(nullptr);
        PaintTest::TearDown();
        NER::KrSetFsResMgr(nullptr);
        delete m_res;
    }
    CNerRefPtr<CBrowseConnPane> Pane(int32_t nMode) {
        CNerRefPtr<CBrowseConnPane> pane(new CBrowseConnPane(nullptr, &m_info));
        if (nMode != 0)
            pane->SetMode(nMode);
        pane->LoadFields();
        return pane;
    }

    secretstest::TestInstallation m_install; // the master key that seals the password
    std::unique_ptr<browsertest::BrowserRegistry> m_registry;
    NerResMgr* m_res = nullptr;
    KrConnectInfo m_info;
};

TEST_F(BrowseConnPane, EachKindShowsItsRowsInEachMode) {
    struct Case {
        const char16_t* url;
        const char16_t* user;
        int mode;
        std::string shape;
    };
    const Case cases[] = {
        {u"ftp://host/pub", u"", 1,
         std::string("address | ") + kFields + " | secure | options 10 (hidden) | info (hidden)"},
        {u"sftp://host/", u"", 1,
         "address | account[user ' UserId or Email', password ' Password / Private Key Passphrase'] | "
         "options 2 (hidden) | info (hidden)"},
        {u"s3://bucket/", u"", 1,
         "address | account[user 'AWS Access Key ID', password 'AWS Secret Access Key'] | secure | options 7 "
         "(hidden) | info (hidden)"},
        {u"gdrive://x/", u"", 1,
         std::string("address | ") + kOAuthNew + " | options 2 (hidden) | info (hidden)"},
        {u"gdrive://x/", u"ann@example.com", 1,
         "address | account[line 'OAuth UserId is ann@example.com. You cannot change OAuth credentials here, "
         "but you can Add New Account by clicking the New button'] | options 2 (hidden) | info (hidden)"},
        {u"dropbox://x/", u"", 1,
         std::string("address | ") + kOAuthNew + " | options 1 (hidden) | info (hidden)"},
        // The target file stands in for the address; the user id is kept but not shown.
        {u"onefile://", u"", 1,
         "address (hidden) | one-file | account[user ' UserId or Email' (hidden), password ' Password'] | "
         "info"},
        {u"smb://server/share", u"", 1, std::string("address | ") + kFields + " | info (hidden)"},
        {u"file:///srv/data", u"", 1, "address | info (hidden)"},
        // In other modes: the fixed line, the secure box, never options or help.
        {u"ftp://host/pub", u"", 2,
         std::string("address | account[") + kFtpLine + "] | secure | info (hidden)"},
        {u"ftp://", u"", 2, std::string("address | account[") + kFtpLine + "] | secure | info (hidden)"},
        {u"ftp://host/pub", u"", 0,
         std::string("address | account[") + kFtpLine + "] | secure | info (hidden)"},
        {u"gdrive://x/", u"ann@example.com", 2,
         std::string("address | account[") + kAnnLine + "] | info (hidden)"},
        {u"onefile://", u"", 2, std::string("address | account[") + kFtpLine + "] | info (hidden)"},
        {u"s3://bucket/", u"ann@example.com", 0,
         std::string("address | account[") + kAnnLine + "] | secure | info (hidden)"},
        {u"file:///srv/data", u"", 2, "address | info (hidden)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(S(c.url) + " mode " + std::to_string(c.mode) + " user " + S(c.user));
        m_info = KrConnectInfo();
        m_info.m_sUrl = c.url;
        m_info.m_sUserID = c.user;
        CNerRefPtr<CBrowseConnPane> pane = Pane(c.mode);
        EXPECT_EQ(Shape(pane), c.shape);
        // Only account entry has fields; only the one-file kind in it has the target row.
        const bool bFields = c.shape.find("password") != std::string::npos;
        EXPECT_EQ(pane->m_pPasswordEdit != nullptr, bFields);
        EXPECT_EQ(pane->m_pUserIdEdit != nullptr, bFields);
        EXPECT_EQ(pane->m_pOneFileRow != nullptr, c.shape.find("one-file") != std::string::npos);
        EXPECT_EQ(pane->m_pSecureCheck != nullptr, c.shape.find("secure") != std::string::npos);
        if (pane->m_pSecureCheck != nullptr)
            EXPECT_EQ(S(pane->m_pSecureCheck->GetText()), "Secure Mode (Encrypted by SSL)");
        EXPECT_EQ(pane->m_pAccountRow != nullptr, c.shape.find("account") != std::string::npos);
    }
    EXPECT_TRUE(g_reports.empty()) << g_reports.front();
}

TEST_F(BrowseConnPane, TheOptionsAreOnlyBuiltForAccountEntryAndShownAsThePaneSays) {
    m_info.m_sUrl = u"ftp://host/";
    CNerRefPtr<CBrowseConnPane> pane = Pane(1);
    ASSERT_NE(pane->m_pAdvancedPane, nullptr);
    EXPECT_EQ(pane->m_nAdvOptCount, 10);
    EXPECT_FALSE(pane->ShowAdvancedOptions(true));
    pane->SetMode(1);
    ASSERT_NE(pane->m_pAdvancedPane, nullptr);
    EXPECT_TRUE(Shown(pane->m_pAdvancedPane)) << "a rebuild keeps the options shown";
    pane->SetMode(2);
    EXPECT_EQ(pane->m_pAdvancedPane, nullptr);
    EXPECT_EQ(pane->m_nAdvOptCount, 10) << "other modes keep the count of the last account entry";
    for (size_t i = 0; i < pane->m_arrAdvOpts.GetCount(); ++i)
        EXPECT_EQ(pane->m_arrAdvOpts[i].m_pCheckBox, nullptr) << i;
    // A kind without options: no table, and the count says so.
    m_info.m_sUrl = u"smb://server/share";
    pane->SetMode(1);
    EXPECT_EQ(pane->m_pAdvancedPane, nullptr);
    EXPECT_EQ(pane->m_nAdvOptCount, 0);
}

TEST_F(BrowseConnPane, TheFieldsLoadFromAndSaveToTheRecord) {
    m_info.m_sUrl = u"ftp://host/pub";
    m_info.m_sUserID = u"ann";
    ASSERT_TRUE(m_info.SetPasswordPlain(u"Pw-old-1"));
    m_info.m_bUtf8 = true;
    m_info.m_bActiveMode = false;
    CNerRefPtr<CBrowseConnPane> pane = Pane(1);
    Host(pane, 700, 400);
    // Loaded again into the placed fields, as the dialog does after a rebuild.
    pane->LoadFields();
    EXPECT_EQ(S(pane->m_pAddressEdit->GetEditText()), "ftp://host/pub");
    EXPECT_EQ(pane->m_pAddressEdit->GetSelStart(), 0);
    EXPECT_EQ(pane->m_pAddressEdit->GetSelEnd(), 0);
    EXPECT_EQ(S(pane->m_pUserIdEdit->GetEditText()), "ann");
    EXPECT_EQ(S(pane->m_pPasswordEdit->GetEditText()), "Pw-old-1");
    ASSERT_NE(pane->m_pSecureCheck, nullptr);
    EXPECT_FALSE(pane->m_pSecureCheck->IsChecked());
    const KrAdvOpt& utf8 = pane->m_arrAdvOpts[0];
    const KrAdvOpt& active = pane->m_arrAdvOpts[6];
    ASSERT_NE(utf8.m_pCheckBox, nullptr);
    ASSERT_NE(active.m_pCheckBox, nullptr);
    EXPECT_TRUE(utf8.m_pCheckBox->IsChecked());
    EXPECT_FALSE(active.m_pCheckBox->IsChecked());

    struct Step {
        const char* name;
        std::function<void()> edit;
        const char* url;
        const char* user;
        const char* password;
    };
    const Step steps[] = {
        {"saved as loaded", [] {}, "ftp://host/pub", "ann", "Pw-old-1"},
        {"secure on gives ftps", [&] { pane->m_pSecureCheck->SetCheck(true); }, "ftps://host/pub", "ann",
         "Pw-old-1"},
        {"the account typed",
         [&] {
             pane->m_pUserIdEdit->SetEditText(u"bob");
             pane->m_pPasswordEdit->SetEditText(u"Pw-new-2");
         },
         "ftps://host/pub", "bob", "Pw-new-2"},
        {"secure off again", [&] { pane->m_pSecureCheck->SetCheck(false); }, "ftp://host/pub", "bob",
         "Pw-new-2"},
        {"a new host", [&] { pane->m_pAddressEdit->SetEditText(u"ftp://other/x"); }, "ftp://other/x", "bob",
         "Pw-new-2"},
        // The URL typed is the URL used: the box, untouched, follows the scheme typed.
        {"secure typed", [&] { pane->m_pAddressEdit->SetEditText(u"ftps://other/x"); }, "ftps://other/x",
         "bob", "Pw-new-2"},
        {"plain typed while the box shows secure",
         [&] { pane->m_pAddressEdit->SetEditText(u"ftp://other/y"); }, "ftp://other/y", "bob", "Pw-new-2"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.edit();
        pane->SaveFields();
        EXPECT_EQ(S(m_info.m_sUrl), s.url);
        EXPECT_EQ(S(pane->m_pAddressEdit->GetEditText()), s.url) << "the address shows the URL used";
        EXPECT_EQ(S(m_info.m_sUserID), s.user);
        EXPECT_EQ(S(m_info.GetPasswordPlain()), s.password);
        EXPECT_EQ(m_info.m_sPasswordEncryptedA.Find("Pw-"), -1) << "the record keeps it sealed";
        EXPECT_EQ(pane->m_pSecureCheck->IsChecked(), m_info.IsSecure()) << "the box says what is used";
    }
    // The options go to their own members.
    utf8.m_pCheckBox->SetCheck(false);
    active.m_pCheckBox->SetCheck(true);
    pane->SaveFields();
    EXPECT_FALSE(m_info.m_bUtf8);
    EXPECT_TRUE(m_info.m_bActiveMode);

    // A secure URL loads with the box on.
    m_info.m_sUrl = u"ftps://host/";
    pane->LoadFields();
    EXPECT_TRUE(pane->m_pSecureCheck->IsChecked());
    EXPECT_EQ(S(pane->m_pAddressEdit->GetEditText()), "ftps://host/");
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(BrowseConnPane, AnAddressNoKindAcceptsIsStoredAndNothingElse) {
    m_info.m_sUrl = u"ftp://host/";
    m_info.m_sUserID = u"ann";
    ASSERT_TRUE(m_info.SetPasswordPlain(u"Pw-kept-3"));
    m_info.m_bUtf8 = true;
    CNerRefPtr<CBrowseConnPane> pane = Pane(1);
    pane->m_pAddressEdit->SetEditText(u"nothing://x/y");
    pane->m_pUserIdEdit->SetEditText(u"bob");
    pane->m_pPasswordEdit->SetEditText(u"Pw-typed-4");
    pane->m_pSecureCheck->SetCheck(true);
    pane->m_arrAdvOpts[0].m_pCheckBox->SetCheck(false);
    pane->SaveFields();
    EXPECT_EQ(S(m_info.m_sUrl), "nothing://x/y");
    EXPECT_EQ(S(m_info.m_sUserID), "ann");
    EXPECT_EQ(S(m_info.GetPasswordPlain()), "Pw-kept-3");
    EXPECT_TRUE(m_info.m_bUtf8);
}

TEST_F(BrowseConnPane, LocalAndSharePathsShowAsPathsAndComeBackAsUrls) {
    struct Case {
        const char16_t* url;
        const char* shown;
        const char16_t* typed;
        const char* stored;
    };
    const Case cases[] = {
        {u"file:///home/ann/Documents", "/home/ann/Documents", u"/srv/data", "file:///srv/data"},
        {u"smb://files/public/reports", "//files/public/reports", u"//files/other", "smb://files/other"},
        {u"sftp://host/x", "sftp://host/x", u"/tmp", "file:///tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(S(c.url));
        m_info = KrConnectInfo();
        m_info.m_sUrl = c.url;
        CNerRefPtr<CBrowseConnPane> pane = Pane(2);
        EXPECT_EQ(S(pane->m_pAddressEdit->GetEditText()), c.shown);
        pane->m_pAddressEdit->SetEditText(c.typed);
        pane->SaveFields();
        EXPECT_EQ(S(m_info.m_sUrl), c.stored);
        pane->LoadFields();
        EXPECT_EQ(S(pane->m_pAddressEdit->GetEditText()), S(c.typed)) << "shown again as typed";
    }
}

TEST_F(BrowseConnPane, TheOneFileKindSavesTheTargetPasswordAndHiddenUserId) {
    m_info.m_sUrl = u"onefile://";
    m_info.m_sUserID = u"kept-user";
    m_info.m_sPvtKeyPath = u"/home/ann/old.kr1";
    CNerRefPtr<CBrowseConnPane> pane = Pane(1);
    ASSERT_NE(pane->m_pOneFileRow, nullptr);
    CNerUIEdit* target = pane->m_OneFileOpt.m_pEdit;
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(S(pane->m_OneFileOpt.m_sLabel), "One File");
    EXPECT_EQ(S(pane->m_OneFileOpt.m_sTip),
              "Local File into which the entire file/folder tree is written to or read from");
    EXPECT_EQ(S(target->GetEditText()), "/home/ann/old.kr1");
    EXPECT_EQ(S(pane->m_pUserIdEdit->GetEditText()), "kept-user");
    target->SetEditText(u"/home/ann/tree.kr1");
    pane->m_pPasswordEdit->SetEditText(u"Pw-box-5");
    pane->m_pUserIdEdit->SetEditText(u"hidden-typed");
    pane->SaveFields();
    EXPECT_EQ(S(m_info.m_sUrl), "onefile://") << "what the hidden address holds";
    EXPECT_EQ(S(m_info.m_sPvtKeyPath), "/home/ann/tree.kr1");
    EXPECT_EQ(S(m_info.GetPasswordPlain()), "Pw-box-5");
    EXPECT_EQ(S(m_info.m_sUserID), "hidden-typed");

    // In the other modes the address is back and no target row exists to save.
    pane->SetMode(2);
    pane->LoadFields();
    EXPECT_EQ(pane->m_pOneFileRow, nullptr);
    EXPECT_TRUE(Shown(pane->m_pAddressRow));
    pane->SaveFields();
    EXPECT_EQ(S(m_info.m_sPvtKeyPath), "/home/ann/tree.kr1");
    EXPECT_EQ(S(m_info.m_sUserID), "hidden-typed") << "no field, nothing saved";
    EXPECT_EQ(S(m_info.GetPasswordPlain()), "Pw-box-5");
}

TEST_F(BrowseConnPane, TheInfoRowShowsTheKindsHelpUntilAHostIsTyped) {
    m_info.m_sUrl = u"ftp://";
    CNerRefPtr<CBrowseConnPane> pane = Pane(1);
    ASSERT_NE(pane->m_pInfoText, nullptr);
    EXPECT_TRUE(Shown(pane->m_pInfoRow));
    EXPECT_EQ(S(pane->m_pInfoText->GetText()),
              "FTP servers. Enter Server Address, User ID and Password and click Go.");
    EXPECT_EQ(pane->m_pInfoRow->GetProperty(NerUIProp::ForegroundColor).GetInt(),
              static_cast<int>(::GetSysColor(COLOR_INFOTEXT)));
    EXPECT_EQ(pane->m_pInfoRow->GetProperty(NerUIProp::BackgroundColor).GetInt(),
              static_cast<int>(::GetSysColor(COLOR_INFOBK)));
    pane->m_pAddressEdit->SetEditText(u"ftp://host");
    pane->SaveFields();
    pane->Rebuild();
    EXPECT_FALSE(Shown(pane->m_pInfoRow));
    EXPECT_TRUE(pane->m_pInfoText->GetText().IsEmpty());

    // The same prefix in another mode: no help.
    m_info.m_sUrl = u"ftp://";
    pane->SetMode(2);
    EXPECT_FALSE(Shown(pane->m_pInfoRow));
    EXPECT_TRUE(g_reports.empty());

    // An empty URL no kind accepts: the row shown, without a text, and the lookup reported.
    m_info.m_sUrl.Empty();
    pane->SetMode(1);
    EXPECT_TRUE(Shown(pane->m_pInfoRow));
    EXPECT_TRUE(pane->m_pInfoText->GetText().IsEmpty());
    EXPECT_EQ(g_reports, std::vector<std::string>{"ListViews:pFSinfo"});
}

TEST_F(BrowseConnPane, AProgressTextShowsInAnyModeUntilTheNextRebuild) {
    m_info.m_sUrl = u"sftp://host/";
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        CNerRefPtr<CBrowseConnPane> pane = Pane(mode);
        EXPECT_FALSE(Shown(pane->m_pInfoRow));
        pane->ShowProgressText(u"Connecting to host...");
        EXPECT_TRUE(Shown(pane->m_pInfoRow));
        EXPECT_TRUE(Shown(pane->m_pInfoText));
        EXPECT_EQ(S(pane->m_pInfoText->GetText()), "Connecting to host...");
        pane->Rebuild();
        EXPECT_FALSE(Shown(pane->m_pInfoRow));
    }
}

TEST_F(BrowseConnPane, BusyMakesTheAddressReadOnlyOnceUntilIdle) {
    m_info.m_sUrl = u"ftp://host/";
    CNerRefPtr<CBrowseConnPane> pane = Pane(2);
    Host(pane, 700, 300);
    HWND address = pane->m_pAddressEdit->GetOwnWindow();
    ASSERT_NE(address, nullptr);
    auto readOnly = [&] { return (GetWindowLongW(address, GWL_STYLE) & ES_READONLY) != 0; };
    EXPECT_FALSE(readOnly());
    struct Step {
        const char* name;
        std::function<void()> step;
        bool busy;
        bool readOnly;
    };
    const Step steps[] = {
        {"busy", [&] { EXPECT_TRUE(pane->SetBusy(true)); }, true, true},
        // Someone else made the field editable: a second busy call does not touch it.
        {"made editable meanwhile", [&] { SendMessageW(address, EM_SETREADONLY, FALSE, 0); }, true, false},
        {"busy again", [&] { EXPECT_TRUE(pane->SetBusy(true)); }, true, false},
        {"idle", [&] { EXPECT_TRUE(pane->SetBusy(false)); }, false, false},
        {"idle again", [&] { EXPECT_TRUE(pane->SetBusy(false)); }, false, false},
        {"busy once more", [&] { EXPECT_TRUE(pane->SetBusy(true)); }, true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.step();
        Pump();
        EXPECT_EQ(pane->IsBusy(), s.busy);
        EXPECT_EQ(readOnly(), s.readOnly);
    }
    EXPECT_TRUE(pane->m_pAddressEdit->GetBoolProperty(NerUIProp::ReadOnly)) << "the element says so too";
}

TEST_F(BrowseConnPane, AHostedPaneGetsLiveFieldsAtEachModeChange) {
    m_info.m_sUrl = u"ftp://host/pub";
    m_info.m_sUserID = u"ann";
    ASSERT_TRUE(m_info.SetPasswordPlain(u"Pw-live-8"));
    CNerRefPtr<CBrowseConnPane> pane = Pane(2);
    Host(pane, 640, 420);
    EXPECT_EQ(pane->m_pPasswordEdit, nullptr);
    ASSERT_NE(pane->m_pAddressEdit->GetOwnWindow(), nullptr);
    struct Case {
        const char16_t* url;
        int mode;
        bool showOptions;
    };
    const Case cases[] = {
        {u"ftp://host/pub", 1, true}, {u"onefile://", 1, false},   {u"onefile://", 2, false},
        {u"dropbox://", 1, true},     {u"sftp://host/", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(S(c.url) + " mode " + std::to_string(c.mode));
        m_info.m_sUrl = c.url;
        pane->ShowAdvancedOptions(c.showOptions);
        pane->SetMode(c.mode);
        pane->LoadFields();
        // As the dialog does once the fields are loaded: its window lays the new rows out.
        m_window->RelayoutClient();
        Pump();
        HWND address = pane->m_pAddressEdit->GetOwnWindow();
        ASSERT_NE(address, nullptr) << "the new address field has its window";
        EXPECT_EQ(IsWindowVisible(address) != FALSE, Shown(pane->m_pAddressRow));
        if (pane->m_pPasswordEdit != nullptr) {
            HWND password = pane->m_pPasswordEdit->GetOwnWindow();
            ASSERT_NE(password, nullptr);
            EXPECT_NE(GetWindowLongW(password, GWL_STYLE) & ES_PASSWORD, 0);
            char16_t buf[32] = {};
            GetWindowTextW(password, buf, 32);
            EXPECT_EQ(S(CStringW(buf)), "Pw-live-8") << "loaded into the live field";
        }
    }
}

// ---- element dumps against trees built with the toolkit ----

CNerUITablePane* FixtureTable() {
    auto* t = new CNerUITablePane();
    t->GetTableBuilder().SetProperty(NerUIProp::ColumnGap, 4).SetProperty(NerUIProp::RowGap, 4);
    return t;
}

CNerUIEdit* FixtureEdit(int nMinChars, const char16_t* cue, bool bProtected) {
    auto* edit = new CNerUIEdit();
    if (bProtected)
        edit->SetProperty(NerUIProp::Protected, true);
    edit->SetProperty(NerUIProp::Border, true);
    edit->SetProperty(NerUIProp::DefaultColours, true);
    edit->SetMinWidthChars(nMinChars);
    edit->SetCueText(cue);
    return edit;
}

CNerUIStatic* FixtureLine(const char16_t* text) {
    auto* line = new CNerUIStatic(CStringW(text));
    line->SetProperty(NerUIProp::Multiline, true);
    line->SetProperty(NerUIProp::WordWrap, true);
    line->SetProperty(NerUIProp::EndEllipsis, false);
    line->SetProperty(NerUIProp::PathEllipsis, false);
    line->SetProperty(NerUIProp::WordEllipsis, false);
    return line;
}

// The whole pane: the address, the rows the case adds, the info row. Account entry with fields
// says outright that the address row is shown.
CNerUITablePane* FixturePane(const char16_t* address, const std::function<void(CNerUITableBuilder&)>& rows,
                             const char16_t* info, bool bAddressShownOutright = false) {
    auto* pane = FixtureTable();
    auto* addressRow = FixtureTable();
    if (bAddressShownOutright)
        addressRow->SetProperty(NerUIProp::Visible, true);
    CNerUIEdit* edit = FixtureEdit(8, u" Address", false);
    addressRow->GetTableBuilder().Add(edit).NoVerticalFill().FillWidth().Done();
    edit->SetProperty(NerUIProp::Enabled, true);
    edit->SetEditText(address);
    edit->SetSel(0, 0, false);
    CNerUIFontDesc font;
    font.InitDerived(NerUIFontCache().GetCurrentCodePage(), 2, false);
    font.ApplyTo(pane);
    CNerUITableBuilder& b = pane->GetTableBuilder();
    b.Add(addressRow).FillWidth().SetColSpan(0).EndRow();
    rows(b);
    auto* infoRow = FixtureTable();
    infoRow->SetProperty(NerUIProp::Visible, info != nullptr);
    infoRow->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(::GetSysColor(COLOR_INFOTEXT)));
    infoRow->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(::GetSysColor(COLOR_INFOBK)));
    auto* text = new CNerUIText(info != nullptr ? CStringW(info) : CStringW());
    text->SetProperty(NerUIProp::Multiline, true);
    text->SetProperty(NerUIProp::WordWrap, true);
    infoRow->GetTableBuilder()
        .Add(KrMakeFsIconElement(u"info.ico", true))
        .NoFill()
        .SetCellPaddingTop(4)
        .SetCellPaddingLeft(4)
        .Add(text)
        .FillWidth()
        .SetCellPadding(4, 4, 4, 4)
        .EndRow()
        .Done();
    b.Add(infoRow).FillWidth().SetColSpan(0).EndRow().Done();
    return pane;
}

void FixtureWholeRow(CNerUITableBuilder& b, INerUIElement* row) {
    b.Add(row).FillWidth().SetColSpan(0).EndRow();
}

void FixtureSecureRow(CNerUITableBuilder& b) {
    auto* box = new CNerUICheckBox(CStringW(u"Secure Mode (Encrypted by SSL)"));
    box->SetTooltip(CLocalizedString::LookupPlain(Browse_Tip_SecureMode));
    auto* row = FixtureTable();
    row->GetTableBuilder().Add(box).NoVerticalFill().FillWidth().Done();
    FixtureWholeRow(b, row);
}

// The account row that holds a line instead of the fields.
void FixtureLineRow(CNerUITableBuilder& b, const char16_t* text) {
    auto* account = FixtureTable();
    account->GetTableBuilder().Add(FixtureLine(text)).FillWidth().Done();
    FixtureWholeRow(b, account);
}

// An FTP record with the user "ann" outside account entry: the fixed line and the secure box.
CNerUITablePane* FixtureFtpFixedAccount() {
    return FixturePane(
        u"ftp://host/pub",
        [](CNerUITableBuilder& b) {
            FixtureLineRow(b,
                           u"UserId is ann. To change Account Credentials or Connect Options go to Accounts "
                           u"tab and click Account to edit");
            FixtureSecureRow(b);
        },
        nullptr);
}

TEST_F(BrowseConnPane, ThePaneDumpsAsTheFixtureOfEachMode) {
    struct Case {
        const char* name;
        const char16_t* url;
        int mode;
        std::function<CNerUITablePane*()> fixture;
    };
    const Case cases[] = {
        // The kinds page and the folders page lay the pane out alike.
        {"ftp, folders page", u"ftp://host/pub", 2, FixtureFtpFixedAccount},
        {"ftp, kinds page", u"ftp://host/pub", 0, FixtureFtpFixedAccount},
        {"a share, account entry", u"smb://server/share", 1,
         [] {
             return FixturePane(
                 u"//server/share",
                 [](CNerUITableBuilder& b) {
                     auto* account = FixtureTable();
                     CNerUIEdit* user = FixtureEdit(4, u" UserId or Email", false);
                     user->SetEditText(u"ann");
                     CNerUIEdit* password = FixtureEdit(4, u" Password", true);
                     password->SetEditText(u"Pw-dump-6");
                     account->GetTableBuilder()
                         .Add(user)
                         .NoVerticalFill()
                         .FillWidth()
                         .Add(password)
                         .NoVerticalFill()
                         .FillWidth()
                         .Done();
                     FixtureWholeRow(b, account);
                 },
                 nullptr, true);
         }},
        {"dropbox chosen, account entry", u"dropbox://", 1,
         [] {
             return FixturePane(
                 u"dropbox://",
                 [](CNerUITableBuilder& b) {
                     FixtureLineRow(b, u"OAuth UserId is ann. You cannot change OAuth credentials here, but "
                                       u"you can Add New Account by clicking the New button");
                     auto* options = FixtureTable();
                     auto* proxy = new CNerUICheckBox(
                         CLocalizedString::LookupPlain(NER::KrPaneText::Browse_Str_Use_Proxy));
                     proxy->SetTooltip(
                         CLocalizedString::LookupPlain(NER::KrPaneText::Browse_Str_Use_Proxy + 1));
                     proxy->SetProperty(NerUIProp::Multiline, true);
                     proxy->SetProperty(NerUIProp::WordWrap, true);
                     proxy->SetProperty(NerUIProp::EndEllipsis, false);
                     proxy->SetProperty(NerUIProp::PathEllipsis, false);
                     proxy->SetProperty(NerUIProp::WordEllipsis, false);
                     options->GetTableBuilder().Add(proxy).NoVerticalFill().FillWidth().Done();
                     options->SetProperty(NerUIProp::Visible, false);
                     FixtureWholeRow(b, options);
                 },
                 u"Dropbox Online Storage. Click Go button to enter DropBox Account UserId and Password in "
                 u"Your Browser");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_info = KrConnectInfo();
        m_info.m_sUrl = c.url;
        m_info.m_sUserID = u"ann";
        ASSERT_TRUE(m_info.SetPasswordPlain(u"Pw-dump-6"));
        CNerRefPtr<CBrowseConnPane> pane = Pane(c.mode);
        CNerRefPtr<CNerUITablePane> want(c.fixture());
        const std::string got = LaidOutDump(pane);
        EXPECT_EQ(got, LaidOutDump(want));
        EXPECT_EQ(got.find("Pw-dump-6"), std::string::npos);
    }
}

// ---- the password ----

TEST_F(BrowseConnPane, ThePasswordNeverReachesADumpTheLogOrTheClipboard) {
    LogFolder log;
    NER::NerMainLog().Write(u"browse pane test starts", true);
    const char16_t kSecret[] = u"Pw-s3cret-Zq7";
    m_info.m_sUrl = u"sftp://ann@host/";
    m_info.m_sUserID = u"ann";
    ASSERT_TRUE(m_info.SetPasswordPlain(kSecret));
    CNerRefPtr<CBrowseConnPane> pane = Pane(1);
    Host(pane, 700, 400);
    HWND password = pane->m_pPasswordEdit->GetOwnWindow();
    HWND user = pane->m_pUserIdEdit->GetOwnWindow();
    ASSERT_NE(password, nullptr);
    EXPECT_NE(GetWindowLongW(password, GWL_STYLE) & ES_PASSWORD, 0) << "masked";
    EXPECT_EQ(GetWindowLongW(user, GWL_STYLE) & ES_PASSWORD, 0);

    struct Case {
        HWND edit;
        UINT message;
        const char* clipboard;
    };
    const Case cases[] = {
        // The user id shows that the steps reach the clipboard at all.
        {user, WM_COPY, "ann"},
        {password, WM_COPY, "(none)"},
        {password, WM_CUT, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.message) + (c.edit == password ? " password" : " user"));
        EmptyTheClipboard();
        SendMessageW(c.edit, EM_SETSEL, 0, -1);
        SendMessageW(c.edit, c.message, 0, 0);
        EXPECT_EQ(ClipboardText(), c.clipboard);
    }
    EmptyTheClipboard();

    // Through every step of the pane's life.
    pane->SaveFields();
    pane->SetMode(2);
    pane->LoadFields();
    pane->ShowProgressText(u"Connecting...");
    pane->SetMode(1);
    pane->LoadFields();
    pane->SaveFields();
    const std::string dump = S(pane->DumpHtml());
    EXPECT_EQ(dump.find("Pw-s3cret-Zq7"), std::string::npos);
    EXPECT_NE(dump.find("(protected)"), std::string::npos);
    EXPECT_EQ(S(pane->m_pPasswordEdit->GetEditText()), "Pw-s3cret-Zq7") << "the field holds it";
    EXPECT_EQ(S(m_info.GetPasswordPlain()), "Pw-s3cret-Zq7");
    const std::string logged = log.Everything();
    EXPECT_NE(logged.find("browse pane test starts"), std::string::npos) << "the log was written";
    EXPECT_EQ(logged.find("Pw-s3cret-Zq7"), std::string::npos);
    EXPECT_EQ(ClipboardText(), "(none)");
}

} // namespace
