#include "synclib/engine/packed-listing.h"

#include <algorithm>
#include <string>

namespace NER {

namespace {

bool HasRare(const NerFileInfo& e) {
    return e.m_nValue1 != 0 || e.m_nValue2 != 0 || !e.m_sCkSumA.IsEmpty() || !e.m_sDisplay.IsEmpty() ||
           !e.m_sComment.IsEmpty() || !e.m_sError.IsEmpty();
}

} // namespace

KrPackedListing::KrPackedListing(const CNerList<NerFileInfo>& items) {
    // Sized once: a vector grown by doubling would keep up to half its block unused.
    size_t units = 0;
    size_t rare = 0;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& e = items.GetNext(pos);
        units += static_cast<size_t>(e.m_sName.GetLength());
        rare += HasRare(e) ? 1 : 0;
    }
    m_names.reserve(units);
    m_entries.reserve(items.GetCount());
    m_rare.reserve(rare);
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
        Add(items.GetNext(pos));
}

void KrPackedListing::Add(const NerFileInfo& e) {
    // A folder's first entry sizes the blocks for a few dozen more, so that a small folder's
    // blocks are not made again at every doubling; Seal gives back what is left over.
    if (m_entries.capacity() == 0) {
        m_entries.reserve(32);
        m_names.reserve(512);
    }
    Entry packed{};
    packed.m_nSize = e.m_nSize;
    packed.m_nNameAt = static_cast<uint32_t>(m_names.size());
    packed.m_nNameLength = static_cast<uint32_t>(e.m_sName.GetLength());
    packed.m_nAttrs = e.m_nAttrs;
    packed.m_nModTime = e.m_nModTime;
    packed.m_nModTimeNs = e.m_nModTimeNs;
    packed.m_nCreTime = e.m_nCreTime;
    packed.m_nVolFlags = e.m_nVolFlags;
    packed.m_nCkType = e.m_nCkType;
    packed.m_flags = static_cast<uint8_t>((e.m_bFolder ? kFolder : 0) | (e.m_bLink ? kLink : 0) |
                                          (e.m_bFile ? kFile : 0) | (e.m_bValid ? kValid : 0));
    if (HasRare(e)) {
        packed.m_flags |= kRare;
        m_rare.push_back(Rare{m_entries.size(), e.m_nValue1, e.m_nValue2, e.m_sCkSumA, e.m_sDisplay, e.m_sComment,
                              e.m_sError});
    }
    const char16_t* name = e.m_sName.GetString();
    m_names.insert(m_names.end(), name, name + packed.m_nNameLength);
    m_entries.push_back(packed);
}

int KrListedNameOrder(std::u16string_view a, std::u16string_view b) {
    const size_t both = std::min(a.size(), b.size());
    const char16_t* pa = a.data();
    const char16_t* pb = b.data();
    for (size_t k = 0; k < both; ++k) {
        if (pa[k] != pb[k])
            return pa[k] < pb[k] ? -1 : 1;
        if (pa[k] == u'\0')
            return 0;
    }
    if (a.size() == b.size())
        return 0;
    // One name goes on: a zero unit there ends it where the other ends, any other unit sorts it
    // after the other.
    const bool aLonger = a.size() > both;
    if ((aLonger ? pa[both] : pb[both]) == u'\0')
        return 0;
    return aLonger ? 1 : -1;
}

std::vector<uint32_t> KrPackedListing::NameOrderIndex() const {
    const size_t n = m_entries.size();
    std::vector<uint32_t> order(n);
    if (n < 2) {
        for (size_t i = 0; i < n; ++i)
            order[i] = static_cast<uint32_t>(i);
        return order;
    }
    // The names of one folder mostly share their first units ("IMG_20", "f00012"): past the
    // part all of them share, eight units of each are packed into two numbers that compare as
    // the units do, so that nearly every comparison of the sort is one of numbers. Each name is
    // taken to its first zero unit, where its order ends it; a zero unit fills a number past a
    // name's end, which sorts a shorter name before a longer one it begins, as the order does.
    struct Keyed {
        uint64_t m_high;
        uint64_t m_low;
        uint32_t m_index;
        uint32_t m_length;
    };
    std::vector<Keyed> keyed(n);
    const char16_t* first = m_names.data() + m_entries[0].m_nNameAt;
    size_t shared = 0;
    for (size_t i = 0; i < n; ++i) {
        const Entry& e = m_entries[i];
        const char16_t* name = m_names.data() + e.m_nNameAt;
        const char16_t* zero = std::char_traits<char16_t>::find(name, e.m_nNameLength, u'\0');
        const size_t length = zero != nullptr ? static_cast<size_t>(zero - name) : e.m_nNameLength;
        keyed[i].m_index = static_cast<uint32_t>(i);
        keyed[i].m_length = static_cast<uint32_t>(length);
        if (i == 0) {
            shared = length;
            continue;
        }
        size_t k = 0;
        const size_t both = std::min(shared, length);
        while (k < both && name[k] == first[k])
            ++k;
        shared = k;
    }
    for (Keyed& k : keyed) {
        const char16_t* units = m_names.data() + m_entries[k.m_index].m_nNameAt + shared;
        const size_t left = k.m_length - shared;
        char16_t eight[8] = {};
        std::copy_n(units, std::min<size_t>(left, 8), eight);
        k.m_high = uint64_t{eight[0]} << 48 | uint64_t{eight[1]} << 32 | uint64_t{eight[2]} << 16 | eight[3];
        k.m_low = uint64_t{eight[4]} << 48 | uint64_t{eight[5]} << 32 | uint64_t{eight[6]} << 16 | eight[7];
    }
    const size_t rest = shared + 8;
    std::sort(keyed.begin(), keyed.end(), [this, rest](const Keyed& a, const Keyed& b) {
        if (a.m_high != b.m_high)
            return a.m_high < b.m_high;
        if (a.m_low != b.m_low)
            return a.m_low < b.m_low;
        // Equal numbers: both names go past them, or both end within them alike.
        if (a.m_length > rest || b.m_length > rest) {
            const size_t ra = std::min<size_t>(a.m_length, rest), rb = std::min<size_t>(b.m_length, rest);
            const std::u16string_view ta(m_names.data() + m_entries[a.m_index].m_nNameAt + ra,
                                         a.m_length - ra);
            const std::u16string_view tb(m_names.data() + m_entries[b.m_index].m_nNameAt + rb,
                                         b.m_length - rb);
            const int c = ta.compare(tb);
            if (c != 0)
                return c < 0;
        }
        return a.m_index < b.m_index;
    });
    for (size_t i = 0; i < n; ++i)
        order[i] = keyed[i].m_index;
    return order;
}

void KrPackedListing::Seal() {
    m_names.shrink_to_fit();
    m_entries.shrink_to_fit();
    m_rare.shrink_to_fit();
}

void KrPackedListing::Get(size_t i, NerFileInfo& out) const {
    const Entry& e = m_entries[i];
    out.m_sName.SetString(m_names.data() + e.m_nNameAt, static_cast<int>(e.m_nNameLength));
    out.m_bFolder = (e.m_flags & kFolder) != 0;
    out.m_bLink = (e.m_flags & kLink) != 0;
    out.m_bFile = (e.m_flags & kFile) != 0;
    out.m_bValid = (e.m_flags & kValid) != 0;
    out.m_nCkType = e.m_nCkType;
    out.m_nAttrs = e.m_nAttrs;
    out.m_nModTime = e.m_nModTime;
    out.m_nModTimeNs = e.m_nModTimeNs;
    out.m_nCreTime = e.m_nCreTime;
    out.m_nVolFlags = e.m_nVolFlags;
    out.m_nSize = e.m_nSize;
    if ((e.m_flags & kRare) == 0) {
        out.m_nValue1 = 0;
        out.m_nValue2 = 0;
        out.m_sCkSumA.Empty();
        out.m_sDisplay.Empty();
        out.m_sComment.Empty();
        out.m_sError.Empty();
        return;
    }
    const auto rare = std::lower_bound(m_rare.begin(), m_rare.end(), i,
                                       [](const Rare& r, size_t index) { return r.m_index < index; });
    out.m_nValue1 = rare->m_nValue1;
    out.m_nValue2 = rare->m_nValue2;
    out.m_sCkSumA = rare->m_sCkSumA;
    out.m_sDisplay = rare->m_sDisplay;
    out.m_sComment = rare->m_sComment;
    out.m_sError = rare->m_sError;
}

size_t KrPackedListing::Bytes() const {
    return sizeof(*this) + m_names.capacity() * sizeof(char16_t) + m_entries.capacity() * sizeof(Entry) +
           m_rare.capacity() * sizeof(Rare);
}

} // namespace NER
