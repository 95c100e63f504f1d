// The desktop's close requests of the stop sequence over the headless window layer: a main
// window of a class gets WM_CLOSE with wParam 16; one that keeps standing gets nine requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr-runner/runner/stop-uninstall.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace {

using NER::gui::test::Handlers;

class CloseRequests : public NER::gui::test::GuiTest {};

TEST_F(CloseRequests, EachWindowOfTheClassIsAskedWithSixteenAndAStubbornOneNineTimes) {
    struct Case {
        bool closes;
        size_t requests;
        bool standing;
    };
    for (const Case c : {Case{true, 1, false}, Case{false, 9, true}}) {
        SCOPED_TRACE(c.closes);
        std::vector<WPARAM> requests;
        Handlers()[WM_CLOSE] = [&](HWND h, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            requests.push_back(wp);
            if (c.closes)
                DestroyWindow(h);
            r = 0;
            return true;
        };
        HWND h = MakeTop("runner", WS_OVERLAPPEDWINDOW, {0, 0, 100, 100}, u"korvelan runner");
        ASSERT_NE(nullptr, h);
        CStringW sErr;
        EXPECT_TRUE(NER::KrCloseWindowsOfClass(u"korvelan runner", u"Korvelan Runner", sErr));
        EXPECT_EQ(std::vector<WPARAM>(c.requests, 16), requests);
        EXPECT_EQ(c.standing, IsWindow(h) != FALSE);
        if (IsWindow(h))
            DestroyWindow(h);
        Handlers().erase(WM_CLOSE);
    }
    // No window of a class: nothing is sent and nothing fails.
    CStringW sErr;
    EXPECT_TRUE(NER::KrCloseWindowsOfClass(u"{B26B00DA-2E5D-4CF2-83C5-911198C0F010}", u"Korvelan Log Viewer", sErr));
}

} // namespace
