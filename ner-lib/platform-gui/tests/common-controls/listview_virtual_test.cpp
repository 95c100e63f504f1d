// The owner-data list view: a million rows the parent gives cell by cell, asked only for the
// cells drawn; selection and focus kept by row index; searches answered by the parent.
#include <algorithm>
#include <set>

#include "platform-gui/tests/common-controls/common_controls_test_util.h"

namespace NER::gui::test {
namespace {

constexpr int kRows = 1000000;

class VirtualListTest : public CommonControlTest {
protected:
    struct Asked {
        int item;
        int subItem;
        UINT mask;
    };

    void SetUp() override {
        CommonControlTest::SetUp();
        Log().clear();
        Cells().clear();
        // The parent's rows: "R<n>" in column 0, "<n>.<c>" in the others, image n % 3, the cut
        // state on every tenth row.
        Answers()[LVN_GETDISPINFOW] = [](NMHDR* hdr) -> LRESULT {
            auto* di = reinterpret_cast<NMLVDISPINFOW*>(hdr);
            Cells().push_back(Asked{di->item.iItem, di->item.iSubItem, di->item.mask});
            if (di->item.mask & LVIF_TEXT) {
                std::u16string t = di->item.iSubItem == 0
                                       ? u"R" + Num(di->item.iItem)
                                       : Num(di->item.iItem) + u"." + Num(di->item.iSubItem);
                std::copy(t.begin(), t.end(), di->item.pszText);
                di->item.pszText[t.size()] = 0;
            }
            if (di->item.mask & LVIF_IMAGE)
                di->item.iImage = di->item.iItem % 3;
            if (di->item.mask & LVIF_STATE)
                di->item.state = (di->item.iItem % 10 == 0 ? LVIS_CUT : 0) & di->item.stateMask;
            return 0;
        };
        Answers()[LVN_ODCACHEHINT] = [](NMHDR* hdr) -> LRESULT {
            auto* nm = reinterpret_cast<NMLVCACHEHINT*>(hdr);
            Log().push_back("hint " + std::to_string(nm->iFrom) + ".." + std::to_string(nm->iTo));
            return 0;
        };
        Answers()[LVN_ODSTATECHANGED] = [](NMHDR* hdr) -> LRESULT {
            auto* nm = reinterpret_cast<NMLVODSTATECHANGE*>(hdr);
            Log().push_back("range " + std::to_string(nm->iFrom) + ".." + std::to_string(nm->iTo) + " " +
                            StateBits(nm->uOldState) + ">" + StateBits(nm->uNewState));
            return 0;
        };
        // The parent's search: rows whose label starts with the text are the multiples of 1000
        // written "R<k>000"; the answer is the first such row at or after iStart.
        Answers()[LVN_ODFINDITEMW] = [](NMHDR* hdr) -> LRESULT {
            auto* nm = reinterpret_cast<NMLVFINDITEMW*>(hdr);
            Log().push_back("find " + std::to_string(nm->iStart) + " '" + Utf8(nm->lvfi.psz) + "' " +
                            std::to_string(nm->lvfi.flags));
            return FindAnswer();
        };
    }

    static std::vector<std::string>& Log() {
        static std::vector<std::string> log;
        return log;
    }
    static std::vector<Asked>& Cells() {
        static std::vector<Asked> cells;
        return cells;
    }
    // The searches the parent was asked for, in order.
    static std::vector<std::string> Finds() {
        std::vector<std::string> out;
        for (auto& l : Log())
            if (l.rfind("find", 0) == 0)
                out.push_back(l);
        return out;
    }
    static LRESULT& FindAnswer() {
        static LRESULT answer = -1;
        return answer;
    }

    HWND MakeVirtual(int rows, DWORD style = 0) {
        HWND h = MakeList(0, 3, LVS_OWNERDATA | style);
        EXPECT_TRUE(SendMessageW(h, LVM_SETITEMCOUNT, static_cast<WPARAM>(rows), 0));
        Pump();
        Cells().clear();
        Log().clear();
        Notes().clear();
        return h;
    }

    // The state lines the parent was told, in order.
    std::vector<std::string> Changes() {
        std::vector<std::string> out;
        for (auto& n : TakeNotes({"LVN_ITEMCHANGING", "LVN_ITEMCHANGED"}))
            out.push_back(n);
        for (auto& l : Log())
            if (l.rfind("range", 0) == 0)
                out.push_back(l);
        Log().clear();
        return out;
    }
};

TEST_F(VirtualListTest, APaintAsksEachShownCellOnceAndNoRowOffScreen) {
    HWND list = MakeVirtual(kRows);
    HIMAGELIST small = ImageList_Create(16, 16, ILC_COLOR32, 3, 1);
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(small));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), kRows);
    LVITEMW insert{};
    insert.mask = LVIF_TEXT;
    insert.pszText = LPSTR_TEXTCALLBACKW;
    EXPECT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)), -1);
    int per = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    ASSERT_GT(per, 3);
    RECT client;
    GetClientRect(list, &client);
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    // The rows that meet the client: the whole page and the one cut by the bottom edge.
    int shown = (client.bottom - r.top + (r.bottom - r.top) - 1) / (r.bottom - r.top);
    Pump();
    Cells().clear();
    Log().clear();

    struct Case {
        const char* name;
        std::function<void()> act;
        int top;
        int rows; // rows asked, from the first one
        int first;
    };
    const Case cases[] = {
        {"a page down", [&] { SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0); }, per, shown, per},
        {"a line down draws the rows that came into view",
         [&] { SendMessageW(list, WM_VSCROLL, SB_LINEDOWN, 0); }, per + 1, shown - per + 1, 2 * per},
        {"the end", [&] { SendMessageW(list, WM_VSCROLL, SB_BOTTOM, 0); }, kRows - per, per, kRows - per},
        {"half way back by pixels",
         [&] {
             int dy = (500000 - (kRows - per)) * static_cast<int>(r.bottom - r.top);
             SendMessageW(list, LVM_SCROLL, 0, dy);
         },
         500000, shown, 500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        UpdateWindow(list);
        EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), c.top);
        int last = std::min(kRows - 1, c.first + c.rows - 1);
        std::set<std::pair<int, int>> seen;
        for (const Asked& a : Cells()) {
            EXPECT_GE(a.item, c.first);
            EXPECT_LE(a.item, last);
            EXPECT_TRUE(seen.insert({a.item, a.subItem}).second)
                << "asked twice: " << a.item << "." << a.subItem;
            // Column 0 is asked once with all it shows, the others for their text.
            EXPECT_EQ(a.mask, a.subItem == 0 ? (LVIF_TEXT | LVIF_INDENT | LVIF_IMAGE) : LVIF_TEXT);
        }
        int rows = last - c.first + 1;
        EXPECT_EQ(Cells().size(), static_cast<size_t>(rows * 3));
        EXPECT_EQ(Join(Log()), Join({"hint " + std::to_string(c.first) + ".." + std::to_string(last)}));
        Cells().clear();
        Log().clear();
    }
    // Nothing changed: a paint of the client asks the shown rows again and nothing else; a query
    // asks just what it wants.
    InvalidateRect(list, nullptr, FALSE);
    UpdateWindow(list);
    EXPECT_EQ(Cells().size(), static_cast<size_t>(shown * 3));
    Cells().clear();
    EXPECT_EQ(ItemText(list, 999999, 2), u"999999.2");
    ASSERT_EQ(Cells().size(), 1u);
    EXPECT_EQ(Cells()[0].item, 999999);
    ImageList_Destroy(small);
}

TEST_F(VirtualListTest, SelectionAndFocusAreKeptByRowAndRangesAreToldOnce) {
    HWND list = MakeVirtual(kRows);
    ClickAt(list, RowPoint(list, 2));
    EXPECT_EQ(Join(Changes()), Join({"LVN_ITEMCHANGING 2 ->SF", "LVN_ITEMCHANGED 2 ->SF"}));
    ClickAt(list, RowPoint(list, 5), {VK_SHIFT});
    // The focus moves by itself, the range is one notification.
    EXPECT_EQ(Join(Changes()), Join({"LVN_ITEMCHANGING 2 SF>S", "LVN_ITEMCHANGED 2 SF>S",
                                     "LVN_ITEMCHANGING 5 ->F", "LVN_ITEMCHANGED 5 ->F", "range 2..5 ->S"}));
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 4);
    const std::pair<int, UINT> states[] = {
        {1, 0}, {2, LVIS_SELECTED}, {4, LVIS_SELECTED}, {5, LVIS_SELECTED | LVIS_FOCUSED}, {6, 0}};
    for (auto [item, state] : states)
        EXPECT_EQ(
            SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_SELECTED | LVIS_FOCUSED),
            static_cast<LRESULT>(state))
            << item;

    // Shift+End selects to the millionth row without visiting the rows.
    SetFocus(list);
    m_backend.Key(VK_SHIFT, true);
    m_backend.Key(VK_END, true);
    m_backend.Key(VK_END, false);
    m_backend.Key(VK_SHIFT, false);
    Pump();
    EXPECT_EQ(Join(Changes()),
              Join({"LVN_ITEMCHANGING 5 SF>S", "LVN_ITEMCHANGED 5 SF>S", "LVN_ITEMCHANGING 999999 ->F",
                    "LVN_ITEMCHANGED 999999 ->F", "range 2..999999 ->S"}));
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), kRows - 2);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, 500000, LVNI_SELECTED), 500001);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 999999);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 999999, LVIS_SELECTED | LVIS_FOCUSED),
              LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 1, LVIS_SELECTED), 0);

    // A plain click clears the rest at once (item -1), then selects its row.
    SendMessageW(list, WM_VSCROLL, SB_TOP, 0);
    ClickAt(list, RowPoint(list, 0));
    EXPECT_EQ(Join(Changes()),
              Join({"LVN_ITEMCHANGING -1 S>-", "LVN_ITEMCHANGED -1 S>-", "LVN_ITEMCHANGING 999999 F>-",
                    "LVN_ITEMCHANGED 999999 F>-", "LVN_ITEMCHANGING 0 ->SF", "LVN_ITEMCHANGED 0 ->SF"}));
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);

    // Select all and clear all through LVM_SETITEMSTATE -1: one pair each.
    LVITEMW st{};
    st.stateMask = LVIS_SELECTED;
    st.state = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&st));
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), kRows);
    st.state = 0;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&st));
    EXPECT_EQ(Join(Changes()), Join({"LVN_ITEMCHANGING -1 ->S", "LVN_ITEMCHANGED -1 ->S",
                                     "LVN_ITEMCHANGING -1 S>-", "LVN_ITEMCHANGED -1 S>-"}));
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
}

TEST_F(VirtualListTest, ARefusedClearKeepsTheSelection) {
    HWND list = MakeVirtual(100);
    ClickAt(list, RowPoint(list, 1));
    ClickAt(list, RowPoint(list, 3), {VK_SHIFT});
    Changes();
    Answers()[LVN_ITEMCHANGING] = [](NMHDR* hdr) -> LRESULT {
        return reinterpret_cast<NMLISTVIEW*>(hdr)->iItem == -1 ? TRUE : FALSE;
    };
    ClickAt(list, RowPoint(list, 6));
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 4);
    EXPECT_EQ(Selection(list), "1S 2S 3S 6SF ");
}

TEST_F(VirtualListTest, TypeAheadAndFindItemAskTheParent) {
    HWND list = MakeVirtual(kRows);
    SetFocus(list);
    ClickAt(list, RowPoint(list, 0));
    Log().clear();
    FindAnswer() = 42000;
    m_backend.KeyPress(0, u"r");
    Pump();
    m_backend.AdvanceClock(100);
    m_backend.KeyPress(0, u"4");
    Pump();
    std::string flags = std::to_string(LVFI_STRING | LVFI_PARTIAL | LVFI_WRAP);
    // A new text starts after the focus, a growing one at it.
    EXPECT_EQ(Join(Finds()), Join({"find 1 'r' " + flags, "find 42000 'r4' " + flags}));
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 42000);
    EXPECT_EQ(SendMessageW(list, LVM_ISITEMVISIBLE, 42000, 0), TRUE);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 42000, LVIS_SELECTED | LVIS_FOCUSED),
              LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);

    // Nothing found: the focus stays.
    FindAnswer() = -1;
    m_backend.AdvanceClock(2000);
    m_backend.KeyPress(0, u"z");
    Pump();
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 42000);

    // LVM_FINDITEMW: from the row after the start, wrapping from the end only with LVFI_WRAP.
    Log().clear();
    FindAnswer() = 7;
    LVFINDINFOW f{};
    f.flags = LVFI_STRING;
    f.psz = u"R7";
    EXPECT_EQ(SendMessageW(list, LVM_FINDITEMW, 3, reinterpret_cast<LPARAM>(&f)), 7);
    EXPECT_EQ(SendMessageW(list, LVM_FINDITEMW, kRows - 1, reinterpret_cast<LPARAM>(&f)), -1);
    f.flags |= LVFI_WRAP;
    EXPECT_EQ(SendMessageW(list, LVM_FINDITEMW, kRows - 1, reinterpret_cast<LPARAM>(&f)), 7);
    // An answer past the rows is no row.
    FindAnswer() = kRows;
    EXPECT_EQ(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&f)), -1);
    std::string wrap = std::to_string(LVFI_STRING | LVFI_WRAP);
    EXPECT_EQ(Join(Finds()), Join({"find 4 'R7' " + std::to_string(LVFI_STRING), "find 0 'R7' " + wrap,
                                   "find 0 'R7' " + wrap}));
}

TEST_F(VirtualListTest, ANewCountDropsTheStatesPastTheEndAndTheCallbackMaskAsksTheParent) {
    HWND list = MakeVirtual(50);
    ClickAt(list, RowPoint(list, 3));
    ClickAt(list, RowPoint(list, 8), {VK_SHIFT});
    ASSERT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 6);
    SendMessageW(list, LVM_SETITEMCOUNT, 6, LVSICF_NOSCROLL);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 6);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), -1);
    SendMessageW(list, LVM_SETITEMCOUNT, 50, 0);
    EXPECT_EQ(Selection(list), "3S 4S 5S ");

    // The cut state is the parent's once the mask names it: asked, never stored.
    Cells().clear();
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 10, LVIS_CUT), 0);
    EXPECT_TRUE(Cells().empty());
    SendMessageW(list, LVM_SETCALLBACKMASK, LVIS_CUT, 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETCALLBACKMASK, 0, 0), LVIS_CUT);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 10, LVIS_CUT | LVIS_SELECTED), LVIS_CUT);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 11, LVIS_CUT), 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, 10, LVNI_CUT), 20);
    ASSERT_FALSE(Cells().empty());
    EXPECT_EQ(Cells()[0].mask, LVIF_STATE);
    // Texts are the parent's: setting one fails.
    LVITEMW it{};
    it.pszText = const_cast<LPWSTR>(u"x");
    EXPECT_FALSE(SendMessageW(list, LVM_SETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&it)));
}

} // namespace
} // namespace NER::gui::test
