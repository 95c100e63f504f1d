// The geometry classes, the GDI object and DC wrappers, CMemoryDC and CImageList.
#include <gtest/gtest.h>

#include <functional>

#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-gdi.h"

namespace NER::gui::test {
namespace {

using WTL::CPoint;
using WTL::CRect;
using WTL::CSize;

struct RectCase {
    const char* name;
    std::function<void(CRect&)> op;
    RECT expected;
};

TEST(AtlRect, OperationsChangeTheRectangleAsDocumented) {
    const RectCase cases[] = {
        {"OffsetRect(x,y)", [](CRect& r) { r.OffsetRect(5, -3); }, {15, 17, 45, 57}},
        {"OffsetRect(point)",
         [](CRect& r) {
             r.OffsetRect(POINT{-10, 0});
         },
         {0, 20, 30, 60}},
        {"InflateRect(x,y)", [](CRect& r) { r.InflateRect(2, 4); }, {8, 16, 42, 64}},
        {"InflateRect(l,t,r,b)", [](CRect& r) { r.InflateRect(1, 2, 3, 4); }, {9, 18, 43, 64}},
        {"DeflateRect(x,y)", [](CRect& r) { r.DeflateRect(2, 4); }, {12, 24, 38, 56}},
        {"DeflateRect(size)",
         [](CRect& r) {
             r.DeflateRect(SIZE{5, 5});
         },
         {15, 25, 35, 55}},
        {"DeflateRect(rect)",
         [](CRect& r) {
             RECT d{1, 2, 3, 4};
             r.DeflateRect(&d);
         },
         {11, 22, 37, 56}},
        {"NormalizeRect on a reversed rectangle",
         [](CRect& r) {
             r.SetRect(40, 60, 10, 20);
             r.NormalizeRect();
         },
         {10, 20, 40, 60}},
        {"NormalizeRect keeps a right one", [](CRect& r) { r.NormalizeRect(); }, {10, 20, 40, 60}},
        {"IntersectRect",
         [](CRect& r) { r.IntersectRect(CRect(0, 0, 25, 30), CRect(5, 10, 50, 50)); },
         {5, 10, 25, 30}},
        {"IntersectRect of disjoint rectangles is empty",
         [](CRect& r) { r.IntersectRect(CRect(0, 0, 5, 5), CRect(10, 10, 20, 20)); },
         {0, 0, 0, 0}},
        {"UnionRect",
         [](CRect& r) { r.UnionRect(CRect(0, 0, 5, 5), CRect(10, 10, 20, 20)); },
         {0, 0, 20, 20}},
        {"MoveToXY keeps the size", [](CRect& r) { r.MoveToXY(0, 0); }, {0, 0, 30, 40}},
        {"operator+ point offsets",
         [](CRect& r) {
             r = r + POINT{1, 2};
         },
         {11, 22, 41, 62}},
        {"operator- size offsets back",
         [](CRect& r) {
             r = r - SIZE{10, 20};
         },
         {0, 0, 30, 40}},
        {"operator+ rect inflates",
         [](CRect& r) {
             RECT d{1, 1, 2, 2};
             r = r + &d;
         },
         {9, 19, 42, 62}},
        {"operator- rect deflates",
         [](CRect& r) {
             RECT d{1, 1, 2, 2};
             r = r - &d;
         },
         {11, 21, 38, 58}},
        {"operator& intersects",
         [](CRect& r) {
             r = r & RECT{0, 0, 20, 30};
         },
         {10, 20, 20, 30}},
        {"operator| unites",
         [](CRect& r) {
             r |= RECT{0, 0, 1, 1};
         },
         {0, 0, 40, 60}},
        {"operator+= point",
         [](CRect& r) {
             r += POINT{-10, -20};
         },
         {0, 0, 30, 40}},
    };
    for (const auto& c : cases) {
        CRect r(10, 20, 40, 60);
        c.op(r);
        EXPECT_EQ(CRect(c.expected), r)
            << c.name << ": got " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

TEST(AtlRect, MeasuresAndTestsPoints) {
    CRect r(10, 20, 40, 60);
    EXPECT_EQ(30, r.Width());
    EXPECT_EQ(40, r.Height());
    EXPECT_EQ(CSize(30, 40), r.Size());
    EXPECT_EQ(CPoint(25, 40), r.CenterPoint());
    EXPECT_EQ(CPoint(10, 20), r.TopLeft());
    EXPECT_EQ(CPoint(40, 60), r.BottomRight());
    // The left and top edges are inside, the right and bottom ones are not.
    EXPECT_TRUE(r.PtInRect(POINT{10, 20}));
    EXPECT_TRUE(r.PtInRect(POINT{39, 59}));
    EXPECT_FALSE(r.PtInRect(POINT{40, 30}));
    EXPECT_FALSE(r.PtInRect(POINT{20, 60}));
    EXPECT_TRUE((r == RECT{10, 20, 40, 60}));
    EXPECT_TRUE((r != RECT{10, 20, 40, 61}));
    EXPECT_FALSE(r.IsRectEmpty());
    EXPECT_TRUE(CRect(5, 5, 5, 9).IsRectEmpty());
    EXPECT_TRUE(CRect().IsRectNull());
    EXPECT_FALSE(CRect(1, 1, 1, 1).IsRectNull());
    CRect fromPointSize(CPoint(3, 4), CSize(10, 20));
    EXPECT_EQ(CRect(3, 4, 13, 24), fromPointSize);
}

TEST(AtlPointSize, Arithmetic) {
    CPoint p(3, 4);
    EXPECT_EQ(CPoint(5, 7), p + CSize(2, 3));
    EXPECT_EQ(CPoint(1, 1), p - CSize(2, 3));
    EXPECT_EQ(CSize(2, 3), CPoint(5, 7) - p);
    EXPECT_EQ(CPoint(-3, -4), -p);
    p += CPoint(1, 1);
    EXPECT_EQ(CPoint(4, 5), p);
    EXPECT_EQ(CSize(4, 6), CSize(1, 2) + CSize(3, 4));
    EXPECT_EQ(CSize(-2, -2), CSize(1, 2) - CSize(3, 4));
    // A mouse message packs signed words.
    CPoint fromLParam(static_cast<LPARAM>(MAKELONG(static_cast<WORD>(-5), 12)));
    EXPECT_EQ(CPoint(-5, 12), fromLParam);
}

class AtlGdi : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_top = MakeTop("top", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 80});
        Pump();
    }
    HWND m_top = nullptr;
};

TEST_F(AtlGdi, TheOwningFormsDeleteTheirObjectsAndTheHandlesDoNot) {
    HPEN kept = nullptr;
    HPEN deleted = nullptr;
    {
        WTL::CPen pen;
        deleted = pen.CreatePen(PS_SOLID, 2, RGB(1, 2, 3));
        ASSERT_NE(nullptr, deleted);
        LOGPEN lp{};
        ASSERT_TRUE(pen.GetLogPen(&lp));
        EXPECT_EQ(RGB(1, 2, 3), lp.lopnColor);
        WTL::CPenHandle handle(::CreatePen(PS_SOLID, 1, RGB(0, 0, 0)));
        kept = handle;
    }
    EXPECT_EQ(0u, static_cast<unsigned>(::GetObjectType(reinterpret_cast<HGDIOBJ>(deleted))));
    EXPECT_EQ(static_cast<DWORD>(OBJ_PEN), ::GetObjectType(reinterpret_cast<HGDIOBJ>(kept)));
    ::DeleteObject(kept);

    WTL::CBrush brush;
    brush.CreateSolidBrush(RGB(9, 8, 7));
    HBRUSH detached = brush.Detach();
    EXPECT_TRUE(brush.IsNull());
    EXPECT_EQ(static_cast<DWORD>(OBJ_BRUSH), ::GetObjectType(reinterpret_cast<HGDIOBJ>(detached)));
    ::DeleteObject(detached);

    WTL::CRgn rgn;
    rgn.CreateRectRgn(0, 0, 10, 10);
    WTL::CRgn other;
    other.CreateRectRgn(5, 5, 20, 20);
    EXPECT_EQ(COMPLEXREGION, rgn.CombineRgn(other, RGN_OR));
    RECT box{};
    rgn.GetRgnBox(&box);
    EXPECT_EQ(CRect(0, 0, 20, 20), box);
    EXPECT_TRUE(rgn.PtInRegion(15, 15));
    EXPECT_FALSE(rgn.PtInRegion(15, 2));

    WTL::CFont font;
    LOGFONTW lf{};
    lf.lfHeight = -13;
    lf.lfWeight = FW_BOLD;
    std::char_traits<char16_t>::copy(lf.lfFaceName, u"Arial", 6);
    ASSERT_NE(nullptr, font.CreateFontIndirect(&lf));
    LOGFONTW back{};
    ASSERT_TRUE(font.GetLogFont(&back));
    EXPECT_EQ(-13, back.lfHeight);
    EXPECT_EQ(FW_BOLD, back.lfWeight);
    EXPECT_EQ(std::u16string(u"Arial"), std::u16string(back.lfFaceName));

    // A DC selects the wrapped objects and reports them as its current ones.
    WTL::CWindowDC frame(m_top);
    ASSERT_FALSE(frame.IsNull());
    HFONT oldFont = frame.SelectFont(font);
    EXPECT_EQ(static_cast<HFONT>(font), frame.GetCurrentFont());
    frame.SelectFont(oldFont);

    WTL::CBitmap bmp;
    WTL::CClientDC client(m_top);
    ASSERT_NE(nullptr, bmp.CreateCompatibleBitmap(client, 12, 7));
    SIZE size{};
    ASSERT_TRUE(bmp.GetSize(size));
    EXPECT_EQ(CSize(12, 7), CSize(size));
}

// The window paints through CMemoryDC: everything goes to the memory DC and reaches the
// window in one copy of the painted rectangle, drawn at the logical coordinates of the window.
TEST_F(AtlGdi, TheMemoryDcPaintsThroughToTheWindow) {
    CNerPaintRecorder rec;
    Handlers()[WM_PAINT] = [&](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
        WTL::CPaintDC dc(h);
        rec.Name(dc, "window");
        {
            WTL::CMemoryDC mem(dc, dc.m_ps.rcPaint);
            rec.Name(mem, "memory");
            RECT all{0, 0, 100, 80};
            mem.FillSolidRect(&all, RGB(255, 0, 0));
            mem.FillSolidRect(40, 40, 20, 20, RGB(0, 0, 255));
        }
        r = 0;
        return true;
    };
    Handlers()[WM_ERASEBKGND] = [](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        r = 1;
        return true;
    };
    ::ValidateRect(m_top, nullptr);
    RECT part{20, 20, 60, 60};
    ::InvalidateRect(m_top, &part, TRUE);
    rec.Start();
    ::UpdateWindow(m_top);
    rec.Stop();

    std::string text = rec.Text();
    SCOPED_TRACE(text);
    // The fills land in the memory DC; the window DC sees the single copy of the rectangle.
    size_t fillRed = text.find("ExtTextOutW(memory");
    size_t blit = text.find("BitBlt(window, 20, 20, 40, 40, memory, 20, 20");
    ASSERT_NE(std::string::npos, fillRed);
    ASSERT_NE(std::string::npos, blit);
    EXPECT_LT(fillRed, blit);
    EXPECT_EQ(std::string::npos, text.find("ExtTextOutW(window"));

    WTL::CClientDC client(m_top);
    EXPECT_EQ(RGB(255, 0, 0), client.GetPixel(25, 25));
    EXPECT_EQ(RGB(0, 0, 255), client.GetPixel(45, 45));
    EXPECT_EQ(RGB(0, 0, 255), client.GetPixel(59, 59));
    // Outside the painted rectangle nothing was copied.
    EXPECT_NE(RGB(255, 0, 0), client.GetPixel(10, 10));
    EXPECT_NE(RGB(0, 0, 255), client.GetPixel(65, 65));
}

TEST_F(AtlGdi, AnImageListAddsDrawsAndRemovesImages) {
    WTL::CImageList images;
    ASSERT_NE(nullptr, images.Create(8, 8, ILC_COLOR24 | ILC_MASK, 2, 2));
    EXPECT_EQ(0, images.GetImageCount());

    WTL::CClientDC client(m_top);
    WTL::CDC mem;
    mem.CreateCompatibleDC(client);
    WTL::CBitmap strip;
    strip.CreateCompatibleBitmap(client, 16, 8);
    HBITMAP old = mem.SelectBitmap(strip);
    mem.FillSolidRect(0, 0, 8, 8, RGB(0, 128, 0));
    mem.FillSolidRect(8, 0, 8, 8, RGB(255, 0, 255));
    mem.FillSolidRect(10, 2, 4, 4, RGB(0, 0, 200));
    mem.SelectBitmap(old);

    // A strip twice the width gives two images.
    EXPECT_EQ(0, images.Add(strip, static_cast<HBITMAP>(nullptr)));
    EXPECT_EQ(2, images.GetImageCount());
    EXPECT_EQ(2, images.AddMasked(strip, RGB(255, 0, 255)));
    EXPECT_EQ(4, images.GetImageCount());
    int cx = 0, cy = 0;
    ASSERT_TRUE(images.GetIconSize(cx, cy));
    EXPECT_EQ(8, cx);
    EXPECT_EQ(8, cy);

    HICON icon = images.GetIcon(0);
    ASSERT_NE(nullptr, icon);
    EXPECT_EQ(4, images.AddIcon(icon));
    ::DestroyIcon(icon);
    EXPECT_EQ(5, images.GetImageCount());

    // The masked image draws its blue square and leaves the magenta parts alone.
    WTL::CBitmap target;
    target.CreateCompatibleBitmap(client, 8, 8);
    old = mem.SelectBitmap(target);
    mem.FillSolidRect(0, 0, 8, 8, RGB(255, 255, 255));
    ASSERT_TRUE(images.Draw(mem, 3, 0, 0, ILD_TRANSPARENT));
    EXPECT_EQ(RGB(0, 0, 200), mem.GetPixel(3, 3));
    EXPECT_EQ(RGB(255, 255, 255), mem.GetPixel(0, 0));
    ASSERT_TRUE(images.Draw(mem, 0, POINT{0, 0}, ILD_NORMAL));
    EXPECT_EQ(RGB(0, 128, 0), mem.GetPixel(0, 0));
    mem.SelectBitmap(old);

    EXPECT_TRUE(images.Remove(1));
    EXPECT_EQ(4, images.GetImageCount());

    HIMAGELIST raw = images.Detach();
    EXPECT_TRUE(images.IsNull());
    {
        WTL::CImageListManaged owner;
        owner.Attach(raw);
        EXPECT_EQ(4, owner.GetImageCount());
    }
    // The managed form destroyed the list when it went.
    EXPECT_FALSE(::ImageList_Destroy(raw));

    WTL::CImageList again;
    again.Create(4, 4, ILC_COLOR24, 1, 1);
    EXPECT_TRUE(again.Destroy());
    EXPECT_TRUE(again.IsNull());
}

} // namespace
} // namespace NER::gui::test
