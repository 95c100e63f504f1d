// Shared pieces of the file-operation tests: a scoped fault hook for the system calls that
// tests cannot make fail for real, the main log caught in a file, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "portable/tests/support/env_test_util.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace fileopstest {

// Installs a hook for the life of the object; the function gets the call and the kernel path
// and returns the errno to report (0: make the real call).
class ScopedFileOpHook {
public:
    using Fn = std::function<int(NER::NerFileOpCall, const std::string&)>;
    explicit ScopedFileOpHook(Fn fn) : m_fn(std::move(fn)) { NER::NerSetFileOpHookForTests(&Call, this); }
    ~ScopedFileOpHook() { NER::NerSetFileOpHookForTests(nullptr, nullptr); }
    ScopedFileOpHook(const ScopedFileOpHook&) = delete;
    ScopedFileOpHook& operator=(const ScopedFileOpHook&) = delete;

private:
    static int Call(NER::NerFileOpCall call, const char* path, void* context) {
        return static_cast<ScopedFileOpHook*>(context)->m_fn(call, path);
    }
    Fn m_fn;
};

// The main log written to a file of its own while the object lives.
class MainLogCatcher {
public:
    MainLogCatcher() : m_tmp("kr-log") {
        NER::NerMainLog().SetFolder(m_tmp.W());
        NER::NerMainLog().SetFileName(u"main.log");
    }
    ~MainLogCatcher() {
        NER::NerMainLog().CloseFile(true);
        NER::NerMainLog().SetFileName(CStringW());
        NER::NerMainLog().SetFolder(CStringW());
    }
    MainLogCatcher(const MainLogCatcher&) = delete;
    MainLogCatcher& operator=(const MainLogCatcher&) = delete;

    std::string Text() {
        NER::NerMainLog().CloseFile(true);
        return testutil::ReadAll(m_tmp.Path("main.log"));
    }

private:
    testutil::TempFolder m_tmp;
};

using envtest::ScopedEnv;

// An error text or a path as UTF-8, for messages and comparisons.
inline std::string Err(const CStringW& s) {
    return testutil::A(NER::NerWideToUtf8(s));
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline unsigned ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

inline void SetModTime(const std::string& path, time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimes(path.c_str(), tv), 0) << path;
}

inline time_t ModTimeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

inline int CountEntries(const std::string& folder) {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace fileopstest
