// The main-log lines of the shell start and of the shortcut registration: support reads them to
// learn what the program started and which launchers it wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "portable/tests/support/fileops_test_util.h"
#include "windows/system/NerFile.h"
#include "windows/tests/support/shell_test_util.h"

using fileopstest::MainLogCatcher;
using shelltest::W;
using testutil::TempFolder;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ShellLog, EveryStartIsLoggedBeforeItIsTried) {
    TempFolder dir("kr-shlog");
    const std::string doc = dir.Path("a doc.txt");
    const struct {
        const char16_t* verb;
        const char16_t* params;
        bool wait;
        std::string line;
    } cases[] = {
        {u"print", u"/p \"x y\"", true,
         "NerShellEx: sFilePath='" + doc + "' szVerb='print' szParameters='/p \"x y\"' bWait=1\r\n"},
        {u"properties", nullptr, false,
         "NerShellEx: sFilePath='" + doc + "' szVerb='properties' szParameters='' bWait=0\r\n"},
        // A password handed to the program never reaches the log.
        {u"print", u"/job=x /password=hunter2 --token s3cr3t", false,
         "NerShellEx: sFilePath='" + doc +
             "' szVerb='print' szParameters='/job=x /password=... --token ...' "
             "bWait=0\r\n"},
    };
    for (const auto& c : cases) {
        MainLogCatcher log;
        DWORD exitCode = 0;
        CStringW err;
        // Both verbs fail on Linux: the line is written all the same, and first.
        EXPECT_FALSE(NerShellEx(W(doc), c.verb, c.params, c.wait, false, nullptr, nullptr, exitCode, err));
        std::string text = log.Text();
        EXPECT_TRUE(Contains(text, c.line)) << text;
    }
}

TEST(ShellLog, ShortcutRegistrationLogsItsOutcome) {
    TempFolder dir("kr-shlog");
    {
        MainLogCatcher log;
        const std::string shortcut = dir.Path("menu/Korvelan.lnk");
        NerCreateShortcutWithLog(W(shortcut), u"/opt/kr/Korvelan", CStringW(), u"Korvelan");
        std::string text = log.Text();
        EXPECT_TRUE(Contains(text, "==== Shortcut Added: " + shortcut + " -> /opt/kr/Korvelan\r\n")) << text;
    }
    {
        // A file where the shortcut's folder should be.
        testutil::WriteAll(dir.Path("blocker"), "x");
        MainLogCatcher log;
        const std::string shortcut = dir.Path("blocker/sub/Korvelan.lnk");
        NerCreateShortcutWithLog(W(shortcut), u"/opt/kr/Korvelan", CStringW(), CStringW());
        std::string text = log.Text();
        EXPECT_TRUE(Contains(text, "==== Shortcut Folder error: " + shortcut + ": ")) << text;
        EXPECT_FALSE(Contains(text, "==== Shortcut Added")) << text;
    }
    {
        // A folder where the launcher file should be.
        std::filesystem::create_directories(dir.Path("taken/Korvelan.desktop/inner"));
        MainLogCatcher log;
        const std::string shortcut = dir.Path("taken/Korvelan.lnk");
        NerCreateShortcutWithLog(W(shortcut), u"/opt/kr/Korvelan", CStringW(), CStringW());
        std::string text = log.Text();
        EXPECT_TRUE(Contains(text, "==== Shortcut create error: Cannot create shortcut '")) << text;
        EXPECT_FALSE(Contains(text, "==== Shortcut Added")) << text;
    }
}

} // namespace
