// The SSH-1 CRC against a bitwise reference computed here, and the CRC compensation attack
// detector: distinct blocks pass on both search paths, a repeated block passes unless its CRC
// test comes to zero, and a real insertion (repeated blocks placed where their CRC terms
// cancel) is caught.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "ssh/crc/crc-attack.h"
#include "ssh/crc/crc32-ssh1.h"
#include "ssh/tests/support/ssh_test_util.h"

namespace {

// The reflected CRC of 0xEDB88320 bit by bit, from 0, not inverted.
uint32_t ReferenceCrc(const std::string& bytes) {
    uint32_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
    }
    return crc;
}

TEST(Crc32Ssh1, AgreesWithTheBitwiseReference) {
    EXPECT_EQ(crc32_ssh1("", 0), 0u);
    EXPECT_EQ(crc32_ssh1("\0", 1), 0u);
    sshtest::Rng rng(32);
    for (int trial = 0; trial < 200; ++trial) {
        const std::string m = rng.Bytes(static_cast<size_t>(rng.Below(2000)));
        EXPECT_EQ(crc32_ssh1(m.data(), m.size()), ReferenceCrc(m));
        const size_t cut = m.empty() ? 0 : static_cast<size_t>(rng.Below(static_cast<int>(m.size())));
        EXPECT_EQ(crc32_ssh1_update(crc32_ssh1(m.data(), cut), m.data() + cut, m.size() - cut),
                  ReferenceCrc(m));
        if (m.find_first_not_of('\0') != std::string::npos) {
            EXPECT_NE(crc32_ssh1(m.data(), m.size()),
                      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data()), m.size())))
                << "the common CRC-32 inverts at start and end";
        }
    }
}

std::string DistinctBlocks(sshtest::Rng& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        std::string b = rng.Bytes(8);
        b[0] = static_cast<char>(i); // no two alike
        s += b;
    }
    return s;
}

int Detect(crcda_state* s, const std::string& packet, const std::string* iv = nullptr) {
    std::vector<unsigned char> exact(packet.begin(), packet.end()); // reads past the end show under ASan
    return crcda_detect(s, exact.data(), static_cast<uint32_t>(exact.size()),
                        iv ? reinterpret_cast<const unsigned char*>(iv->data()) : nullptr);
}

TEST(CrcAttackDetector, DistinctBlocksPassOnBothPaths) {
    sshtest::Rng rng(48);
    crcda_state* s = crcda_new();
    EXPECT_EQ(Detect(s, DistinctBlocks(rng, 6)), 0);
    EXPECT_EQ(s->table, nullptr) << "short packets are searched without the table";
    EXPECT_EQ(Detect(s, DistinctBlocks(rng, 8)), 0);
    EXPECT_NE(s->table, nullptr);
    EXPECT_EQ(s->size, 4096u);
    crcda_free(s);
}

TEST(CrcAttackDetector, RepeatedBlocksPassUnlessTheirCrcCancels) {
    sshtest::Rng rng(2);
    crcda_state* s = crcda_new();
    for (int n : {5, 40}) {
        std::string p = DistinctBlocks(rng, n);
        p.replace(8 * (n - 1), 8, p.substr(8, 8)); // one block twice: its CRC test is not zero
        EXPECT_EQ(Detect(s, p), 0) << n;
        const std::string iv = p.substr(0, 8);
        EXPECT_EQ(Detect(s, p, &iv), 0) << n;
    }
    crcda_free(s);
}

// The CRC test of a block S is linear in the positions where S stands: with init 0 and no
// inversion, the CRC of the ONE/ZERO word sequence is the XOR of the terms of each position.
// Forty positions in a 32-bit space always have a subset whose terms cancel; placing S there
// is the insertion the detector exists to catch.
TEST(CrcAttackDetector, CatchesAnInsertionWhoseCrcTermsCancel) {
    const int n = 40;
    const std::string one("\x01\0\0\0", 4), zero(4, '\0');
    std::vector<uint32_t> term(n);
    for (int i = 0; i < n; ++i) {
        std::string words;
        for (int j = 0; j < n; ++j)
            words += (j == i ? one : zero) + zero;
        term[static_cast<size_t>(i)] = ReferenceCrc(words);
    }
    // Gaussian elimination over GF(2), keeping which positions make up each reduced vector.
    std::vector<std::pair<uint32_t, uint64_t>> basis;
    uint64_t cancel = 0;
    for (int i = 0; i < n && !cancel; ++i) {
        uint32_t v = term[static_cast<size_t>(i)];
        uint64_t mask = uint64_t{1} << i;
        for (const auto& [b, m] : basis) {
            if ((v ^ b) < v) {
                v ^= b;
                mask ^= m;
            }
        }
        if (v == 0)
            cancel = mask;
        else
            basis.emplace_back(v, mask);
    }
    ASSERT_NE(cancel, 0u);
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i)
        if (cancel >> i & 1)
            sum ^= term[static_cast<size_t>(i)];
    ASSERT_EQ(sum, 0u) << "the chosen positions cancel";
    sshtest::Rng rng(99);
    std::string p = DistinctBlocks(rng, n);
    const std::string S = "SAMEBLK!";
    for (int i = 0; i < n; ++i)
        if (cancel >> i & 1)
            p.replace(static_cast<size_t>(8 * i), 8, S);
    crcda_state* s = crcda_new();
    EXPECT_EQ(Detect(s, p), 1);
    crcda_free(s);
}

TEST(CrcAttackDetector, TableGrowsForLongPacketsAndIsKept) {
    sshtest::Rng rng(3);
    crcda_state* s = crcda_new();
    std::string big;
    for (int i = 0; i < SSH_MAXBLOCKS; ++i) {
        std::string b = rng.Bytes(8);
        b[0] = static_cast<char>(i);
        b[1] = static_cast<char>(i >> 8);
        big += b;
    }
    EXPECT_EQ(Detect(s, big), 0);
    EXPECT_EQ(s->size, 65536u);
    const uint16_t* table = s->table;
    EXPECT_EQ(Detect(s, DistinctBlocks(rng, 20)), 0);
    EXPECT_EQ(s->table, table) << "the table is reused";
    EXPECT_EQ(s->size, 65536u) << "and never shrinks";
    crcda_free(s);
}

TEST(CrcAttackDetector, LengthsTheDetectorCannotVouchForAreRefused) {
    static int reports;
    reports = 0;
    NER::NerSetAssertHook([](const char*, int, int, const char16_t*, int) {
        ++reports;
        return 1;
    });
    crcda_state* s = crcda_new();
    EXPECT_EQ(Detect(s, std::string(12, 'x')), 1);
    EXPECT_EQ(Detect(s, std::string(8 * SSH_MAXBLOCKS + 8, 'x')), 1);
    NER::NerSetAssertHook(nullptr);
    EXPECT_EQ(reports, 2);
    crcda_free(s);
}

} // namespace
