// The shared job icon list: made on the first request, kept while a view uses it, its icons
// destroyed and the list freed by the last user, and a fresh list for the next view; icons
// drawn centred at the one size the first cell chose, each loaded once, a missing one reported
// once and never drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-gui/tests/support/image_files.h"
#include "windows-gui/gui/KrJobIconList.h"
#include "windows-gui/gui/NerGui.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace NER::gui::test {
namespace {

// Exercises the program-wide job icon list in two ways: its life by use count, and its drawing
// through recorded GDI calls. Get makes the list but takes no use, so a caller raises m_nRefs
// itself and gives the use back with Release; the last Release destroys the icons and the list.
// Because the list is shared, each test must end with a count of zero, or the next one would
// inherit its icons and its size. The drawing fixture adds a resource module, an assertion counter
// and a memory DC, and turns the recorded DrawIconEx calls into short strings.
class KrJobIconListTest : public GuiTest {
protected:
    // Makes a blank 16 x 16 icon that the caller owns; the test hands it on to the list.
    HICON MakeIcon() {
        // A monochrome row of 16 pixels takes 2 bytes, so 16 rows need 32 of these 128.
        BYTE bits[32 * 4] = {};
        HBITMAP mask = CreateBitmap(16, 16, 1, 1, bits);
        HBITMAP color = CreateBitmap(16, 16, 1, 1, bits);
        ICONINFO info{};
        info.fIcon = TRUE;
        info.hbmMask = mask;
        info.hbmColor = color;
        HICON icon = CreateIconIndirect(&info);
        // CreateIconIndirect copies the bitmaps, so both originals are still the test's to delete.
        DeleteObject(mask);
        DeleteObject(color);
        return icon;
    }
};

TEST_F(KrJobIconListTest, FreedByItsLastUserAndMadeAnew) {
    // Fails at once if an earlier test left a use of the shared list behind.
    ASSERT_EQ(nullptr, CJobIconList::Current());
    CJobIconList* list = CJobIconList::Get();
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(list, CJobIconList::Get()) << "one list for the program";
    EXPECT_EQ(-1, list->m_nIconSize);
    EXPECT_EQ(0, list->m_nRefs.load());

    // Two views take a use each.
    ++list->m_nRefs;
    ++list->m_nRefs;
    HICON first = MakeIcon();
    HICON second = MakeIcon();
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // From here the list owns the icons and destroys them with its last use.
    list->SetAt(274, first);
    list->SetAt(276, second);
    list->SetAt(273, nullptr); // an icon that did not load

    EXPECT_EQ(1, list->Release());
    EXPECT_EQ(list, CJobIconList::Current());
    // The null entry counts as well: 273, 274 and 276 make three.
    EXPECT_EQ(3u, list->GetCount());
    ICONINFO info{};
    // GetIconInfo serves as a test for a living handle. On success it makes two new bitmaps, which
    // must be deleted.
    EXPECT_TRUE(GetIconInfo(first, &info)) << "the first view's end leaves the icons";
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);

    // The count reaches zero and the list is gone, so the old pointer must not be used from here
    // on.
    EXPECT_EQ(0, list->Release());
    EXPECT_EQ(nullptr, CJobIconList::Current());
    EXPECT_FALSE(GetIconInfo(first, &info)) << "the last user destroys the icons";
    EXPECT_FALSE(GetIconInfo(second, &info));

    CJobIconList* fresh = CJobIconList::Get();
    ASSERT_NE(nullptr, fresh);
    // The new list may get the old one's address, so its contents are checked and not the pointer.
    EXPECT_TRUE(fresh->IsEmpty());
    EXPECT_EQ(-1, fresh->m_nIconSize);
    EXPECT_EQ(0, fresh->m_nRefs.load());
    ++fresh->m_nRefs;
    EXPECT_EQ(0, fresh->Release());
    EXPECT_EQ(nullptr, CJobIconList::Current());
}

// A module with the direction icons 273 and 274 (frames of 16, 24 and 32 pixels); 999 is missing.
struct DirectionArt {
    std::vector<std::vector<uint8_t>> blobs;
    std::vector<NerResourceEntry> entries;
    DirectionArt() {
        const int sizes[] = {16, 24, 32};
        // Two groups with three frames and one directory make 8 blobs, so the outer vector does
        // not reallocate while entries is being filled.
        blobs.reserve(8);
        for (WORD group : {WORD{273}, WORD{274}}) {
            std::vector<uint8_t> dir;
            Put16(dir, 0);
            Put16(dir, 1);
            Put16(dir, 3);
            for (int i = 0; i < 3; ++i) {
                // Gives the frames ids of their own: 2730 to 2732 for group 273 and 2740 to 2742
                // for 274.
                const WORD frame = static_cast<WORD>(group * 10 + i);
                blobs.push_back(DibFrame({sizes[i], 32, 0x2040F0}));
                entries.push_back({nullptr, 3, nullptr, frame, blobs.back().data(), blobs.back().size()});
                dir.push_back(static_cast<uint8_t>(sizes[i]));
                dir.push_back(static_cast<uint8_t>(sizes[i]));
                Put16(dir, 0);
                Put16(dir, 1);
                Put16(dir, 32);
                Put32(dir, static_cast<uint32_t>(blobs.back().size()));
                Put16(dir, frame);
            }
            blobs.push_back(dir);
            // Points at the copy inside blobs, since dir ends with this pass of the loop.
            entries.push_back({nullptr, 14, nullptr, group, blobs.back().data(), blobs.back().size()});
        }
    }
};

// A global, because the assertion hook is a plain function without a context.
int g_reports = 0;
int CountReport(const char*, int, int, const char16_t*, int) {
    ++g_reports;
    return 1;
}

class KrJobIconDrawing : public KrJobIconListTest {
protected:
    void SetUp() override {
        KrJobIconListTest::SetUp();
        static DirectionArt art;
        static bool done = NerRegisterResources(u"job-icon-art", art.entries.data(), art.entries.size());
        ASSERT_TRUE(done);
        NerSetResourceModule(GetModuleHandleW(u"job-icon-art"));
        g_reports = 0;
        NerSetAssertHook(&CountReport);
        m_dc = CreateCompatibleDC(nullptr);
        m_bitmap = CreateCompatibleBitmap(m_dc, 200, 200);
        // The former bitmap is kept because the test's own must be selected out before it can be
        // deleted.
        m_old = SelectObject(m_dc, NerGdiObj(m_bitmap));
        m_dis.CtlType = ODT_LISTVIEW;
        m_dis.hDC = m_dc;
    }
    void TearDown() override {
        SelectObject(m_dc, m_old);
        DeleteObject(NerGdiObj(m_bitmap));
        DeleteDC(m_dc);
        NerSetAssertHook(nullptr);
        NerSetResourceModule(nullptr);
        KrJobIconListTest::TearDown();
    }
    // The icon drawings of one call as "x,y size", and the answer.
    std::string Draw(CJobIconList* list, int32_t id, RECT cell, int32_t& answer) {
        CNerPaintRecorder rec;
        rec.Start();
        answer = list->DrawIcon(&m_dis, id, cell, 3);
        rec.Stop();
        std::string out;
        for (const std::string& line : rec.Lines()) {
            // Other recorded calls are passed over, so a result of "" means that no icon was
            // drawn.
            if (line.rfind("DrawIconEx(", 0) != 0)
                continue;
            // DrawIconEx(dc, x, y, icon, cx, cy, step, brush, flags)
            std::vector<std::string> args;
            std::string arg;
            // Skips the 11 characters of "DrawIconEx(" and splits at the commas; the closing
            // bracket ends the last argument.
            for (char c : line.substr(11)) {
                if (c == ',' || c == ')') {
                    args.push_back(arg);
                    arg.clear();
                } else if (c != ' ') {
                    arg += c;
                }
            }
            // Gives for example "52,42 16x16 0x3", where 0x3 is DI_NORMAL. A second drawing would
            // follow after "; ".
            out += (out.empty() ? "" : "; ") + args[1] + "," + args[2] + " " + args[4] + "x" + args[5] + " " +
                   args[8];
        }
        return out;
    }
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    DRAWITEMSTRUCT m_dis{};
};

TEST_F(KrJobIconDrawing, TheFirstCellChoosesTheSizeAndIconsAreCentredWhereTheyFit) {
    struct Case {
        const char* name;
        RECT first;             // the cell that chooses
        int32_t size;           // chosen
        std::string drawnFirst; // there
        RECT later;             // a later cell of the same list
        std::string drawnLater;
    };
    // In the first case 20 - 3 leaves 17, so 16 is the largest size that fits, and it lands at x
    // 10 + (100 - 16) / 2 = 52 and y 40 + (20 - 16) / 2 = 42. Later cells need room for the icon
    // alone, without the margin: 16 x 16 is enough for 16, while a height of 31 is too little for
    // 32.
    const Case cases[] = {
        {"20 high, margin 3: 16",
         {10, 40, 110, 60},
         16,
         "52,42 16x16 0x3",
         {0, 0, 40, 40},
         "12,12 16x16 0x3"},
        {"40 high and 30 wide: 24", {0, 0, 30, 40}, 24, "3,8 24x24 0x3", {0, 0, 20, 40}, ""},
        {"37 left of 40: 32", {5, 5, 45, 45}, 32, "9,9 32x32 0x3", {0, 0, 100, 31}, ""},
        {"a margin taller than the cell: 16, and no room",
         {0, 0, 100, 2},
         16,
         "",
         {0, 0, 16, 16},
         "0,0 16x16 0x3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each case, since the size cannot be chosen again during a list's life.
        CJobIconList* list = CJobIconList::Get();
        ++list->m_nRefs;
        int32_t answer = 0;
        EXPECT_EQ(c.drawnFirst, Draw(list, 273, c.first, answer));
        // The answer is the width even where the icon has no room and is not drawn.
        EXPECT_EQ(c.first.right - c.first.left, answer) << "the cell's width";
        EXPECT_EQ(c.size, list->m_nIconSize);
        EXPECT_EQ(c.drawnLater, Draw(list, 273, c.later, answer));
        EXPECT_EQ(c.size, list->m_nIconSize) << "fixed for the list's life";
        EXPECT_EQ(0, list->Release());
    }
    EXPECT_EQ(0, g_reports);
}

TEST_F(KrJobIconDrawing, EachIconLoadsOnceAndAMissingOneIsReportedOnce) {
    CJobIconList* list = CJobIconList::Get();
    ++list->m_nRefs;
    int32_t answer = 0;
    const RECT cell{0, 0, 20, 20};
    EXPECT_EQ("2,2 16x16 0x3", Draw(list, 274, cell, answer));
    HICON loaded = nullptr;
    ASSERT_TRUE(list->Lookup(274, loaded));
    ASSERT_NE(nullptr, loaded);
    SIZE size{};
    ASSERT_TRUE(NerGetIconSize(loaded, &size));
    EXPECT_EQ(16, size.cx) << "loaded at the chosen size";
    EXPECT_EQ("2,2 16x16 0x3", Draw(list, 274, cell, answer));
    // An equal handle shows that the second draw used the stored icon.
    HICON again = nullptr;
    ASSERT_TRUE(list->Lookup(274, again));
    EXPECT_EQ(loaded, again) << "not loaded a second time";

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("", Draw(list, 999, cell, answer)) << "draw " << i;
    EXPECT_EQ(1, g_reports);
    // Starts as a real handle, so the null below must have been written by Lookup.
    HICON missing = loaded;
    ASSERT_TRUE(list->Lookup(999, missing));
    EXPECT_EQ(nullptr, missing);
    // The icon 274 and the null kept for 999, which is what stops further load attempts.
    EXPECT_EQ(2u, list->GetCount());
    EXPECT_EQ(0, list->Release());

    // The next list after the last user starts again: a new size choice, the icons loaded anew.
    CJobIconList* next = CJobIconList::Get();
    ++next->m_nRefs;
    // 40 - 3 leaves 37, so this list picks 32 and centres it at (40 - 32) / 2 = 4.
    EXPECT_EQ("4,4 32x32 0x3", Draw(next, 274, RECT{0, 0, 40, 40}, answer));
    HICON reloaded = nullptr;
    ASSERT_TRUE(next->Lookup(274, reloaded));
    ASSERT_TRUE(NerGetIconSize(reloaded, &size));
    EXPECT_EQ(32, size.cx);
    EXPECT_EQ("", Draw(next, 999, RECT{0, 0, 40, 40}, answer));
    EXPECT_EQ(2, g_reports) << "a new list tries the missing icon once more";
    EXPECT_EQ(0, next->Release());
}

} // namespace
} // namespace NER::gui::test
