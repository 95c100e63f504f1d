/*
 * Tests the assertion reports and the trace lines of the base library. Reports are caught either
 * by a recording hook, which stores its arguments in a global list, or by reading back the trace
 * file that the process writes to. The file's path is put into the environment during static
 * initialization, and each capture looks only at what was appended after its own start. Hook,
 * answer and trace switches are global, so tests restore them for the next one.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-thread.h"

using namespace NER;

namespace {

// One recorded call of the hook. nullExpr is kept apart because a null expression is stored as an
// empty text and would otherwise look the same as one.
struct Report {
    std::string file;
    int line, err, level;
    std::u16string expr;
    bool nullExpr;
};
std::vector<Report> g_reports;
int g_hookAnswer = 1;

// Copies its arguments, so the records stay valid after the reporting call returns; the answer is
// whatever the running test has set.
int RecordingHook(const char* file, int line, int err, const char16_t* expr, int level) {
    g_reports.push_back({file, line, err, level, expr ? expr : u"", expr == nullptr});
    return g_hookAnswer;
}

std::string ToUtf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            out += '?';
    }
    return out;
}

// Captures the trace lines of a scope through the diagnosis file: the sink opens it at the
// first line of the process, so the variable is set before any test reports.
const char* TraceFilePath() {
    // The static makes the file once per process. tmpl is local to the lambda, so the exit handler
    // asks the environment for the path again; setenv has copied it there.
    static std::string path = [] {
        char tmpl[] = "/tmp/kr-trace-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        setenv("KR_TRACE_FILE", tmpl, 1);
        atexit([] { unlink(getenv("KR_TRACE_FILE")); });
        return std::string(tmpl);
    }();
    return path.c_str();
}
// Initializing this global runs TraceFilePath before main, and so before the first test.
[[maybe_unused]] const char* g_forceTracePath = TraceFilePath();

std::string ReadTrace() {
    std::ifstream in(TraceFilePath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Remembers the size of the trace file and returns what was added since. Lines written by anything
// else in the process during its life would be included.
class TraceCapture {
public:
    TraceCapture() : m_start(ReadTrace().size()) {}
    std::string Text() const { return ReadTrace().substr(m_start); }

private:
    size_t m_start;
};

// The message part of a full-date trace line: everything behind "t=<hex>: ".
std::string MessageOf(const std::string& line) {
    // In a full-date line ": t=" stands at index 15; the search for the next ": " starts behind
    // its 4 characters, at the thread id. The fallback text makes a missing prefix show up in the
    // failed comparison.
    size_t t = line.find(": t=");
    if (t == std::string::npos)
        return "<no prefix>";
    size_t colon = line.find(": ", t + 4);
    return colon == std::string::npos ? "<no prefix>" : line.substr(colon + 2);
}

class BaseReport : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        g_hookAnswer = 1;
    }
    // Without the hook, later tests get their reports written to the trace file again.
    void TearDown() override { NerSetAssertHook(nullptr); }
};

} // namespace

TEST_F(BaseReport, HookReceivesTheFiveArgumentsUnchanged) {
    NerSetAssertHook(RecordingHook);
    NerAssertReport("ner-coll", 42, 7, u"pos != NULL", 1);
    NerAssertReport("ner-lock", 581, 0, nullptr, 0);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].file, "ner-coll");
    EXPECT_EQ(g_reports[0].line, 42);
    EXPECT_EQ(g_reports[0].err, 7);
    EXPECT_EQ(g_reports[0].expr, u"pos != NULL");
    EXPECT_EQ(g_reports[0].level, 1);
    EXPECT_TRUE(g_reports[1].nullExpr);
}

TEST_F(BaseReport, AtlThrowReportsTheCodeAtLevelZero) {
    NerSetAssertHook(RecordingHook);
    AtlThrow(E_OUTOFMEMORY, "ner-string", 1172);
    ASSERT_EQ(g_reports.size(), 1u);
    // E_OUTOFMEMORY is 0x8007000E, which is this negative number as a signed 32-bit value.
    EXPECT_EQ(g_reports[0].err, -2147024882);
    EXPECT_EQ(g_reports[0].expr, u"AtlThrow");
    EXPECT_EQ(g_reports[0].level, 0);
    EXPECT_EQ(g_reports[0].line, 1172);
}

TEST_F(BaseReport, HookAnswerDecidesWhetherATraceLineIsWritten) {
    // Any nonzero answer means the hook has dealt with the report; 0 lets the trace line follow.
    // The hook is called once in each case.
    struct Case {
        int answer;
        bool traced;
    } cases[] = {{1, false}, {-1, false}, {0, true}};
    for (const auto& c : cases) {
        g_hookAnswer = c.answer;
        NerSetAssertHook(RecordingHook);
        TraceCapture cap;
        g_reports.clear();
        NerAssertReport("f", 1, 0, u"x", 1);
        EXPECT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(cap.Text().find("!!!ASSERT") != std::string::npos, c.traced) << "answer " << c.answer;
    }
}

TEST_F(BaseReport, TraceLineOfAReport) {
    struct Case {
        const char* file;
        int line, err, level;
        const char16_t* expr;
        const char* message;
    } cases[] = {
        {"f", 17, E_INVALIDARG, 0, u"AtlThrow", "!!!ASSERT: f(17): err=-2147024809, l=0: AtlThrow\n\n"},
        {"ner-lock", 521, 0, 0, u"false", "!!!ASSERT: ner-lock(521): err=0, l=0: false\n\n"},
        {"ner-coll", 9, 3, 1, nullptr, "!!!ASSERT: ner-coll(9): err=3, l=1: \n\n"},
    };
    for (const auto& c : cases) {
        TraceCapture cap;
        NerAssertReport(c.file, c.line, c.err, c.expr, c.level);
        EXPECT_EQ(MessageOf(cap.Text()), c.message);
    }
}

TEST(BaseTrace, FullDatePrefixHasDateTimeAndThreadId) {
    char16_t buf[64];
    int n = NerTraceLinePrefixW(buf, 64);
    std::string s = ToUtf8(std::u16string(buf, n));
    // The shortest full prefix has 15 characters of date and time, 4 of ": t=", one hex digit and
    // ": ", which makes 22.
    ASSERT_GE(s.size(), 22u) << s;
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14})
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(s[i]))) << s;
    EXPECT_EQ(s[8], '-');
    EXPECT_EQ(s.substr(15, 4), ": t=");
    char hex[16];
    snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(NerGetCurrentThreadId()));
    EXPECT_EQ(s.substr(19), std::string(hex) + ": ");
    EXPECT_EQ(buf[n], 0);

    char bytes[64];
    int m = NerTraceLinePrefix(bytes, false, 64);
    EXPECT_EQ(m, n);
    // The two prefixes are taken at different moments, so the first 15 characters may differ and
    // are left out.
    EXPECT_EQ(std::string(bytes).substr(15), s.substr(15));
}

TEST(BaseTrace, ShortPrefixCarriesTimeOfDayWithMilliseconds) {
    g_nTraceOptions = 1;
    char16_t buf[64];
    int n = NerTraceLinePrefixW(buf, 64);
    // Reset before the checks, since a failing ASSERT leaves the test at once and would keep the
    // short form for the tests that follow.
    g_nTraceOptions = 0;
    std::string s = ToUtf8(std::u16string(buf, n));
    ASSERT_GE(s.size(), 15u) << s;
    EXPECT_EQ(s[6], '.');
    EXPECT_EQ(s.substr(10, 3), " t=");
    EXPECT_EQ(s.substr(s.size() - 2), ": ");
}

TEST(BaseTrace, PrefixOfNoRoomWritesNothingAndNeverOverruns) {
    char16_t buf[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    EXPECT_EQ(NerTraceLinePrefixW(buf, 0), 0);
    EXPECT_EQ(NerTraceLinePrefixW(buf, -3), 0);
    EXPECT_EQ(buf[0], u'x');
    // A capacity of 5 leaves room for 4 characters and the terminator, so buf[5] must keep its
    // mark.
    int n = NerTraceLinePrefixW(buf, 5);
    EXPECT_LE(n, 4);
    EXPECT_EQ(buf[n], 0);
    EXPECT_EQ(buf[5], u'x');
}

TEST(BaseTrace, BadFormatIsShownWithTheRawFormat) {
    TraceCapture cap;
    // The format ends inside a conversion, so no value can be printed and the format text itself
    // is expected behind the marker.
    NerTrace(u"value %-");
    EXPECT_EQ(MessageOf(cap.Text()), "!!!badfmt:value %-\n");
}

TEST(BaseTrace, OverlongLineIsCutAndMarked) {
    // 70,000 characters exceed the line limit; the 63,999 that are kept plus newline and "|" make
    // 64,001.
    std::u16string big(70000, u'a');
    TraceCapture cap;
    NerTrace(u"%s", big.c_str());
    std::string line = cap.Text();
    // 64,001 characters: prefix and message up to index 63,998, newline, "|".
    EXPECT_EQ(line.size(), 64001u);
    EXPECT_EQ(line.substr(line.size() - 2), "\n|");
}

TEST(BaseTrace, DisabledTraceWritesNothing) {
    g_bTraceEnabled = false;
    TraceCapture cap;
    NerTrace(u"hidden %d", 1);
    // Switched on again before the check, so a failure here does not silence later tests.
    g_bTraceEnabled = true;
    EXPECT_EQ(cap.Text(), "");
}
