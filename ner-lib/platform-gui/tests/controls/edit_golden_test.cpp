// The edit controls drawn in each state, one below the other, against a golden PNG
// (tools/refresh-gui-goldens rewrites it): plain, focused with a selection, read-only,
// disabled, password, cue banner, wrapped multi-line, and a rich edit with colour and weight.
#include <gtest/gtest.h>

#include "platform-gui/tests/controls/edit_fixture.h"
#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/golden.h"

namespace NER::gui::test {
namespace {

// Paints one edit for each listed state into an off-screen canvas and stacks the pictures in a
// single sheet, which is compared with the golden file once at the end. Every edit lives for one
// turn of the loop: made, put in its state, pumped, painted, copied and destroyed. Changing the
// order, height or number of states therefore moves pixels in the whole sheet below that point.
constexpr int kWidth = 200;

// The height in pixels serves both the edit and its strip of the sheet. The set step runs after
// creation and before painting, for what a style alone can't express.
struct State {
    const char* name;
    DWORD style;
    const char16_t* text;
    int height;
    std::function<void(EditTest&)> set;
    const char16_t* cls = u"Edit";
};

class EditGolden : public EditTest {};

TEST_F(EditGolden, EveryStateDrawsAsItsGoldenFile) {
    const std::vector<State> states{
        {"plain", ES_AUTOHSCROLL, u"Plain text", 20, [](EditTest&) {}},
        {"focused with a selection", ES_AUTOHSCROLL, u"Selected words", 20,
         [](EditTest& t) {
             SetFocus(t.m_edit);
             // Positions 0 to 8 cover "Selected" and leave the second word plain.
             SendMessageW(t.m_edit, EM_SETSEL, 0, 8);
         }},
        {"read-only", ES_AUTOHSCROLL | ES_READONLY, u"Read only", 20, [](EditTest&) {}},
        {"disabled", ES_AUTOHSCROLL | WS_DISABLED, u"Disabled", 20, [](EditTest&) {}},
        {"password", ES_AUTOHSCROLL | ES_PASSWORD, u"secret", 20, [](EditTest&) {}},
        {"cue banner", ES_AUTOHSCROLL, u"", 20,
         [](EditTest& t) {
             // A wParam of 0 shows the cue only while the edit lacks the focus, which this state
             // never gives it.
             SendMessageW(t.m_edit, EM_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(u"Search"));
         }},
        {"focused caret", ES_AUTOHSCROLL, u"Caret", 20,
         [](EditTest& t) {
             SetFocus(t.m_edit);
             // Equal ends select nothing and put the caret after "Car".
             SendMessageW(t.m_edit, EM_SETSEL, 3, 3);
         }},
        {"wrapped", ES_MULTILINE | ES_AUTOVSCROLL, u"A multi-line edit wraps its words at the edge.", 48,
         [](EditTest&) {}},
        {"rich", ES_MULTILINE | ES_AUTOVSCROLL, u"Red and bold", 20,
         [](EditTest& t) {
             CHARFORMAT2W cf{};
             cf.cbSize = sizeof cf;
             cf.dwMask = CFM_COLOR;
             cf.crTextColor = RGB(200, 0, 0);
             // The end is exclusive: 0 to 3 is "Red", and 8 to 12 below is "bold".
             CHARRANGE red{0, 3};
             SendMessageW(t.m_edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&red));
             SendMessageW(t.m_edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
             // The mask now names only the weight, so the colour still held in the structure is
             // ignored and "bold" keeps its own.
             cf.dwMask = CFM_BOLD;
             cf.dwEffects = CFE_BOLD;
             CHARRANGE bold{8, 12};
             SendMessageW(t.m_edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&bold));
             SendMessageW(t.m_edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
             // Empties the selection, so that no highlight covers the formatted words.
             CHARRANGE none{0, 0};
             SendMessageW(t.m_edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&none));
         },
         u"RichEdit20W"},
    };
    // Each strip is followed by two spare rows: eight states of 20 and one of 48 give 208, plus 18
    // makes 226.
    int total = 0;
    for (const State& s : states)
        total += s.height + 2;
    NerImage sheet;
    sheet.width = kWidth;
    sheet.height = total;
    // The opaque grey stays visible in the spare rows, as the copy below writes only each edit's
    // own height.
    sheet.argb.assign(static_cast<size_t>(kWidth) * total, 0xFF808080u);
    int y = 0;
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        MakeEdit(s.style & ~WS_DISABLED, s.text, RECT{10, 10, 10 + kWidth, 10 + s.height}, s.cls);
        if (s.style & WS_DISABLED)
            EnableWindow(m_edit, FALSE);
        s.set(*this);
        Pump();
        CanvasDc canvas(kWidth, s.height);
        // The message is sent, not posted, so the canvas is complete when the copy starts.
        SendMessageW(m_edit, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT);
        // The alpha byte is forced to opaque, so whatever the drawing left there can't affect the
        // comparison. The second state starts at y = 22, which is index 4400 in the sheet.
        for (int row = 0; row < s.height; ++row)
            for (int x = 0; x < kWidth; ++x)
                sheet.argb[static_cast<size_t>(y + row) * kWidth + x] = canvas.At(x, row) | 0xFF000000u;
        y += s.height + 2;
        // Takes the focus off the edit before it is destroyed, so the next state starts unfocused
        // unless it asks otherwise.
        SetFocus(m_top);
        DestroyWindow(m_edit);
    }
    ExpectGoldenPng("ner-lib/platform-gui/tests/controls/data", "edit-states.png", sheet);
}

} // namespace
} // namespace NER::gui::test
