// The form dialog, headless: the style it is made with, the form built and loaded when a run
// begins (so the values shown are the storages' at that moment), confirming with 1 or 6
// storing every field and other commands storing nothing, a refused value keeping the dialog
// open with the storage's error in an "Invalid data" box, a derived dialog's ApplyValues
// running first, and the element dump of a sample form against its golden file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/support/golden.h"
#include "windows-gui/tests/ui-dump/dump_golden_support.h"
#include "windows-gui/tests/gui/form_test_support.h"

namespace NER::gui::test {
namespace {

// A form of three fields bound to variables, and a confirm step.
struct Values {
    // EditAll enters a different value in each of the three fields, so a field that was skipped
    // when storing shows at once: backup against nightly, false against true, 3 against 7.
    CStringW name = u"backup";
    bool verify = false;
    int32_t retries = 3;
};

// The fields are bound to the members of v by pointer, so v must outlive the dialog's runs. The
// tests declare v before the dialog's reference pointer, which is therefore released first.
void DescribeValues(CTestFormDialog& f, Values& v) {
    f.SetTitle(u"Settings");
    f.AddEditBox(CNerUIVariant(u"name"), &v.name, u"Name", u"");
    f.AddCheckBox(CNerUIVariant(u"verify"), &v.verify, u"Verify", u"");
    // The number goes through an explicit storage around the variable, while the two fields above
    // take the variable's address directly. The numbers the tests use here, 3, 7, 8 and 2, lie
    // between the 0 and 9 given.
    f.AddNumEditWithSpin(CNerUIVariant(u"retries"), new CNerFormVariableStorage(&v.retries), u"Retries", u"",
                         0, 9);
    f.BeginHGroup();
    // The button is added under the command number itself, so a test finds it as a field by IDOK,
    // and clicking it ends the run with that same number.
    f.AddButton(IDOK, u"OK", u"");
    f.AddButton(IDCANCEL, u"Cancel", u"");
    f.EndGroup();
}

// Holds the one set of edits that the confirming tests share, so that they differ only in how the
// run is ended.
class FormDialog : public FormTest {
protected:
    // The user's edits inside the run: the name typed, the box ticked, the number typed.
    static void EditAll(CTestFormDialog* d) {
        // The fields can be looked up only once the form is built, which happens when a run
        // begins. EditAll therefore belongs in a step handed to RunModal and not before the call.
        auto* name = d->Field<CNerFormEditBox>(CNerUIVariant(u"name"));
        // The text is put into the native window, past the form and its storages, so the bound
        // variable keeps its old value until a confirm copies it over.
        SetWindowTextW(WindowOf(name->GetEdit()), u"nightly");
        auto* verify = d->Field<CNerFormCheckBox>(CNerUIVariant(u"verify"));
        // BM_CLICK flips the box instead of setting it. Loaded as false it ends ticked; a form
        // loaded with true would end cleared.
        SendMessageW(WindowOf(verify->GetCheckBox()), BM_CLICK, 0, 0);
        auto* retries = d->Field<CNerFormNumEditWithSpin>(CNerUIVariant(u"retries"));
        // The number is typed as text. The tests expect the integer 7 in the variable, so
        // confirming has to convert it.
        SetWindowTextW(WindowOf(retries->GetEdit()), u"7");
    }
};

TEST_F(FormDialog, IsMadeWithTheFormStyleAndNoExtendedStyle) {
    CNerRefPtr<CTestFormDialog> d(new CTestFormDialog());
    // The expected style is taken from a plain dialog built with known arguments, so the
    // comparison holds even if the base class adds bits of its own.
    CNerRefPtr<CNerUIDialog> plain(new CNerUIDialog(u"", 0x82CC0080, 0));
    // The counter-example: it differs in both styles and shows that the getters reflect what the
    // constructor was given. If they returned a constant, the two equalities below would hold for
    // nothing.
    CNerRefPtr<CNerUIDialog> other(new CNerUIDialog(u"", WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW));
    // The qualified name calls the base class's version directly, without virtual dispatch, for
    // both objects compared.
    EXPECT_EQ(plain->CNerUIWindowImpl::GetStyle(), d->CNerUIWindowImpl::GetStyle());
    EXPECT_EQ(plain->CNerUIWindowImpl::GetExStyle(), d->CNerUIWindowImpl::GetExStyle());
    EXPECT_NE(other->CNerUIWindowImpl::GetStyle(), d->CNerUIWindowImpl::GetStyle());
    EXPECT_NE(other->CNerUIWindowImpl::GetExStyle(), d->CNerUIWindowImpl::GetExStyle());
    // The mask lets further bits pass but requires each bit of the given style to be present.
    EXPECT_EQ(0x82CC0080u, d->CNerUIWindowImpl::GetStyle() & 0x82CC0080u);
}

TEST_F(FormDialog, ConfirmingStoresEveryFieldOnlyWithOneOrSix) {
    struct Case {
        UINT command;
        bool stores;
    };
    // IDOK is 1 and IDYES is 6. The other three end the run just the same, but must leave the
    // variables alone.
    const Case cases[] = {{IDOK, true}, {IDYES, true}, {IDCANCEL, false}, {IDNO, false}, {IDABORT, false}};
    for (const Case& c : cases) {
        // Values and dialog are made anew for each command, so what one case stored cannot make
        // the next one pass.
        Values v;
        CNerRefPtr<CTestFormDialog> d(new CTestFormDialog([&](CTestFormDialog& f) { DescribeValues(f, v); }));
        // The steps capture the plain pointer, while d keeps the dialog alive until the run is
        // over.
        CTestFormDialog* dlg = d;
        // The steps run in order, first the edits and then the command. The command is posted, not
        // sent, so it is handled by the message loop after the step has returned.
        INT_PTR r = RunModal(
            d, {[dlg](HWND) { EditAll(dlg); }, [&](HWND h) { PostMessageW(h, WM_COMMAND, c.command, 0); }});
        // The run returns the command in the cases that store and in those that do not, so the
        // result alone does not tell whether the values were kept.
        EXPECT_EQ(static_cast<INT_PTR>(c.command), r) << "command " << c.command;
        if (c.stores) {
            EXPECT_EQ(CStringW(u"nightly"), v.name) << "command " << c.command;
            EXPECT_TRUE(v.verify) << "command " << c.command;
            EXPECT_EQ(7, v.retries) << "command " << c.command;
        } else {
            // The edits did reach the controls in this case too, so unchanged variables mean that
            // they were dropped when the run ended.
            EXPECT_EQ(CStringW(u"backup"), v.name) << "command " << c.command;
            EXPECT_FALSE(v.verify) << "command " << c.command;
            EXPECT_EQ(3, v.retries) << "command " << c.command;
        }
    }
}

// Goes through the button's own window instead of posting the command to the dialog, which also
// covers the way from a click to the confirming command.
TEST_F(FormDialog, ClickingItsOkButtonStoresAndEndsTheRunWith1) {
    Values v;
    CNerRefPtr<CTestFormDialog> d(new CTestFormDialog([&](CTestFormDialog& f) { DescribeValues(f, v); }));
    CTestFormDialog* dlg = d;
    INT_PTR r = RunModal(d, {[dlg](HWND) { EditAll(dlg); },
                             [dlg](HWND) {
                                 // The id is the number IDOK, as given to AddButton, whereas the
                                 // value fields go by text ids.
                                 auto* ok = dlg->Field<CNerFormButton>(CNerUIVariant(IDOK));
                                 SendMessageW(WindowOf(ok->GetButton()), BM_CLICK, 0, 0);
                             }});
    EXPECT_EQ(IDOK, r);
    EXPECT_EQ(CStringW(u"nightly"), v.name);
    EXPECT_TRUE(v.verify);
    EXPECT_EQ(7, v.retries);
}

TEST_F(FormDialog, TheValuesShownAreTheStoragesAtTheStartOfTheRun) {
    Values v;
    CNerRefPtr<CTestFormDialog> d(new CTestFormDialog([&](CTestFormDialog& f) { DescribeValues(f, v); }));
    // The variables change between construction and run. A form loaded in the constructor would
    // show backup, an unticked box and 3.
    v.name = u"changed after construction";
    v.verify = true;
    v.retries = 8;
    std::u16string name, retries;
    // The check state starts at -1, which is no answer of BM_GETCHECK, so a step that did not run
    // cannot pass for an unticked box.
    LRESULT check = -1;
    CTestFormDialog* dlg = d;
    INT_PTR r = RunModal(
        d, {[&](HWND h) {
            // The control windows are there only while the dialog runs, so the step copies their
            // state out and the expectations follow after RunModal.
            name = WindowText(WindowOf(dlg->Field<CNerFormEditBox>(CNerUIVariant(u"name"))->GetEdit()));
            retries = WindowText(
                WindowOf(dlg->Field<CNerFormNumEditWithSpin>(CNerUIVariant(u"retries"))->GetEdit()));
            check =
                SendMessageW(WindowOf(dlg->Field<CNerFormCheckBox>(CNerUIVariant(u"verify"))->GetCheckBox()),
                             BM_GETCHECK, 0, 0);
            // Ends with Cancel so that nothing is written back to v and the second run starts from
            // the values set here.
            PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
        }});
    EXPECT_EQ(IDCANCEL, r);
    EXPECT_EQ(u"changed after construction", name);
    EXPECT_EQ(u"8", retries);
    EXPECT_EQ(BST_CHECKED, check);

    // A second run loads again.
    v.retries = 2;
    // The same dialog object runs again. Had it kept its first form's contents, the edit would
    // still read 8 instead of 2.
    r = RunModal(d, {[&](HWND h) {
                     retries = WindowText(
                         WindowOf(dlg->Field<CNerFormNumEditWithSpin>(CNerUIVariant(u"retries"))->GetEdit()));
                     PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
                 }});
    EXPECT_EQ(u"2", retries);
}

// One dialog goes through three runs, and its counters add up over them: the applies go from 1 to
// 1 to 2, and its own step is counted once, in the last run.
TEST_F(FormDialog, ARefusedValueKeepsTheDialogOpenAndShowsTheStoragesError) {
    Values v;
    CNerRefPtr<CEditStorage> host(new CEditStorage(CNerUIVariant(u"server.example")));
    // Only the text "bad host" is refused, with the message that the box must show. The last run
    // types another text and passes without any reset of the storage.
    host->Refuse(u"bad host", u"The host name \"bad host\" contains a space.");
    CNerRefPtr<CBaseOptionsDlg> d(new CBaseOptionsDlg([&](CTestFormDialog& f) {
        DescribeValues(f, v);
        // The refusing field is added after the three good ones. That v stays unchanged shows that
        // an earlier field is not stored before a later one has been accepted.
        f.AddEditBox(CNerUIVariant(u"host"), host, u"Host", u"");
    }));
    std::vector<CBoxSeen> boxes;
    // The box holds up the confirm until it is answered, so it is read and closed from this
    // callback. Each call adds an entry, and the size check further down expects exactly one.
    d->m_onOwnedIdle = [&](HWND box) {
        boxes.push_back(ReadBox(box));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    };
    CBaseOptionsDlg* dlg = d;
    bool openAfterRefusal = false;
    INT_PTR r = RunModal(d, {[dlg](HWND) {
                                 EditAll(dlg);
                                 auto* h = dlg->Field<CNerFormEditBox>(CNerUIVariant(u"host"));
                                 SetWindowTextW(WindowOf(h->GetEdit()), u"bad host");
                             },
                             [](HWND h) { PostMessageW(h, WM_COMMAND, IDOK, 0); },
                             [&](HWND h) {
                                 // Looked at in the step after the confirm: had the refused OK
                                 // ended the run, the window would no longer be there. Cancel then
                                 // ends it, which is why the result is IDCANCEL and not IDOK.
                                 openAfterRefusal = IsWindow(h) && IsWindowVisible(h);
                                 PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
                             }});
    EXPECT_TRUE(openAfterRefusal) << "the dialog stayed open";
    EXPECT_EQ(IDCANCEL, r) << "it ended only with the later Cancel";
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(u"Invalid data", boxes[0].title);
    EXPECT_EQ(u"The host name \"bad host\" contains a space.", boxes[0].text);
    // A button is recorded as its command number and its label, so the box has a single button,
    // OK, with command 1.
    EXPECT_EQ(std::vector<std::string>{"1 OK"}, boxes[0].buttons);
    EXPECT_EQ(1, d->m_nApplies) << "the derived dialog's apply ran";
    EXPECT_EQ(0, d->m_nOwnSteps) << "its own step follows only a successful apply";
    // The storage counts what it took over, so 0 means that the refusal came before any store.
    EXPECT_EQ(0, host->m_nStored);
    EXPECT_EQ(CStringW(u"backup"), v.name) << "nothing was stored";
    EXPECT_EQ(3, v.retries);

    // The OK button's other notifications are no confirmation.
    boxes.clear();
    r = RunModal(d, {[](HWND h) {
                         // The low word of WPARAM is the button's id and the high word the
                         // notification. A click is notification 0, so the bare IDOK posted
                         // elsewhere counts as a click; these two carry other codes and must not
                         // start an apply.
                         SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_SETFOCUS),
                                      reinterpret_cast<LPARAM>(GetDlgItem(h, IDOK)));
                         SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_KILLFOCUS),
                                      reinterpret_cast<LPARAM>(GetDlgItem(h, IDOK)));
                     },
                     [](HWND h) { PostMessageW(h, WM_COMMAND, IDCANCEL, 0); }});
    EXPECT_EQ(IDCANCEL, r);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(1, d->m_nApplies);

    // Mended, the same dialog confirms and stores.
    boxes.clear();
    // This run loads the storages again, so only the host is typed; the other fields hold their
    // loaded values, which are acceptable.
    r = RunModal(d, {[dlg](HWND) {
                         auto* h = dlg->Field<CNerFormEditBox>(CNerUIVariant(u"host"));
                         SetWindowTextW(WindowOf(h->GetEdit()), u"good.example");
                     },
                     [](HWND h) { PostMessageW(h, WM_COMMAND, IDOK, 0); }});
    EXPECT_EQ(IDOK, r);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(CNerUIVariant(u"good.example"), host->m_value);
    // This is the second apply in all, after the refused one, and the first that lets the dialog's
    // own step follow.
    EXPECT_EQ(2, d->m_nApplies);
    EXPECT_EQ(1, d->m_nOwnSteps);
}

// A field that a rule disables is disabled on screen, not only in its outer pane: its control
// window takes no click and no typing, Tab passes it by and its caption is greyed; when the
// condition no longer holds everything comes back.
TEST_F(FormDialog, AFieldARuleDisablesTakesNoInputAndTabPassesItBy) {
    auto* d = Show(new CSampleDialog());
    // The sample form has two rules to watch: the proxy box governs the user field, and the
    // compress box governs the level field.
    auto* proxy = d->Field<CNerFormCheckBox>(CNerUIVariant(u"proxy"));
    auto* user = d->Field<CNerFormEditBox>(CNerUIVariant(u"user"));
    auto* compress = d->Field<CNerFormCheckBox>(CNerUIVariant(u"compress"));
    auto* level = d->Field<CNerFormSelect>(CNerUIVariant(u"level"));
    HWND proxyBox = WindowOf(proxy->GetCheckBox());
    HWND userEdit = WindowOf(user->GetEdit());
    ASSERT_NE(nullptr, proxyBox);
    ASSERT_NE(nullptr, userEdit);
    // Nothing has been clicked yet, so this state comes from the rules being applied when the form
    // is loaded.
    EXPECT_FALSE(IsWindowEnabled(WindowOf(level->GetComboBox()))) << "compress is off from the load on";
    EXPECT_FALSE(level->GetCaptionElement()->IsEnabled());
    EXPECT_TRUE(IsWindowEnabled(userEdit)) << "the proxy is on";
    EXPECT_TRUE(user->GetCaptionElement()->IsEnabled());

    ClickOn(proxy->GetCheckBox());
    // What follows depends on the box being cleared, so the test stops here if the click did not
    // arrive.
    ASSERT_EQ(BST_UNCHECKED, SendMessageW(proxyBox, BM_GETCHECK, 0, 0));
    EXPECT_FALSE(IsWindowEnabled(userEdit));
    EXPECT_FALSE(user->GetCaptionElement()->IsEnabled()) << "the caption is drawn greyed";
    ClickOn(user->GetEdit());
    EXPECT_NE(userEdit, GetFocus()) << "a click does not reach the disabled edit";
    // The key goes to whatever has the focus. The user edit must keep its text "operator", so the
    // x may not end up there.
    m_backend.KeyPress('X', u"x");
    Pump();
    EXPECT_EQ(u"operator", WindowText(userEdit)) << "nor does typing";
    // The focus is put on the proxy box by hand, since the refused click leaves it at no
    // particular place. From there the user edit would be next and compress after it.
    SetFocus(proxyBox);
    Pump();
    m_backend.KeyPress(VK_TAB);
    Pump();
    EXPECT_EQ(WindowOf(compress->GetCheckBox()), GetFocus()) << "Tab passes the disabled field by";

    ClickOn(proxy->GetCheckBox());
    ASSERT_EQ(BST_CHECKED, SendMessageW(proxyBox, BM_GETCHECK, 0, 0));
    EXPECT_TRUE(IsWindowEnabled(userEdit));
    EXPECT_TRUE(user->GetCaptionElement()->IsEnabled());
    SetFocus(proxyBox);
    Pump();
    m_backend.KeyPress(VK_TAB);
    Pump();
    EXPECT_EQ(userEdit, GetFocus()) << "enabled again, the field is on the Tab path";
    // End puts the caret behind the text, so the x is appended. Without it the x could go in front
    // of the text or replace a selection that Tab made.
    m_backend.KeyPress(VK_END);
    m_backend.KeyPress('X', u"x");
    Pump();
    EXPECT_EQ(u"operatorx", WindowText(userEdit)) << "and takes typing";
}

// A field whose storage is read-only shows disabled whatever its kind: its control window and
// its caption, not only the pane that carries the read-only class.
TEST_F(FormDialog, AReadOnlyFieldIsShownDisabled) {
    CNerRefPtr<CEditStorage> host(new CEditStorage(CNerUIVariant(u"server.example")));
    // The three read-only storages hold a text, a boolean and a number, one for each kind of field
    // that is checked below.
    CNerRefPtr<CEditStorage> verify(new CEditStorage(CNerUIVariant(true)));
    CNerRefPtr<CEditStorage> retries(new CEditStorage(CNerUIVariant(3)));
    host->m_bReadOnly = verify->m_bReadOnly = retries->m_bReadOnly = true;
    CStringW name = u"backup";
    auto* d = Show(new CTestFormDialog([&](CTestFormDialog& f) {
        f.SetTitle(u"Settings");
        // The one writable field of the form. It shows that the others are disabled because of
        // their storage and not because the whole form is.
        f.AddEditBox(CNerUIVariant(u"name"), &name, u"Name", u"");
        f.AddEditBox(CNerUIVariant(u"host"), host, u"Host", u"");
        f.AddCheckBox(CNerUIVariant(u"verify"), verify, u"Verify", u"");
        f.AddNumEditWithSpin(CNerUIVariant(u"retries"), retries, u"Retries", u"", 0, 9);
        f.AddButton(IDOK, u"OK", u"");
    }));
    auto* hostField = d->Field<CNerFormEditBox>(CNerUIVariant(u"host"));
    auto* retriesField = d->Field<CNerFormNumEditWithSpin>(CNerUIVariant(u"retries"));
    EXPECT_TRUE(hostField->GetElement()->HasClass("NERFORM_FIELD_READONLY"));
    EXPECT_FALSE(IsWindowEnabled(WindowOf(hostField->GetEdit())));
    EXPECT_FALSE(hostField->GetCaptionElement()->IsEnabled());
    EXPECT_FALSE(
        IsWindowEnabled(WindowOf(d->Field<CNerFormCheckBox>(CNerUIVariant(u"verify"))->GetCheckBox())));
    EXPECT_FALSE(IsWindowEnabled(WindowOf(retriesField->GetEdit())));
    // A numeric field has two control windows. If only the edit were disabled, the spin could
    // still change the number.
    EXPECT_FALSE(IsWindowEnabled(WindowOf(retriesField->GetSpin())));
    EXPECT_FALSE(retriesField->GetCaptionElement()->IsEnabled());
    auto* nameField = d->Field<CNerFormEditBox>(CNerUIVariant(u"name"));
    EXPECT_TRUE(IsWindowEnabled(WindowOf(nameField->GetEdit()))) << "a writable field stays enabled";
    EXPECT_TRUE(nameField->GetCaptionElement()->IsEnabled());
}

TEST_F(FormDialog, TheSampleFormsElementDumpEqualsItsGoldenFile) {
    auto* d = Show(new CSampleDialog());
    // The dump below goes through the root group, so without one the test must stop here.
    ASSERT_NE(nullptr, d->GetRootGroup());
    // The two rule-driven states are checked by themselves, so that a wrong one is reported by
    // name and not only as a difference in the dump.
    EXPECT_FALSE(d->GetField(CNerUIVariant(u"level"))->GetElement()->IsEnabled()) << "compress is off";
    EXPECT_TRUE(d->GetField(CNerUIVariant(u"user"))->GetElement()->IsEnabled()) << "the proxy is on";
    Shoot("form-dialog-sample.png");
    CStringA html = NerWideToUtf8(d->GetRootGroup()->GetElement()->DumpHtml());
    ExpectGoldenWindowDump("ner-lib/windows-gui/tests/gui/data", "form-dialog-dump.html", html.GetString());
}

// A select is as wide as its widest item with the combo's allowance, from the first layout on,
// and at the next layout once other items are given to the shown form.
TEST_F(FormDialog, ASelectIsAsWideAsItsWidestItem) {
    auto* d = Show(new CSampleDialog());
    auto* select = d->Field<CNerFormSelect>(CNerUIVariant(u"level"));
    ASSERT_NE(nullptr, select);
    CNerUIComboBox* combo = select->GetComboBox();
    // The width an item needs: its text measured in the combo's own font, plus the fixed part that
    // the combo takes besides the text.
    auto widthFor = [&](const char16_t* widest) {
        return CalcTextExtent(combo->GetFont(), CStringW(widest), false).cx + combo->GetFixedPart().cx;
    };
    // At least, not exactly, as the layout may give the combo more room than it asks for.
    EXPECT_GE(combo->GetRect().Width(), widthFor(u"Normal"));
    // Items given to the shown form widen it at its next layout, here when it is made wider.
    select->SetItems(Items({{0, u"Fast"}, {1, u"Normal"}, {2, u"Best, and the slowest"}}));
    RECT r{};
    GetWindowRect(m_hShown, &r);
    // The window grows by 20 pixels so that its size really changes and a layout follows. The two
    // zeros for the position are ignored because of SWP_NOMOVE.
    SetWindowPos(m_hShown, nullptr, 0, 0, r.right - r.left + 20, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The clock is moved on and the messages are pumped so that the new layout has happened before
    // the width is read.
    m_backend.AdvanceClock(100);
    Pump();
    EXPECT_GE(combo->GetRect().Width(), widthFor(u"Best, and the slowest"));
}

} // namespace
} // namespace NER::gui::test
