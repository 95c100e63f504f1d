// Elements with a window of their own: placing moves, shows and hides the window with the flags
// the change needs, the font goes to the window once, and an unchanged placement does nothing.
#include <gtest/gtest.h>

#include <vector>

#include "windows-gui/tests/ui/paint_support.h"

namespace NER::gui::test {
namespace {

// Serves as its own native interface, so placing it goes through CNerUIElementNativeBase with
// whatever window GetOwnWindow returns; the handle starts null and the test lends one later.
class CWindowedElement : public CNerUIElementBase, public CNerUIElementNativeBase {
public:
    CWindowedElement() : CNerUIElementNativeBase(this, nullptr) { SetNativeInterface(this); }
    // Runs before the base parts are destroyed, so the interface pointer is cleared while the
    // object is still whole.
    ~CWindowedElement() override { SetNativeInterface(nullptr); }
    HWND GetOwnWindow() override { return m_h; }
    void Place(const CNerUIRect& r, bool bApply) override { CNerUIElementNativeBase::Place(r, bApply); }
    // Borrowed: the element does not destroy it, and the test clears it before destroying the
    // window.
    HWND m_h = nullptr;
};

class UIPlacement : public PaintTest {};

TEST_F(UIPlacement, AWindowElementMovesShowsAndHidesItsWindow) {
    struct Pos {
        UINT flags;
        RECT rc;
    };
    std::vector<Pos> moves;
    int fonts = 0;
    Handlers()[WM_WINDOWPOSCHANGED] = [&](HWND, UINT, WPARAM, LPARAM lp, LRESULT& r) {
        auto* p = reinterpret_cast<WINDOWPOS*>(lp);
        // WINDOWPOS carries a size, so the far corner is worked out: x 20 with cx 50 gives right
        // 70.
        moves.push_back({p->flags, RECT{p->x, p->y, p->x + p->cx, p->y + p->cy}});
        r = 0;
        return false;
    };
    Handlers()[WM_SETFONT] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        ++fonts;
        r = 0;
        return true;
    };
    auto* pane = new CFixedPane;
    auto* e = new CWindowedElement;
    pane->Put(e, CNerUIRect(10, 10, 60, 30));
    Host(pane, 100, 60);
    // Hidden until its window exists, as an element is before its control is made.
    e->SetRect(CNerUIRect(10, 10, 60, 30), false);
    // Created small and without WS_VISIBLE, so the first case has to both move and show it.
    HWND child = MakeChild(m_window->m_hWnd, "control", 7, RECT{0, 0, 5, 5}, WS_CHILD);
    e->m_h = child;
    moves.clear();
    const UINT base = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING | SWP_DEFERERASE;
    struct Case {
        const char* name;
        CNerUIRect to;
        bool show;
        bool positioned;
        UINT positionFlags;
        bool shownAfter;
    };
    // Each case starts from the state the one before left, so their order matters: the second
    // shifts left from 10 to 20 at width 50, the third keeps the top left corner and moves the
    // right edge from 70 to 90.
    const Case cases[] = {
        {"first placement", CNerUIRect(10, 10, 60, 30), true, true, base, true},
        {"moved: no copied bits", CNerUIRect(20, 10, 70, 30), true, true, base | SWP_NOCOPYBITS, true},
        {"resized in place: bits kept", CNerUIRect(20, 10, 90, 30), true, true, base, true},
        {"hidden", CNerUIRect(20, 10, 90, 30), false, false, 0, false},
        {"shown again", CNerUIRect(20, 10, 90, 30), true, true, base, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moves.clear();
        pane->Move(0, c.to);
        e->Refresh(NerUIRefresh::Layout);
        e->SetRect(c.to, c.show);
        // The positioning call is the one that neither shows nor hides.
        const bool positioned = !moves.empty() && !(moves[0].flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW));
        // False when nothing was recorded or when the first message shows or hides, which is what
        // the hidden case expects.
        EXPECT_EQ(c.positioned, positioned);
        if (c.positioned && positioned) {
            EXPECT_EQ(base, moves[0].flags & base);
            EXPECT_EQ((c.positionFlags & SWP_NOCOPYBITS) != 0, (moves[0].flags & SWP_NOCOPYBITS) != 0);
            RECT wr;
            GetWindowRect(child, &wr);
            // GetWindowRect answers in screen coordinates while c.to is in the host's client area;
            // the count of 2 maps the rectangle as two points.
            MapWindowPoints(nullptr, m_window->m_hWnd, reinterpret_cast<POINT*>(&wr), 2);
            EXPECT_EQ(c.to.left, wr.left);
            EXPECT_EQ(c.to.right, wr.right);
        }
        EXPECT_EQ(c.shownAfter, IsWindowVisible(child) != FALSE);
    }
    EXPECT_EQ(1, fonts) << "the font goes to the window once";
    moves.clear();
    e->SetRect(CNerUIRect(20, 10, 90, 30), true);
    EXPECT_TRUE(moves.empty()) << "the same placement again does nothing";
    e->m_h = nullptr;
    DestroyWindow(child);
}

} // namespace
} // namespace NER::gui::test
