// The new-job wizard and the new-job flow, headless: the wizard's elements dump as the trees built
// here (with and without the welcome header); typing, choosing a type and OK give the name, type
// and template the flow reads; the template list of the profile's Templates folder; the Tutorial
// link reaching a recording stand-in of the opener. The flow over a stand-in main window: the exit
// question on an empty list, refused names, the saved list, and a job made by the wizard for each
// type equal, in the job list file, to one made by krcli job-new, but for its name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "korvelan/main-window/main-frame.h"
#include "korvelan/main-window/new-job-wizard-dlg.h"
#include "korvelan/tests/support/assert_texts.h"
#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/main-program/kr-about-dlg.h"
#include "krfilesys-gui/tests/support/recording_starter.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/images/image-codecs.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/formats/ner-stream.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUIText.h"

#ifdef KR_KRCLI_PROGRAM
#include "korvelan/tests/sync-tree-view/krcli_twin.h"
#endif

namespace {

using jobstest::Utf8;
using jobstest::W;
using NER::CNewJobWizDlg;
using NER::KrSettings;
using namespace NER::gui;

// Reads the text through a fixed buffer, so at most 1023 characters come back and a longer text is
// cut. The buffer starts zeroed, which leaves an empty string when the window has no text or the
// call fails.
std::string TextOf(HWND h) {
    char16_t buf[1024] = {};
    GetWindowTextW(h, buf, 1024);
    return Utf8(CStringW(buf));
}

// The first window below the parent (depth first) of the class whose text is the text (any text
// when empty).
HWND FindChild(HWND hParent, const char16_t* szClass, const std::string& text) {
    // Tests a child before going down into it, and goes down into it before moving to its next
    // sibling, so with several matches the outermost of the earliest branch wins. The text must
    // match exactly: "From template:" is found with its colon and not without it.
    for (HWND c = GetWindow(hParent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char16_t cls[64] = {};
        GetClassNameW(c, cls, 64);
        if (std::u16string(cls) == szClass && (text.empty() || TextOf(c) == text))
            return c;
        if (HWND found = FindChild(c, szClass, text))
            return found;
    }
    return nullptr;
}

// The wizard behind its window, or null for any other window.
CNewJobWizDlg* WizardOf(HWND h) {
    using Safe = NER::CDialogImplSafe<NER::CNerUIDialog>;
    // The stored pointer is first cast to the type that owns the dialog procedure used as the key,
    // and then raised to its base. The dynamic_cast at the end tells the wizard from other dialogs
    // that share this procedure, so callers must be ready for null.
    auto* p = static_cast<Safe*>(
        NER::gui::NerGuiGetWindowObject(h, reinterpret_cast<const void*>(&Safe::SafeDialogProc)));
    return p != nullptr ? dynamic_cast<CNewJobWizDlg*>(static_cast<NER::CNerUIDialog*>(p)) : nullptr;
}

// The element's centre on the screen, for a click of the user.
POINT CentreOf(CNewJobWizDlg* dlg, NER::CNerUIElementBase* e) {
    // The rectangle is in client coordinates of the host window and is filled by layout, so this
    // is called while the wizard shows. A rectangle from 10 to 30 across gives 20, which
    // ClientToScreen then moves to the window's place on the screen.
    const CNerUIRect r = e->GetRect();
    POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(dlg->GetHostWindowHandle(), &pt);
    return pt;
}

// The script of the modal loops: each idle of any modal loop of the thread (the wizard's over the
// main window, a box's over the wizard or the main window) runs the next step with the modal
// window; a loop that outlives its script is cancelled and reported.
struct ModalScript {
    // One entry is used up per idle, in order, whichever modal window is idle at that moment; a
    // step has to check for itself that it got the window it expects.
    std::vector<std::function<void(HWND)>> steps;
    // Index of the step to run next. It equals steps.size() once the whole script has run, which
    // is what RunFlow and RunWizard check at the end.
    size_t next = 0;
    // What a step leaves for the next idle of the same loop, run before the next step: typed keys
    // reach the window as input, after the messages posted meanwhile.
    std::vector<std::function<void(HWND)>> then;
};
// A hook procedure takes no argument of the caller's, so it finds the running test's script
// through this one pointer. It is null outside a test, and the hook then does nothing but pass
// messages on.
ModalScript*& CurrentScript() {
    static ModalScript* script = nullptr;
    return script;
}
// Sees messages sent to windows of the thread before their window procedures do. A modal loop
// sends WM_ENTERIDLE to its owner when its queue runs empty, so the step runs when the effects of
// the earlier posted messages are in place.
LRESULT CALLBACK_WizardStep(int code, WPARAM wp, LPARAM lp) {
    auto* cwp = reinterpret_cast<CWPSTRUCT*>(lp);
    ModalScript* script = CurrentScript();
    if (code == HC_ACTION && cwp->message == WM_ENTERIDLE && script != nullptr) {
        // WM_ENTERIDLE goes to the owner; the dialog that is idle is named in lParam, and that is
        // the window the steps act on.
        HWND modal = reinterpret_cast<HWND>(cwp->lParam);
        if (!script->then.empty()) {
            // The step is moved out and erased before it is called, because it may push a further
            // entry to the same vector, which could move the function while it runs.
            std::function<void(HWND)> step = std::move(script->then.front());
            script->then.erase(script->then.begin());
            step(modal);
        } else if (script->next < script->steps.size()) {
            // The index goes up before the step's body runs, so if the step itself enters another
            // modal loop, that loop's idle takes the following step and not this one again.
            script->steps[script->next++](modal);
        } else {
            // OK ends every loop of the flow: a wizard's OK without a name is refused, a box's
            // OK to the exit question ends the flow.
            ADD_FAILURE() << "a modal window outlived its script: " << TextOf(modal);
            EndDialog(modal, IDOK);
        }
        // The modal loop sends WM_ENTERIDLE once and then waits for a message. This empty message
        // wakes it, it runs dry again, and the next step gets its turn; without it the script
        // would stall after one step.
        PostMessageW(modal, WM_NULL, 0, 0);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

// What a test sees of the wizard and the boxes as the script runs.
struct Seen {
    // Kept in the order the steps ran, not one entry per window: two Wizard steps on the same open
    // wizard add two entries, while work put off through ModalScript::then adds none.
    std::vector<std::string>
        windows; // "wizard" or "wizard first" for each wizard, "box: <text>" for each box
};

class NewJobWizard : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The recorded assertion texts are shared between tests, so they are emptied before the
        // hook starts adding to them; a test can then require that the list is still empty at its
        // end.
        korvelantest::AssertTexts().clear();
        NER::NerSetAssertHook(&korvelantest::RecordAssert);
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        NER::KrRegisterBuiltInStrings();
        NER::g_bMainWindowProgram = true;
        jobstest::AddSystemGroups(KrSettings());
        NER::KrSetAboutResourcesForTesting(&m_resources);
        // Limited to this thread, which is the one that runs the modal loops. It may be set before
        // the script pointer is, since the callback ignores idles while that pointer is null.
        m_hook = SetWindowsHookExW(WH_CALLWNDPROC, &CALLBACK_WizardStep, nullptr, NerPlatformThreadId());
        ASSERT_NE(nullptr, m_hook);
        CurrentScript() = &m_script;
        // The wizard and the boxes need a real owner window, as WM_ENTERIDLE is sent to the owner.
        // The window is visible and has to exist before any test calls RunFlow or RunWizard.
        m_frame.m_hWnd = MakeTop("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1000, 800});
        Pump();
    }
    void TearDown() override {
        // Cleared first, so that an idle during the rest of the teardown finds no script and does
        // not touch m_script, which is about to be destroyed with the fixture.
        CurrentScript() = nullptr;
        UnhookWindowsHookEx(m_hook);
        // The settings outlive the fixture, so jobs, current job and list path are all reset. A
        // job left behind would make the next test's list non-empty and turn its "wizard first"
        // into "wizard".
        KrSettings().DeleteAllJobs();
        KrSettings().SetCurrentJobAndGroup(CStringW(), CStringW());
        KrSettings().m_sJobListFile.Empty();
        // The resources are a member of this fixture, so the pointer handed over in SetUp is
        // withdrawn before the member goes.
        NER::KrSetAboutResourcesForTesting(nullptr);
        NER::KrFileSysDone();
        NER::NerSetAssertHook(nullptr);
        GuiTest::TearDown();
    }

    // A file of the profile's Templates folder.
    void AddTemplateFile(const std::string& name, const std::string& contents = "") {
        // Creating the folder again does no harm when it exists, so files can be added one by one.
        // The file is written in binary mode so that serialized options keep their line ends; the
        // contents may stay empty where only the file's name counts.
        std::filesystem::create_directories(m_profile.ProfilePath("Templates"));
        std::ofstream(m_profile.ProfilePath("Templates/" + name), std::ios::binary) << contents;
    }

    // The steps that drive a wizard window.
    std::function<void(HWND)> Wizard(std::function<void(HWND, CNewJobWizDlg*)> act) {
        // The action is captured by value because the step runs from the hook, long after this
        // function and the caller's temporaries are gone.
        return [this, act](HWND h) {
            CNewJobWizDlg* dlg = WizardOf(h);
            if (dlg == nullptr) {
                ADD_FAILURE() << "not the wizard: " << korvelantest::BoxText(h);
                // Ends the unexpected window so that its loop cannot hang the test. The step is
                // used up all the same, and the steps after it run against whatever window comes
                // next.
                EndDialog(h, IDCANCEL);
                return;
            }
            m_seen.windows.push_back(dlg->bFirstJob ? "wizard first" : "wizard");
            act(h, dlg);
        };
    }
    // A step that answers a box.
    std::function<void(HWND)> Box(int answer) {
        // Ends the box with the answer directly rather than through a button, so the answer is
        // what the box's caller receives whichever button has the focus.
        return [this, answer](HWND h) {
            m_seen.windows.push_back("box: " + korvelantest::BoxText(h));
            EndDialog(h, answer);
        };
    }
    // Types the text into the name box, replacing what it holds.
    void Type(HWND hWizard, const std::u16string& text) {
        // Takes the first Edit window below the wizard, whatever it holds. A failed assertion in
        // this helper leaves only the helper, and the step that called it goes on.
        HWND edit = FindChild(hWizard, u"Edit", "");
        ASSERT_NE(nullptr, edit);
        // Keys go to the window with the focus, so the name box gets it first. Selecting from 0 to
        // -1 marks the whole text, and the first key then replaces it.
        SetFocus(edit);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        // With nothing to type the loop below sends no key, so one Backspace deletes the selection
        // instead.
        if (text.empty())
            m_backend.KeyPress(VK_BACK);
        // The key press takes a virtual key and the character it yields. Virtual keys of letters
        // are the capitals' codes, so 'd' goes out as key 'D' with the text "d"; other characters,
        // such as a blank or ':', use their own code as the key.
        for (char16_t c : text)
            m_backend.KeyPress(static_cast<UINT>(c >= u'a' && c <= u'z' ? c - u'a' + 'A' : c),
                               std::u16string(1, c));
    }
    // A click of a button of the wizard by its text, as the user's.
    void Press(HWND hWizard, const std::string& text) {
        HWND b = FindChild(hWizard, u"Button", text);
        ASSERT_NE(nullptr, b) << text;
        // Posted and not sent, so the step returns to the hook before the click is handled. A box
        // opened by the click then runs its own loop and idles for the next step. Several presses
        // in one step are handled in the order posted.
        PostMessageW(b, BM_CLICK, 0, 0);
    }
    // The wizard as the flow would name it: typed, the type chosen, OK.
    std::function<void(HWND)> Fill(const std::u16string& name, const std::string& type) {
        // Works over two idles of one wizard but adds a single entry to m_seen. An empty type
        // presses no type button, which keeps the wizard's initial choice.
        return Wizard([this, name, type](HWND h, CNewJobWizDlg*) {
            Type(h, name);
            // Put off to the next idle because OK is disabled until the name box has text: pressed
            // in the same step, OK would be clicked before the typed keys arrive.
            m_script.then.push_back([this, type](HWND hLater) {
                if (!type.empty())
                    Press(hLater, type);
                Press(hLater, "OK");
            });
        });
    }
    // Suits the wizard over an empty list as well as over a filled one; what follows the Cancel, a
    // question or the end of the flow, must be scripted by the caller.
    std::function<void(HWND)> Cancel() {
        return Wizard([this](HWND h, CNewJobWizDlg*) { Press(h, "Cancel"); });
    }

    // The flow over the stand-in main window, with the script given.
    std::string RunFlow(std::vector<std::function<void(HWND)>> steps) {
        // Starts the script afresh, so one test may run several flows. It does not clear m_seen,
        // so a test that loops over flows and counts windows clears that itself.
        m_script.steps = std::move(steps);
        m_script.next = 0;
        m_script.then.clear();
        // Blocks until the flow is over; the hook plays the steps meanwhile. The name is empty
        // when no job was made.
        const CStringW sName = m_frame.RunNewJobWizard();
        // Catches a flow that showed fewer windows than scripted. The opposite, a window too many,
        // is reported by the hook, so the script fixes the exact course of the flow.
        EXPECT_EQ(m_script.steps.size(), m_script.next) << "steps left unrun";
        return Utf8(sName);
    }
    // The wizard alone over the main window; its result.
    INT_PTR RunWizard(CNewJobWizDlg* dlg, std::vector<std::function<void(HWND)>> steps) {
        m_script.steps = std::move(steps);
        m_script.next = 0;
        m_script.then.clear();
        // Runs the dialog itself, without the flow's checks of the name and without making a job,
        // so the result and the dialog's fields can be looked at as the wizard leaves them.
        const INT_PTR r = dlg->DoModal(m_frame.m_hWnd);
        EXPECT_EQ(m_script.steps.size(), m_script.next) << "steps left unrun";
        return r;
    }

    // The job list as a fresh load of the saved file has it.
    std::vector<std::string> SavedJobs() {
        // Loads into a new object and not into KrSettings(), so the names come from the file on
        // disk and prove that the flow saved, not merely that it changed the list in memory.
        NER::CKorvelanSettings loaded;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(NER::LoadJobsGroupsOptions(loaded, false, false, eErr, sErr)) << Utf8(sErr);
        return jobstest::JobNames(loaded);
    }

    // Declared first and so destroyed last: the members below it are gone before the profile is.
    jobstest::Profile m_profile{"kr-wizard"};
    testutil::MainLogFile m_log;
    // Reads from the source tree, the same folder FixtureContent takes the band's background
    // picture from.
    NerResMgr m_resources{CStringW(KR_SOURCE_ROOT "/korvelan/resources"), CStringW()};
    korvelantest::CMainFrmStandIn m_frame;
    HHOOK m_hook = nullptr;
    ModalScript m_script;
    Seen m_seen;
};

// ---- the element tree ----

// The handlers the wizard binds, as the dump counts them.
struct FixtureHandlers {
    // Bound to elements but not meant to be called: the expected tree is laid out and dumped, and
    // is never shown or clicked.
    bool None() { return false; }
};
// Lives at namespace scope because the bound handlers keep its address, and the elements that hold
// them are used after the function that built them returns.
FixtureHandlers g_fixtureHandlers;
template <class E>
E* Handled(E* e, int32_t nType) {
    // Gives the element back with its own type, so it can wrap a new element inside a declaration
    // and the caller can still use methods such as SetChecked.
    e->AddEventHandler(
        nType, new NER::CNerSimpleEventHandlerT<FixtureHandlers>(&g_fixtureHandlers, &FixtureHandlers::None));
    return e;
}

// The wizard's content as its description has it: the band of the first job, the name, the two
// plain types (no templates) and the bottom row.
CNerUITablePane* FixtureContent(bool bHeader) {
    // Builds the expected tree by hand from plain elements, without any code of the wizard, so a
    // change of the wizard's layout shows as a difference in the dump. A wanted change of layout
    // has to be made here too. The caller puts the returned pane into a dialog.
    const UINT cp = static_cast<UINT>(CLocalizedString::GetCodePage());
    // Shared by all calls and initialised anew in each, so a call with the header and one without
    // start from the same fonts. Weight and underline are set after InitDerived, on top of the
    // derived font.
    static NER::CNerUIFontDesc prompt, link, dialog, header;
    prompt.InitDerived(cp, 2, false);
    prompt.SetWeight(700);
    link.InitDerived(cp, 2, false);
    link.SetUnderline(true);
    dialog.InitDerived(cp, 2, false);
    header.InitDerived(cp, 3, false);
    header.SetWeight(700);
    auto gaps = [](NER::CNerUIElementBase* e) {
        e->SetProperty(NerUIProp::RowGap, 10);
        e->SetProperty(NerUIProp::ColumnGap, 10);
    };
    auto text = [](const char16_t* s) { return new NER::CNerUIText(CStringW(s)); };
    auto wrapped = [&](const char16_t* s) {
        auto* t = text(s);
        t->SetMultiline();
        t->SetWrapWords();
        return t;
    };

    auto margins = [](NER::CNerUIElementBase* e) { e->SetPadding(20, 10, 20, 10); };

    auto* outer = new CNerUITablePane();
    dialog.ApplyTo(outer);
    if (bHeader) {
        auto* icon = new NER::CNerUIPicture();
        icon->SetImage(new NER::CNerUIImage(307, 48, 48, false), true);
        auto* welcome = text(u"Welcome to Korvelan");
        header.ApplyTo(welcome);
        auto* texts = new CNerUITablePane();
        texts->SetProperty(NerUIProp::RowGap, 5);
        texts->GetTableBuilder()
            .AddRow(welcome)
            .FillWidth()
            .AddRow(text(u"Let's create your first Job"))
            .FillWidth()
            .Done();
        auto* band = new CNerUITablePane();
        margins(band);
        gaps(band);
        band->SetProperty(NerUIProp::BackgroundImageFile,
                          CStringW(KR_SOURCE_ROOT "/korvelan/resources/nerres/korvelan/kr_watermark_bg.bmp"));
        band->GetTableBuilder()
            .Add(icon)
            .NoFill()
            .SetProperty(NerUIProp::CellVerticalAlign, 1)
            .Add(texts)
            .FillWidth()
            .SetProperty(NerUIProp::CellVerticalAlign, 1)
            .Done();
        // The band is the first row when there is one; without it the form moves up to the first
        // row, and nothing else in the tree changes.
        outer->GetTableBuilder().AddRow(band).FillWidth();
    }
    auto* form = new CNerUITablePane();
    margins(form);
    gaps(form);
    CNerUITableBuilder& rows = form->GetTableBuilder();
    auto* namePrompt = text(u"Enter Job Name");
    prompt.ApplyTo(namePrompt);
    auto* edit = new NER::CNerUIEdit();
    edit->SetProperty(NerUIProp::Border, true);
    edit->SetSel(0, -1, false);
    edit->SetProperty(NerUIProp::DefaultFocus, true);
    // The edit box reports changes, as the wizard's must in order to enable and disable OK.
    // Leaving this out would change the count of handlers in the dump.
    Handled(edit, NerUIEvent::Change);
    auto* typePrompt = text(u"Select Job type");
    prompt.ApplyTo(typePrompt);
    auto* sync = Handled(new NER::CNerUIRadioButton(CStringW(u"Synchronize")), NerUIEvent::Click);
    auto* backup = Handled(new NER::CNerUIRadioButton(CStringW(u"Backup")), NerUIEvent::Click);
    rows.AddRow(namePrompt).FillWidth().AddRow(edit).FillWidth().AddRow(typePrompt).FillWidth();
    rows.AddRow(sync)
        .FillWidth()
        .AddRow(wrapped(u"Two-way Job: You change files on both Left and Right side, Korvelan propagates "
                        u"changes from Left to Right and from Right to Left.  Hidden and System files are "
                        u"excluded by default"))
        .FillWidth();
    rows.AddRow(backup)
        .FillWidth()
        .AddRow(wrapped(u"One-way Job: You change files on the Left side only, Korvelan propagates changes "
                        u"from Left to Right. Hidden and System files are included by default"))
        .FillWidth();
    rows.Done();
    // Synchronize is the initial choice, which is why a test case that presses no type button ends
    // with type 0.
    sync->SetChecked(true);
    outer->GetTableBuilder().AddRow(form).FillWidth();

    auto* tutorial = text(u"Tutorial");
    link.ApplyTo(tutorial);
    // A COLORREF has blue in the high byte, so 0xCC6600 is red 0x00, green 0x66, blue 0xCC. The
    // pixel test below looks for the same colour as 0x0066CC, since ARGB pixels have red in the
    // high place.
    tutorial->SetProperty(NerUIProp::ForegroundColor, 0xCC6600);
    Handled(tutorial, NerUIEvent::Click);
    auto* ok = new NER::CNerUIButton(CStringW(u"OK"));
    // The numbers 1 and 2 used as IDs here and for Cancel are IDOK and IDCANCEL, the results the
    // tests expect from DoModal.
    ok->SetID(1);
    ok->SetProperty(NerUIProp::MinWidth, 75);
    ok->SetProperty(NerUIProp::Default, true);
    // Disabled because the name starts empty.
    ok->SetEnabled(false);
    Handled(ok, NerUIEvent::Click);
    // Cancel gets no handler, unlike OK and the Tutorial link; binding one here would make the
    // dumps differ.
    auto* cancel = new NER::CNerUIButton(CStringW(u"Cancel"));
    cancel->SetID(2);
    cancel->SetProperty(NerUIProp::MinWidth, 75);
    auto* bottom = new CNerUITablePane();
    margins(bottom);
    gaps(bottom);
    // The colours are asked from the system when the tree is built, so they agree with the
    // wizard's on any colour scheme.
    bottom->SetProperty(NerUIProp::BackgroundGradient_Start,
                        static_cast<int>(GetSysColor(COLOR_INACTIVECAPTION)));
    bottom->SetProperty(NerUIProp::BackgroundGradient_End,
                        static_cast<int>(GetSysColor(COLOR_GRADIENTINACTIVECAPTION)));
    bottom->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(GetSysColor(COLOR_CAPTIONTEXT)));
    // The filler takes the spare width, which keeps the link at the left and pushes OK and Cancel
    // to the right edge.
    bottom->GetTableBuilder()
        .Add(tutorial)
        .NoFill()
        .SetProperty(NerUIProp::CellVerticalAlign, 1)
        .AddFiller()
        .Add(ok)
        .Add(cancel)
        .Done();
    outer->GetTableBuilder().AddRow(bottom).FillWidth();
    outer->GetTableBuilder().Done();
    return outer;
}

// The texts of the tree in its order: the dump shows kinds and places but not what a text says.
void CollectTexts(INerUIElement* element, std::vector<std::string>& out) {
    // Visits a parent before its children and children in their order, so two equal trees give
    // equal lists.
    auto* e = static_cast<NER::CNerUIElementBase*>(element);
    if (auto* t = dynamic_cast<NER::CNerUIText*>(e))
        out.push_back(Utf8(t->GetText()));
    // Brackets set a control's text apart from a plain text: a native control saying OK gives
    // "[OK]", and one without text still leaves "[]", so a missing control shifts the list.
    if (auto* c = dynamic_cast<NER::CNerUIControlNative*>(e))
        out.push_back("[" + Utf8(c->GetText()) + "]");
    if (INerUIContainer* c = element->GetContainer())
        for (int i = 0; i < c->GetCount(); ++i)
            CollectTexts(c->GetItem(i), out);
}

// Lays the element out before dumping it, because the dump holds the elements' places and these
// exist only after a layout.
std::string LaidOutDump(INerUIElement* element) {
    auto* e = static_cast<NER::CNerUIElementBase*>(element);
    // Both trees get the same 400 by 520 rectangle, so a difference in the dumps comes from the
    // trees and not from the room they were given.
    e->SetRect(CNerUIRect(0, 0, 400, 520), false);
    // Icon handles differ from one load to the next.
    return std::regex_replace(Utf8(e->DumpHtml()), std::regex("hIcon=[0-9A-F]+"), "hIcon=");
}

// Compares trees without showing a window, so no modal script is needed. The two passes cover the
// wizard of the first job, with its band, and the plain one.
TEST_F(NewJobWizard, ItsElementsDumpAsTheTreesBuiltHereWithAndWithoutTheHeader) {
    for (bool bFirst : {true, false}) {
        SCOPED_TRACE(bFirst ? "first job" : "more jobs");
        CNerRefPtr<CNewJobWizDlg> dlg(new CNewJobWizDlg(bFirst));
        EXPECT_EQ("New Korvelan Job", Utf8(dlg->GetTitle()));
        INerUIContainer* pages = dlg->GetRootPane()->GetContainer();
        ASSERT_NE(nullptr, pages);
        ASSERT_EQ(1, pages->GetCount());
        // The expected tree is put into a plain dialog with the wizard's title, so that both trees
        // hang in a dialog's root pane when they are laid out and dumped.
        CNerRefPtr<NER::CNerUIDialog> holder(new NER::CNerUIDialog(u"New Korvelan Job"));
        CNerUITablePane* want = FixtureContent(bFirst);
        holder->GetRootPane()->AddPage(want);
        EXPECT_EQ(LaidOutDump(want), LaidOutDump(pages->GetItem(0)));

        std::vector<std::string> got, expected;
        CollectTexts(pages->GetItem(0), got);
        CollectTexts(want, expected);
        EXPECT_EQ(expected, got);
        EXPECT_EQ(bFirst, std::find(got.begin(), got.end(), "Welcome to Korvelan") != got.end());
        // GetHeader gives null without the band, so callers have to check it.
        EXPECT_EQ(bFirst, dlg->GetHeader() != nullptr);
        // No templates: no third type.
        EXPECT_EQ(nullptr, dlg->GetTypeButton(NER::KR_NEWJOB_TEMPLATE));
        // No type is reported before OK, although Synchronize is already checked.
        EXPECT_EQ(NER::KR_NEWJOB_NONE, dlg->nJobType);
    }
    // Building and laying out both forms must not have raised an assertion; the hook set in SetUp
    // would have recorded it.
    EXPECT_TRUE(korvelantest::AssertTexts().empty());
}

TEST_F(NewJobWizard, ItIsFourHundredWideWithItsDescriptionsWrappedAndTheLinkInItsColour) {
    for (bool bFirst : {true, false}) {
        SCOPED_TRACE(bFirst ? "first job" : "more jobs, a template");
        // The second pass adds a template, so the wizard without the band is measured and drawn
        // with its third type in place.
        if (!bFirst)
            AddTemplateFile("Photos.krt");
        CNerRefPtr<CNewJobWizDlg> dlg(new CNewJobWizDlg(bFirst));
        NerImage shot;
        RECT frame{};
        RunWizard(dlg, {[&](HWND h) {
                      GetWindowRect(h, &frame);
                      // Paints what is still waiting to be painted, so the surface read next holds
                      // the finished picture.
                      UpdateWindow(h);
                      for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
                          // The main window has a surface as well, so the wizard's is picked by
                          // its title.
                          CNerHeadlessBackend::Surface surface;
                          if (!m_backend.GetSurface(id, surface) || surface.title != u"New Korvelan Job")
                              continue;
                          NerSurfacePixels px;
                          // On failure this leaves the step before Cancel is pressed. The next
                          // idle then finds the script used up, reports it and ends the wizard, so
                          // the test does not hang.
                          ASSERT_TRUE(NerGuiGetSurfacePixels(id, px));
                          NerSurfacePixelsLock hold;
                          shot.width = px.width;
                          shot.height = px.height;
                          const auto* p = reinterpret_cast<const uint32_t*>(px.data);
                          // The pixels are copied because they are examined after the wizard has
                          // closed. The width is widened before the multiplication, so the count
                          // is not computed in int.
                          shot.argb.assign(p, p + static_cast<size_t>(px.width) * px.height);
                      }
                      Press(h, "Cancel");
                  }});
        // The window is 400 wide, its frame included, and as high as its content.
        EXPECT_EQ(400, frame.right - frame.left);
        // The height follows the content, so it has a limit, the height of the main window made in
        // SetUp, and no exact value.
        EXPECT_LE(frame.bottom - frame.top, 800);
        // Still zero if no surface with the wizard's title was found, in which case the colour
        // count below would have nothing to look at.
        ASSERT_GT(shot.width, 0);
        // The Tutorial link's colour (COLORREF 0xCC6600) is drawn.
        int link = 0;
        // The mask drops alpha. Pixels that blend the link's colour with the background do not
        // count, so the test asks for at least one exact pixel and not for a number.
        for (uint32_t argb : shot.argb)
            link += (argb & 0xFFFFFF) == 0x0066CC;
        EXPECT_GT(link, 0);
        // With the variable of the pass set to a path, the picture is also written there as PNG
        // for a person to look at; otherwise nothing is written.
        if (const char* keep = std::getenv(bFirst ? "KR_NEW_JOB_WIZARD_SHOT" : "KR_NEW_JOB_WIZARD_SHOT2"))
            EXPECT_TRUE(WritePngFile(shot, keep));
    }
}

// ---- the dialog's states ----

TEST_F(NewJobWizard, OkFollowsTheNameAndGivesTheTrimmedNameAndTheChosenType) {
    // Without a template the wizard has no "From template:" button, and the cases that press it
    // could not run.
    AddTemplateFile("Photos.krt");
    struct Case {
        const char* what;
        std::u16string typed;
        const char* button; // the type chosen before OK; empty keeps Synchronize
        std::string name;
        // 0 is Synchronize, 1 Backup and 2 the template type.
        int32_t type;
        std::string templ;
    };
    // "Backup after template" chooses the template type first and then leaves it, so its empty
    // template shows that the earlier choice is dropped. "blanks alone" shows that the wizard
    // accepts a name that trims to nothing; refusing it is the flow's work.
    const Case cases[] = {
        {"Synchronize kept", u"Docs", "", "Docs", 0, ""},
        {"Enter for OK", u" Docs", "Backup", "Docs", 1, ""},
        {"Backup", u"Docs", "Backup", "Docs", 1, ""},
        {"From template", u"Docs", "From template:", "Docs", 2, "Photos"},
        {"Backup after template", u"Docs", "Backup", "Docs", 1, ""},
        {"blanks around", u"  My Job  ", "", "My Job", 0, ""},
        {"blanks alone", u"   ", "", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNerRefPtr<CNewJobWizDlg> dlg(new CNewJobWizDlg(false));
        // Each flag starts as the opposite of what is expected, so a step that did not run fails
        // the checks below.
        bool okAtStart = true, okTyped = false, focusInName = false;
        std::string typedName;
        // Three idles are needed: the first looks at the untouched wizard, the second types and
        // chooses, and the third looks again once the keys and clicks have been handled.
        const INT_PTR r = RunWizard(dlg, {[&](HWND h) {
                                              HWND ok = FindChild(h, u"Button", "OK");
                                              okAtStart = IsWindowEnabled(ok) != FALSE;
                                              focusInName = GetFocus() == FindChild(h, u"Edit", "");
                                              if (std::string(c.what) == "Backup after template")
                                                  Press(h, "From template:");
                                          },
                                          [&](HWND h) {
                                              Type(h, c.typed);
                                              if (*c.button != 0)
                                                  Press(h, c.button);
                                          },
                                          [&](HWND h) {
                                              okTyped =
                                                  IsWindowEnabled(FindChild(h, u"Button", "OK")) != FALSE;
                                              // Read while the wizard is open, when sName follows
                                              // the edit box: "  My Job  " is still whole here and
                                              // becomes "My Job" after OK.
                                              typedName = Utf8(dlg->sName);
                                              if (std::string(c.what) == "Enter for OK") {
                                                  // Returns the focus to the name, so that Enter is
                                                  // pressed there and reaches OK as the default
                                                  // button, whatever control the click on Backup left
                                                  // focused.
                                                  SetFocus(FindChild(h, u"Edit", ""));
                                                  m_backend.KeyPress(VK_RETURN);
                                              } else {
                                                  Press(h, "OK");
                                              }
                                          }});
        EXPECT_EQ(IDOK, r);
        EXPECT_FALSE(okAtStart);
        EXPECT_TRUE(focusInName);
        EXPECT_TRUE(okTyped) << "any text, blanks too, enables OK";
        EXPECT_EQ(Utf8(CStringW(c.typed.c_str())), typedName) << "untrimmed while typing";
        EXPECT_EQ(c.name, Utf8(dlg->sName));
        EXPECT_EQ(c.type, dlg->nJobType);
        EXPECT_EQ(c.templ, Utf8(dlg->sTemplate));
    }
}

TEST_F(NewJobWizard, AnEmptiedNameDisablesOkAndCancelLeavesNoType) {
    CNerRefPtr<CNewJobWizDlg> dlg(new CNewJobWizDlg(true));
    // okEmptied starts true and okTyped false, so both have to be set by a step for the test to
    // pass.
    bool okTyped = false, okEmptied = true;
    const INT_PTR r = RunWizard(dlg, {[&](HWND h) { Type(h, u"x"); },
                                      [&](HWND h) {
                                          okTyped = IsWindowEnabled(FindChild(h, u"Button", "OK")) != FALSE;
                                          // The emptying is looked at in the next step, since the
                                          // Backspace arrives only after this one returns.
                                          Type(h, u"");
                                      },
                                      [&](HWND h) {
                                          okEmptied = IsWindowEnabled(FindChild(h, u"Button", "OK")) != FALSE;
                                          // Choosing a type first shows that Cancel discards a
                                          // choice really made: nJobType must be none afterwards,
                                          // not 1.
                                          Press(h, "Backup");
                                          Press(h, "Cancel");
                                      }});
    EXPECT_EQ(IDCANCEL, r);
    EXPECT_TRUE(okTyped);
    EXPECT_FALSE(okEmptied);
    EXPECT_EQ(NER::KR_NEWJOB_NONE, dlg->nJobType);
    EXPECT_TRUE(dlg->sTemplate.IsEmpty());
}

TEST_F(NewJobWizard, TheTemplatesFolderGivesTheThirdTypeWithItsNames) {
    // No folder, then a folder without templates: no third type.
    for (bool bFolder : {false, true}) {
        // Adding the file creates the folder too, so the second pass has a folder whose one file
        // lacks the .krt extension.
        if (bFolder)
            AddTemplateFile("notes.txt");
        CNerRefPtr<CNewJobWizDlg> dlg(new CNewJobWizDlg(false));
        EXPECT_EQ(nullptr, dlg->GetTypeButton(NER::KR_NEWJOB_TEMPLATE)) << bFolder;
        // The combo box exists, empty, even when the type button does not, so it can be asked for
        // its count without a check for null.
        EXPECT_EQ(0, dlg->GetTemplateCombo()->GetItemCount()) << bFolder;
    }
    AddTemplateFile("Photos.krt");
    AddTemplateFile("Work Docs.krt");
    CNerRefPtr<CNewJobWizDlg> dlg(new CNewJobWizDlg(false));
    ASSERT_NE(nullptr, dlg->GetTypeButton(NER::KR_NEWJOB_TEMPLATE));
    NER::CNerUIComboBox* combo = dlg->GetTemplateCombo();
    ASSERT_EQ(2, combo->GetItemCount());
    // Compared as a set because the order in which a folder lists its files is not fixed. The
    // names come without their extension.
    EXPECT_EQ((std::set<std::string>{"Photos", "Work Docs"}),
              (std::set<std::string>{Utf8(combo->GetItem(0)), Utf8(combo->GetItem(1))}));
    // The first template is preselected, so choosing the third type without touching the combo box
    // still gives a template name.
    EXPECT_EQ(0, combo->GetCurSel());
    // The combo box follows the choice of type.
    std::vector<bool> enabled;
    // Called at the start of each step, when the click posted by the step before has been handled.
    auto comboEnabled = [&](HWND h) {
        enabled.push_back(IsWindowEnabled(FindChild(h, u"ComboBox", "")) != FALSE);
    };
    RunWizard(dlg, {[&](HWND h) {
                        comboEnabled(h);
                        Press(h, "From template:");
                    },
                    [&](HWND h) {
                        comboEnabled(h);
                        Press(h, "Backup");
                    },
                    [&](HWND h) {
                        comboEnabled(h);
                        Press(h, "Cancel");
                    }});
    // In order: Synchronize at the start, then "From template:", then Backup.
    EXPECT_EQ((std::vector<bool>{false, true, false}), enabled);
}

TEST_F(NewJobWizard, TheTutorialLinkOpensThePageAndAFailureShowsOneBox) {
    // Made before the wizards and kept for both passes; its calls and its failure text are reset
    // at the top of each pass.
    krguitest::CRecordingStarter starter;
    for (bool bFail : {false, true}) {
        SCOPED_TRACE(bFail ? "failing opener" : "opener");
        starter.m_calls.clear();
        // A text that is not empty makes the opener fail with that text, which must then appear in
        // the box.
        starter.m_sFailure = bFail ? "no browser" : "";
        m_seen.windows.clear();
        CNerRefPtr<CNewJobWizDlg> dlg(new CNewJobWizDlg(false));
        // The link is a text element drawn by the wizard and not a window of its own, so Press
        // cannot find it and a mouse click at its centre is used. The place is worked out inside
        // the step, once the wizard is laid out.
        std::vector<std::function<void(HWND)>> steps = {[&](HWND) {
            const POINT pt = CentreOf(dlg, dlg->GetTutorialLink());
            m_backend.Click(pt.x, pt.y);
        }};
        if (bFail)
            steps.push_back(Box(IDOK));
        steps.push_back(Wizard([this](HWND h, CNewJobWizDlg*) { Press(h, "Cancel"); }));
        EXPECT_EQ(IDCANCEL, RunWizard(dlg, steps));
        // One call in either pass: a failure is not tried again.
        EXPECT_EQ(std::vector<std::string>{"open https://www.korvelan.com/tutorial.html open"},
                  starter.m_calls);
        if (bFail) {
            // The click step is not wrapped in Wizard and records nothing, so the two entries are
            // the box and the wizard that is cancelled after it.
            ASSERT_EQ(2u, m_seen.windows.size());
            EXPECT_NE(std::string::npos, m_seen.windows[0].find("Cannot show web page: no browser"))
                << m_seen.windows[0];
            EXPECT_EQ("wizard", m_seen.windows[1]) << "the wizard stays open";
        }
    }
}

// ---- the flow ----

constexpr const char* kExitQuestion =
    "Are you sure you want to exit Korvelan now?\nPress OK to exit, Korvelan will ask to create a new job "
    "next time.\nPress CANCEL to go back and type the name for a new job.";

// The text may be a part of the box's text, but the entry must start with "box: ", so a wizard
// entry cannot pass for a box.
bool BoxSays(const std::string& seen, const std::string& text) {
    return seen.rfind("box: ", 0) == 0 && seen.find(text) != std::string::npos;
}

// Follows one flow through three windows: the wizard is cancelled, the question is answered with
// Cancel, and the wizard returns and makes a Backup job.
TEST_F(NewJobWizard, OnAnEmptyListCancelAsksToExitAndCancelThereShowsTheWizardAgain) {
    const std::string name = RunFlow({Cancel(), Box(IDCANCEL), Fill(u"Docs", "Backup")});
    EXPECT_EQ("Docs", name);
    ASSERT_EQ(3u, m_seen.windows.size());
    EXPECT_EQ("wizard first", m_seen.windows[0]);
    EXPECT_TRUE(BoxSays(m_seen.windows[1], kExitQuestion)) << m_seen.windows[1];
    EXPECT_EQ("wizard first", m_seen.windows[2]);
    CSyncJobFromList* job = KrSettings().FindJobByName(u"Docs");
    ASSERT_NE(nullptr, job);
    // Direction is 1 for a Backup job and 0 for a Synchronize job. Hidden files are not excluded,
    // as the wizard's description of Backup says.
    EXPECT_EQ(1, job->m_options.Direction);
    EXPECT_FALSE(job->m_options.Filters.ExcludeHidden);
    EXPECT_FALSE(job->m_options.LimitChanges);
    EXPECT_EQ(u"Docs", KrSettings().GetCurrentJobName());
    EXPECT_EQ(std::vector<std::string>{"Docs"}, SavedJobs());
    // Exactly one line, so the list is saved once for one new job.
    EXPECT_EQ(1u, testutil::CountOf(m_log.Text(), "Job List saved: Created Job Docs\n")) << m_log.Text();
    EXPECT_FALSE(m_frame.m_bFirstIdleDone) << "the first-job hints start at the next idle";
}

TEST_F(NewJobWizard, OnAnEmptyListOkToTheExitQuestionClosesTheMainWindow) {
    std::vector<UINT> posted;
    // Records the close of the main window and answers it here, so the window stays alive for the
    // teardown. Closes of other windows are answered too but not recorded.
    NER::gui::test::Handlers()[WM_CLOSE] = [&](HWND h, UINT m, WPARAM, LPARAM, LRESULT& r) {
        if (h == m_frame.m_hWnd)
            posted.push_back(m);
        r = 0;
        return true;
    };
    EXPECT_EQ("", RunFlow({Cancel(), Box(IDOK)}));
    // The close waits in the queue when the flow returns, so it has to be pumped before it can be
    // counted.
    Pump();
    EXPECT_EQ(std::vector<UINT>{WM_CLOSE}, posted);
    EXPECT_EQ(0, KrSettings().GetJobCount());
    EXPECT_FALSE(std::filesystem::exists(Utf8(NER::KrDefaultJobListPath()))) << "nothing saved";
}

TEST_F(NewJobWizard, AQuitReachingTheWizardOnAnEmptyListEndsTheFlowWithoutAQuestion) {
    // The session ends, or the program is told to quit, while the wizard shows: its loop leaves
    // the quit for the main loop, and the flow must not show the wizard or the question again.
    std::function<void(HWND)> quit = Wizard([](HWND, CNewJobWizDlg*) { PostQuitMessage(0); });
    EXPECT_EQ("", RunFlow({quit}));
    // A single entry proves that neither the question nor a second wizard came up.
    EXPECT_EQ(std::vector<std::string>{"wizard first"}, m_seen.windows);
    EXPECT_EQ(0, KrSettings().GetJobCount());
    MSG msg;
    // Also takes the quit out of the queue, so it does not end a message loop that runs later.
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit is left for the main loop";
}

TEST_F(NewJobWizard, WithJobsCancelEndsTheFlowWithoutAQuestion) {
    // One job is enough to make the list non-empty, which gives "wizard" instead of "wizard first"
    // and ends the flow on Cancel.
    jobstest::AddJob(KrSettings(), u"Old");
    // Set beforehand to show that a cancelled flow leaves it alone, whereas making the first job
    // clears it.
    m_frame.m_bFirstIdleDone = true;
    EXPECT_EQ("", RunFlow({Cancel()}));
    EXPECT_EQ(std::vector<std::string>{"wizard"}, m_seen.windows);
    EXPECT_EQ(std::vector<std::string>{"Old"}, jobstest::JobNames(KrSettings()));
    EXPECT_TRUE(m_frame.m_bFirstIdleDone);
}

// Each flow shows the wizard and one box and then ends, with an empty list too. That differs from
// a template that cannot be read, after which the wizard returns when the list is empty.
TEST_F(NewJobWizard, ARefusedNameShowsTheReasonOnceAndMakesNoJob) {
    struct Case {
        const char* what;
        bool withJob;
        std::u16string typed;
        std::string reason;
    };
    const Case cases[] = {
        {"blanks, empty list", false, u"   ", "Job name cannot be empty or longer than 100 characters."},
        {"blanks", true, u"  ", "Job name cannot be empty or longer than 100 characters."},
        {"existing name in another case", true, u"OLD", "Job with such name already exists."},
        {"a forbidden character", true, u"a:b", "Job name cannot contain the following symbols"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KrSettings().DeleteAllJobs();
        if (c.withJob)
            jobstest::AddJob(KrSettings(), u"Old");
        // RunFlow leaves the entries of the case before, which would spoil the count of two.
        m_seen.windows.clear();
        EXPECT_EQ("", RunFlow({Fill(c.typed, ""), Box(IDOK)}));
        ASSERT_EQ(2u, m_seen.windows.size());
        EXPECT_TRUE(BoxSays(m_seen.windows[1], c.reason)) << m_seen.windows[1];
        EXPECT_EQ(c.withJob ? 1 : 0, KrSettings().GetJobCount());
    }
    EXPECT_FALSE(std::filesystem::exists(Utf8(NER::KrDefaultJobListPath()))) << "nothing saved";
}

TEST_F(NewJobWizard, ATemplateGoneSinceItWasListedIsReportedAndTheWizardComesBackOnAnEmptyList) {
    AddTemplateFile("Gone.krt");
    const std::string path = m_profile.ProfilePath("Templates/Gone.krt");
    auto fromGone = Wizard([this, path](HWND h, CNewJobWizDlg*) {
        // The names were listed when the wizard was built, so removing the file now leaves a
        // template that can be chosen but no longer read.
        std::filesystem::remove(path);
        Type(h, u"Docs");
        m_script.then.push_back([this](HWND hLater) {
            Press(hLater, "From template:");
            Press(hLater, "OK");
        });
    });
    // The second wizard is a new one that starts from Synchronize: no type is pressed, and the job
    // made has direction 0.
    const std::string name = RunFlow({fromGone, Box(IDOK), Fill(u"Docs", "")});
    EXPECT_EQ("Docs", name);
    ASSERT_EQ(3u, m_seen.windows.size());
    EXPECT_TRUE(BoxSays(m_seen.windows[1], "Template tic: ")) << m_seen.windows[1];
    EXPECT_EQ("wizard first", m_seen.windows[2]);
    ASSERT_NE(nullptr, KrSettings().FindJobByName(u"Docs"));
    EXPECT_EQ(0, KrSettings().FindJobByName(u"Docs")->m_options.Direction);
}

#ifdef KR_KRCLI_PROGRAM

// The job's record as the job list file holds it, read back from the file, under another name.
std::string SavedRecord(const std::string& listFile, const CStringW& sJob) {
    NER::CKorvelanSettings loaded;
    // Names the file to load, so the same function reads the wizard's list and the one krcli
    // wrote.
    loaded.m_sJobListFile = W(listFile);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NER::LoadJobsGroupsOptions(loaded, false, false, eErr, sErr)) << Utf8(sErr);
    CSyncJobFromList* job = loaded.FindJobByName(sJob);
    if (job == nullptr) {
        // An empty record is returned after the failure is reported; two missing jobs would
        // compare equal, so the caller also checks that the wizard's record is not empty.
        ADD_FAILURE() << "no job " << Utf8(sJob) << " in " << listFile;
        return std::string();
    }
    NER::CJobOptions options = job->m_options;
    // Both records get the same name, so the name cannot make them differ and every other saved
    // option still can.
    options.Name = u"Same";
    // krcli files an account for each side it saves, a side without a folder too (under the key
    // "@" of an empty address); a side without a folder has no account to compare.
    for (KrFolderCoords* side : {&options.Side1, &options.Side2})
        if (side->m_Eff_Conn.m_sUrl.IsEmpty() && side->m_sAcctKeyA == "@")
            side->m_sAcctKeyA.Empty();
    CStringA text;
    NER::CNerStringStream out(&text);
    EXPECT_TRUE(out.Open(false, eErr, sErr));
    EXPECT_TRUE(options.PutTix(out, true, 0, eErr, sErr)) << Utf8(sErr);
    // Closed before the text is read, so that everything written to the stream has reached it.
    out.Close(eErr, sErr);
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

TEST_F(NewJobWizard, AJobOfEachTypeEqualsInTheListFileOneMadeByKrcliButForItsName) {
    // krcli works in a folder of its own inside the test's profile, so its list and the wizard's
    // are separate files.
    korvelantest::KrcliTwin cli(KR_KRCLI_PROGRAM, m_profile.Path("cli"));
    const std::string cliList = m_profile.Path("cli/profile/jobs-groups-options.tic");
    // The template: the options of a job krcli made, without folders, kept as a template file.
    const std::string templSwitches = "/dir=rtol '/exclude=name *.tmp' /limit-changes=30 /detect-moves=yes";
    const layertest::RunResult made = cli.Run("job-new Tmpl " + templSwitches);
    ASSERT_EQ(0, made.status) << made.out;
    {
        NER::CKorvelanSettings loaded;
        loaded.m_sJobListFile = W(cliList);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::LoadJobsGroupsOptions(loaded, false, false, eErr, sErr)) << Utf8(sErr);
        CSyncJobFromList* job = loaded.FindJobByName(u"Tmpl");
        ASSERT_NE(nullptr, job);
        CStringA tic;
        NER::CNerStringStream out(&tic);
        ASSERT_TRUE(out.Open(false, eErr, sErr));
        ASSERT_TRUE(job->m_options.PutTic(out, eErr, sErr)) << Utf8(sErr);
        out.Close(eErr, sErr);
        // Written before the first wizard is built, because a wizard lists the templates when it
        // is constructed.
        AddTemplateFile("Tmpl.krt", std::string(tic.GetString(), static_cast<size_t>(tic.GetLength())));
    }
    struct Case {
        const char16_t* name;
        const char* button;
        // Must be the same name as in cliWords, since the record is looked up by it.
        const char* cliName;
        std::string cliWords;
    };
    // Synchronize is compared with krcli's bare defaults, while Backup needs its switches spelled
    // out. A change to the wizard's defaults for either type has to be matched here.
    const Case cases[] = {
        {u"Wiz Sync", "Synchronize", "CliSync", "job-new CliSync"},
        {u"Wiz Backup", "Backup", "CliBackup",
         "job-new CliBackup /dir=ltor /exclude-hidden=no /exclude-system=no /limit-changes=100 "
         "/copy-create-time=yes"},
        {u"Wiz Template", "From template:", "CliTmpl", "job-new CliTmpl " + templSwitches},
    };
    // The jobs pile up in both lists from case to case, so the names must differ. The first case
    // runs on an empty list and the later ones on a filled one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        const layertest::RunResult r = cli.Run(c.cliWords);
        ASSERT_EQ(0, r.status) << r.out;
        EXPECT_EQ(Utf8(CStringW(c.name)), RunFlow({Fill(c.name, c.button)}));
        const std::string wizard = SavedRecord(Utf8(NER::KrDefaultJobListPath()), c.name);
        EXPECT_FALSE(wizard.empty());
        EXPECT_EQ(SavedRecord(cliList, W(c.cliName)), wizard);
    }
    // The types differ from one another, so the comparison above tells them apart.
    EXPECT_NE(SavedRecord(cliList, u"CliSync"), SavedRecord(cliList, u"CliBackup"));
    EXPECT_NE(SavedRecord(cliList, u"CliBackup"), SavedRecord(cliList, u"CliTmpl"));
}

#endif

} // namespace
