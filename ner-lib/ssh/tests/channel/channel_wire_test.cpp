// The session channel against a server the test plays itself over a socket pair, without
// encryption (the login skipped): a window of 0 and a largest message of 100 bytes, bytes
// queued in small pieces gathered into the largest message, the top-up after 2 MiB and one byte, a server's
// channel open and global requests refused, EXTENDED_DATA of another type, the numeric layout of
// "exit-signal", the server's close, and the SFTP layer's requests, which wait in the queue and
// leave together at the next wait for a reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "portable/system/ner-textconv.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/channel/ssh2-channels.h"
#include "ssh/sftp/sftp.h"
#include "ssh/tests/support/ssh_wire.h"

namespace {

using sshtest::PlainPacket;
using sshtest::Str;
using sshtest::U32;

std::string Msg(int type, const std::string& fields = "") {
    return PlainPacket(std::string(1, static_cast<char>(type)) + fields);
}

// The payloads of the plain packets the client wrote.
std::vector<std::string> Payloads(const std::string& bytes) {
    std::vector<std::string> out;
    for (size_t at = 0; at + 5 <= bytes.size();) {
        const uint32_t len = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
                             static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
                             static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
                             static_cast<unsigned char>(bytes[at + 3]);
        const unsigned pad = static_cast<unsigned char>(bytes[at + 4]);
        out.push_back(bytes.substr(at + 5, len - 1 - pad));
        at += 4 + len;
    }
    return out;
}

class ChannelWire : public ::testing::Test {
protected:
    // A connection past the version exchange whose session channel is open with the server's
    // window and largest message, its subsystem started.
    void Open(uint32_t window, uint32_t maxPacket) {
        w.cfg.skip_userauth = 1;
        std::snprintf(w.cfg.primary_command, sizeof w.cfg.primary_command, "%s", "sftp");
        w.cfg.primary_is_subsystem = 1;
        ssh = w.Start(&ssh2_session_layer);
        ASSERT_TRUE(w.Feed("SSH-2.0-Scripted\r\n"));
        // No key exchange: the packets stay plain.
        ssh->protocol_initial_phase_done = 1;
        ssh->queueing = 0;
        ssh->kex_in_progress = 0;
        w.Sent();
        ssh2_authconn_protocol(ssh, nullptr, 0, nullptr);
        ASSERT_TRUE(w.Feed(Msg(SSH2_MSG_SERVICE_ACCEPT, Str("ssh-connection")))) << w.errorText;
        std::vector<std::string> sent = Payloads(w.Sent());
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1], std::string(1, SSH2_MSG_CHANNEL_OPEN) + Str("session") + U32(256) + U32(0x400000) +
                               U32(0x4000));
        ASSERT_TRUE(w.Feed(
            Msg(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION, U32(256) + U32(7) + U32(window) + U32(maxPacket))));
        sent = Payloads(w.Sent());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], std::string(1, SSH2_MSG_CHANNEL_REQUEST) + U32(7) + Str("subsystem") + '\x01' +
                               Str("sftp"));
        ASSERT_TRUE(w.Feed(Msg(SSH2_MSG_CHANNEL_SUCCESS, U32(256))));
        ASSERT_TRUE(ssh_send_ok(ssh));
    }
    ssh2_chan_state* St() { return ssh2_chan_of(ssh->mainchan); }

    sshtest::Wire w;
    ssh_conn* ssh = nullptr;
};

TEST_F(ChannelWire, BytesWaitForTheWindowAndGoOutInTheServersLargestMessage) {
    Open(0, 100);
    const std::string data(250, 'd');
    ssh_send_user_data(ssh, reinterpret_cast<const unsigned char*>(data.data()), 250);
    EXPECT_TRUE(Payloads(w.Sent()).empty());
    EXPECT_EQ(byte_chain_size(&ssh->mainchan->pending_output), 250u);
    ASSERT_TRUE(w.Feed(Msg(SSH2_MSG_CHANNEL_WINDOW_ADJUST, U32(256) + U32(1000))));
    const std::vector<std::string> sent = Payloads(w.Sent());
    ASSERT_EQ(sent.size(), 3u);
    size_t total = 0;
    for (const std::string& p : sent) {
        ASSERT_EQ(p[0], SSH2_MSG_CHANNEL_DATA);
        EXPECT_EQ(p.substr(1, 4), U32(7));
        EXPECT_LE(p.size() - 9, 100u);
        total += p.size() - 9;
    }
    EXPECT_EQ(total, 250u);
    EXPECT_EQ(St()->remote_window, 750u);
}

// Bytes queued in many small writes go out in messages as large as the server takes, not one
// message per piece of the queue.
TEST_F(ChannelWire, QueuedBytesGoOutInMessagesAsLargeAsTheServerTakes) {
    Open(0, 32768);
    std::string data;
    for (int i = 0; i < 80000; ++i)
        data += static_cast<char>('a' + i % 23);
    for (size_t at = 0; at < data.size(); at += 700)
        ssh_send_user_data(ssh, reinterpret_cast<const unsigned char*>(data.data()) + at,
                           static_cast<int>(std::min<size_t>(700, data.size() - at)));
    ASSERT_TRUE(w.Feed(Msg(SSH2_MSG_CHANNEL_WINDOW_ADJUST, U32(256) + U32(70000))));
    const std::vector<std::string> sent = Payloads(w.Sent());
    ASSERT_EQ(sent.size(), 3u) << "messages of 32768, 32768 and 4464 bytes: the window's 70000";
    std::string carried;
    for (const std::string& p : sent) {
        ASSERT_EQ(p[0], SSH2_MSG_CHANNEL_DATA);
        carried += p.substr(9);
    }
    EXPECT_EQ(sent[0].size() - 9, 32768u);
    EXPECT_EQ(sent[1].size() - 9, 32768u);
    EXPECT_TRUE(carried == data.substr(0, 70000)) << "the bytes went in their order";
    EXPECT_EQ(byte_chain_size(&ssh->mainchan->pending_output), 10000u);
}

TEST_F(ChannelWire, TheWindowIsToppedUpOnceHalfOfItIsUsed) {
    Open(0x100000, 0x4000);
    const std::string block(32768, 'x');
    // 64 blocks are exactly 2 MiB: no top-up yet; one more byte asks for what was used.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(w.Feed(Msg(SSH2_MSG_CHANNEL_DATA, U32(256) + Str(block))));
    EXPECT_TRUE(Payloads(w.Sent()).empty());
    ASSERT_TRUE(w.Feed(Msg(SSH2_MSG_CHANNEL_DATA, U32(256) + Str("y"))));
    const std::vector<std::string> sent = Payloads(w.Sent());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::string(1, SSH2_MSG_CHANNEL_WINDOW_ADJUST) + U32(7) + U32(2 * 1024 * 1024 + 1));
    EXPECT_EQ(St()->local_window, 0x400000u);
    // Extended data of another type than standard error is dropped without counting.
    ASSERT_TRUE(w.Feed(Msg(SSH2_MSG_CHANNEL_EXTENDED_DATA, U32(256) + U32(2) + Str("zz"))));
    EXPECT_EQ(St()->local_window, 0x400000u);
}

TEST_F(ChannelWire, ServerRequestsAreRefusedAndTheExitIsRead) {
    Open(0x100000, 0x4000);
    ASSERT_TRUE(
        w.Feed(Msg(SSH2_MSG_CHANNEL_OPEN, Str("auth-agent@openssh.com") + U32(5) + U32(100) + U32(100))));
    ASSERT_TRUE(w.Feed(Msg(SSH2_MSG_CHANNEL_OPEN, Str("x11") + U32(6) + U32(100) + U32(100))));
    ASSERT_TRUE(w.Feed(Msg(SSH2_MSG_GLOBAL_REQUEST, Str("keepalive@openssh.com") + '\x01')));
    ASSERT_TRUE(w.Feed(Msg(SSH2_MSG_GLOBAL_REQUEST, Str("hostkeys-00@openssh.com") + '\x00')));
    std::vector<std::string> sent = Payloads(w.Sent());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], std::string(1, SSH2_MSG_CHANNEL_OPEN_FAILURE) + U32(5) + U32(2) +
                           Str("Agent forwarding is not enabled") + Str("en"));
    EXPECT_EQ(sent[1], std::string(1, SSH2_MSG_CHANNEL_OPEN_FAILURE) + U32(6) + U32(2) +
                           Str("Unsupported channel type requested") + Str("en"));
    EXPECT_EQ(sent[2], std::string(1, SSH2_MSG_REQUEST_FAILURE));
    // The old numeric layout of exit-signal: signal 9, no core, an empty message.
    ASSERT_TRUE(w.Feed(Msg(SSH2_MSG_CHANNEL_REQUEST,
                           U32(256) + Str("exit-signal") + '\x01' + U32(9) + '\x00' + Str("") + Str(""))));
    EXPECT_TRUE(w.HasEvent("Server exited on signal 9"));
    EXPECT_EQ(ssh->exitcode, 137);
    sent = Payloads(w.Sent());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::string(1, SSH2_MSG_CHANNEL_SUCCESS) + U32(7));
    // The server closes the channel: the client answers and ends the connection cleanly.
    ASSERT_TRUE(w.Feed(Msg(SSH2_MSG_CHANNEL_CLOSE, U32(256)))) << w.errorText;
    sent = Payloads(w.Sent());
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::string(1, SSH2_MSG_CHANNEL_CLOSE) + U32(7));
    EXPECT_TRUE(w.HasEvent("Disconnected: All channels closed"));
    EXPECT_EQ(ssh->conn_state, SSH_STATE_CLOSED);
}

TEST_F(ChannelWire, SftpRequestsWaitInTheQueueAndLeaveInOneMessageAtTheNextWait) {
    Open(0x100000, 32768);
    sftp_req_entry* reqs[] = {sftp_build_stat(&w.link, "/a"), sftp_build_lstat(&w.link, "/b"),
                              sftp_build_remove(&w.link, "/c")};
    std::string framed;
    for (sftp_req_entry* r : reqs) {
        sftp_pkt_send(&w.link, r->request);
        r->registered = 1;
        framed += U32(static_cast<uint32_t>(r->request->length)) +
                  std::string(reinterpret_cast<const char*>(r->request->data),
                              static_cast<size_t>(r->request->length));
    }
    EXPECT_TRUE(Payloads(w.Sent()).empty()) << "nothing goes before a reply is waited for";
    // The reply waited for is one the channel has delivered already: the wait still sends first.
    const std::string status = std::string(1, static_cast<char>(SSH_FXP_STATUS)) + U32(reqs[0]->id) + U32(0);
    const std::string arrived = U32(static_cast<uint32_t>(status.size())) + status;
    w.link.keep = static_cast<unsigned char*>(ssh_realloc(w.link.keep, arrived.size(), 1));
    std::memcpy(w.link.keep, arrived.data(), arrived.size());
    w.link.keep_length = w.link.keep_capacity = static_cast<int>(arrived.size());
    int code = 0;
    CStringW message;
    sftp_pkt* reply = sftp_recv(&w.link, &code, &message);
    ASSERT_NE(reply, nullptr) << NER::NerWideToUtf8(message).GetString();
    sftp_pkt_release(reply);
    std::vector<std::string> sent = Payloads(w.Sent());
    ASSERT_EQ(sent.size(), 1u) << "one message for the three requests";
    EXPECT_EQ(sent[0], std::string(1, SSH2_MSG_CHANNEL_DATA) + U32(7) + Str(framed));
    // A block's worth leaves at once, without a wait, in the server's largest messages.
    const std::string block(static_cast<size_t>(kSftpBlockSize), 'w');
    sftp_send_bytes(&w.link, reinterpret_cast<const unsigned char*>(block.data()), kSftpBlockSize);
    sent = Payloads(w.Sent());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size() - 9, static_cast<size_t>(kSftpBlockSize));
    // Less waits, until sftp_flush_bytes.
    sftp_send_bytes(&w.link, reinterpret_cast<const unsigned char*>(block.data()), 100);
    EXPECT_TRUE(Payloads(w.Sent()).empty());
    sftp_flush_bytes(&w.link);
    sent = Payloads(w.Sent());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size() - 9, 100u);
}

TEST_F(ChannelWire, ARequestForAnUnknownChannelEndsTheConnection) {
    Open(0x100000, 0x4000);
    EXPECT_FALSE(w.Feed(Msg(SSH2_MSG_CHANNEL_REQUEST, U32(999) + Str("exit-status") + '\x00' + U32(1))));
    EXPECT_EQ(w.errorCode, 4);
    EXPECT_EQ(w.errorText, "Disconnected: Received channel request for nonexistent channel 999");
    const std::vector<std::string> sent = Payloads(w.Sent());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::string(1, SSH2_MSG_DISCONNECT) + U32(2) +
                           Str("Received channel request for nonexistent channel 999") + Str("en"));
}

} // namespace
