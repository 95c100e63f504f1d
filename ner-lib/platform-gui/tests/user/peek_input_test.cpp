// Looking at waiting input without taking it: the message loops of the dialog manager peek
// with PM_NOREMOVE before they wait.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Injects a key press and a button press through the headless backend and peeks at each twice,
// first with PM_NOREMOVE and then with PM_REMOVE. The second peek must find the same message,
// which shows that the first one left it queued.
class GuiPeekInput : public GuiTest {};

TEST_F(GuiPeekInput, AWaitingKeyOrClickIsSeenAndStaysQueued) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Pump();
    struct Row {
        const char* name;
        void (*inject)(CNerHeadlessBackend&);
        UINT message;
    };
    const Row rows[] = {
        {"key", [](CNerHeadlessBackend& b) { b.Key('A', true, u"a"); }, WM_KEYDOWN},
        {"button", [](CNerHeadlessBackend& b) { b.MouseButton(NerMouseButton::Left, true); }, WM_LBUTTONDOWN},
    };
    SetFocus(a);
    m_backend.MouseMove(300, 300);
    // Takes what the focus change and the mouse move left waiting. The peeks below use no filter,
    // so such a leftover would be seen in place of the injected input.
    Pump();
    for (const Row& row : rows) {
        row.inject(m_backend);
        MSG msg{};
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) << row.name;
        EXPECT_EQ(row.message, msg.message) << row.name;
        MSG again{};
        ASSERT_TRUE(PeekMessageW(&again, nullptr, 0, 0, PM_REMOVE)) << row.name;
        EXPECT_EQ(row.message, again.message) << row.name;
        // Empties the queue between the rows, so that the button row does not meet anything from
        // the key row.
        Pump();
    }
    m_backend.Key('A', false);
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    DestroyWindow(a);
}

} // namespace
} // namespace NER::gui::test
