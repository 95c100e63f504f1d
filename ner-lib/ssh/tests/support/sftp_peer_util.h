// A logged-in session channel on python3-asyncssh (tools/test-peers/asyncssh-server.py) with an
// SFTP server rooted in a folder of the test: the peer is started with the test's arguments, the
// client logs in with the password and runs the connection protocol until the owner may send.
//
// Threads: one object is driven by one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ssh/channel/ssh2-channels.h"
#include "ssh/sftp/sftp.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace sshtest {

// The fallback command as the SFTP file system sends it on Linux.
constexpr const char* kLinuxSftpFallback =
    "test -x /usr/lib/sftp-server && exec /usr/lib/sftp-server\n"
    "test -x /usr/local/lib/sftp-server && exec /usr/local/lib/sftp-server\n"
    "test -x /usr/lib/openssh/sftp-server && exec /usr/lib/openssh/sftp-server\n"
    "test -x /usr/libexec/openssh/sftp-server && exec /usr/libexec/openssh/sftp-server\n"
    "exec sftp-server";

constexpr const char* kPeerPassword = "Sftp-Peer-Pw-4410";

class SftpPeerSession {
public:
    SftpPeerSession() : m_root("kr-sftp-root") {}

    const std::string& Root() const { return m_root.Path(); }

    // Starts the peer (its SFTP root is Root()) and the client; true once the owner may send.
    bool Start(const std::vector<std::string>& args, const char* fallback = kLinuxSftpFallback) {
        m_peer = std::make_unique<PythonPeer>();
        std::vector<std::string> all = {
            "--host-key", keytest::Key("rsa", 2048).pem, "--password", kPeerPassword, "--sftp-root", Root()};
        all.insert(all.end(), args.begin(), args.end());
        std::string error;
        if (!m_peer->Start("asyncssh-server.py", all, &error)) {
            ADD_FAILURE() << error << " (tools/install-deps installs python3-asyncssh)";
            return false;
        }
        m_conn = std::make_unique<TestConnection>();
        c().link.layer = &ssh2_session_layer;
        std::snprintf(c().cfg.user_name, sizeof c().cfg.user_name, "%s", "alice");
        std::snprintf(c().cfg.primary_command, sizeof c().cfg.primary_command, "%s", "sftp");
        c().cfg.primary_is_subsystem = 1;
        c().cfg.fallback_command = fallback;
        c().cfg.fallback_is_subsystem = 0;
        c().cfg.no_terminal = 1;
        sftp_ssh_link_set_password(&c().link, kPeerPassword);
        if (!c().Connect(m_peer->Port()))
            return false;
        return c().RunUntil([&] { return c().ssh() && ssh_send_ok(c().ssh()); });
    }

    // The peer's lines that begin with the prefix, as far as they have come.
    std::vector<std::string> PeerLines(const std::string& prefix) {
        for (std::string line; m_peer->ReadLine(line, 200);) {
        }
        std::vector<std::string> out;
        std::istringstream lines(m_peer->Output());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

    // Sends the request, registers it and takes one reply; null (the failure kept) when none.
    sftp_pkt* Exchange(sftp_req_entry* req) {
        sftp_pkt_send(&c().link, req->request);
        req->registered = 1;
        return Receive();
    }

    sftp_pkt* Receive() {
        int code = 0;
        CStringW message;
        try {
            sftp_pkt* p = sftp_recv(&c().link, &code, &message);
            if (!p) {
                c().errorCode = code;
                c().errorText = Narrow(message);
            }
            return p;
        } catch (const SftpException& e) {
            c().errorCode = e.code;
            c().errorText = Narrow(e.message);
            return nullptr;
        }
    }

    bool StartSftp(int* version) {
        int code = 0;
        CStringW message;
        if (!sftp_start(&c().link, version, &code, &message)) {
            ADD_FAILURE() << "sftp_start: " << code << " " << Narrow(message);
            return false;
        }
        return true;
    }

    // REALPATH of the path; empty with the failure kept.
    std::string RealPath(const char* path) {
        sftp_req_entry* req = sftp_build_realpath(&c().link, path);
        sftp_pkt* reply = Exchange(req);
        sftp_req_entry* found = sftp_check_reply(&c().link, reply);
        if (!found)
            return std::string();
        char* name = sftp_realpath_reply(&c().link, reply, found);
        std::string out = name ? name : "";
        ssh_free(name);
        return out;
    }

    void WriteFile(const std::string& name, const std::string& bytes) {
        std::ofstream(Root() + "/" + name, std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string& name) {
        std::ifstream in(Root() + "/" + name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TestConnection& c() { return *m_conn; }

private:
    HostKeyStoreRoot m_store;
    testutil::TempFolder m_root;
    std::unique_ptr<PythonPeer> m_peer;
    std::unique_ptr<TestConnection> m_conn;
};

// Bytes that differ at every offset of a block, so that a misplaced block shows.
inline std::string PatternBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
    return s;
}

} // namespace sshtest
