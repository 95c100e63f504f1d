// The item access of "SysListView32" that serves both kinds of list: stored items, and the rows
// of an LVS_OWNERDATA list, whose data the parent gives row by row when the list needs it (a
// drawn cell, a query). The owner-data list keeps only its row count, the focus and the
// selection as ranges of rows, so a million rows cost what the visible ones cost.
#include <algorithm>

#include "platform-gui/common-controls/control-notify.h"
#include "platform-gui/common-controls/listview-state.h"

namespace NER::gui::listview {

// --- row ranges --------------------------------------------------------------------------------

bool RowRanges::Contains(int row) const {
    // Finds the first range that starts after the row; the one before it is the only range that
    // can hold the row. With 2-4 and 8-9, row 5 leads back to 2-4 and fails as 5 > 4.
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), row,
                               [](int r, const std::pair<int, int>& range) { return r < range.first; });
    if (it == m_ranges.begin())
        return false;
    --it;
    return row <= it->second;
}

// Cuts first to last out of the ranges, then adds it back as one range when `on`. Clearing 5 to 6
// in 3-9 leaves 3-4 and 7-9; an empty span changes nothing.
void RowRanges::Set(int first, int last, bool on) {
    if (first > last)
        return;
    std::vector<std::pair<int, int>> out;
    // At most one range is split in two and one is added, hence the two spare places.
    out.reserve(m_ranges.size() + 2);
    for (const auto& r : m_ranges) {
        if (r.second < first || r.first > last) {
            out.push_back(r);
            continue;
        }
        // Overlapping: what lies outside [first, last] stays.
        if (r.first < first)
            out.emplace_back(r.first, first - 1);
        if (r.second > last)
            out.emplace_back(last + 1, r.second);
    }
    if (on)
        out.emplace_back(first, last);
    // The new range was appended at the end, and the joining below needs the ranges in order.
    std::sort(out.begin(), out.end());
    // Adjacent or overlapping ranges become one.
    m_ranges.clear();
    for (const auto& r : out) {
        // The + 1 also joins neighbours, so 1-3 and 4-6 become 1-6. AnyBut relies on no two ranges
        // touching.
        if (!m_ranges.empty() && r.first <= m_ranges.back().second + 1)
            m_ranges.back().second = std::max(m_ranges.back().second, r.second);
        else
            m_ranges.push_back(r);
    }
}

long long RowRanges::Count() const {
    long long n = 0;
    // Widened before the subtraction, as a range from 0 to the largest int holds one row more than
    // an int can count.
    for (const auto& r : m_ranges)
        n += static_cast<long long>(r.second) - r.first + 1;
    return n;
}

// Passing -1 finds the first row of all. With the range 2-4, Next(3) gives max(2, 4) = 4 and
// Next(4) moves on to the next range.
int RowRanges::Next(int after) const {
    for (const auto& r : m_ranges) {
        if (r.second <= after)
            continue;
        return std::max(r.first, after + 1);
    }
    return -1;
}

// The mirror of Next, searching from the last range: with 2-4, Previous(4) gives min(4, 3) = 3.
int RowRanges::Previous(int before) const {
    for (auto it = m_ranges.rbegin(); it != m_ranges.rend(); ++it) {
        if (it->first >= before)
            continue;
        return std::min(it->second, before - 1);
    }
    return -1;
}

// The row is cleared first, so no range contains it and both ends of a range below it move
// together. With 2-4 and 6-8, removing row 5 gives 2-4 and 5-7, which then join to 2-7.
void RowRanges::Remove(int row) {
    Set(row, row, false);
    for (auto& r : m_ranges) {
        if (r.first > row)
            --r.first;
        if (r.second > row)
            --r.second;
    }
    // Two ranges around the removed row may touch now.
    std::vector<std::pair<int, int>> merged;
    for (const auto& r : m_ranges) {
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    m_ranges = std::move(merged);
}

bool RowRanges::AnyBut(int except) const {
    if (m_ranges.empty())
        return false;
    // A single range that is exactly `except` is the one non-empty case with no other row.
    return m_ranges.size() > 1 || m_ranges[0].first != except || m_ranges[0].second != except;
}

// --- item access ---------------------------------------------------------------------------------

int ItemCount(const State& s) {
    return s.ownerData ? s.virtualCount : static_cast<int>(s.items.size());
}

// Sends the request and returns the parent's answer. The structure starts zeroed, so fields the
// parent leaves alone come back as 0, and `text` is emptied even when no text is given.
NMLVDISPINFOW AskVirtual(HWND h, int item, int subItem, UINT mask, UINT stateMask, std::u16string* text) {
    char16_t buffer[260] = {};
    NMLVDISPINFOW di{};
    di.item.mask = mask;
    di.item.iItem = item;
    di.item.iSubItem = subItem;
    di.item.stateMask = stateMask;
    if (mask & LVIF_TEXT) {
        di.item.pszText = buffer;
        di.item.cchTextMax = 260;
    }
    NerNotifyParent(h, LVN_GETDISPINFOW, &di.hdr);
    if (text != nullptr) {
        text->clear();
        // LPSTR_TEXTCALLBACKW is a marker value and not an address, so it must not be read as
        // text.
        if ((mask & LVIF_TEXT) && di.item.pszText != nullptr && di.item.pszText != LPSTR_TEXTCALLBACKW) {
            // The parent may point at its own text; a buffer it filled ends within its size.
            if (di.item.pszText == buffer)
                text->assign(buffer, std::find(buffer, buffer + 259, u'\0'));
            else
                text->assign(di.item.pszText);
        }
    }
    // The buffer ends with this call, so the returned structure must not point at it.
    di.item.pszText = nullptr;
    di.item.cchTextMax = 0;
    return di;
}

// Gathers what the row's column 0 needs into one request, leaving out the image and state when
// nothing would use them.
void AskVirtualRow(HWND h, State& s, int item) {
    UINT mask = LVIF_TEXT | LVIF_INDENT;
    UINT stateMask = s.callbackMask;
    if (s.smallImages != nullptr)
        mask |= LVIF_IMAGE;
    if (s.stateImages != nullptr)
        stateMask |= LVIS_STATEIMAGEMASK;
    if (stateMask != 0)
        mask |= LVIF_STATE;
    VirtualRow row;
    row.item = item;
    NMLVDISPINFOW di = AskVirtual(h, item, 0, mask, stateMask, &row.label);
    row.image = (mask & LVIF_IMAGE) ? di.item.iImage : -1;
    row.indent = di.item.iIndent;
    row.state = (mask & LVIF_STATE) ? (di.item.state & stateMask) : 0;
    // Stored only once the answer is complete, since the parent's code runs while it is being
    // asked.
    s.row = std::move(row);
}

// For stored items the index must be valid, as it is not checked here. For owner data the list's
// own selection and focus are joined with the bits the parent keeps.
UINT ItemState(HWND h, const State& s, int item, UINT mask) {
    if (!s.ownerData)
        return s.items[static_cast<size_t>(item)].state & mask;
    UINT own = (s.selected.Contains(item) ? LVIS_SELECTED : 0) | (s.focus == item ? LVIS_FOCUSED : 0);
    // Selection and focus are taken out of the request even when the callback mask names them.
    UINT asked = mask & (s.callbackMask | LVIS_STATEIMAGEMASK) & ~(LVIS_SELECTED | LVIS_FOCUSED);
    if (asked != 0) {
        // The kept row is used only during a paint; at other times the parent is asked, as its
        // data may have changed since. Without a window the asked bits stay 0.
        if (s.row.item == item && s.painting) {
            own |= s.row.state & asked;
        } else if (h != nullptr) {
            NMLVDISPINFOW di = AskVirtual(h, item, 0, LVIF_STATE, asked, nullptr);
            own |= di.item.state & asked;
        }
    }
    return own & mask;
}

void StoreItemState(State& s, int item, UINT state) {
    if (!s.ownerData) {
        s.items[static_cast<size_t>(item)].state = state;
        return;
    }
    // The selection bit is the only one stored here; the focus is the index in s.focus, which this
    // call leaves alone.
    s.selected.Set(item, item, (state & LVIS_SELECTED) != 0);
}

// An index out of range gives 0, as does an owner-data list, which stores no item data.
LPARAM ItemParam(const State& s, int item) {
    if (s.ownerData || item < 0 || item >= static_cast<int>(s.items.size()))
        return 0;
    return s.items[static_cast<size_t>(item)].lParam;
}

int ItemIndent(HWND h, const State& s, int item) {
    if (!s.ownerData)
        return s.items[static_cast<size_t>(item)].indent;
    // During a paint the indent came with the row's one request, which saves a message here.
    if (s.row.item == item && s.painting)
        return s.row.indent;
    return AskVirtual(h, item, 0, LVIF_INDENT, 0, nullptr).item.iIndent;
}

} // namespace NER::gui::listview
