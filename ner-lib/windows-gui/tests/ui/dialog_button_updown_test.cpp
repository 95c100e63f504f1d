// Two control families inside a toolkit dialog, headless: a push button whose click no handler
// takes is its command, so a dialog result id ends the dialog with that id, while a handled
// click keeps the dialog open; an up-down control given its buddy leaves the number the buddy
// shows, also one beyond its 16 bits, and its arrow steps from that number.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "windows-gui/tests/ui/host_test_support.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIControls.h"

namespace NER::gui::test {
namespace {

HWND OwnWindowOf(INerUIElement* p) {
    CNerUIControlNative* n = NerUIControlOf(p);
    return n != nullptr ? n->GetOwnWindow() : nullptr;
}

std::u16string TextOf(HWND h) {
    char16_t buf[256] = {};
    GetWindowTextW(h, buf, 256);
    return buf;
}

class DialogControls : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
    }
    // Runs the dialog modally; each idle of its loop runs the next step; with none left the run
    // ends with 999, a code no case expects.
    INT_PTR Run(CTestDialog* d, std::vector<std::function<void(HWND)>> steps) {
        return RunModalSteps([&] { return d->DoModal(m_owner); }, std::move(steps));
    }

public:
    bool Takes() { return m_bTakes; }

protected:
    HWND m_owner = nullptr;
    bool m_bTakes = false;
};

TEST_F(DialogControls, AnUntakenClickOfAResultIdButtonEndsTheDialogWithIt) {
    struct Case {
        const char* name;
        int id;
        bool takes;
        INT_PTR result;
    };
    const Case cases[] = {
        {"OK not taken", IDOK, false, IDOK},
        {"Yes not taken", IDYES, false, IDYES},
        {"OK taken by its handler", IDOK, true, IDCANCEL},
        {"an id that ends nothing", 1001, false, IDCANCEL},
    };
    for (const Case& c : cases) {
        CNerRefPtr<CTestDialog> d(new CTestDialog());
        auto* button = new CNerUIButton(CNerUITextID(u"Button"));
        button->SetID(c.id);
        button->AddEventHandler(NerUIEvent::Click,
                                new CNerSimpleEventHandlerT<DialogControls>(this, &DialogControls::Takes));
        m_bTakes = c.takes;
        d->GetRootPane()->AddPage(button);
        INT_PTR r = Run(d, {[button](HWND) { SendMessageW(OwnWindowOf(button), BM_CLICK, 0, 0); },
                            [](HWND h) {
                                if (IsWindow(h))
                                    PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
                            }});
        EXPECT_EQ(c.result, r) << c.name;
    }
}

TEST_F(DialogControls, AnUpDownLeavesItsBuddysNumberAndStepsFromIt) {
    struct Case {
        const char16_t* shown;
        const char16_t* afterUp;
    };
    const Case cases[] = {{u"41", u"42"}, {u"-100000", nullptr}, {u"7", u"8"}};
    for (const Case& c : cases) {
        CNerRefPtr<CTestDialog> d(new CTestDialog());
        auto* pane = new CNerUITablePane();
        auto* edit = new CNerUIEdit(c.shown);
        auto* spin = new CNerUIUpDown();
        spin->SetRange(-32768, 32767);
        spin->SetSize(16, 20);
        pane->GetTableBuilder().Add(edit).Add(spin).Done();
        spin->SetBuddy(edit);
        int changes = 0;
        struct Count {
            int* n;
            bool On() {
                ++*n;
                return false;
            }
        } count{&changes};
        edit->AddEventHandler(NerUIEvent::Change, new CNerSimpleEventHandlerT<Count>(&count, &Count::On));
        d->GetRootPane()->AddPage(pane);
        std::u16string atStart, afterUp;
        int changesAtStart = -1;
        Run(d, {[&](HWND h) {
                atStart = TextOf(OwnWindowOf(edit));
                changesAtStart = changes;
                SendMessageW(OwnWindowOf(spin), WM_KEYDOWN, VK_UP, 0);
                SendMessageW(OwnWindowOf(spin), WM_KEYUP, VK_UP, 0);
                afterUp = TextOf(OwnWindowOf(edit));
                PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
            }});
        std::string name(c.shown, c.shown + std::char_traits<char16_t>::length(c.shown));
        EXPECT_EQ(std::u16string(c.shown), atStart) << name << ": the buddy keeps its number";
        EXPECT_EQ(0, changesAtStart) << name << ": the buddy's element heard nothing";
        if (c.afterUp != nullptr)
            EXPECT_EQ(std::u16string(c.afterUp), afterUp) << name << ": the arrow stepped from it";
    }
}

} // namespace
} // namespace NER::gui::test
