// The client's memory: every release wipes the whole block before it goes back to the heap,
// which is what keeps numbers of key material, prompt answers and cipher keys out of freed
// memory; oversized requests throw the out-of-memory error instead of returning empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ssh/base/prompt-list.h"
#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/bignum/bignum.h"
#include "ssh/tests/support/ssh_test_util.h"

namespace {

// Every release seen while it lives: the block's size and whether it was all zeros.
class ReleaseRecorder {
public:
    struct Release {
        size_t size;
        bool wiped;
    };
    ReleaseRecorder() {
        Seen().clear();
        ssh_set_release_observer_for_testing([](const void* p, size_t n) {
            const auto* b = static_cast<const unsigned char*>(p);
            Seen().push_back({n, std::all_of(b, b + n, [](unsigned char c) { return c == 0; })});
        });
    }
    ~ReleaseRecorder() { ssh_set_release_observer_for_testing(nullptr); }
    static std::vector<Release>& Seen() {
        static std::vector<Release> s_seen;
        return s_seen;
    }
};

TEST(SshMemory, ReleaseWipesTheWholeBlock) {
    ReleaseRecorder rec;
    auto* p = static_cast<unsigned char*>(ssh_alloc(3, 100));
    EXPECT_EQ(ssh_block_size(p), 300u);
    EXPECT_TRUE(std::all_of(p, p + 300, [](unsigned char c) { return c == 0; }))
        << "new memory is zero-filled";
    std::memset(p, 0xA5, 300);
    ssh_free(p);
    ASSERT_EQ(ReleaseRecorder::Seen().size(), 1u);
    EXPECT_EQ(ReleaseRecorder::Seen()[0].size, 300u);
    EXPECT_TRUE(ReleaseRecorder::Seen()[0].wiped);
}

TEST(SshMemory, NumbersOfKeyMaterialAreWipedWhenFreed) {
    sshtest::Rng rng(3);
    bignum_t secret = rng.Number(2048).release();
    ReleaseRecorder rec;
    bignum_free(secret);
    ASSERT_EQ(ReleaseRecorder::Seen().size(), 1u);
    EXPECT_EQ(ReleaseRecorder::Seen()[0].size, (2048 / 16 + 1) * sizeof(BignumWord));
    EXPECT_TRUE(ReleaseRecorder::Seen()[0].wiped);
}

TEST(SshMemory, PromptAnswersAreWipedWhenTheListIsFreed) {
    ssh_prompt_list* list = ssh_prompt_list_new(nullptr);
    EXPECT_EQ(list->for_server, 1);
    ssh_prompt_add(list, ssh_strdup("Password: "), 0, 64);
    ssh_prompt_add(list, ssh_strdup("Code: "), 1, 16);
    ASSERT_EQ(list->n_prompts, 2u);
    std::strcpy(list->prompts[0]->result, "hunter2-secret");
    std::strcpy(list->prompts[1]->result, "123456");
    ReleaseRecorder rec;
    ssh_prompt_list_free(list);
    // Two answers, two prompt texts, two prompts, the array and the list; all wiped.
    EXPECT_EQ(ReleaseRecorder::Seen().size(), 8u);
    for (const auto& r : ReleaseRecorder::Seen())
        EXPECT_TRUE(r.wiped);
    EXPECT_EQ(ReleaseRecorder::Seen()[0].size, 64u);
}

TEST(SshMemory, ReallocKeepsTheBytesAndWipesTheOldBlock) {
    auto* p = static_cast<char*>(ssh_alloc(1, 8));
    std::memcpy(p, "abcdefgh", 8);
    ReleaseRecorder rec;
    p = static_cast<char*>(ssh_realloc(p, 2, 8));
    EXPECT_EQ(std::string(p, 8), "abcdefgh");
    EXPECT_EQ(std::string(p + 8, 8), std::string(8, '\0'));
    ASSERT_EQ(ReleaseRecorder::Seen().size(), 1u);
    EXPECT_TRUE(ReleaseRecorder::Seen()[0].wiped);
    ssh_free(p);
}

TEST(SshMemory, OversizedRequestsThrowOutOfMemory) {
    struct Case {
        size_t count, size;
    } cases[] = {{1, 2147483648u}, {2147483648u, 1}, {65536, 65536}, {SIZE_MAX, 8}};
    for (const Case& c : cases) {
        try {
            void* p = ssh_alloc(c.count, c.size);
            ssh_free(p);
            ADD_FAILURE() << c.count << " x " << c.size << " was granted";
        } catch (const SftpException& e) {
            EXPECT_EQ(e.code, 11);
            EXPECT_TRUE(e.message == u"SFTP out of memory");
        }
    }
    void* one = ssh_alloc(0, 0); // at least one byte
    EXPECT_EQ(ssh_block_size(one), 1u);
    ssh_free(one);
}

TEST(SshMemory, ThrownErrorCarriesTheFormattedText) {
    try {
        sftp_throw(9, "Server sent %s with code %d", "garbage", 42);
    } catch (const SftpException& e) {
        EXPECT_EQ(e.code, 9);
        EXPECT_TRUE(e.message == u"Server sent garbage with code 42");
        return;
    }
    ADD_FAILURE() << "nothing thrown";
}

} // namespace
