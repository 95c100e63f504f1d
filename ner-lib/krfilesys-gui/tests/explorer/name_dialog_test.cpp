// CEnterNameDlg: its refusals, the OK button following the edit, the message box of a refused
// name that keeps the dialog open, and its windows against the dialog's table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys-gui/explorer/kr-name-dialog.h"
#include "krfilesys-gui/tests/explorer/dialog_script.h"

namespace {

using explorertest::Boxes;
using explorertest::DumpDialog;
using explorertest::Expected;

// The length comes from the string object and not from a terminator, so a null character inside
// the text would take part in the comparison too.
std::u16string U(const CStringW& s) {
    return std::u16string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// Validate is called without a window, so the rules are tried apart from the dialog. A null error
// means the name must pass, and then the content of sErr is not looked at.
TEST(EnterNameValidate, RefusesWhatCannotBeAFileName) {
    struct Case {
        std::u16string name;
        const char16_t* error; // null: accepted
    };
    // The limit lies between 255 and 256 characters. Dots are refused only as the whole names "."
    // and "..", so three dots pass, as do blanks alone or around a name.
    std::vector<Case> cases = {
        {u"", u"Empty"},
        {std::u16string(256, u'n'), u"Too long"},
        {std::u16string(255, u'n'), nullptr},
        {u"a:b", u"Contains invalid characters"},
        {u"..", u"Don't try to fool me"},
        {u".", u"Don't try to fool me"},
        {u"...", nullptr},
        {u"   ", nullptr},
        {u" name ", nullptr},
        // The length is tried before the characters.
        {std::u16string(300, u':'), u"Too long"},
    };
    // Each forbidden character stands between two plain ones, as in "x/y", so the refusal cannot
    // come from its being first, last or alone.
    for (char16_t c : std::u16string(u"/\\?<>:*|\""))
        cases.push_back({std::u16string(u"x") + c + u"y", u"Contains invalid characters"});
    for (const Case& c : cases) {
        CStringW sErr;
        bool ok = CEnterNameDlg::Validate(CStringW(c.name.data(), static_cast<int>(c.name.size())), sErr);
        EXPECT_EQ(c.error == nullptr, ok) << explorertest::Utf8(c.name);
        if (c.error != nullptr)
            EXPECT_EQ(std::u16string(c.error), U(sErr)) << explorertest::Utf8(c.name);
    }
}

class EnterNameDialog : public explorertest::DialogScriptTest {};

// The text goes in through the edit control, so the OK button can react to the change before this
// returns.
void Type(HWND dlg, const char16_t* text) {
    SetDlgItemTextW(dlg, CEnterNameDlg::kIdName, text);
}
// Posting lets the step return before the dialog handles OK, which may open a message box or end
// the modal loop. The command goes straight to the dialog, so it does not depend on the button
// being enabled.
void ClickOk(HWND dlg) {
    PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDOK)));
}

TEST_F(EnterNameDialog, ShowsItsTableFollowsTheEditAndKeepsARefusedName) {
    std::vector<std::string> dump, expected;
    bool okAfterClear = true, okAfterTyping = false, openAfterRefusal = false;
    Script({[&](HWND dlg) {
                dump = DumpDialog(dlg);
                // Built inside the step because Expected needs the handle of the open dialog.
                expected = {"dialog 'Enter Bookmark Name'",
                            Expected(dlg, "Static", 1053, "Enter a Name:", {7, 8, 172, 8}),
                            Expected(dlg, "Edit", 1002, "old name", {7, 19, 172, 12}),
                            Expected(dlg, "Button", IDOK, "OK", {73, 36, 50, 14}),
                            Expected(dlg, "Button", IDCANCEL, "Cancel", {129, 36, 50, 14})};
                Type(dlg, u"");
                okAfterClear = IsWindowEnabled(GetDlgItem(dlg, IDOK)) != FALSE;
                Type(dlg, u"a:b");
                // The button is enabled even for "a:b": it follows whether there is text, and the
                // characters are judged only at OK.
                okAfterTyping = IsWindowEnabled(GetDlgItem(dlg, IDOK)) != FALSE;
                ClickOk(dlg);
            },
            [&](HWND dlg) {
                openAfterRefusal = IsWindow(dlg) != FALSE;
                Type(dlg, u"...");
                ClickOk(dlg);
            }});
    explorertest::CAnswering<CEnterNameDlg> answering;
    answering.m_sTitle = u"Enter Bookmark Name";
    answering.m_sName = u"old name";
    EXPECT_EQ(IDOK, answering.DoModal(m_owner));
    EXPECT_EQ(expected, dump);
    EXPECT_FALSE(okAfterClear);
    EXPECT_TRUE(okAfterTyping);
    EXPECT_TRUE(openAfterRefusal);
    // Exactly one box: "a:b" brings it, and "..." is then taken without another.
    EXPECT_EQ(std::vector<std::string>{"Invalid file name|Contains invalid characters"}, Boxes());
    EXPECT_EQ(u"...", U(answering.m_sName));
}

// With no title or name set, the caption falls back to "Enter Name" and OK starts enabled although
// the edit is empty, so the refusal must come from the check made at OK.
TEST_F(EnterNameDialog, AnEmptyNameBeforeAnyChangeIsRefusedAndCancelEnds) {
    bool okEnabled = false;
    std::string caption;
    Script({[&](HWND dlg) {
                okEnabled = IsWindowEnabled(GetDlgItem(dlg, IDOK)) != FALSE;
                caption = explorertest::WindowText(dlg);
                ClickOk(dlg);
            },
            [&](HWND dlg) { PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }});
    explorertest::CAnswering<CEnterNameDlg> dlg;
    EXPECT_EQ(IDCANCEL, dlg.DoModal(m_owner));
    EXPECT_TRUE(okEnabled);
    EXPECT_EQ("Enter Name", caption);
    EXPECT_EQ(std::vector<std::string>{"Invalid file name|Empty"}, Boxes());
}

TEST_F(EnterNameDialog, BlanksOnlyPassTheDialog) {
    Script({[&](HWND dlg) {
        Type(dlg, u"   ");
        ClickOk(dlg);
    }});
    explorertest::CAnswering<CEnterNameDlg> dlg;
    dlg.m_sName = u"x";
    EXPECT_EQ(IDOK, dlg.DoModal(m_owner));
    // The three blanks come back untrimmed.
    EXPECT_EQ(u"   ", U(dlg.m_sName));
    EXPECT_TRUE(Boxes().empty());
}

} // namespace
