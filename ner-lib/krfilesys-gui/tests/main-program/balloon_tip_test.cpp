// The program's balloon window on the headless display: its outline for each tail side (the
// region the window takes and the border its paint list frames), where it lands next to anchor
// rectangles in the middle of the work area and against each of its edges, and its element
// dump against a tree built here from the balloon's description.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-balloon-tip.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/golden.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-selector.h"
#include "portable/ui/ner-ui-text-id.h"
#include "synclib/startup/language.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER::gui::test {
namespace {

std::string U8(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

std::string RectText(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) +
           "," + std::to_string(r.bottom) + ")";
}

const char* const kTitle = "New Job";
const char* const kText =
    "Click Browse button to set the first (left) folder to synchronize or type folder path";

class BalloonTip : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        KrRegisterBuiltInStrings();
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 600, 400});
        m_balloon = new CKrBalloonTip();
        m_balloon->AddRef();
    }
    void TearDown() override {
        if (m_balloon->m_hWnd != nullptr && IsWindow(m_balloon->m_hWnd))
            m_balloon->DestroyWindow();
        m_balloon->Release();
        GuiTest::TearDown();
    }
    // Made and shown as the main frame does it.
    RECT ShowAt(int nTail, const RECT& anchor) {
        m_balloon->SetTailSide(nTail);
        m_balloon->SetContent(CStringW(NerUtf8ToWide(kTitle)), CStringW(NerUtf8ToWide(kText)));
        if (m_balloon->m_hWnd == nullptr)
            EXPECT_NE(nullptr, m_balloon->Create(m_owner, nullptr, u"", WS_POPUP, 0));
        m_balloon->ShowAt(anchor);
        Pump();
        RECT wr{};
        GetWindowRect(m_balloon->m_hWnd, &wr);
        return wr;
    }
    HWND m_owner = nullptr;
    CKrBalloonTip* m_balloon = nullptr;
};

TEST_F(BalloonTip, TheOutlineIsTheRoundedBodyJoinedWithTheTail) {
    const int w = 200, h = 100, o = 15, t = 20;
    struct Case {
        int tail;
        RECT body;
        POINT tip;       // the tail's tip: inside
        POINT beside;    // beside the tip on the tail's edge: outside
        POINT farCorner; // a corner of the window: outside (rounded)
    } cases[] = {
        {KR_TAIL_TOP, {0, t, w - 1, h - 1}, {o, 3}, {o + 12, 3}, {w - 2, h - 2}},
        {KR_TAIL_BOTTOM, {0, 0, w - 1, h - t}, {o, h - 4}, {o + 12, h - 4}, {0, 0}},
        {KR_TAIL_RIGHT, {0, 0, w - t, h - 1}, {w - 3, h / 2}, {w - 3, h / 2 - 12}, {0, 0}},
        {KR_TAIL_LEFT, {t, 0, w - 1, h - 1}, {2, h / 2}, {2, h / 2 - 12}, {w - 2, 0}},
    };
    for (const Case& c : cases) {
        HRGN rgn = CKrBalloonTip::MakeRegion(w, h, c.tail, o, t);
        ASSERT_NE(nullptr, rgn) << c.tail;
        HRGN body = CreateRoundRectRgn(c.body.left, c.body.top, c.body.right, c.body.bottom, 18, 18);
        HRGN within = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(within, rgn, body, RGN_AND);
        EXPECT_TRUE(EqualRgn(within, body)) << c.tail << ": the body is all in";
        EXPECT_TRUE(PtInRegion(rgn, c.tip.x, c.tip.y)) << c.tail << ": the tail";
        EXPECT_FALSE(PtInRegion(body, c.tip.x, c.tip.y)) << c.tail << ": the tail is outside the body";
        EXPECT_FALSE(PtInRegion(rgn, c.beside.x, c.beside.y)) << c.tail;
        EXPECT_FALSE(PtInRegion(rgn, c.farCorner.x, c.farCorner.y)) << c.tail;
        RECT box{};
        GetRgnBox(rgn, &box);
        // A tip on the window's edge takes no pixel of its own.
        EXPECT_LE(box.left, 1) << c.tail;
        EXPECT_LE(box.top, 1) << c.tail;
        EXPECT_LE(box.right, w) << c.tail;
        EXPECT_LE(box.bottom, h) << c.tail;
        DeleteObject(rgn);
        DeleteObject(body);
        DeleteObject(within);
    }
}

TEST_F(BalloonTip, TheTopTailPointsAtTheAnchorsCentre) {
    const RECT wr = ShowAt(KR_TAIL_TOP, RECT{100, 200, 116, 216});
    EXPECT_EQ(93, wr.left);
    EXPECT_EQ(208, wr.top);
    // The tail's tip (15, 0) of the window is at (108, 208).
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(ERROR_REGION, GetWindowRgn(m_balloon->m_hWnd, rgn));
    EXPECT_TRUE(PtInRegion(rgn, 15, 3));
    EXPECT_EQ(static_cast<DWORD>(WS_VISIBLE),
              static_cast<DWORD>(GetWindowLongW(m_balloon->m_hWnd, GWL_STYLE)))
        << "the style is set to none before the window shows";
    DeleteObject(rgn);
}

TEST_F(BalloonTip, PlacementNextToAnchorsAcrossTheWorkArea) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The size the content gives the window, with a tail on top.
    const RECT first = ShowAt(KR_TAIL_TOP, RECT{600, 400, 700, 430});
    const int w = first.right - first.left, h = first.bottom - first.top;
    ASSERT_GT(w, 250);
    ASSERT_GT(h, 40);
    struct Case {
        const char* where;
        RECT anchor;
    } anchors[] = {
        {"middle", {600, 400, 700, 430}},
        {"top edge", {600, 0, 700, 20}},
        {"bottom edge", {600, work.bottom - 20, 700, work.bottom}},
        {"left edge", {0, 400, 40, 430}},
        {"right edge", {work.right - 40, 400, work.right, 430}},
        {"bottom-right corner", {work.right - 40, work.bottom - 20, work.right, work.bottom}},
    };
    for (int tail : {KR_TAIL_RIGHT, KR_TAIL_LEFT, KR_TAIL_BOTTOM, KR_TAIL_TOP}) {
        for (const auto& a : anchors) {
            const std::string what =
                "tail " + std::to_string(tail) + ", " + a.where + " " + RectText(a.anchor);
            const RECT wr = ShowAt(tail, a.anchor);
            const int ww = wr.right - wr.left, wh = wr.bottom - wr.top;
            // Inside the work area always.
            EXPECT_GE(wr.left, work.left) << what;
            EXPECT_GE(wr.top, work.top) << what;
            EXPECT_LE(wr.right, work.right) << what;
            EXPECT_LE(wr.bottom, work.bottom) << what;
            // The window keeps its outline: the region is the outline of its size.
            HRGN rgn = CreateRectRgn(0, 0, 0, 0);
            ASSERT_NE(ERROR_REGION, GetWindowRgn(m_balloon->m_hWnd, rgn)) << what;
            HRGN want = CKrBalloonTip::MakeRegion(ww, wh, tail, 15, 20);
            EXPECT_TRUE(EqualRgn(rgn, want)) << what;
            DeleteObject(rgn);
            DeleteObject(want);
            // Where there is room the tail's tip lands where the side says.
            const int cx = (a.anchor.left + a.anchor.right) / 2, cy = (a.anchor.top + a.anchor.bottom) / 2;
            const int w2 = (a.anchor.right - a.anchor.left) / 2, h2 = (a.anchor.bottom - a.anchor.top) / 2;
            RECT expected{};
            switch (tail) {
            case KR_TAIL_TOP:
                expected = RECT{cx - 15, cy, cx - 15 + ww, cy + wh};
                break;
            case KR_TAIL_BOTTOM:
                expected = RECT{cx - 15, cy - wh, cx - 15 + ww, cy};
                break;
            case KR_TAIL_RIGHT:
                // The right edge at the anchor's left edge moved right by its half width less
                // the tail: the tip 20 pixels into the anchor's left half.
                expected = RECT{a.anchor.left + w2 - 20 - ww, cy - wh / 2, a.anchor.left + w2 - 20,
                                cy - wh / 2 + wh};
                break;
            default:
                expected = RECT{a.anchor.right + 20 - w2, cy - wh / 2, a.anchor.right + 20 - w2 + ww,
                                cy - wh / 2 + wh};
                break;
            }
            (void)h2;
            const bool bRoom = expected.left >= work.left && expected.top >= work.top &&
                               expected.right <= work.right && expected.bottom <= work.bottom;
            if (bRoom)
                EXPECT_EQ(RectText(expected), RectText(wr)) << what;
            else
                EXPECT_NE(RectText(expected), RectText(wr)) << what << ": moved into the work area";
        }
    }
}

TEST_F(BalloonTip, PaintingFramesTheOutlineInTheBorderColour) {
    ShowAt(KR_TAIL_TOP, RECT{100, 200, 116, 216});
    CNerPaintRecorder rec;
    rec.Start();
    RedrawWindow(m_balloon->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    rec.Stop();
    std::vector<std::string> frames;
    for (const std::string& line : rec.Lines())
        if (line.rfind("FrameRgn(", 0) == 0)
            frames.push_back(line);
    ASSERT_EQ(1u, frames.size()) << rec.Text();
    EXPECT_EQ(1u, rec.Lines().size()) << "the window draws its outline and nothing else\n" << rec.Text();
    // The outline of the window's own size in the border colour, one pixel wide.
    RECT wr{};
    GetWindowRect(m_balloon->m_hWnd, &wr);
    HRGN want = CKrBalloonTip::MakeRegion(wr.right - wr.left, wr.bottom - wr.top, KR_TAIL_TOP, 15, 20);
    std::string rects;
    const int n = NerGetRegionRects(want, nullptr, 0);
    std::vector<RECT> all(static_cast<size_t>(n));
    NerGetRegionRects(want, all.data(), n);
    for (const RECT& r : all)
        rects += (rects.empty() ? "" : " ") + std::string("{") + std::to_string(r.left) + "," +
                 std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom) + "}";
    DeleteObject(want);
    // The DC's number depends on the DCs the process made before.
    EXPECT_EQ("FrameRgn(dc, region(" + rects + "), brush(solid,#787878), 1, 1)",
              std::regex_replace(frames[0], std::regex("^FrameRgn\\(dc[0-9]+"), "FrameRgn(dc"));
}

// At 96 and 192 DPI the balloon as the screen shows it: its tail and corners, its place and its
// text's width grow with the DPI, the pixels on the edge of its outline, body and tail alike, are
// the border colour over a background set apart from the white window beneath, and the tail's
// tip lands on the anchor's centre. Its content was drawn over its outline and its tail kept its
// 96 DPI pixels, so it showed as a white box without an edge and its tip missed the anchor.
TEST_F(BalloonTip, AtEachDpiTheOutlineFramesBodyAndTailOverALightBackground) {
    const RECT anchor{100, 200, 116, 216};
    SIZE at96{};
    for (const int dpi : {96, 192}) {
        SCOPED_TRACE(dpi);
        UseOneMonitorAt(static_cast<UINT>(dpi));
        const std::vector<NerSurfaceId> before = m_backend.GetSurfaceIds();
        if (m_balloon->m_hWnd != nullptr) {
            m_balloon->DestroyWindow();
            m_balloon->Release();
            m_balloon = new CKrBalloonTip();
            m_balloon->AddRef();
        }
        const RECT wr = ShowAt(KR_TAIL_TOP, anchor);
        // A paint of the whole, as an expose of the window brings.
        RedrawWindow(m_balloon->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        Pump();
        const int w = wr.right - wr.left, h = wr.bottom - wr.top;
        const int o = 15 * dpi / 96, t = 20 * dpi / 96, corner = 18 * dpi / 96;
        EXPECT_EQ(anchor.left + 8 - o, wr.left) << "the tail's tip at the anchor's centre";
        EXPECT_EQ(anchor.top + 8, wr.top);
        if (dpi == 96) {
            at96 = SIZE{w, h};
        } else {
            EXPECT_NEAR(at96.cx * dpi / 96, w, 4) << "as wide as at 96 DPI in proportion";
            EXPECT_NEAR(at96.cy * dpi / 96, h, 8) << "as high as at 96 DPI in proportion";
        }
        HRGN want = CKrBalloonTip::MakeRegion(w, h, KR_TAIL_TOP, o, t, corner);
        HRGN got = CreateRectRgn(0, 0, 0, 0);
        ASSERT_NE(ERROR_REGION, GetWindowRgn(m_balloon->m_hWnd, got));
        EXPECT_TRUE(EqualRgn(want, got)) << "the outline of the tail and corners of this DPI";
        DeleteObject(got);

        const NerImage shot = ShotOfNewSurface(m_backend, before, m_balloon->m_hWnd);
        ASSERT_EQ(w, shot.width);
        ASSERT_EQ(h, shot.height);
        WritePngFile(shot, ::testing::TempDir() + "balloon-" + std::to_string(dpi) + ".png");
        auto inside = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < w && y < h && PtInRegion(want, x, y);
        };
        auto pixel = [&](int x, int y) { return shot.argb[static_cast<size_t>(y) * w + x] & 0xFFFFFF; };
        const uint32_t border = 0x787878, light = 0xFFFFE1;
        // The edge: a pixel inside with a neighbour outside. The ring within it: the background.
        int edge = 0, wrongEdge = 0, ring = 0, wrongRing = 0;
        std::string firstWrong;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!inside(x, y))
                    continue;
                const bool onEdge =
                    !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
                if (onEdge) {
                    ++edge;
                    if (pixel(x, y) != border && wrongEdge++ == 0)
                        firstWrong = std::to_string(x) + "," + std::to_string(y);
                    continue;
                }
                const bool nextToEdge =
                    !inside(x - 2, y) || !inside(x + 2, y) || !inside(x, y - 2) || !inside(x, y + 2);
                if (nextToEdge) {
                    ++ring;
                    wrongRing += pixel(x, y) != light ? 1 : 0;
                }
            }
        EXPECT_GT(edge, 2 * (w + h) - 8 * corner);
        EXPECT_EQ(0, wrongEdge) << "edge pixels not in the border colour, the first at " << firstWrong;
        EXPECT_GT(ring, 0);
        EXPECT_EQ(0, wrongRing) << "pixels beside the edge not in the background";
        // The tail's tip is the edge's too, and the body's middle well inside is the background.
        EXPECT_EQ(border, pixel(o, 1));
        EXPECT_EQ(light, pixel(w / 2, h - 5)) << "the body's bottom, inside";
        // The text wraps at its width of this DPI: no text pixel past it and the padding.
        int rightmostDark = -1;
        for (int y = t; y < h; ++y)
            for (int x = w - 2; x > rightmostDark; --x)
                if (inside(x, y) && pixel(x, y) != light && pixel(x, y) != border) {
                    rightmostDark = x;
                    break;
                }
        EXPECT_GT(rightmostDark, w / 2) << "the text reaches across the body";
        EXPECT_LE(rightmostDark, (10 + 250) * dpi / 96) << "the text ends within its width and padding";
        DeleteObject(want);
    }
}

// The window the description builds, without the balloon's class.
class CFixtureWindow : public CNerUIWindowT<CFixtureWindow> {
public:
    bool Dismiss() { return true; }
};

std::string Dump(INerUIElement* e) {
    static const std::regex handle("HWND='[^']*'|hIcon=[0-9A-Fa-f]+");
    return std::regex_replace(U8(e->DumpHtml()), handle, "handle");
}

TEST_F(BalloonTip, TheElementDumpEqualsTheDescribedTree) {
    ShowAt(KR_TAIL_TOP, RECT{100, 200, 116, 216});

    // The description: a window with no style, a root in the tips' colour with padding 10 and the tail's
    // inset that hides on a click and on losing the focus, a table of the title over the text,
    // whose cell is 250 wide and whose height is that of the wrapped text; placed as the balloon
    // is, next to the anchor moved by (8 - 15, -8) with the flags 0x95.
    CFixtureWindow* fixture = new CFixtureWindow();
    fixture->AddRef();
    fixture->SetStyle(WS_DLGFRAME);
    CNerUISelectorPane* root = fixture->GetRootPane();
    auto* content = new CNerUITablePane();
    root->AddPage(content);
    root->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(GetSysColor(COLOR_INFOBK)));
    root->AddEventHandler(NerUIEvent::Click,
                          new CNerSimpleEventHandlerT<CFixtureWindow>(fixture, &CFixtureWindow::Dismiss));
    root->AddEventHandler(NerUIEvent::Blur,
                          new CNerSimpleEventHandlerT<CFixtureWindow>(fixture, &CFixtureWindow::Dismiss));
    NerUISetPadding4(root, 10);
    auto* title = new CNerUIText(CStringW(NerUtf8ToWide(kTitle)));
    auto* text = new CNerUIText(CStringW(NerUtf8ToWide(kText)));
    text->SetMultiline();
    text->SetWrapWords();
    CNerUISize size(250, 1 << 20);
    ASSERT_TRUE(text->GetCachedSize(size));
    text->SetProperty(NerUIProp::MinHeight, size.cy);
    content->GetTableBuilder().AddRow(title).AddRow(text).SetCellWidth(250).Done();
    ASSERT_NE(nullptr, fixture->Create(m_owner, nullptr, u"", WS_POPUP, 0));
    for (int prop :
         {NerUIProp::InsetLeft, NerUIProp::InsetTop, NerUIProp::InsetRight, NerUIProp::InsetBottom})
        root->SetProperty(prop, prop == NerUIProp::InsetTop ? 20 : 0);
    fixture->SetAnchor(RECT{93, 192, 109, 208}, 0x95);
    SetWindowLongW(fixture->m_hWnd, GWL_STYLE, 0);
    fixture->UpdateLayout(63);
    ShowWindow(fixture->m_hWnd, SW_SHOW);
    Pump();

    EXPECT_EQ(Dump(fixture->GetRootPane()), Dump(m_balloon->GetRootPane()));
    const std::string got = Dump(m_balloon->GetContentPane());
    EXPECT_EQ(Dump(content), got);
    EXPECT_NE(std::string::npos, got.find("Width='250'")) << got;
    fixture->DestroyWindow();
    fixture->Release();
}

} // namespace
} // namespace NER::gui::test
