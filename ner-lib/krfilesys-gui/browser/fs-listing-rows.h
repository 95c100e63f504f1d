// The rows one listing has put under its folder so far, in the view's order, and where the rows
// of each new batch of its records go among them. A listing comes in parts in the order the
// folder is read; the rows after every part are those one sort of the whole listing would give
// (stable: records that compare equal keep the order they were listed in), while the rows
// already shown keep their handles and their place.
//
// Threads: the window thread's, as the rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform-gui/api/win-treeview.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"
#include "portable/system/ner-fileinfo.h"

namespace NER {

class CListingRows {
public:
    using Compare = int (*)(const NerFileInfo& a, const NerFileInfo& b);
    struct Row {
        const NerFileInfo* item;
        HTREEITEM ht;
    };
    // A record of a batch with the owner texts of the part it came in (by item name; may be null).
    struct Entry {
        const NerFileInfo* item;
        const CNerMap<CStringW, CStringW>* owners;
    };

    // Sorts the batch (stably, by compare; kept as listed without one) and puts it in among the
    // rows: each record goes after the last row that does not sort after it. For each record in
    // that order place(entry, htAfter) makes its row, htAfter being the row it follows (TVI_FIRST
    // for none); a row place gives no handle for (nullptr) is left out. The records stay the
    // caller's and must outlive the rows.
    template <class Place>
    void Merge(std::vector<Entry>& batch, Compare compare, Place&& place);

    const std::vector<Row>& Rows() const { return m_rows; }
    void Clear() { m_rows.clear(); }

private:
    // The first row from `from` on that sorts after the record: found by steps doubling from
    // `from`, then halving, since the records of a sorted batch land close behind each other.
    std::vector<Row>::iterator UpperBound(std::vector<Row>::iterator from, const NerFileInfo& item,
                                          Compare compare);

    std::vector<Row> m_rows;
    std::vector<Row> m_merged; // the next rows while a batch goes in (its room kept between batches)
};

template <class Place>
void CListingRows::Merge(std::vector<Entry>& batch, Compare compare, Place&& place) {
    if (batch.empty())
        return;
    if (compare != nullptr)
        std::stable_sort(batch.begin(), batch.end(),
                         [compare](const Entry& a, const Entry& b) { return compare(*a.item, *b.item) < 0; });
    m_merged.clear();
    m_merged.reserve(m_rows.size() + batch.size());
    auto next = m_rows.begin();
    for (const Entry& entry : batch) {
        auto at = compare == nullptr ? m_rows.end() : UpperBound(next, *entry.item, compare);
        m_merged.insert(m_merged.end(), next, at);
        next = at;
        const HTREEITEM htAfter = m_merged.empty() ? TVI_FIRST : m_merged.back().ht;
        const HTREEITEM ht = place(entry, htAfter);
        if (ht != nullptr)
            m_merged.push_back(Row{entry.item, ht});
    }
    m_merged.insert(m_merged.end(), next, m_rows.end());
    m_rows.swap(m_merged);
}

} // namespace NER

using NER::CListingRows;
