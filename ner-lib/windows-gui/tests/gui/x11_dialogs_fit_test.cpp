// The fields wizard on an X server (tools/with-xvfb starts one for the suite): its hidden fields
// and its note, in a group across both columns of the page, shown while the wizard is on the
// screen; the wizard grows downward to hold them, the note is as high as all its lines at the
// width it gets, its last line shows on the screen, and the wizard shows as the headless backend
// renders it after the same change.
#include <gtest/gtest.h>

#include <string>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/gui/fields_wizard_support.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUIPageScroller.h"

namespace NER::gui::test {

// Four fields, the last two and the note hidden at first.
class CGrowingFieldsWizard : public CFieldsWizard {
public:
    CGrowingFieldsWizard() : CFieldsWizard(4, 2) {}
};

namespace {

using X11DialogsFit = X11DialogTest;

// The lowest row of the rectangle (window pixels) that holds ink, a pixel darker than the
// dialog's face; -1 for none.
int LowestInk(const std::string& rgb, int width, const RECT& r) {
    const int height = width > 0 ? static_cast<int>(rgb.size() / 3 / static_cast<size_t>(width)) : 0;
    for (int y = std::min<int>(height, r.bottom) - 1; y >= std::max<int>(0, r.top); --y) {
        for (int x = std::max<int>(0, r.left); x < std::min<int>(width, r.right); ++x) {
            const size_t at = (static_cast<size_t>(y) * width + x) * 3;
            if (static_cast<uint8_t>(rgb[at]) + static_cast<uint8_t>(rgb[at + 1]) +
                    static_cast<uint8_t>(rgb[at + 2]) <
                3 * 128)
                return y;
        }
    }
    return -1;
}

TEST_F(X11DialogsFit, AWizardGrowsWithItsPageAndItsNoteShowsAllItsLines) {
    const auto showAll = [](CGrowingFieldsWizard* wizard) { wizard->m_pFields->ShowAll(); };
    int width = 0;
    const std::string headless = HeadlessRendering<CGrowingFieldsWizard>(
        width, std::function<void(CNerHeadlessBackend&, CGrowingFieldsWizard*)>(
                   [&](CNerHeadlessBackend& backend, CGrowingFieldsWizard* wizard) {
                       showAll(wizard);
                       for (int i = 0; i < 4; ++i) {
                           backend.AdvanceClock(50);
                           Pump();
                       }
                   }));
    ASSERT_FALSE(headless.empty()) << "the headless wizard showed";
    OpenLayer(true);

    HWND owner = nullptr, h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    CGrowingFieldsWizard* wizard = OpenOnScreen<CGrowingFieldsWizard>(owner, h, surface, window);
    ASSERT_NE(nullptr, wizard);
    ASSERT_TRUE(WaitSettled(window, {}));
    RECT before{}, after{};
    GetWindowRect(h, &before);
    showAll(wizard);
    const auto place = [&] {
        GetWindowRect(h, &after);
        return std::to_string(after.left) + "," + std::to_string(after.top) + "," + std::to_string(after.right) +
               "," + std::to_string(after.bottom);
    };
    ASSERT_TRUE(StandsStill(place));
    EXPECT_GT(after.bottom - after.top, before.bottom - before.top) << "it grows to hold the page";
    EXPECT_EQ(before.top, after.top) << "it grows downward";

    CNerUIText* note = wizard->m_pFields->m_pNote;
    const CNerUIRect r = note->GetRect();
    const int line = GetTextHeightForWidth(note->GetFont(), CStringW(u"A"), SIZE{r.Width(), 0}, false);
    const int lines = GetTextHeightForWidth(note->GetFont(), note->GetText(), SIZE{r.Width(), 0}, false);
    ASSERT_GT(line, 0);
    EXPECT_GE(lines, 3 * line) << "the note wraps over more than two lines";
    EXPECT_EQ(lines, r.Height()) << "the note is as high as its lines at its width";
    CNerUIPageScroller* scroller = wizard->Scroller();
    EXPECT_FALSE(scroller->IsScrolling()) << "the screen holds the whole page";

    // The note's last line on the screen: ink in the last line's place, inside the scroller.
    const RECT shown = NerUIElementScreenRect(note);
    RECT view{};
    ASSERT_TRUE(GetWindowRect(scroller->GetOwnWindow(), &view));
    EXPECT_GE(shown.top, view.top);
    EXPECT_LE(shown.bottom, view.bottom) << "the note lies inside the page's view";
    const std::string screen = ScreenRgbOf(window);
    const int windowWidth = after.right - after.left;
    ASSERT_EQ(screen.size(), static_cast<size_t>(windowWidth) * (after.bottom - after.top) * 3)
        << "the window read off the screen whole";
    const RECT inWindow{shown.left - after.left, shown.top - after.top, shown.right - after.left,
                        shown.bottom - after.top};
    EXPECT_GE(LowestInk(screen, windowWidth, inWindow), inWindow.bottom - line) << "its last line shows";

    Shoot(window, "dialogs-fit-growing-note.png");
    ExpectSettlesAsHeadless(surface, window, headless, width);
    CloseOnScreen(wizard, h, owner);
}

} // namespace
} // namespace NER::gui::test
