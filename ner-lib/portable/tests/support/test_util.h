// Small pieces shared by the portable library's tests: a private temporary folder, whole-file
// reads and writes, the trace file of the test program, and conversions between the library's
// strings and std strings for readable assertions.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portable/base/ner-string.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace testutil {

// A folder of its own under $TMPDIR (or /tmp), removed with everything in it when the object
// goes, also when a test left read-only entries behind.
class TempFolder {
public:
    explicit TempFolder(const char* tag = "kr-test") {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()))
            m_path = buf.data();
        EXPECT_FALSE(m_path.empty()) << "cannot make a temporary folder";
    }
    ~TempFolder() {
        std::error_code ec;
        if (m_path.empty())
            return;
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }
    CStringW W() const { return NER::NerPathFromNative(m_path.c_str()); }
    CStringW W(const std::string& name) const { return NER::NerPathFromNative(Path(name).c_str()); }

private:
    std::string m_path;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The file the trace lines of the test program go to (KR_TRACE_FILE): the one the program was
// given, else one made on the first call and removed when the program ends. Call it before the
// first trace line, which opens the file (a namespace-scope constant of the test does).
inline const std::string& TraceFile() {
    static const std::string path = [] {
        if (const char* named = std::getenv("KR_TRACE_FILE"); named != nullptr && *named != 0)
            return std::string(named);
        char tmpl[] = "/tmp/kr-trace-XXXXXX";
        const int fd = ::mkstemp(tmpl);
        if (fd >= 0)
            ::close(fd);
        ::setenv("KR_TRACE_FILE", tmpl, 1);
        std::atexit([] { ::unlink(std::getenv("KR_TRACE_FILE")); });
        return std::string(tmpl);
    }();
    return path;
}

inline std::u16string U(const CStringW& s) {
    return std::u16string(s.GetString(), s.GetLength());
}
inline std::string A(const CStringA& s) {
    return std::string(s.GetString(), s.GetLength());
}
inline CStringW W(const std::u16string& s) {
    return CStringW(s.data(), static_cast<int>(s.size()));
}
inline CStringA Bytes(const std::string& s) {
    return CStringA(s.data(), static_cast<int>(s.size()));
}

} // namespace testutil
