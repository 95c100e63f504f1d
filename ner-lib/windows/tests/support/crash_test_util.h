// Pieces of the diagnostic zip, upload and crash tests: a shell command's output and status,
// the entry names of a zip (zipinfo), and tools/test-peers/upload-stub.py over TLS with a leaf
// of the test CA.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/test_ca.h"

namespace crashtest {

// The merged output of a shell command and its wait status.
inline int RunCommand(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    return ::pclose(p);
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The entry names of a zip; a zip zipinfo cannot read is a test failure.
inline std::set<std::string> ZipEntries(const std::string& zip) {
    std::string out;
    EXPECT_EQ(RunCommand("zipinfo -1 '" + zip + "'", out), 0) << out;
    std::set<std::string> names;
    for (const std::string& line : Lines(out))
        names.insert(line);
    return names;
}

class UploadStub : public httptest::HttpStub {
public:
    bool Start(const testca::Issued& cert, std::vector<std::string> args, std::string* error) {
        args.insert(args.end(), {"--cert", cert.chain, "--key", cert.key});
        return testpeer::TestPeer::Start("upload-stub.py", args, error);
    }
    std::string Host() const { return "localhost:" + std::to_string(Port()); }
};

} // namespace crashtest
