// A folder's listing as the scan keeps it between the listing and its turn: the names side by side
// in one block of code units, the fields the scan reads packed in one record an entry, and the
// texts and values few file systems fill (a checksum, a display name, a comment, an error, the
// two values) apart, for the entries that have any. A listed NerFileInfo with its list node and
// its name's own block costs some 160 bytes on a local disk; packed, an entry of a short name
// costs a third of that, so that the read-ahead can keep more of a side's listings for the same
// memory.
//
// Get gives back every field as it was listed: a packed listing stands for the list it was made
// from in every test the scan makes.
//
// Threads: none of its own; a listing belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "portable/collections/ner-list.h"
#include "portable/system/ner-fileinfo.h"

namespace NER {

// The order of two listed names as their terminated texts compare, code unit by code unit: a name
// ends at its first zero unit, if it holds one, as it did when the names were texts.
int KrListedNameOrder(std::u16string_view a, std::u16string_view b);

class KrPackedListing : public KrFileSys::ListSink {
public:
    KrPackedListing() = default;
    explicit KrPackedListing(const CNerList<NerFileInfo>& items);

    // The entries a file system hands over one at a time (KrFileSys::ListDirTo), then Seal to
    // give back the room the growing blocks kept unused.
    void Add(const NerFileInfo& entry) override;
    void Seal();

    size_t GetCount() const { return m_entries.size(); }
    // The name of entry i (code units, not terminated).
    std::u16string_view Name(size_t i) const {
        const Entry& e = m_entries[i];
        return std::u16string_view(m_names.data() + e.m_nNameAt, e.m_nNameLength);
    }
    bool IsFolder(size_t i) const { return (m_entries[i].m_flags & kFolder) != 0; }
    bool IsLink(size_t i) const { return (m_entries[i].m_flags & kLink) != 0; }
    bool IsValid(size_t i) const { return (m_entries[i].m_flags & kValid) != 0; }
    // Entry i as listed, into out (every field of it set).
    void Get(size_t i, NerFileInfo& out) const;
    // The entries' indices in KrListedNameOrder; of two entries with one name, the one listed
    // first comes first.
    std::vector<uint32_t> NameOrderIndex() const;
    // The memory it holds, its own record included.
    size_t Bytes() const;

private:
    enum : uint8_t { kFolder = 1, kLink = 2, kFile = 4, kValid = 8, kRare = 16 };
    struct Entry {
        LONGLONG m_nSize;
        uint32_t m_nNameAt;
        uint32_t m_nNameLength;
        DWORD m_nAttrs;
        DWORD m_nModTime;
        DWORD m_nModTimeNs;
        DWORD m_nCreTime;
        DWORD m_nVolFlags;
        uint8_t m_flags;
        BYTE m_nCkType;
    };
    struct Rare {
        size_t m_index;
        ULONGLONG m_nValue1;
        ULONGLONG m_nValue2;
        CStringA m_sCkSumA;
        CStringW m_sDisplay;
        CStringW m_sComment;
        CStringW m_sError;
    };

    std::vector<char16_t> m_names;
    std::vector<Entry> m_entries;
    std::vector<Rare> m_rare; // by index
};

} // namespace NER

using NER::KrListedNameOrder;
using NER::KrPackedListing;
