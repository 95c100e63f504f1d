// The session channel against python3-asyncssh: the "sftp" subsystem, the fallback command when
// the server refuses it (run for real: the peer starts Debian's sftp-server in the test's
// folder), both refused, the client's window kept open through a download larger than it, the
// server's largest data message respected, and a command whose exit closes the channel.
#include <gtest/gtest.h>

#include <string>

#include "ssh/tests/support/sftp_peer_util.h"

namespace {

using sshtest::SftpPeerSession;

// Reads the whole file with one READ at a time of the block size; the bytes, or what came
// before a failure.
std::string ReadWholeFile(SftpPeerSession& s, const char* path) {
    sftp_ssh_link* link = &s.c().link;
    sftp_pkt* reply = s.Exchange(sftp_build_open(link, path, SSH_FXF_READ));
    sftp_req_entry* req = sftp_check_reply(link, reply);
    sftp_file_handle* h = req ? sftp_open_reply(link, reply, req) : nullptr;
    EXPECT_NE(h, nullptr) << sftp_last_error_text(link);
    if (!h)
        return std::string();
    std::string out;
    std::string buffer(kSftpBlockSize, '\0');
    for (;;) {
        sftp_req_entry* r = sftp_send_read(link, h, out.size(), kSftpBlockSize);
        (void)r;
        sftp_pkt* p = s.Receive();
        if (!p)
            break;
        sftp_req_entry* found = sftp_check_reply(link, p);
        if (!found)
            break;
        const int n =
            sftp_read_reply(link, p, found, reinterpret_cast<unsigned char*>(buffer.data()), kSftpBlockSize);
        if (n <= 0)
            break;
        out.append(buffer.data(), static_cast<size_t>(n));
    }
    sftp_pkt* closed = s.Exchange(sftp_build_close(link, h));
    if (sftp_req_entry* c = sftp_check_reply(link, closed))
        sftp_close_reply(link, closed, c);
    return out;
}

TEST(SessionChannel, TheSftpSubsystemStartsOnTheSessionChannel) {
    SftpPeerSession s;
    ASSERT_TRUE(s.Start({})) << s.c().errorText << "\n" << s.c().Events();
    EXPECT_TRUE(s.c().HasEvent("Opened channel for session"));
    EXPECT_TRUE(s.c().HasEvent("Started a shell/command"));
    EXPECT_FALSE(s.c().HasEvent("Primary command failed"));
    EXPECT_GE(s.c().ssh()->mainchan->localid, 256u);
    int version = -1;
    ASSERT_TRUE(s.StartSftp(&version));
    EXPECT_EQ(version, 3);
    s.WriteFile("hello.txt", "hello over sftp");
    EXPECT_EQ(ReadWholeFile(s, "/hello.txt"), "hello over sftp");
    EXPECT_TRUE(s.PeerLines("EXEC").empty());
}

TEST(SessionChannel, ARefusedSubsystemFallsBackToTheSftpServerProgram) {
    SftpPeerSession s;
    ASSERT_TRUE(s.Start({"--refuse-subsystem"})) << s.c().errorText << "\n" << s.c().Events();
    EXPECT_TRUE(s.c().HasEvent("Primary command failed; attempting fallback"));
    EXPECT_TRUE(s.c().HasEvent("Started a shell/command"));
    const std::vector<std::string> subsystem = s.PeerLines("SUBSYSTEM");
    ASSERT_EQ(subsystem.size(), 1u);
    EXPECT_EQ(subsystem[0], "SUBSYSTEM sftp refused");
    const std::vector<std::string> exec = s.PeerLines("EXEC");
    ASSERT_EQ(exec.size(), 1u);
    EXPECT_EQ(exec[0], "EXEC test -x /usr/lib/sftp-server && exec /usr/lib/sftp-server ok");
    // The program found by the fallback serves SFTP from the folder it was started in.
    int version = -1;
    ASSERT_TRUE(s.StartSftp(&version));
    EXPECT_EQ(version, 3);
    char real[4096];
    ASSERT_NE(::realpath(s.Root().c_str(), real), nullptr);
    EXPECT_EQ(s.RealPath("."), real);
}

TEST(SessionChannel, SubsystemAndFallbackBothRefusedEndTheConnection) {
    SftpPeerSession s;
    EXPECT_FALSE(s.Start({"--refuse-subsystem", "--refuse-exec"}));
    EXPECT_EQ(s.c().errorCode, 9);
    EXPECT_EQ(s.c().errorText, "Server refused to start a shell/command");
    EXPECT_EQ(s.PeerLines("EXEC").size(), 1u);
}

TEST(SessionChannel, WithoutAFallbackARefusedSubsystemIsNotRetried) {
    SftpPeerSession s;
    EXPECT_FALSE(s.Start({"--refuse-subsystem"}, nullptr));
    EXPECT_EQ(s.c().errorText, "Server refused to start a shell/command");
    EXPECT_FALSE(s.c().HasEvent("Primary command failed"));
    EXPECT_TRUE(s.PeerLines("EXEC").empty());
}

TEST(SessionChannel, ADownloadLargerThanTheWindowKeepsFlowing) {
    SftpPeerSession s;
    ASSERT_TRUE(s.Start({})) << s.c().errorText;
    int version = -1;
    ASSERT_TRUE(s.StartSftp(&version));
    // Past twice the client's window: without top-ups the server would stop sending at 4 MiB.
    const std::string bytes = sshtest::PatternBytes(9 * 1024 * 1024 + 123);
    s.WriteFile("big.bin", bytes);
    const std::string got = ReadWholeFile(s, "/big.bin");
    ASSERT_EQ(got.size(), bytes.size()) << s.c().errorText;
    EXPECT_TRUE(got == bytes);
    // The top-up waits until half the window is used and then restores it whole.
    const ssh2_chan_state* st = ssh2_chan_of(s.c().ssh()->mainchan);
    EXPECT_GE(st->local_window, kSshChanInitialWindow / 2);
    EXPECT_LE(st->local_window, kSshChanInitialWindow);
}

TEST(SessionChannel, UploadsAreCutToTheServersWindowAndLargestMessage) {
    struct Case {
        std::vector<std::string> args;
        unsigned long max_packet; // the largest data message the peer may see
    };
    // The exec session of the peer reports the largest data message it was sent. Its SFTP
    // server runs in the root folder without being confined to it: paths stay relative.
    for (const Case& k : {Case{{"--refuse-subsystem", "--max-pktsize", "100"}, 100u},
                          Case{{"--refuse-subsystem", "--window", "300"}, 300u}}) {
        SftpPeerSession s;
        ASSERT_TRUE(s.Start(k.args)) << s.c().errorText;
        int version = -1;
        ASSERT_TRUE(s.StartSftp(&version));
        sftp_ssh_link* link = &s.c().link;
        sftp_pkt* reply =
            s.Exchange(sftp_build_open(link, "up.bin", SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC));
        sftp_req_entry* req = sftp_check_reply(link, reply);
        sftp_file_handle* h = req ? sftp_open_reply(link, reply, req) : nullptr;
        ASSERT_NE(h, nullptr) << sftp_last_error_text(link);
        const std::string bytes = sshtest::PatternBytes(20000);
        sftp_send_write(link, h, 0, bytes.data(), static_cast<int>(bytes.size()));
        sftp_pkt* ack = s.Receive();
        ASSERT_NE(ack, nullptr) << s.c().errorText;
        sftp_req_entry* w = sftp_check_reply(link, ack);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(sftp_write_reply(link, ack, w)) << sftp_last_error_text(link);
        sftp_pkt* closed = s.Exchange(sftp_build_close(link, h));
        ASSERT_NE(closed, nullptr);
        if (sftp_req_entry* c = sftp_check_reply(link, closed))
            sftp_close_reply(link, closed, c);
        EXPECT_TRUE(s.ReadFile("up.bin") == bytes);
        EXPECT_EQ(byte_chain_size(&s.c().ssh()->mainchan->pending_output), 0u);
        const std::vector<std::string> largest = s.PeerLines("DATA-MAX ");
        ASSERT_FALSE(largest.empty());
        const unsigned long seen = std::stoul(largest.back().substr(9));
        EXPECT_LE(seen, k.max_packet);
        EXPECT_GT(seen, k.max_packet / 2);
    }
}

TEST(SessionChannel, ACommandThatEndsClosesTheChannelAndTheConnectionCleanly) {
    struct Case {
        const char* command;
        const char* event;
        int exitcode;
    };
    for (const Case& k : {Case{"exit 3", "Server sent command exit status 3", 3},
                          Case{"kill -9 $$", "Server exited on signal \"KILL\"", 128}}) {
        SftpPeerSession s;
        ASSERT_TRUE(s.Start({"--refuse-subsystem"}, k.command)) << s.c().errorText;
        // The command ends at once: the server sends how it ended and closes the channel, the
        // client answers the close and ends the connection without an error of the protocol.
        EXPECT_FALSE(s.c().RunUntil([] { return false; }, 10000));
        EXPECT_TRUE(s.c().HasEvent(k.event)) << s.c().Events();
        EXPECT_TRUE(s.c().HasEvent("Disconnected: All channels closed")) << s.c().Events();
        EXPECT_EQ(s.c().ssh()->exitcode, k.exitcode);
        EXPECT_EQ(s.c().errorCode, 4);
        EXPECT_EQ(s.c().errorText, "SFTP became disconnected on receive");
    }
}

} // namespace
