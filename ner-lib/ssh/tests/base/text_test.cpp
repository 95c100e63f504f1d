// The text helpers: formatting of any length, the setting-text parsers, the Base64 block, the
// wildcard matcher and the hex dump that goes to the debug printer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/base/wildcard.h"

namespace {

// Takes over a string allocated by the helpers: copies it, then frees it with the matching
// ssh_free. A null result turns into "<null>", so the tests can compare it like any other text.
std::string Take(char* t) {
    std::string s = t ? t : "<null>";
    ssh_free(t);
    return s;
}

TEST(SshText, FormattingAndJoining) {
    const std::string longText(1500, 'x');
    // The result is 1502 characters long, so a formatter with a short fixed buffer would cut it.
    EXPECT_EQ(Take(ssh_printf("[%s]", longText.c_str())), "[" + longText + "]");
    EXPECT_EQ(Take(ssh_printf("%d-%s-%02x", 7, "a", 10u)), "7-a-0a");
    // The null pointer ends the argument list, so "never" is not joined, while the empty string
    // before it is just an empty piece.
    EXPECT_EQ(Take(ssh_strcat_all("ab", "", "cd", nullptr, "never")), "abcd");
    EXPECT_EQ(Take(ssh_strdup(nullptr)), "<null>");
    EXPECT_EQ(Take(ssh_strdup("copy")), "copy");
}

TEST(SshText, SizesAndBooleans) {
    // A space before the unit is accepted. "4G" is 2^32, one more than 32 bits can hold, and is
    // expected as 0, the same as no number at all.
    struct {
        const char* text;
        uint32_t value;
    } sizes[] = {
        {"1G", 1073741824u}, {"512 M", 536870912u}, {"100k", 102400u}, {"7", 7u}, {"4G", 0u}, {"", 0u}};
    for (const auto& c : sizes)
        EXPECT_EQ(ssh_parse_size(c.text), c.value) << c.text;
    // Words match in either case. A number is true unless it is zero, and unknown text such as
    // "what" is false.
    struct {
        const char* text;
        int value;
    } bools[] = {{"yes", 1},   {"ON", 1}, {"True", 1}, {"+", 1}, {"no", 0},  {"Off", 0},
                 {"FALSE", 0}, {"-", 0},  {"2", 1},    {"0", 0}, {"what", 0}};
    for (const auto& c : bools)
        EXPECT_EQ(ssh_settings_parse_bool(c.text), c.value) << c.text;
}

TEST(SshText, ControlCharacters) {
    // A control code is the upper-case character with bit 64 flipped: 'Z' is 90 and gives 26, '?'
    // is 63 and gives 127. Between angle brackets stands a decimal, hex or octal number, so <010>
    // is 8. Where no sequence is recognised, as in the unclosed "^<12", the special character is
    // the first one of the text.
    struct {
        const char* text;
        int special; // what ssh_settings_special_char gives
        bool sequence;
    } cases[] = {
        {"^a", 1, true},
        {"^Z", 26, true},
        {"^?", 127, true},
        {"^[", 27, true},
        {"^~", '^', true},
        {"^<27>", 27, true},
        {"^<0x7f>", 127, true},
        {"^<010>", 8, true},
        {"^<12", '^', false},
        {"^1", '^', false},
        {"x", 'x', false},
        {"", 255, false},
        {"^\xC1", 0xC1 ^ 64, true},
    };
    for (const auto& c : cases) {
        int code = -1;
        const char* end = nullptr;
        EXPECT_EQ(ssh_parse_ctrl_char(c.text, code, &end), c.sequence) << c.text;
        EXPECT_EQ(ssh_settings_special_char(c.text), c.special) << c.text;
    }
}

TEST(SshText, PairListsGiveEveryNameAndValue) {
    // Each entry ends with a zero byte and a tab parts name from value. "Flag" has no tab and
    // yields an empty value; the empty entry after it ends the list, so "Ignored" is never
    // reported.
    const char list[] = "Host\texample\0Port\t22\0Flag\0\0Ignored\tafter-end\0";
    std::vector<std::string> seen;
    ssh_settings_each_pair(
        list,
        [](void* ctx, const char* name, const char* value) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(std::string(name) + "=" + value);
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"Host=example", "Port=22", "Flag="}));
}

TEST(SshText, Base64Blocks) {
    struct {
        const char* in;
        int n;
        const char* out;
    } cases[] = {{"M", 1, "TQ=="}, {"Ma", 2, "TWE="}, {"Man", 3, "TWFu"}, {"\xff\xfe\xfd", 3, "//79"}};
    for (const auto& c : cases) {
        // The fifth byte stays zero and ends the string for the comparison; the expected block is
        // four characters.
        char out[5] = {};
        base64_encode_block(reinterpret_cast<const unsigned char*>(c.in), c.n, out);
        EXPECT_STREQ(out, c.out);
    }
}

TEST(SshText, WildcardPatterns) {
    // 1 is a match, 0 a mismatch, and negative values mark a malformed pattern: -1 a trailing
    // backslash, -2 an unclosed bracket, -3 a range without its end. "x[abc" gives -2 although "y"
    // already fails at the first character, so a bad pattern is not mistaken for a mismatch.
    struct {
        const char* pattern;
        const char* text;
        int result;
    } cases[] = {
        {"*", "", 1},
        {"*", "anything", 1},
        {"a?c", "abc", 1},
        {"a?c", "ac", 0},
        {"*.example.com", "host.example.com", 1},
        {"*.example.com", "example.com", 0},
        {"h*t*", "host", 1},
        {"[a-c]x", "bx", 1},
        {"[a-c]x", "dx", 0},
        {"[^a-c]x", "dx", 1},
        {"[^a-c]x", "ax", 0},
        {"[ab\\]]", "]", 1},
        {"\\*", "*", 1},
        {"\\*", "x", 0},
        {"abc", "ABC", 0},
        {"a*b*c", "aXbYbZc", 1},
        {"abc\\", "abc", -1},
        {"x[abc", "y", -2},
        {"[a-]", "a", -3},
        {"[a-", "a", -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match_pattern(c.pattern, c.text), c.result) << c.pattern << " / " << c.text;
}

TEST(SshText, HexDumpGoesToTheDebugPrinterOnly) {
    static std::string dumped;
    dumped.clear();
    ssh_set_debug_sink_for_testing([](const char* text) { dumped += text; });
    // 18 bytes make one full row of 16 and a short row of 2.
    const unsigned char bytes[18] = {'H', 'i', 0, 0x7f, 'z', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 'A', 'B'};
    ssh_hex_dump(bytes, 18);
    ssh_set_debug_sink_for_testing(nullptr);
    EXPECT_NE(dumped.find("\t18 (0x12) bytes:\n"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find(" 48 69 00 7f 7a 01 02 03 04 05 06 07 08 09 0a 0b  Hi..z...........\n"),
              std::string::npos)
        << dumped;
    // The 14 missing bytes take three columns each, which with the two-space gap puts "AB" under
    // the text column of the full row.
    EXPECT_NE(dumped.find(" 41 42" + std::string(14 * 3 + 2, ' ') + "AB\n"), std::string::npos) << dumped;
    std::string before = dumped;
    ssh_hex_dump(bytes, 18); // nobody listens: nothing is produced
    EXPECT_EQ(dumped, before);
}

} // namespace
