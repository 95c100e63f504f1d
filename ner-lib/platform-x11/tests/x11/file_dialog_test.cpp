// The file dialog on an X server (tools/with-xvfb starts one for the suite): what import -window
// shows of it equals the headless backend's rendering of the same dialog over the same folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

const std::string kFolder = "/tmp/kr-x11-file-dialog";

class X11FileDialog : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        std::system(("rm -rf " + kFolder).c_str());
        ::mkdir(kFolder.c_str(), 0755);
        ::mkdir((kFolder + "/Pictures").c_str(), 0755);
        for (const char* f : {"notes.txt", "photo.png", "backup.tar.gz"})
            std::ofstream(kFolder + "/" + f) << "x";
    }
    void TearDown() override {
        std::system(("rm -rf " + kFolder).c_str());
        X11Test::TearDown();
    }
    // Runs the open dialog over the folder on whichever backend the layer has, the idle step
    // deciding when it has seen enough.
    void RunDialog(std::function<bool(HWND)> atIdle) {
        RegisterClass(u"KrX11Owner");
        HWND owner = CreateWindowExW(0, u"KrX11Owner", u"owner", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                     nullptr, nullptr, nullptr);
        std::u16string folder(kFolder.begin(), kFolder.end());
        std::u16string buffer(1024, u'\0');
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = owner;
        ofn.lpstrFile = buffer.data();
        ofn.nMaxFile = 1024;
        ofn.lpstrFilter = u"All files\0*.*\0";
        ofn.lpstrInitialDir = folder.c_str();
        {
            ModalIdleStep step(std::move(atIdle), IDCANCEL);
            EXPECT_FALSE(GetOpenFileNameW(&ofn));
        }
        DestroyWindow(owner);
        Pump();
    }
};

TEST_F(X11FileDialog, TheDialogOnTheScreenIsItsHeadlessRendering) {
    CloseLayer();
    std::string headless;
    int width = 0;
    {
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        RunDialog([&](HWND dialog) {
            headless = RgbOf(SurfaceOfTop(dialog, backend.GetSurfaceIds()), width);
            return true;
        });
        NerGuiShutdown();
    }
    ASSERT_FALSE(headless.empty()) << "the headless dialog showed";

    OpenLayer(true);
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1270 1010").status);
    std::string buffer, screen;
    int bufferWidth = 0;
    SettleWatch watch;
    int idles = 0;
    RunDialog([&](HWND dialog) {
        NerSurfaceId surface = SurfaceOfTop(dialog, m_backend->GetSurfaceIds());
        ::Window window = m_backend->GetSurfaceWindow(surface);
        // Shown, given the keyboard (its caption drawn active, as headless), done presenting.
        if (!SettledRound(window, watch) && ++idles < 3000)
            return false;
        buffer = RgbOf(surface, bufferWidth);
        screen = ScreenRgbOf(window);
        return true;
    });
    ASSERT_FALSE(screen.empty()) << "the dialog was read off the screen";
    EXPECT_EQ(width, bufferWidth);
    EXPECT_EQ("", Difference(headless, buffer, width)) << "the X11 dialog's buffer";
    EXPECT_EQ("", Difference(headless, screen, width)) << "the X11 dialog on the screen";
}

} // namespace
} // namespace NER::gui::test
