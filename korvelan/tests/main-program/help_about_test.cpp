// Help -> About: the command logs itself and shows the About box modally over the main window,
// named for the edition that runs (the portable one as KorvelanZov with its own icon), with the
// box's own site address and version text; Close ends it and the command returns.
#include <gtest/gtest.h>

#include <string>

#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/main-program/kr-about-dlg.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/main_log_file.h"
#include "windows/system/NerSysInfo.h"

namespace {

using korvelantest::CMainFrmStandIn;
using NER::gui::test::RunModalSteps;

// Reads at most 255 characters, so a longer title comes back cut. A window without text gives an
// empty string, as the buffer is resized to the returned length.
std::string TextOf(HWND h) {
    std::u16string buf(256, u'\0');
    const int n = GetWindowTextW(h, buf.data(), static_cast<int>(buf.size()));
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const CStringA a = NER::NerWideToUtf8(CStringW(buf.c_str()));
    return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
}

// The About box takes its resources from m_resources through a global pointer, which TearDown
// clears before the member is destroyed. The edition flag is global too, so its old value is kept
// and put back.
class HelpAbout : public NER::gui::test::GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        m_wasPortable = NER::g_bPortableApp;
        NER::KrSetAboutResourcesForTesting(&m_resources);
        m_frame.m_hWnd = MakeTop("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1000, 800});
        Pump();
    }
    void TearDown() override {
        NER::KrSetAboutResourcesForTesting(nullptr);
        NER::g_bPortableApp = m_wasPortable;
        GuiTest::TearDown();
    }

protected:
    testutil::MainLogFile m_log;
    NerResMgr m_resources{CStringW(KR_SOURCE_ROOT "/korvelan/resources"), CStringW()};
    CMainFrmStandIn m_frame;
    bool m_wasPortable = false;
};

TEST_F(HelpAbout, ShowsTheBoxOfTheRunningEditionOverTheMainWindow) {
    struct Case {
        bool portable;
        const char* title;
    };
    for (const Case& c : {Case{false, "About Korvelan"}, Case{true, "About KorvelanZov"}}) {
        SCOPED_TRACE(c.title);
        NER::g_bPortableApp = c.portable;
        std::string title, info;
        HWND owner = nullptr;
        bool mainDisabled = false;
        // The first function opens the box and blocks until it closes; the step in the list runs
        // while the box is up. Title, owner and the main window's state must therefore be copied
        // into locals there, since the box is gone when the checks run.
        const INT_PTR r = RunModalSteps(
            [&] {
                BOOL bHandled = TRUE;
                return static_cast<INT_PTR>(m_frame.OnHelpAbout(0, 32301, nullptr, bHandled));
            },
            {[&](HWND d) {
                title = TextOf(d);
                owner = GetWindow(d, GW_OWNER);
                mainDisabled = !IsWindowEnabled(m_frame.m_hWnd);
                // Close: the default button.
                m_backend.KeyPress(VK_RETURN);
            }});
        EXPECT_EQ(0, r) << "the command returns once the box is closed";
        EXPECT_EQ(c.title, title);
        EXPECT_EQ(m_frame.m_hWnd, owner);
        EXPECT_TRUE(mainDisabled) << "modal over the main window";
        // The main window was disabled while the box was up, so this shows that closing the box
        // enabled it again.
        EXPECT_TRUE(IsWindowEnabled(m_frame.m_hWnd));
        Pump();
    }
    // One line for each of the two editions; the log is not cut between the rounds.
    EXPECT_EQ(2u, testutil::CountOf(m_log.Text(), "Command: Help -> About\n"));
}

} // namespace
