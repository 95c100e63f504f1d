/*
 * Compiles the pattern into a list of tokens, then walks the text once against that list.
 * Malformed patterns are rejected before the text is looked at, so the matching loop only meets
 * complete tokens. Both steps read bytes as unsigned, which keeps ranges above 127 in order.
 * Nothing is kept between calls.
 */
#include "ssh/base/wildcard.h"

#include <cstdint>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

struct Token {
    enum Kind { Literal, Any, Star, Set } kind;
    unsigned char ch = 0;
    bool negate = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;

    // Judges one character against one token. A star answers false here because the walk handles
    // it before asking.
    bool Matches(unsigned char c) const {
        switch (kind) {
        case Literal:
            return c == ch;
        case Any:
            return true;
        case Set: {
            bool in = false;
            for (const auto& r : ranges)
                if (c >= r.first && c <= r.second)
                    in = true;
            return in != negate;
        }
        case Star:
            break;
        }
        return false;
    }
};

// The pattern as tokens; 0, or the negative answer for a malformed pattern.
int Tokenize(const unsigned char* p, std::vector<Token>& out) {
    while (*p) {
        Token t{Token::Literal, 0, false, {}};
        if (*p == '*') {
            t.kind = Token::Star;
            ++p;
        } else if (*p == '?') {
            t.kind = Token::Any;
            ++p;
        } else if (*p == '\\') {
            if (!p[1])
                return -1;
            t.ch = p[1];
            p += 2;
        } else if (*p == '[') {
            t.kind = Token::Set;
            ++p;
            if (*p == '^') {
                t.negate = true;
                ++p;
            }
            // A "]" closes the set wherever it stands unescaped, so "[]" matches nothing and "[^]"
            // any character. A "-" in first place is an ordinary member.
            for (;;) {
                if (!*p)
                    return -2;
                if (*p == ']') {
                    ++p;
                    break;
                }
                unsigned char lo = *p;
                if (*p == '\\') {
                    if (!p[1])
                        return -1;
                    lo = *++p;
                }
                ++p;
                unsigned char hi = lo;
                if (*p == '-') {
                    ++p;
                    if (!*p)
                        return -2;
                    if (*p == ']')
                        return -3;
                    hi = *p;
                    if (*p == '\\') {
                        if (!p[1])
                            return -1;
                        hi = *++p;
                    }
                    ++p;
                }
                // A single character is stored as a range of itself. A range written backwards, as
                // "z-a", matches no character.
                t.ranges.emplace_back(lo, hi);
            }
        } else {
            t.ch = *p++;
        }
        out.push_back(std::move(t));
    }
    return 0;
}

} // namespace

int wildcard_match_pattern(const char* pattern, const char* text) {
    std::vector<Token> tokens;
    if (int bad = Tokenize(reinterpret_cast<const unsigned char*>(pattern), tokens))
        return bad;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    // Greedy walk that, on a mismatch, lets the last star take one more character.
    size_t ti = 0, si = 0;
    // SIZE_MAX means no star has been passed yet. Retrying only the last star is enough, since the
    // tokens before it already matched with the shortest run.
    size_t starToken = SIZE_MAX, starText = 0;
    while (s[si]) {
        if (ti < tokens.size() && tokens[ti].kind == Token::Star) {
            starToken = ti++;
            starText = si;
        } else if (ti < tokens.size() && tokens[ti].Matches(s[si])) {
            ++ti;
            ++si;
        } else if (starToken != SIZE_MAX) {
            // With "a*bc" on "abbc", the star first takes nothing and "c" fails on the second "b".
            // The star then takes the first "b", and "bc" matches the rest.
            ti = starToken + 1;
            si = ++starText;
        } else {
            return 0;
        }
    }
    // Stars left at the end match the empty rest, so "a*" accepts "a".
    while (ti < tokens.size() && tokens[ti].kind == Token::Star)
        ++ti;
    return ti == tokens.size() ? 1 : 0;
}
