// The values file's text form: names that fold to one name are one value, the first line wins,
// and a file of many values is read with work that grows with its size, not with its square.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry-store.h"
#include "platform/registry.h"

namespace {

TEST(RegistryStore, NamesThatFoldToOneNameAreOneValueAndTheFirstLineWins) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::u16string> names; // in the file's order
        uint32_t firstValue;               // of the first name
    } cases[] = {
        {"distinct", "dword:A=1\ndword:B=2\n", {u"A", u"B"}, 1},
        {"same case", "dword:A=1\ndword:A=2\n", {u"A"}, 1},
        {"ASCII case", "dword:Speed=1\ndword:SPEED=2\ndword:speed=3\n", {u"Speed"}, 1},
        {"Latin-1 case", "dword:\xC3\x84rger=1\ndword:\xC3\xA4RGER=2\n", {u"\u00C4rger"}, 1},
        {"Latin Extended-A case",
         "dword:\xC5\x81\xC4\x99k=1\ndword:\xC5\x82\xC4\x98K=2\n",
         {u"\u0141\u0119k"},
         1},
        {"Greek and Cyrillic", "dword:\xCE\xA9\xD0\x96=1\ndword:\xCF\x89\xD0\xB6=2\n", {u"\u03A9\u0416"}, 1},
        {"no fold of sharp s",
         "dword:Stra\xC3\x9F"
         "e=1\ndword:STRASSE=2\n",
         {u"Stra\u00DFe", u"STRASSE"},
         1},
        {"escaped and plain", "dword:a%3Db=1\ndword:A%3DB=2\n", {u"a=b"}, 1},
        {"default value twice", "dword:=1\ndword:=2\n", {u""}, 1},
        {"duplicate between others", "dword:X=1\ndword:Y=2\ndword:x=3\ndword:Z=4\n", {u"X", u"Y", u"Z"}, 1},
    };
    for (const Case& c : cases) {
        std::vector<nerreg::Value> values;
        ASSERT_TRUE(nerreg::ParseValues(c.text, values)) << c.what;
        std::vector<std::u16string> names;
        for (const nerreg::Value& v : values)
            names.push_back(v.name);
        EXPECT_EQ(names, c.names) << c.what;
        ASSERT_FALSE(values.empty()) << c.what;
        ASSERT_EQ(values[0].data.size(), 4u) << c.what;
        uint32_t first = 0;
        std::memcpy(&first, values[0].data.data(), 4);
        EXPECT_EQ(first, c.firstValue) << c.what;
    }
}

// 20,000 values and 1,000 of them named again: every value read once, every repeat dropped, and
// names compared in full only where a repeat was met, not once for every pair of values (which
// made 80,000 values take minutes under the key's lock).
TEST(RegistryStore, AFileOfManyValuesComparesNamesOnlyForRepeats) {
    constexpr size_t kValues = 20000, kRepeats = 1000;
    std::string text;
    for (size_t i = 0; i < kValues; ++i)
        text += "dword:Value-" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    for (size_t i = 0; i < kRepeats; ++i)
        text += "dword:VALUE-" + std::to_string(i * 7) + "=0\n";
    std::vector<nerreg::Value> values;
    size_t comparisons = 0;
    ASSERT_TRUE(nerreg::ParseValues(text, values, &comparisons));
    ASSERT_EQ(values.size(), kValues);
    EXPECT_EQ(values[12345].name, u"Value-12345");
    uint32_t v = 0;
    std::memcpy(&v, values[7].data.data(), 4);
    EXPECT_EQ(v, 7u); // the first line of a repeated name wins
    // Each repeat is compared with the name it repeats; a few hundred more while the set of
    // names is small enough to be searched through, and where two hashes meet.
    EXPECT_GE(comparisons, kRepeats);
    EXPECT_LE(comparisons, kRepeats + kValues / 20);
}

} // namespace
