// Helpers of the shell and volume tests: environment variables set for one test and put back
// afterwards, small script programs that record their argument vector, and file writers.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_util.h"

namespace shelltest {

using envtest::ScopedEnv;

inline void WriteExecutable(const std::string& path, const std::string& text) {
    testutil::WriteAll(path, text);
    ::chmod(path.c_str(), 0755);
}

// A program that writes each of its arguments, ended by a zero byte, to the record file and
// then exits with the given code.
inline void WriteRecorder(const std::string& path, const std::string& record, int exitCode = 0) {
    WriteExecutable(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record +
                              "'\nexit " + std::to_string(exitCode) + "\n");
}

inline std::vector<std::string> SplitRecord(const std::string& bytes) {
    std::vector<std::string> args;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\0', at);
        if (end == std::string::npos)
            end = bytes.size();
        args.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

inline std::vector<std::string> ReadRecord(const std::string& record) {
    return SplitRecord(testutil::ReadAll(record));
}

inline CStringW W(const std::string& utf8) {
    return NER::NerPathFromNative(utf8.c_str());
}

inline std::string N(const CStringW& s) {
    return testutil::A(NER::NerPathToNative(s));
}

} // namespace shelltest
