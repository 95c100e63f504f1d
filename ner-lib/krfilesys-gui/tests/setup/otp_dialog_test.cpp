// The one-time password dialog, headless: the code comes back without the white space around
// it, with OK or with Enter (OK is the default button); Cancel, Escape and the close box cancel;
// an empty title leaves the window title empty; its elements dump as the layout built here from
// its description; and the own transfer protocol client of a window program asks with it, a
// cancelled dialog failing the sign-in with "Canceled by User: ".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "krfilesys-gui/setup/otp-dialog.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys/krtp/KrOnlineAccount.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/support/mediator_peer.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-localize.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-secrets.h"
#include "portable/tests/support/tls_test_util.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIText.h"

namespace {

using browsertest::S;
using NER::gui::test::RunModalSteps;

// The buffer holds 255 characters and the terminator, so a longer text comes back cut. It starts
// zeroed, so a window without text gives an empty string.
std::string TextOf(HWND h) {
    char16_t buf[256] = {};
    GetWindowTextW(h, buf, 256);
    return S(CStringW(buf));
}

// The button of the dialog with that caption.
HWND ButtonOf(HWND dlg, const std::string& caption) {
    // Only direct children are walked, in z-order, and the first match wins. Both class and
    // caption must be equal character for character, so a static text reading "OK" is passed over.
    for (HWND c = GetWindow(dlg, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char16_t cls[64] = {};
        GetClassNameW(c, cls, 64);
        if (std::u16string(cls) == u"Button" && TextOf(c) == caption)
            return c;
    }
    return nullptr;
}

// Gives each test a visible top-level window to own the dialog. Its messages are pumped before the
// test body starts, so the dialog opens over a settled owner.
class OtpDialog : public NER::gui::test::GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
        Pump();
    }
    void Press(UINT vk) { m_backend.KeyPress(vk); }
    void Type(const std::u16string& text) {
        // The key code is derived from the character: lower-case letters map to the upper-case
        // code, so 'b' gives 'B' (0x42), while digits and the space already equal their virtual
        // key. Punctuation does not fit this rule: '.' is 0x2E, which is VK_DELETE.
        for (char16_t c : text)
            m_backend.KeyPress(static_cast<UINT>(c >= u'a' && c <= u'z' ? c - u'a' + 'A' : c),
                               std::u16string(1, c));
    }

protected:
    HWND m_owner = nullptr;
};

TEST_F(OtpDialog, TheCodeComesBackTrimmedOnOkOnly) {
    using Act = std::function<void(OtpDialog*, HWND)>;
    // White space stands at both ends and once in the middle, so the expected "12 34" shows that
    // only the ends are trimmed.
    const Act typeCode = [](OtpDialog* t, HWND) { t->Type(u"  12 34\t "); };
    struct Case {
        const char* name;
        std::vector<Act> acts;
        INT_PTR result;
        const char* code;
    };
    // Three results are told apart: 1 for OK or Enter, 0 for the Cancel button, 2 for Escape and
    // the close box. A caller therefore has to compare with 1 to know that a code was given, since
    // cancelling has two values. The code is typed in all cases, so the empty ones prove that it
    // is dropped on cancel.
    const Case cases[] = {
        {"OK",
         {typeCode, [](OtpDialog*, HWND d) { SendMessageW(ButtonOf(d, "OK"), BM_CLICK, 0, 0); }},
         1,
         "12 34"},
        {"Enter", {typeCode, [](OtpDialog* t, HWND) { t->Press(VK_RETURN); }}, 1, "12 34"},
        {"Cancel",
         {typeCode, [](OtpDialog*, HWND d) { SendMessageW(ButtonOf(d, "Cancel"), BM_CLICK, 0, 0); }},
         0,
         ""},
        {"Escape", {typeCode, [](OtpDialog* t, HWND) { t->Press(VK_ESCAPE); }}, 2, ""},
        {"the close box",
         {typeCode, [](OtpDialog*, HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
         2,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case keeps a code typed in one from showing up in the next.
        CNerRefPtr<CEnterOTPdlg> dlg(new CEnterOTPdlg());
        dlg->m_sTitle = kKrOtpDialogTitle;
        dlg->m_sPrompt = u"Code from your app";
        dlg->BuildContent();
        std::string title;
        bool editFocused = false;
        std::vector<std::function<void(HWND)>> steps;
        // The index is captured by value because the steps run after this loop has ended. The rest
        // is captured by reference, which holds because RunModalSteps returns before those locals
        // go.
        for (size_t i = 0; i < c.acts.size(); ++i)
            steps.push_back([&, i](HWND d) {
                // Title and focus are read in the first step, before any key is sent, and while
                // the dialog window still exists.
                if (i == 0) {
                    title = TextOf(d);
                    editFocused = GetFocus() == dlg->GetEdit()->GetOwnWindow();
                }
                c.acts[i](this, d);
            });
        const INT_PTR r = RunModalSteps([&] { return dlg->DoModal(m_owner); }, steps);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(S(dlg->m_sOTP), c.code);
        EXPECT_EQ(title, "Korvelan Connect Authentication");
        EXPECT_TRUE(editFocused) << "the code is typed at once";
        Pump();
    }
}

TEST_F(OtpDialog, AnEmptyTitleLeavesTheWindowTitleEmpty) {
    CNerRefPtr<CEnterOTPdlg> dlg(new CEnterOTPdlg());
    dlg->m_sPrompt = u"Code";
    dlg->BuildContent();
    // The starting values differ from the expected ones, so the test also fails if the step never
    // runs.
    std::string title = "unset";
    LONG style = 0;
    RunModalSteps([&] { return dlg->DoModal(m_owner); }, {[&](HWND d) {
                      title = TextOf(d);
                      style = GetWindowLongW(d, GWL_STYLE);
                      // The step closes the dialog itself, or the modal loop would go on. The
                      // result is not looked at.
                      EndDialog(d, 2);
                  }});
    EXPECT_EQ(title, "");
    // Comparing the masked style with the mask requires all these bits but allows others, such as
    // WS_VISIBLE.
    const LONG frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_CLIPCHILDREN;
    EXPECT_EQ(style & frame, frame);
}

// The dialog's layout as its description gives it.
CNerUITablePane* FixtureContent() {
    auto* edit = new CNerUIEdit();
    edit->SetSel(0, -1, false);
    edit->SetProperty(NerUIProp::Border, true);
    edit->SetProperty(NerUIProp::DefaultColours, true);
    // Static, because the button is given the handler's address and lives on after this function
    // returns.
    static struct Handler {
        bool OnClick() { return true; }
    } handler;
    auto* ok = new CNerUIButton(CStringW(u"OK"));
    ok->SetID(1);
    ok->SetProperty(NerUIProp::Default, true);
    ok->OnClick(&handler, &Handler::OnClick);
    auto* cancel = new CNerUIButton(CStringW(u"Cancel"));
    for (CNerUIButton* b : {ok, cancel}) {
        b->SetProperty(NerUIProp::MinWidth, 75);
        b->SetProperty(NerUIProp::EnlargeWidthBy, 4);
        b->SetProperty(NerUIProp::EnlargeHeightBy, 4);
    }
    // Cancel has no click handler: the property closes the window with 0, the result the "Cancel"
    // case above expects.
    cancel->SetProperty(NerUIProp::ClosesWindow, 0);
    auto* row = new CNerUITablePane();
    row->SetProperty(NerUIProp::ColumnGap, 10);
    // A filler on either side of the pair keeps the buttons in the middle of the row.
    row->GetTableBuilder().AddFiller().Add(ok).Add(cancel).AddFiller().EndRow().Done();
    auto* prompt = new CNerUIText(u"Code from your app");
    prompt->SetProperty(NerUIProp::Multiline, false);
    prompt->SetProperty(NerUIProp::WordWrap, false);
    auto* content = new CNerUITablePane();
    for (int id :
         {NerUIProp::PaddingLeft, NerUIProp::PaddingTop, NerUIProp::PaddingRight, NerUIProp::PaddingBottom})
        content->SetProperty(id, 20);
    content->SetProperty(NerUIProp::RowGap, 10);
    content->GetTableBuilder()
        .AddRow(prompt)
        .FillWidth()
        .AddRow(edit)
        .FillWidth()
        .AddRow(row)
        .FillWidth()
        .Done();
    return content;
}

std::string LaidOutDump(INerUIElement* element) {
    auto* e = static_cast<CNerUIElementBase*>(element);
    // Both trees are laid out in the same rectangle before dumping, so a difference between the
    // dumps comes from the elements and not from the space they were given.
    e->SetRect(CNerUIRect(0, 0, 300, 120), false);
    return S(e->DumpHtml());
}

TEST_F(OtpDialog, ItsElementsDumpAsTheLayoutOfItsDescription) {
    CNerRefPtr<CEnterOTPdlg> dlg(new CEnterOTPdlg());
    dlg->m_sTitle = kKrOtpDialogTitle;
    dlg->m_sPrompt = u"Code from your app";
    dlg->BuildContent();
    INerUIContainer* pages = dlg->GetRootPane()->GetContainer();
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->GetCount(), 1);
    CNerRefPtr<CNerUIDialog> holder(new CNerUIDialog());
    // The font goes on the holder's root pane so that the expected tree is laid out with it. Text
    // sizes depend on the font, so another one could change the dump even with equal elements.
    CNerUIFontDesc font;
    font.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);
    font.ApplyTo(holder->GetRootPane());
    CNerUITablePane* want = FixtureContent();
    holder->GetRootPane()->AddPage(want);
    EXPECT_EQ(LaidOutDump(want), LaidOutDump(pages->GetItem(0)));
    // Checks the expected tree itself, so that two dumps which both lack the prompt cannot pass as
    // equal.
    EXPECT_EQ(S(static_cast<CNerUIText*>(want->GetContainer()->GetItem(0))->GetText()), "Code from your app");
}

// The krtp client of a window program asks with the dialog once the window prompt is installed:
// the code typed there signs in; a cancelled dialog fails with "Canceled by User: " first.
TEST_F(OtpDialog, TheClientsCredentialPromptAsksWithTheDialog) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    mediatortest::MediatorPeer mediator(tls);
    // The mediator is given only the MD5 of "user:realm:password". User and password here must
    // stay the same as those put into the connection below, or the sign-in fails before the code
    // matters.
    const std::string hash = S(NerUtf8ToWide(NerMd5Hex(CStringA("otto:Pelgrove Lanterns:otto-password-1"))));
    ASSERT_TRUE(mediator.Start(R"({"accounts": {"otto": {"hash": ")" + hash +
                               R"(", "email": "otto@example.org", "name": "Otto", "otp": "424242",)"
                               R"( "otp_prompt": "Code from your app"}}})"))
        << mediator.Error();
    // The record's password is sealed with the secrets of an installation of the test's own.
    testutil::TempFolder secrets("kr-otp-secrets");
    const CStringW oldSecrets = NerGetSecretsFolder();
    // Must come before SetPasswordPlain, which seals the password with the secrets of the folder
    // set at that time. The old folder is put back at the end for later tests.
    NerSetSecretsFolder(NerUtf8ToWide(CStringA(secrets.Path().c_str())));
    KrInstallWindowOneTimeCodePrompt();
    struct Case {
        const char* name;
        bool answer;
        bool ok;
        const char* textStart;
    };
    const Case cases[] = {
        {"the code typed", true, true, ""},
        {"cancelled", false, false, "Canceled by User: Mediator says: Code from your app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KrConnectInfo conn;
        conn.m_sUrl = u"krtp://pc1.otto.korvelan/";
        conn.m_sUserID = u"otto";
        ASSERT_TRUE(conn.SetPasswordPlain(u"otto-password-1"));
        KrspFileSys fs;
        DWORD eErr = 0;
        CStringW sErr;
        std::string title;
        // The dialog has no owner here: the test window is made active so that it owns it.
        SetActiveWindow(m_owner);
        std::vector<std::function<void(HWND)>> steps = {[&](HWND d) {
            title = TextOf(d);
            if (c.answer)
                Type(u"424242");
            else
                m_backend.KeyPress(VK_ESCAPE);
        }};
        // Enter is a step of its own, after the code has been typed. The cancelled case has no
        // second step, as Escape already ends the dialog.
        if (c.answer)
            steps.push_back([&](HWND) { m_backend.KeyPress(VK_RETURN); });
        bool ok = false;
        RunModalSteps(
            [&] {
                // The dialog opens inside this call, so it has to run within RunModalSteps for the
                // steps to reach it. The outcome leaves through the captured variable, and the 0
                // returned is only a placeholder.
                ok = fs.GetCredentialsFromUser(conn, nullptr, nullptr, eErr, sErr);
                return INT_PTR(0);
            },
            steps);
        EXPECT_EQ(ok, c.ok) << S(sErr);
        EXPECT_EQ(title, "Korvelan Connect Authentication");
        if (!c.ok) {
            // With start position 0, rfind gives 0 only if the text begins with the expected
            // words, so whatever follows them is left open.
            EXPECT_EQ(S(sErr).rfind(c.textStart, 0), 0u) << S(sErr);
            EXPECT_EQ(eErr, 3u);
        } else {
            EXPECT_EQ(S(conn.m_sUserID), "otto");
        }
    }
    // The prompt is set for the whole process, so it is taken out again before other tests run.
    KrSetOneTimeCodePrompt(nullptr);
    NerSetSecretsFolder(oldSecrets);
}

} // namespace
