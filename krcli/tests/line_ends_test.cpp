// Every line krcli writes to the console ends with its line end, whether the message's writer
// ended it or not: the next line's time stamp never runs into it. (The job logs' lines are ended
// by the log itself, whoever writes them.)
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "krcli/cl-progress.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/run-flags.h"

namespace {

std::string Utf8(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), a.GetLength());
}

} // namespace

TEST(LineEnds, ConsoleLinesAlwaysEnd) {
    const bool stamp = NER::g_bLogStamp.load();
    // 2026-01-02 13:36:29 UTC; the stamps are local times, so only their shape is checked.
    constexpr int64_t kNow = 1767360989;
    struct Case {
        const char16_t* text;
        const char* ended; // the text as the line ends it
    } cases[] = {
        {u"Cannot complete operation", "Cannot complete operation\n"},
        {u"Use No Proxy", "Use No Proxy\n"},
        {u"ended already\n", "ended already\n"},
        {u"two\nlines", "two\nlines\n"},
        {u"", "\n"},
        {u"\n", "\n"},
    };
    for (bool withStamp : {true, false}) {
        NER::g_bLogStamp.store(withStamp);
        for (const Case& c : cases) {
            const std::string console = Utf8(NER::ClProgress::ConsoleLine(c.text, kNow));
            SCOPED_TRACE(Utf8(c.text) + (withStamp ? " (stamped)" : " (no stamp)"));
            const std::string ended = c.ended;
            ASSERT_GE(console.size(), ended.size());
            EXPECT_EQ(console.substr(console.size() - ended.size()), ended) << console;
            // A lone line end is a blank line, never stamped on the console.
            const std::string consoleStamp =
                withStamp && std::u16string(c.text) != u"\n" ? "^[0-9]{6} $" : "^$";
            EXPECT_TRUE(
                std::regex_match(console.substr(0, console.size() - ended.size()), std::regex(consoleStamp)))
                << console;
        }
    }
    NER::g_bLogStamp.store(stamp);
}
