// The standalone steps of the SSH-2 login: banners collected within their bound, failure replies
// read (hostile ones too), and the next method chosen in the login's order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ssh/auth/userauth-steps.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/tests/support/ssh_wire.h"

namespace {

using sshtest::Str;

// An incoming packet of the payload, laid out as the SSH-2 receiver leaves it.
ssh_pkt* Incoming(const std::string& payload) {
    ssh_pkt* p = ssh_pkt_create();
    const std::string whole = std::string(5, '\0') + payload;
    p->data = static_cast<unsigned char*>(ssh_alloc(whole.size(), 1));
    std::memcpy(p->data, whole.data(), whole.size());
    p->maxlen = static_cast<int>(whole.size());
    p->length = static_cast<int>(whole.size());
    p->body = p->data;
    p->savedpos = 6;
    p->type = static_cast<unsigned char>(payload[0]);
    return p;
}

std::string Failure(const std::string& list, bool partial) {
    return std::string(1, '\x33') + Str(list) + std::string(1, partial ? '\1' : '\0');
}

TEST(UserauthFailureReply, ReadsTheMethodsTheServerStillAccepts) {
    struct Case {
        const char* what;
        std::string payload;
        bool use_kbd;
        ssh2_auth_methods want;
    };
    const Case cases[] = {
        {"all three",
         Failure("publickey,password,keyboard-interactive", false),
         true,
         {true, true, true, false}},
        {"keyboard-interactive switched off",
         Failure("keyboard-interactive,password", false),
         false,
         {false, true, false, false}},
        {"partial success", Failure("publickey", true), true, {true, false, false, true}},
        {"names that only look alike",
         Failure("publickeys,xpassword,keyboard", false),
         true,
         {false, false, false, false}},
        {"unknown methods only",
         Failure("gssapi-with-mic,hostbased", false),
         true,
         {false, false, false, false}},
        {"empty list", Failure("", false), true, {false, false, false, false}},
        // The list claims more bytes than the packet holds: nothing is read from beyond it.
        {"list runs past the packet",
         std::string(1, '\x33') + sshtest::U32(64) + "password",
         true,
         {false, false, false, false}},
        {"no list", std::string(1, '\x33'), true, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ssh_pkt* p = Incoming(c.payload);
        const ssh2_auth_methods m = ssh2_read_auth_failure(p, c.use_kbd);
        ssh_pkt_release(p);
        EXPECT_EQ(m.publickey, c.want.publickey);
        EXPECT_EQ(m.password, c.want.password);
        EXPECT_EQ(m.kbd, c.want.kbd);
        EXPECT_EQ(m.partial_success, c.want.partial_success);
    }
}

TEST(UserauthMethodChoice, FollowsTheLoginOrder) {
    const ssh2_auth_methods all{true, true, true, false};
    struct Case {
        const char* what;
        ssh2_auth_methods methods;
        ssh2_auth_progress progress;
        ssh2_auth_next want;
    };
    const Case cases[] = {
        {"agent keys first", all, {2, false, true, false, false}, SSH2_AUTH_AGENT_KEY},
        // The key file not held by the agent: its list was emptied, the key file comes next.
        {"key file not in the agent", all, {0, false, true, false, false}, SSH2_AUTH_KEY_FILE},
        // The agent's match was tried: it marks the key file tried too, so it is not offered again.
        {"agent's match tried", all, {1, true, true, true, false}, SSH2_AUTH_KEYBOARD},
        {"keys used up", all, {0, true, true, true, false}, SSH2_AUTH_KEYBOARD},
        {"keyboard-interactive refused", all, {0, true, true, true, true}, SSH2_AUTH_PASSWORD},
        {"keys need publickey listed",
         {false, true, false, false},
         {3, false, true, false, false},
         SSH2_AUTH_PASSWORD},
        {"keyboard-interactive only",
         {false, false, true, false},
         {0, false, false, false, false},
         SSH2_AUTH_KEYBOARD},
        {"keyboard-interactive only, refused",
         {false, false, true, false},
         {0, false, false, false, true},
         SSH2_AUTH_NONE_LEFT},
        {"publickey only, nothing loaded",
         {true, false, false, false},
         {0, false, false, false, false},
         SSH2_AUTH_NONE_LEFT},
        {"no known method",
         {false, false, false, false},
         {2, false, true, false, false},
         SSH2_AUTH_NONE_LEFT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ssh2_choose_auth_method(c.methods, c.progress), c.want);
    }
}

TEST(UserauthBanner, CollectsWithinTheBoundAndStopsCleanly) {
    sshtest::Wire wire;
    ssh_conn* ssh = wire.Start();
    ASSERT_NE(ssh, nullptr);
    byte_chain_add(&ssh->banner, "left over", 9);
    ssh2_userauth_banner_start(ssh);
    EXPECT_EQ(byte_chain_size(&ssh->banner), 0u);
    ssh_packet_handler h = ssh->packet_dispatch[SSH2_MSG_USERAUTH_BANNER];
    ASSERT_NE(h, nullptr);

    auto banner = [&](const std::string& text) {
        ssh_pkt* p = Incoming(std::string(1, '\x35') + Str(text) + Str("en"));
        h(ssh, p);
        ssh_pkt_release(p);
    };
    banner("Welcome\r\n");
    EXPECT_EQ(byte_chain_size(&ssh->banner), 9u);
    ssh2_userauth_banner_discard(ssh);
    EXPECT_EQ(byte_chain_size(&ssh->banner), 0u);

    // Banners keep coming while the chain holds at most the limit; past it they are dropped,
    // so the chain never grows beyond the limit and one more banner.
    const std::string big(30000, 'b');
    for (int i = 0; i < 20; ++i)
        banner(big);
    const uint32_t held = byte_chain_size(&ssh->banner);
    EXPECT_GT(held, kSshBannerLimit);
    EXPECT_LE(held, kSshBannerLimit + big.size());
    banner(big);
    EXPECT_EQ(byte_chain_size(&ssh->banner), held);

    // A banner whose text runs past its packet adds nothing.
    ssh2_userauth_banner_discard(ssh);
    {
        ssh_pkt* p = Incoming(std::string(1, '\x35') + sshtest::U32(1000) + "short");
        h(ssh, p);
        ssh_pkt_release(p);
    }
    EXPECT_EQ(byte_chain_size(&ssh->banner), 0u);

    banner("again");
    ssh2_userauth_banner_stop(ssh);
    EXPECT_EQ(ssh->packet_dispatch[SSH2_MSG_USERAUTH_BANNER], nullptr);
    EXPECT_EQ(byte_chain_size(&ssh->banner), 0u);
}

TEST(UserauthSignedData, SessionIdentifierThenTheRequestPayload) {
    sshtest::Wire wire;
    ssh_conn* ssh = wire.Start();
    ASSERT_NE(ssh, nullptr);
    const std::string id(32, '\x5a');
    std::memcpy(ssh->v2_session_id, id.data(), id.size());
    ssh->v2_session_id_len = static_cast<int>(id.size());

    ssh_pkt* req = ssh2_pkt_new(SSH2_MSG_USERAUTH_REQUEST);
    ssh_pkt_add_string(req, "alice");
    ssh_pkt_add_string(req, "ssh-connection");
    ssh_pkt_add_string(req, "publickey");
    ssh_pkt_add_bool(req, 1);
    ssh_pkt_add_string(req, "rsa-sha2-256");
    ssh_pkt_add_string(req, "BLOB");
    const std::string payload = std::string(1, '\x32') + Str("alice") + Str("ssh-connection") +
                                Str("publickey") + std::string(1, '\1') + Str("rsa-sha2-256") + Str("BLOB");
    struct Case {
        const char* what;
        int workarounds;
        std::string want;
    };
    const Case cases[] = {
        {"as RFC 4252 says", 0, Str(id) + payload},
        // A server with the session-identifier bug checks the signature over the bare identifier.
        {"session-identifier bug", BUG_SSH2_PK_SESSIONID, id + payload},
        {"other work-arounds change nothing", BUG_SSH2_RSA_PADDING | BUG_SSH2_HMAC, Str(id) + payload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ssh->server_workarounds = c.workarounds;
        const std::vector<unsigned char> got = ssh2_userauth_signed_data(ssh, req);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.want);
    }
    ssh_pkt_release(req);
}

} // namespace
