// The About box on an X server (tools/with-xvfb starts one for the suite): a click by xdotool on
// "Click to copy" puts the info text, CR LF line ends and all, on the CLIPBOARD selection,
// where xclip reads it as UTF-8; and the screen shows the box as the headless backend renders
// it, pixel for pixel (the screenshot goes to $KR_TEST_SHOTS when it is set).
#include <gtest/gtest.h>

#include <string>

#include "krfilesys-gui/main-program/kr-about-dlg.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

constexpr char16_t kInfo[] = u"/opt/korvelan/korvelan\r\nVer. 10.8.3.3 x64, Built: Jan  1 2026  10:00:00\r\n"
                             u"Elevated process\r\nDebian GNU/Linux 12 (bookworm) \u2013 test\r\n";
constexpr char kInfoUtf8[] = "/opt/korvelan/korvelan\r\nVer. 10.8.3.3 x64, Built: Jan  1 2026  10:00:00\r\n"
                             "Elevated process\r\nDebian GNU/Linux 12 (bookworm) \xE2\x80\x93 test\r\n";

// The box as Help -> About shows it, with an info text that does not change from run to run.
class CShownAbout : public CKrAboutDlg {
public:
    CShownAbout() : CKrAboutDlg(u"", u"", u"", kInfo) {}
};

class X11AboutDlg : public X11DialogTest {
public:
    void SetUp() override {
        X11DialogTest::SetUp();
        KrSetAboutResourcesForTesting(&m_resources);
    }
    void TearDown() override {
        KrSetAboutResourcesForTesting(nullptr);
        X11DialogTest::TearDown();
    }

protected:
    NerResMgr m_resources{CStringW(KR_SOURCE_ROOT "/korvelan/resources"), CStringW()};
};

TEST_F(X11AboutDlg, ClickToCopyPutsTheInfoTextOnTheClipboardForXclip) {
    HWND owner = nullptr, h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* dlg = OpenOnScreen<CShownAbout>(owner, h, surface, window);
    ASSERT_NE(nullptr, dlg);
    ASSERT_TRUE(WaitSettled(window, {}));
    const CNerUIRect link = dlg->m_pCopyLink->GetRect();
    POINT at{(link.left + link.right) / 2, (link.top + link.bottom) / 2};
    ClientToScreen(h, &at);
    CommandResult click =
        RunServing("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1");
    ASSERT_EQ(0, click.status) << click.out;
    ASSERT_TRUE(WaitFor([] { return IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE; }));
    CommandResult text = RunServing("xclip -o -selection clipboard");
    EXPECT_EQ(0, text.status);
    EXPECT_EQ(kInfoUtf8, text.out);
    CommandResult name = RunServing("xprop -id " + Hex(window) + " WM_NAME");
    EXPECT_NE(std::string::npos, name.out.find("About Korvelan")) << name.out;
    EXPECT_TRUE(IsWindow(h)) << "copying leaves the box open";
    CloseOnScreen(dlg, h, owner);
}

TEST_F(X11AboutDlg, TheScreenShowsTheBoxAsTheHeadlessBackendRendersIt) {
    ExpectDialogAsHeadless<CShownAbout>("about-dlg.png");
}

} // namespace
} // namespace NER::gui::test
