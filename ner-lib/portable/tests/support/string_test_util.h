// Helpers of the string tests: literals of either width from ASCII text, the typed-test list
// of both string instances, and a recorder of failure reports.
//
// Test code only; the report recorder installs a process-wide hook, so one test at a time.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/base/ner-string.h"

namespace kr_string_test {

// A zero-terminated literal of width T from ASCII (or byte) text; embedded zeros survive when
// the length is given.
template <class T>
std::basic_string<T> Txt(const char* s, size_t n = std::string::npos) {
    std::string bytes = n == std::string::npos ? std::string(s) : std::string(s, n);
    std::basic_string<T> out;
    for (char c : bytes)
        out.push_back(static_cast<T>(static_cast<unsigned char>(c)));
    return out;
}

// The string of type S holding the ASCII text s (n characters when given).
template <class S>
S Str(const char* s, size_t n = std::string::npos) {
    auto t = Txt<typename S::XCHAR>(s, n);
    return S(t.data(), static_cast<int>(t.size()));
}

// Text of a string as a std::basic_string, embedded zeros included.
template <class S>
std::basic_string<typename S::XCHAR> Text(const S& s) {
    return std::basic_string<typename S::XCHAR>(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// Printable form of any string for failure messages.
template <class S>
std::string Show(const S& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) {
        auto c =
            static_cast<unsigned>(static_cast<std::make_unsigned_t<typename S::XCHAR>>(s.GetString()[i]));
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[16];
            snprintf(buf, sizeof buf, "\\x%X", c);
            out += buf;
        }
    }
    return out;
}

template <class S>
int RefsOf(const S& s) {
    return s.GetHeader()->m_nRefs.load();
}

inline NER::CStringHeader* EmptyHeader() {
    return &NER::CStringHeader::EmptyInstance.m_header;
}

struct Report {
    std::string file;
    int line;
    int err;
    int level;
    std::u16string expr;
};

// Records every report made while it lives (and keeps them from the trace).
class ReportRecorder {
public:
    ReportRecorder() {
        Reports().clear();
        NER::NerSetAssertHook(&Hook);
    }
    ~ReportRecorder() {
        NER::NerSetAssertHook(nullptr);
        NER::NerStringFailAllocationsForTest(0);
    }
    const std::vector<Report>& Get() const { return Reports(); }
    size_t Count() const { return Reports().size(); }
    void Clear() { Reports().clear(); }
    // True when exactly one report was made, with these facts.
    ::testing::AssertionResult Single(int line, HRESULT err, int level) const {
        const auto& r = Reports();
        if (r.size() != 1)
            return ::testing::AssertionFailure() << r.size() << " reports instead of 1";
        if (r[0].file != "ner-string" || r[0].line != line || r[0].err != static_cast<int>(err) ||
            r[0].level != level)
            return ::testing::AssertionFailure() << "report " << r[0].file << ":" << r[0].line
                                                 << " err=" << r[0].err << " level=" << r[0].level;
        return ::testing::AssertionSuccess();
    }

private:
    static std::vector<Report>& Reports() {
        static std::vector<Report> reports;
        return reports;
    }
    static int Hook(const char* file, int line, int err, const char16_t* expr, int level) {
        Reports().push_back({file ? file : "", line, err, level, expr ? expr : u""});
        return 1;
    }
};

using StringTypes = ::testing::Types<CStringW, CStringA>;

class StringTypeNames {
public:
    template <class S>
    static std::string GetName(int) {
        return std::is_same_v<S, CStringW> ? "Wide" : "Narrow";
    }
};

} // namespace kr_string_test
