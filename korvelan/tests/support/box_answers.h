// The boxes the main window's commands show, answered at once: the owner of a modal box hears
// WM_ENTERIDLE while the box waits, and the test's handler records the box's texts and ends it.
//
// Threads: the test's thread, which is the UI thread.
#pragma once

#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace korvelantest {

// The texts of a box's children, one line each; the box's "\r\n" line breaks as "\n".
inline std::string BoxText(HWND hBox) {
    std::string text;
    for (HWND c = GetWindow(hBox, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char16_t buf[1024] = {};
        GetWindowTextW(c, buf, 1024);
        text += jobstest::Utf8(CStringW(buf)) + "\n";
    }
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

// From now on every box is answered with the answer, its text appended to the list (which
// must outlive the handler).
inline void AnswerBoxes(std::vector<std::string>& boxes, int nAnswer) {
    NER::gui::test::Handlers()[WM_ENTERIDLE] = [&boxes, nAnswer](HWND, UINT, WPARAM wp, LPARAM lp,
                                                                 LRESULT& r) {
        r = 0;
        if (wp != MSGF_DIALOGBOX)
            return true;
        HWND hBox = reinterpret_cast<HWND>(lp);
        boxes.push_back(BoxText(hBox));
        EndDialog(hBox, nAnswer);
        return true;
    };
}

} // namespace korvelantest
