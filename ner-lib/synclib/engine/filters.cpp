/*
 * Decides whether the job's filters exclude an item, and by which entry. KrFiltersIsExcluded tests
 * the attributes, then the Included list, then the Excluded list; KrFileMaskMatch goes through a
 * list, and EvaluateFilterTerm answers each rule of an entry. An entry matches when all its rules
 * hold, a list when one entry does, and a rule may also be undecidable for the item at hand, which
 * is not the same as false. KrFolderFilters works out in advance what the entries mean for the
 * items of one folder. It has to give the same answers as the full test, so a change to the
 * matching belongs in both.
 */
#include "synclib/engine/filters.h"

#include <algorithm>

#include "portable/base/ner-chartraits.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-wildcard.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/state-scan-texts.h"

namespace NER {

namespace {

// Windows attribute bits, read only through HasWinBit, which first makes sure that the word is in
// the Windows form.
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrCompressed = 0x800;
constexpr uint32_t kAttrOffline = 0x1000;
constexpr uint32_t kAttrEncrypted = 0x4000;
// In seconds. A time operand stands for the day that begins at it, so the comparisons add this to
// reach its end.
constexpr uint32_t kDay = 86400;

// The Windows form of a word; a Unix-mode or unknown word has none of its bits.
bool WindowsForm(uint32_t attrs) {
    return (attrs & kNerAttrUnixMode) == 0;
}

bool HasWinBit(const KrSyncSideItem& r, uint32_t bit) {
    return r.IsPresentItem() && WindowsForm(r.m_attrs) && (r.m_attrs & bit) != 0;
}

// Works for both forms of the attribute word, unlike HasWinBit, so the invalid word has to be
// ruled out by itself.
bool IsReadOnly(const KrSyncSideItem& r) {
    return r.IsPresentItem() && r.m_attrs != kNerAttrInvalid && NerAttrsIsReadOnly(r.m_attrs);
}

// A backslash makes the mask a pattern too: the matcher reads it as an escape, so that a mask
// can name an item whose name holds "*", "?", "[", "]" or "\" and no other.
bool HasPatternChars(const char16_t* mask) {
    return ChTraitsSingle<char16_t>::FindOneOf(mask, u"*?[]\\") != nullptr;
}

// A filter is tested against every item of both sides: the item's own name is matched where it
// stands at the path's end, never cut out into a text of its own.
bool NameTerm(const char16_t* mask, const CStringW& path, bool bAnyComponent) {
    if (!bAnyComponent) {
        // Without a slash ReverseFind gives -1 and the name starts at 0; in "/a/b.txt" the slash
        // is at 2 and the name starts at 3.
        const int slash = path.ReverseFind(u'/');
        return NerMatchesWildcard(path.GetString() + slash + 1, mask);
    }
    // Each name of the path, cut to the longest rule, in a buffer of the stack.
    char16_t component[kKrMaxFilterRule + 1];
    const char16_t* p = path.GetString();
    const int length = path.GetLength();
    int start = 0;
    while (start <= length) {
        int end = path.FindChar(u'/', start);
        if (end < 0)
            end = length;
        // Empty names are passed over: "/a/b" gives an empty part before its first slash, then
        // "a", then "b".
        if (end > start) {
            // The cut keeps the copy and its closing zero inside the buffer, however long the name
            // is.
            const int n = std::min(end - start, kKrMaxFilterRule);
            std::copy_n(p + start, n, component);
            component[n] = 0;
            if (NerMatchesWildcard(component, mask))
                return true;
        }
        start = end + 1;
    }
    return false;
}

bool PathMaskMatches(const CStringW& path, const char16_t* mask);

bool PathTerm(const char16_t* mask, const CStringW& path, bool bPlainMasks, const KrSyncSideItem& first,
              const KrSyncSideItem& second) {
    // With plain masks a folder also matches when it lies on the way to the mask's target. For
    // "/a/b/c" the loop tries "/a/b" and then "/a"; without it an include list would exclude these
    // folders and the target could not be reached.
    if (bPlainMasks && !path.IsEmpty() && (first.IsPresentFolder() || second.IsPresentFolder())) {
        CStringW ancestor = mask;
        for (;;) {
            CStringW parent;
            NerGetParentPath(parent, ancestor);
            // A path that is its own parent would keep the loop going for ever.
            if (parent.IsEmpty() || parent == ancestor)
                break;
            ancestor = parent;
            CStringW pattern = ancestor;
            if (pattern.EndsWith(u"/"))
                pattern += u"*";
            if (NerMatchesWildcard(path, pattern))
                return true;
        }
    }
    return PathMaskMatches(path, mask);
}

// "exists" for the keyword tests: present with a type.
bool KeywordOn(const CStringW& term, const KrSyncSideItem& r, bool& bKnown) {
    // bKnown keeps "the word is a keyword and does not hold" apart from "the word is no keyword",
    // as both return false.
    bKnown = true;
    if (term == u"isfolder" || term == u"<subfolder>")
        return r.IsPresentItem() && r.IsFolder();
    if (term == u"isfile")
        return r.IsPresentItem() && r.IsFile();
    if (term == u"issymlink" || term == u"any issymlink")
        return r.IsPresentItem() && r.IsLink();
    if (term == u"ishidden" || term == u"any ishidden")
        return KrAttrsHidden(r.IsPresentItem() ? r.m_attrs : kNerAttrInvalid);
    if (term == u"issystem" || term == u"any issystem")
        return KrAttrsSystem(r.IsPresentItem() ? r.m_attrs : kNerAttrInvalid);
    if (term == u"isreadonly" || term == u"any isreadonly")
        return IsReadOnly(r);
    if (term == u"isarchive" || term == u"any isarchive")
        return HasWinBit(r, kAttrArchive);
    if (term == u"isoffline" || term == u"any isoffline")
        return HasWinBit(r, kAttrOffline);
    if (term == u"iscompressed" || term == u"any iscompressed")
        return HasWinBit(r, kAttrCompressed);
    if (term == u"isencrypted" || term == u"any isencrypted")
        return HasWinBit(r, kAttrEncrypted);
    bKnown = false;
    return false;
}

enum class CmpOp { Eq, Ne, Ge, Le, Lt, Gt, Range };

// The comparison of one record's value against the operand.
bool Compare(bool bTime, CmpOp op, int64_t x, int64_t v, int64_t hi) {
    switch (op) {
    case CmpOp::Eq:
        // A time equals its operand anywhere within the day: with v = 86400, x = 100000 matches
        // and x = 172800 does not.
        return bTime ? (v <= x && x < v + kDay) : x == v;
    case CmpOp::Ne:
        return bTime ? !(v <= x && x < v + kDay) : x != v;
    case CmpOp::Ge:
        return x >= v;
    case CmpOp::Le:
        return bTime ? x <= v + kDay : x <= v;
    case CmpOp::Lt:
        return x < v;
    case CmpOp::Gt:
        return x > v;
    case CmpOp::Range:
        // The upper bound of a time range is a day that still belongs to it; the upper bound of a
        // size range is itself outside.
        return bTime ? (v <= x && x < hi + kDay) : (v <= x && x < hi);
    }
    return false;
}

int64_t ValueOf(const KrSyncSideItem& r, bool bTime) {
    if (bTime)
        return r.m_cmpTime;
    // An absent item counts as 0 bytes, so "size<" with an operand above 0 holds for a pair that
    // lacks one side, whatever the size of the other.
    return r.IsPresentItem() ? static_cast<int64_t>(r.GetSize()) : 0;
}

// "size", "time" and their "any" and "all" forms with an operator; false when the term is no
// comparison or its operand does not parse.
bool ComparisonTerm(const CStringW& term, const KrSyncSideItem& first, const KrSyncSideItem& second,
                    bool& bRecognised, bool& bResult) {
    static const struct {
        const char16_t* prefix;
        bool bTime;
        bool bAll;
    } prefixes[] = {{u"any size", false, false}, {u"all size", false, true}, {u"size", false, false},
                    {u"any time", true, false},  {u"all time", true, true},  {u"time", true, false}};
    // The two-character operators stand before "<" and ">": otherwise ">=5" would be read as ">"
    // with the operand "=5".
    static const struct {
        const char16_t* text;
        CmpOp op;
    } ops[] = {{u"!=", CmpOp::Ne}, {u">=", CmpOp::Ge}, {u"<=", CmpOp::Le},  {u"=", CmpOp::Eq},
               {u"<", CmpOp::Lt},  {u">", CmpOp::Gt},  {u"[", CmpOp::Range}};
    // The return value says that the term begins with a comparison word, bRecognised that its
    // operator and operand were read too. The caller needs both; bResult is set only then.
    bRecognised = false;
    for (const auto& p : prefixes) {
        if (!term.StartsWith(p.prefix))
            continue;
        // The operator must follow the word at once: "any size>=5" leaves ">=5" and then "5",
        // while a blank before the operator leaves the term unread.
        const CStringW rest = term.Mid(NerSafeStringLength(p.prefix));
        for (const auto& o : ops) {
            if (!rest.StartsWith(o.text))
                continue;
            const CStringW operand = rest.Mid(NerSafeStringLength(o.text));
            int64_t v = 0, hi = 0;
            if (o.op == CmpOp::Range) {
                // The opening bracket went with the operator, so only the closing one is left to
                // check and cut off.
                if (!operand.EndsWith(u"]"))
                    return true;
                const CStringW inner = operand.Left(operand.GetLength() - 1);
                CStringW sErr;
                const bool ok =
                    p.bTime ? NerParseTimeRange(inner, v, hi, sErr) : NerParseSizeRange(inner, v, hi, sErr);
                if (!ok)
                    return true;
            } else if (p.bTime) {
                if (!KrFilterTimeFromString(operand, v))
                    return true;
            } else {
                v = NerParseSizeKM(operand);
                if (v == kNerBadSize)
                    return true;
            }
            // Both sides are compared even when one is absent; the "all" forms then want both to
            // hold, the others either.
            const bool a = Compare(p.bTime, o.op, ValueOf(first, p.bTime), v, hi);
            const bool b = Compare(p.bTime, o.op, ValueOf(second, p.bTime), v, hi);
            bRecognised = true;
            bResult = p.bAll ? (a && b) : (a || b);
            return true;
        }
        return true;
    }
    return false;
}

// The next rule of an entry from start on, without the blanks and tabs around it and cut to the
// longest rule; empty rules are passed over. False when the entry has no further rule.
bool NextRule(const CStringW& entry, int& start, CStringW& rule) {
    // start may equal the length: after the ";" of "a;" it is 2, the rest is empty, and start
    // moves to 3, which ends the loop.
    while (start <= entry.GetLength()) {
        int end = entry.FindChar(u';', start);
        if (end < 0)
            end = entry.GetLength();
        rule = entry.Mid(start, end - start);
        // Moved past the separator before the rule is looked at, so the next call goes on from
        // there even when this rule is dropped.
        start = end + 1;
        while (!rule.IsEmpty() && (rule[0] == u' ' || rule[0] == u'\t'))
            rule.Delete(0);
        while (!rule.IsEmpty() && (rule[rule.GetLength() - 1] == u' ' || rule[rule.GetLength() - 1] == u'\t'))
            rule.Truncate(rule.GetLength() - 1);
        // Cut after the trimming, so that blanks around the rule do not use up its length.
        if (rule.GetLength() > kKrMaxFilterRule)
            rule = rule.Left(kKrMaxFilterRule);
        if (!rule.IsEmpty())
            return true;
    }
    return false;
}

// An entry that is one rule as it stands (no separator, no blanks around it, not too long) is
// its own rule: the common entry is evaluated without a copy of it for every item.
bool IsWholeRule(const CStringW& entry) {
    const int n = entry.GetLength();
    // The test for an empty entry comes first, because the return below reads the first and the
    // last character.
    if (n == 0 || n > kKrMaxFilterRule || entry.FindChar(u';') >= 0)
        return false;
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    return !blank(entry[0]) && !blank(entry[n - 1]);
}

// A mask without pattern characters names the item and everything below it; such a mask is
// compared in place, letter case ignored.
bool PathMaskMatches(const CStringW& path, const char16_t* mask) {
    const int n = ChTraitsSingle<char16_t>::GetLength(mask);
    if (!HasPatternChars(mask)) {
        // One closing slash does not count, so "/a/" means the same as "/a".
        const int bare = n > 0 && mask[n - 1] == u'/' ? n - 1 : n;
        const int length = path.GetLength();
        if (length < bare || ChTraitsSingle<char16_t>::StringCompareIgnoreN(path.GetString(), mask,
                                                                            static_cast<size_t>(bare)) != 0)
            return false;
        // The mask must end where a name ends: "/a/b" takes "/a/b" and "/a/b/c", but not "/a/bc",
        // whose character at 4 is "c". That character is read only when the path is longer than
        // the mask.
        return length == bare || path[bare] == u'/';
    }
    CStringW pattern(mask);
    if (pattern.EndsWith(u"/"))
        pattern = pattern.Left(pattern.GetLength() - 1);
    // The first match is for the item, the second for what lies below it.
    return NerMatchesWildcard(path, pattern) || NerMatchesWildcard(path, pattern + u"/*");
}

} // namespace

bool KrFilterEntryIsReadable(const CStringW& entry, CStringW& sRule) {
    // Two absent records: every rule the grammar reads applies to them (the comparisons apply
    // to files and absent items alike), and only a word it does not know, or an operand that
    // does not parse, leaves a rule undecided.
    const KrSyncSideItem none;
    int start = 0;
    CStringW rule;
    while (NextRule(entry, start, rule)) {
        bool res = false;
        // Asked as two-sided, since one-sided "existboth" and the comparisons would be undecided
        // even when well written. The first unread rule ends the search; an entry without rules
        // counts as readable.
        if (!EvaluateFilterTerm(rule, CStringW(u"x"), true, false, false, none, none, res)) {
            sRule = rule;
            return false;
        }
    }
    return true;
}

// For example "docs/old" becomes "/docs/old" and "*.tmp" becomes "name *.tmp".
CStringW KrFilterRuleSuggestion(const CStringW& rule) {
    // A mask with a slash names a path below the job's folder; one without, an item's name.
    return rule.FindChar(u'/') >= 0 ? u"/" + rule : u"name " + rule;
}

CStringW KrUnreadFilterRuleText(const CStringW& rule) {
    return u"'" + rule + u"' is no filter rule the filters read; write it as \"" +
           KrFilterRuleSuggestion(rule) + u"\"";
}

bool KrAttrsHidden(uint32_t attrs) {
    return WindowsForm(attrs) && (attrs & kNerAttrHidden) != 0;
}

bool KrAttrsSystem(uint32_t attrs) {
    return WindowsForm(attrs) && (attrs & kNerAttrSystem) != 0;
}

bool MatchPathMask(const CStringW& path, const CStringW& mask) {
    return PathMaskMatches(path, mask.GetString());
}

// False means that the rule cannot be decided here, either unknown or not applicable to these
// records; bResult must not be used then.
bool EvaluateFilterTerm(const CStringW& term, const CStringW& path, bool bTwoSided, bool bPlainMasks,
                        bool bAnyComponent, const KrSyncSideItem& first, const KrSyncSideItem& second,
                        bool& bResult) {
    if (term.StartsWith(u"/")) {
        bResult = PathTerm(term.GetString(), path, bPlainMasks, first, second);
        return true;
    }
    if (term.StartsWith(u"path ")) {
        // 5 is the length of "path "; the mask is used where it stands in the term, without a
        // copy.
        bResult = PathTerm(term.GetString() + 5, path, bPlainMasks, first, second);
        return true;
    }
    if (term.StartsWith(u"name ")) {
        bResult = NameTerm(term.GetString() + 5, path, bAnyComponent);
        return true;
    }
    bool bKnown = false;
    const bool onFirst = KeywordOn(term, first, bKnown);
    if (bKnown) {
        // One-sided tests leave the second record out; two-sided, the keyword holds when either
        // side has it.
        bResult = onFirst || (bTwoSided && KeywordOn(term, second, bKnown));
        return true;
    }
    if (term == u"existboth" || term == u"existany" || term == u"existone") {
        // With only one side known, nothing can be said about the pair.
        if (!bTwoSided)
            return false;
        const bool a = first.IsPresentItem();
        const bool b = second.IsPresentItem();
        bResult = term == u"existboth" ? (a && b) : term == u"existany" ? (a || b) : (a != b);
        return true;
    }
    // Sizes and times are compared for two-sided tests without a folder only. For a folder such a
    // rule is undecided, so an entry that reaches it does not match.
    if (!bTwoSided || first.IsPresentFolder() || second.IsPresentFolder())
        return false;
    bool bRecognised = false;
    if (!ComparisonTerm(term, first, second, bRecognised, bResult))
        return false;
    return bRecognised;
}

bool KrFileMaskMatch(const CFileMask& list, const CStringW& path, bool bTwoSided, bool bPlainMasks,
                     bool bAnyComponent, const KrSyncSideItem& first, const KrSyncSideItem& second,
                     CStringW& sReason, bool& bMatched) {
    // bMatched stays as the caller set it here, so callers set it to false before the call.
    if (path.IsEmpty())
        return true;
    bMatched = false;
    // What is returned when no entry matches: whether the last entry that held a rule could be
    // decided. A list without rules gives false, so an Included list of blanks excludes nothing.
    bool listResult = false;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        const CStringW& entry = list.GetNext(pos);
        if (entry.IsEmpty())
            continue;
        bool decidable = true;
        bool failed = false;
        bool anyRule = false;
        auto evaluate = [&](const CStringW& rule) {
            anyRule = true;
            bool res = false;
            if (!EvaluateFilterTerm(rule, path, bTwoSided, bPlainMasks, bAnyComponent, first, second, res))
                decidable = false;
            else if (!res)
                failed = true;
        };
        if (IsWholeRule(entry)) {
            evaluate(entry);
        } else {
            int start = 0;
            CStringW rule;
            // Stops at the first rule that fails, so rules after it cannot make the entry
            // undecidable. For a folder, "name a*;size>5" is a decided no when the name fails, and
            // undecided when the name matches.
            while (!failed && NextRule(entry, start, rule))
                evaluate(rule);
        }
        // An entry of blanks and separators alone says nothing; it must not match every item.
        if (!anyRule)
            continue;
        if (decidable) {
            listResult = true;
            // The first entry that matches ends the search and becomes the reason; later entries
            // are not read.
            if (!failed) {
                bMatched = true;
                sReason = entry;
                return true;
            }
        } else {
            listResult = false;
        }
    }
    return listResult;
}

bool KrFiltersIsExcluded(const CJobFilters& filters, const CStringW& path, bool bTwoSided, bool bAnyComponent,
                         const KrSyncSideItem& first, const KrSyncSideItem& second, CStringW& sReason) {
    // An empty path is the root of the tree, which no filter may exclude.
    if (path.IsEmpty())
        return false;
    KrStateScanAddTexts();
    // This test and the next read the first record alone and leave the reason empty;
    // KrFolderFilters::IsExcluded does the same and must stay in step.
    if (filters.ExcludeHidden && first.IsPresentItem() && KrAttrsHidden(first.m_attrs)) {
        sReason.Empty();
        return true;
    }
    if (filters.ExcludeSystem && first.IsPresentItem() && KrAttrsSystem(first.m_attrs)) {
        sReason.Empty();
        return true;
    }
    if (!filters.Included.IsEmpty()) {
        // A list is plain when each entry is a single path mask, such as "/a/b" or "path /a/b",
        // without further rules.
        bool plain = true;
        for (POSITION pos = filters.Included.GetHeadPosition(); pos != nullptr;) {
            CStringW entry = filters.Included.GetNext(pos);
            // Converts a copy, for this check only; the matching below reads the list as it
            // stands.
            NerToPortablePathNoCheck(entry);
            if (!entry.IsEmpty() &&
                ((!entry.StartsWith(u"path /") && !entry.StartsWith(u"/")) || entry.FindChar(u';') >= 0)) {
                plain = false;
                break;
            }
        }
        // A list with other rules is tried only on pairs without a folder: "name *.txt" would
        // otherwise exclude the folders that hold the text files. A plain list may be asked about
        // folders, because PathTerm lets those on the way to a mask match.
        if (plain || (bTwoSided && !first.IsPresentFolder() && !second.IsPresentFolder())) {
            CStringW unused;
            bool matched = false;
            // An undecided list does not exclude; only a decided list without a match does.
            if (KrFileMaskMatch(filters.Included, path, bTwoSided, plain, bAnyComponent, first, second,
                                unused, matched) &&
                !matched) {
                sReason = CLocalizedString::LookupString(Str_ExclBy_NoMatchName) +
                          KrTruncateText(KrFileMaskJoin(filters.Included), 40);
                return true;
            }
        }
    }
    CStringW entry;
    bool matched = false;
    // Reached only by items the Included list let through, so an exclude entry wins over an
    // include entry. Plain masks are off: a folder above an excluded path must not be excluded
    // with it.
    if (KrFileMaskMatch(filters.Excluded, path, bTwoSided, false, bAnyComponent, first, second, entry,
                        matched) &&
        matched) {
        sReason = CLocalizedString::LookupString(Str_ExclBy_MatchName) + entry;
        return true;
    }
    return false;
}

KrFolderFilters::KrFolderFilters(const CJobFilters& filters, const CStringW& sFolderPath, bool bTwoSided,
                                 bool bAnyComponent)
    : m_filters(filters), m_sFolder(sFolderPath), m_bTwoSided(bTwoSided), m_bAnyComponent(bAnyComponent) {
    KrStateScanAddTexts();
    // Each early return leaves m_bByName unset, and IsExcluded then makes the whole path and asks
    // the full test. An Included list always goes that way.
    if (!filters.Included.IsEmpty())
        return;
    const int folderLength = sFolderPath.GetLength();
    for (POSITION pos = filters.Excluded.GetHeadPosition(); pos != nullptr;) {
        const CStringW& entry = filters.Excluded.GetNext(pos);
        if (entry.IsEmpty())
            continue;
        // The entries keep pointers into the list's own texts, which works only for an entry that
        // is one rule as it stands. The filters must therefore outlive this object and stay
        // unchanged.
        if (!IsWholeRule(entry))
            return;
        Entry e;
        e.m_pEntry = &entry;
        const char16_t* mask = nullptr;
        if (entry.StartsWith(u"/"))
            mask = entry.GetString();
        else if (entry.StartsWith(u"path "))
            mask = entry.GetString() + 5;
        if (mask == nullptr) {
            // Keywords, comparisons and the like depend on the item's records, not on its name, so
            // they need the full test.
            if (!entry.StartsWith(u"name "))
                return;
            e.m_kind = Kind::NameMask;
            e.m_mask = entry.GetString() + 5;
            e.m_nameMask = NerNameMask(e.m_mask);
            // Matched against every name of the path, the folder's names match for all its items.
            if (bAnyComponent && NameTerm(e.m_mask, sFolderPath, true))
                e.m_kind = Kind::Every;
            m_entries.push_back(e);
            continue;
        }
        // A pattern may match across folder names, which cannot be settled from the folder's path
        // alone.
        if (HasPatternChars(mask))
            return;
        // A plain mask names one path and what lies below it: every item of this folder, or the
        // one item of the folder it names, or none.
        const int n = ChTraitsSingle<char16_t>::GetLength(mask);
        const int bare = n > 0 && mask[n - 1] == u'/' ? n - 1 : n;
        using Ch = ChTraitsSingle<char16_t>;
        // For the folder "/a/b" the mask "/a" gives Every, as the folder's character at 2 is a
        // slash; "/a/x" differs in its text and gives None.
        if (bare <= folderLength) {
            const bool below =
                Ch::StringCompareIgnoreN(sFolderPath.GetString(), mask, static_cast<size_t>(bare)) == 0 &&
                (bare == folderLength || sFolderPath[bare] == u'/');
            e.m_kind = below ? Kind::Every : Kind::None;
        } else if (Ch::StringCompareIgnoreN(sFolderPath.GetString(), mask,
                                            static_cast<size_t>(folderLength)) == 0 &&
                   Ch::StringCompareIgnoreN(u"/", mask + folderLength, 1) == 0) {
            // For the folder "/a/b" the mask "/a/b/c.txt" leaves the name "c.txt" of length 10 - 4
            // - 1 = 5. A mask that goes deeper leaves "c/d", which no single name equals, so the
            // folder "c" itself is not excluded.
            e.m_kind = Kind::OneName;
            e.m_mask = mask + folderLength + 1;
            e.m_nLength = bare - folderLength - 1;
        } else {
            e.m_kind = Kind::None;
        }
        m_entries.push_back(e);
    }
    // Set only when the whole list has been read; a part of it would miss exclusions.
    m_bByName = true;
}

bool KrFolderFilters::IsExcluded(const char16_t* name, const KrSyncSideItem& first,
                                 const KrSyncSideItem& second, CStringW& sReason) const {
    const KrSyncSideItem& rec = first;
    const int length = ChTraitsSingle<char16_t>::GetLength(name);
    // A name longer than the longest rule is matched cut to it where any name of the path may
    // match: that case goes the whole way.
    if (!m_bByName || length == 0 || (m_bAnyComponent && length > kKrMaxFilterRule) ||
        ChTraitsSingle<char16_t>::FindChar(name, u'/') != nullptr) {
        // Builds the same path that the tree walk would, so both ways give one answer.
        CStringW path = m_sFolder;
        path += u'/';
        path += name;
        return KrFiltersIsExcluded(m_filters, path, m_bTwoSided, m_bAnyComponent, first, second, sReason);
    }
    if (m_filters.ExcludeHidden && rec.IsPresentItem() && KrAttrsHidden(rec.m_attrs)) {
        sReason.Empty();
        return true;
    }
    if (m_filters.ExcludeSystem && rec.IsPresentItem() && KrAttrsSystem(rec.m_attrs)) {
        sReason.Empty();
        return true;
    }
    // In the order of the list, so the reason names the same entry as the full test would. The
    // constructor has already added the texts looked up here.
    for (const Entry& e : m_entries) {
        bool matched = false;
        switch (e.m_kind) {
        case Kind::Every:
            matched = true;
            break;
        case Kind::None:
            break;
        case Kind::OneName:
            // The lengths must agree, since the comparison reads only m_nLength characters:
            // "c.txt2" would otherwise pass for "c.txt". A closing slash of the mask is outside
            // that length.
            matched = length == e.m_nLength && ChTraitsSingle<char16_t>::StringCompareIgnoreN(
                                                   name, e.m_mask, static_cast<size_t>(e.m_nLength)) == 0;
            break;
        case Kind::NameMask:
            matched = e.m_nameMask.Matches(name, length);
            break;
        }
        if (matched) {
            sReason = CLocalizedString::LookupString(Str_ExclBy_MatchName) + *e.m_pEntry;
            return true;
        }
    }
    return false;
}

CStringW KrFileMaskJoin(const CFileMask& list) {
    CStringW s;
    bool firstEntry = true;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        // The bar stands between entries only: "*.tmp" and "/old" give "*.tmp|/old", and an empty
        // list gives an empty text.
        if (!firstEntry)
            s += u"|";
        s += list.GetNext(pos);
        firstEntry = false;
    }
    return s;
}

CStringW KrFiltersDescribe(const CJobFilters& filters) {
    KrStateScanAddTexts();
    CStringW s;
    // Each switch that is on adds its text and ", ", also when nothing follows; with no filter set
    // the result is empty.
    if (filters.ExcludeHidden)
        s += CLocalizedString::LookupString(Str_Msg_Filter_ExcludeHidden) + u", ";
    if (filters.ExcludeSystem)
        s += CLocalizedString::LookupString(Str_Msg_Filter_ExcludeSystem) + u", ";
    if (filters.ExcludeEmptyFolders)
        s += CLocalizedString::LookupString(Str_Msg_Filter_ExcludeEmptyFolders) + u", ";
    if (!filters.Included.IsEmpty())
        s += CLocalizedString::LookupString(Str_Msg_Filter_Included) + u" " +
             KrFileMaskJoin(filters.Included) + u" ";
    if (!filters.Excluded.IsEmpty())
        s += CLocalizedString::LookupString(Str_Msg_Filter_Excluded) + u" " +
             KrFileMaskJoin(filters.Excluded) + u" ";
    return s;
}

} // namespace NER
