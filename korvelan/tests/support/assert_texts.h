// The assertion reports a test's code makes, recorded in place of their trace lines: a test
// clears the texts and sets RecordAssert as the report hook in its set-up.
#pragma once

#include <string>
#include <vector>

#include "portable/base/ner-string.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace korvelantest {

inline std::vector<std::string>& AssertTexts() {
    static std::vector<std::string> texts;
    return texts;
}

inline int RecordAssert(const char*, int, int, const char16_t* expr, int) {
    AssertTexts().push_back(jobstest::Utf8(CStringW(expr != nullptr ? expr : u"")));
    return 0;
}

} // namespace korvelantest
