#include "synclib/engine/packed-listing.h"

#include <algorithm>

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
