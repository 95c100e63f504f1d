// A job's filters: which items take part in a sync. A filter set (CJobFilters, job-options.h)
// holds the hidden, system and empty-folder switches and two lists of entries, the included and
// the excluded; an entry is a set of rules separated by ";", and an item matches an entry when
// every rule applies to it and matches. This file holds the meaning of one rule
// (EvaluateFilterTerm), the path masks, the evaluation of one list, the decision of a whole set
// with its reason text, and the two texts that describe a set.
//
// Rules: "/mask" or "path /mask" (path masks), "name mask" (a name mask against the last path
// component, or against any component with the any-component flag), the keywords ("isfolder",
// "<subfolder>", "isfile", "issymlink", the attribute tests, "existboth", "existany",
// "existone"), and the size and time comparisons ("size>=1M", "any time[2020/1/1,2020/12/31]",
// "all size!=0"). A rule that cannot be judged for the item (a comparison in the one-sided pass
// or on a folder, an exist test in the one-sided pass, a bad operand, an unknown word) does not
// apply, and the entry that holds it is undecidable.
//
// Attribute tests read the Windows form of the attribute word only: a word in the Unix-mode
// form (bit 31, as a local Linux side lists it) has no hidden, system, archive, compressed,
// offline or encrypted bit, so those tests and the hidden and system switches exclude nothing on
// such a side; "isreadonly" reads the owner's write bit of a Unix-mode word.
//
// Threads: plain functions without state; any thread may call them.
#pragma once

#include <cstdint>
#include <vector>

#include "portable/base/ner-string.h"
#include "portable/system/ner-wildcard.h"
#include "synclib/engine/job-options.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

// The longest rule, and the longest path component a name mask is matched against.
constexpr int kKrMaxFilterRule = 510;

// True when the rule applies to the item; bResult then tells whether it matches. first and second
// are the left and right new records in the two-sided pass; with bTwoSided clear only the first
// is looked at. bPlainMasks: every include entry is a single path mask (folders on the way to an
// included path are then included too).
bool EvaluateFilterTerm(const CStringW& term, const CStringW& path, bool bTwoSided, bool bPlainMasks,
                        bool bAnyComponent, const KrSyncSideItem& first, const KrSyncSideItem& second,
                        bool& bResult);

// A mask without "*", "?", "[", "]", "\" names the item and everything below it (letter case
// ignored); a mask with them is a pattern ("*" crosses "/", "\" makes the next character
// literal) that matches the path or, with "/*" appended, a path below.
bool MatchPathMask(const CStringW& path, const CStringW& mask);

// One list against the item. An empty path gives true at once and leaves bMatched untouched.
// Otherwise bMatched tells whether an entry matched (sReason becomes that entry); the result is
// whether the last decidable-or-not entry evaluated was decidable (true as soon as one matches).
bool KrFileMaskMatch(const CFileMask& list, const CStringW& path, bool bTwoSided, bool bPlainMasks,
                     bool bAnyComponent, const KrSyncSideItem& first, const KrSyncSideItem& second,
                     CStringW& sReason, bool& bMatched);

// Whether the grammar above reads every rule of the entry; false with the first rule it does not
// read ("*.tmp": a bare mask is no rule, "size>lots") in sRule. Such a rule never matches, so
// the entry that holds it never decides anything.
bool KrFilterEntryIsReadable(const CStringW& entry, CStringW& sRule);
// The form a rule that is not read was most likely meant in: "/" and the rule when it holds a
// slash, else "name " and the rule.
CStringW KrFilterRuleSuggestion(const CStringW& rule);
// Why such a rule is refused, with the form to write it in: "'*.tmp' is no filter rule the
// filters read; write it as "name *.tmp"", as the command line and the filters pane say it.
CStringW KrUnreadFilterRuleText(const CStringW& rule);

// The filter set can exclude something: a set without switches and rules excludes nothing, so
// its test (and the path it needs) can be skipped.
inline bool KrFiltersMayExclude(const CJobFilters& f) {
    return f.ExcludeHidden || f.ExcludeSystem || !f.Included.IsEmpty() || !f.Excluded.IsEmpty();
}

// The decision of a filter set: true when the item is excluded, sReason then tells why (empty
// for the hidden and system switches). An empty path is never excluded.
bool KrFiltersIsExcluded(const CJobFilters& filters, const CStringW& path, bool bTwoSided, bool bAnyComponent,
                         const KrSyncSideItem& first, const KrSyncSideItem& second, CStringW& sReason);

// The decision of KrFiltersIsExcluded for the items of one folder, with what depends on the
// folder alone worked out once: a no-op tests every item of both sides in the scan and again in
// the two-sided pass, and made each item's path and read each mask again for it. sFolderPath is
// the folder's path in the tree ("" for the root, else "/" and the names); an item's path is
// that, "/" and its name. A set whose excluded entries are single name masks and path masks
// without pattern characters, and which includes everything, is decided on the name; any other
// set through KrFiltersIsExcluded with the joined path.
class KrFolderFilters {
public:
    KrFolderFilters(const CJobFilters& filters, const CStringW& sFolderPath, bool bTwoSided,
                    bool bAnyComponent);

    bool IsExcluded(const char16_t* name, const KrSyncSideItem& first, const KrSyncSideItem& second,
                    CStringW& sReason) const;

    const CJobFilters& Filters() const { return m_filters; }
    bool TwoSided() const { return m_bTwoSided; }
    bool AnyComponent() const { return m_bAnyComponent; }
    bool ByName() const { return m_bByName; }

private:
    enum class Kind { Every, None, OneName, NameMask };
    struct Entry {
        const CStringW* m_pEntry = nullptr;
        Kind m_kind = Kind::None;
        const char16_t* m_mask = nullptr; // the name (OneName) or the mask (NameMask)
        int m_nLength = 0;                // the name's length (OneName)
        NerNameMask m_nameMask;           // the mask read (NameMask)
    };

    const CJobFilters& m_filters;
    const CStringW m_sFolder;
    const bool m_bTwoSided;
    const bool m_bAnyComponent;
    bool m_bByName = false;
    std::vector<Entry> m_entries;
};

// The switches that are set and both lists, for the job log.
CStringW KrFiltersDescribe(const CJobFilters& filters);
// The entries joined by "|".
CStringW KrFileMaskJoin(const CFileMask& list);

// The attribute tests of the filters on one record's word: false for a word in the Unix-mode form
// or unknown (all bits set).
bool KrAttrsHidden(uint32_t attrs);
bool KrAttrsSystem(uint32_t attrs);

} // namespace NER

using NER::EvaluateFilterTerm;
using NER::KrAttrsHidden;
using NER::KrAttrsSystem;
using NER::KrFileMaskJoin;
using NER::KrFileMaskMatch;
using NER::KrFilterEntryIsReadable;
using NER::KrFilterRuleSuggestion;
using NER::KrFiltersDescribe;
using NER::KrFiltersIsExcluded;
using NER::KrFiltersMayExclude;
using NER::KrFolderFilters;
using NER::KrUnreadFilterRuleText;
using NER::MatchPathMask;
