// Wildcard matching for the include and exclude filters of sync jobs: "*", "?" and bracket
// sets over UTF-16 text, with the flags of the BSD fnmatch family, and the filter test that
// makes a plain name stand for the item and everything below it.
//
// Free functions without shared state; any thread may call them. The matcher remembers the
// positions a star has already tried, so a pattern with many stars costs at most pattern
// length times text length steps instead of growing exponentially.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

constexpr int kNerFnmNoEscape = 1;   // a backslash is an ordinary character
constexpr int kNerFnmPathname = 2;   // "/" is matched by a literal "/" only
constexpr int kNerFnmPeriod = 4;     // a leading "." (also after "/" with the flag above) needs a literal "."
constexpr int kNerFnmLeadingDir = 8; // the pattern may match a leading part followed by "/"
constexpr int kNerFnmCaseFold = 16;  // ASCII letters compared lowered
// When the text ends while the pattern asks for one more literal character, the match still
// succeeds when that character is "/" and the text is not empty, or when the text is "/".
constexpr int kNerFnmTrailingSlash = 32;

bool NerWildcardMatch(const char16_t* pattern, const char16_t* text, int flags);

// NerWildcardMatch with kNerFnmCaseFold, the form the filters use.
bool NerMatchesWildcard(const char16_t* text, const char16_t* pattern);
bool NerMatchesWildcard(const CStringW& text, const CStringW& pattern);

// A mask of the filters' form (NerMatchesWildcard's answers) read once for the many names a
// scan tests against it: a mask without wildcards, or whose only wildcards are leading stars,
// is compared in place (most exclusions name one file or an ending); any other goes to the
// matcher. The mask's text must outlive the object.
class NerNameMask {
public:
    NerNameMask() = default;
    explicit NerNameMask(const char16_t* pattern);

    // The text's length is its count of units before its terminating zero.
    bool Matches(const char16_t* text, int length) const;

private:
    enum class Form { None, Literal, Ending, General };
    Form m_form = Form::None;
    const char16_t* m_pattern = nullptr;
    const char16_t* m_literal = nullptr; // the mask behind its leading stars
    int m_nLiteral = 0;
};

// True when the relative path is the item the filter names or lies below it. A pattern
// without wildcards is compared ignoring case (full UTF-16 lower-case mapping); with
// wildcards a "*" also crosses "/".
bool NerPathMatchesFilter(const CStringW& path, CStringW pattern);

} // namespace NER

using NER::kNerFnmCaseFold;
using NER::kNerFnmLeadingDir;
using NER::kNerFnmNoEscape;
using NER::kNerFnmPathname;
using NER::kNerFnmPeriod;
using NER::kNerFnmTrailingSlash;
using NER::NerMatchesWildcard;
using NER::NerNameMask;
using NER::NerPathMatchesFilter;
using NER::NerWildcardMatch;
