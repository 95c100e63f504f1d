// The objects kept for a window: they go with the window's record however the window ended, so
// a later window that comes back under the same handle value (its slot's reuse count wrapped)
// never starts with an earlier window's object.
#include <gtest/gtest.h>

#include <memory>

#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

const int kKey = 0;

enum class End {
    Destroyed, // DestroyWindow, the object not dropped at WM_NCDESTROY
    ShutDown,  // the layer's shutdown frees the window without messages
    SetAfter,  // the object handed over only after the window was destroyed
};

struct Case {
    const char* name;
    End end;
};

class GuiWindowState : public GuiTest, public ::testing::WithParamInterface<Case> {
protected:
    // Makes and destroys windows until one comes back under h; null when none does.
    HWND RemakeUnder(HWND h) {
        // Each round takes the slot the last one freed, so the reuse count wraps within 256 rounds.
        for (int i = 0; i < 600; ++i) {
            HWND n = MakeTop("again");
            if (n == h)
                return n;
            DestroyWindow(n);
        }
        return nullptr;
    }
};

TEST_P(GuiWindowState, ALaterWindowUnderTheSameHandleStartsWithoutTheEarlierObject) {
    HWND first = MakeTop("first");
    ASSERT_NE(nullptr, first);
    auto object = std::make_shared<int>(7);
    std::weak_ptr<int> watch = object;
    switch (GetParam().end) {
    case End::Destroyed:
        NerSetWindowState(first, &kKey, std::move(object));
        ASSERT_EQ(7, *NerWindowState<int>(first, &kKey));
        DestroyWindow(first);
        break;
    case End::ShutDown:
        NerSetWindowState(first, &kKey, std::move(object));
        ASSERT_EQ(7, *NerWindowState<int>(first, &kKey));
        NerGuiShutdown();
        ASSERT_TRUE(NerGuiInitialize(&m_backend));
        break;
    case End::SetAfter:
        DestroyWindow(first);
        NerSetWindowState(first, &kKey, std::move(object));
        break;
    }
    ASSERT_FALSE(IsWindow(first));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(nullptr, NerGetWindowState(first, &kKey));
    // A layer started again begins a new handle table: whether a value comes back there depends
    // on what the start makes, so only a destroyed window's handle is waited for.
    if (GetParam().end == End::ShutDown)
        return;

    HWND later = RemakeUnder(first);
    ASSERT_EQ(first, later);
    EXPECT_EQ(nullptr, NerGetWindowState(later, &kKey));
}

INSTANTIATE_TEST_SUITE_P(Ends, GuiWindowState,
                         ::testing::Values(Case{"Destroyed", End::Destroyed},
                                           Case{"ShutDown", End::ShutDown},
                                           Case{"SetAfter", End::SetAfter}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace NER::gui::test
