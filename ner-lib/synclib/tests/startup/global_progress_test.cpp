// The program-wide progress sink: it lets every step go on, never stops (not even after a stop
// was asked of it), and writes each message as one "GP: " line of the main log, whatever the
// level; the error out-values are left as the caller had them.
#include <gtest/gtest.h>

#include <string>

#include "portable/tests/support/main_log_file.h"
#include "synclib/startup/global-progress.h"

namespace {

TEST(GlobalProgress, GoesOnNeverStopsAndLogsEachMessageOnce) {
    testutil::MainLogFile log;
    CbGlobalProgress& gp = KrGlobalProgress();
    EXPECT_EQ(&gp, &KrGlobalProgress()) << "one instance for the process";
    DWORD eErr = 77;
    CStringW sErr(u"before");
    EXPECT_TRUE(gp.OnProgress(123456, 0, eErr, sErr));
    gp.RequestStop(true, "tester");
    EXPECT_FALSE(gp.CheckStop(eErr, sErr)) << "work outside any job is never stopped";
    EXPECT_EQ(77u, eErr);
    EXPECT_EQ(std::u16string(u"before"), std::u16string(sErr.GetString()));
    gp.ResetStop();
    struct Case {
        int level;
        const char16_t* text;
        const char* line;
    };
    const Case cases[] = {
        {0, u"Loading job list", "GP: Loading job list\n"},
        {4, u"100% done", "GP: 100% done\n"},
        {2, u"Size %s", "GP: Size %s\n"},
    };
    for (const Case& c : cases)
        gp.Message(c.level, c.text);
    const std::string text = log.Text();
    size_t from = 0;
    for (const Case& c : cases) {
        const size_t at = text.find(c.line, from);
        ASSERT_NE(std::string::npos, at) << c.line << " in\n" << text;
        EXPECT_EQ(std::string::npos, text.find(c.line, at + 1)) << "once: " << c.line;
        from = at;
    }
}

} // namespace
