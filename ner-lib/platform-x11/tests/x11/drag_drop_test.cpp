// XDND between two of our processes on a real X server, driven by xdotool: the source's drag
// reaches the other process's drop target, which reads the text and the file list through
// XdndSelection; the source hears the effect.
#include <gtest/gtest.h>

#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

class X11DragDrop : public X11Test {};

TEST_F(X11DragDrop, ADragBetweenTwoOfOurProcessesDeliversTextAndFiles) {
    const std::string peer = KR_X11_DRAG_PEER;
    auto target = RunBeside(peer + " target 600 100");
    auto source = RunBeside(peer + " source 100 100");
    CommandResult found = RunServing("xdotool search --sync --name kr-drag-target && "
                                     "xdotool search --sync --name kr-drag-source");
    ASSERT_EQ(0, found.status) << found.out;
    CommandResult drag =
        RunServing("xdotool mousemove 200 200 sleep 0.3 mousedown 1 sleep 0.3 mousemove 300 200 sleep 0.3 "
                   "mousemove 650 150 sleep 0.3 mousemove 660 160 sleep 0.5 mouseup 1");
    ASSERT_EQ(0, drag.status) << drag.out;
    ASSERT_TRUE(WaitFor(
        [&]() { return target.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 40000));
    ASSERT_TRUE(WaitFor(
        [&]() { return source.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 40000));
    CommandResult t = target.get(), s = source.get();
    EXPECT_EQ(0, t.status) << t.out;
    EXPECT_NE(std::string::npos, t.out.find("text: dragged t\xC3\xA9xt\n")) << t.out;
    EXPECT_NE(std::string::npos, t.out.find("files: /tmp/dragged one|/tmp/t\xC3\xA9o\n")) << t.out;
    EXPECT_EQ(0, s.status) << s.out;
    EXPECT_NE(std::string::npos, s.out.find("result drop effect 1")) << s.out;
}

} // namespace
} // namespace NER::gui::test
