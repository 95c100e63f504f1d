// Runs a python3 script as an independent oracle for a test: the script gets one input file
// with one case per line and prints one answer line per case; the test compares the answers
// with the library's own results. Texts cross the boundary hex-encoded, so any byte can pass.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "portable/tests/support/test_util.h"
#include "platform/spawn.h"

namespace oracle {

inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out.empty() ? "-" : out;
}

inline std::string Unhex(const std::string& hex) {
    if (hex == "-")
        return std::string();
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    return out;
}

// The answer lines of the script for the input lines; empty (with a test failure) when python3
// cannot be run or fails. The script reads the file named by sys.argv[1].
inline std::vector<std::string> Run(const std::string& script, const std::vector<std::string>& lines) {
    testutil::TempFolder folder("kr-oracle");
    std::string input;
    for (const std::string& line : lines)
        input += line + "\n";
    testutil::WriteAll(folder.Path("script.py"), script);
    testutil::WriteAll(folder.Path("input.txt"), input);
    std::string python;
    if (!NerFindProgram("python3", python)) {
        ADD_FAILURE() << "python3 is needed as the oracle of this test (tools/install-deps installs it)";
        return {};
    }
    const int out = ::open(folder.Path("output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    NerChildStdio stdio;
    stdio.nullStdin = true;
    stdio.stdoutFd = out;
    pid_t pid = -1;
    const int rc =
        NerSpawnProgram({python, folder.Path("script.py"), folder.Path("input.txt")}, stdio, false, pid);
    ::close(out);
    int status = 0;
    if (rc != 0 || NerWaitForChild(pid, status) != 0 || NerChildExitCode(status) != 0) {
        ADD_FAILURE() << "the python3 oracle failed";
        return {};
    }
    std::vector<std::string> answers;
    std::string all = testutil::ReadAll(folder.Path("output.txt"));
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
        answers.push_back(all.substr(start, nl - start));
    EXPECT_EQ(answers.size(), lines.size()) << "the oracle must answer every case";
    return answers;
}

// The space-separated fields of an answer line.
inline std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t sp; (sp = line.find(' ', start)) != std::string::npos; start = sp + 1)
        fields.push_back(line.substr(start, sp - start));
    fields.push_back(line.substr(start));
    return fields;
}

} // namespace oracle
