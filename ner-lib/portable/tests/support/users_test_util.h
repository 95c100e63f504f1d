// Pieces of the user, privilege and account tests: the platform's account-file fixture, a
// catcher of failure reports, and conversions for readable assertions.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/users_test_util.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-string.h"
#include "portable/system/ner-textconv.h"

namespace userstest {

inline std::string S(const CStringW& s) {
    CStringA bytes = NER::NerWideToUtf8(s);
    return std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
}

struct Report {
    std::string file;
    int line;
    std::u16string expr;
};

// Collects the failure reports made while it lives.
class Reports {
public:
    Reports() {
        All().clear();
        NER::NerSetAssertHook(&Hook);
    }
    ~Reports() { NER::NerSetAssertHook(nullptr); }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;
    static std::vector<Report>& All() {
        static std::vector<Report> s_all;
        return s_all;
    }

private:
    static int Hook(const char* file, int line, int, const char16_t* expr, int) {
        All().push_back({file, line, expr ? expr : u""});
        return 1;
    }
};

} // namespace userstest
