// The local account page, headless in a wizard of the test's own: the account checks as a table
// over a private account database and the PAM test configuration (the account typed, a full
// name, a name holding "@", wrong and empty passwords), what Exchange moves each way, and the
// page's elements in both modes against their golden dumps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "krfilesys-gui/setup/sys-acct-page.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform/tests/pam_test_util.h"
#include "platform/tests/platform_test_util.h"
#include "platform/users.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"
#include "synclib/startup/language.h"
#include "windows-gui/tests/ui-dump/dump_golden_support.h"

namespace {

std::string S(const CStringW& s) {
    return testutil::A(NER::NerWideToUtf8(s));
}
CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(CStringA(s.c_str(), static_cast<int>(s.size())));
}

// The assert hook is a plain function pointer and can carry no state, so its reports go to this
// one list. The list lives as long as the process, so a test that reads it must clear it first.
std::vector<std::string>& Reports() {
    static std::vector<std::string> reports;
    return reports;
}
// Keeps the file and the expression, as in "sys-acct-page:m_pWiz", and drops the line, so that
// moving code in the page does not change what the tests compare.
int Record(const char* file, int, int, const char16_t* expr, int) {
    Reports().push_back(std::string(file != nullptr ? file : "") + ":" + (expr != nullptr ? S(expr) : ""));
    return 1;
}

// A wizard of one account page, as the set-up wizards hold it.
class CAccountWizard : public CNerWizard {
public:
    explicit CAccountWizard(bool bRunnerMode) {
        m_pPage = new CSysAcctSetupPage(this);
        // Set ahead of CreateContent, so that the mode is in place when the content is made.
        m_pPage->m_bRunnerMode = bRunnerMode;
        AddPage(m_pPage);
        CreateContent();
        SetHeaderText(u"Account");
    }
    CSysAcctSetupPage* m_pPage;
};

// Holds one wizard at a time. A test that shows several must destroy the window, pump, release and
// null both members after each, as TearDown does for the last one.
class SysAcctPage : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        KrRegisterBuiltInStrings();
        for (const char* home : {"alice", "bert", "ann", "root"})
            std::filesystem::create_directories(m_folder.Path(home));
        // alice, ann@example.com and root have passwords PAM knows; bert has none; daemon is a
        // system account.
        const std::string passwd = m_folder.Path("passwd"), group = m_folder.Path("group");
        // Alice's comment field goes on after a comma, and the table expects "Alice Liddell" as
        // her full name, so the room must not count as part of it. Daemon has the same shell as
        // the others and differs by its number 999 and its home "/"; the table expects it to be
        // refused, while root with number 0 is accepted.
        testutil::WriteAll(passwd, "alice:x:1001:1001:Alice Liddell,Room 1:" + m_folder.Path("alice") +
                                       ":/bin/sh\n"
                                       "bert:x:1002:1002:Bert Bobbins:" +
                                       m_folder.Path("bert") +
                                       ":/bin/sh\n"
                                       "ann@example.com:x:1003:1003:Ann Lee:" +
                                       m_folder.Path("ann") +
                                       ":/bin/sh\n"
                                       "daemon:x:999:999:Daemon Account:/:/bin/sh\n"
                                       "root:x:0:0:root:" +
                                       m_folder.Path("root") + ":/bin/sh\n");
        testutil::WriteAll(group, "alice:x:1001:\nbert:x:1002:\nann:x:1003:\ndaemon:x:999:\nroot:x:0:\n");
        ::chmod(m_folder.Path().c_str(), 0755);
        NerSetAccountFilesForTesting(passwd.c_str(), group.c_str());
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
        Pump();
    }
    // Also cleans up after a test that stopped half way. The window goes first and its messages
    // are pumped while the wizard object still exists; then the reference taken in Show is given
    // back. The assert hook is reset here, so one set by a test does not reach the next.
    void TearDown() override {
        if (m_wiz != nullptr) {
            if (m_hWiz != nullptr && IsWindow(m_hWiz))
                DestroyWindow(m_hWiz);
            Pump();
            m_wiz->Release();
        }
        m_wiz = nullptr;
        NerSetAccountFilesForTesting(nullptr, nullptr);
        NER::NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }

    CAccountWizard* Show(bool bRunnerMode) {
        m_wiz = new CAccountWizard(bRunnerMode);
        // The test's own reference keeps the object alive after its window is destroyed. A second
        // Show without a Release in between would overwrite m_wiz and lose the first wizard.
        m_wiz->AddRef();
        m_hWiz = m_wiz->CreateModeless(m_owner);
        EXPECT_NE(nullptr, m_hWiz);
        Pump();
        return m_wiz;
    }

    static std::string Computer() {
        std::string name;
        EXPECT_TRUE(NerGetComputerName(name));
        return name;
    }

    testutil::TempFolder m_folder{"kr-acct-page"};
    platformtest::PlatformRoot m_root{"kr-acct-root"};
    // Must stay declared after m_root, whose path its initializer uses: members are built in the
    // order of declaration. Bert is left out on purpose of the table, which needs an account that
    // exists but cannot log on.
    pamtest::PamConfig m_pam{m_root.Path(),
                             {{"alice", "pw-alice"}, {"ann@example.com", "pw-ann"}, {"root", "pw-root"}}};
    HWND m_owner = nullptr;
    CAccountWizard* m_wiz = nullptr;
    HWND m_hWiz = nullptr;
};

// What the wizard holds after a check, and what the field then shows.
struct Outcome {
    bool ok;
    std::string error;
    std::string sysUserId;
    std::string authId;
    // Filled when the text typed was matched as a full name, even if the password is then refused;
    // the other rows expect it empty.
    std::string fullName;
    std::string field;
};

TEST_F(SysAcctPage, TheAccountChecksResolveWhatWasTypedToALocalAccount) {
    PAMTEST_REQUIRE_ROOT();
    // The same text is expected for a wrong password and for an account PAM does not know, so the
    // message does not tell the two apart.
    const std::string wrong = "LogonUser Interactive: The user name or password is incorrect. (error 1326)";
    const std::string host = Computer();
    struct Case {
        const char* what;
        std::string user;
        const char* password;
        Outcome expected;
    };
    // The wizard comes with bert, loaded before: what the page leaves untouched stays his.
    const Case cases[] = {
        {"an empty name",
         "",
         "pw-alice",
         {false, "The Linux account name cannot be empty", "bert", "bert", "", ""}},
        {"an empty password takes the account typed, not the one loaded",
         "alice",
         "",
         {true, "", "alice", "alice", "", "alice"}},
        {"an empty password with the computer's name",
         host + "\\alice",
         "",
         {true, "", host + "\\alice", host + "\\alice", "", host + "\\alice"}},
        {"an empty password for no such account",
         "nobody",
         "",
         {false, "Cannot find Local account nobody", "bert", "bert", "", "nobody"}},
        {"an empty password for a system account",
         "daemon",
         "",
         {false, "Cannot find Local account daemon", "bert", "bert", "", "daemon"}},
        {"the account with its password", "alice", "pw-alice", {true, "", "alice", "alice", "", "alice"}},
        {"a wrong password", "alice", "pw-ann", {false, wrong, "bert", "bert", "", "alice"}},
        {"an account PAM does not know", "bert", "pw-alice", {false, wrong, "bert", "bert", "", "bert"}},
        {"the full name, any case, becomes the account",
         "alice liddell",
         "pw-alice",
         {true, "", "alice", "alice", "Alice Liddell", "alice"}},
        {"the full name with a wrong password",
         "Alice Liddell",
         "wrong",
         {false, wrong, "bert", "bert", "Alice Liddell", "alice"}},
        // The set-up run by root offers root, the account the program runs as.
        {"root with its password", "root", "pw-root", {true, "", "root", "root", "", "root"}},
        {"root with the computer's name and its password",
         host + "\\root",
         "pw-root",
         {true, "", host + "\\root", host + "\\root", "", host + "\\root"}},
        {"root with a wrong password", "root", "pw-alice", {false, wrong, "bert", "bert", "", "root"}},
        {"root without a password: the service runs as root with no logon",
         "root",
         "",
         {true, "", "root", "root", "", "root"}},
        {"a name with \"@\" that is no local account",
         "ann@example.com",
         "pw-ann",
         {false, "Cannot find Local account for Microsoft account ann@example.com", "bert", "bert", "",
          "ann@example.com"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh wizard for each row, so that nothing an earlier Validate stored can make a later
        // row pass.
        CAccountWizard* w = Show(true);
        // Set straight in the wizard, with no Exchange afterwards, so the edits hold just what the
        // row types. The full name is not preset, which is why an untouched one is expected empty
        // and not as bert's.
        w->m_sSysUserID = u"bert";
        w->m_sSysUserAuthID = u"bert";
        w->m_pPage->m_pUserEdit->SetEditText(W(c.user));
        w->m_pPage->m_pPasswordEdit->SetEditText(W(c.password));
        CStringW sErr;
        const Outcome& e = c.expected;
        // Validate runs first because the checks after it read what it left behind. Take "Alice
        // Liddell" with the password "wrong": it returns false with the logon error, both ids stay
        // "bert", the full name is "Alice Liddell" and the field already shows "alice". EXPECT and
        // not ASSERT, so that a failing row still reaches the clean-up below and the next rows
        // run.
        EXPECT_EQ(w->m_pPage->Validate(sErr), e.ok);
        EXPECT_EQ(S(sErr), e.error);
        EXPECT_EQ(S(w->m_sSysUserID), e.sysUserId);
        EXPECT_EQ(S(w->m_sSysUserAuthID), e.authId);
        EXPECT_EQ(S(w->m_sSysUserFullName), e.fullName);
        EXPECT_EQ(S(w->m_pPage->m_pUserEdit->GetEditText()), e.field);
        DestroyWindow(m_hWiz);
        Pump();
        m_wiz->Release();
        // With both members null, TearDown finds nothing left to destroy or release.
        m_wiz = nullptr;
        m_hWiz = nullptr;
    }
}

TEST_F(SysAcctPage, ExchangeFillsBothFieldsAndTakesBackOnlyThePassword) {
    CAccountWizard* w = Show(false);
    w->m_sSysUserAuthID = u"alice";
    w->m_sSysUserID = u"alice";
    w->m_sSysUserPwd = u"pw-alice";
    // False moves the wizard's values into the page, true moves the page's back.
    EXPECT_TRUE(w->m_pPage->Exchange(false));
    EXPECT_EQ(S(w->m_pPage->m_pUserEdit->GetEditText()), "alice");
    EXPECT_EQ(S(w->m_pPage->m_pPasswordEdit->GetEditText()), "pw-alice");
    // Both fields are changed, so the checks show that the password is taken back while the new
    // name is not.
    w->m_pPage->m_pUserEdit->SetEditText(u"bert");
    w->m_pPage->m_pPasswordEdit->SetEditText(u"new-pw");
    EXPECT_TRUE(w->m_pPage->Exchange(true));
    EXPECT_EQ(S(w->m_sSysUserPwd), "new-pw");
    EXPECT_EQ(S(w->m_sSysUserAuthID), "alice") << "the name is Validate's to take";
    EXPECT_EQ(S(w->m_sSysUserID), "alice");
}

TEST_F(SysAcctPage, APageWithoutItsWizardIsReportedAndRefusesToExchange) {
    Reports().clear();
    // In place before the page is made, so that a report from its construction is caught too. No
    // window is needed here.
    NER::NerSetAssertHook(&Record);
    CNerRefPtr<CSysAcctSetupPage> page(new CSysAcctSetupPage(nullptr));
    EXPECT_FALSE(page->Exchange(true));
    CStringW sErr;
    EXPECT_FALSE(page->Validate(sErr));
    // Comparing the whole list fixes the order as well, and an additional report fails the test
    // just as a missing one does.
    EXPECT_EQ(Reports(), (std::vector<std::string>{"NerUIWizard:m_pWiz", "sys-acct-page:m_pWiz",
                                                   "sys-acct-page:m_pWiz"}));
}

// The measures and the face follow the fonts the process met before, and the page's window
// handles its place among them; the rest is the page.
std::string StableDump(INerUIElement* e) {
    std::string dump = S(e->DumpHtml());
    // Whole rows go: "<tr><td>Width='120'</td></tr>" leaves nothing, so the golden files must not
    // hold such rows either. Negative values match too.
    static const std::regex measure(
        "<tr><td>(X|Y|Width|Height|MIN Width|MIN Height|PREF Width|PREF Height)='-?[0-9]+'</td></tr>");
    dump = std::regex_replace(dump, measure, "");
    // The face ends at the next semicolon or quote, so the properties after it in the same text
    // stay: "FontName(23)=string:Sans;" becomes "FontName(23)=string:*;".
    static const std::regex fontName("FontName\\(23\\)=string:[^;']*");
    dump = std::regex_replace(dump, fontName, "FontName(23)=string:*");
    // Here the name stays and just the number is masked: "MinWidth(7)=int:120" becomes
    // "MinWidth(7)=int:*". A property that appears or vanishes still changes the dump.
    static const std::regex sized("((Min|Preferred)(Width|Height)\\([0-9]+\\))=int:-?[0-9]+");
    return std::regex_replace(dump, sized, "$1=int:*");
}

TEST_F(SysAcctPage, ThePageInEachModeDumpsAsItsGoldenFile) {
    struct Case {
        bool runner;
        const char* golden;
        const char* title;
    };
    const Case cases[] = {
        {true, "sys-acct-page-runner.html", "Korvelan Runner Service will run under this Linux account:"},
        {false, "sys-acct-page-server.html", "Configure the Linux account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        CAccountWizard* w = Show(c.runner);
        w->m_sSysUserAuthID = u"alice";
        // Called by hand to bring the account name into the field, so that the dump shows a filled
        // page.
        w->m_pPage->Exchange(false);
        Pump();
        const std::string dump = StableDump(w->m_pPage);
        // Checked apart from the golden file, so a wrong title fails even when the golden file was
        // updated along with it.
        EXPECT_NE(dump.find(c.title), std::string::npos);
        // The account is a Linux one in both modes: no text of the page asks for a Windows one.
        EXPECT_EQ(dump.find("Windows"), std::string::npos) << "a text names Windows";
        NER::gui::test::ExpectGoldenWindowDump("ner-lib/krfilesys-gui/tests/setup/data", c.golden, dump);
        DestroyWindow(m_hWiz);
        Pump();
        m_wiz->Release();
        m_wiz = nullptr;
        m_hWiz = nullptr;
    }
}

} // namespace
