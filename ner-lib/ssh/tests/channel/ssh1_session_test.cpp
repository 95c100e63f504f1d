// The SSH-1 session against the scripted SSH-1 peer, which runs the command it is given by
// /bin/sh: SFTP through the fallback command (SSH-1 has no subsystems), with compression taken,
// refused or not asked for; a terminal with its modes; standard input in pieces of 512 bytes;
// and the command's exit status confirmed before the connection ends cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ssh/auth/ssh1-login.h"
#include "ssh/channel/ssh1-session.h"
#include "ssh/sftp/sftp.h"
#include "ssh/transport/ssh-internal.h"
#include "ssh/tests/support/sftp_peer_util.h"

namespace {

using sshtest::TestConnection;

constexpr ssh_session_layer kSsh1Layer = {nullptr, &ssh1_login_protocol, &ssh1_session_protocol};
constexpr const char* kPassword = "Ssh1-Session-Pw";

class Ssh1Session : public ::testing::Test {
protected:
    Ssh1Session() : m_root("kr-ssh1-session") {}

    // Starts the peer with the session and the client with the settings; true once the owner
    // may send.
    bool Start(const std::vector<std::string>& args, const std::function<void(ssh_settings&)>& settings) {
        m_peer = std::make_unique<sshtest::PythonPeer>();
        std::vector<std::string> all = {"--password", kPassword, "--session", "--exec-root", m_root.Path()};
        all.insert(all.end(), args.begin(), args.end());
        std::string error;
        if (!m_peer->Start("ssh1-script.py", all, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        m_conn = std::make_unique<TestConnection>();
        c().link.layer = &kSsh1Layer;
        c().cfg.protocol_preference = 1;
        c().cfg.no_terminal = 1;
        c().cfg.compress = 0;
        std::snprintf(c().cfg.user_name, sizeof c().cfg.user_name, "%s", "carol");
        settings(c().cfg);
        sftp_ssh_link_set_password(&c().link, kPassword);
        if (!c().Connect(m_peer->Port()))
            return false;
        return c().RunUntil([&] { return c().ssh() && ssh_send_ok(c().ssh()); }, 20000);
    }

    // The peer's lines of one kind ("AUTH", "IGNORED", "USER"), as far as they have come.
    std::vector<std::string> Lines(const std::string& prefix) { return m_peer->Lines(prefix); }
    TestConnection& c() { return *m_conn; }

    sshtest::HostKeyStoreRoot m_store;
    envtest::ScopedEnv m_noAgent{"SSH_AUTH_SOCK", nullptr};
    testutil::TempFolder m_root;
    std::unique_ptr<sshtest::PythonPeer> m_peer;
    std::unique_ptr<TestConnection> m_conn;
};

// SFTP asks for a subsystem, which SSH-1 cannot start: the fallback command runs Debian's
// sftp-server, and SFTP works over the command's input and output, compressed or not.
TEST_F(Ssh1Session, SftpRunsThroughTheFallbackCommand) {
    struct Case {
        const char* name;
        bool compress;
        bool peerCompresses;
    };
    for (const Case& k : {Case{"plain", false, false}, Case{"compressed", true, true},
                          Case{"compression refused", true, false}}) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> args;
        if (k.peerCompresses)
            args.push_back("--compress");
        ASSERT_TRUE(Start(args,
                          [&](ssh_settings& cfg) {
                              std::snprintf(cfg.primary_command, sizeof cfg.primary_command, "%s", "sftp");
                              cfg.primary_is_subsystem = 1;
                              cfg.fallback_command = sshtest::kLinuxSftpFallback;
                              cfg.compress = k.compress ? 1 : 0;
                          }))
            << c().errorText << c().Events();
        std::string fallback = sshtest::kLinuxSftpFallback;
        for (size_t at = fallback.find('\n'); at != std::string::npos; at = fallback.find('\n', at + 2))
            fallback.replace(at, 1, "\\n");
        EXPECT_EQ(Lines("EXEC "), std::vector<std::string>{"EXEC " + fallback});
        EXPECT_TRUE(Lines("PTY ").empty()) << "no terminal for SFTP";
        EXPECT_EQ(Lines("COMPRESSION ").size(), k.compress ? 1u : 0u);
        EXPECT_EQ(c().HasEvent("Started compression"), k.peerCompresses) << c().Events();
        EXPECT_TRUE(c().HasEvent("Started session"));

        sftp_ssh_link* link = &c().link;
        int version = 0, code = 0;
        CStringW message;
        ASSERT_TRUE(sftp_start(link, &version, &code, &message)) << sshtest::Narrow(message);
        EXPECT_EQ(version, 3);
        // A file larger than one SSH-1 message each way comes back whole.
        std::string body;
        for (int i = 0; i < 70000; ++i)
            body += static_cast<char>(i * 7 % 251);
        testutil::WriteAll(m_root.Path("big.bin"), body);
        sftp_req_entry* open = sftp_build_open(link, m_root.Path("big.bin").c_str(), SSH_FXF_READ);
        sftp_pkt_send(link, open->request);
        open->registered = 1;
        sftp_pkt* reply = sftp_recv(link, &code, &message);
        ASSERT_NE(reply, nullptr) << sshtest::Narrow(message);
        sftp_req_entry* found = sftp_check_reply(link, reply);
        ASSERT_NE(found, nullptr);
        sftp_file_handle* h = sftp_open_reply(link, reply, found);
        ASSERT_NE(h, nullptr) << sftp_last_error_text(link);
        std::string back, buffer(kSftpBlockSize, '\0');
        for (;;) {
            sftp_send_read(link, h, back.size(), kSftpBlockSize);
            sftp_pkt* p = sftp_recv(link, &code, &message);
            ASSERT_NE(p, nullptr) << sshtest::Narrow(message);
            sftp_req_entry* r = sftp_check_reply(link, p);
            ASSERT_NE(r, nullptr);
            const int n =
                sftp_read_reply(link, p, r, reinterpret_cast<unsigned char*>(buffer.data()), kSftpBlockSize);
            if (n <= 0)
                break;
            back.append(buffer.data(), static_cast<size_t>(n));
        }
        EXPECT_TRUE(back == body) << back.size() << " of " << body.size() << " bytes";
        sftp_req_entry* close = sftp_build_close(link, h);
        sftp_pkt_send(link, close->request);
        close->registered = 1;
        if (sftp_pkt* closed = sftp_recv(link, &code, &message)) {
            if (sftp_req_entry* r = sftp_check_reply(link, closed))
                sftp_close_reply(link, closed, r);
        }
    }
}

// A command with a terminal: the terminal's type, speeds and the modes the table knows go with
// the request; the owner's bytes reach the command in pieces of at most 512 bytes; its exit
// status is confirmed and the connection ends cleanly.
TEST_F(Ssh1Session, ACommandGetsItsTerminalItsInputAndItsExitConfirmed) {
    const std::string input(2000, 'q');
    ASSERT_TRUE(Start({"--pty"},
                      [&](ssh_settings& cfg) {
                          std::snprintf(cfg.primary_command, sizeof cfg.primary_command, "%s",
                                        "cat > got.txt; exit 3");
                          cfg.no_terminal = 0;
                          std::snprintf(cfg.terminal_type, sizeof cfg.terminal_type, "%s", "xterm");
                          std::snprintf(cfg.terminal_speed, sizeof cfg.terminal_speed, "%s", "9600,4800");
                          static const char modes[] = "ECHO\t0\0INTR\t^C\0BOGUS\t1\0";
                          std::memcpy(cfg.terminal_modes, modes, sizeof modes);
                      }))
        << c().errorText << c().Events();
    EXPECT_EQ(Lines("PTY "), std::vector<std::string>{"PTY xterm 0 0 35000103c0000012c0c10000258000"});
    EXPECT_TRUE(c().HasEvent("Allocated pty (ospeed 9600bps, ispeed 4800bps)")) << c().Events();
    EXPECT_EQ(Lines("EXEC "), std::vector<std::string>{"EXEC cat > got.txt; exit 3"});
    ssh_send_user_data(c().ssh(), reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size()));
    ssh_send_special(c().ssh(), SSH_SPECIAL_EOF);
    EXPECT_FALSE(c().RunUntil([] { return false; }, 8000));
    EXPECT_EQ(Lines("STDIN "),
              (std::vector<std::string>{"STDIN 512", "STDIN 512", "STDIN 512", "STDIN 464"}));
    EXPECT_EQ(testutil::ReadAll(m_root.Path("got.txt")), input);
    EXPECT_TRUE(c().HasEvent("Server sent command exit status 3")) << c().Events();
    EXPECT_EQ(c().ssh()->exitcode, 3);
    EXPECT_EQ(Lines("EXIT-CONFIRMED").size(), 1u);
    EXPECT_EQ(c().ssh()->clean_exit, 1);
}

} // namespace
