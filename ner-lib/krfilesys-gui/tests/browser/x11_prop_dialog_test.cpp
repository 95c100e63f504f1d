// The item properties dialog on an X server (tools/with-xvfb starts one for the suite): a click
// by xdotool on Copy puts the text, as it came and with the URL password masked, on the
// CLIPBOARD selection, where xclip reads it as UTF-8; and the screen shows the dialog as the
// headless backend renders it, pixel for pixel.
#include <gtest/gtest.h>

#include <string>

#include "krfilesys-gui/browser/fs-prop-dialog.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

constexpr char16_t kReport[] = u"Path: sftp://bob:Pw-s3cret-Zq@files.example/home/bob/r\u00E9sum\u00E9.txt\n"
                               u"Type: File\n"
                               u"Size: 10\n";
constexpr char kCopied[] = "Path: sftp://bob:***@files.example/home/bob/r\xC3\xA9sum\xC3\xA9.txt\n"
                           "Type: File\n"
                           "Size: 10\n";

class CShownProps : public CGenericPropDialog {
public:
    CShownProps() : CGenericPropDialog(u"r\u00E9sum\u00E9.txt", kReport) {}
};

class X11PropDialog : public X11DialogTest {};

TEST_F(X11PropDialog, CopyPutsTheTextOnTheClipboardForXclip) {
    HWND owner = nullptr, h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* dlg = OpenOnScreen<CShownProps>(owner, h, surface, window);
    ASSERT_NE(nullptr, dlg);
    ASSERT_TRUE(WaitSettled(window, {}));
    RECT copy{};
    GetWindowRect(dlg->GetCopyButton()->GetOwnWindow(), &copy);
    CommandResult click = RunServing("xdotool mousemove " + std::to_string((copy.left + copy.right) / 2) +
                                     " " + std::to_string((copy.top + copy.bottom) / 2) + " click 1");
    ASSERT_EQ(0, click.status) << click.out;
    ASSERT_TRUE(WaitFor([] { return IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE; }));
    CommandResult text = RunServing("xclip -o -selection clipboard");
    EXPECT_EQ(0, text.status);
    EXPECT_EQ(kCopied, text.out);
    EXPECT_EQ(std::string::npos, text.out.find("Pw-s3cret-Zq"));
    CommandResult name = RunServing("xprop -id " + Hex(window) + " WM_NAME");
    EXPECT_NE(std::string::npos, name.out.find("properties")) << name.out;
    EXPECT_EQ(std::string::npos, name.out.find("Pw-s3cret-Zq")) << name.out;
    EXPECT_TRUE(IsWindow(h)) << "Copy leaves the dialog open";
    CloseOnScreen(dlg, h, owner);
}

TEST_F(X11PropDialog, TheScreenShowsTheDialogAsTheHeadlessBackendRendersIt) {
    ExpectDialogAsHeadless<CShownProps>("prop-dialog.png");
}

} // namespace
} // namespace NER::gui::test
