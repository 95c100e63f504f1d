// The program's tray icon over the headless tray host: no tray, the tip setter's bound and its
// answer without an icon, the right-button menu and the double click's default entry, and the
// icon given again to a new tray.
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/gui/NerTrayIcon.h"

namespace NER::gui::test {
namespace {

// A message of the test's own in the WM_APP range, handed to Create so that the icon's mouse
// events come back to the owner under it.
constexpr UINT kCallback = WM_APP + 11;

class GuiTrayIcon : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_owner = MakeTop("owner");
        // The owner hands the tray's callback on to the icon. The handler reads m_icon when it
        // runs, so it can be set before the icon is made, but it must not be called before then.
        Handlers()[kCallback] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            r = m_icon->OnCallback(wp, lp);
            return true;
        };
        m_icon = std::make_unique<CNerTrayIcon>();
    }
    void TearDown() override {
        // The icon goes first, before the base fixture takes down what the icon was made with.
        m_icon.reset();
        GuiTest::TearDown();
    }
    // A bar with one popup, since the icon shows the first popup of the menu it is given. Entry 41
    // is the default that a double click runs.
    HMENU MakeMenu() {
        HMENU bar = CreateMenu();
        HMENU popup = CreatePopupMenu();
        AppendMenuW(popup, MF_STRING, 41, u"&Open");
        AppendMenuW(popup, MF_STRING, 42, u"E&xit");
        SetMenuDefaultItem(popup, 41, FALSE);
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), u"Tray");
        return bar;
    }
    // Gives "(none)" unless exactly one icon is docked, so a second icon left behind would fail a
    // comparison of titles just as a missing one does.
    std::u16string TrayTitle() {
        std::vector<NerSurfaceId> docked = m_backend.GetDockedTrayIcons();
        CNerHeadlessBackend::Surface s;
        return docked.size() == 1 && m_backend.GetSurface(docked[0], s) ? s.title : u"(none)";
    }
    RECT TrayRect() {
        std::vector<NerSurfaceId> docked = m_backend.GetDockedTrayIcons();
        CNerHeadlessBackend::Surface s;
        return docked.size() == 1 && m_backend.GetSurface(docked[0], s) ? s.rect : RECT{};
    }

    HWND m_owner = nullptr;
    std::unique_ptr<CNerTrayIcon> m_icon;
};

TEST_F(GuiTrayIcon, WithoutATrayNothingIsMadeAndTheTipSetterAnswersZero) {
    EXPECT_FALSE(m_icon->Create(m_owner, 310, LoadIconW(nullptr, IDI_APPLICATION), u"Korvelan ", MakeMenu(),
                                kCallback));
    EXPECT_FALSE(m_icon->Exists());
    EXPECT_EQ(NerTrayIconSetTip(u"Korvelan \njob running"), 0);
}

TEST_F(GuiTrayIcon, TheTipSetterKeeps127CharactersOfTheProgramsIcon) {
    m_backend.SetSystemTray(true);
    ASSERT_TRUE(m_icon->Create(m_owner, 310, LoadIconW(nullptr, IDI_APPLICATION), u"Korvelan ", MakeMenu(),
                               kCallback));
    EXPECT_EQ(TrayTitle(), u"Korvelan ");
    // 209 characters: the 9 of the name with its blank, then 200 times j. The first 127 are kept,
    // which is the 9 and 118 of the j's.
    std::u16string longTip = u"Korvelan " + std::u16string(200, u'j');
    EXPECT_EQ(NerTrayIconSetTip(longTip.c_str()), TRUE);
    EXPECT_EQ(TrayTitle(), longTip.substr(0, 127));
    m_icon->Remove();
    EXPECT_EQ(NerTrayIconSetTip(u"gone"), 0);
}

TEST_F(GuiTrayIcon, ARightClickShowsTheFirstPopupAfterTellingTheOwnerAndADoubleClickRunsItsDefault) {
    m_backend.SetSystemTray(true);
    ASSERT_TRUE(m_icon->Create(m_owner, 310, LoadIconW(nullptr, IDI_APPLICATION), u"Korvelan ", MakeMenu(),
                               kCallback));
    std::vector<std::string> order;
    // The menu loop's own WM_MENUSELECTs name its popup or none; the icon's names its menu.
    Handlers()[WM_MENUSELECT] = [&](HWND, UINT, WPARAM, LPARAM lp, LRESULT&) {
        if (reinterpret_cast<HMENU>(lp) == m_icon->GetMenu())
            order.push_back("menuselect");
        return true;
    };
    Handlers()[WM_ENTERIDLE] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        order.push_back("menu shown");
        // The menu runs a loop of its own inside Pump. Ending it from its idle message lets Pump
        // return; without this the test would wait in the menu.
        EndMenu();
        r = 0;
        return true;
    };
    std::vector<WPARAM> commands;
    Handlers()[WM_COMMAND] = [&](HWND, UINT, WPARAM wp, LPARAM, LRESULT&) {
        commands.push_back(LOWORD(wp));
        return true;
    };
    RECT r = TrayRect();
    int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    m_backend.Click(x, y, NerMouseButton::Right);
    Pump();
    EXPECT_EQ(order, (std::vector<std::string>{"menuselect", "menu shown"}));
    // The gap keeps the right click apart from what follows; the two left clicks then come with no
    // time between them and count as a double click.
    m_backend.AdvanceClock(2000);
    m_backend.Click(x, y);
    m_backend.Click(x, y);
    Pump();
    EXPECT_EQ(commands, std::vector<WPARAM>{41});
}

TEST_F(GuiTrayIcon, ANewTrayGetsTheIconAgainHiddenIfItWas) {
    m_backend.SetSystemTray(true);
    ASSERT_TRUE(m_icon->Create(m_owner, 310, LoadIconW(nullptr, IDI_APPLICATION), u"Korvelan ", MakeMenu(),
                               kCallback));
    ASSERT_TRUE(m_icon->Hide());
    // The tray goes and another comes. That alone does not dock the icon again: OnTaskbarCreated
    // has to do it.
    m_backend.SetSystemTray(false);
    m_backend.SetSystemTray(true);
    EXPECT_TRUE(m_backend.GetDockedTrayIcons().empty());
    ASSERT_TRUE(m_icon->OnTaskbarCreated());
    std::vector<NerSurfaceId> docked = m_backend.GetDockedTrayIcons();
    ASSERT_EQ(docked.size(), 1u);
    CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(m_backend.GetSurface(docked[0], s));
    // Docked but not visible: the hiding done under the old tray carries over until Show is
    // called.
    EXPECT_FALSE(s.visible);
    EXPECT_TRUE(m_icon->Show());
    ASSERT_TRUE(m_backend.GetSurface(docked[0], s));
    EXPECT_TRUE(s.visible);
}

} // namespace
} // namespace NER::gui::test
