// Shared pieces of the container tests: the element types the typed tests run over, a report
// recorder, and a guard that makes container allocations fail.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/collections/ner-collmem.h"
#include "portable/base/ner-relocate.h"
#include "portable/base/ner-string.h"

namespace colltest {

// Not trivially relocatable: it holds its own address, and checks it whenever it is copied,
// assigned or destroyed. A bitwise move would leave the pointer aimed at the old slot.
struct SelfRef {
    int value;
    SelfRef* self;

    static inline int s_live = 0;
    static inline int s_broken = 0;

    SelfRef() : value(0), self(this) { ++s_live; }
    SelfRef(int v) : value(v), self(this) { ++s_live; }
    SelfRef(const SelfRef& o) : value(o.value), self(this) {
        o.Check();
        ++s_live;
    }
    SelfRef& operator=(const SelfRef& o) {
        Check();
        o.Check();
        value = o.value;
        return *this;
    }
    ~SelfRef() {
        Check();
        self = nullptr; // a second destruction shows as broken
        --s_live;
    }
    void Check() const {
        if (self != this)
            ++s_broken;
    }
    bool Intact() const { return self == this; }
    bool operator==(const SelfRef& o) const { return value == o.value; }
    bool operator<(const SelfRef& o) const { return value < o.value; }
};

static_assert(!NER::kNerTriviallyRelocatable<SelfRef>);
static_assert(NER::kNerTriviallyRelocatable<int>);
static_assert(NER::kNerTriviallyRelocatable<CStringW>);

// Making and reading elements of each type through one number.
template <class T>
struct Ops;

template <>
struct Ops<int> {
    static int Make(int v) { return v; }
    static int Value(const int& e) { return e; }
    static bool Intact(const int&) { return true; }
    static int Default() { return 0; }
};

template <>
struct Ops<SelfRef> {
    static SelfRef Make(int v) { return SelfRef(v); }
    static int Value(const SelfRef& e) { return e.value; }
    static bool Intact(const SelfRef& e) { return e.Intact(); }
    static int Default() { return 0; }
};

inline std::u16string DigitsOf(int v) {
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

template <>
struct Ops<CStringW> {
    static CStringW Make(int v) { return CStringW((u"s" + DigitsOf(v)).c_str()); }
    // -1 for a text that is not one this helper made (such as the empty default string).
    static int Value(const CStringW& e) {
        const char16_t* p = e.GetString();
        if (p == nullptr || p[0] != u's' || p[1] == 0)
            return -1;
        int v = 0;
        for (++p; *p; ++p)
            v = v * 10 + (*p - u'0');
        return v;
    }
    static bool Intact(const CStringW&) { return true; }
    static int Default() { return -1; }
};

struct Report {
    std::string file;
    int line;
    int err;
    std::u16string expr;
    int level;
};

// Records every report made while it lives; the hook is removed again when it goes.
class ReportCatcher {
public:
    ReportCatcher() {
        Reports().clear();
        NER::NerSetAssertHook(&Hook);
    }
    ~ReportCatcher() { NER::NerSetAssertHook(nullptr); }
    ReportCatcher(const ReportCatcher&) = delete;
    ReportCatcher& operator=(const ReportCatcher&) = delete;

    const std::vector<Report>& All() const { return Reports(); }
    size_t Count() const { return Reports().size(); }
    void Clear() { Reports().clear(); }

    // Exactly one report since the last Clear, with these facts; clears the record.
    void ExpectOne(int line, int err, const std::u16string& expr, int level) {
        ASSERT_EQ(Reports().size(), 1u) << "expected one report of line " << line;
        const Report& r = Reports()[0];
        EXPECT_EQ(r.file, "ner-coll");
        EXPECT_EQ(r.line, line);
        EXPECT_EQ(r.err, err);
        EXPECT_TRUE(r.expr == expr) << "expression of line " << line;
        EXPECT_EQ(r.level, level);
        Clear();
    }
    // The templates' AtlThrow reports: expression "AtlThrow", level 0.
    void ExpectThrow(int line, HRESULT hr) { ExpectOne(line, hr, u"AtlThrow", 0); }
    void ExpectNone() {
        EXPECT_TRUE(Reports().empty()) << "unexpected report of line " << Reports()[0].line;
        Clear();
    }

private:
    static std::vector<Report>& Reports() {
        static std::vector<Report> s_reports;
        return s_reports;
    }
    static int Hook(const char* file, int line, int err, const char16_t* expr, int level) {
        Reports().push_back({file, line, err, expr ? expr : u"", level});
        return 1;
    }
};

// While it lives, the container allocations of this thread fail after nAllowed more.
class FailAllocations {
public:
    explicit FailAllocations(int64_t nAllowed = 0) { NER::g_nNerCollAllocsBeforeFailure = nAllowed; }
    ~FailAllocations() { NER::g_nNerCollAllocsBeforeFailure = -1; }
    FailAllocations(const FailAllocations&) = delete;
    FailAllocations& operator=(const FailAllocations&) = delete;
};

// Resets the element counters before a test and checks them after it: every constructed
// element was destroyed exactly once and no self-pointer was ever found broken.
class ElementAudit : public ::testing::Test {
protected:
    void SetUp() override {
        SelfRef::s_live = 0;
        SelfRef::s_broken = 0;
    }
    void TearDown() override {
        EXPECT_EQ(SelfRef::s_live, 0) << "elements not destroyed, or destroyed twice";
        EXPECT_EQ(SelfRef::s_broken, 0) << "an element was moved as bytes";
    }
    // A container's accessor that reports a missing element yields a spare element of the
    // thread, made at its first use and kept until the thread ends. Calling such an accessor
    // once before the test makes its elements keeps the spare out of the element count.
    template <class F>
    static void WarmSpare(F access) {
        {
            ReportCatcher quiet;
            access();
        }
        SelfRef::s_live = 0;
    }
};

} // namespace colltest
