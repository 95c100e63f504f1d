// The MD5 of several messages at once in vector lanes against the one-message digest: every
// length around the padding's edges, every count of lanes, messages that differ in each lane, and
// the known answers of the digest's own definition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-md5-lanes.h"

namespace {

std::string Hex(const NerMd5Digest& d) {
    const CStringA hex = NerHexEncode(d.bytes, sizeof d.bytes).MakeLower();
    return std::string(hex.GetString(), static_cast<size_t>(hex.GetLength()));
}

std::string OneByOne(const std::string& message) {
    const CStringA hex = NerMd5Hex(message.data(), static_cast<int>(message.size())).MakeLower();
    return std::string(hex.GetString(), static_cast<size_t>(hex.GetLength()));
}

// Each kind of instructions the processor has, the widest last (and kept for what follows).
template <class Check>
void EveryWidth(Check&& check) {
    for (int widest = 0; widest <= NerMd5LanesWidest(); ++widest) {
        SCOPED_TRACE(testing::Message() << "instructions of kind " << widest);
        NerMd5LanesLimitForTesting(widest);
        check();
    }
    NerMd5LanesLimitForTesting(2);
}

// Lengths at and around the block (64) and the padding's edge (56), and a transfer's block.
TEST(Md5Lanes, EveryLaneAgreesWithTheOneMessageDigest) {
    EveryWidth([] {
        const size_t lengths[] = {0,   1,   3,   55,  56,  57,  63,   64,    65,
                                  119, 120, 121, 127, 128, 129, 1000, 65536, 262147};
        unsigned seed = 7;
        for (size_t length : lengths) {
            for (int count = 1; count <= kNerMd5Lanes; ++count) {
                SCOPED_TRACE(testing::Message() << length << " bytes in " << count << " lanes");
                std::vector<std::string> messages(static_cast<size_t>(count), std::string(length, '\0'));
                const BYTE* pointers[kNerMd5Lanes];
                for (int lane = 0; lane < count; ++lane) {
                    for (char& c : messages[static_cast<size_t>(lane)]) {
                        seed = seed * 1103515245u + 12345u;
                        c = static_cast<char>(seed >> 16);
                    }
                    pointers[lane] =
                        reinterpret_cast<const BYTE*>(messages[static_cast<size_t>(lane)].data());
                }
                NerMd5Digest digests[kNerMd5Lanes];
                NerMd5Lanes(pointers, length, count, digests);
                for (int lane = 0; lane < count; ++lane)
                    EXPECT_EQ(Hex(digests[lane]), OneByOne(messages[static_cast<size_t>(lane)]))
                        << "lane " << lane;
            }
        }
    });
}

// The digest's own known answers, each in a lane beside other messages of its length.
TEST(Md5Lanes, KnownAnswers) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    EveryWidth([&cases] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            const std::string other(c.message.size(), 'z');
            const BYTE* pointers[3] = {reinterpret_cast<const BYTE*>(other.data()),
                                       reinterpret_cast<const BYTE*>(c.message.data()),
                                       reinterpret_cast<const BYTE*>(other.data())};
            NerMd5Digest digests[3];
            NerMd5Lanes(pointers, c.message.size(), 3, digests);
            EXPECT_EQ(Hex(digests[1]), c.digest);
            EXPECT_EQ(Hex(digests[0]), OneByOne(other));
            EXPECT_EQ(Hex(digests[0]), Hex(digests[2]));
        }
    });
}

} // namespace
