// The picture element (its image, ownership, size and painting passes) and the multi-size icon
// element (its sorted sizes, the chosen size and its window side).
#include <gtest/gtest.h>

#include "platform-gui/tests/support/gdi_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/ui/NerUIImagePixels.h"
#include "windows-gui/ui/NerUIHost.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/tests/ui/paint_support.h"

namespace NER::gui::test {
namespace {

using UIPicture = GuiTest;

// A value that tells whether it was destroyed.
class CTracedImage : public CNerUIImage {
public:
    // Both colours passed to the base are the same. The flag is held by pointer, so the bool must
    // outlive the image that will write to it.
    CTracedImage(bool* pGone, COLORREF cr) : CNerUIImage(cr, cr, false), m_pGone(pGone) {}
    // The base destructor is virtual, so the flag is set even when the image is deleted through a
    // CNerUIImage pointer.
    ~CTracedImage() override { *m_pGone = true; }
    bool* m_pGone;
};

TEST_F(UIPicture, APictureOwnsItsImageUnlessToldOtherwise) {
    bool firstGone = false;
    bool secondGone = false;
    bool sharedGone = false;
    // Created outside the inner scope because the picture will only borrow it: the test keeps
    // ownership and deletes it at the end.
    auto* shared = new CTracedImage(&sharedGone, RGB(1, 1, 1));
    {
        CNerRefPtr<CNerUIPicture> pic(new CNerUIPicture);
        EXPECT_EQ(nullptr, pic->GetImage());
        EXPECT_FALSE(pic->OwnsImage());
        auto* first = new CTracedImage(&firstGone, RGB(1, 2, 3));
        pic->SetImage(first);
        EXPECT_TRUE(pic->OwnsImage());
        // Passing the owned pointer again must not run the replace path, which would destroy the
        // very image being set.
        pic->SetImage(first);
        EXPECT_FALSE(firstGone) << "the same image again changes nothing";
        pic->SetImage(new CTracedImage(&secondGone, RGB(4, 5, 6)));
        EXPECT_TRUE(firstGone) << "an owned image goes when replaced";
        // The false applies to the incoming image only. The outgoing one was owned, so it is still
        // destroyed here.
        pic->SetImage(shared, false);
        EXPECT_TRUE(secondGone);
        EXPECT_FALSE(pic->OwnsImage());
    }
    EXPECT_FALSE(sharedGone) << "a shared image outlives the picture";
    delete shared;
    EXPECT_TRUE(sharedGone);
}

TEST_F(UIPicture, ThePreferredSizeIsTheImagesTimesTheScale) {
    // A black top row: no frame markers.
    std::vector<uint32_t> px(10 * 6, 0x00FF0000u);
    std::fill(px.begin(), px.begin() + 10, 0u);
    CNerRefPtr<CNerUIPicture> pic(new CNerUIPicture);
    pic->SetImage(new CNerUIImage(NerUICreateDib(10, 6, px.data()), false));
    CNerUISize size;
    ASSERT_TRUE(pic->CalcPreferredSize(size));
    EXPECT_EQ(CNerUISize(10, 6), size);
    // A scale of 512 doubles the size, 10 x 6 to 20 x 12, so 256 stands for one to one.
    pic->SetProperty(NerUIProp::Scale, CNerUIVariant(512));
    pic->Refresh(0);
    ASSERT_TRUE(pic->CalcPreferredSize(size));
    EXPECT_EQ(CNerUISize(20, 12), size);
}

TEST_F(UIPicture, OpaqueImagesPaintInPassZeroTransparentOnesInPassOne) {
    struct Case {
        const char* what;
        uint32_t pixel;
        bool pass0, pass1;
    };
    // The pass depends on whether the top byte holds alpha, not on how the pixel looks: 0xFF0000FF
    // is fully solid blue yet goes to pass 1, while a top byte of 0 throughout counts as opaque.
    const Case cases[] = {
        {"opaque", 0x000000FFu, true, false},
        {"with alpha", 0xFF0000FFu, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> px(4 * 4, c.pixel);
        // Blackens the top row but keeps its alpha byte, so 0xFF0000FF becomes 0xFF000000 and the
        // image stays in the same alpha class as the rest of its pixels.
        std::fill(px.begin(), px.begin() + 4, c.pixel & 0xFF000000u);
        CNerRefPtr<CNerUIPicture> pic(new CNerUIPicture);
        pic->SetImage(new CNerUIImage(NerUICreateDib(4, 4, px.data()), false));
        pic->SetRect(CNerUIRect(2, 2, 10, 10), true);
        // The canvas starts white, so red and green reading 0 at the centre prove that something
        // was drawn there. Both passes share it, and exactly one of them should draw.
        CanvasDc canvas(12, 12, 0xFFFFFF);
        EXPECT_EQ(c.pass0, pic->PaintImage(canvas.Dc(), 0));
        EXPECT_EQ(c.pass1, pic->PaintImage(canvas.Dc(), 1));
        COLORREF centre = canvas.Color(5, 5);
        EXPECT_EQ(0, GetRValue(centre));
        EXPECT_EQ(0, GetGValue(centre));
        EXPECT_GE(GetBValue(centre), 254);
        // Clipped to the element's rectangle.
        EXPECT_EQ(RGB(255, 255, 255), canvas.Color(1, 1));
        // Right and bottom are exclusive: the rectangle covers 2 to 9 on each axis, so (1, 1) and
        // (10, 10) lie one pixel outside opposite corners.
        EXPECT_EQ(RGB(255, 255, 255), canvas.Color(10, 10));
    }
    // With no image set, both passes report that nothing was painted.
    CNerRefPtr<CNerUIPicture> empty(new CNerUIPicture);
    CanvasDc canvas(4, 4);
    EXPECT_FALSE(empty->PaintImage(canvas.Dc(), 0));
    EXPECT_FALSE(empty->PaintImage(canvas.Dc(), 1));
}

// A picture in a window's tree is painted by the host's paint passes, opaque or with alpha.
using UIPicturePaint = PaintTest;
TEST_F(UIPicturePaint, TheHostsPaintPassesDrawThePictureOverItsParent) {
    for (uint32_t pixel : {0xFF0000FFu, 0x000000FFu}) {
        SCOPED_TRACE(pixel >> 24 ? "with alpha" : "opaque");
        // Each round hosts a new tree, so the previous window goes first. DestroyWindow comes
        // before Release because the handle is read from the object being released.
        if (m_window != nullptr) {
            DestroyWindow(m_window->m_hWnd);
            m_window->Release();
            m_window = nullptr;
        }
        std::vector<uint32_t> px(8 * 8, pixel);
        auto* pane = new CFixedPane;
        pane->SetProperty(NerUIProp::BackgroundColor, 0x00FF00);
        auto* pic = new CNerUIPicture;
        pic->SetImage(new CNerUIImage(NerUICreateDib(8, 8, px.data()), false));
        // The rectangle is 8 x 8 like the image, so no stretching is involved. (14, 14) falls
        // inside it and (5, 5) on the pane alone.
        pane->Put(pic, CNerUIRect(10, 10, 18, 18));
        Host(pane, 40, 30);
        CanvasDc canvas(40, 30, 0xFFFFFF);
        PaintInto(canvas);
        COLORREF inside = canvas.Color(14, 14);
        EXPECT_EQ(0, GetRValue(inside));
        EXPECT_EQ(0, GetGValue(inside));
        EXPECT_GE(GetBValue(inside), 250) << "the picture's blue";
        EXPECT_EQ(RGB(0, 255, 0), canvas.Color(5, 5)) << "the parent's green around it";
    }
}

TEST(UIMultiscaleIcon, CompareSizesOrdersAscending) {
    EXPECT_EQ(-1, CKrMultiscaleIcon::CompareSizes(16, 32));
    EXPECT_EQ(0, CKrMultiscaleIcon::CompareSizes(32, 32));
    EXPECT_EQ(1, CKrMultiscaleIcon::CompareSizes(48, 32));
}

TEST_F(UIPicture, TheIconSortsItsSizesAndTakesTheOneThatCoversItsDisplaySize) {
    struct Case {
        std::vector<int> sizes;
        int display;
        int chosen;
    };
    // The chosen size is the smallest that is at least the display size: 20 takes 32 from 16, 32
    // and 48. When none is large enough the largest is used, so 64 takes 48.
    const Case cases[] = {
        {{48, 16, 32, 16}, 32, 32},
        {{48, 16, 32, 16}, 20, 32},
        {{48, 16}, 64, 48},
        {{24}, 16, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        CNerRefPtr<CKrMultiscaleIcon> icon(new CKrMultiscaleIcon(100, c.sizes, c.display));
        std::vector<int> sorted = c.sizes;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, icon->GetSizes());
        EXPECT_EQ(c.display, icon->GetDisplaySize()) << "96 DPI";
        EXPECT_EQ(c.chosen, icon->GetChosenSize());
        // The image is loaded at the chosen size, while the preferred size below follows the
        // display size: for 20, a 32 pixel image is loaded but the icon measures 20 x 20.
        EXPECT_EQ(c.chosen, icon->GetImage()->m_nWidth);
        CNerUISize size;
        ASSERT_TRUE(icon->CalcPreferredSize(size));
        EXPECT_EQ(CNerUISize(c.display, c.display), size);
    }
    // Sorting keeps duplicates: 16 is given twice and is still there twice.
    CNerRefPtr<CKrMultiscaleIcon> sorted(new CKrMultiscaleIcon(100, {48, 16, 32, 16}, 32));
    EXPECT_EQ((std::vector<int>{16, 16, 32, 48}), sorted->GetSizes());
}

// An icon whose tree takes another scale (its window went to a monitor of another DPI) shows the
// size, and loads the image, that an icon made at that DPI has: one made at 96 DPI kept its
// 32 pixels at 192, and a pane of them was narrower there than one laid out at 192 from the start.
TEST_F(UIPicture, TheIconFollowsItsTreesScaleAsOneMadeAtThatDpi) {
    const struct {
        std::vector<int> sizes;
        int display;
    } icons[] = {{{48, 32, 16}, 32}, {{16, 32}, 16}, {{24}, 24}};
    for (const auto& c : icons) {
        SCOPED_TRACE(c.display);
        CNerRefPtr<CFixedPane> pane(new CFixedPane);
        auto* icon = new CKrMultiscaleIcon(100, c.sizes, c.display);
        pane->Put(icon, CNerUIRect(0, 0, 10, 10));
        // The same icon goes through all three scales in turn, so it must also shrink again and
        // end at 96 DPI, not just grow once.
        for (const UINT dpi : {192u, 144u, 96u}) {
            SCOPED_TRACE(dpi);
            // The monitor's DPI is raised only while the reference icon is constructed, then put
            // back to 96. The icon in the pane can therefore learn the new DPI only through the
            // Scale property.
            m_backend.SetMonitorDpi(0, dpi);
            CNerRefPtr<CKrMultiscaleIcon> made(new CKrMultiscaleIcon(100, c.sizes, c.display));
            m_backend.SetMonitorDpi(0, 96);
            // Scale is set on the pane, not on the icon, so this also checks that the change
            // reaches children.
            pane->SetProperty(NerUIProp::Scale, CNerUIVariant(NerUIScaleForDpi(static_cast<int>(dpi))));
            EXPECT_EQ(made->GetDisplaySize(), icon->GetDisplaySize());
            EXPECT_EQ(made->GetChosenSize(), icon->GetChosenSize());
            EXPECT_EQ(made->GetChosenSize(), icon->GetImage()->m_nWidth);
            EXPECT_EQ(CNerUISize(made->GetDisplaySize(), made->GetDisplaySize()), icon->CalcMinSize());
        }
    }
}

TEST_F(UIPicture, NativeCreateRunsOnceAndRepaintsTheWholeIconOnResizes) {
    HWND host = MakeTop("host");
    CNerRefPtr<CKrMultiscaleIcon> icon(new CKrMultiscaleIcon(100, {16, 32}, 32));
    // The redraw answers depend on native creation: false before it, true for both width and
    // height after.
    EXPECT_FALSE(icon->RedrawsOnWidthChange());
    ASSERT_TRUE(icon->NativeCreate(host));
    EXPECT_TRUE(icon->IsNativelyInitialized());
    EXPECT_TRUE(icon->RedrawsOnWidthChange());
    EXPECT_TRUE(icon->RedrawsOnHeightChange());
    // A repeated call on an element already created reports success.
    EXPECT_TRUE(icon->NativeCreate(host));
    // The icon lets go of the host while its window handle is still valid; only then is the window
    // destroyed.
    icon->Detach();
    DestroyWindow(host);
}

// A new icon id loads the new resource and repaints; the id shown already changes nothing.
TEST_F(UIPicturePaint, SetIconIdRedrawsOnlyForAnotherIcon) {
    auto* pane = new CFixedPane;
    auto* icon = new CKrMultiscaleIcon(100, {16, 32}, 16);
    pane->Put(icon, CNerUIRect(4, 4, 20, 20));
    Host(pane, 40, 30);
    HWND h = m_window->m_hWnd;
    // Clears any update region left from hosting the pane. Otherwise the first GetUpdateRect below
    // could report a redraw that SetIconId did not cause.
    ValidateRect(h, nullptr);
    CNerUIImage* before = icon->GetImage();

    icon->SetIconId(100);
    RECT dirty{};
    EXPECT_FALSE(GetUpdateRect(h, &dirty, FALSE)) << "the same id does not redraw";
    EXPECT_EQ(before, icon->GetImage());
    EXPECT_EQ(100, icon->GetIconId());

    icon->SetIconId(101);
    // The region was found empty after the first call, so what is pending now comes from the
    // change to 101.
    EXPECT_TRUE(GetUpdateRect(h, &dirty, FALSE)) << "another id redraws";
    EXPECT_NE(before, icon->GetImage());
    EXPECT_EQ(101, icon->GetIconId());
    EXPECT_EQ(16, icon->GetChosenSize()) << "the size is chosen again, for the new icon";
}

} // namespace
} // namespace NER::gui::test
