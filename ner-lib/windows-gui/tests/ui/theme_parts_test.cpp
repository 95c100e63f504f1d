// Theme parts without visual styles: the part each kind picks in each state, the classic
// drawing of the fourteen kinds (paint lists and pixels against golden files), the glyph
// bitmaps of the toolkit's resources, the sizes and insets the kinds give their elements, and
// the repaints that a state change causes only when the part changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIThemeParts.h"
#include "windows-gui/ui/NerUIThemed.h"

namespace NER::gui::test {
namespace {

// Directory given to both golden-file checks; the file name is passed separately.
const char kData[] = "ner-lib/windows-gui/tests/ui/data";

// A themed leaf with nothing but its part; tests put it in the state they need.
class CThemedLeaf : public CNerUIElementBase, public CNerUIElementNativeThemedBase {
public:
    // The leaf is its own native interface: one object is both the element and its native side.
    // The kind is passed on unchecked, which lets tests try numbers outside the valid range.
    explicit CThemedLeaf(int kind) : CNerUIElementNativeThemedBase(this, nullptr) {
        SetNativeInterface(this);
        SetPartKind(kind);
    }
    // Undoes the link made in the constructor before the base classes are destroyed, so that the
    // element side doesn't keep a pointer to a native side that is already gone.
    ~CThemedLeaf() override { SetNativeInterface(nullptr); }
    // The qualified call settles placement on the native side's implementation.
    void Place(const CNerUIRect& r, bool bApply) override { CNerUIElementNativeBase::Place(r, bApply); }
    // Writes the flag directly, so no real keyboard focus is involved and no repaint is requested
    // by this call.
    void SetFocusFlag(bool b) { m_bFocus = b; }
    // Counts the repaint requests and still forwards them, so the leaf behaves as usual while it
    // is being watched.
    void InvalidateOwnArea() override {
        ++m_invalidations;
        CNerUIElementNativeBase::InvalidateOwnArea();
    }
    int m_invalidations = 0;
};

enum class Look { Normal, Hot, Pressed, Disabled, Focused };

// Focused is covered by the default branch, so an enumerator added later would be reported as
// "focused" until it gets a case of its own.
const char* LookName(Look look) {
    switch (look) {
    case Look::Normal:
        return "normal";
    case Look::Hot:
        return "hot";
    case Look::Pressed:
        return "pressed";
    case Look::Disabled:
        return "disabled";
    default:
        return "focused";
    }
}

// Sets the toggle and then the one thing that produces the look: a forced look for hot and
// pressed, the Enabled property for disabled, the raw flag for focus. Normal needs nothing more.
// Apart from the toggle nothing is reset, so looks add up when this is called twice on one leaf.
void Apply(CThemedLeaf* leaf, Look look, bool variant) {
    leaf->SetToggle(variant);
    switch (look) {
    case Look::Hot:
        leaf->SetHotLook(true);
        break;
    case Look::Pressed:
        leaf->SetPressedLook(true);
        break;
    case Look::Disabled:
        leaf->SetProperty(NerUIProp::Enabled, false);
        break;
    case Look::Focused:
        leaf->SetFocusFlag(true);
        break;
    default:
        break;
    }
}

// The background the parts are drawn over: the flat looks let it show.
constexpr COLORREF kPaneColour = 0x80E0C0;

class ThemeParts : public PaintTest {
protected:
    // One leaf of a kind in a look, 24 x 20 at (4, 4) of a 32 x 28 pane; its paint list.
    std::string PaintOne(int kind, Look look, bool variant, CanvasDc& canvas, int w = 24, int h = 20) {
        auto* pane = new CFixedPane;
        pane->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(kPaneColour));
        // Kept in the fixture so that a test can go on working with the leaf after the first
        // paint. It belongs to the current window, so it must not be used after TearDown.
        m_leaf = new CThemedLeaf(kind);
        pane->Put(m_leaf, CNerUIRect(4, 4, 4 + w, 4 + h));
        Host(pane, canvas.Width(), canvas.Height());
        // The look is applied after hosting, so the leaf changes state as part of a live window
        // and not before it has one.
        Apply(m_leaf, look, variant);
        return PaintInto(canvas);
    }
    CThemedLeaf* m_leaf = nullptr;
};

// ---- the part of a kind and state ----

struct PartCase {
    const char* what;
    int kind;
    Look look;
    bool variant;
    const char16_t* cls;
    int part;
    int state;
    // The DFCS_ bits that the part hands to the classic drawing; they describe the state even
    // where the themed state number doesn't.
    uint32_t classic;
    // Key of a glyph bitmap. It is also 0 for the kinds that have no glyph, such as the push
    // button, so 0 alone doesn't mean that a chevron is drawn.
    int glyph;
};

TEST_F(ThemeParts, EachKindPicksItsPartForTheState) {
    // The rows cover where the mapping is uneven. A toggled push button keeps state 3, the pressed
    // one, even with the focus. A toggled toolbar button goes from hot state 2 to 6. A disabled
    // expand button reports the normal state 1, so its disabled look survives only as
    // DFCS_INACTIVE. For the expand kind the toggle changes the part, from 7 to 6, and the glyph,
    // from 0 to 1.
    const PartCase cases[] = {
        {"focused push button: the default-button state", 1, Look::Focused, false, u"BUTTON", 1, 5, 0x10, 0},
        {"pressed push button", 1, Look::Pressed, false, u"BUTTON", 1, 3, DFCS_PUSHED, 0},
        {"checked push button, focused", 1, Look::Focused, true, u"BUTTON", 1, 3, 0x10, 0},
        {"focused toolbar button falls back to normal", 2, Look::Focused, false, u"TOOLBAR", 1, 1, 0, 0},
        {"checked hot toolbar button", 2, Look::Hot, true, u"TOOLBAR", 1, 6, DFCS_HOT, 0},
        {"split button drop-down", 5, Look::Normal, false, u"TOOLBAR", 4, 1, 0, 0},
        {"disabled combo button", 6, Look::Disabled, false, u"COMBOBOX", 1, 4, DFCS_INACTIVE, 0},
        {"small close button hot", 8, Look::Hot, false, u"WINDOW", 19, 2, DFCS_HOT, 0},
        {"disabled expand: state 1 and the down chevron", 9, Look::Disabled, false, u"EXPLORERBAR", 7, 1,
         DFCS_INACTIVE, 0},
        {"expanded: collapse part and the up chevron", 9, Look::Pressed, true, u"EXPLORERBAR", 6, 3,
         DFCS_PUSHED, 1},
        {"special group collapse", 10, Look::Normal, true, u"EXPLORERBAR", 10, 1, 0, 1},
        {"menu button: chevron right", 11, Look::Hot, false, u"EXPLORERBAR", 4, 2, DFCS_HOT, 4},
        {"menu button variant: chevron left", 11, Look::Focused, true, u"EXPLORERBAR", 4, 4, 0, 5},
        {"pinned header pin", 13, Look::Pressed, true, u"EXPLORERBAR", 3, 6, DFCS_PUSHED, 3},
        {"disabled tree glyph keeps state 0", 14, Look::Disabled, false, u"TREEVIEW", 2, 0, DFCS_INACTIVE, 0},
        {"expanded tree glyph", 14, Look::Hot, true, u"TREEVIEW", 2, 2, DFCS_HOT, 0},
    };
    for (const PartCase& c : cases) {
        CThemedLeaf leaf(c.kind);
        // The leaf lives on the stack and must not be deleted through its reference count, so the
        // reference taken here is never given back.
        leaf.AddRef();
        Apply(&leaf, c.look, c.variant);
        CNerUIThemePart part;
        // An assertion, because the fields compared below mean nothing when no part was found.
        ASSERT_TRUE(leaf.GetThemePart(part)) << c.what;
        // Wrapping both names in strings compares their text; the bare pointers would differ even
        // for equal names.
        EXPECT_EQ(CStringW(c.cls), CStringW(part.pszClass)) << c.what;
        EXPECT_EQ(c.part, part.nPart) << c.what;
        EXPECT_EQ(c.state, part.nState) << c.what;
        EXPECT_EQ(c.classic, part.nClassicFlags) << c.what;
        EXPECT_EQ(c.glyph, part.nGlyph) << c.what;
    }
}

TEST_F(ThemeParts, DisabledWinsOverPressedAndPressedOverHotAndFocus) {
    CThemedLeaf leaf(NerUIPartKind::PushButton);
    leaf.AddRef();
    leaf.SetFocusFlag(true);
    // The pointer and the button count only when the matching tracking is on. Both are switched on
    // here so that hot, pressed and focus compete for the same leaf.
    leaf.SetHotTracking(true);
    leaf.SetPressTracking(true);
    leaf.SetPointerOver(true);
    EXPECT_EQ(NerUIPartState::Hot, leaf.PartStateIndex());
    leaf.SetMouseDown(true);
    EXPECT_EQ(NerUIPartState::Pressed, leaf.PartStateIndex());
    // Leaving ends the hot look and the pressed one together. The focus flag set at the start is
    // still there, so the state falls back to Focused and not to Normal.
    leaf.SetPointerOver(false);
    EXPECT_FALSE(leaf.IsMouseDown()) << "leaving lifts the button";
    EXPECT_EQ(NerUIPartState::Focused, leaf.PartStateIndex());
    // The forced look keeps the leaf pressed without the pointer, so the disabled state is tested
    // against the strongest competitor.
    leaf.SetPressedLook(true);
    leaf.SetProperty(NerUIProp::Enabled, false);
    EXPECT_EQ(NerUIPartState::Disabled, leaf.PartStateIndex());
}

TEST_F(ThemeParts, NoKindOrAnUnknownKindHasNoPart) {
    CNerUIThemePart part;
    // The valid kinds run from 1 to 14; these are the two numbers just outside and a negative one.
    for (int kind : {0, 15, -1}) {
        CThemedLeaf leaf(kind);
        leaf.AddRef();
        EXPECT_FALSE(leaf.GetThemePart(part)) << kind;
    }
}

// ---- classic drawing ----

TEST_F(ThemeParts, AllKindsInEveryStateMatchTheirGoldenFiles) {
    // Distance from one cell to the next: a leaf of 24 pixels and a gap of 4.
    constexpr int kCell = 28;
    const Look looks[] = {Look::Normal, Look::Hot, Look::Pressed, Look::Disabled, Look::Focused};
    auto* pane = new CFixedPane;
    pane->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(kPaneColour));
    // Remembers the leaves in the order of creation, row by row, for the loop that gives them
    // their looks.
    std::vector<CThemedLeaf*> leaves;
    // One row per look, first plain then toggled; the looks are applied below once hosted.
    const int rows = 2 * static_cast<int>(std::size(looks));
    for (int row = 0; row < rows; ++row) {
        for (int kind = 1; kind <= 14; ++kind) {
            auto* leaf = new CThemedLeaf(kind);
            const int x = 4 + (kind - 1) * kCell, y = 4 + row * kCell;
            pane->Put(leaf, CNerUIRect(x, y, x + 24, y + 24));
            leaves.push_back(leaf);
        }
    }
    // The 4 is the margin at the top and left. With 14 kinds and 10 rows the pane is 4 + 14 * 28 =
    // 396 wide and 4 + 10 * 28 = 284 high.
    const int cx = 4 + 14 * kCell, cy = 4 + rows * kCell;
    Host(pane, cx, cy);
    // The nesting of variant, look and kind must repeat the order in which the rows were built,
    // since the index simply counts on. Leaf 98, for example, is row 7, the toggled pressed row,
    // and kind 1. Another order would put the looks in the wrong cells of the golden files.
    size_t i = 0;
    for (bool variant : {false, true})
        for (Look look : looks)
            for (int kind = 1; kind <= 14; ++kind)
                Apply(leaves[i++], look, variant);
    CanvasDc canvas(cx, cy, 0x000000);
    std::string list = PaintInto(canvas);
    ExpectGoldenText(kData, "theme-parts-classic.txt", list);
    ExpectGoldenPng(kData, "theme-parts-classic.png", canvas.Image());
}

TEST_F(ThemeParts, APushButtonFillsTheFaceAndDrawsTheFrameWithItsStateFlags) {
    // The flags are DFCS_BUTTONPUSH, 0x10, with the state's bit. The part of a pressed button
    // carries DFCS_PUSHED alone, so the 0x210 expected here shows that the drawing adds the push
    // bit itself.
    const struct {
        Look look;
        const char* frame;
    } cases[] = {
        {Look::Normal, "DrawFrameControl(canvas, {4,4,28,24}, 4, 0x10)"},
        {Look::Hot, "DrawFrameControl(canvas, {4,4,28,24}, 4, 0x1010)"},
        {Look::Pressed, "DrawFrameControl(canvas, {4,4,28,24}, 4, 0x210)"},
        {Look::Disabled, "DrawFrameControl(canvas, {4,4,28,24}, 4, 0x110)"},
        {Look::Focused, "DrawFrameControl(canvas, {4,4,28,24}, 4, 0x10)"},
    };
    for (const auto& c : cases) {
        CanvasDc canvas(32, 28, 0x000000);
        std::string list = PaintOne(NerUIPartKind::PushButton, c.look, false, canvas);
        const size_t fill = Find(list, "FillRect(canvas, {4,4,28,24}");
        const size_t frame = Find(list, c.frame);
        ASSERT_NE(std::string::npos, fill) << LookName(c.look) << "\n" << list;
        ASSERT_NE(std::string::npos, frame) << LookName(c.look) << "\n" << list;
        // The order matters: a face filled after the frame would paint over it.
        EXPECT_LT(fill, frame);
        // PaintOne hosts a new window on each call, so the fixture is taken down and set up again
        // between cases. The fixture's m_leaf belongs to the old window after this.
        TearDown();
        SetUp();
    }
}

TEST_F(ThemeParts, AFlatToolbarButtonIsInvisibleWhenNormalRaisedWhenHotSunkenWhenPressed) {
    // In the edge calls 0x1 is the raised outer border and 0x2 the sunken one. 0xF draws four
    // sides, while 0xB leaves out the right one, so a plain toolbar button stays open on that side
    // and the drop-down kind is closed all round. A disabled button still gets the raised edge.
    const struct {
        int kind;
        Look look;
        const char* edge; // null: no edge at all
    } cases[] = {
        {NerUIPartKind::ToolbarButton, Look::Normal, nullptr},
        {NerUIPartKind::ToolbarButton, Look::Hot, "DrawEdge(canvas, {4,4,28,24}, 0x1, 0xB)"},
        {NerUIPartKind::ToolbarButton, Look::Pressed, "DrawEdge(canvas, {4,4,28,24}, 0x2, 0xB)"},
        {NerUIPartKind::ToolbarDropDownButton, Look::Normal, nullptr},
        {NerUIPartKind::ToolbarDropDownButton, Look::Hot, "DrawEdge(canvas, {4,4,28,24}, 0x1, 0xF)"},
        {NerUIPartKind::ToolbarDropDownButton, Look::Pressed, "DrawEdge(canvas, {4,4,28,24}, 0x2, 0xF)"},
        {NerUIPartKind::ToolbarButton, Look::Disabled, "DrawEdge(canvas, {4,4,28,24}, 0x1, 0xB)"},
    };
    for (const auto& c : cases) {
        CanvasDc canvas(32, 28, 0x000000);
        std::string list = PaintOne(c.kind, c.look, false, canvas);
        const std::string what = std::to_string(c.kind) + " " + LookName(c.look) + "\n" + list;
        if (c.edge == nullptr) {
            EXPECT_EQ(std::string::npos, Find(list, "DrawEdge(")) << what;
            EXPECT_EQ(std::string::npos, Find(list, "DrawFrameControl(")) << what;
            // The list alone could miss a fill in a different colour, so the pixels are checked
            // too: the whole canvas must still have the pane's colour.
            EXPECT_EQ(0, canvas.CountNot(kPaneColour, 0, 0, 32, 28)) << "only the pane shows: " << what;
        } else {
            EXPECT_NE(std::string::npos, Find(list, c.edge)) << what;
        }
        TearDown();
        SetUp();
    }
}

TEST_F(ThemeParts, ASplitButtonDrawsOnlyTheArrowOfItsStripOverThePane) {
    CanvasDc canvas(32, 28, 0x000000);
    // 16 x 20 at (4, 4), so the strip covers x from 4 to 19 and y from 4 to 23, the range of the
    // pixel loops below.
    std::string list = PaintOne(NerUIPartKind::SplitButtonDropDown, Look::Normal, false, canvas, 16, 20);
    // Normal: no edges, but the arrow; the strip's button face stays off the pane.
    EXPECT_EQ(std::string::npos, Find(list, "DrawEdge(canvas")) << list;
    // The arrow is combined with the pane by AND: white source pixels leave the pane as it is and
    // black ones become the arrow, so the face around it never has to be drawn.
    EXPECT_NE(std::string::npos, Find(list, "SRCAND")) << list;
    int arrow = 0, other = 0;
    for (int y = 4; y < 24; ++y) {
        for (int x = 4; x < 20; ++x) {
            const COLORREF c = canvas.Color(x, y);
            // Each pixel must be either black, for the arrow, or the pane's colour; any third
            // colour would be a leftover of the button face.
            if (c == 0x000000)
                ++arrow;
            else if (c != kPaneColour)
                ++other;
        }
    }
    EXPECT_GT(arrow, 3) << "the arrow's pixels";
    EXPECT_EQ(0, other) << "nothing but the arrow lands on the pane";
    TearDown();
    SetUp();
    CanvasDc hot(32, 28, 0x000000);
    list = PaintOne(NerUIPartKind::SplitButtonDropDown, Look::Hot, false, hot, 16, 20);
    // Left edge off, right edge on.
    EXPECT_NE(std::string::npos, Find(list, "DrawEdge(canvas, {4,4,20,24}, 0x1, 0xE)")) << list;
}

TEST_F(ThemeParts, CaptionAndComboKindsUseTheirFrameControls) {
    // Type 3 is the scroll bar family, which holds the combo box button, and type 1 the caption
    // buttons. The state bits are as for the push button: 0x200 pushed, 0x1000 hot, 0x100
    // inactive. The combo button and the header's close button also carry 0x4000, DFCS_FLAT.
    const struct {
        int kind;
        Look look;
        const char* call;
    } cases[] = {
        {NerUIPartKind::ComboDropDown, Look::Pressed, "DrawFrameControl(canvas, {4,4,28,24}, 3, 0x4205)"},
        {NerUIPartKind::CloseButton, Look::Normal, "DrawFrameControl(canvas, {4,4,28,24}, 1, 0x10)"},
        {NerUIPartKind::SmallCloseButton, Look::Hot, "DrawFrameControl(canvas, {4,4,28,24}, 1, 0x1010)"},
        {NerUIPartKind::HeaderClose, Look::Disabled, "DrawFrameControl(canvas, {4,4,28,24}, 1, 0x4110)"},
    };
    for (const auto& c : cases) {
        CanvasDc canvas(32, 28, 0x000000);
        std::string list = PaintOne(c.kind, c.look, false, canvas);
        EXPECT_NE(std::string::npos, Find(list, c.call)) << c.kind << "\n" << list;
        // The push bit beside a caption button keeps it the close button, not the help mark.
        EXPECT_EQ(std::string::npos, Find(list, "\"?\"")) << c.kind << "\n" << list;
        TearDown();
        SetUp();
    }
}

// The glyph rows as the bitmap should show them: '#' black, '+' grey, '.' the button face.
void ExpectGlyph(const CanvasDc& canvas, int x0, int y0, const std::vector<std::string>& rows) {
    // The face is read from the system colours at run time, so the pictures hold under any colour
    // scheme in which it differs from the two glyph colours.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) {
            const char c = rows[y][x];
            const COLORREF want = c == '#' ? 0x000000 : c == '+' ? 0x808080 : face;
            // A fatal assertion stops this helper at the first wrong pixel, which avoids a message
            // for every pixel of a shifted glyph. It doesn't end the calling test.
            ASSERT_EQ(want, canvas.Color(x0 + static_cast<int>(x), y0 + static_cast<int>(y)))
                << "row " << y << " column " << x;
        }
    }
}

TEST_F(ThemeParts, ADisabledExpandButtonShowsTheDownChevronPixelForPixel) {
    CanvasDc canvas(32, 28, 0x000000);
    std::string list = PaintOne(NerUIPartKind::GroupExpand, Look::Disabled, false, canvas, 7, 8);
    // The element is the glyph's size: one straight copy.
    EXPECT_NE(std::string::npos, Find(list, "BitBlt(canvas, 4, 4, 7, 8")) << list;
    // The marks are expected in plain black although the button is disabled: the classic glyph is
    // not greyed. Its origin is the element's own, (4, 4), as there is no room left to centre in.
    ExpectGlyph(canvas, 4, 4,
                {"##...##", ".##.##.", "..###..", "...#...", "##...##", ".##.##.", "..###..", "...#..."});
}

TEST_F(ThemeParts, AGlyphIsCentredOnTheFaceAndALargerOneIsClippedToTheElement) {
    CanvasDc canvas(32, 28, 0x000000);
    PaintOne(NerUIPartKind::MenuButton, Look::Normal, false, canvas, 12, 11);
    // 8 x 7 in 12 x 11: offsets 2 and 2.
    ExpectGlyph(canvas, 6, 6,
                {"#...#...", "##..##..", ".##..##.", "..##..##", ".##..##.", "##..##..", "#...#..."});
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // The first and the last pixel of the element, 4 + 12 - 1 = 15 and 4 + 11 - 1 = 14: the face
    // reaches both corners and not just the area around the glyph.
    EXPECT_EQ(face, canvas.Color(4, 4));
    EXPECT_EQ(face, canvas.Color(15, 14));
    TearDown();
    SetUp();
    // The pushed-in pin (11 x 11) in 9 x 9: offset -1 each way, nothing outside the element.
    CanvasDc small(32, 28, 0x000000);
    PaintOne(NerUIPartKind::HeaderPin, Look::Normal, true, small, 9, 9);
    // With an offset of -1 the glyph's first row and column are cut off, so these rows start at
    // its second row and second column. Five of the nine visible rows are compared.
    ExpectGlyph(small, 4, 4, {"...##++##", ".###+..+#", "#+#+....+", "#+#+....+", ".++#+..+#"});
    // The element ends at 4 + 9 = 13 in both directions, so from there on the pane must be
    // untouched.
    EXPECT_EQ(0, small.CountNot(kPaneColour, 13, 0, 32, 28)) << "right of the element";
    EXPECT_EQ(0, small.CountNot(kPaneColour, 0, 13, 32, 28)) << "below the element";
}

TEST_F(ThemeParts, TheGlyphsAreFourBitBitmapsOfTheToolkitsResources) {
    const struct {
        // Key and size of the six glyphs. The sizes differ, which also catches two keys leading to
        // each other's bitmap, except within the pairs 0 and 1, 4 and 5.
        int key, w, h;
    } glyphs[] = {{0, 7, 8}, {1, 7, 8}, {2, 10, 10}, {3, 11, 11}, {4, 8, 7}, {5, 8, 7}};
    for (const auto& g : glyphs) {
        DWORD size = 0;
        const BYTE* file = NerUIGlyphBitmapFile(g.key, &size);
        ASSERT_NE(nullptr, file) << g.key;
        BITMAPFILEHEADER fh;
        BITMAPINFOHEADER ih;
        // The headers are copied out because the info header follows the file header's 14 bytes,
        // an offset at which its 32-bit fields may not be aligned.
        std::memcpy(&fh, file, sizeof fh);
        std::memcpy(&ih, file + sizeof fh, sizeof ih);
        // The file header is a packed structure, and the test macros take their arguments by
        // reference; plain copies avoid binding a reference to a misaligned field.
        const WORD type = fh.bfType;
        const DWORD fileSize = fh.bfSize;
        // The letters "BM" read as a little-endian word, the signature at the start of a bitmap
        // file.
        EXPECT_EQ(0x4D42, type);
        EXPECT_EQ(size, fileSize);
        EXPECT_EQ(40u, ih.biSize);
        EXPECT_EQ(4, ih.biBitCount);
        EXPECT_EQ(g.w, ih.biWidth);
        // A positive height means that the rows are stored from the bottom up.
        EXPECT_EQ(g.h, ih.biHeight);
    }
    // The first key after the last glyph gives null, and the size pointer may be null as well.
    EXPECT_EQ(nullptr, NerUIGlyphBitmapFile(6, nullptr));
    EXPECT_NE(nullptr, NerUIToolkitModule());
    // A key without a bitmap draws nothing.
    CanvasDc canvas(8, 8, 0x123456);
    RECT rc{0, 0, 8, 8};
    EXPECT_FALSE(NerUIDrawClassicGlyph(canvas.Dc(), rc, 9));
    // Returning false is not enough: the canvas must have kept its background too.
    EXPECT_EQ(0, canvas.CountNot(0x123456, 0, 0, 8, 8));
}

// ---- metrics ----

TEST_F(ThemeParts, TheKindsGiveTheirElementsSizesAndInsets) {
    // DFCS_ADJUSTRECT makes DrawFrameControl shrink the rectangle to the area inside the frame.
    // What is lost on the left and on the right is the inset a push button should get, so no frame
    // width is written down here.
    RECT adjusted{0, 0, 50, 50};
    {
        CanvasDc probe(50, 50);
        DrawFrameControl(probe.Dc(), &adjusted, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_ADJUSTRECT);
    }
    const int frame = adjusted.left;
    ASSERT_GT(frame, 0);
    const int cxScroll = GetSystemMetrics(SM_CXVSCROLL), cyScroll = GetSystemMetrics(SM_CYVSCROLL);
    const struct {
        int kind;
        int w, h;        // 0: no size given
        int left, right; // -1: no insets given
    } cases[] = {
        {NerUIPartKind::PushButton, 0, 0, frame, 50 - adjusted.right},
        {NerUIPartKind::ToolbarDropDownButton, 0, 0, frame, 50 - adjusted.right + cxScroll},
        {NerUIPartKind::SplitButtonDropDown, cxScroll, cyScroll, -1, -1},
        {NerUIPartKind::ComboDropDown, cxScroll, cyScroll, -1, -1},
        {NerUIPartKind::CloseButton, GetSystemMetrics(SM_CXSIZE), GetSystemMetrics(SM_CYSIZE), -1, -1},
        {NerUIPartKind::HeaderPin, cxScroll, cxScroll, -1, -1},
        {NerUIPartKind::TreeGlyph, 0, 0, -1, -1},
    };
    for (const auto& c : cases) {
        auto* pane = new CFixedPane;
        auto* leaf = new CThemedLeaf(c.kind);
        pane->Put(leaf, CNerUIRect(0, 0, 40, 40));
        // The properties are read after hosting, when the leaf has its window.
        Host(pane, 60, 60);
        const std::string what = "kind " + std::to_string(c.kind);
        if (c.w > 0) {
            EXPECT_EQ(c.w, leaf->GetProperty(NerUIProp::MinWidth).GetInt()) << what;
            EXPECT_EQ(c.w, leaf->GetProperty(NerUIProp::PreferredWidth).GetInt()) << what;
            EXPECT_EQ(c.h, leaf->GetProperty(NerUIProp::MinHeight).GetInt()) << what;
            EXPECT_EQ(c.h, leaf->GetProperty(NerUIProp::PreferredHeight).GetInt()) << what;
        } else {
            // Undefined is not the same as 0: the kind must leave the property unset, and not
            // store an empty size.
            EXPECT_TRUE(leaf->GetProperty(NerUIProp::MinWidth).IsUndefined()) << what;
        }
        if (c.left >= 0) {
            EXPECT_EQ(c.left, leaf->GetProperty(NerUIProp::InsetLeft).GetInt()) << what;
            EXPECT_EQ(c.right, leaf->GetProperty(NerUIProp::InsetRight).GetInt()) << what;
        } else {
            // As with the sizes, a kind without insets must leave them unset.
            EXPECT_TRUE(leaf->GetProperty(NerUIProp::InsetLeft).IsUndefined()) << what;
        }
        TearDown();
        SetUp();
    }
}

TEST_F(ThemeParts, MetricsAreStoredUnscaledAndOwnInsetsAreLeftAlone) {
    auto* pane = new CFixedPane;
    auto* scaled = new CThemedLeaf(NerUIPartKind::HeaderPin);
    // Twice the normal scale, which is 256. The metric is in device pixels, so it must be divided
    // by the scale before it is stored, or reading it back would enlarge it a second time.
    scaled->SetProperty(NerUIProp::Scale, 512);
    auto* own = new CThemedLeaf(NerUIPartKind::PushButton);
    // Tells the leaf to keep its own insets. The left one is then set and the top one not, to show
    // that the first isn't overwritten and the second isn't filled in.
    own->SetOwnInsets(true);
    own->SetProperty(NerUIProp::InsetLeft, 7);
    pane->Put(scaled, CNerUIRect(0, 0, 40, 40));
    pane->Put(own, CNerUIRect(0, 40, 40, 80));
    Host(pane, 60, 90);
    const int cxScroll = GetSystemMetrics(SM_CXVSCROLL);
    // The integer division rounds down: a scroll bar of 17 pixels is stored as 17 * 256 / 512 = 8,
    // and read back at double scale it gives 16. That is why the next check halves and doubles the
    // metric.
    EXPECT_EQ(cxScroll * 256 / 512, scaled->GetProperty(NerUIProp::MinWidth).GetInt());
    // Read back at the element's scale it is the device size again.
    EXPECT_EQ(cxScroll / 2 * 2, scaled->GetPropertyAs(NerUIProp::MinWidth));
    EXPECT_EQ(7, own->GetProperty(NerUIProp::InsetLeft).GetInt());
    EXPECT_TRUE(own->GetProperty(NerUIProp::InsetTop).IsUndefined());
}

// ---- repaints ----

TEST_F(ThemeParts, AStateChangeRepaintsOnlyWhenThePartChanges) {
    CanvasDc canvas(32, 28, 0x000000);
    PaintOne(NerUIPartKind::PushButton, Look::Normal, false, canvas);
    CThemedLeaf* leaf = m_leaf;
    // Hosting and the first paint may have requested repaints of their own; counting starts from
    // here.
    leaf->m_invalidations = 0;
    // Without hot tracking and without a forced look the pointer changes nothing.
    EXPECT_FALSE(leaf->SetPointerOver(true));
    EXPECT_FALSE(leaf->SetPointerOver(false));
    EXPECT_EQ(0, leaf->m_invalidations);
    leaf->SetHotTracking(true);
    EXPECT_TRUE(leaf->SetPointerOver(true)) << "normal to hot";
    // The button goes down and up without press tracking: still hot.
    EXPECT_FALSE(leaf->SetMouseDown(true));
    EXPECT_FALSE(leaf->SetMouseDown(false));
    leaf->SetPressTracking(true);
    EXPECT_TRUE(leaf->SetMouseDown(true)) << "hot to pressed";
    // One repaint for normal to hot and one for hot to pressed; the down and up in between added
    // none.
    EXPECT_EQ(2, leaf->m_invalidations);
    leaf->m_invalidations = 0;
    // Leaving with the button down drops both at once, so there is one repaint to normal with no
    // hot step in between.
    EXPECT_TRUE(leaf->SetPointerOver(false)) << "pressed to normal";
    // A forced look set twice repaints once.
    leaf->SetHotLook(true);
    leaf->SetHotLook(true);
    EXPECT_EQ(2, leaf->m_invalidations) << "pressed to normal, then normal to hot";
}

} // namespace
} // namespace NER::gui::test
