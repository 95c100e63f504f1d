// The Connect set-up's pages, headless, inside the running wizard: the account page's checks as
// a table with the box the focus moves to; the one-time password loop against the mediator stub
// asking twice (each request carrying the code typed last) and a cancelled one; the no-discovery
// texts and the page's choice on every visit; the welcome page's choices; the finish page's
// summary in each mode; and every page's elements dumped equal to the layout built here from the
// pages' tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "krfilesys-gui/setup/sys-acct-page.h"
#include "krfilesys-gui/tests/setup/connect_test_support.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/ui/ner-ui-table-builder.h"

namespace {

using connecttest::ConnectComputer;
using connecttest::Hash;
using connecttest::S;
using connecttest::TestConnectSetup;
using connecttest::W;
using NER::gui::test::RunModalSteps;

// The list is a function-local static, so it outlives each test in the process. Record appends to
// it, SetUp empties it, and the tests read what was reported since then.
std::vector<std::string>& Reports() {
    static std::vector<std::string> reports;
    return reports;
}
// Assertion hook: it keeps the failed expression's text and drops the other arguments. A null
// expression is stored as an empty string, so the report still counts when a test compares the
// list or asks whether it is empty.
int Record(const char*, int, int, const char16_t* expr, int) {
    Reports().push_back(expr != nullptr ? S(expr) : std::string());
    return 1;
}

// Reads at most 511 characters, because the count passed includes the terminating zero. The buffer
// starts zeroed, so a window without a title gives an empty string.
std::string TextOf(HWND h) {
    char16_t buf[512] = {};
    GetWindowTextW(h, buf, 512);
    return S(CStringW(buf));
}

// Shows the page in the given mode. The welcome page hands its choice to the wizard whenever
// it is left, so it is given the mode first, as a user would choose it there.
void EnterPage(TestConnectSetup* w, int page, bool useConnect, bool noDisco) {
    // Both flags have to be in the wizard before Exchange(false), which copies them into the
    // welcome page's controls. With the order turned round, leaving that page would hand the old
    // choice back and overwrite the mode asked for.
    w->m_bUseConnect = useConnect;
    w->m_bNoDiscoMode = noDisco;
    w->m_pWelcomePage->Exchange(false);
    w->ShowPage(page);
}

// Fixture for all tests here. It holds one prepared computer, an owner window and at most one
// wizard, which InWizard makes on demand. A test that loops over cases sets m_wiz to null after
// each case, so the next one starts from a newly made wizard.
class ConnectPages : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(m_computer.Prepare());
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 900, 700});
        Pump();
        // Cleared before the hook is installed, so a report left by an earlier test cannot fail
        // the tests that compare the whole list.
        Reports().clear();
        NER::NerSetAssertHook(&Record);
    }
    void TearDown() override {
        // The hook goes first, so nothing reported while the wizard is torn down reaches the list.
        // The wizard is then released and the queue pumped before the base fixture ends.
        NER::NerSetAssertHook(nullptr);
        m_wiz = static_cast<TestConnectSetup*>(nullptr);
        Pump();
        GuiTest::TearDown();
    }

    // Runs body inside the wizard's modal run, then ends the run.
    void InWizard(const std::function<void(TestConnectSetup*)>& body,
                  const std::function<void(TestConnectSetup*)>& prepare = nullptr) {
        // An existing wizard is used again, with whatever state it has; one is made only when
        // m_wiz is null. This is why the loops reset m_wiz between cases.
        if (!m_wiz)
            m_wiz = m_computer.MakeWizard();
        // A plain pointer for the lambdas. m_wiz keeps the reference for the length of the modal
        // run.
        TestConnectSetup* w = m_wiz;
        // What prepare shows is laid out (the layout is deferred) before body runs.
        std::vector<std::function<void(HWND)>> steps;
        // The steps capture by reference, which holds because RunModalSteps runs them before this
        // function returns. With no prepare, the run starts directly with the clock step.
        if (prepare)
            steps.push_back([&](HWND) { prepare(w); });
        steps.push_back([&](HWND) { m_backend.AdvanceClock(500); });
        // An ASSERT that fails inside body returns from body alone, so EndDialog is still reached
        // and the modal loop ends instead of hanging. The result 5 is not looked at, since
        // InWizard drops what the run returns.
        steps.push_back([&](HWND h) {
            body(w);
            EndDialog(h, 5);
        });
        RunModalSteps([&] { return w->DoModal(m_owner); }, steps);
    }

    // Types into the control with the focus, one key a character.
    void Type(const std::u16string& text) {
        // The virtual key of a letter is its capital's code, so 'c' is sent as key 67 with the
        // text "c". Digits and the blank are their own key codes, so '4' goes out as key 52. The
        // codes typed in this file hold only digits and blanks.
        for (char16_t c : text)
            m_backend.KeyPress(static_cast<UINT>(c >= u'a' && c <= u'z' ? c - u'a' + 'A' : c),
                               std::u16string(1, c));
    }

    // Answers each one-time password dialog over the wizard with the next code (Enter confirms
    // it), or with Escape when the codes are used up; notes each dialog's title.
    void AnswerCodes(TestConnectSetup* w, std::vector<std::u16string> codes,
                     std::vector<std::string>& titles) {
        // Kept on the heap and shared with the idle handler, because the handler goes on running
        // after AnswerCodes has returned.
        struct State {
            HWND dialog = nullptr;
            int idles = 0;
            size_t next = 0;
        };
        auto state = std::make_shared<State>();
        // The codes are copied into the handler but titles is held by reference, so the caller's
        // vector must live until m_onIdle is replaced or cleared.
        w->m_onIdle = [this, codes, state, &titles](HWND box) {
            // A window handle not seen last time means a new dialog: its title is noted once and
            // its idle count starts at 0. The initial null handle makes the first dialog count as
            // new too.
            if (box != state->dialog) {
                state->dialog = box;
                state->idles = 0;
                titles.push_back(TextOf(box));
            }
            const int idle = state->idles++;
            // Out of codes: Escape goes out only on a dialog's first idle. The dialog that took
            // the last code is already past idle 0, so it gets no Escape while Enter is still
            // being handled.
            if (state->next >= codes.size()) {
                if (idle == 0)
                    m_backend.KeyPress(VK_ESCAPE);
                return;
            }
            // Typing and confirming take two separate idles, so the typed characters are processed
            // before Enter arrives.
            if (idle == 0) {
                Type(codes[state->next]);
            } else if (idle == 1) {
                // Advanced before Enter is sent, so that the next dialog already finds the next
                // code. With codes A and B: dialog one types A and moves to index 1, dialog two
                // types B and moves to 2, and a third dialog would get Escape.
                ++state->next;
                m_backend.KeyPress(VK_RETURN);
            }
        };
    }

    ConnectComputer m_computer;
    HWND m_owner = nullptr;
    CNerRefPtr<TestConnectSetup> m_wiz;
};

// --- the account page's checks --------------------------------------------------------------

TEST_F(ConnectPages, TheAccountPageRefusesEachFieldWithItsTextAndMovesTheFocus) {
    // Apart from kNone, the order is that of the box list read after Validate: a value minus one
    // is the index there, so kExUser (1) is index 0 and kNewName (6) is index 5. Change both
    // together.
    enum Box { kNone, kExUser, kExPassword, kNewEmail, kNewPassword, kNewRetype, kNewName };
    struct Case {
        const char* name;
        int choice; // 1 none, 2 new, 3 existing
        bool noDisco;
        const char16_t* computer;
        const char16_t* user;
        const char16_t* password;
        const char16_t* retype;
        const char16_t* fullName;
        bool ok;
        const char* text;
        // kNone says that none of the six listed boxes has the focus. The computer id boxes are
        // not in that list, so the rows about the computer id do not tell where else the focus is.
        Box focus;
        // Compared only in the rows that pass; a refused row leaves it empty and unchecked.
        const char* userIdAfter;
    };
    // Each refused row spoils one thing and keeps the other fields acceptable, so its text points
    // to a single rule. The limits are met from both sides: 5 characters of password fail and 6
    // pass, "Caro" fails and "Carol" passes.
    const Case cases[] = {
        {"nothing chosen", 1, false, u"pc7", u"carol", u"pw-123456", u"", u"", false,
         "Please select something.", kNone, ""},
        {"an empty computer id", 3, false, u"", u"carol", u"pw-123456", u"", u"", false,
         "Server ID cannot be empty", kNone, ""},
        {"a computer id with a dot", 3, false, u"pc.7", u"carol", u"pw-123456", u"", u"", false,
         "Korvelan Connect ComputerId cannot contain character '.' (code 46)", kNone, ""},
        {"no user", 3, false, u"pc7", u"", u"pw-123456", u"", u"", false,
         "Korvelan Connect User Id or Email is not specified", kExUser, ""},
        {"no password", 3, false, u"pc7", u"carol", u"", u"", u"", false,
         "Korvelan Connect Password is not specified", kExPassword, ""},
        // The id rule holds no capitals: a user id typed with them is refused as typed.
        {"a user id with capitals", 3, false, u"pc7", u"Carol", u"pw-123456", u"", u"", false,
         "Email or UserId is invalid", kExUser, ""},
        {"a user id too short", 3, false, u"pc7", u"ab", u"pw-123456", u"", u"", false,
         "Email or UserId is invalid", kExUser, ""},
        {"a new account without an e-mail address", 2, false, u"pc7", u"carol", u"pw-123456", u"pw-123456",
         u"Carol C", false, "Email or UserId is invalid", kNewEmail, ""},
        {"a password of five characters", 2, false, u"pc7", u"c@example.org", u"12345", u"12345", u"Carol C",
         false, "Password is too short", kNewPassword, ""},
        {"a retype that differs", 2, false, u"pc7", u"c@example.org", u"123456", u"123457", u"Carol C", false,
         "Passwords do not match", kNewRetype, ""},
        {"a name of four characters", 2, false, u"pc7", u"c@example.org", u"123456", u"123456", u"Caro",
         false, "User Name is shorter than 5 characters", kNewName, ""},
        // Without discovery no request is made: the address, normalised, is the id; six
        // characters of password and five of name pass.
        {"a new account without discovery", 2, true, u"pc7", u"New@Example.ORG", u"123456", u"123456",
         u"Carol", true, "", kNone, "new@example.org"},
        {"existing credentials without discovery", 3, true, u"pc7", u"Some.User", u"pw", u"", u"", true, "",
         kNone, "Some.User"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The results live outside the lambdas: they are filled inside the modal run and compared
        // after it has ended.
        std::string text;
        bool ok = false;
        std::vector<bool> focused;
        std::string userIdAfter, computerAfter;
        const auto prepare = [&](TestConnectSetup* w) {
            EnterPage(w, 1, true, c.noDisco);
            CAcctSetupPage* p = w->m_pAccountPage;
            ASSERT_EQ(p->GetChoice(), 3) << "entering the page chooses the existing account";
            // Choice 3 needs no step of its own, as entering the page has already selected it.
            // Choice 1 takes that selection away again.
            if (c.choice == 1)
                p->m_radio.SetCurrent(nullptr);
            else if (c.choice == 2)
                p->OnNewClicked();
            // With nothing chosen this is false as well, so that row fills the existing account's
            // boxes and is refused although they hold good values.
            const bool isNew = c.choice == 2;
            (isNew ? p->m_pNewComputerId : p->m_pExComputerId)->SetEditText(c.computer);
            (isNew ? p->m_pNewEmail : p->m_pExUser)->SetEditText(c.user);
            (isNew ? p->m_pNewPassword : p->m_pExPassword)->SetEditText(c.password);
            p->m_pNewRetype->SetEditText(c.retype);
            p->m_pNewName->SetEditText(c.fullName);
        };
        InWizard(
            [&](TestConnectSetup* w) {
                CAcctSetupPage* p = w->m_pAccountPage;
                // The focus is parked on the Next button first. A box that has it after Validate
                // can then only have got it from there, not from entering the page or filling the
                // boxes.
                w->m_pBtns[CNerWizard::_btnWizNext]->SetFocus();
                CStringW why;
                ok = p->Validate(why);
                text = S(why);
                for (CNerUIEdit* box : {p->m_pExUser.p, p->m_pExPassword.p, p->m_pNewEmail.p,
                                        p->m_pNewPassword.p, p->m_pNewRetype.p, p->m_pNewName.p})
                    focused.push_back(box->HasFocus());
                userIdAfter = S(w->m_ConnectAcct.m_sUserID);
                computerAfter = NER::g_sComputerIdA.GetString();
            },
            prepare);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(text, c.text);
        // Six flags in the order of the box list, with at most one set: kNewEmail (3) sets index
        // 2. Comparing the whole vector also catches the focus landing in a wrong box.
        std::vector<bool> want(6, false);
        if (c.focus != kNone)
            want[static_cast<size_t>(c.focus) - 1] = true;
        EXPECT_EQ(focused, want);
        // The stored ids count only after a successful check. The computer id must come through as
        // typed, while the user id is compared with its own column because an address is
        // normalised.
        if (c.ok) {
            EXPECT_EQ(userIdAfter, c.userIdAfter);
            EXPECT_EQ(computerAfter, S(c.computer));
        }
        m_wiz = static_cast<TestConnectSetup*>(nullptr);
    }
    EXPECT_TRUE(m_computer.m_mediator == std::nullopt) << "no request was made";
}

// --- the one-time password loop -------------------------------------------------------------

TEST_F(ConnectPages, TheOneTimePasswordIsAskedUntilTheMediatorTakesIt) {
    // The raw string is cut in two to put the computed hash into the account's entry. The entry
    // asks for a code and carries its own prompt, which the cancelled case looks for in the
    // failure text.
    ASSERT_TRUE(m_computer.StartMediator(R"("ottox": {"hash": ")" + Hash("ottox", "otto-password-1") +
                                         R"(", "email": "Otto@Example.org", "name": "Otto", "otp": "424242",)"
                                         R"( "otp_prompt": "Code from your app"})"));
    struct Case {
        const char* name;
        std::vector<std::u16string> codes; // typed into the dialogs in turn; then Escape
        bool ok;
        std::vector<std::string> sent; // the otp-value of each retrieve-acct request
        size_t dialogs;
    };
    // The first request goes out without a code, so there is one more request than codes typed.
    // Two codes give "", "111111" and "424242" over two dialogs, the blanks around the second
    // being gone; cancelling at once leaves the single empty request and one dialog.
    const Case cases[] = {
        {"a wrong code, then the right one with blanks around it",
         {u"111111", u"  424242 "},
         true,
         {"", "111111", "424242"},
         2},
        {"cancelled at once", {}, false, {""}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same stub and its request list keeps growing, so the count taken here
        // marks where this case's requests begin.
        const size_t before = m_computer.m_mediator->Requests().size();
        std::vector<std::string> titles;
        bool ok = false;
        std::string why, userId, email, pane;
        InWizard([&](TestConnectSetup* w) {
            // Set before the page is entered, because the page takes its computer id from this
            // global and the test does not fill that box itself.
            NER::g_sComputerIdA = "pc1";
            EnterPage(w, 1, true, false);
            CAcctSetupPage* p = w->m_pAccountPage;
            p->m_pExUser->SetEditText(u"ottox");
            p->m_pExPassword->SetEditText(u"otto-password-1");
            // Has to be in place before Validate, which runs the dialogs itself and returns only
            // when the last one has closed.
            AnswerCodes(w, c.codes, titles);
            CStringW sErr;
            ok = p->Validate(sErr);
            // The handler refers to this case's titles, so it is removed before the vector goes
            // out of scope.
            w->m_onIdle = nullptr;
            why = S(sErr);
            userId = S(w->m_ConnectAcct.m_sUserID);
            email = S(w->m_ConnectAcct.m_sUserEmail);
            pane = S(w->m_pMsgText->GetText());
        });
        EXPECT_EQ(ok, c.ok) << why;
        // Checks number and title together: one equal entry for each dialog expected, so a dialog
        // too many or too few fails here.
        EXPECT_EQ(titles, std::vector<std::string>(c.dialogs, "Korvelan Connect Authentication"));
        std::vector<std::string> sent;
        const std::vector<mediatortest::Request> got = m_computer.m_mediator->Requests();
        // Every request of this case must be the same call for the same user; the code in its
        // header is the only part that varies, and the codes are gathered in order for the
        // comparison.
        for (size_t i = before; i < got.size(); ++i) {
            EXPECT_EQ(got[i].path, "/retrieve-acct");
            EXPECT_EQ(got[i].Header("user"), "ottox");
            sent.push_back(got[i].Header("otp-value"));
        }
        EXPECT_EQ(sent, c.sent);
        if (c.ok) {
            EXPECT_EQ(userId, "ottox");
            EXPECT_EQ(email, "Otto@Example.org") << "as the mediator gave it";
            EXPECT_EQ(pane, "") << "the message pane is cleared";
        } else {
            // Cancelled: the request's own failure stays the text, nothing is stored.
            EXPECT_NE(why.find("Code from your app"), std::string::npos) << why;
            EXPECT_EQ(userId, "");
        }
        m_wiz = static_cast<TestConnectSetup*>(nullptr);
    }
}

// --- texts and choices ----------------------------------------------------------------------

TEST_F(ConnectPages, WithoutDiscoveryTheAccountPageAsksForTheServersCredentials) {
    struct Case {
        bool noDisco;
        const char* header;
        const char* existing;
        bool newShown;
    };
    // The second row is the counterpart of the first: same page, other mode, with both texts
    // changed and the offer of a new account shown.
    const Case cases[] = {
        {true, "Set Admin User account for this Server", "Enter this Server credentials", false},
        {false, "Register this computer with your Korvelan Connect Account:",
         "Use my existing Korvelan Connect Account", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        InWizard([&](TestConnectSetup* w) {
            EnterPage(w, 1, true, c.noDisco);
            CAcctSetupPage* p = w->m_pAccountPage;
            EXPECT_EQ(S(p->m_pHeader->GetText()), c.header);
            EXPECT_EQ(S(p->m_pUseExisting->GetText()), c.existing);
            EXPECT_EQ(p->m_pCreateNew->IsVisible(), c.newShown);
            // Whatever was chosen before, entering the page chooses the existing account.
            p->OnNewClicked();
            EXPECT_TRUE(p->m_pNewGroup->IsVisible());
            EXPECT_FALSE(p->m_pExistingGroup->IsVisible());
            // Going to the welcome page and back makes the account page be entered a second time.
            // The mode survives the detour because EnterPage loaded it into the welcome page,
            // which hands the same values back when left.
            w->ShowPage(0);
            w->ShowPage(1);
            EXPECT_EQ(p->GetChoice(), 3);
            EXPECT_FALSE(p->m_pNewGroup->IsVisible());
            EXPECT_TRUE(p->m_pExistingGroup->IsVisible());
        });
        m_wiz = static_cast<TestConnectSetup*>(nullptr);
    }
}

// One wizard is taken through Yes, No and no choice in turn, each step starting from what the one
// before left. Exchange(false) fills the controls from the wizard and Exchange(true) writes them
// back.
TEST_F(ConnectPages, TheWelcomePageGivesItsChoiceBack) {
    InWizard([&](TestConnectSetup* w) {
        CAcctWelcomePage* p = w->m_pWelcomePage;
        w->m_bUseConnect = true;
        w->m_bNoDiscoMode = true;
        p->Exchange(false);
        EXPECT_EQ(p->m_radio.GetCurrent(), p->m_pYes.p);
        EXPECT_TRUE(p->m_pNoDisco->IsVisible());
        EXPECT_TRUE(p->m_pNoDisco->IsChecked());
        // Yes clears the no-discovery check, even when it was set.
        EXPECT_TRUE(p->OnYesClicked());
        EXPECT_FALSE(p->m_pNoDisco->IsChecked());
        // Set again by hand, since the Yes handler has just cleared it; otherwise the next
        // exchange could not show that a set check reaches the wizard.
        p->m_pNoDisco->SetCheck(true);
        p->Exchange(true);
        EXPECT_TRUE(w->m_bUseConnect);
        EXPECT_TRUE(w->m_bNoDiscoMode);
        EXPECT_TRUE(p->OnNoClicked());
        EXPECT_FALSE(p->m_pNoDisco->IsVisible());
        EXPECT_FALSE(p->m_pNoDiscoHelp->IsVisible());
        EXPECT_FALSE(p->m_pNoDisco->IsEnabled());
        // The box was checked before No was clicked, yet the wizard must end with no-discovery
        // off: that setting does not outlast the Connect mode it belongs to.
        p->Exchange(true);
        EXPECT_FALSE(w->m_bUseConnect);
        EXPECT_FALSE(w->m_bNoDiscoMode);
        // Neither chosen: the previous choice stays.
        w->m_bUseConnect = true;
        // The flag is true from the line before while the last real choice was No, so a value
        // still true after the exchange shows that the wizard's flag was left alone.
        p->m_radio.SetCurrent(nullptr);
        p->Exchange(true);
        EXPECT_TRUE(w->m_bUseConnect);
    });
    // Exactly one assertion is expected in the whole run, so this also fails when one of the
    // earlier steps reports something.
    EXPECT_EQ(Reports(), std::vector<std::string>{"pChk"});
}

// Yes shows the no-discovery box and its help: the wizard grows to hold them, every line of
// the help included.
TEST_F(ConnectPages, YesGrowsTheWizardToShowTheWholeNoDiscoveryHelp) {
    // The second lambda passed to InWizard runs first: it measures the window with No chosen and
    // then switches to Yes. The first one measures again once the window has grown.
    RECT before{}, after{};
    InWizard(
        [&](TestConnectSetup* w) {
            CAcctWelcomePage* p = w->m_pWelcomePage;
            // The clock moves in ten steps of 50 with the queue pumped after each, so that a
            // change of size spread over several timer ticks can run to its end.
            for (int i = 0; i < 10; ++i) {
                m_backend.AdvanceClock(50);
                Pump();
            }
            GetWindowRect(w->m_hWnd, &after);
            EXPECT_GT(after.bottom - after.top, before.bottom - before.top);
            const CNerUIRect r = p->m_pNoDiscoHelp->GetRect();
            // Asks for the size the text needs at the width it really has. Wrapped text gets
            // taller as it gets narrower, so the height has to be compared at that same width.
            CNerUISize need(r.Width(), 0);
            ASSERT_TRUE(p->m_pNoDiscoHelp->GetCachedSize(need));
            EXPECT_GE(r.Height(), need.cy) << "the help's lines all show, " << r.Width() << " wide";
            // A page that scrolls could also reach all the text; the window itself has to make the
            // room.
            EXPECT_FALSE(w->m_pPageScroller->IsScrolling());
        },
        [&](TestConnectSetup* w) {
            // No is chosen explicitly, so the smaller size is measured whatever mode the wizard
            // started in, and only after the window has settled.
            w->m_pWelcomePage->OnNoClicked();
            for (int i = 0; i < 10; ++i) {
                m_backend.AdvanceClock(50);
                Pump();
            }
            GetWindowRect(w->m_hWnd, &before);
            w->m_pWelcomePage->m_pYes->SetChecked(true);
            w->m_pWelcomePage->OnYesClicked();
        });
}

// The page is given by hand what the earlier pages would have left, then checked for its summary,
// for the message of an earlier failure and for the state of the Apply button.
TEST_F(ConnectPages, TheFinishPageSummarisesEachMode) {
    struct Case {
        const char* name;
        bool useConnect;
        bool noDisco;
        const char* text;
    };
    const Case cases[] = {
        {"local only", false, false, "Local Only mode\n"},
        {"Connect", true, false,
         "Korvelan Connect: Server Mode\nThis Computer address: krtp://pc7.carol.korvelan\nConnect Email: "
         "carol@example.org\nConnect Account: carol\nLinux Account: alice\nAuth User: alice\nAuth Name: "
         "Alice "
         "Example\n\n"},
        {"Connect without discovery", true, true,
         "Korvelan Connect: Server Mode\nThis Computer address: krtp://pc7.carol.korvelan\nConnect Email: "
         "carol@example.org\nConnect Account: carol\nLinux Account: alice\nAuth User: alice\nAuth Name: "
         "Alice "
         "Example\n\nNo Discovery services on this computer (not recommended)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InWizard([&](TestConnectSetup* w) {
            w->m_ConnectAcct.m_sUserID = u"carol";
            w->m_ConnectAcct.m_sUserEmail = u"carol@example.org";
            NER::g_sComputerIdA = "pc7";
            w->m_sSysUserID = u"alice";
            w->m_sSysUserAuthID = u"alice";
            w->m_sSysUserFullName = u"Alice Example";
            // Set before the page is shown, because showing it is what brings the last failure
            // into the message pane.
            w->m_sLastError = u"an old failure";
            EnterPage(w, 3, c.useConnect, c.noDisco);
            EXPECT_EQ(S(w->m_pFinishPage->m_pStatus->GetText()), c.text);
            EXPECT_EQ(S(w->m_pMsgText->GetText()), "an old failure");
            EXPECT_TRUE(w->m_pMsgPane->IsVisible());
            // Apply cannot be pressed twice while the save runs.
            CStringW why;
            // Validate succeeds and disables the Next button, which serves as Apply on this page.
            EXPECT_TRUE(w->m_pFinishPage->Validate(why));
            EXPECT_FALSE(w->m_pBtns[CNerWizard::_btnWizNext]->IsEnabled());
            // Back and Next again: the old failure is gone, Apply is enabled again.
            w->ShowPage(w->GetPrevPage());
            w->ShowPage(3);
            EXPECT_EQ(S(w->m_sLastError), "");
            EXPECT_FALSE(w->m_pMsgPane->IsVisible());
            EXPECT_TRUE(w->m_pBtns[CNerWizard::_btnWizNext]->IsEnabled());
        });
        m_wiz = static_cast<TestConnectSetup*>(nullptr);
    }
}

// --- element dumps --------------------------------------------------------------------------

// A wizard holding one page built by the test, so that it stands where the real pages stand.
class FixtureWizard : public CNerWizard {
public:
    // A page whose content comes from a function given by the test, so one class serves all three
    // fixtures.
    class Page : public CNerWizPage {
    public:
        Page(FixtureWizard* w, std::function<void(CNerWizPage*, CNerWizard*)> build)
            : CNerWizPage(w), m_build(std::move(build)) {}
        // Passes the page and its own wizard to the builder, which takes the fonts from that
        // wizard.
        bool BuildContent() override {
            m_build(this, m_pWiz);
            return true;
        }
        std::function<void(CNerWizPage*, CNerWizard*)> m_build;
    };
    // The page is added before CreateContent, so that it is part of the wizard when the content is
    // built.
    explicit FixtureWizard(std::function<void(CNerWizPage*, CNerWizard*)> build) {
        m_pPage = new Page(this, std::move(build));
        AddPage(m_pPage);
        CreateContent();
    }
    Page* m_pPage;
};

// A target for the radio buttons' click handlers, which need an object and a method. It does
// nothing, since the fixtures are only laid out and dumped.
struct ClickSink {
    bool OnClick() { return true; }
};
// Global, so that the handlers' target outlives every fixture element that refers to it.
ClickSink g_sink;

// A text that wraps over several lines, with all three kinds of ellipsis off so that it is not cut
// short. A null font leaves the element's own font in place.
CNerUIText* FxWrapped(const CStringW& text, CNerUIFontDesc* font) {
    auto* e = new CNerUIText(text);
    e->SetProperty(NerUIProp::Multiline, true);
    e->SetProperty(NerUIProp::WordWrap, true);
    e->SetProperty(NerUIProp::EndEllipsis, false);
    e->SetProperty(NerUIProp::PathEllipsis, false);
    e->SetProperty(NerUIProp::WordEllipsis, false);
    if (font != nullptr)
        font->ApplyTo(e);
    return e;
}

// Limits an element to one line. It returns the type it was given, so a new radio button or text
// can be passed in and kept without a cast.
template <class E>
E* FxSingle(E* e, CNerUIFontDesc* font) {
    e->SetProperty(NerUIProp::Multiline, false);
    e->SetProperty(NerUIProp::WordWrap, false);
    if (font != nullptr)
        font->ApplyTo(e);
    return e;
}

// The welcome page's table, in local-only mode as it is first shown.
void BuildWelcomeFixture(CNerWizPage* page, CNerWizard* w) {
    // Static, because the buttons still belong to the group after this function has returned.
    static CNerUIRadioGroup s_group;
    page->SetProperty(NerUIProp::RowGap, 4);
    CNerUITableBuilder& b = page->GetTableBuilder();
    b.AddRow(
         FxWrapped(u"Do you want your computers to sync with each other directly (P2P)?", &w->m_fontLarge))
        .FillWidth();
    b.AddRow(FxWrapped(u"  ", &w->m_fontMedium)).FillWidth();
    auto* no = FxSingle(new CNerUIRadioButton(u"&No, do not setup Korvelan Connect"), &w->m_fontLarge);
    b.AddRow(no).SetCellPadding(6, 0, 6, 0).FillWidth();
    // A note below a radio button: the text and then a row of two blanks that keeps a distance to
    // what follows. Both notes share this form, and their panes must nest as the page's do.
    auto note = [&](const char16_t* text) {
        auto* g = new CNerUITablePane();
        g->SetProperty(NerUIProp::RowGap, 2);
        g->GetTableBuilder()
            .AddRow(FxWrapped(text, &w->m_fontMedium))
            .FillWidth()
            .AddRow(FxWrapped(u"  ", &w->m_fontMedium))
            .FillWidth()
            .Done();
        return g;
    };
    b.AddRow(note(u"You still can use Korvelan to backup/sync drives, shares, Internet servers."))
        .FillWidth();
    auto* yes = FxSingle(new CNerUIRadioButton(u"&Yes, connect my computers using Korvelan Connect"),
                         &w->m_fontLarge);
    b.AddRow(yes).SetCellPadding(6, 0, 6, 0).FillWidth();
    b.AddRow(note(u"It is faster, more reliable, modern, it is true P2P.")).FillWidth();
    auto* check = new CNerUICheckBox(u"No Discovery services on this computer (not recommended)");
    w->m_fontSmall.ApplyTo(check);
    b.AddRow(check).SetCellPadding(6, 0, 6, 0).FillWidth();
    auto* help = new CNerUITablePane();
    help->SetProperty(NerUIProp::RowGap, 2);
    auto* helpText =
        FxWrapped(u"If checked then this Computer will not be reachable via Korvelan Connect, you will have "
                  u"to specify IP name or address to reach this computer",
                  &w->m_fontSmall);
    help->GetTableBuilder().AddRow(helpText).FillWidth().Done();
    // The only row that fills both ways, so it takes the height left over on the page.
    b.AddRow(help).FillBoth();
    // Yes joins the group before No, although No stands first in the table.
    s_group.Add(yes);
    s_group.Add(no);
    yes->OnClick(&g_sink, &ClickSink::OnClick);
    no->OnClick(&g_sink, &ClickSink::OnClick);
    // Entered in local-only mode.
    s_group.SetCurrent(no);
    no->SetProperty(NerUIProp::DefaultFocus, true);
    yes->SetProperty(NerUIProp::DefaultFocus, false);
    check->SetVisible(false);
    check->SetEnabled(false);
    // Only the text is hidden; the pane around it stays visible and keeps its row in the table.
    helpText->SetVisible(false);
    check->SetCheck(false);
}

// Protected is set only for password boxes and otherwise left untouched, not set to false.
CNerUIEdit* FxEdit(const CStringW& text, bool bProtected) {
    auto* e = new CNerUIEdit(text);
    e->SetProperty(NerUIProp::Border, true);
    e->SetProperty(NerUIProp::DefaultColours, true);
    if (bProtected)
        e->SetProperty(NerUIProp::Protected, true);
    return e;
}

// One row of label, box and a third cell. The span decides how the third cell is treated: 0 fills
// the width without padding, for a pane that pads its own cells; 1 adds the padding; a larger
// value also widens the cell over that many columns.
void FxRow(CNerUITableBuilder& g, const char16_t* label, CNerUIElementBase* edit, CNerUIElementBase* rest,
           int span) {
    g.Add(FxSingle(new CNerUIText(label), nullptr))
        .NoFill()
        .SetProperty(NerUIProp::CellHorizontalAlign, 2)
        .SetCellPadding(4, 4, 4, 4)
        .Add(edit)
        .NoVerticalFill()
        .SetCellWidth(150);
    // The builder's settings apply to the cell added last, so the calls that follow shape this
    // third cell and not the box before it.
    g.Add(rest);
    if (span > 0) {
        g.FillWidth().SetCellPadding(4, 4, 4, 4);
        if (span > 1)
            g.SetColSpan(span);
    } else {
        g.FillWidth();
    }
    g.EndRow();
}

// The account page's table, entered with the existing account chosen, the computer id pc7 and
// the user carol with her password.
void BuildAccountFixture(CNerWizPage* page, CNerWizard* w) {
    // Each fixture has its own static group, so the welcome page's buttons and these never exclude
    // each other.
    static CNerUIRadioGroup s_group;
    page->SetProperty(NerUIProp::RowGap, 4);
    CNerUITableBuilder& b = page->GetTableBuilder();
    b.AddRow(FxWrapped(u"Register this computer with your Korvelan Connect Account:", &w->m_fontLarge))
        .FillWidth();
    auto* existing = new CNerUIRadioButton(u"Use my existing Korvelan Connect Account");
    w->m_fontMedium.ApplyTo(existing);
    existing->OnClick(&g_sink, &ClickSink::OnClick);
    b.AddRow(existing).SetCellPadding(6, 6, 6, 0).FillWidth();
    // Both accounts' fields sit in panes with the same padding and row gap; only one of the two is
    // visible at a time.
    auto group = [] {
        auto* g = new CNerUITablePane();
        g->SetPadding(16, 4, 16, 4);
        g->SetProperty(NerUIProp::RowGap, 4);
        return g;
    };
    auto example = [](const char16_t* text) { return FxSingle(new CNerUIText(text), nullptr); };
    CNerUITablePane* ex = group();
    {
        CNerUITableBuilder& g = ex->GetTableBuilder();
        FxRow(g, u"Computer ID", FxEdit(u"pc7", false), example(u"ex: pc-work, mac-pro-home, dell-kitchen"),
              2);
        FxRow(g, u"UserId or Email", FxEdit(u"carol", false), example(u" "), 2);
        FxRow(g, u"Password", FxEdit(u"Carol-Pw-2024", true), example(u" "), 2);
        g.Done();
    }
    b.AddRow(ex).FillWidth();
    b.AddRow(FxWrapped(u"Computers registered to the same Korvelan Connect Account can sync with each other.",
                       nullptr))
        .SetCellPadding(32, 0, 6, 2)
        .FillWidth();
    auto* created = new CNerUIRadioButton(u"Create a new Korvelan Connect Account");
    w->m_fontMedium.ApplyTo(created);
    created->OnClick(&g_sink, &ClickSink::OnClick);
    b.AddRow(created).SetCellPadding(6, 6, 6, 6).FillWidth();
    CNerUITablePane* fresh = group();
    {
        // Entering the page fills both groups from the same account, so the user id also appears
        // in the new account's e-mail box and the computer id in both groups.
        CNerUITableBuilder& g = fresh->GetTableBuilder();
        FxRow(g, u"Computer ID", FxEdit(u"pc7", false),
              example(u"ex: pc-at-work, mac-pro-home, dell-kitchen"), 1);
        FxRow(g, u"Email", FxEdit(u"carol", false), example(u"ex: john.smith@example.com, maria@example.org"),
              1);
        // The retype label and box form a table of their own in the password row's third cell. The
        // filler takes the width left over, so the box keeps its 150.
        auto* retype = new CNerUITablePane();
        retype->GetTableBuilder()
            .Add(FxSingle(new CNerUIText(u"Retype"), nullptr))
            .SetCellPadding(4, 4, 4, 4)
            .NoVerticalFill()
            .Add(FxEdit(u"", true))
            .SetCellWidth(150)
            .AddFiller()
            .EndRow()
            .Done();
        // The new account's password box keeps what it was built with.
        FxRow(g, u"Password", FxEdit(u"", true), retype, 0);
        FxRow(g, u"Your Name", FxEdit(u"", false), example(u"ex: John Smith, Maria Garcia"), 1);
        g.Done();
    }
    b.AddRow(fresh).FillWidth();
    // A hidden element with a fixed id and text. All its sizes are set to 0, so it takes no room,
    // but it belongs to the tree and has to be built here too.
    auto* marker = new CNerUIStatic(CStringW(u"_Korvelan_Dialog_220373_"));
    marker->SetID(13749);
    marker->SetVisible(false);
    for (int id :
         {NerUIProp::MinWidth, NerUIProp::PreferredWidth, NerUIProp::MinHeight, NerUIProp::PreferredHeight})
        marker->SetProperty(id, 0);
    b.AddRow(marker).FillWidth();
    s_group.Add(created);
    s_group.Add(existing);
    // Entered: both choices enabled, the new account offered (discovery on), the existing
    // account's group shown, the new one hidden.
    existing->SetEnabled(true);
    created->SetEnabled(true);
    created->SetVisible(true);
    s_group.SetCurrent(existing);
    fresh->SetVisible(false);
    ex->SetVisible(true);
}

// The finish page in local-only mode, the mode the dump test enters it in. The status text keeps
// its closing line break, as in the summary, and a filler row ends the table.
void BuildFinishFixture(CNerWizPage* page, CNerWizard* w) {
    page->SetProperty(NerUIProp::RowGap, 6);
    CNerUITableBuilder& b = page->GetTableBuilder();
    b.AddRow(FxWrapped(u"Korvelan Connect will be set to", &w->m_fontMedium)).FillWidth();
    b.AddRow(FxWrapped(u"Local Only mode\n", nullptr)).FillBoth();
    b.AddFiller().EndRow();
}

// Both trees get the same 560 by 420 rectangle, so differing positions in the dumps come from the
// layout and not from the room given.
std::string LaidOutDump(CNerUIElementBase* e) {
    e->SetRect(CNerUIRect(0, 0, 560, 420), false);
    return S(e->DumpHtml());
}

// The texts of the text elements under the element, in the order of the tree.
std::vector<std::string> TextsOf(INerUIElement* element) {
    // Walks depth first: an element's own text comes before those of its children, and elements
    // that are not texts are only passed through. The element must not be null; one without a
    // container ends the branch.
    std::vector<std::string> texts;
    if (auto* text = dynamic_cast<CNerUIText*>(element))
        texts.push_back(S(text->GetText()));
    if (INerUIContainer* items = element->GetContainer())
        for (int i = 0; i < items->GetCount(); ++i)
            for (const std::string& t : TextsOf(items->GetItem(i)))
                texts.push_back(t);
    return texts;
}

// The real page and the fixture are built side by side for each page, laid out in the same
// rectangle and compared as text. A change to a page's table has to be repeated in its fixture
// above.
TEST_F(ConnectPages, EveryPageDumpsAsTheLayoutOfItsTable) {
    struct Case {
        const char* name;
        int page;
        void (*build)(CNerWizPage*, CNerWizard*);
    };
    const Case cases[] = {
        {"welcome", 0, &BuildWelcomeFixture},
        {"account", 1, &BuildAccountFixture},
        {"finish", 3, &BuildFinishFixture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got, want;
        std::vector<std::string> gotTexts, wantTexts;
        // Both trees outside any window, so that neither is measured by one.
        m_wiz = m_computer.MakeWizard();
        TestConnectSetup* w = m_wiz;
        // The account and the computer id are set before the page is entered, since that is when
        // the boxes are filled; the account fixture has the same values written into it.
        w->m_ConnectAcct.m_sUserID = u"carol";
        ASSERT_TRUE(w->m_ConnectAcct.SetPasswordPlain(u"Carol-Pw-2024"));
        NER::g_sComputerIdA = "pc7";
        // The welcome page is compared just as the new wizard shows it, without being entered. Of
        // the others only the account page is entered in Connect mode, which leaves the finish
        // page in local-only mode.
        if (c.page != 0)
            EnterPage(w, c.page, c.page == 1, false);
        CNerRefPtr<FixtureWizard> fixture(new FixtureWizard(c.build));
        got = LaidOutDump(w->GetPage(c.page));
        want = LaidOutDump(fixture->m_pPage);
        // The texts are compared on their own as well, so a differing wording shows up as a short
        // list and not only inside a long dump.
        gotTexts = TextsOf(w->GetPage(c.page));
        wantTexts = TextsOf(fixture->m_pPage);
        EXPECT_EQ(got, want);
        EXPECT_EQ(gotTexts, wantTexts);
        m_wiz = static_cast<TestConnectSetup*>(nullptr);
    }
    // The message is put together only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(Reports().empty()) << Reports().front();
}

} // namespace
