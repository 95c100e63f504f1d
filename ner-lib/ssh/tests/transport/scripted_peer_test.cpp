// The transport against the scripted SSH-2 server of tools/test-peers/ssh2-script.py, for what
// no real server does on purpose: the transport messages in every place, garbled lengths, wrong
// MACs, overlong banners, group-exchange groups and host keys of the wrong size, bad signatures,
// guessed packets, algorithms behind WARN, and re-exchanges the volume received or the server
// starts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "portable/system/ner-copyprogress.h"
#include "ssh/cipher/cipher-alg.h"
#include "ssh/kex/kex-alg.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace {

using sshtest::TestConnection;

// Notices for the person running the job, as the file system's sink gets them.
class NoticeSink : public NER::ICopyProgress {
public:
    void Message(int level, const CStringW& text) override {
        notices.emplace_back(level, sshtest::Narrow(text));
    }
    bool Has(int level, const std::string& part) const {
        for (const auto& [l, t] : notices)
            if (l == level && t.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::pair<int, std::string>> notices;
};

class ScriptedPeer : public ::testing::Test {
protected:
    // Starts the peer and connects to it; the connection's settings may be changed first.
    bool Start(std::vector<std::string> args, const std::function<void(TestConnection&)>& setup = {}) {
        std::string error;
        if (!m_peer.Start("ssh2-script.py", args, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        m_conn = std::make_unique<TestConnection>();
        if (setup)
            setup(*m_conn);
        return m_conn->Connect(m_peer.Port());
    }
    TestConnection& c() { return *m_conn; }
    std::string PeerOutput() {
        std::string line;
        while (m_peer.ReadLine(line, 100)) {
        }
        return m_peer.Output();
    }
    // Runs the connection until it fails; its text.
    std::string RunToFailure() {
        EXPECT_FALSE(c().RunUntil([] { return false; }, 20000)) << "the connection did not end";
        return c().errorText;
    }

    sshtest::HostKeyStoreRoot m_store;
    sshtest::PythonPeer m_peer;
    std::unique_ptr<TestConnection> m_conn;
};

TEST_F(ScriptedPeer, TransportMessagesOfTheServerAreHandledWhereTheyArrive) {
    ASSERT_TRUE(Start({"--script", R"([["ignore", 100], ["debug", "hello there"], ["unimplemented", 7],
                                       ["send", 200, "0102"], ["expect", 3], ["ignore", 10]])"}));
    ASSERT_TRUE(c().RunToNewKeys()) << c().errorText << PeerOutput();
    // The server's UNIMPLEMENTED reaches the layer above; DEBUG becomes an event; IGNORE goes.
    ASSERT_TRUE(c().RunUntil([&] { return c().CountReceived(SSH2_MSG_UNIMPLEMENTED) > 0; })) << c().errorText;
    EXPECT_TRUE(c().HasEvent("Remote debug message: hello there"));
    EXPECT_EQ(c().payloads[0], std::string("\0\0\0\7", 4));
    EXPECT_EQ(c().CountReceived(SSH2_MSG_IGNORE), 0);
    // The unknown message 200 was answered with UNIMPLEMENTED and its sequence number.
    std::string sent, got;
    ASSERT_TRUE(m_peer.WaitForLine("SENT 200 ", &sent));
    // The answer leaves only while the client runs: message 200 may come after the
    // UNIMPLEMENTED the loop above stopped at.
    // The peer ends the connection once its script is done, which may end this loop too.
    c().RunUntil([&] { return !m_peer.Lines("GOT 3 ", 50).empty(); }, 10000);
    const std::vector<std::string> answers = m_peer.Lines("GOT 3 ", 2000);
    ASSERT_FALSE(answers.empty()) << c().errorText << PeerOutput();
    got = answers.front();
    const unsigned seq = static_cast<unsigned>(std::stoul(sent.substr(9)));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", seq);
    EXPECT_EQ(got, std::string("GOT 3 ") + hex);
}

// A server whose host keys are all of kinds this client does not take is refused at the key
// exchange, naming what it offered and what the client takes; nothing is stored.
TEST_F(ScriptedPeer, AHostKeyKindTheClientLacksIsRefusedWithBothLists) {
    ASSERT_TRUE(Start({"--hostkey-alg", "ssh-xmss@openssh.com"}));
    const std::string error = RunToFailure();
    EXPECT_NE(error.find("Couldn't agree a host key algorithm (available: ssh-xmss@openssh.com); this client "
                         "supports rsa-sha2-512, rsa-sha2-256, ssh-rsa, ssh-ed25519, ecdsa-sha2-nistp256, "
                         "ecdsa-sha2-nistp384, ecdsa-sha2-nistp521 and ssh-dss"),
              std::string::npos)
        << error;
    EXPECT_EQ(c().link.login_status, SSH_LOGIN_NOTHING);
}

TEST_F(ScriptedPeer, DisconnectGivesTheReasonAndTheServersText) {
    struct Case {
        int code;
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {2, "bye now", "Server disconnected: reason='protocol error' message='bye now'"},
        {14, "", "Server disconnected: reason='no more auth methods available' message=''"},
        {99, "odd", "Server disconnected: reason='Unknown reason 99' message='odd'"},
    };
    for (const Case& cs : cases) {
        m_peer.Stop();
        const std::string script =
            std::string(R"([["disconnect", )") + std::to_string(cs.code) + ", \"" + cs.text + "\"]]";
        ASSERT_TRUE(Start({"--script", script}));
        ASSERT_TRUE(c().RunToNewKeys()) << c().errorText;
        EXPECT_EQ(RunToFailure(), cs.want);
        EXPECT_EQ(c().errorCode, 9);
    }
}

// A clean end of this side: DISCONNECT with its reason goes out at once and the end is quiet.
// A server that just goes away is an unclean end, which fails with its text.
TEST_F(ScriptedPeer, CleanAndUncleanEnds) {
    ASSERT_TRUE(Start({}));
    ASSERT_TRUE(c().RunToNewKeys()) << c().errorText;
    ssh_conn* ssh = c().ssh();
    EXPECT_NO_THROW(ssh_disconnect_with_reason(ssh, nullptr, "All done", SSH2_DISCONNECT_BY_APPLICATION, 1));
    EXPECT_EQ(ssh->conn_state, SSH_STATE_CLOSED);
    EXPECT_EQ(ssh->exitcode, 0);
    EXPECT_TRUE(c().HasEvent("Disconnected: All done"));
    std::string got;
    ASSERT_TRUE(m_peer.WaitForLine("GOT 1 ", &got)) << PeerOutput();
    EXPECT_EQ(got, "GOT 1 0000000b00000008416c6c20646f6e6500000002656e");

    m_peer.Stop();
    ASSERT_TRUE(Start({"--script", R"([["close"]])"}));
    ASSERT_TRUE(c().RunToNewKeys()) << c().errorText;
    EXPECT_EQ(RunToFailure(), "Server unexpectedly closed network connection");
    EXPECT_EQ(c().errorCode, 4);
    EXPECT_EQ(c().ssh()->conn_state, SSH_STATE_CLOSED);
}

TEST_F(ScriptedPeer, FaultsOnTheWireEndTheConnection) {
    struct Case {
        std::vector<std::string> args;
        const char* want;
    };
    const Case cases[] = {
        {{"--script", R"([["garbled-length", 50000]])"},
         "Incoming packet was garbled on decryption: len=50000"},
        {{"--script", R"([["bad-mac"]])"}, "Incorrect MAC received on packet"},
        {{"--mac", "hmac-sha1", "--script", R"([["bad-mac"]])"}, "Incorrect MAC received on packet"},
    };
    for (const Case& cs : cases) {
        m_peer.Stop();
        ASSERT_TRUE(Start(cs.args));
        ASSERT_TRUE(c().RunToNewKeys()) << c().errorText;
        EXPECT_EQ(RunToFailure(), cs.want);
        EXPECT_EQ(c().errorCode, 9);
        EXPECT_EQ(c().ssh()->conn_state, SSH_STATE_CLOSED);
    }
}

TEST_F(ScriptedPeer, BannerLinesAreSkippedUpToTheirBound) {
    ASSERT_TRUE(Start({"--banner-lines", "1000"}));
    EXPECT_TRUE(c().RunToNewKeys()) << c().errorText;
    m_peer.Stop();
    ASSERT_TRUE(Start({"--banner-lines", "1025"}));
    EXPECT_EQ(RunToFailure(), "Server sent more than 1024 lines before its version line");
}

TEST_F(ScriptedPeer, TheServersHostKeyAndExchangeValuesAreChecked) {
    struct Case {
        std::vector<std::string> args;
        const char* want;
    };
    const Case cases[] = {
        {{"--rsa-bits", "768"},
         "Server's RSA host key has 768 bits; this client refuses host keys of fewer than 1024"},
        {{"--bad-signature"}, "Server's host key did not match the signature supplied"},
        {{"--kex", "diffie-hellman-group-exchange-sha256", "--gex-bits", "512"},
         "Server's group exchange prime has 512 bits, outside the 1024 to 8192 asked for"},
        {{"--kex", "diffie-hellman-group-exchange-sha256", "--gex-g", "1"},
         "Server's group exchange generator is outside 1 < g < p - 1"},
        {{"--kex", "diffie-hellman-group14-sha256", "--f-one"},
         "Server's Diffie-Hellman value is outside 1 < f < p - 1"},
        {{"--kex", "diffie-hellman-group-exchange-sha256", "--f-one"},
         "Server's Diffie-Hellman value is outside 1 < f < p - 1"},
    };
    for (const Case& cs : cases) {
        m_peer.Stop();
        ASSERT_TRUE(Start(cs.args));
        EXPECT_EQ(RunToFailure(), cs.want);
        EXPECT_EQ(c().errorCode, 9);
        EXPECT_EQ(c().link.login_status, SSH_LOGIN_NOTHING) << "nothing was stored";
    }
}

TEST_F(ScriptedPeer, GroupExchangeWithAGroupInRangeWorks) {
    for (const char* bits : {"1024", "2048"}) {
        m_peer.Stop();
        ASSERT_TRUE(Start({"--kex", "diffie-hellman-group-exchange-sha256", "--gex-bits", bits}));
        EXPECT_TRUE(c().RunToNewKeys()) << bits << ": " << c().errorText << PeerOutput();
    }
}

TEST_F(ScriptedPeer, AWronglyGuessedPacketIsDropped) {
    ASSERT_TRUE(Start({"--guess"}));
    EXPECT_TRUE(c().RunToNewKeys()) << c().errorText << PeerOutput();
}

TEST_F(ScriptedPeer, ChoicesBehindWarnAreUsedAndReported) {
    NoticeSink sink;
    ASSERT_TRUE(Start({}, [&](TestConnection& t) { t.link.progress = &sink; }));
    ASSERT_TRUE(c().RunToNewKeys()) << c().errorText;
    EXPECT_STREQ(c().ssh()->kex->name, "curve25519-sha256@libssh.org");
    EXPECT_TRUE(sink.Has(2, "key-exchange algorithm curve25519-sha256@libssh.org")) << sink.notices.size();
    EXPECT_FALSE(sink.Has(2, "cipher"));

    if (ssh_cipher_available(&ssh_arcfour128)) {
        m_peer.Stop();
        NoticeSink arcfour;
        ASSERT_TRUE(
            Start({"--cipher", "arcfour128"}, [&](TestConnection& t) { t.link.progress = &arcfour; }));
        ASSERT_TRUE(c().RunToNewKeys()) << c().errorText << PeerOutput();
        EXPECT_STREQ(c().ssh()->cscipher->name, "arcfour128");
        EXPECT_TRUE(arcfour.Has(2, "client-to-server cipher arcfour128"));
        EXPECT_TRUE(arcfour.Has(2, "server-to-client cipher arcfour128"));
        ASSERT_TRUE(c().Send(sshtest::ServiceRequestPacket()));
        EXPECT_TRUE(c().RunUntil([&] { return c().CountReceived(SSH2_MSG_SERVICE_ACCEPT) > 0; }))
            << c().errorText;
    }

    // Single DES is not offered unless the settings allow it.
    m_peer.Stop();
    ASSERT_TRUE(Start({"--cipher", "des-cbc"}));
    EXPECT_EQ(RunToFailure(), "Couldn't agree a client-to-server cipher (available: des-cbc)");
}

TEST_F(ScriptedPeer, VolumeReceivedPastTheLimitStartsAnExchange) {
    ASSERT_TRUE(Start({"--script", R"([["flood", 900000], ["expect", 5]])"},
                      [](TestConnection& t) { std::strcpy(t.cfg.rekey_data, "256K"); }));
    ASSERT_TRUE(c().RunToNewKeys()) << c().errorText;
    const std::string sessionId(reinterpret_cast<const char*>(c().ssh()->v2_session_id),
                                static_cast<size_t>(c().ssh()->v2_session_id_len));
    ASSERT_TRUE(c().RunUntil([&] {
        return c().HasEvent("Initiating key re-exchange (too much data received)") &&
               !c().ssh()->kex_in_progress;
    })) << c().errorText
        << c().Events() << PeerOutput();
    ASSERT_TRUE(c().Send(sshtest::ServiceRequestPacket()));
    EXPECT_TRUE(c().RunUntil([&] { return c().CountReceived(SSH2_MSG_SERVICE_ACCEPT) > 0; }))
        << c().errorText;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c().ssh()->v2_session_id),
                          static_cast<size_t>(c().ssh()->v2_session_id_len)),
              sessionId)
        << "the session id is the first exchange's";
}

TEST_F(ScriptedPeer, AServerStartedExchangeIsAnswered) {
    ASSERT_TRUE(Start({"--script", R"([["rekey"], ["expect", 5]])"}));
    ASSERT_TRUE(c().RunToNewKeys()) << c().errorText;
    ASSERT_TRUE(c().RunUntil([&] {
        return c().HasEvent("Server initiated key re-exchange") && !c().ssh()->kex_in_progress;
    })) << c().errorText;
    ASSERT_TRUE(c().Send(sshtest::ServiceRequestPacket()));
    EXPECT_TRUE(c().RunUntil([&] { return c().CountReceived(SSH2_MSG_SERVICE_ACCEPT) > 0; }))
        << c().errorText;
    EXPECT_TRUE(m_peer.WaitForLine("KEX 2 DONE"));
}

// The re-key timer armed after each exchange: when it comes due this side starts an exchange
// of its own, and the next one is armed from the end of that.
TEST_F(ScriptedPeer, TheRekeyTimerStartsAnExchangeOfThisSide) {
    ASSERT_TRUE(Start({"--script", R"([["expect", 5]])"}));
    ASSERT_TRUE(c().RunToNewKeys()) << c().errorText;
    ssh_conn* ssh = c().ssh();
    const uint64_t due = ssh->next_rekey;
    ASSERT_GE(due, ssh->last_rekey + 60u * 60000u) << "armed for the 60 minutes of the settings";
    uint64_t next = 0;
    ssh_timers_run(&c().link.timers, due - 1, &next);
    EXPECT_FALSE(c().HasEvent("Initiating key re-exchange")) << "not before it is due";
    ssh_timers_run(&c().link.timers, due, &next);
    EXPECT_TRUE(c().HasEvent("Initiating key re-exchange (timeout)"));
    ASSERT_TRUE(c().RunUntil([&] { return !ssh->kex_in_progress; })) << c().errorText << PeerOutput();
    EXPECT_TRUE(m_peer.WaitForLine("KEX 2 DONE"));
    EXPECT_GT(ssh->next_rekey, due) << "the next exchange is armed anew";
    ASSERT_TRUE(c().Send(sshtest::ServiceRequestPacket()));
    EXPECT_TRUE(c().RunUntil([&] { return c().CountReceived(SSH2_MSG_SERVICE_ACCEPT) > 0; }))
        << c().errorText;
}

// A server with the re-key bug never gets an exchange from this side: the counters start again
// instead. Its own KEXINIT is still answered.
TEST_F(ScriptedPeer, AServerThatCannotRekeyIsNotAskedTo) {
    ASSERT_TRUE(Start(
        {"--version", "OpenSSH_2.5.2p2", "--script", R"([["flood", 600000], ["rekey"], ["expect", 5]])"},
        [](TestConnection& t) { std::strcpy(t.cfg.rekey_data, "256K"); }));
    ASSERT_TRUE(c().RunToNewKeys()) << c().errorText;
    EXPECT_EQ(c().ssh()->server_workarounds, BUG_SSH2_REKEY | BUG_SSH2_RSA_PADDING);
    ASSERT_TRUE(c().RunUntil([&] {
        return c().HasEvent("Server initiated key re-exchange") && !c().ssh()->kex_in_progress;
    })) << c().errorText;
    EXPECT_TRUE(c().HasEvent("Server bug prevents key re-exchange (too much data received)"));
    EXPECT_FALSE(c().HasEvent("Initiating key re-exchange"));
    ASSERT_TRUE(c().Send(sshtest::ServiceRequestPacket()));
    EXPECT_TRUE(c().RunUntil([&] { return c().CountReceived(SSH2_MSG_SERVICE_ACCEPT) > 0; }))
        << c().errorText;
}

} // namespace
