// The entry of this build: the usage for every help switch, a clear refusal of the rest.
#include <gtest/gtest.h>

#include <string>

#include "kr-server/core/entry.h"

namespace {

int RunEntry(std::initializer_list<const char16_t*> words, std::string& out, std::string& err) {
    NerCmdLineArgs args;
    for (const char16_t* word : words)
        args.m_args.Add(CStringW(word));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = KrServerWMain(args);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return code;
}

TEST(KrServerEntry, EveryHelpSwitchPrintsTheUsage) {
    for (const char16_t* help : {u"/help", u"--help", u"/?", u"-help"}) {
        std::string out, err;
        EXPECT_EQ(RunEntry({u"/profile=/tmp/x", help}, out, err), 0);
        EXPECT_EQ(out, KrServerUsageText());
        EXPECT_NE(out.find("/service[=userid:groupid]"), std::string::npos);
        EXPECT_TRUE(err.empty()) << err;
    }
}

TEST(KrServerEntry, AnythingElseEndsNonZeroWithAClearText) {
    for (auto words :
         {std::initializer_list<const char16_t*>{u"/console"}, std::initializer_list<const char16_t*>{},
          std::initializer_list<const char16_t*>{u"/helpme"}}) {
        std::string out, err;
        EXPECT_NE(RunEntry(words, out, err), 0);
        EXPECT_TRUE(out.empty()) << out;
        EXPECT_NE(err.find("this build serves nothing yet"), std::string::npos) << err;
        EXPECT_NE(err.find("kr-server /help"), std::string::npos) << err;
    }
}

} // namespace
