/*
 * Checks how device ids are built and which characters computer and user ids may hold, with fixed
 * inputs and exact expected texts. The check functions return a bool and put the reason for a
 * refusal into the string passed to them. The sanitising functions change their argument in place,
 * turning a raw name into one that fits the character rule.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "krfilesys/krtp/KrIdentities.h"
#include "portable/tests/support/test_util.h"

using testutil::A;
using testutil::U;

namespace {

TEST(KrIdentities, DeviceIdForm) {
    struct tm t = {};
    // Years count from 1900 and months from 0, so 121, 2 and 5 come out as 210305.
    t.tm_year = 121;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(A(KrFormatDeviceId(CStringW(u"PC1"), t)), "S-PC1-210305_070809");
    // A computer name outside ASCII reaches the id as UTF-8.
    EXPECT_EQ(A(KrFormatDeviceId(CStringW(u"K\u00f6ln"), t)), "S-K\xc3\xb6ln-210305_070809");
    CStringA made;
    KrGenerateDeviceId(made);
    EXPECT_TRUE(made.StartsWith("S-")) << A(made);
    // The underscore stands before the six digits of the time, seventh from the end whatever the
    // length of the computer name.
    EXPECT_EQ(made[made.GetLength() - 7], '_');
}

TEST(KrIdentities, ConnectIdCharacterRule) {
    struct Case {
        char16_t c;
        bool allowed;
    };
    const Case cases[] = {{u'a', true},      {u'z', true},      {u'0', true},      {u'9', true},
                          {u'-', true},      {u'_', true},      {u' ', true},      {u'A', false},
                          {u'.', false},     {u'@', false},     {u'\t', false},    {u'\n', false},
                          {u'\u00a0', true}, {u'\u2003', true}, {u'\u3000', true}, {u'\ufeff', true},
                          {u'\u00e9', false}};
    for (const Case& c : cases)
        EXPECT_EQ(KrIsConnectIdChar(c.c), c.allowed) << int(c.c);
}

TEST(KrIdentities, ComputerIdCheck) {
    CStringW sErr;
    // Capitals pass here although the character rule refuses them; the user id check below does
    // not let them through.
    EXPECT_TRUE(KrCheckConnectComputerId(CStringW(u"My-PC"), sErr));
    EXPECT_FALSE(KrCheckConnectComputerId(CStringW(u"my.pc"), sErr));
    EXPECT_EQ(U(sErr), u"Korvelan Connect ComputerId cannot contain character '.' (code 46)");
    EXPECT_FALSE(KrCheckConnectComputerId(CStringW(), sErr));
    EXPECT_EQ(U(sErr), u"Server ID cannot be empty");
}

TEST(KrIdentities, UserIdCheck) {
    CStringW sErr;
    // Four characters are too few and five are enough, with the space counted.
    EXPECT_FALSE(KrCheckConnectUserId(CStringW(u"abcd"), true, sErr));
    EXPECT_EQ(U(sErr), u"UserID/Email is too short");
    EXPECT_TRUE(KrCheckConnectUserId(CStringW(u"ab cd"), true, sErr));
    EXPECT_TRUE(KrCheckConnectUserId(CStringW(), false, sErr));
    EXPECT_FALSE(KrCheckConnectUserId(CStringW(u"Alice"), true, sErr));
    EXPECT_EQ(
        U(sErr),
        u"Korvelan Connect UserId cannot contain character 'A', it can be only a-z 0-9 _ - and the space");
}

TEST(KrIdentities, Sanitize) {
    CStringW id(u"  John.Smith \t");
    KrSanitizeConnectId(id);
    EXPECT_EQ(U(id), u"john-smith");
    CStringW nbsp(u"a\u00a0b");
    KrSanitizeConnectId(nbsp);
    EXPECT_EQ(U(nbsp), u"a\u00a0b");
    // The two bytes of the UTF-8 letter become one dash, so the text is replaced by characters and
    // not by bytes.
    CStringA utf8("Ma\xc3\xafs@Home");
    KrSanitizeConnectIdA(utf8);
    EXPECT_EQ(A(utf8), "ma-s-home");
}

TEST(KrIdentities, EmailTestWantsADotInTheServer) {
    EXPECT_TRUE(KrIsEmailAddress(CStringA("someone@example.com")));
    EXPECT_FALSE(KrIsEmailAddress(CStringA("someone@localhost")));
    EXPECT_FALSE(KrIsEmailAddress(CStringA("someone")));
}

} // namespace
