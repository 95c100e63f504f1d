// Pieces of the event, mutex and shared-memory tests: a private platform root for the named
// objects of one test, and a recorder of failure reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/tests/support/test_util.h"

namespace synctest {

// KR_PLATFORM_ROOT points into a temporary folder for the test's life; each test runs in a
// process of its own, so the variable is the test's alone.
class PlatformRoot {
public:
    PlatformRoot() : m_folder("kr-sync") { ::setenv("KR_PLATFORM_ROOT", m_folder.Path().c_str(), 1); }
    ~PlatformRoot() { ::unsetenv("KR_PLATFORM_ROOT"); }
    const std::string& Path() const { return m_folder.Path(); }

private:
    testutil::TempFolder m_folder;
};

struct Report {
    std::string file;
    int line, err, level;
    std::u16string expr;
};

// Installs a hook that records every report for the object's life.
class ReportRecorder {
public:
    ReportRecorder() {
        Reports().clear();
        NER::NerSetAssertHook(&Hook);
    }
    ~ReportRecorder() { NER::NerSetAssertHook(nullptr); }

    std::vector<Report> Take() {
        std::lock_guard<std::mutex> hold(Lock());
        std::vector<Report> out;
        out.swap(Reports());
        return out;
    }

private:
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<Report>& Reports() {
        static std::vector<Report> r;
        return r;
    }
    static int Hook(const char* file, int line, int err, const char16_t* expr, int level) {
        std::lock_guard<std::mutex> hold(Lock());
        Reports().push_back({file, line, err, level, expr ? expr : u""});
        return 1;
    }
};

} // namespace synctest
