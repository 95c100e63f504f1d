// The main program's tray tip: the title of each mode, the running jobs a line each in the map's
// order, and the icon's tip cut at 127 characters.
#include <gtest/gtest.h>

#include <string>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/KrTrayTip.h"
#include "windows-gui/gui/NerTrayIcon.h"

namespace NER::gui::test {
namespace {

// Compares the text that KrBuildTrayTip makes from the map of running jobs with the title the
// headless backend holds for the docked icon. KrUpdateTrayTip sends the same text to the icon,
// where it is cut, so the tests compare the built and the shown form.
class KrTrayTipTest : public GuiTest {
protected:
    // Answers "(none)" unless exactly one icon is docked.
    std::u16string TrayTitle() {
        std::vector<NerSurfaceId> docked = m_backend.GetDockedTrayIcons();
        CNerHeadlessBackend::Surface s;
        return docked.size() == 1 && m_backend.GetSurface(docked[0], s) ? s.title : u"(none)";
    }
};

std::u16string S(const CStringW& s) {
    return std::u16string(s.GetString());
}

TEST_F(KrTrayTipTest, TitleAloneWithoutRunningJobs) {
    CNerMap<CStringW, CStringW> none;
    EXPECT_EQ(u"Korvelan ", S(KrBuildTrayTip(none, false)));
    EXPECT_EQ(u"KorvelanZov ", S(KrBuildTrayTip(none, true)));
}

TEST_F(KrTrayTipTest, TwoRunningJobsALineEachInTheMapsOrder) {
    CNerMap<CStringW, CStringW> running;
    running.SetAt(u"Photos", u"Photos Copying");
    running.SetAt(u"Mail", u"Mail Comparing");
    std::u16string first, second;
    // The expected order is read from the map itself, so the test does not depend on its hashing.
    POSITION pos = running.GetStartPosition();
    ASSERT_NE(nullptr, pos);
    first = S(running.GetNextValue(pos));
    ASSERT_NE(nullptr, pos);
    second = S(running.GetNextValue(pos));
    EXPECT_NE(first, second);
    EXPECT_EQ(u"Korvelan \n" + first + u"\n" + second, S(KrBuildTrayTip(running, false)));
    EXPECT_EQ(u"KorvelanZov \n" + first + u"\n" + second, S(KrBuildTrayTip(running, true)));
}

TEST_F(KrTrayTipTest, TheIconShowsTheTipCutAt127Characters) {
    m_backend.SetSystemTray(true);
    HWND owner = MakeTop("owner");
    CNerTrayIcon icon;
    ASSERT_TRUE(icon.Create(owner, 310, LoadIconW(nullptr, IDI_APPLICATION), u"", nullptr, WM_APP + 1));
    CNerMap<CStringW, CStringW> running;
    // 12 characters of title and two lines of 81 with their breaks make 174, so the cut falls
    // inside the second job's line.
    running.SetAt(u"A", CStringW(std::u16string(80, u'a').c_str()));
    running.SetAt(u"B", CStringW(std::u16string(80, u'b').c_str()));
    ASSERT_EQ(TRUE, KrUpdateTrayTip(running, true));
    const std::u16string whole = S(KrBuildTrayTip(running, true));
    ASSERT_GT(whole.size(), 127u);
    EXPECT_EQ(whole.substr(0, 127), TrayTitle());
    EXPECT_EQ(0u, TrayTitle().find(u"KorvelanZov \n"));

    running.RemoveAll();
    ASSERT_EQ(TRUE, KrUpdateTrayTip(running, false));
    EXPECT_EQ(u"Korvelan ", TrayTitle());
    // With the icon gone the update has nothing to change and answers 0.
    icon.Remove();
    EXPECT_EQ(0, KrUpdateTrayTip(running, false)) << "no icon, nothing shown";
}

} // namespace
} // namespace NER::gui::test
