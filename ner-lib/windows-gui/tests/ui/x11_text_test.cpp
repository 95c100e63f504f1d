// A padded text that wraps, in a window on an X server (tools/with-xvfb starts one for the
// suite): its lines are broken inside its padding and all of them show there, in the fonts the
// X server's session renders, and the window shows exactly as the headless backend renders it.
#include <gtest/gtest.h>

#include "platform-x11/tests/support/x11_test_util.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER::gui::test {
namespace {

const char16_t kNote[] = u"A padded note that wraps over some lines of the narrow column it is laid out in, "
                         u"down to its last word";

// Paddings of the note: left, top, right, bottom.
constexpr int kLeft = 7, kTop = 5, kRight = 9, kBottom = 11;

// The note on white in black, and a line below it, on a grey page 160 pixels wide.
class CPaddedNoteWindow : public CNerUIWindowT<CPaddedNoteWindow> {
public:
    explicit CPaddedNoteWindow(int wrap) {
        auto* page = new CNerUITablePane;
        page->SetProperty(NerUIProp::BackgroundColor, 0xC0C0C0);
        m_pNote = new CNerUIText(CStringW(kNote));
        m_pNote->SetProperty(NerUIProp::FontSize, -12);
        m_pNote->SetProperty(NerUIProp::Multiline, true);
        m_pNote->SetProperty(wrap, true);
        m_pNote->SetProperty(NerUIProp::BackgroundColor, 0xFFFFFF);
        m_pNote->SetProperty(NerUIProp::ForegroundColor, 0x000000);
        m_pNote->SetPadding(kLeft, kTop, kRight, kBottom);
        m_pBelow = new CNerUIText(CStringW(u"below"));
        page->GetTableBuilder().AddRow(m_pNote).FillWidth().AddRow(m_pBelow).FillWidth().Done();
        GetRootPane()->AddPage(page);
    }
    CNerUIText* m_pNote = nullptr;
    CNerUIText* m_pBelow = nullptr;
};

class X11TextLaidOut : public X11AsHeadlessWesternTest {};

// The rows of the note's rectangle that hold ink (a pixel darker than the white and the grey).
struct Ink {
    int top = -1, bottom = -1, left = -1, right = -1; // the box of the ink, -1 for none
};
Ink InkIn(const std::string& rgb, int width, const CNerUIRect& r) {
    Ink ink;
    const int height = width > 0 ? static_cast<int>(rgb.size() / 3 / static_cast<size_t>(width)) : 0;
    for (int y = std::max(0, r.top); y < std::min(height, r.bottom); ++y) {
        for (int x = std::max(0, r.left); x < std::min(width, r.right); ++x) {
            const size_t at = (static_cast<size_t>(y) * width + x) * 3;
            const int sum = static_cast<uint8_t>(rgb[at]) + static_cast<uint8_t>(rgb[at + 1]) +
                            static_cast<uint8_t>(rgb[at + 2]);
            if (sum >= 3 * 128)
                continue;
            ink.top = ink.top < 0 ? y : std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y + 1);
            ink.left = ink.left < 0 ? x : std::min(ink.left, x);
            ink.right = std::max(ink.right, x + 1);
        }
    }
    return ink;
}

// Laid out narrower than its text, the note is as high as its lines at the width inside its
// padding plus the padding, its ink lies inside the padding, its last line shows above the
// padding's foot, and the window on the screen equals its headless rendering.
TEST_F(X11TextLaidOut, APaddedWrappingTextShowsAllItsLinesInsideItsPadding) {
    struct Case {
        const char* name;
        int wrap;
        bool charWrap;
    };
    const Case cases[] = {
        {"words", NerUIProp::WordWrap, false},
        {"characters", NerUIProp::CharWrap, true},
    };
    const RECT place{100, 100, 260, 500};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectWindowAsHeadless([&c] { return new CPaddedNoteWindow(c.wrap); }, place, u"padded note",
                               std::string("padded-note-") + c.name + ".png");

        auto* w = new CPaddedNoteWindow(c.wrap);
        w->AddRef();
        auto before = m_backend->GetSurfaceIds();
        RECT r0 = place;
        HWND h = w->Create(nullptr, &r0, u"padded note", WS_POPUP | WS_VISIBLE);
        ASSERT_NE(nullptr, h);
        const NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
        const ::Window window = m_backend->GetSurfaceWindow(surface);
        WaitQuiet(window);

        const CNerUIRect r = w->m_pNote->GetRect();
        ASSERT_EQ(160, r.Width());
        const int inner = r.Width() - kLeft - kRight;
        const HFONT font = w->m_pNote->GetFont();
        const int line = GetTextHeightForWidth(font, CStringW(u"A"), SIZE{inner, 0}, c.charWrap);
        const int need = GetTextHeightForWidth(font, CStringW(kNote), SIZE{inner, 0}, c.charWrap);
        ASSERT_GT(line, 0);
        ASSERT_GT(need, 3 * line) << "more than three lines";
        EXPECT_EQ(kTop + need + kBottom, r.Height()) << "its lines and its padding";
        EXPECT_LE(r.bottom, w->m_pBelow->GetRect().top) << "the text below starts under it";

        const std::string screen = ScreenRgbOf(window);
        ASSERT_FALSE(screen.empty()) << "the window was read off the screen";
        const Ink ink = InkIn(screen, r0.right - r0.left, r);
        ASSERT_GE(ink.top, 0) << "the note shows";
        EXPECT_GE(ink.left, r.left + kLeft - 1) << "inside the left padding";
        EXPECT_LE(ink.right, r.right - kRight + 1) << "inside the right padding";
        EXPECT_GE(ink.top, r.top + kTop) << "below the top padding";
        EXPECT_LE(ink.bottom, r.bottom - kBottom) << "above the foot's padding";
        EXPECT_GT(ink.bottom, r.bottom - kBottom - line) << "the last line shows in the last line's place";
        DestroyWindow(h);
        Pump();
        w->Release();
    }
}

} // namespace
} // namespace NER::gui::test
