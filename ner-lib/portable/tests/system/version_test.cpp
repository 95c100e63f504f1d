#include <gtest/gtest.h>

#include <string>

#include "portable/system/ner-version.h"

namespace {

TEST(VersionText, FourNumbersBeforeTheFirstBlankAndTheRestAsText) {
    struct Case {
        const char* text;
        int numbers[4];
        const char* rest;
    } const cases[] = {
        {"5.2.0.17 beta 2", {5, 2, 0, 17}, "beta 2"},
        {"5.2.0.17", {5, 2, 0, 17}, ""},
        {"5.2.0 beta", {0, 0, 0, 0}, "beta"},
        {"x.1.2.3", {0, 0, 0, 0}, ""},
        {"300.1.2.3", {44, 1, 2, 3}, ""},
        {"", {0, 0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const NerVersionInfo v = NerParseVersionText(c.text);
        EXPECT_EQ(v.m_nMajor, c.numbers[0]);
        EXPECT_EQ(v.m_nMinor, c.numbers[1]);
        EXPECT_EQ(v.m_nRelease, c.numbers[2]);
        EXPECT_EQ(v.m_nBuild, c.numbers[3]);
        EXPECT_EQ(std::string(v.m_sText), c.rest);
    }
    NerVersion4 copy;
    copy = NerParseVersionText("1.2.3.4 x");
    EXPECT_EQ(copy.m_nBuild, 4);
    EXPECT_EQ(std::string(copy.m_sText), "x");
}

} // namespace
