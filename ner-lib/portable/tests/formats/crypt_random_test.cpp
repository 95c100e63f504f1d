/*
 * Checks the random helpers by putting a ScriptedRandom in place of the program's generator for
 * the length of a scope. With a script it hands out known bytes and logs the size of every
 * request; without one it fails each request. That makes results and draw counts exact, where real
 * random output could only be checked for length and for differing. The remaining tests use the
 * real generator and look for repeats by collecting results in a set. Unique names are the
 * exception, as they must work while the scripted generator is broken.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/crypt_test_util.h"
#include "portable/formats/ner-crypt.h"
#include "platform/thread.h"

using crypttest::Bytes;
using crypttest::ScriptedRandom;

namespace {

// An empty string passes too, so callers check the length separately.
bool IsLowerHex(const std::string& s) {
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The script lists the bytes the generator will give, and draws the size in bytes of each request
// expected. Two entries in draws mean that the first value was thrown away.
struct RangeCase {
    uint32_t range;
    std::vector<unsigned char> script;
    uint32_t value;
    std::vector<int> draws;
};

// The number of bytes drawn grows with the range: 1 up to 255, 2 from 256, 3 for 70000, 4 from
// 0x1000000. Values above the last whole multiple of the range are drawn again, as a plain
// remainder would favour small results. For 300, 65536 = 218 * 300 + 136, so 0 to 135 would come
// up once more often than the rest. The script's 0xFF78 is 65400 and is refused; 0xFF77 is 65399
// and gives 299.
TEST(CryptRandom, RangesDrawTheirBytesAndRedrawTheBiasedTop) {
    const RangeCase cases[] = {
        // A range of 1 is always 0, but still takes its byte from the generator.
        {1, {0xFF}, 0, {1}},
        {255, {0xFE}, 254 % 255, {1}},
        // 256 needs two bytes; little-endian.
        {256, {0x34, 0x12}, 0x1234 % 256, {2}},
        // 300: 65536 % 300 = 136, so draws from 65400 up are taken again.
        {300, {0x78, 0xFF, 0x77, 0xFF}, 65399 % 300, {2, 2}},
        {300, {0xFF, 0xFF, 0x2D, 0x01}, 301 % 300, {2, 2}},
        {70000, {0x01, 0x02, 0x03}, 0x030201 % 70000, {3}},
        // 0x1000000 takes four bytes; with range 0xC0000000 the top quarter is drawn again.
        {0x1000000, {1, 2, 3, 4}, 0x04030201 % 0x1000000, {4}},
        {0xC0000000u, {0, 0, 0, 0xC0, 5, 0, 0, 0}, 5, {4, 4}},
        {0xFFFFFFFFu, {0xFE, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFEu, {4}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.range);
        ScriptedRandom random(c.script);
        // No case has this answer, so an output that was never written would fail the comparison.
        uint32_t value = 12345;
        ASSERT_TRUE(NerRandomInRange(c.range, value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(random.Draws(), c.draws);
    }
}

TEST(CryptRandom, BadRangesAndFailedGeneratorsAreRefused) {
    colltest::ReportCatcher reports;
    uint32_t value = 7;
    EXPECT_FALSE(NerRandomInRange(0, value));
    // A refused range leaves the caller's value alone.
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(reports.Count(), 1u);
    reports.Clear();
    {
        ScriptedRandom broken;
        EXPECT_FALSE(NerRandomInRange(10, value));
        // The form that returns its value has no way to signal failure: its 0 looks like a drawn
        // 0, and only the report tells them apart.
        EXPECT_EQ(NerRandomInRange(10), 0u);
        EXPECT_EQ(reports.Count(), 2u);
    }
    {
        // A generator stuck in the biased top never yields a value, and is not waited on forever.
        ScriptedRandom stuck(std::vector<unsigned char>(200, 0xFF));
        // For 200 a single byte is drawn and only 0 to 199 are accepted, so 0xFF is refused each
        // time. The script would last for 200 draws; the stop at 64 is therefore the helper's own
        // limit and not the script running out.
        EXPECT_FALSE(NerRandomInRange(200, value));
        EXPECT_EQ(stuck.Draws().size(), 64u);
    }
}

TEST(CryptRandom, EveryHelperFailsWhenTheGeneratorFails) {
    colltest::ReportCatcher reports;
    ScriptedRandom broken;
    char buffer[16];
    EXPECT_FALSE(NerRandBytes(buffer, sizeof buffer));
    EXPECT_TRUE(NerRandomBytes(16).IsEmpty());
    // Filled beforehand so that the zeros checked below must have been written by the failing
    // call. No leftover bytes can then pass for a salt.
    BYTE salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(NerMakeSalt(salt));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(salt), 8), std::string(8, '\0'));
    CStringA id("old");
    EXPECT_FALSE(NerMakeSessionId(CStringA("seed"), id));
    EXPECT_TRUE(id.IsEmpty());
    CNerArray<BYTE> noise;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerSystemRandomBytes(32, noise, eErr, sErr));
    EXPECT_EQ(noise.GetCount(), 0u);
    EXPECT_NE(eErr, 0u);
    EXPECT_TRUE(sErr.StartsWith(u"NerSystemRandomBytes: the system random generator failed: "));
    // A fresh salt is the one thing a non-repeatable block cannot do without.
    CNerArray<BYTE> block;
    EXPECT_FALSE(NerEncryptBlob("data", 4, CStringA("pw"), false, 10, 64, block));
    EXPECT_EQ(block.GetCount(), 0u);
    EXPECT_GE(reports.Count(), 5u);
}

TEST(CryptRandom, SaltsAndBytesComeFromTheGenerator) {
    {
        ScriptedRandom random({1, 2, 3, 4, 5, 6, 7, 8, 9});
        BYTE salt[8];
        ASSERT_TRUE(NerMakeSalt(salt));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(salt), 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
        // The script holds nine bytes, yet only one request of eight is logged: a salt is taken in
        // a single draw with nothing to spare.
        EXPECT_EQ(random.Draws(), std::vector<int>{8});
    }
    EXPECT_TRUE(NerRandomBytes(0).IsEmpty());
    // Zero and negative counts both give an empty string and are not treated as huge sizes.
    EXPECT_TRUE(NerRandomBytes(-3).IsEmpty());
    EXPECT_EQ(NerRandomBytes(33).GetLength(), 33);
    std::set<std::string> salts;
    for (int i = 0; i < 16; ++i) {
        BYTE salt[8];
        ASSERT_TRUE(NerMakeSalt(salt));
        salts.insert(std::string(reinterpret_cast<char*>(salt), 8));
    }
    EXPECT_EQ(salts.size(), 16u) << "salts made in one millisecond must still differ";
}

TEST(CryptRandom, SystemBytesEndWithTheProcessId) {
    CNerArray<BYTE> bytes;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerSystemRandomBytes(20, bytes, eErr, sErr));
    ASSERT_EQ(bytes.GetCount(), 20u);
    const DWORD pid = NerPlatformProcessId();
    const BYTE* tail = bytes.GetData() + 16;
    // The process id fills the last four of the requested bytes, lowest byte first. The top byte
    // is cast to DWORD before the shift, because as an int a value of 0x80 or more would be moved
    // into the sign bit.
    EXPECT_EQ(tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<DWORD>(tail[3]) << 24), pid);
    // Three bytes cannot hold the four of the process id, so the request is refused, and the 20
    // bytes from the previous call are cleared.
    EXPECT_FALSE(NerSystemRandomBytes(3, bytes, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(bytes.GetCount(), 0u);
}

TEST(CryptRandom, SessionIdsAreHexDigestsThatDiffer) {
    std::set<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        CStringA id;
        ASSERT_TRUE(NerMakeSessionId(CStringA("emucopy"), id));
        ASSERT_EQ(id.GetLength(), 32);
        EXPECT_TRUE(IsLowerHex(Bytes(id)));
        ids.insert(Bytes(id));
    }
    EXPECT_EQ(ids.size(), 8u);
    // Even with the same random bytes, the counter keeps two ids apart.
    std::vector<unsigned char> same(64, 0x42);
    CStringA first;
    CStringA second;
    {
        // Each scope starts the same script from its first byte, and both seeds are empty, so the
        // two ids are made from equal random input.
        ScriptedRandom random(same);
        ASSERT_TRUE(NerMakeSessionId(CStringA(""), first));
    }
    {
        ScriptedRandom random(same);
        ASSERT_TRUE(NerMakeSessionId(CStringA(""), second));
        EXPECT_EQ(random.Draws(), std::vector<int>{64});
    }
    EXPECT_NE(Bytes(first), Bytes(second));
}

// Names need no secret: they come from the kernel's generator even while the program's fails,
// drawing nothing from it, and 100,000 drawn by four threads at once never repeat.
TEST(CryptRandom, UniqueNamesDrawNothingFromTheGeneratorAndNeverRepeat) {
    ScriptedRandom broken;
    EXPECT_TRUE(NerUniqueNameHex(0).IsEmpty());
    EXPECT_TRUE(NerUniqueNameHex(-2).IsEmpty());
    constexpr int kThreads = 4;
    constexpr int kEach = 25000;
    // Sized before the threads start and not resized afterwards. Each thread appends only to its
    // own inner vector, so no lock is needed, and the names are read only after every join.
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&names, t] {
            for (int i = 0; i < kEach; ++i)
                names[static_cast<size_t>(t)].push_back(Bytes(NerUniqueNameHex(8)));
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> all;
    for (const std::vector<std::string>& some : names)
        for (const std::string& name : some) {
            ASSERT_EQ(name.size(), 16u) << name;
            ASSERT_TRUE(IsLowerHex(name)) << name;
            all.insert(name);
        }
    // A set drops duplicates, so one repeated name would make it smaller than 100,000. With 8
    // random bytes per name, the chance of any repeat among so many is about 3 in 10 billion, so a
    // failure here points to the generator and not to bad luck.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(Bytes(NerUniqueNameHex(16)).size(), 32u);
    // The broken generator was in place all along; an empty log shows that it was not even asked.
    EXPECT_EQ(broken.Draws(), std::vector<int>{});
}

} // namespace
