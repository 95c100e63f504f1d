// The import's result table on an X server (tools/with-xvfb starts one for the suite): what
// import -window shows of it equals the headless backend's rendering of the same table.
// KR_X11_IMPORT_RESULT_SHOT=<file.png> keeps the screenshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "korvelan/main-program/import-result-dialog.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

// Shows one and the same result table modally under whichever backend is initialized, so that the
// test can run it twice, headless and then on the X server, and compare the pixels of the two.
class X11ImportResultDialog : public X11Test {
protected:
    // The callback gets the dialog at its idles and returns false to be called again, true once it
    // has what it needs; the result is then 1, the value of IDOK.
    INT_PTR RunDialog(std::function<bool(HWND)> atIdle) {
        RegisterClass(u"KrX11Owner");
        HWND owner = CreateWindowExW(0, u"KrX11Owner", u"owner", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                     nullptr, nullptr, nullptr);
        KrImportResults results;
        results[CStringW(u"JOB Docs")] = u"OK";
        results[CStringW(u"JOB Photos")] = u"SKIP: job with such name already exists";
        results[CStringW(u"GROUP x:y")] = u"FAIL: Group name cannot contain the following symbols";
        CNerRefPtr<CImportResultDlg> dlg(new CImportResultDlg(results));
        INT_PTR result = 0;
        {
            // The block ends the step before the owner is destroyed and the remaining messages are
            // pumped.
            ModalIdleStep step(std::move(atIdle), IDOK);
            result = dlg->DoModal(owner);
        }
        DestroyWindow(owner);
        Pump();
        return result;
    }
};

TEST_F(X11ImportResultDialog, TheTableOnTheScreenIsItsHeadlessRendering) {
    // The fixture's own layer makes way for the headless backend and is opened again only after
    // NerGuiShutdown.
    CloseLayer();
    std::string headless;
    int width = 0;
    {
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        EXPECT_EQ(1, RunDialog([&](HWND dialog) {
                      // Pending painting is done now, so that the pixels read next are complete.
                      UpdateWindow(dialog);
                      headless = RgbOf(SurfaceOfTop(dialog, backend.GetSurfaceIds()), width);
                      return true;
                  }));
        NerGuiShutdown();
    }
    ASSERT_FALSE(headless.empty()) << "the headless table showed";

    OpenLayer(true);
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1270 1010").status);
    std::string screen;
    ::Window shown = 0;
    SettleWatch watch;
    int idles = 0;
    EXPECT_EQ(1, RunDialog([&](HWND dialog) {
                  shown = m_backend->GetSurfaceWindow(SurfaceOfTop(dialog, m_backend->GetSurfaceIds()));
                  // Only unsettled rounds count: the 2999th still returns false, the 3000th goes
                  // on to the screenshot, so a window that never settles ends in a comparison and
                  // not in an endless modal loop.
                  if (!SettledRound(shown, watch) && ++idles < 3000)
                      return false;
                  screen = ScreenRgbOf(shown);
                  if (const char* keep = std::getenv("KR_X11_IMPORT_RESULT_SHOT"))
                      RunCommand("import -window " + std::to_string(shown) + " " + keep);
                  return true;
              }));
    ASSERT_FALSE(screen.empty()) << "the table was read off the screen";
    EXPECT_EQ("", Difference(headless, screen, width)) << "the table on the screen";
}

} // namespace
} // namespace NER::gui::test
