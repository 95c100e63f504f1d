// Backends of one account on several threads share the access token (one refresh for all) and
// the whole-account cache under the process-wide lock: each thread's uploads show in every
// other's listing, and the token endpoint is asked once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "krfilesys/tests/support/gdrive_fake.h"

namespace {

using gdtest::Backend;
using gdtest::Env;
using fstest::U8;

TEST(GDriveThreads, BackendsOfOneAccountShareTheTokenAndTheCache) {
    Env env;
    ASSERT_TRUE(env.Start({"--no-recorder"}));
    constexpr int kThreads = 4, kFiles = 3;
    std::vector<std::unique_ptr<Backend>> backends;
    for (int t = 0; t < kThreads; ++t)
        backends.push_back(std::make_unique<Backend>());
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Backend& b = *backends[static_cast<size_t>(t)];
            if (!b.Connect(env.Record())) {
                errors[static_cast<size_t>(t)] = "connect: " + U8(b.sErr);
                return;
            }
            for (int i = 0; i < kFiles; ++i) {
                const std::string path = "/t" + std::to_string(t) + "-" + std::to_string(i) + ".txt";
                if (!b.Upload(path, "thread " + std::to_string(t))) {
                    errors[static_cast<size_t>(t)] = "upload: " + U8(b.sErr);
                    return;
                }
                if (b.List(u"").empty()) {
                    errors[static_cast<size_t>(t)] = "empty listing";
                    return;
                }
            }
        });
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(errors[static_cast<size_t>(t)], "") << "thread " << t;
    // Every thread's files, seen through any one backend.
    EXPECT_EQ(backends[0]->List(u"").size(), static_cast<size_t>(kThreads * kFiles));
    // One refresh served all: the fake issued one access token (its grants are counted in the
    // token line it prints for each).
    env.fake.Command("ISSUE probe");
    std::string story = env.fake.Story({});
    size_t grants = 0;
    for (size_t at = story.find("TOKEN refresh_token"); at != std::string::npos;
         at = story.find("TOKEN refresh_token", at + 1))
        ++grants;
    EXPECT_EQ(grants, 1u) << story;
}

} // namespace
