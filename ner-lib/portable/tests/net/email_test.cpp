/*
 * Runs addresses through NerCheckEmailAddress and compares the verdict, the message and the
 * position of the fault, then checks how NerNormalizeEmail rewrites a string in place. One fault
 * is reported per address, so the order of the checks shows in the table: johnsmith@ex also lacks
 * the required dot, yet its short server name is what gets reported.
 */
#include <gtest/gtest.h>

#include <string>

#include "portable/net/ner-email.h"
#include "portable/tests/support/test_util.h"

using testutil::U;

namespace {

struct Case {
    const char* address;
    bool requireDot;
    const char16_t* error; // null: valid
    // Counted from 0 in the whole address, not in the server name: the '+' of john@exa+mple.com is
    // at 8. It is -1 where no single character is to blame.
    int pos;
};

TEST(EmailCheck, TableOfAddresses) {
    const Case cases[] = {
        {"john.smith@example.com", true, nullptr, -1},
        {"a_b+c-d@mail.ex-ample.org", true, nullptr, -1},
        {"box@under_score.net", true, nullptr, -1},
        {"box@localhost", false, nullptr, -1},
        {"box@localhost", true, u"E-mail server name is invalid", -1},
        {"", true, u"Email address cannot be empty", -1},
        {"a@b.cd", true, u"E-mail address is too short", -1},
        {"nobody.example.com", true, u"Not a e-mail address", -1},
        {"john..smith@example.com", true, u"E-mail address cannot contain '..'", 4},
        {"a@b@example.com", true, u"E-mail address cannot contain more than one '@'", 1},
        {"+john@example.com", true, u"E-mail address cannot start with '+'", 0},
        {"john@example.com.", true, u"E-mail address cannot end with '.'", 16},
        {"johnsmith@ex", true, u"E-mail server name is too short", 10},
        {"john+@example.com", true, u"E-mail box name cannot end with '+'", 4},
        {"john@.example.com", true, u"E-mail server name cannot begin with '.'", 5},
        {"jo hn@example.com", true,
         u"E-mail box name cannot contain character ' ', it can be only a-z A-Z 0-9 _ - @ . +", 2},
        {"john@exa+mple.com", true,
         u"E-mail server name cannot contain character '+', it can be only a-z A-Z 0-9 - .", 8},
        {"__-__@example.com", true, u"E-mail name does not contain letters or digits", -1},
        {"john@a-.b.", true, u"E-mail address cannot end with '.'", 9},
        {"john@-.-b", true, u"E-mail server name is invalid", -1},
    };
    for (const Case& c : cases) {
        // No row expects 99, so a refusal that leaves the position unset fails the comparison
        // below.
        int pos = 99;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = NerCheckEmailAddress(CStringA(c.address), c.requireDot, pos, eErr, sErr);
        EXPECT_EQ(ok, c.error == nullptr) << c.address;
        if (c.error != nullptr) {
            EXPECT_EQ(U(sErr), std::u16string(c.error)) << c.address;
            EXPECT_EQ(eErr, 6u) << c.address;
            EXPECT_EQ(pos, c.pos) << c.address;
        }
    }
}

TEST(EmailCheck, BytesAboveAsciiAreNoAddressCharacters) {
    int pos = 0;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerCheckEmailAddress(CStringA("j\xc3\xa9r\xc3\xb4me@example.com"), true, pos, eErr, sErr));
    // Positions count bytes: the accented letter takes two, and the first of them, at 1, is
    // refused.
    EXPECT_EQ(pos, 1);
}

TEST(EmailNormalize, TrimsLowersAndReplaces) {
    // Trimming has to come before replacing, or the outer blanks would turn into dashes as the
    // inner one does.
    CStringW s(u"  John Smith@Example.COM \t");
    NerNormalizeEmail(s);
    EXPECT_EQ(U(s), u"john-smith@example.com");
    CStringW t(u"a+b_c.d@x\u00e9y");
    NerNormalizeEmail(t);
    EXPECT_EQ(U(t), u"a+b_c.d@x-y");
}

} // namespace
