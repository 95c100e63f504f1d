// The words of a command line as a Windows program's C run-time hands them to main: spaces and
// tabs separate, double quotes group, 2n backslashes before a quote give n and the quote counts,
// 2n+1 give n and a literal quote, "" inside quotes is a literal quote, other backslashes stay.
// The program's own name, when the line starts with one, knows no escapes: a quote there runs to
// the next quote. Used wherever such a line is turned into an argument vector for exec, which
// never goes through a shell. Works on bytes (char) and on UTF-16 (char16_t) alike.
//
// Threads: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

template <class Ch>
std::vector<std::basic_string<Ch>> NerSplitProgramArguments(std::basic_string_view<Ch> line,
                                                            bool startsWithProgram) {
    std::vector<std::basic_string<Ch>> words;
    const size_t n = line.size();
    size_t i = 0;
    auto space = [&](size_t k) { return line[k] == Ch(' ') || line[k] == Ch('\t'); };
    auto skipSpaces = [&] {
        while (i < n && space(i))
            ++i;
    };
    skipSpaces();
    if (startsWithProgram && i < n) {
        std::basic_string<Ch> program;
        bool quoted = false;
        for (; i < n && (quoted || !space(i)); ++i) {
            if (line[i] == Ch('"'))
                quoted = !quoted;
            else
                program += line[i];
        }
        words.push_back(std::move(program));
    }
    for (;;) {
        skipSpaces();
        if (i >= n)
            break;
        std::basic_string<Ch> word;
        bool quoted = false;
        while (i < n && (quoted || !space(i))) {
            size_t slashes = 0;
            while (i < n && line[i] == Ch('\\')) {
                ++slashes;
                ++i;
            }
            if (i < n && line[i] == Ch('"')) {
                word.append(slashes / 2, Ch('\\'));
                if (slashes % 2) {
                    word += Ch('"');
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == Ch('"')) {
                    word += Ch('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                word.append(slashes, Ch('\\'));
                if (i < n && (quoted || !space(i)))
                    word += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}
