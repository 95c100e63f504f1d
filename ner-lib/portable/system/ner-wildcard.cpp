/*
 * Matches UTF-16 text against wildcard patterns and builds the filter tests on top. A matcher
 * walks pattern and text together and, at a star, tries the rest of the pattern at successive text
 * positions by calling itself, noting the pairs of positions that failed. The mask class sorts a
 * pattern into a form once, then compares plain names and endings directly and leaves the others
 * to the matcher. The path filter lower-cases by the full mapping when the pattern has no
 * wildcard, while matcher and mask fold ASCII letters only.
 */
#include "portable/system/ner-wildcard.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "portable/base/ner-chartraits.h"

namespace NER {

namespace {

char16_t FoldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

size_t Length(const char16_t* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Beyond this many remembered states (bits) the matcher runs without memory: such texts are
// far longer than any path, and the plain walk is still correct.
constexpr size_t kMaxMemoBits = size_t(1) << 28;

// Serves one pattern and one text, which must outlive it. It keeps the start of both because the
// leading-period test, the trailing-slash rule and the indexes of the failure table are measured
// from there.
class Matcher {
public:
    Matcher(const char16_t* pattern, const char16_t* text)
        : m_pattern(pattern), m_text(text), m_patternLength(Length(pattern)), m_textLength(Length(text)) {}

    // Each round consumes one pattern element and returns at the first mismatch; the alternatives
    // of a star go through TryRest. Both pointers must lie within the texts given to the
    // constructor.
    bool Match(const char16_t* p, const char16_t* s, int flags) {
        for (;;) {
            char16_t c = *p++;
            switch (c) {
            case 0:
                if ((flags & kNerFnmLeadingDir) && *s == u'/')
                    return true;
                return *s == 0;
            case u'?':
                if (*s == 0)
                    return false;
                if (*s == u'/' && (flags & kNerFnmPathname))
                    return false;
                if (*s == u'.' && (flags & kNerFnmPeriod) && Leading(s, flags))
                    return false;
                ++s;
                break;
            case u'*': {
                c = *p;
                while (c == u'*')
                    c = *++p;
                // A leading period is refused before the rest is looked at, so with the period
                // flag "*.txt" does not match ".txt".
                if (*s == u'.' && (flags & kNerFnmPeriod) && Leading(s, flags))
                    return false;
                if (c == 0) {
                    if (flags & kNerFnmPathname) {
                        if (flags & kNerFnmLeadingDir)
                            return true;
                        for (; *s; ++s)
                            if (*s == u'/')
                                return false;
                    }
                    return true;
                }
                // The star runs up to the next slash and leaves it unread; the following round
                // matches the pattern's slash against it.
                if (c == u'/' && (flags & kNerFnmPathname)) {
                    while (*s && *s != u'/')
                        ++s;
                    if (*s == 0)
                        return false;
                    break;
                }
                const int tryFlags = flags & ~kNerFnmPeriod;
                for (char16_t t; (t = *s) != 0; ++s) {
                    if (TryRest(p, s, tryFlags))
                        return true;
                    // The slash itself was still offered to the rest of the pattern, but the star
                    // may not step over it.
                    if (t == u'/' && (flags & kNerFnmPathname))
                        break;
                }
                return false;
            }
            case u'[': {
                if (*s == 0)
                    return false;
                if (*s == u'/' && (flags & kNerFnmPathname))
                    return false;
                bool matched = false;
                const char16_t* next = MatchSet(p, *s, flags, matched);
                if (!next || !matched)
                    return false;
                p = next;
                ++s;
                break;
            }
            case u'\\':
                if (!(flags & kNerFnmNoEscape)) {
                    c = *p++;
                    if (c == 0) {
                        // A backslash at the very end stands for itself.
                        c = u'\\';
                        // Steps back onto the terminator so that the next round ends the pattern
                        // there instead of reading past it.
                        --p;
                    }
                }
                [[fallthrough]];
            default:
                if (*s == 0 && (flags & kNerFnmTrailingSlash)) {
                    if (c == u'/' && s != m_text)
                        return true;
                    if (m_text[0] == u'/' && m_text[1] == 0)
                        return true;
                }
                // At the end of the text *s is 0 while c is not, so this returns before s could
                // move past the terminator.
                if (c != *s && !((flags & kNerFnmCaseFold) && FoldAscii(c) == FoldAscii(*s)))
                    return false;
                ++s;
                break;
            }
        }
    }

private:
    bool Leading(const char16_t* s, int flags) const {
        return s == m_text || ((flags & kNerFnmPathname) && s[-1] == u'/');
    }

    // The rest of the pattern from p against the text from s, each state decided once: the
    // only flag that differs between tries is the period flag, dropped for all of them.
    bool TryRest(const char16_t* p, const char16_t* s, int flags) {
        const size_t pi = static_cast<size_t>(p - m_pattern), si = static_cast<size_t>(s - m_text);
        const size_t states = (m_patternLength + 1) * (m_textLength + 1);
        // Dividing the product back detects an overflow of the multiplication.
        const bool remember = states / (m_textLength + 1) == m_patternLength + 1 && states <= kMaxMemoBits;
        // Each pattern position has a row of text length + 1 bits: for pattern "*a*b" and text
        // "aab" the pair (1, 2) is bit 1 * 4 + 2 = 6.
        const size_t bit = pi * (m_textLength + 1) + si;
        if (remember) {
            if (m_failed.empty())
                m_failed.assign((states + 63) / 64, 0);
            if (m_failed[bit / 64] & (uint64_t(1) << (bit % 64)))
                return false;
        }
        if (Match(p, s, flags))
            return true;
        // Failures alone are recorded, because a success ends the whole search.
        if (remember)
            m_failed[bit / 64] |= uint64_t(1) << (bit % 64);
        return false;
    }

    // One bracket set from just behind "[": the pattern behind its "]", or null when the set
    // has no closing "]"; matched tells whether the character is in the set.
    static const char16_t* MatchSet(const char16_t* p, char16_t test, int flags, bool& matched) {
        const bool fold = (flags & kNerFnmCaseFold) != 0;
        const bool escape = !(flags & kNerFnmNoEscape);
        const bool negate = *p == u'!' || *p == u'^';
        if (negate)
            ++p;
        if (fold)
            test = FoldAscii(test);
        bool ok = false;
        // A "]" directly behind the opening or the negation closes the set, so "[]" matches
        // nothing and "[!]" accepts whatever character it is given.
        for (char16_t c; (c = *p++) != u']';) {
            if (c == u'\\' && escape)
                c = *p++;
            if (c == 0)
                return nullptr;
            if (fold)
                c = FoldAscii(c);
            char16_t c2;
            // A "-" just before the closing "]" makes no range: in "[a-]" it is an ordinary
            // member.
            if (*p == u'-' && (c2 = p[1]) != 0 && c2 != u']') {
                p += 2;
                if (c2 == u'\\' && escape)
                    c2 = *p++;
                if (c2 == 0)
                    return nullptr;
                if (fold)
                    c2 = FoldAscii(c2);
                if (c <= test && test <= c2)
                    ok = true;
            } else if (c == test) {
                ok = true;
            }
        }
        matched = ok != negate;
        return p;
    }

    const char16_t* m_pattern;
    const char16_t* m_text;
    size_t m_patternLength;
    size_t m_textLength;
    std::vector<uint64_t> m_failed;
};

// The first n units of a and b equal after the full lower-case mapping of each unit.
bool EqualLowered(const char16_t* a, const char16_t* b, int n) {
    for (int i = 0; i < n; ++i)
        if (NerCharLower(a[i]) != NerCharLower(b[i]))
            return false;
    return true;
}

bool HasWildcard(const CStringW& pattern) {
    return pattern.FindOneOf(u"*?[]") >= 0;
}

} // namespace

bool NerWildcardMatch(const char16_t* pattern, const char16_t* text, int flags) {
    if (!pattern || !text)
        return false;
    Matcher matcher(pattern, text);
    return matcher.Match(pattern, text, flags);
}

// The text comes first here but the pattern comes first in NerWildcardMatch; both have the same
// type, so the compiler does not notice a swap.
bool NerMatchesWildcard(const char16_t* text, const char16_t* pattern) {
    return NerWildcardMatch(pattern, text, kNerFnmCaseFold);
}

bool NerMatchesWildcard(const CStringW& text, const CStringW& pattern) {
    return NerWildcardMatch(pattern.GetString(), text.GetString(), kNerFnmCaseFold);
}

// "**.log" loses both stars and becomes an ending of 4 units. "*" becomes an empty ending, which
// fits every name, and "" a literal that fits the empty name.
NerNameMask::NerNameMask(const char16_t* pattern) : m_pattern(pattern) {
    if (pattern == nullptr)
        return;
    const char16_t* rest = pattern;
    while (*rest == u'*')
        ++rest;
    int n = 0;
    for (; rest[n] != 0; ++n) {
        const char16_t c = rest[n];
        if (c == u'*' || c == u'?' || c == u'[' || c == u'\\') {
            m_form = Form::General;
            return;
        }
    }
    m_form = rest == pattern ? Form::Literal : Form::Ending;
    m_literal = rest;
    m_nLiteral = n;
}

bool NerNameMask::Matches(const char16_t* text, int length) const {
    if (text == nullptr)
        return false;
    // Callers compare the lengths first, so the units read from t lie within the text.
    const auto equal = [this](const char16_t* t) {
        for (int i = 0; i < m_nLiteral; ++i) {
            if (t[i] != m_literal[i] && FoldAscii(t[i]) != FoldAscii(m_literal[i]))
                return false;
        }
        return true;
    };
    switch (m_form) {
    case Form::None:
        return false;
    case Form::Literal:
        return length == m_nLiteral && equal(text);
    case Form::Ending:
        // For "*.tmp" and "a.tmp" the comparison starts at 5 - 4 = 1.
        return length >= m_nLiteral && equal(text + (length - m_nLiteral));
    case Form::General:
        break;
    }
    return NerWildcardMatch(m_pattern, text, kNerFnmCaseFold);
}

bool NerPathMatchesFilter(const CStringW& path, CStringW pattern) {
    if (!HasWildcard(pattern)) {
        // The added slash keeps a filter from matching half a name: "docs" becomes "docs/", which
        // takes "Docs" and "docs/a" but not "docs2". An empty pattern stays empty and matches
        // every path.
        if (!pattern.IsEmpty() && !pattern.EndsWith(u"/"))
            pattern += u"/";
        const int length = pattern.GetLength();
        if (path.GetLength() == length - 1 && EqualLowered(path, pattern, length - 1))
            return true;
        return path.GetLength() >= length && EqualLowered(path, pattern, length);
    }
    if (pattern.EndsWith(u"/*"))
        pattern = pattern.Left(pattern.GetLength() - 2);
    if (pattern.EndsWith(u"/"))
        pattern = pattern.Left(pattern.GetLength() - 1);
    if (NerMatchesWildcard(path, pattern))
        return true;
    return NerMatchesWildcard(path, pattern + u"/*");
}

} // namespace NER
