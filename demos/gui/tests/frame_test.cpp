// The frame scene's main window on the headless backend: its snapshots against the golden PNGs,
// and each of the scene's pointer gestures doing what a user expects of it: the splitter's drag
// sizes both panes, a double click on a header divider fits the column to its widest text, a
// click on a folder's button opens it, a click on a column's header sorts the list by it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "demos/gui/scenes.h"
#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/tests/support/golden.h"

namespace {

using KrGuiDemo::DemoFrame;
using KrGuiDemo::FrameStep;

TEST(GuiDemoFrame, TheFrameSceneEqualsItsGoldenSnapshots) {
    std::vector<KrGuiDemo::NamedImage> images;
    std::ostringstream log;
    ASSERT_TRUE(KrGuiDemo::RenderFrameScene(images, log)) << log.str();
    ASSERT_EQ(1 + KrGuiDemo::kFrameSteps, images.size());
    for (const KrGuiDemo::NamedImage& i : images) {
        EXPECT_EQ(KrGuiDemo::kFrameWidth, i.image.width) << i.name;
        EXPECT_EQ(KrGuiDemo::kFrameHeight, i.image.height) << i.name;
        NER::gui::test::ExpectGoldenPng("demos/gui/tests/data", i.name + ".png", i.image);
    }
    EXPECT_EQ("TVN_ITEMEXPANDING This computer, expand\n"
              "TVN_ITEMEXPANDED This computer, expand\n"
              "TVN_ITEMEXPANDING Documents, expand\n"
              "TVN_ITEMEXPANDED Documents, expand\n"
              "panes 219 and 621 wide, name column 170, photos closed\n"
              "frame-splitter\n"
              "panes 309 and 531 wide, name column 170, photos closed\n"
              "frame-fit\n"
              "panes 309 and 531 wide, name column 306, photos closed\n"
              "frame-expand\n"
              "TVN_ITEMEXPANDING Photos, expand\n"
              "TVN_ITEMEXPANDED Photos, expand\n"
              "panes 309 and 531 wide, name column 306, photos open\n"
              "frame-sort\n"
              "LVN_COLUMNCLICK Size, sorted ascending, first "
              "invoice-budget-for-the-accountant-final-version-008.odt\n"
              "panes 309 and 531 wide, name column 306, photos open\n",
              log.str());
}

// The demo window made headless, in its first state, for one gesture at a time.
class GuiDemoFrameGestures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NER::gui::NerGuiInitialize(&m_backend));
        ASSERT_TRUE(KrGuiDemo::CreateDemoFrame(m_frame, &m_log));
        Pump();
        m_log.str("");
    }
    void TearDown() override {
        if (m_frame.frame != nullptr)
            DestroyWindow(m_frame.frame);
        Pump();
        NER::gui::NerGuiShutdown();
    }
    static void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The scene's step of that name, made now.
    void Perform(const std::string& name) {
        FrameStep step;
        for (size_t i = 0; KrGuiDemo::FrameStepAt(m_frame, i, step); ++i)
            if (step.name == name) {
                KrGuiDemo::PerformFrameStep(m_backend, m_frame, step);
                return;
            }
        ADD_FAILURE() << "no step " << name;
    }
    static RECT Rect(HWND h) {
        RECT r{};
        GetWindowRect(h, &r);
        return r;
    }
    int ColumnWidth(int column) const {
        return static_cast<int>(
            SendMessageW(m_frame.list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
    }
    std::u16string ItemText(int item, int column) const {
        char16_t buf[256] = {};
        LVITEMW it{};
        it.iSubItem = column;
        it.pszText = buf;
        it.cchTextMax = 256;
        SendMessageW(m_frame.list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item),
                     reinterpret_cast<LPARAM>(&it));
        return buf;
    }
    // "1,234 KB" as 1234.
    long SizeOf(int item) const {
        long n = 0;
        for (char16_t c : ItemText(item, 1))
            if (c >= u'0' && c <= u'9')
                n = n * 10 + (c - u'0');
        return n;
    }
    int HeaderFormat(int column) const {
        HDITEMW hd{};
        hd.mask = HDI_FORMAT;
        SendMessageW(m_frame.header, HDM_GETITEMW, static_cast<WPARAM>(column),
                     reinterpret_cast<LPARAM>(&hd));
        return hd.fmt;
    }

    NER::gui::CNerHeadlessBackend m_backend;
    DemoFrame m_frame;
    std::ostringstream m_log;
};

TEST_F(GuiDemoFrameGestures, DraggingTheSplitterSizesBothPanes) {
    RECT pane = Rect(m_frame.pane), list = Rect(m_frame.list);
    Perform("frame-splitter");
    RECT paneNow = Rect(m_frame.pane), listNow = Rect(m_frame.list);
    // The bar went 90 pixels right: the tree's pane gained them, the list lost them, both kept
    // their other edges, and the bar between them kept its width.
    EXPECT_EQ(pane.left, paneNow.left);
    EXPECT_EQ(pane.right + 90, paneNow.right);
    EXPECT_EQ(list.left + 90, listNow.left);
    EXPECT_EQ(list.right, listNow.right);
    EXPECT_EQ(list.left - pane.right, listNow.left - paneNow.right);
    EXPECT_EQ(pane.bottom, paneNow.bottom);
    EXPECT_EQ(list.bottom, listNow.bottom);
    // The tree inside the pane followed it.
    EXPECT_EQ(paneNow.right, Rect(m_frame.tree).right);
}

TEST_F(GuiDemoFrameGestures, ADoubleClickOnAHeaderDividerFitsTheColumnToItsWidestText) {
    int before = ColumnWidth(0);
    int widest = 0;
    int count = static_cast<int>(SendMessageW(m_frame.list, LVM_GETITEMCOUNT, 0, 0));
    ASSERT_GT(count, 200);
    for (int i = 0; i < count; ++i) {
        std::u16string text = ItemText(i, 0);
        widest = std::max(widest, static_cast<int>(SendMessageW(m_frame.list, LVM_GETSTRINGWIDTHW, 0,
                                                                reinterpret_cast<LPARAM>(text.c_str()))));
    }
    ASSERT_GT(widest, before) << "the longest names do not fit at first";
    Perform("frame-fit");
    int fitted = ColumnWidth(0);
    // Room for the icon and the widest name, and no more than a few margins beyond it.
    EXPECT_GE(fitted, widest + 16);
    EXPECT_LE(fitted, widest + 16 + 24);
    // The header's item is as wide as the column; a second fit changes nothing.
    RECT item{};
    SendMessageW(m_frame.header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(fitted, item.right - item.left);
    SendMessageW(m_frame.list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
    EXPECT_EQ(fitted, ColumnWidth(0));
    // The other columns kept their widths.
    EXPECT_EQ(80, ColumnWidth(1));
}

TEST_F(GuiDemoFrameGestures, AClickOnAFoldersButtonOpensIt) {
    auto next = [this](HTREEITEM item, UINT code) {
        return reinterpret_cast<HTREEITEM>(
            SendMessageW(m_frame.tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
    };
    HTREEITEM below = next(m_frame.photos, TVGN_NEXTVISIBLE);
    HTREEITEM first = next(m_frame.photos, TVGN_CHILD);
    ASSERT_NE(first, below) << "closed at first";
    Perform("frame-expand");
    EXPECT_EQ(TVIS_EXPANDED, SendMessageW(m_frame.tree, TVM_GETITEMSTATE,
                                          reinterpret_cast<WPARAM>(m_frame.photos), TVIS_EXPANDED));
    EXPECT_EQ(first, next(m_frame.photos, TVGN_NEXTVISIBLE)) << "its folders show below it";
    EXPECT_EQ("TVN_ITEMEXPANDING Photos, expand\nTVN_ITEMEXPANDED Photos, expand\n", m_log.str());
    // The button opens the folder without choosing it.
    EXPECT_NE(m_frame.photos, next(nullptr, TVGN_CARET));
}

TEST_F(GuiDemoFrameGestures, AClickOnAColumnsHeaderSortsTheListByIt) {
    int count = static_cast<int>(SendMessageW(m_frame.list, LVM_GETITEMCOUNT, 0, 0));
    auto sorted = [&](bool up) {
        for (int i = 1; i < count; ++i)
            if (up ? SizeOf(i - 1) > SizeOf(i) : SizeOf(i - 1) < SizeOf(i))
                return false;
        return true;
    };
    ASSERT_FALSE(sorted(true)) << "not in size order at first";
    Perform("frame-sort");
    EXPECT_TRUE(sorted(true));
    EXPECT_EQ(count, static_cast<int>(SendMessageW(m_frame.list, LVM_GETITEMCOUNT, 0, 0)));
    EXPECT_EQ(HDF_SORTUP, HeaderFormat(1) & (HDF_SORTUP | HDF_SORTDOWN));
    EXPECT_EQ(0, HeaderFormat(0) & (HDF_SORTUP | HDF_SORTDOWN));
    // A second click turns the order round and the arrow with it.
    m_backend.AdvanceClock(1000); // a click of its own, not the second of a double click
    Perform("frame-sort");
    EXPECT_TRUE(sorted(false)) << m_log.str();
    EXPECT_EQ(HDF_SORTDOWN, HeaderFormat(1) & (HDF_SORTUP | HDF_SORTDOWN));
    // Every row keeps its own texts through the sorts: the name still belongs to its size.
    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    find.psz = u"tax-006.zip";
    int at = static_cast<int>(
        SendMessageW(m_frame.list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
    ASSERT_GE(at, 0);
    EXPECT_EQ(std::u16string(u"6,990 KB"), ItemText(at, 1));
}

} // namespace
