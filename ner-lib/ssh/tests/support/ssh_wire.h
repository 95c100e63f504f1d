// A connection whose socket is one end of a socket pair the test holds the other end of: what
// the client writes is read back byte for byte, and what the test feeds goes straight to
// ssh_receive_bytes, in whatever blocks the test chooses. For the tests of the version exchange,
// the packet layers and the transport messages, which need no server.
//
// Threads: one object is driven by one thread.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "portable/net/ner-socket.h"
#include "ssh/base/ssh-error.h"
#include "ssh/link/ssh-link.h"
#include "ssh/settings/ssh-settings.h"
#include "ssh/transport/ssh-conn.h"
#include "ssh/transport/ssh-internal.h"

namespace sshtest {

class Wire {
public:
    Wire() {
        ssh_settings_load_defaults(&cfg);
        sftp_ssh_link_init(&link);
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socket.Attach(fds[0], reinterpret_cast<sockaddr*>(&peer), sizeof peer, 5, 5);
        m_peer = fds[1];
        ::fcntl(m_peer, F_SETFL, ::fcntl(m_peer, F_GETFL) | O_NONBLOCK);
        link.socket = &socket;
        link.on_event = &Wire::OnEvent;
        link.on_event_ctx = this;
    }
    ~Wire() {
        sftp_ssh_link_reset(&link);
        sftp_ssh_link_release_texts(&link);
        socket.Close(true);
        if (m_peer >= 0)
            ::close(m_peer);
    }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // Makes the connection from cfg (with the layer given, if any).
    ssh_conn* Start(const ssh_session_layer* layer = nullptr) {
        link.layer = layer;
        link.ssh = ssh_conn_new(&link, &link, &cfg);
        return link.ssh;
    }
    ssh_conn* ssh() const { return link.ssh; }

    // Feeds the bytes in blocks of the size given (0: all at once); false with the failure kept
    // when the connection threw.
    bool Feed(const std::string& bytes, size_t block = 0) {
        try {
            for (size_t at = 0; at < bytes.size();) {
                const size_t n = block == 0 || bytes.size() - at < block ? bytes.size() - at : block;
                ssh_receive_bytes(ssh(), reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                  static_cast<int>(n));
                at += n;
            }
            return true;
        } catch (const SftpException& e) {
            errorCode = e.code;
            errorText.clear();
            for (int i = 0; i < e.message.GetLength(); ++i)
                errorText += static_cast<char>(e.message[i]);
            return false;
        }
    }

    // Everything the client wrote since the last call.
    std::string Sent() {
        std::string out;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_peer, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    bool HasEvent(const std::string& prefix) const {
        for (const std::string& e : events)
            if (e.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

    ssh_settings cfg{};
    sftp_ssh_link link{};
    NER::NerSocket socket;
    std::vector<std::string> events;
    int errorCode = 0;
    std::string errorText;

private:
    static void OnEvent(void* ctx, const char* text) { static_cast<Wire*>(ctx)->events.push_back(text); }
    int m_peer = -1;
};

inline std::string U32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

inline std::string Str(const std::string& s) {
    return U32(static_cast<uint32_t>(s.size())) + s;
}

// An unencrypted SSH-2 packet of the payload with the padding given (the usual rule when -1).
inline std::string PlainPacket(const std::string& payload, int padding = -1) {
    if (padding < 0) {
        padding = 4;
        padding += (8 - static_cast<int>(5 + payload.size() + padding) % 8) % 8;
    }
    const uint32_t len = static_cast<uint32_t>(1 + payload.size() + static_cast<size_t>(padding));
    return U32(len) + static_cast<char>(padding) + payload + std::string(static_cast<size_t>(padding), '\0');
}

} // namespace sshtest
