// CKreOptionsDlg: the proxy choice loaded into the controls, the fields enabled only for the
// manual proxy, the two refusals of OK with the focus on the field at fault, what OK saves and
// Cancel keeps, and the dialog's windows against its tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys-gui/explorer/kr-options-dialog.h"
#include "krfilesys-gui/tests/explorer/dialog_script.h"

namespace {

using explorertest::Boxes;
using explorertest::DumpDialog;
using explorertest::Expected;
using Dlg = CKreOptionsDlg;

std::string A(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

void Set(HWND dlg, int id, const char16_t* text) {
    SetDlgItemTextW(dlg, id, text);
}
// Sent and not posted, so the dialog has handled the click when this returns and the state of the
// fields can be read on the next line.
void Click(HWND dlg, int id) {
    SendMessageW(GetDlgItem(dlg, id), BM_CLICK, 0, 0);
}
void PostOk(HWND dlg) {
    PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDOK)));
}

// Each call builds an equal value, so the same function gives a test its input and, after the
// dialog ends, the value to compare against.
NerProxySettings Manual() {
    NerProxySettings s;
    s.m_bUseProxy_Auto = false;
    s.m_bUseProxy_Manual = true;
    s.m_sHost = "proxy.local";
    s.m_nPort = 3128;
    s.m_sUserId = "user";
    s.m_sPasswd = "secret";
    return s;
}

class OptionsDialog : public explorertest::DialogScriptTest {};

// The password field must show "(protected)" in place of the stored text. Leaving by Cancel must
// keep the settings equal to the loaded ones and the change flag down.
TEST_F(OptionsDialog, ShowsItsTablesWithTheManualProxyLoaded) {
    std::vector<std::string> dump, expected;
    Script({[&](HWND dlg) {
        dump = DumpDialog(dlg);
        // The lists are compared as vectors, so the order of the windows counts as well as their
        // texts and places: Cancel comes before OK here.
        expected = {
            "dialog 'Options'",
            Expected(dlg, "Button", Dlg::kIdPage, "Connection", {7, 7, 266, 150}),
            Expected(dlg, "Button", Dlg::kIdGroup, "Proxy Settings", {14, 20, 252, 130}),
            Expected(dlg, "Button", Dlg::kIdNoProxy, "Do not use Proxy server", {21, 33, 238, 10}),
            Expected(dlg, "Button", Dlg::kIdAutoProxy,
                     "Use the system's proxy settings for remote connections", {21, 46, 238, 10}),
            Expected(dlg, "Button", Dlg::kIdManualProxy, "Use this Proxy server for remote connections",
                     {21, 59, 238, 10}, "checked"),
            Expected(dlg, "Static", Dlg::kIdHostLabel, "Proxy Server", {37, 77, 60, 8}),
            Expected(dlg, "Edit", Dlg::kIdHost, "proxy.local", {100, 75, 135, 12}),
            Expected(dlg, "Static", Dlg::kIdPortLabel, "Port", {37, 93, 60, 8}),
            Expected(dlg, "Edit", Dlg::kIdPort, "3128", {100, 91, 135, 12}),
            Expected(dlg, "Static", Dlg::kIdUserLabel, "Proxy UserID", {37, 109, 60, 8}),
            Expected(dlg, "Edit", Dlg::kIdUser, "user", {100, 107, 135, 12}),
            Expected(dlg, "Static", Dlg::kIdPasswdLabel, "Password", {37, 125, 60, 8}),
            Expected(dlg, "Edit", Dlg::kIdPasswd, "(protected)", {100, 123, 135, 12}),
            Expected(dlg, "Button", IDCANCEL, "Cancel", {165, 163, 54, 14}),
            Expected(dlg, "Button", IDOK, "OK", {219, 163, 54, 14}),
        };
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }});
    explorertest::CAnswering<Dlg> dlg;
    dlg.m_settings = Manual();
    EXPECT_EQ(IDCANCEL, dlg.DoModal(m_owner));
    EXPECT_EQ(expected, dump);
    EXPECT_TRUE(dlg.m_settings == Manual());
    EXPECT_FALSE(dlg.m_bChanged);
}

// The port is judged by the number read from it: "abc" and an empty text both read as 0 and are
// refused like "0", while "8080x" reads as 8080 and is saved so. The focus column matters only for
// refused rows, savedPort only for accepted ones.
TEST_F(OptionsDialog, AManualProxyNeedsAHostAndAPortAboveZero) {
    struct Case {
        const char16_t* host;
        const char16_t* port;
        const char* box; // null: accepted
        int focus;
        int32_t savedPort;
    };
    const Case cases[] = {
        {u"", u"8080", "Invalid value|Proxy server not specified", Dlg::kIdHost, 0},
        {u"h", u"0", "Invalid value|Invalid proxy port", Dlg::kIdPort, 0},
        {u"h", u"abc", "Invalid value|Invalid proxy port", Dlg::kIdPort, 0},
        {u"h", u"", "Invalid value|Invalid proxy port", Dlg::kIdPort, 0},
        {u"h", u"8080x", nullptr, 0, 8080},
        {u"h", u"70000", nullptr, 0, 70000},
    };
    for (const Case& c : cases) {
        // The list of boxes is shared by all rows, so it is emptied first; otherwise a refusal
        // would still be there when a later row is compared.
        Boxes().clear();
        bool open = false;
        HWND focus = nullptr, want = nullptr;
        std::vector<explorertest::Step> steps = {[&](HWND dlg) {
            Click(dlg, Dlg::kIdManualProxy);
            Set(dlg, Dlg::kIdHost, c.host);
            Set(dlg, Dlg::kIdPort, c.port);
            PostOk(dlg);
        }};
        // Only a refused OK leaves a dialog for a second step. That step reads the state after the
        // refusal and then cancels, without which the modal call would not end.
        if (c.box != nullptr)
            steps.push_back([&](HWND dlg) {
                open = IsWindow(dlg) != FALSE;
                // The focus has to be read while the dialog is open; after DoModal only the two
                // handle values are compared.
                focus = GetFocus();
                want = GetDlgItem(dlg, c.focus);
                PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            });
        Script(steps);
        explorertest::CAnswering<Dlg> dlg;
        dlg.m_settings.m_bUseProxy_Auto = false;
        // Taken before the dialog runs, to show that the host and port typed before a refused OK
        // do not reach the settings once the dialog is cancelled.
        const NerProxySettings loaded = dlg.m_settings;
        INT_PTR r = dlg.DoModal(m_owner);
        const std::string what = explorertest::Utf8(c.host) + " " + explorertest::Utf8(c.port);
        if (c.box != nullptr) {
            EXPECT_EQ(IDCANCEL, r) << what;
            EXPECT_EQ(std::vector<std::string>{c.box}, Boxes()) << what;
            EXPECT_TRUE(open) << what;
            EXPECT_EQ(want, focus) << what;
            EXPECT_TRUE(dlg.m_settings == loaded) << what;
        } else {
            EXPECT_EQ(IDOK, r) << what;
            EXPECT_TRUE(Boxes().empty()) << what;
            EXPECT_TRUE(dlg.m_settings.m_bUseProxy_Manual) << what;
            EXPECT_EQ(c.savedPort, dlg.m_settings.m_nPort) << what;
            EXPECT_TRUE(dlg.m_bChanged) << what;
        }
    }
}

// The same empty host and port are refused under the manual proxy, so this shows that the checks
// depend on the choice. Having no proxy is stored as both flags false.
TEST_F(OptionsDialog, NoProxyWithEmptyFieldsCloses) {
    Script({[&](HWND dlg) {
        Click(dlg, Dlg::kIdNoProxy);
        Set(dlg, Dlg::kIdHost, u"");
        Set(dlg, Dlg::kIdPort, u"");
        PostOk(dlg);
    }});
    explorertest::CAnswering<Dlg> dlg;
    EXPECT_EQ(IDOK, dlg.DoModal(m_owner));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(dlg.m_settings.m_bUseProxy_Auto);
    EXPECT_FALSE(dlg.m_settings.m_bUseProxy_Manual);
    EXPECT_TRUE(dlg.m_bChanged);
}

// Disabling a field only keeps the user out of it: its text can still be set by the program, and
// OK saves it whatever the choice. So "other" replaces "user" although the field is disabled by
// then.
TEST_F(OptionsDialog, LeavingTheManualProxyDisablesItsFieldsButSavesTheirTexts) {
    std::vector<bool> enabledManual, enabledAuto;
    bool thirdChecked = false;
    Script({[&](HWND dlg) {
        thirdChecked = IsDlgButtonChecked(dlg, Dlg::kIdManualProxy) == BST_CHECKED;
        for (int id : {Dlg::kIdHost, Dlg::kIdPort, Dlg::kIdUser, Dlg::kIdPasswd})
            enabledManual.push_back(IsWindowEnabled(GetDlgItem(dlg, id)) != FALSE);
        // The click is handled at once, so the second loop sees the fields as the new choice
        // leaves them.
        Click(dlg, Dlg::kIdAutoProxy);
        for (int id : {Dlg::kIdHost, Dlg::kIdPort, Dlg::kIdUser, Dlg::kIdPasswd})
            enabledAuto.push_back(IsWindowEnabled(GetDlgItem(dlg, id)) != FALSE);
        Set(dlg, Dlg::kIdUser, u"other");
        PostOk(dlg);
    }});
    explorertest::CAnswering<Dlg> dlg;
    dlg.m_settings = Manual();
    dlg.m_settings.m_bUseProxy_Auto = true; // both set: the manual choice wins
    EXPECT_EQ(IDOK, dlg.DoModal(m_owner));
    EXPECT_TRUE(thirdChecked);
    EXPECT_EQ((std::vector<bool>{true, true, true, true}), enabledManual);
    EXPECT_EQ((std::vector<bool>{false, false, false, false}), enabledAuto);
    EXPECT_TRUE(dlg.m_settings.m_bUseProxy_Auto);
    EXPECT_FALSE(dlg.m_settings.m_bUseProxy_Manual);
    EXPECT_EQ("proxy.local", A(dlg.m_settings.m_sHost));
    EXPECT_EQ(3128, dlg.m_settings.m_nPort);
    EXPECT_EQ("other", A(dlg.m_settings.m_sUserId));
    // The password field was not touched, so the stored password must survive OK and not be
    // replaced by the "(protected)" the field shows.
    EXPECT_EQ("secret", A(dlg.m_settings.m_sPasswd));
    EXPECT_TRUE(dlg.m_bChanged);
}

// The flag tells whether the settings differ, not whether OK was pressed. The untouched password
// field must therefore not count as a change, though its text is not the stored password.
TEST_F(OptionsDialog, OkWithNothingChangedLeavesTheFlag) {
    Script({[&](HWND dlg) { PostOk(dlg); }});
    explorertest::CAnswering<Dlg> dlg;
    dlg.m_settings = Manual();
    EXPECT_EQ(IDOK, dlg.DoModal(m_owner));
    EXPECT_FALSE(dlg.m_bChanged);
    EXPECT_TRUE(dlg.m_settings == Manual());
}

// Reading stops at the first character that is not a digit, so "8080x" gives 8080, and "-5" gives
// 0 because it starts with none. Twenty nines do not fit in 32 bits and stop at INT32_MAX instead
// of wrapping to some other number. A text without leading digits thus gives the same 0 that the
// manual proxy refuses.
TEST(OptionsPort, LeadingDigitsSaturated) {
    EXPECT_EQ(8080, CKreOptionsDlg::ReadPort(u"8080x"));
    EXPECT_EQ(0, CKreOptionsDlg::ReadPort(u"abc"));
    EXPECT_EQ(0, CKreOptionsDlg::ReadPort(u""));
    EXPECT_EQ(0, CKreOptionsDlg::ReadPort(u"-5"));
    EXPECT_EQ(INT32_MAX, CKreOptionsDlg::ReadPort(u"99999999999999999999"));
}

} // namespace
