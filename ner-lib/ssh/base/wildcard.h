// Wildcard patterns over byte texts: "*" any run of characters, "?" one character, "[...]" a
// set of characters with "a-z" ranges and a leading "^" for its complement, and "\" taking the
// next character literally (inside a set too). Letter case counts.
//
// Threads: no state.
#pragma once

// 1 when the whole text matches, 0 when it does not, and a negative number for a malformed
// pattern whatever the text: -1 an escape at the end, -2 a set that is never closed, -3 a range
// closed by "]" ("[a-]").
int wildcard_match_pattern(const char* pattern, const char* text);
