/*
 * Draws passwords from NerGeneratePassword many times over and checks each result against the
 * character rules of its options. RecordReport is installed as the assert hook, so a report lands
 * in g_reports, where a test can look for it. The fixture empties that list before a test and
 * afterwards removes both the hook and the random source, so one test's setup does not reach the
 * next. The last two tests cover draws that cannot succeed and expect an empty password together
 * with a report.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-password-gen.h"
#include "portable/tests/support/test_util.h"

using testutil::A;

namespace {

std::vector<std::u16string> g_reports;

int RecordReport(const char*, int, int, const char16_t* expr, int) {
    g_reports.push_back(expr ? expr : u"");
    return 1;
}

class PasswordGen : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        NER::NerSetAssertHook(RecordReport);
    }
    // gtest runs this after a failed ASSERT as well, so a replaced random source does not outlive
    // its test on that path either.
    void TearDown() override {
        NER::NerSetAssertHook(nullptr);
        NerSetRandomSourceForTest(nullptr);
    }
};

int CountOf(const std::string& s, const char* alphabet) {
    int n = 0;
    for (char c : s)
        n += std::strchr(alphabet, c) != nullptr;
    return n;
}

// The length is both what is asked for and the size the result must have. The minimum counts are
// lower bounds, since the remaining characters may belong to the same class; exactDigits pins the
// count where the length leaves no freedom.
struct DrawCase {
    const char* what;
    NerPasswordOptions options;
    int length;
    const char* allowed;
    int minDigits, minUpper, minLower, minSpecial;
    int exactDigits; // -1 when not fixed
};

NerPasswordOptions Opts(bool hex, bool lower, bool upper, bool digits, int minDigits, const char* special,
                        bool clear) {
    NerPasswordOptions o;
    o.m_bHexOnly = hex;
    o.m_bLowerCase = lower;
    o.m_bUpperCase = upper;
    o.m_bDigits = digits;
    o.m_nMinDigits = minDigits;
    o.m_sSpecialChars = special;
    o.m_bAvoidLookAlikes = clear;
    return o;
}

const char* const kAll = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char* const kDig = "0123456789";
const char* const kUp = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char* const kLow = "abcdefghijklmnopqrstuvwxyz";

TEST_F(PasswordGen, ClassRulesHoldOverManyDraws) {
    // The length limits what can be required: at length 2 the digit and the upper case letter use
    // it up, and a minimum of 5 digits at length 3 gives 3 digits and nothing else. In hex mode
    // neither the minimum of 9 digits nor the "!" has an effect. Avoiding look-alikes takes 0, 1,
    // I, O and l out of the full pool but leaves o in.
    const DrawCase cases[] = {
        {"defaults", NerPasswordOptions(), 10, kAll, 1, 1, 1, 0, -1},
        {"length 2 cuts lower case", Opts(false, true, true, true, 1, "", false), 2, kAll, 1, 1, 0, 0, 1},
        {"more digits than length", Opts(false, true, true, true, 5, "", false), 3, kDig, 3, 0, 0, 0, 3},
        {"minimum digits 4", Opts(false, true, true, true, 4, "", false), 8, kAll, 4, 1, 1, 0, -1},
        {"minimum digits 0 still one", Opts(false, false, true, true, 0, "", false), 6,
         "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, 1, 0, 0, -1},
        {"hex only avoiding look-alikes", Opts(true, true, true, true, 9, "!", true), 16, "23456789ABCDEF", 0,
         0, 0, 0, -1},
        {"hex only", Opts(true, false, false, false, 0, "", false), 12, "0123456789ABCDEF", 0, 0, 0, 0, -1},
        {"special alone", Opts(false, false, false, false, 1, "!", false), 5, "!", 0, 0, 0, 5, -1},
        {"special with letters", Opts(false, true, false, false, 1, "!", false), 12,
         "!abcdefghijklmnopqrstuvwxyz", 0, 0, 1, 1, -1},
        {"avoid look-alikes", Opts(false, true, true, true, 2, "", true), 12,
         "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz", 2, 1, 1, 0, -1},
    };
    for (const DrawCase& c : cases) {
        for (int draw = 0; draw < 300; ++draw) {
            CStringA password("stale");
            NerGeneratePassword(c.options, c.length, password);
            const std::string p = A(password);
            ASSERT_EQ(p.size(), static_cast<size_t>(c.length)) << c.what;
            for (char ch : p)
                ASSERT_NE(std::strchr(c.allowed, ch), nullptr) << c.what << ": " << p;
            ASSERT_GE(CountOf(p, kDig), c.minDigits) << c.what << ": " << p;
            ASSERT_GE(CountOf(p, kUp), c.minUpper) << c.what << ": " << p;
            ASSERT_GE(CountOf(p, kLow), c.minLower) << c.what << ": " << p;
            ASSERT_GE(CountOf(p, "!"), c.minSpecial) << c.what << ": " << p;
            if (c.exactDigits >= 0) {
                ASSERT_EQ(CountOf(p, kDig), c.exactDigits) << c.what << ": " << p;
            }
        }
    }
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(PasswordGen, EveryCharacterTurnsUpAndPlacesVary) {
    // Over many draws every character of the pool appears, and the required digit is not
    // always in one place.
    std::string seen;
    bool digitPlaces[10] = {};
    NerPasswordOptions digitsAndUpper = Opts(false, false, true, true, 1, "", false);
    // 2000 draws of 10 make 20000 characters, about 320 for each of the 62 in the pool, so a
    // character that is missing is hardly chance.
    for (int draw = 0; draw < 2000; ++draw) {
        CStringA password;
        NerGeneratePassword(NerPasswordOptions(), 10, password);
        seen += A(password);
        NerGeneratePassword(digitsAndUpper, 2, password);
        const std::string p = A(password);
        // At length 2 one digit and one upper case letter are required, so a first character that
        // is no digit means the digit stands second.
        digitPlaces[std::strchr(kDig, p[0]) ? 0 : 1] = true;
    }
    for (const char* c = kAll; *c; ++c)
        EXPECT_NE(seen.find(*c), std::string::npos) << *c;
    EXPECT_TRUE(digitPlaces[0] && digitPlaces[1]);
}

TEST_F(PasswordGen, NothingToDrawFromIsReported) {
    CStringA password("stale");
    // A minimum of 1 digit does not bring digits in while their class is switched off, so the pool
    // stays empty.
    NerGeneratePassword(Opts(false, false, false, false, 1, "", false), 10, password);
    EXPECT_TRUE(password.IsEmpty());
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], u"FALSE");
}

bool FailingSource(void*, int) {
    return false;
}

TEST_F(PasswordGen, AFailingGeneratorGivesNoPassword) {
    NerSetRandomSourceForTest(FailingSource);
    CStringA password("stale");
    NerGeneratePassword(NerPasswordOptions(), 10, password);
    EXPECT_TRUE(password.IsEmpty());
    ASSERT_FALSE(g_reports.empty());
    EXPECT_EQ(g_reports.back(), u"FALSE");
}

} // namespace
