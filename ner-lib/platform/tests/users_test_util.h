// Pieces of the account tests: a private folder, and a passwd and group file of the test's own
// that every account look-up of the layer reads while the object lives.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/platform_test_util.h"
#include "platform/users.h"

namespace usertest {

class Folder : public platformtest::TempFolder {
public:
    explicit Folder(const char* tag = "kr-users") : TempFolder(tag) {}
};

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The account database of one test: lines in passwd and group format, written to the test's
// folder (which it opens for reading to all); "@" in a line stands for that folder, so homes can be made to
// exist or not.
class AccountFiles {
public:
    AccountFiles(const Folder& folder, const std::string& passwd, const std::string& group) {
        WriteFile(folder.Path("passwd"), Expand(passwd, folder.Path()));
        WriteFile(folder.Path("group"), Expand(group, folder.Path()));
        // Readable by everyone, as the system's own files are: an impersonating thread reads
        // them with the impersonated user's rights.
        ::chmod(folder.Path().c_str(), 0755);
        ::chmod(folder.Path("passwd").c_str(), 0644);
        ::chmod(folder.Path("group").c_str(), 0644);
        NerSetAccountFilesForTesting(folder.Path("passwd").c_str(), folder.Path("group").c_str());
    }
    ~AccountFiles() { NerSetAccountFilesForTesting(nullptr, nullptr); }
    AccountFiles(const AccountFiles&) = delete;
    AccountFiles& operator=(const AccountFiles&) = delete;

private:
    static std::string Expand(std::string text, const std::string& folder) {
        for (size_t pos = 0; (pos = text.find('@', pos)) != std::string::npos; pos += folder.size())
            text.replace(pos, 1, folder);
        return text;
    }
};

inline std::string Hex(const NerSidBytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace usertest

// Skips a test that takes another uid for a thread: only root can.
#define USERTEST_REQUIRE_ROOT() PLATFORMTEST_REQUIRE_ROOT("impersonating another uid needs root")
