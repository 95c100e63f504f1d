// The rows of a listing that comes in parts: after every way of cutting a folder's records into
// parts, the rows are those of one stable sort of the whole listing by the view's order, each row
// was put after the row it follows at that moment (so a tree built from those answers has the
// same order), and the rows of earlier parts keep their handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/browser/fs-listing-rows.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"

namespace browsertest {
namespace {

struct Named {
    const char16_t* name;
    bool folder;
};

// Names of several scripts, letter cases that compare equal (listed in a known order, so that
// stability shows), "~" names, folders among files, and a long run of shared prefixes.
const Named kNames[] = {
    {u"Zebra.txt", false},
    {u"\u00e9cole", false},
    {u"ärger", false},
    {u"Ärger", false},
    {u"b", true},
    {u"~tmp", false},
    {u"A", true},
    {u"a", true},
    {u"\u65e5\u672c", false},
    {u"\u0416\u0443\u043a", false},
    {u"~Old", true},
    {u"file-000010", false},
    {u"file-000002", false},
    {u"file-000001", false},
    {u"FILE-000001", false},
    {u"\U0001F600.png", false},
    {u"z", true},
    {u"0", false},
    {u"\u00c9cole", false},
    {u"mix\u00dfed", false},
};

std::vector<NerFileInfo> Records() {
    std::vector<NerFileInfo> out;
    for (const Named& n : kNames) {
        NerFileInfo info;
        info.m_sName = n.name;
        if (n.folder)
            info.SetIsFolder();
        else
            info.SetIsFile();
        out.push_back(info);
    }
    return out;
}

// A stand-in for the tree: each row made goes after the handle it is given.
struct FakeTree {
    std::list<uintptr_t> order;
    std::map<uintptr_t, std::list<uintptr_t>::iterator> where;
    uintptr_t next = 1;
    bool badAfter = false;

    HTREEITEM Insert(HTREEITEM htAfter) {
        const uintptr_t id = next++;
        if (htAfter == TVI_FIRST) {
            where[id] = order.insert(order.begin(), id);
        } else {
            auto it = where.find(reinterpret_cast<uintptr_t>(htAfter));
            if (it == where.end()) {
                badAfter = true;
                return nullptr;
            }
            where[id] = order.insert(std::next(it->second), id);
        }
        return reinterpret_cast<HTREEITEM>(id);
    }
};

std::vector<std::string> Names(const std::vector<const NerFileInfo*>& items) {
    std::vector<std::string> out;
    for (const NerFileInfo* item : items)
        out.push_back(S(item->m_sName));
    return out;
}

} // namespace

TEST(ListingRows, PartsGiveTheRowsOfOneSortOfTheWholeListing) {
    const std::vector<NerFileInfo> records = Records();
    const size_t n = records.size();
    // The whole listing sorted once.
    std::vector<const NerFileInfo*> whole;
    for (const NerFileInfo& r : records)
        whole.push_back(&r);
    std::stable_sort(whole.begin(), whole.end(), [](const NerFileInfo* a, const NerFileInfo* b) {
        return NER::KrFsItemCompare(*a, *b) < 0;
    });
    // The sizes of the parts, in the order they come; the last takes what is left.
    const std::vector<std::vector<size_t>> cuts = {
        {n}, {1}, {2}, {3}, {7}, {n - 1, 1}, {1, n - 1}, {5, 1, 9, 2}, {n / 2, n / 2},
    };
    for (const std::vector<size_t>& cut : cuts) {
        SCOPED_TRACE(::testing::PrintToString(cut));
        CListingRows rows;
        FakeTree tree;
        std::map<const NerFileInfo*, HTREEITEM> handles;
        size_t at = 0, part = 0;
        while (at < n) {
            const size_t size = std::min(n - at, cut[std::min(part, cut.size() - 1)]);
            ++part;
            std::vector<CListingRows::Entry> batch;
            for (size_t i = at; i < at + size; ++i)
                batch.push_back(CListingRows::Entry{&records[i], nullptr});
            at += size;
            rows.Merge(batch, &NER::KrFsItemCompare, [&](const CListingRows::Entry& e, HTREEITEM htAfter) {
                HTREEITEM ht = tree.Insert(htAfter);
                handles[e.item] = ht;
                return ht;
            });
            // The rows so far are those records in the whole listing's order.
            std::vector<const NerFileInfo*> expected;
            for (const NerFileInfo* r : whole)
                if (r < &records[0] + at)
                    expected.push_back(r);
            std::vector<const NerFileInfo*> got;
            for (const CListingRows::Row& row : rows.Rows()) {
                got.push_back(row.item);
                EXPECT_EQ(handles[row.item], row.ht) << "a row keeps the handle it was made with";
            }
            ASSERT_EQ(Names(expected), Names(got));
            EXPECT_EQ(expected, got) << "records that compare equal keep their listed order";
        }
        EXPECT_FALSE(tree.badAfter);
        // The tree the answers built is in the rows' order.
        std::vector<uintptr_t> treeOrder(tree.order.begin(), tree.order.end()), rowOrder;
        for (const CListingRows::Row& row : rows.Rows())
            rowOrder.push_back(reinterpret_cast<uintptr_t>(row.ht));
        EXPECT_EQ(rowOrder, treeOrder);
    }
}

// Without an order the rows are the records as listed, part after part; a record the tree
// makes no row for is left out of the rows.
TEST(ListingRows, WithoutAnOrderRowsFollowTheListingAndSkipRowsNotMade) {
    const std::vector<NerFileInfo> records = Records();
    CListingRows rows;
    FakeTree tree;
    for (size_t at = 0; at < records.size(); at += 6) {
        std::vector<CListingRows::Entry> batch;
        for (size_t i = at; i < std::min(records.size(), at + 6); ++i)
            batch.push_back(CListingRows::Entry{&records[i], nullptr});
        rows.Merge(batch, nullptr, [&](const CListingRows::Entry& e, HTREEITEM htAfter) {
            // Every third record gets no row.
            return (e.item - &records[0]) % 3 == 2 ? nullptr : tree.Insert(htAfter);
        });
    }
    std::vector<std::string> expected;
    for (size_t i = 0; i < records.size(); ++i)
        if (i % 3 != 2)
            expected.push_back(S(records[i].m_sName));
    std::vector<const NerFileInfo*> got;
    for (const CListingRows::Row& row : rows.Rows())
        got.push_back(row.item);
    EXPECT_EQ(expected, Names(got));
    EXPECT_FALSE(tree.badAfter);
    std::vector<uintptr_t> treeOrder(tree.order.begin(), tree.order.end()), rowOrder;
    for (const CListingRows::Row& row : rows.Rows())
        rowOrder.push_back(reinterpret_cast<uintptr_t>(row.ht));
    EXPECT_EQ(rowOrder, treeOrder);
}

// A big folder read in blocks whose names come in no order: the search from the last place
// finds the same places as a search of all the rows.
TEST(ListingRows, ManyBlocksOfScatteredNames) {
    std::vector<NerFileInfo> records(5000);
    uint32_t seed = 12345;
    for (size_t i = 0; i < records.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        char16_t name[16];
        uint32_t v = (seed >> 8) % 3000; // repeats among them, to test equal names
        for (int d = 5; d >= 0; --d, v /= 10)
            name[d] = static_cast<char16_t>(u'0' + v % 10);
        name[6] = i % 5 == 0 ? u'\u00c4' : u'a';
        name[7] = 0;
        records[i].m_sName = name;
        records[i].SetIsFile();
        if (i % 11 == 0)
            records[i].SetIsFolder();
    }
    std::vector<const NerFileInfo*> whole;
    for (const NerFileInfo& r : records)
        whole.push_back(&r);
    std::stable_sort(whole.begin(), whole.end(), [](const NerFileInfo* a, const NerFileInfo* b) {
        return NER::KrFsItemCompare(*a, *b) < 0;
    });
    CListingRows rows;
    FakeTree tree;
    for (size_t at = 0, size = 1; at < records.size(); at += size, size = size * 2 % 997 + 1) {
        std::vector<CListingRows::Entry> batch;
        for (size_t i = at; i < std::min(records.size(), at + size); ++i)
            batch.push_back(CListingRows::Entry{&records[i], nullptr});
        rows.Merge(batch, &NER::KrFsItemCompare,
                   [&](const CListingRows::Entry&, HTREEITEM htAfter) { return tree.Insert(htAfter); });
    }
    std::vector<const NerFileInfo*> got;
    for (const CListingRows::Row& row : rows.Rows())
        got.push_back(row.item);
    EXPECT_EQ(whole, got);
    EXPECT_FALSE(tree.badAfter);
    std::vector<uintptr_t> treeOrder(tree.order.begin(), tree.order.end()), rowOrder;
    for (const CListingRows::Row& row : rows.Rows())
        rowOrder.push_back(reinterpret_cast<uintptr_t>(row.ht));
    EXPECT_EQ(rowOrder, treeOrder);
}

} // namespace browsertest
