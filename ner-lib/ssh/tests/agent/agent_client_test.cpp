// The agent client against ssh-agent started by the test with keys added by ssh-add (an
// ed25519 key among them): the key list, signatures of RSA keys with SHA-1 and with the SHA-2
// flags checked by the key's own verify, DSA, and the answers that count as none: no agent,
// an oversized request, and a hostile agent's answers that lie about their length.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "ssh/agent/agent-client.h"
#include "ssh/auth/agent-keys.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/keys/hostkey-alg.h"
#include "ssh/tests/support/agent_fixture.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace {

// Owns the buffer that agent_send_request hands out through &p and releases it with ssh_free when
// the scope ends, also when an ASSERT leaves the test early. Pass it by pointer as ListKeys does:
// a copy would free the same buffer twice.
struct Answer {
    unsigned char* p = nullptr;
    int len = 0;
    ~Answer() { ssh_free(p); }
};

// Sends the smallest request there is: a big-endian length of 1, then the type byte it counts. The
// return value is expected to be 1 even in the tests without an agent, so only p tells whether an
// answer came.
std::string ListKeys(Answer* a) {
    const unsigned char req[] = {0, 0, 0, 1, SSH2_AGENTC_REQUEST_IDENTITIES};
    EXPECT_EQ(agent_send_request(req, sizeof req, &a->p, &a->len), 1);
    return a->p ? "answer" : "none";
}

TEST(AgentClient, ListsAndSignsWithTheAgentsKeys) {
    sshtest::TestAgent agent;
    ASSERT_TRUE(agent.Start());
    ASSERT_EQ(agent_is_running(), 1);
    const keytest::KeyFiles& rsa = keytest::Key("rsa", 2048);
    const keytest::KeyFiles& dsa = keytest::Key("dsa", 1024);
    const sshtest::HostKey ed = sshtest::MakeHostKey(agent.Folder(), "ed25519", "user_ed25519");
    ASSERT_TRUE(agent.Add(rsa.openssh));
    ASSERT_TRUE(agent.Add(dsa.openssh));
    ASSERT_TRUE(agent.Add(ed.path));

    Answer a;
    // ASSERT, not EXPECT: the list below is read straight from a.p, which is null without an
    // answer.
    ASSERT_EQ(ListKeys(&a), "answer");
    ssh_agent_list list;
    ASSERT_TRUE(ssh_agent_list_open(&list, a.p, a.len));
    EXPECT_EQ(list.count, 3);
    EXPECT_FALSE(list.truncated);
    ssh_agent_key key;
    int cursor = 0;
    ASSERT_TRUE(ssh_agent_list_find(
        &list, reinterpret_cast<const unsigned char*>(keytest::PublicBlob(rsa.pub).data()),
        static_cast<int>(keytest::PublicBlob(rsa.pub).size()), &cursor, &key));

    const std::string data = "the data a login signs";
    struct Case {
        const keytest::KeyFiles* key;
        uint32_t flags;
        const hostkey_alg* alg; // whose verify must accept the signature
        const char* sig_name;
    };
    // One RSA key serves three cases. The blob sent stays the same and only the flags choose the
    // hash, so each signature has to carry its own name and pass the verify of its own algorithm.
    const Case cases[] = {
        {&rsa, 0, &hostkey_alg_rsa, "ssh-rsa"},
        {&rsa, SSH_AGENT_RSA_SHA2_256, &hostkey_alg_rsa_sha256, "rsa-sha2-256"},
        {&rsa, SSH_AGENT_RSA_SHA2_512, &hostkey_alg_rsa_sha512, "rsa-sha2-512"},
        {&dsa, 0, &hostkey_alg_dss, "ssh-dss"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sig_name);
        const std::string blob = keytest::PublicBlob(c.key->pub);
        int reqlen = 0;
        unsigned char* req = agent_sign_request(reinterpret_cast<const unsigned char*>(blob.data()),
                                                static_cast<int>(blob.size()),
                                                reinterpret_cast<const unsigned char*>(data.data()),
                                                static_cast<int>(data.size()), c.flags, &reqlen);
        Answer s;
        // The result is not looked at here; the null check on s.p decides whether the agent
        // answered.
        agent_send_request(req, reqlen, &s.p, &s.len);
        ssh_free(req);
        ASSERT_NE(s.p, nullptr);
        int siglen = 0;
        const unsigned char* sig = agent_sign_answer_signature(s.p, s.len, &siglen);
        ASSERT_NE(sig, nullptr);
        // The signature opens with the algorithm name as an SSH string, so the text starts after
        // its 4-byte length. Only as many bytes as the expected name has are compared, 7 for
        // "ssh-rsa".
        const std::string name(reinterpret_cast<const char*>(sig + 4), std::strlen(c.sig_name));
        EXPECT_EQ(name, c.sig_name);
        void* pub = c.alg->read_public(reinterpret_cast<const unsigned char*>(blob.data()),
                                       static_cast<int>(blob.size()));
        ASSERT_NE(pub, nullptr);
        // EXPECT lets the test go on after a failed verify, so that free_key below still releases
        // the key.
        EXPECT_EQ(c.alg->verify(pub, sig, siglen, reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size())),
                  1);
        c.alg->free_key(pub);
    }
}

TEST(AgentClient, NoAgentNoAnswer) {
    {
        // The inner block ends this override before the second one sets the same variable.
        envtest::ScopedEnv none("SSH_AUTH_SOCK", nullptr);
        EXPECT_EQ(agent_is_running(), 0);
        Answer a;
        EXPECT_EQ(ListKeys(&a), "none");
    }
    testutil::TempFolder f("kr-agent-none");
    envtest::ScopedEnv gone("SSH_AUTH_SOCK", f.Path("no-such.sock"));
    EXPECT_EQ(agent_is_running(), 0);
    Answer a;
    EXPECT_EQ(ListKeys(&a), "none");
}

TEST(AgentClient, ARequestOverTheLimitIsNotSent) {
    sshtest::TestAgent agent;
    ASSERT_TRUE(agent.Start());
    // One byte over the limit, the smallest size that must be refused.
    std::string big(kSshAgentMaxMessage + 1, '\0');
    // The length field does not count its own 4 bytes. With an honest header, the total size is
    // the only thing wrong with this request.
    const uint32_t n = static_cast<uint32_t>(big.size() - 4);
    big[0] = static_cast<char>(n >> 24);
    big[1] = static_cast<char>(n >> 16);
    big[2] = static_cast<char>(n >> 8);
    big[3] = static_cast<char>(n);
    big[4] = SSH2_AGENTC_REQUEST_IDENTITIES;
    Answer a;
    // A refused request also returns 1; the refusal shows in p staying null.
    EXPECT_EQ(agent_send_request(reinterpret_cast<const unsigned char*>(big.data()),
                                 static_cast<int>(big.size()), &a.p, &a.len),
              1);
    EXPECT_EQ(a.p, nullptr);
    // The agent is still there for a request within the limit.
    Answer b;
    EXPECT_EQ(ListKeys(&b), "answer");
}

// A fake agent that answers every connection with the bytes given, then closes.
class FakeAgent {
public:
    explicit FakeAgent(std::string reply)
        : m_folder("kr-fake-agent"), m_env("SSH_AUTH_SOCK", m_folder.Path("s")) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, m_folder.Path("s").c_str());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(m_fd, 4), 0);
        // The socket is bound and listening before the thread starts, so a client may connect at
        // once and wait in the queue. The thread accepts a single connection, so each case needs a
        // FakeAgent of its own. It holds its own copy of reply.
        m_thread = std::thread([this, reply] {
            const int c = ::accept(m_fd, nullptr, nullptr);
            // Reached when the destructor shuts the listening socket down before a client came.
            if (c < 0)
                return;
            // The request is taken off the socket but never examined; the reply is the same
            // whatever was asked.
            char buf[16384];
            (void)::recv(c, buf, sizeof buf, 0);
            (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~FakeAgent() {
        ::shutdown(m_fd, SHUT_RDWR);
        // The shutdown wakes a thread still blocked in accept, without which this join would hang.
        // Closing the socket comes after it, so the descriptor is not closed while the thread may
        // use it.
        m_thread.join();
        ::close(m_fd);
    }

private:
    // Must stay declared before m_env, whose initializer asks this folder for the socket path.
    testutil::TempFolder m_folder;
    envtest::ScopedEnv m_env;
    int m_fd;
    std::thread m_thread;
};

TEST(AgentClient, AnswersThatLieAboutTheirLengthAreNone) {
    struct Case {
        const char* what;
        std::string reply;
        bool answered;
    };
    // The strings are built with explicit sizes because they contain zero bytes. The first
    // announces 0x2000 = 8192 bytes and does send them; the second announces 9 and sends 3; the
    // last announces 5 and sends a type byte with a count of zero.
    const Case cases[] = {
        {"longer than the limit", std::string("\x00\x00\x20\x00", 4) + std::string(8192, 'x'), false},
        {"shorter than it says", std::string("\x00\x00\x00\x09\x0c\x00\x00", 7), false},
        {"empty", std::string("\x00\x00\x00\x00", 4), false},
        {"whole", std::string("\x00\x00\x00\x05\x0c\x00\x00\x00\x00", 9), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAgent fake(c.reply);
        Answer a;
        EXPECT_EQ(ListKeys(&a), c.answered ? "answer" : "none");
        if (c.answered) {
            // The answer keeps its 4-byte length in front: all 9 bytes come back, not just the 5
            // it counts.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(a.p), static_cast<size_t>(a.len)), c.reply);
        }
    }
    // A sign answer whose signature runs past the answer gives no signature.
    const unsigned char bad[] = {0, 0, 0, 9, SSH2_AGENT_SIGN_RESPONSE, 0, 0, 0, 200, 1, 2, 3, 4};
    // In the bytes above the outer length is right: 9 is the type, a 4-byte length and 4 bytes of
    // data. Only the inner length lies, with 200 where 4 remain.
    int siglen = 0;
    EXPECT_EQ(agent_sign_answer_signature(bad, sizeof bad, &siglen), nullptr);
    // Complete and honest about its length, but of another type than a sign response, so it holds
    // no signature either.
    const unsigned char failure[] = {0, 0, 0, 1, 5};
    EXPECT_EQ(agent_sign_answer_signature(failure, sizeof failure, &siglen), nullptr);
}

} // namespace
