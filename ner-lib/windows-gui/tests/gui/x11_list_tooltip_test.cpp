// The owner-drawn list on an X server (tools/with-xvfb starts one for the suite): the pointer
// moved by xdotool over a cell too narrow for its text brings up the cell's whole text below the
// pointer after the tip's delay; moving to a cell that fits takes it down, and so does the
// pointer leaving for another window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/gui/KrListViewCtrl.h"
#include "windows-gui/tests/ui/host_test_support.h"

namespace NER::gui::test {
namespace {

class CTipList : public CKrListViewCtrlImpl<CTipList> {};

// The list's parent hands the owner-draw messages back to the list, as the programs' panes do.
class CTipListHost : public CWindowImpl<CTipListHost, CWindow, CFrameWinTraits> {
public:
    DECLARE_WND_CLASS_EX(u"KrX11TipListHost", CS_DBLCLKS, COLOR_BTNFACE)
    BEGIN_MSG_MAP(CTipListHost)
    REFLECT_NOTIFICATIONS()
    END_MSG_MAP()
};

class X11ListTooltip : public X11Test {
protected:
    void TearDown() override {
        if (m_list.m_hWnd != nullptr)
            m_list.DestroyWindow();
        if (m_owner.m_hWnd != nullptr)
            m_owner.DestroyWindow();
        Pump();
        X11Test::TearDown();
    }
    // Moves the X pointer into a cell, dx pixels right of the cell's left third, and answers
    // that point on the screen.
    POINT PointAt(int row, int column, int dx) {
        RECT cell = m_list.GetCellRect(row, column);
        POINT pt{cell.left + (cell.right - cell.left) / 3 + dx, (cell.top + cell.bottom) / 2};
        ClientToScreen(m_list, &pt);
        MovePointer(pt);
        return pt;
    }
    void MovePointer(POINT pt) {
        ASSERT_EQ(
            0, RunServing("xdotool mousemove " + std::to_string(pt.x) + " " + std::to_string(pt.y)).status);
        ASSERT_TRUE(WaitFor([&] {
            POINT now{};
            GetCursorPos(&now);
            return now.x == pt.x && now.y == pt.y;
        }));
    }
    std::string TipText() {
        char16_t buf[256] = {};
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.hwnd = m_list;
        ti.uId = 1;
        ti.lpszText = buf;
        SendMessageW(m_list.m_ctrlToolTip, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&ti));
        return std::string(buf, buf + std::char_traits<char16_t>::length(buf));
    }
    CTipListHost m_owner;
    CTipList m_list;
};

TEST_F(X11ListTooltip, ACutCellShowsItsWholeTextBelowThePointer) {
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    auto before = m_backend->GetSurfaceIds();
    RECT frame{150, 120, 650, 420};
    ASSERT_NE(nullptr, m_owner.Create(nullptr, &frame, u"jobs", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    const NerSurfaceId ownerSurface = NewSurface(before, m_backend->GetSurfaceIds());
    ASSERT_NE(0u, ownerSurface);
    RECT r{0, 0, 400, 200};
    ASSERT_NE(nullptr, m_list.Create(m_owner, &r, nullptr,
                                     WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED, 0, 21));
    m_list.SetExtendedListViewStyle(LVS_EX_FULLROWSELECT);
    m_list.InsertColumn(0, u"Job", LVCFMT_LEFT, 100);
    m_list.InsertColumn(1, u"State", LVCFMT_LEFT, 100);
    const std::string cut = "Photos of the whole family to the NAS";
    m_list.InsertItem(0, u"Music");
    m_list.SetItemText(0, 1, u"Synced");
    m_list.InsertItem(1, std::u16string(cut.begin(), cut.end()).c_str());
    m_list.SetItemText(1, 1, u"Running");
    ASSERT_TRUE(WaitFor([&] { return Viewable(m_backend->GetSurfaceWindow(ownerSurface)); }));
    const HWND tip = m_list.m_ctrlToolTip;
    ASSERT_TRUE(IsWindow(tip));

    // Onto the cut cell, then a move inside it starts the delay.
    PointAt(1, 0, 0);
    const POINT pointer = PointAt(1, 0, 2);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(tip) != FALSE; }));
    EXPECT_EQ(cut, TipText());
    // The tip's surface: the one besides the owner's that shows.
    NerSurfaceId surface = 0;
    for (NerSurfaceId id : m_backend->GetSurfaceIds())
        if (id != ownerSurface && Viewable(m_backend->GetSurfaceWindow(id)))
            surface = id;
    ASSERT_NE(0u, surface);
    const ::Window window = m_backend->GetSurfaceWindow(surface);
    SettleWatch watch;
    ASSERT_TRUE(WaitFor([&] {
        m_backend->Sync();
        uint64_t now = m_backend->GetPresentCount();
        watch.quiet = now == watch.presents ? watch.quiet + 1 : 0;
        watch.presents = now;
        return Viewable(window) && watch.quiet >= 5;
    }));
    const RECT g = Geometry(window);
    EXPECT_EQ(pointer.x, g.left) << RectText(g);
    EXPECT_GT(g.top, pointer.y) << "below the pointer: " << RectText(g);
    if (const char* shots = std::getenv("KR_TEST_SHOTS")) {
        RunCommand("import -window " + Hex(window) + " " + std::string(shots) + "/list-tooltip-x11.png");
        RunCommand("import -window root -crop 560x360+140+110 " + std::string(shots) +
                   "/list-tooltip-screen.png");
    }

    // A cell that fits: the tip goes at once.
    PointAt(0, 1, 0);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(tip) == FALSE; }));

    // Back on the cut cell, then off to the root window, which relays nothing to the list.
    PointAt(1, 0, 0);
    PointAt(1, 0, 3);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(tip) != FALSE; }));
    ASSERT_EQ(0, RunServing("xdotool mousemove 1200 1000").status);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(tip) == FALSE; }));
}

} // namespace
} // namespace NER::gui::test
