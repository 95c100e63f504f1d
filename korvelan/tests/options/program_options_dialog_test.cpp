// The program options dialog, headless: the sheets and the selector, the fields loaded and
// stored (Cancel storing nothing), the rules between fields, the secure-mail switches and the
// port, the administrator policies and the portable profile, the manual link, and the test mail
// against aiosmtpd on 127.0.0.1 (plain text, STARTTLS with AUTH, implicit TLS), with the values
// typed and not saved, and its two failure boxes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvelan/options/program-options-dlg.h"
#include "korvelan/tests/support/dialog_test_util.h"
#include "korvelan/tests/support/machine_policy.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/api/win-shell-files.h"
#include "platform/registry.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/smtp_peer_util.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "portable/ui/ner-ui-text-id.h"
#include "synclib/jobs/program-options-forms.h"
#include "synclib/startup/language.h"
#include "synclib/startup/profile-options.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "portable/tests/support/env_test_util.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows/system/NerSysInfo.h"
#include "windows/system/SafeRegKey.h"

namespace {

using korvelantest::CRecordingStarter;
using korvelantest::S;
using korvelantest::Translate;
using korvelantest::WindowOf;

// Every member the dialog edits, as one text: equal texts, equal records.
std::string Everything(const NER::ProgramOptions& o, const NER::KrProgOptionsData& d) {
    // The passwords are written next to the dumps, so two records that differ in nothing but a
    // password still give different texts, whatever a dump prints. With this the Cancel test can
    // compare two strings instead of each member.
    std::string text = S(NER::KrProgramOptionsDump(o));
    text += " sort=" + std::to_string(o.m_bSortJobNamesByAlpha) +
            " groups=" + std::to_string(o.m_bShowSystemGroups) +
            " tray=" + std::to_string(o.m_bShowSystemTrayIcon) +
            " close=" + std::to_string(o.m_bTrayOnClose) + " compare=" + S(o.m_sCompareProgram) +
            " admin=" + S(o.m_sCCAdmin_UserID) + "/" + S(o.m_sCCAdmin_Password) +
            " accts=" + S(o.m_sAccountsPassword) + " proxy=" + S(o.m_proxy.Dump()) +
            " proxypw=" + o.m_proxy.m_sPasswd.GetString() + " smtp=" + S(o.m_SmtpServer.Dump()) +
            " smtppw=" + S(o.m_SmtpServer.Password) + " use=" + std::to_string(o.m_bUseSmtpToEmail);
    text += " lang=" + std::to_string(d.nLanguage) + " start=" + std::to_string(d.bRunAtStartup) +
            " desk=" + std::to_string(d.bDesktopIntegration) + " density=" + std::to_string(d.nTreeDensity) +
            " noanim=" + std::to_string(d.bNoAnimations);
    return text;
}

// Every box shown is answered with OK; its text and icon kind are kept.
std::vector<std::string> g_boxes;
// A message hook gets no pointer of its own, so the texts go into the global g_boxes. That is why
// SetUp clears it and why tests that count boxes clear it again just before the press.
LRESULT AnswerBoxes(int code, WPARAM wParam, LPARAM lParam) {
    return korvelantest::AnswerMsgBoxes(code, wParam, lParam, g_boxes, IDOK);
}

// The fixture owns the two records the dialog edits, the owner window and the substitutes for the
// outside world: a recording program starter, a translator and a hook that answers boxes. A test
// fills m_options, calls Open, acts through the helpers, and after Save reads the result from the
// same records.
class ProgramOptionsDialog : public korvelantest::ShownDialogTest<CProgOptionsDlgV10> {
protected:
    // Must stay declared before m_config, which takes its path from this profile while the fixture
    // is being constructed.
    jobstest::Profile m_profile{"kr-progdlg"};
    // The start-up entry the dialog reads is this test's own.
    envtest::ScopedEnv m_config{"XDG_CONFIG_HOME", m_profile.Path("config")};

    // Everything replaced here is process-wide: the translator, the starter, the portable flag and
    // the hook. The translator and the flag are remembered first so that TearDown can put the old
    // values back for the tests that follow.
    void SetUp() override {
        GuiTest::SetUp();
        NER::KrRegisterBuiltInStrings();
        m_previousTranslator = GetTextIDTranslator();
        SetTextIDTranslator(&Translate);
        // The starter is a member of the fixture and the program keeps a pointer to it, so
        // TearDown has to reset that pointer before the fixture is destroyed.
        NER::KrSetProgramStarterForTesting(&m_starter);
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1100, 900});
        m_bOldPortable = NER::g_bPortableApp;
        g_boxes.clear();
        // WH_MSGFILTER runs inside the message loop of a modal dialog. A box opened by a button
        // press blocks the test's thread, and this hook is what answers it there and lets the
        // press return.
        m_hook = SetWindowsHookExW(WH_MSGFILTER, &AnswerBoxes, nullptr, ::NerPlatformThreadId());
        Pump();
    }
    // The dialog goes first, while its owner, the hook and the recording starter are still in
    // place. The members are tested for null because a test may end before all of them were set.
    void TearDown() override {
        Close();
        if (m_hook != nullptr)
            UnhookWindowsHookEx(m_hook);
        // Clears each policy the test touched, also when a failed assertion left the test before
        // its own reset.
        for (const char16_t* policy : m_policies)
            korvelantest::SetMachinePolicy(policy, false);
        NER::g_bPortableApp = m_bOldPortable;
        NER::KrSetProgramStarterForTesting(nullptr);
        if (m_owner != nullptr)
            DestroyWindow(m_owner);
        GuiTest::TearDown();
        SetTextIDTranslator(m_previousTranslator);
    }

    // The name is remembered before the policy is set and also when it is switched off, so a name
    // can be in the list twice and is then cleared twice. The pointer is kept, not the text: pass
    // string literals.
    void SetPolicy(const char16_t* policy, bool bOn) {
        m_policies.push_back(policy);
        korvelantest::SetMachinePolicy(policy, bOn);
    }
    // Closes an earlier dialog first, so a test can call this in a loop and get a new dialog for
    // each case. Changes to m_options, m_data, the policies or the portable flag belong before the
    // call.
    CProgOptionsDlgV10* Open() {
        Close();
        m_pShown = new CProgOptionsDlgV10(m_owner, m_options, m_data);
        // Tests still ask the dialog for its result code after Save or Cancel has ended it, and
        // this reference keeps the object there for them.
        m_pShown->AddRef();
        // Modeless, so the call returns and the test itself drives the dialog by sending messages
        // and pumping.
        m_hShown = m_pShown->CreateModeless(m_owner);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_NE(nullptr, m_hShown);
        Pump();
        return m_pShown;
    }

public:
    // The user sees a field before acting on it: the selector is moved to the sheet that shows it.
    void Reveal(const char16_t* id) {
        // The sheet is chosen from the id: rfind(prefix, 0) == 0 means "starts with", so
        // smtp-test-btn goes to the Connection sheet and admin-userid to Security. An id that
        // matches no rule falls to General. A new field on another sheet therefore needs a rule
        // here, or the helpers would act on it with the wrong sheet shown.
        const std::u16string key(id);
        const char16_t* sheet = u"General sheet";
        if (key.rfind(u"proxy-", 0) == 0 || key.rfind(u"smtp-", 0) == 0)
            sheet = u"Connection sheet";
        else if (key == u"auto-hide-mini-win" || key == u"parallel-autojobs" || key == u"autojobs-quant" ||
                 key == u"months-old-gens" || key == u"check-new-ver" || key == u"auto-update")
            sheet = u"Auto sheet";
        else if (key == u"check-save-pwd-encrd" || key.rfind(u"admin-", 0) == 0 || key == u"accts-passwd")
            sheet = u"Security sheet";
        // The selector is moved only when it stands elsewhere, so several actions on one sheet
        // cause no further sheet changes.
        if (S(Value(u"sheet selector").ToString()) != S(sheet))
            Pick(u"sheet selector", CNerUIVariant(sheet));
    }
    // Public because the case tables call it through a ProgramOptionsDialog reference from inside
    // a derived test class, where a protected member would not be accessible. The base's Click is
    // named in full, since the plain name would call this function again.
    void Click(const char16_t* id) {
        Reveal(id);
        ShownDialogTest::Click(id);
    }
    // BM_CLICK is sent, not posted, so whatever modal box or chooser the button opens has been
    // shown and answered when Press returns. The hook that answers it, and the answer itself, must
    // be ready before the call.
    void Press(const char16_t* id) {
        Reveal(id);
        auto* button = dynamic_cast<CNerFormButton*>(m_pShown->GetField(CNerUIVariant(id)));
        // Leaves Press alone, not the test that called it: the test goes on and its own checks run
        // without the press.
        ASSERT_NE(nullptr, button) << S(id);
        SendMessageW(WindowOf(button->GetButton()), BM_CLICK, 0, 0);
        Pump();
    }
    void Type(const char16_t* id, const char16_t* text) {
        Reveal(id);
        ShownDialogTest::Type(id, text);
    }
    // Tells whether the dialog has the field at all. A field on a sheet that is not selected still
    // exists, unlike one whose group was left out.
    bool Exists(const char16_t* id) { return m_pShown->GetField(CNerUIVariant(id)) != nullptr; }

protected:
    HWND m_owner = nullptr;
    HHOOK m_hook = nullptr;
    NerUITextIDTranslator m_previousTranslator = nullptr;
    CRecordingStarter m_starter;
    // The policies set by this test, for TearDown to clear.
    std::vector<const char16_t*> m_policies;
    bool m_bOldPortable = false;
    NER::ProgramOptions m_options;
    NER::KrProgOptionsData m_data;
};

TEST_F(ProgramOptionsDialog, OpensOnGeneralWithSixSheetsOneShownAtATime) {
    Open();
    char16_t title[128] = {};
    GetWindowTextW(m_hShown, title, 128);
    EXPECT_EQ("Program Options - Korvelan", S(title));
    EXPECT_EQ("General sheet", S(m_pShown->GetSelectedSheet()));
    const char16_t* groups[] = {u"grp_general_sheet",      u"grp_auto_sheet",    u"grp_security_sheet",
                                u"grp_glob_filters_sheet", u"connections_sheet", u"about_sheet"};
    // Compares each of the six groups with each of the six selections, 36 checks, so a sheet left
    // visible after a change is caught as well as one that does not appear.
    for (int shown = 0; shown < 6; ++shown) {
        Pick(u"sheet selector", CNerUIVariant(NER::KrProgOptionsSheetAt(shown).m_pszName));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(i == shown, Shown(groups[i])) << S(groups[i]) << " with " << shown;
    }
    // Whatever was shown last time, the next opening shows General.
    Open();
    // The loop ended on the last sheet, About, so a dialog that remembered its last selection
    // would fail here.
    EXPECT_EQ("General sheet", S(m_pShown->GetSelectedSheet()));
    EXPECT_TRUE(Shown(u"grp_general_sheet"));
    EXPECT_EQ(S(m_data.sProductLine), "Korvelan Synchronizer, ver " + std::string(NER::kKrVersionText));
}

// The dialog opens at its first size (650 by 450), taller where the General sheet needs more and
// the work area has room; a sheet taller than the form scrolls inside it, none is cut, and Save
// and Cancel stay whole inside the dialog on every sheet, the dialog inside the work area.
TEST_F(ProgramOptionsDialog, EverySheetLeavesSaveAndCancelInsideTheDialog) {
    Open();
    RECT client{}, window{}, work{};
    ASSERT_TRUE(GetClientRect(m_hShown, &client));
    ASSERT_TRUE(GetWindowRect(m_hShown, &window));
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_GE(window.top, work.top);
    EXPECT_LE(window.bottom, work.bottom);
    // Has to be worked out before the next line: client still starts at 0 here, so bottom is the
    // height. After the mapping it is a screen position and would include where the window stands.
    const bool bGrown = client.bottom > 450;
    // Brings the client area into screen coordinates, the ones GetWindowRect gives for the
    // buttons, so that the two can be compared directly.
    MapWindowPoints(m_hShown, nullptr, reinterpret_cast<POINT*>(&client), 2);
    // The enumeration callback is a lambda without captures, as a plain function pointer requires,
    // so its results travel through the LPARAM in this struct.
    struct Found {
        std::vector<std::pair<std::string, RECT>> buttons;
        bool bScrolls = false;
    } found;
    for (int shown = 0; shown < 6; ++shown) {
        const std::string sheet = S(NER::KrProgOptionsSheetAt(shown).m_pszName);
        Pick(u"sheet selector", CNerUIVariant(NER::KrProgOptionsSheetAt(shown).m_pszName));
        // Starts empty for each sheet; otherwise buttons and scroll bars found on earlier sheets
        // would be counted again.
        found = Found{};
        EnumChildWindows(
            m_hShown,
            [](HWND h, LPARAM l) -> BOOL {
                auto* f = reinterpret_cast<Found*>(l);
                char16_t text[64] = {};
                GetWindowTextW(h, text, 64);
                RECT r{};
                GetWindowRect(h, &r);
                // The buttons are recognised by their text. Invisible windows are passed over,
                // because the sheets that are not selected may have child windows too.
                if (IsWindowVisible(h) && (S(text) == "Save" || S(text) == "Cancel"))
                    f->buttons.emplace_back(S(text), r);
                if (IsWindowVisible(h) && (GetWindowLongW(h, GWL_STYLE) & WS_VSCROLL) != 0)
                    f->bScrolls = true;
                // TRUE keeps the enumeration going through the remaining child windows.
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        // Exactly two, so a missing button and a second visible one with the same text both fail.
        // The test stops here, as the edge checks below would say little without both buttons.
        ASSERT_EQ(found.buttons.size(), 2u) << sheet;
        for (const auto& [name, r] : found.buttons) {
            EXPECT_GE(r.top, client.top) << name << " on " << sheet;
            // Equality is allowed because the bottom and right of a RECT lie just past the last
            // pixel: a button ending exactly at the client edge is still whole.
            EXPECT_LE(r.bottom, client.bottom) << name << " on " << sheet;
            EXPECT_GE(r.left, client.left) << name << " on " << sheet;
            EXPECT_LE(r.right, client.right) << name << " on " << sheet;
        }
        if (shown == 0)
            EXPECT_TRUE(found.bScrolls || bGrown) << "the General sheet is taller than 450 and scrolls, or the "
                                                     "dialog grew to hold it";
    }
}

TEST_F(ProgramOptionsDialog, TheRulesEnableAndSetTheFieldsTheirSwitchesName) {
    // One row is one rule: before sets up the stored record, act is what the user does in the open
    // dialog, shown checks the fields afterwards. An empty act checks the state right after
    // opening.
    struct Case {
        const char* what;
        std::function<void(NER::ProgramOptions&)> before;
        std::function<void(ProgramOptionsDialog&)> act;
        std::function<void(ProgramOptionsDialog&)> shown;
    };
    const Case cases[] = {
        {"the tray box off turns hiding to the tray off and disables it",
         [](NER::ProgramOptions& o) {
             o.m_bShowSystemTrayIcon = true;
             o.m_bTrayOnClose = true;
         },
         [](ProgramOptionsDialog& t) { t.Click(u"system-tray"); },
         [](ProgramOptionsDialog& t) {
             EXPECT_FALSE(t.Value(u"tray-on-close").GetBool());
             EXPECT_FALSE(t.Enabled(u"tray-on-close"));
         }},
        {"the tray box on again enables hiding but leaves it off",
         [](NER::ProgramOptions& o) {
             // A record that contradicts itself: hiding to the tray is stored as on while the tray
             // icon is off. Turning the icon on must enable the hiding box without bringing the
             // stored "on" back.
             o.m_bShowSystemTrayIcon = false;
             o.m_bTrayOnClose = true;
         },
         [](ProgramOptionsDialog& t) { t.Click(u"system-tray"); },
         [](ProgramOptionsDialog& t) {
             EXPECT_FALSE(t.Value(u"tray-on-close").GetBool());
             EXPECT_TRUE(t.Enabled(u"tray-on-close"));
         }},
        {"both proxy boxes off: every proxy input disabled",
         [](NER::ProgramOptions& o) {
             o.m_proxy.m_bUseProxy_Auto = false;
             o.m_proxy.m_bUseProxy_Manual = false;
         },
         [](ProgramOptionsDialog&) {},
         [](ProgramOptionsDialog& t) {
             for (const char16_t* id : {u"proxy-host", u"proxy-port", u"proxy-userid", u"proxy-passwd"})
                 EXPECT_FALSE(t.Enabled(id)) << S(id);
         }},
        {"the system's proxy: credentials only",
         [](NER::ProgramOptions& o) {
             o.m_proxy.m_bUseProxy_Auto = true;
             o.m_proxy.m_bUseProxy_Manual = false;
         },
         [](ProgramOptionsDialog&) {},
         [](ProgramOptionsDialog& t) {
             EXPECT_FALSE(t.Enabled(u"proxy-host"));
             EXPECT_FALSE(t.Enabled(u"proxy-port"));
             EXPECT_TRUE(t.Enabled(u"proxy-userid"));
             EXPECT_TRUE(t.Enabled(u"proxy-passwd"));
         }},
        {"turning the manual proxy on turns the system's off and enables host and port",
         [](NER::ProgramOptions& o) {
             // Starts with the system's proxy on, so the one click has to do two things: clear the
             // other box and open host and port, which were disabled until then.
             o.m_proxy.m_bUseProxy_Auto = true;
             o.m_proxy.m_bUseProxy_Manual = false;
         },
         [](ProgramOptionsDialog& t) { t.Click(u"proxy-manual"); },
         [](ProgramOptionsDialog& t) {
             EXPECT_FALSE(t.Value(u"proxy-auto").GetBool());
             for (const char16_t* id : {u"proxy-host", u"proxy-port", u"proxy-userid", u"proxy-passwd"})
                 EXPECT_TRUE(t.Enabled(id)) << S(id);
         }},
        {"turning the system's proxy on turns the manual one off",
         [](NER::ProgramOptions& o) {
             o.m_proxy.m_bUseProxy_Auto = false;
             o.m_proxy.m_bUseProxy_Manual = true;
         },
         [](ProgramOptionsDialog& t) { t.Click(u"proxy-auto"); },
         [](ProgramOptionsDialog& t) {
             EXPECT_FALSE(t.Value(u"proxy-manual").GetBool());
             EXPECT_FALSE(t.Enabled(u"proxy-host"));
         }},
        {"SMTP off: its inputs and the test disabled",
         [](NER::ProgramOptions& o) { o.m_bUseSmtpToEmail = true; },
         [](ProgramOptionsDialog& t) { t.Click(u"smtp-use"); },
         [](ProgramOptionsDialog& t) {
             for (const char16_t* id : {u"smtp-host", u"smtp-port", u"smtp-userid", u"smtp-passwd",
                                        u"smtp-sender", u"smtp-secure", u"smtp-starttls", u"smtp-test-btn"})
                 EXPECT_FALSE(t.Enabled(id)) << S(id);
         }},
        {"SMTP on: all enabled", [](NER::ProgramOptions& o) { o.m_bUseSmtpToEmail = false; },
         [](ProgramOptionsDialog& t) { t.Click(u"smtp-use"); },
         [](ProgramOptionsDialog& t) {
             for (const char16_t* id : {u"smtp-host", u"smtp-port", u"smtp-userid", u"smtp-passwd",
                                        u"smtp-sender", u"smtp-secure", u"smtp-starttls", u"smtp-test-btn"})
                 EXPECT_TRUE(t.Enabled(id)) << S(id);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each row, so nothing set by one rule can help the next one pass. It has
        // to be filled before Open, which loads the fields from it.
        m_options = NER::ProgramOptions();
        c.before(m_options);
        Open();
        c.act(*this);
        c.shown(*this);
    }
}

TEST_F(ProgramOptionsDialog, TheSecureSwitchesExcludeEachOtherAndMoveOnlyTheUsualPorts) {
    // ssl and tls are stored in the record before the dialog opens, while port is typed into the
    // open dialog. The clicks follow in order, and the three "after" values are what the fields
    // must then show.
    struct Case {
        const char* what;
        bool ssl, tls;
        const char16_t* port; // typed
        std::vector<const char16_t*> clicks;
        bool sslAfter, tlsAfter;
        int portAfter;
    };
    // Taken together: SSL on turns 587 or an unreadable port into 465, SSL off turns 465 or 0 into
    // 587, and STARTTLS replacing SSL turns 465 into 587. Port 25 stays as typed throughout, and
    // switching STARTTLS off leaves even 465 alone. In the second row the port goes 587, 465, 587
    // over two clicks.
    const Case cases[] = {
        {"587 and SSL on: 465, STARTTLS off", false, true, u"587", {u"smtp-secure"}, true, false, 465},
        {"SSL on and off again: back to 587",
         false,
         false,
         u"587",
         {u"smtp-secure", u"smtp-secure"},
         false,
         false,
         587},
        {"25 stays with SSL on", false, false, u"25", {u"smtp-secure"}, true, false, 25},
        {"25 stays with SSL off", true, false, u"25", {u"smtp-secure"}, false, false, 25},
        {"25 stays with STARTTLS", false, false, u"25", {u"smtp-starttls"}, false, true, 25},
        {"STARTTLS on while SSL is on: SSL off, 465 becomes 587",
         true,
         false,
         u"465",
         {u"smtp-starttls"},
         false,
         true,
         587},
        {"STARTTLS off changes nothing", false, true, u"465", {u"smtp-starttls"}, false, false, 465},
        {"a port that is no number reads as 0 and gets 465",
         false,
         false,
         u"soon",
         {u"smtp-secure"},
         true,
         false,
         465},
        {"0 gets 587 when SSL goes off", true, false, u"0", {u"smtp-secure"}, false, false, 587},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_options = NER::ProgramOptions();
        m_options.m_SmtpServer.SecureSSL = c.ssl;
        m_options.m_SmtpServer.StartTls = c.tls;
        Open();
        // Typed after opening, so the switches have to work from the text now in the field and not
        // from the port in the record.
        Type(u"smtp-port", c.port);
        for (const char16_t* id : c.clicks)
            Click(id);
        EXPECT_EQ(c.sslAfter, Value(u"smtp-secure").GetBool());
        EXPECT_EQ(c.tlsAfter, Value(u"smtp-starttls").GetBool());
        EXPECT_EQ(c.portAfter, Value(u"smtp-port").GetInt());
        // The port moved by a switch must also reach the record, not just the field.
        Save();
        EXPECT_EQ(c.portAfter, m_options.m_SmtpServer.Port);
        EXPECT_EQ(c.sslAfter, m_options.m_SmtpServer.SecureSSL);
    }
}

TEST_F(ProgramOptionsDialog, SaveStoresWhatWasTypedAndCancelLeavesEveryRecord) {
    // One exclude filter is there from the start. The count at the end of the test shows that Save
    // kept it while adding an include filter.
    m_options.m_GlobFilter.Excluded.AddTail(CStringW(u"name ~*"));
    m_options.m_SmtpServer.Host = u"mail.kr.test";
    Open();
    // Taken after Open, because opening may itself fill in data such as the start-up setting; a
    // snapshot from before could differ without any fault of Cancel.
    const std::string before = Everything(m_options, m_data);
    // The same actions run twice, once before Cancel and once before Save, so the button is the
    // one difference between the runs. The clicks flip their boxes, which gives the same result
    // both times as long as Cancel has left the records alone.
    auto act = [this] {
        Type(u"log-folder-edit", u"  /var/log/korvelan  ");
        // The blanks around the values are deliberate: paths, names and addresses must be stored
        // trimmed, but the password typed below must keep its blanks.
        Type(u"compare-prog-edit", u" meld ");
        Type(u"log-retain-days", u"30");
        Type(u"months-old-gens", u"0");
        Type(u"parallel-autojobs", u"4");
        Type(u"smtp-host", u" smtp.kr.test ");
        Type(u"smtp-sender", u"Ops <ops@kr.test> ");
        Type(u"smtp-passwd", u" mail pw ");
        // Text that is no number, to see what an integer field stores for it.
        Type(u"proxy-port", u"none");
        Type(u"accts-passwd", u"accounts pw");
        Type(u"admin-userid", u" admin@kr.test ");
        Click(u"warn-time-outofrange");
        Click(u"no-animations");
        Click(u"start-with-windows");
        Pick(u"tree-density", CNerUIVariant(16));
        Pick(u"log-level", CNerUIVariant(3));
        // The filter lists are reached through their pane, not through a field id, so no sheet is
        // revealed for this step.
        m_pShown->GetFiltersPane()->GetIncludeList()->AddLine(u"name *.doc");
    };
    act();
    Cancel();
    EXPECT_EQ(IDCANCEL, m_pShown->GetResultCode());
    EXPECT_EQ(before, Everything(m_options, m_data)) << "Cancel stores nothing";
    // Checked apart from the text comparison, so that a filter stored by Cancel is noticed whether
    // or not the dump prints the filters.
    EXPECT_TRUE(m_options.m_GlobFilter.Included.IsEmpty());

    Open();
    act();
    Save();
    EXPECT_EQ(IDOK, m_pShown->GetResultCode());
    const NER::ProgramOptions& o = m_options;
    EXPECT_EQ("/var/log/korvelan", S(o.m_sLogFolder)) << "trimmed";
    EXPECT_EQ("meld", S(o.m_sCompareProgram));
    EXPECT_EQ(30, o.m_nRetainLogsDays);
    EXPECT_EQ(0, o.m_nSaveMonths_OldGens) << "0 is allowed";
    EXPECT_EQ(4, o.m_nParallelAutoJobs);
    EXPECT_EQ("smtp.kr.test", S(o.m_SmtpServer.Host));
    EXPECT_EQ("Ops <ops@kr.test>", S(o.m_SmtpServer.SenderEmail));
    EXPECT_EQ(" mail pw ", S(o.m_SmtpServer.Password)) << "a password is kept as typed";
    EXPECT_EQ(0, o.m_proxy.m_nPort) << "text that is no number stores 0";
    EXPECT_EQ("accounts pw", S(o.m_sAccountsPassword));
    EXPECT_EQ("admin@kr.test", S(o.m_sCCAdmin_UserID));
    EXPECT_TRUE(o.m_bWarn_TimeOutOfRange);
    EXPECT_EQ(3, o.m_llLogLevel);
    EXPECT_EQ(16, m_data.nTreeDensity);
    EXPECT_TRUE(m_data.bNoAnimations);
    // Shows that the start-up box was off before the click. Without it, the next check would also
    // pass if the setting had been on all along.
    EXPECT_NE(before.find("start=0"), std::string::npos);
    EXPECT_TRUE(m_data.bRunAtStartup);
    ASSERT_EQ(1u, o.m_GlobFilter.Included.GetCount());
    EXPECT_EQ("name *.doc", S(o.m_GlobFilter.Included.GetHead()));
    ASSERT_EQ(1u, o.m_GlobFilter.Excluded.GetCount());
}

// The administrator policies as the dialog sees them: only NoAutoUpdate changes it (its Updates
// group is left out); the job options' sheet policies and the command's own policy do not; a
// portable profile keeps the version check without the automatic installation.
TEST_F(ProgramOptionsDialog, OnlyNoAutoUpdateAndThePortableProfileChangeTheUpdatesGroup) {
    // check and install tell whether the version check and the automatic installation exist in the
    // dialog. With both the policy and a portable profile the policy decides: neither field is
    // there, although portable alone would keep the check.
    struct Case {
        const char16_t* policy; // null: none
        bool portable;
        bool check, install;
    };
    const Case cases[] = {
        {nullptr, false, true, true},
        {nullptr, true, true, false},
        {u"NoAutoUpdate", false, false, false},
        {u"NoAutoUpdate", true, false, false},
        {u"NoProgramOptions", false, true, true},
        {u"NoOptionsGeneral", false, true, true},
        {u"NoOptionsFilters", false, true, true},
        {u"NoOptionsAuto", false, true, true},
        {u"NoOptionsScript", false, true, true},
        {u"NoOptionsAdvanced", false, true, true},
        {u"NoOptionsLeft", false, true, true},
        {u"NoOptionsRight", false, true, true},
        {u"NoJobEdit", false, true, true},
        {u"NoJobOptions", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.policy != nullptr ? S(c.policy) : std::string("none")) +
                     (c.portable ? " portable" : ""));
        // Policy and portable flag are both set before Open, since what is tested is which fields
        // the dialog is built with.
        if (c.policy != nullptr)
            SetPolicy(c.policy, true);
        NER::g_bPortableApp = c.portable;
        Open();
        EXPECT_EQ(c.check, Exists(u"check-new-ver"));
        EXPECT_EQ(c.install, Exists(u"auto-update"));
        for (const char16_t* group : {u"grp_general_sheet", u"grp_auto_sheet", u"grp_security_sheet",
                                      u"grp_glob_filters_sheet", u"connections_sheet", u"about_sheet"})
            EXPECT_TRUE(Exists(group)) << S(group);
        // The dialog is closed while its policy still holds; then the policy is cleared so the
        // next row starts with none.
        Close();
        if (c.policy != nullptr)
            SetPolicy(c.policy, false);
    }
}

TEST_F(ProgramOptionsDialog, TheManualLinkOpensThePageOfTheSheetShown) {
    // The base of the manual's address comes from this registry value. The expected links are this
    // text followed by "manual#" and the anchor of the sheet. The value is removed again at the
    // end of the test.
    NER::NerRegWriteString(CStringW(u"https://www.korvelan.test/support/"), HKEY_CURRENT_USER,
                           NER::kKrLanguageKey, NER::kKrManualAddressValue);
    Open();
    auto* link = dynamic_cast<CNerFormLink*>(m_pShown->GetField(CNerUIVariant(u"link to manual")));
    ASSERT_NE(nullptr, link);
    for (int i = 0; i < 6; ++i) {
        Pick(u"sheet selector", CNerUIVariant(NER::KrProgOptionsSheetAt(i).m_pszName));
        // The click goes straight to the link's pane as an event, so the test needs no mouse
        // position.
        CNerUIEvent click(NerUIEvent::Click, true);
        link->GetPane()->OnEvent(click);
        Pump();
    }
    // The recording starter keeps the addresses instead of opening them. Comparing the whole list
    // checks the order too, and that each click opened exactly one page.
    EXPECT_EQ((std::vector<std::string>{"https://www.korvelan.test/support/manual#program-general-tab",
                                        "https://www.korvelan.test/support/manual#program-auto-tab",
                                        "https://www.korvelan.test/support/manual#program-security-tab",
                                        "https://www.korvelan.test/support/manual#program-filters-tab",
                                        "https://www.korvelan.test/support/manual#program-connection-tab",
                                        "https://www.korvelan.test/support/manual#program-about-tab"}),
              m_starter.opened);
    NER::NerRegDeleteValue(HKEY_CURRENT_USER, NER::kKrLanguageKey, NER::kKrManualAddressValue);
}

// Check for Updates runs the check by hand over the dialog; the test's machine names no update
// site, so the box says so and nothing is asked or opened.
TEST_F(ProgramOptionsDialog, CheckForUpdatesRunsTheCheckOverTheDialog) {
    Open();
    Pick(u"sheet selector", CNerUIVariant(NER::KrProgOptionsSheetAt(5).m_pszName));
    // The button is looked up here and not through Press: Reveal has no rule for this id and would
    // move the selector back to the General sheet.
    auto* button = dynamic_cast<CNerFormButton*>(m_pShown->GetField(CNerUIVariant(u"check-update-btn")));
    ASSERT_NE(nullptr, button);
    SendMessageW(WindowOf(button->GetButton()), BM_CLICK, 0, 0);
    Pump();
    // The whole list is compared, so a second box would fail as well as a different text.
    EXPECT_EQ(
        (std::vector<std::string>{"Cannot get version info:\nthe update site is not set: the machine setting "
                                  "\"CheckVersionUrl\" under Software\\Nerin Systems\\Korvelan names it\n"
                                  "Would you like to go to Web page with the latest Korvelan versions?"}),
        g_boxes);
    EXPECT_TRUE(m_starter.opened.empty());
}

// The choosers: the layer's file and folder dialogs, answered as the user does. The chosen
// path shows in its field at once and reaches the record only on Save.
struct ChooserScript {
    // The answer goes in and the other members come out. The script is global because the hook
    // function has no other way to reach the test, and the test resets it before its first press.
    int dialogs = 0;
    std::string shownFolder; // what the folder chooser's edit held when it opened
    std::u16string answer;   // typed into the chooser's name or folder edit, then OK
    HWND answered = nullptr; // each chooser is answered once
    std::string types;       // the file chooser's file types
};
ChooserScript g_chooser;
// Runs for the messages of a modal dialog's loop and tells the two choosers apart by which edit
// control the active window has. The WM_NULL posted on each pass gives the loop another message,
// so the hook is called again even when the chooser was not yet active the first time.
LRESULT AnswerChoosers(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_DIALOGBOX) {
        HWND d = ::GetActiveWindow();
        HWND name = d != nullptr ? ::GetDlgItem(d, NER_FILEDLG_NAME) : nullptr;
        HWND folder = d != nullptr ? ::GetDlgItem(d, NER_FOLDERDLG_EDIT) : nullptr;
        // The hook sees many messages for one dialog. Remembering the window keeps it from
        // counting and answering the same chooser again.
        if ((name != nullptr || folder != nullptr) && d != g_chooser.answered) {
            g_chooser.answered = d;
            ++g_chooser.dialogs;
            if (name != nullptr) {
                // Reads the first entry of the file type list.
                char16_t text[256] = {};
                ::SendMessageW(::GetDlgItem(d, NER_FILEDLG_TYPE), CB_GETLBTEXT, 0,
                               reinterpret_cast<LPARAM>(text));
                g_chooser.types = S(text);
            }
            if (folder != nullptr) {
                // Read before the answer is written into the same edit; afterwards the starting
                // folder would be lost. The OK that follows is posted, so the chooser handles it
                // in its own loop once the hook has returned.
                char16_t text[512] = {};
                ::GetWindowTextW(folder, text, 512);
                g_chooser.shownFolder = S(text);
            }
            ::SetWindowTextW(name != nullptr ? name : folder, g_chooser.answer.c_str());
            ::PostMessageW(d, WM_COMMAND, IDOK, 0);
        }
        ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    }
    // Passes each message on, so the box-answering hook from SetUp still gets its turn.
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(ProgramOptionsDialog, TheChoosersFillTheirFieldsAndOnlySaveStoresThem) {
    const std::string folder = m_profile.Path("logs-here");
    const std::string program = m_profile.Path("diff-tool");
    std::filesystem::create_directories(folder);
    testutil::WriteAll(program, "#!/bin/sh\n");
    // The log folder starts as the profile's root, a value different from the answer. That lets
    // the test see both where the folder chooser opens and that the field changes.
    m_options.m_sLogFolder = NER::NerUtf8ToWide(m_profile.Root().c_str());
    Open();
    // Installed before the first press, because Press does not return until the chooser has been
    // closed.
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &AnswerChoosers, nullptr, ::NerPlatformThreadId());
    ASSERT_NE(nullptr, hook);
    g_chooser = ChooserScript();
    // The answer is set before each press; the same script serves the folder chooser first and the
    // file chooser second.
    g_chooser.answer = std::u16string(NER::NerUtf8ToWide(folder.c_str()).GetString());
    Press(u"log-folder-btn");
    g_chooser.answer = std::u16string(NER::NerUtf8ToWide(program.c_str()).GetString());
    Press(u"compare-prog-btn");
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(2, g_chooser.dialogs);
    EXPECT_EQ(m_profile.Root(), g_chooser.shownFolder) << "the folder chooser starts at the field's folder";
    EXPECT_EQ("Executable Files (*)", g_chooser.types) << "every file is a candidate";
    EXPECT_EQ(folder, S(Value(u"log-folder-edit").ToString()));
    EXPECT_EQ(program, S(Value(u"compare-prog-edit").ToString()));
    // The fields already show the new paths here while the record still holds the old folder and
    // no program.
    EXPECT_EQ(m_profile.Root(), S(m_options.m_sLogFolder)) << "not stored before Save";
    EXPECT_TRUE(m_options.m_sCompareProgram.IsEmpty());
    Save();
    EXPECT_EQ(folder, S(m_options.m_sLogFolder));
    EXPECT_EQ(program, S(m_options.m_sCompareProgram));
}

// ---- the test mail ----

class ProgramOptionsTestMail : public ProgramOptionsDialog {
protected:
    // A server of its own for each case: its output and its message files start empty.
    void StartPeer(const std::vector<std::string>& args) {
        m_folder = std::make_unique<testutil::TempFolder>("kr-testmail");
        m_peer = std::make_unique<smtptest::SmtpPeer>();
        std::string error;
        // A failure here ends StartPeer alone; the calling test continues and its later checks
        // fail too.
        ASSERT_TRUE(m_peer->Start(m_folder->Path(), args, &error)) << error;
    }
    // The Connection sheet filled as the user types it; the saved record holds other values.
    void Fill(const std::string& host, int port, const char16_t* sender, bool ssl, bool tls,
              const char16_t* user, const char16_t* password) {
        // The switches are clicked, which flips them, so Fill expects a dialog opened with SSL and
        // STARTTLS both off.
        Type(u"smtp-host", NER::NerUtf8ToWide(host.c_str()).GetString());
        CStringW sPort;
        sPort.Format(u"%d", port);
        if (ssl)
            Click(u"smtp-secure");
        if (tls)
            Click(u"smtp-starttls");
        // The port is typed after the switches, because a switch may rewrite the port field. Typed
        // last, the peer's own port is what the test mail uses.
        Type(u"smtp-port", sPort.GetString());
        Type(u"smtp-sender", sender);
        Type(u"smtp-userid", user);
        Type(u"smtp-passwd", password);
    }

    std::unique_ptr<smtptest::SmtpPeer> m_peer;
    std::unique_ptr<testutil::TempFolder> m_folder;
};

TEST_F(ProgramOptionsTestMail, TheTestMailGoesWithTheTypedValuesOverEachKindOfConnection) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued leaf = tls.Issue("smtp", {.dns = {"localhost"}});
    // args start the server for the case, and the remaining values are typed into the dialog. said
    // is text the server's output must contain, which shows that the intended kind of session took
    // place and not merely that a mail arrived.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool ssl, tls;
        const char16_t* user;
        const char16_t* password;
        const char* said; // a line the server must have told
    };
    const Case cases[] = {
        {"plain text", {}, false, false, u"", u"", "COMMAND MAIL FROM"},
        {"STARTTLS with AUTH",
         {"--cert", leaf.chain, "--key", leaf.key, "--require-starttls", "--user", "mailer", "--password",
          "mail secret"},
         false,
         true,
         u"mailer",
         u"mail secret",
         "AUTH mailer ok"},
        {"implicit TLS",
         {"--cert", leaf.chain, "--key", leaf.key, "--implicit-tls"},
         true,
         false,
         u"",
         u"",
         "CONNECTION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPeer(c.args);
        m_options = NER::ProgramOptions();
        // A host that differs from the typed one: if the test mail used the record, it would not
        // go to the local server.
        m_options.m_SmtpServer.Host = u"saved.kr.test";
        const std::string saved = S(m_options.m_SmtpServer.Dump());
        Open();
        Fill("localhost", m_peer->Port(), u"ops@kr.test", c.ssl, c.tls, c.user, c.password);
        // Cleared so that the comparison below sees the box of this case alone.
        g_boxes.clear();
        Press(u"smtp-test-btn");
        EXPECT_EQ((std::vector<std::string>{"Test email sent to ops@kr.test"}), g_boxes) << m_peer->Said();
        const std::string said = m_peer->Said();
        EXPECT_NE(std::string::npos, said.find(c.said)) << said;
        // The sender's address is also the recipient: the test mail goes from the user to himself.
        EXPECT_NE(std::string::npos, said.find("from=ops@kr.test rcpt=ops@kr.test")) << said;
        const std::vector<smtptest::Parsed> parsed = smtptest::ParseMessages(m_peer->Messages());
        // Must hold before parsed[0] is read, as the list could be empty.
        ASSERT_EQ(1u, parsed.size());
        EXPECT_EQ("test email from korvelan", parsed[0].subject);
        EXPECT_EQ("Hi, there!\n\nThis is test email.\n\nRegards, Korvelan\n", parsed[0].body);
        EXPECT_EQ("text/plain", parsed[0].contentType);
        // The typed values were not stored: Cancel leaves the saved settings.
        Cancel();
        // The dump from before opening must match, although a mail was just sent with other
        // values.
        EXPECT_EQ(saved, S(m_options.m_SmtpServer.Dump()));
    }
}

TEST_F(ProgramOptionsTestMail, ASenderWithANameIsMailedAtItsAddress) {
    StartPeer({});
    Open();
    Fill("127.0.0.1", m_peer->Port(), u"Korvelan Ops <ops@kr.test>", false, false, u"", u"");
    Press(u"smtp-test-btn");
    // The box and the envelope carry the bare address, without the name typed in front of it.
    EXPECT_EQ((std::vector<std::string>{"Test email sent to ops@kr.test"}), g_boxes);
    const std::string said = m_peer->Said();
    EXPECT_NE(std::string::npos, said.find("from=ops@kr.test rcpt=ops@kr.test")) << said;
    const std::vector<smtptest::Parsed> parsed = smtptest::ParseMessages(m_peer->Messages());
    ASSERT_EQ(1u, parsed.size());
    EXPECT_EQ("\"Korvelan Ops\" <ops@kr.test>", parsed[0].from);
}

TEST_F(ProgramOptionsTestMail, TheTwoFailuresAreShownWithTheSendersText) {
    struct Case {
        const char* what;
        const char16_t* host;
        const char16_t* port;
        const char16_t* sender;
        const char* box;
    };
    // No server is started for these cases, as each is expected to end with a message about the
    // settings. Host and port are both needed: an empty host and port 0 give the same text. With
    // an empty sender there is no recipient, so the address between the colons of the box is empty
    // too.
    const Case cases[] = {
        {"no host", u"", u"587", u"ops@kr.test",
         "Error sending email to: ops@kr.test: SMTP server is not specified, set it up in Tools -> Program "
         "Options -> Connect"},
        {"port 0", u"127.0.0.1", u"0", u"ops@kr.test",
         "Error sending email to: ops@kr.test: SMTP server is not specified, set it up in Tools -> Program "
         "Options -> Connect"},
        {"no sender, so no recipient", u"127.0.0.1", u"2525", u"",
         "Error sending email to: : Recipient Email address cannot be empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing is saved in this test, so each case opens on the same unchanged record and
        // differs only in the three values typed.
        Open();
        Type(u"smtp-host", c.host);
        Type(u"smtp-port", c.port);
        Type(u"smtp-sender", c.sender);
        g_boxes.clear();
        Press(u"smtp-test-btn");
        EXPECT_EQ((std::vector<std::string>{c.box}), g_boxes);
        // -1 is the result code while neither Save nor Cancel has ended the dialog, so a failed
        // test mail leaves the user free to correct the fields.
        EXPECT_EQ(-1, m_pShown->GetResultCode()) << "the dialog stays open";
    }
}

} // namespace
