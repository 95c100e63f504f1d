// The shared digest threads: bodies from several senders at once, of mixed lengths, each get
// their own digest; a lone body that never fills the lanes is worked out once someone waits.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrBodyDigests.h"
#include "portable/formats/ner-crypt.h"

namespace {

CStringA Body(size_t length, unsigned seed) {
    std::string s(length, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return CStringA(s.data(), static_cast<int>(s.size()));
}

std::string S(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// Four senders, each with bodies of two lengths interleaved, more than the lanes hold: every
// digest is its own body's, whatever bodies shared its lanes.
TEST(KrBodyDigests, EachBodyGetsItsOwnDigest) {
    std::vector<std::thread> senders;
    std::vector<std::string> failures(4);
    for (unsigned sender = 0; sender < 4; ++sender) {
        senders.emplace_back([sender, &failures] {
            std::vector<CStringA> bodies;
            std::vector<std::shared_ptr<KrBodyDigest>> digests;
            for (unsigned i = 0; i < 21; ++i) {
                bodies.push_back(Body(i % 3 == 0 ? 70001 : 65536, sender * 100 + i));
                digests.push_back(KrStartBodyDigest(bodies.back()));
            }
            for (size_t i = 0; i < bodies.size(); ++i)
                if (S(digests[i]->Wait()) != S(NerMd5Hex(bodies[i]).MakeLower()))
                    failures[sender] += " body " + std::to_string(i);
        });
    }
    for (std::thread& t : senders)
        t.join();
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
}

// One body alone never fills the lanes: the wait itself has it worked out.
TEST(KrBodyDigests, ALoneBodyIsWorkedOutForItsWaiter) {
    const CStringA body = Body(kKrBodyDigestAheadMin, 3);
    const std::shared_ptr<KrBodyDigest> digest = KrStartBodyDigest(body);
    auto waited = std::async(std::launch::async, [digest] { return S(digest->Wait()); });
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waited.get(), S(NerMd5Hex(body).MakeLower()));
    EXPECT_TRUE(digest->Ready());
}

} // namespace
