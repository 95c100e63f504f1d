/*
 * Finds where a new record goes among the sorted rows, for Merge.
 */
#include "krfilesys-gui/browser/fs-listing-rows.h"

namespace NER {

std::vector<CListingRows::Row>::iterator CListingRows::UpperBound(std::vector<Row>::iterator from,
                                                                  const NerFileInfo& item, Compare compare) {
    auto sortsBefore = [compare](const NerFileInfo& a, const Row& b) { return compare(a, *b.item) < 0; };
    const auto end = m_rows.end();
    auto low = from;
    // Steps 1, 2 and 4 probe offsets 0, 2 and 6 from the start; the first probe that sorts after
    // the record bounds the binary search.
    for (std::ptrdiff_t step = 1;; step *= 2) {
        if (end - low < step)
            return std::upper_bound(low, end, item, sortsBefore);
        const auto probe = low + (step - 1);
        if (sortsBefore(item, *probe))
            return std::upper_bound(low, probe, item, sortsBefore);
        low = probe + 1;
    }
}

} // namespace NER
