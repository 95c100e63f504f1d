// The owner record: what its reset keeps and clears, and the glue that takes the session
// channel's output (standard output into the SFTP layer's buffer, the rest kept; standard error
// and the login's terminal text to the process's standard error).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ssh/base/ssh-memory.h"
#include "ssh/tests/support/ssh_wire.h"

namespace {

// Catches what is written to file descriptor 2 while it lives.
class StderrCapture {
public:
    StderrCapture() {
        EXPECT_EQ(::pipe2(m_pipe, O_CLOEXEC), 0);
        ::fcntl(m_pipe[0], F_SETFL, O_NONBLOCK);
        m_saved = ::dup(2);
        ::dup2(m_pipe[1], 2);
    }
    ~StderrCapture() {
        ::dup2(m_saved, 2);
        ::close(m_saved);
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    std::string Read() {
        std::string out;
        char b[4096];
        ssize_t n;
        while ((n = ::read(m_pipe[0], b, sizeof b)) > 0)
            out.append(b, static_cast<size_t>(n));
        return out;
    }

private:
    int m_pipe[2] = {-1, -1};
    int m_saved = -1;
};

TEST(SshLink, OutputFillsTheWaitingBufferAndKeepsTheRest) {
    sftp_ssh_link link;
    sftp_ssh_link_init(&link);
    const auto* data = reinterpret_cast<const unsigned char*>("0123456789");
    EXPECT_EQ(ssh_deliver_to_owner(&link, 0, data, 10), 0);
    EXPECT_EQ(link.keep_length, 0) << "without a waiting buffer nothing is kept";

    unsigned char buffer[4] = {};
    link.recv_target = buffer;
    link.recv_remaining = 4;
    ssh_deliver_to_owner(&link, 0, data, 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
    EXPECT_EQ(link.recv_remaining, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(link.keep), static_cast<size_t>(link.keep_length)),
              "456789");
    EXPECT_GE(link.keep_capacity, 6 + 4096);

    // The glue hands out what was kept before it reads anything.
    unsigned char out[6] = {};
    int code = 0;
    CStringW message;
    EXPECT_TRUE(sftp_send_receive_glue(&link, out, 6, &code, &message));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "456789");
    EXPECT_EQ(link.keep_length, 0);
    EXPECT_EQ(link.recv_target, nullptr);

    // With nothing kept and no socket, the glue says the connection is gone.
    EXPECT_FALSE(sftp_send_receive_glue(&link, out, 1, &code, &message));
    EXPECT_EQ(code, 4);
    sftp_ssh_link_reset(&link);
    sftp_ssh_link_release_texts(&link);
}

TEST(SshLink, StandardErrorAndTerminalTextGoToTheProcesssStandardError) {
    sftp_ssh_link link;
    sftp_ssh_link_init(&link);
    StderrCapture capture;
    ssh_deliver_to_owner(&link, 1, reinterpret_cast<const unsigned char*>("warning\r\n"), 9);
    EXPECT_EQ(capture.Read(), "warning\r\n");
    EXPECT_EQ(link.keep_length, 0);
    sshtest::Wire w;
    ssh_user_write_text(w.Start(), "Welcome\r\nto the server\r\n");
    EXPECT_EQ(capture.Read(), "Welcome\nto the server\n") << "carriage returns are dropped";
    sftp_ssh_link_release_texts(&link);
}

TEST(SshLink, ResetClearsTheAttemptAndKeepsTheOwnersSettings) {
    sshtest::Wire w;
    w.Start();
    sftp_ssh_link& link = w.link;
    sftp_ssh_link_set_password(&link, "secret");
    link.login_status = SSH_LOGIN_PASSWORD_GIVEN;
    std::strcpy(link.pinned_fingerprint, "SHA256:abc");
    std::strcpy(link.shown_fingerprint, "SHA256:def");
    link.error_code = 5;
    ASSERT_TRUE(w.Feed("SSH-2.0-x\r\n"));
    ASSERT_NE(link.server_version_text, nullptr);
    NER::NerSocket* socket = link.socket;
    sftp_ssh_link_reset(&link);
    EXPECT_EQ(link.ssh, nullptr);
    EXPECT_EQ(link.password, nullptr);
    EXPECT_EQ(link.server_version_text, nullptr);
    EXPECT_EQ(link.login_status, SSH_LOGIN_NOTHING);
    EXPECT_EQ(link.error_code, 0);
    EXPECT_STREQ(link.shown_fingerprint, "");
    EXPECT_STREQ(link.pinned_fingerprint, "SHA256:abc");
    EXPECT_EQ(link.socket, socket);
    EXPECT_EQ(link.on_event_ctx, &w);
}

} // namespace
