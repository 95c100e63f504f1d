// The client side of the transport tests: a connection made from a settings record over a real
// socket to a server on 127.0.0.1, driven by the link's loop until a condition holds, with the
// events and the packets that reach the layer above the transport recorded.
//
// The layer above the transport is the test's own (authentication comes later): it records that
// it was started and every packet and user data it gets, and a test may send packets as it would.
//
// Threads: one object is driven by one thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "portable/net/ner-socket.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_util.h"
#include <pwd.h>
#include <unistd.h>

#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/keys/hostkey-alg.h"
#include "ssh/tests/support/key_util.h"
#include "ssh/link/ssh-link.h"
#include "ssh/settings/ssh-settings.h"
#include "ssh/transport/ssh-conn.h"
#include "ssh/transport/ssh-internal.h"

namespace sshtest {

inline std::string U32String(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

// SERVICE_REQUEST for "ssh-userauth": every server answers it with SERVICE_ACCEPT, which shows
// the session carries packets both ways.
inline ssh_pkt* ServiceRequestPacket() {
    ssh_pkt* pkt = ssh2_pkt_new(SSH2_MSG_SERVICE_REQUEST);
    ssh_pkt_add_string(pkt, "ssh-userauth");
    return pkt;
}

// An IGNORE packet of n bytes of data.
inline ssh_pkt* IgnorePacket(int n) {
    ssh_pkt* pkt = ssh2_pkt_new(SSH2_MSG_IGNORE);
    ssh_pkt_begin_string(pkt);
    std::string filler(static_cast<size_t>(n), 'x');
    ssh_pkt_add_string_bytes(pkt, filler.data(), n);
    return pkt;
}

// A GLOBAL_REQUEST that wants a reply: a logged-in server answers REQUEST_FAILURE (or SUCCESS).
inline ssh_pkt* GlobalRequestPacket() {
    ssh_pkt* pkt = ssh2_pkt_new(SSH2_MSG_GLOBAL_REQUEST);
    ssh_pkt_add_string(pkt, "no-such-request@korvelan");
    ssh_pkt_add_bool(pkt, 1);
    return pkt;
}

inline std::string Narrow(const CStringW& w) {
    std::string s;
    for (int i = 0; i < w.GetLength(); ++i)
        s += static_cast<char>(w[i]);
    return s;
}

// The host-key store of the test: the registry of a platform root of its own.
class HostKeyStoreRoot {
public:
    HostKeyStoreRoot() : m_folder("kr-ssh-store"), m_env("KR_PLATFORM_ROOT", m_folder.Path()) {}
    const std::string& Path() const { return m_folder.Path(); }

private:
    testutil::TempFolder m_folder;
    envtest::ScopedEnv m_env;
};

class TestConnection {
public:
    TestConnection() {
        ssh_settings_load_defaults(&cfg);
        sftp_ssh_link_init(&link);
        link.socket = &socket;
        link.layer = &kLayer;
        link.on_event = &TestConnection::OnEvent;
        link.on_event_ctx = this;
    }
    ~TestConnection() {
        sftp_ssh_link_reset(&link);
        sftp_ssh_link_release_texts(&link);
        socket.Close(true);
    }
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;

    // Connects the socket and makes the connection from cfg.
    bool Connect(int port, const char* host = "127.0.0.1") {
        DWORD eErr = 0;
        CStringW sErr;
        if (!socket.Connect(CStringA(host), port, false, true, 0, 10, 20, 20, nullptr, eErr, sErr)) {
            ADD_FAILURE() << "connect: " << Narrow(sErr);
            return false;
        }
        link.ssh = ssh_conn_new(&link, &link, &cfg);
        return true;
    }

    ssh_conn* ssh() const { return link.ssh; }

    // Runs the link's loop until the condition holds (true), the connection fails or ends
    // (false, with the failure kept), or the time runs out.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (failed || std::chrono::steady_clock::now() > until)
                return false;
            try {
                int code = 0;
                CStringW message;
                if (!ssh_link_pump(&link, &code, &message)) {
                    failed = true;
                    errorCode = code;
                    errorText = Narrow(message);
                }
            } catch (const SftpException& e) {
                failed = true;
                errorCode = e.code;
                errorText = Narrow(e.message);
            }
        }
        return true;
    }

    // Feeds what the socket holds now without waiting; false when the connection failed.
    bool PumpAvailable() {
        try {
            for (;;) {
                unsigned char buffer[33000];
                uint32_t count = 0;
                bool closed = false, wantRead = false, wantWrite = false;
                DWORD eErr = 0;
                CStringW sErr;
                if (!socket.Recv(buffer, sizeof buffer, count, closed, false, wantRead, wantWrite, eErr,
                                 sErr)) {
                    failed = true;
                    errorCode = static_cast<int>(eErr);
                    errorText = Narrow(sErr);
                    return false;
                }
                if (closed) {
                    ssh_connection_closed(ssh(), nullptr);
                    return false;
                }
                if (count == 0)
                    return true;
                ssh_receive_bytes(ssh(), buffer, static_cast<int>(count));
            }
        } catch (const SftpException& e) {
            failed = true;
            errorCode = e.code;
            errorText = Narrow(e.message);
            return false;
        }
    }

    // Sends IGNORE packets of 30000 bytes, taking in what the server sends between them and
    // waiting for each key exchange to end, until the condition holds or the bytes given have
    // gone.
    bool FloodUntil(const std::function<bool()>& done, long long maxBytes) {
        for (long long sent = 0; !done(); sent += 30000) {
            // While an exchange runs the packets would only be queued: it is let finish first.
            if (ssh()->kex_in_progress && !RunUntil([&] { return !ssh()->kex_in_progress; }))
                return false;
            if (done())
                break;
            if (sent > maxBytes || !Send(IgnorePacket(30000)) || !PumpAvailable())
                return done();
        }
        return true;
    }

    // Until the first key exchange has switched both directions to the new keys.
    bool RunToNewKeys(int timeoutMs = 30000) {
        return RunUntil([&] { return started; }, timeoutMs);
    }

    // Sends a packet as the layer above the transport does.
    bool Send(ssh_pkt* pkt) {
        try {
            ssh2_send_packet(ssh(), pkt);
            return true;
        } catch (const SftpException& e) {
            failed = true;
            errorCode = e.code;
            errorText = Narrow(e.message);
            return false;
        }
    }

    // Logs in with the key file's RSA key ("publickey" with rsa-sha2-256, RFC 4252 section 7) as
    // the user running the test: a server such as sshd takes no re-exchange before a login.
    bool Login(const keytest::KeyFiles& key) {
        const size_t accepted = received.size();
        if (!Send(ServiceRequestPacket()) ||
            !RunUntil([&] { return CountReceived(SSH2_MSG_SERVICE_ACCEPT) > 0; }))
            return false;
        const std::string numbers = keytest::OpensshPrivateNumbers(key.openssh);
        const auto* at = reinterpret_cast<const unsigned char*>(numbers.data());
        int left = static_cast<int>(numbers.size());
        void* k = hostkey_alg_rsa_sha256.read_openssh(&at, &left);
        if (!k) {
            ADD_FAILURE() << "cannot read the user key";
            return false;
        }
        int bloblen = 0;
        unsigned char* blob = hostkey_alg_rsa_sha256.write_public(k, &bloblen);
        const passwd* pw = ::getpwuid(::geteuid());
        const std::string user = pw ? pw->pw_name : "root";
        ssh_pkt* pkt = ssh2_pkt_new(SSH2_MSG_USERAUTH_REQUEST);
        ssh_pkt_add_string(pkt, user.c_str());
        ssh_pkt_add_string(pkt, "ssh-connection");
        ssh_pkt_add_string(pkt, "publickey");
        ssh_pkt_add_bool(pkt, 1);
        ssh_pkt_add_string(pkt, "rsa-sha2-256");
        ssh_pkt_begin_string(pkt);
        ssh_pkt_add_string_bytes(pkt, blob, bloblen);
        std::string signed_data =
            keytest::Ssh2String(std::string(reinterpret_cast<const char*>(ssh()->v2_session_id),
                                            static_cast<size_t>(ssh()->v2_session_id_len)));
        signed_data.append(reinterpret_cast<const char*>(pkt->data + 5),
                           static_cast<size_t>(pkt->length - 5));
        int siglen = 0;
        unsigned char* sig = hostkey_alg_rsa_sha256.make_signature(
            k, reinterpret_cast<const unsigned char*>(signed_data.data()),
            static_cast<int>(signed_data.size()), &siglen);
        ssh_pkt_begin_string(pkt);
        ssh_pkt_add_string_bytes(pkt, sig, siglen);
        ssh_free(sig);
        ssh_free(blob);
        hostkey_alg_rsa_sha256.free_key(k);
        if (!Send(pkt))
            return false;
        const bool answered = RunUntil([&] {
            for (size_t i = accepted; i < received.size(); ++i)
                if (received[i] == SSH2_MSG_USERAUTH_SUCCESS || received[i] == SSH2_MSG_USERAUTH_FAILURE)
                    return true;
            return false;
        });
        return answered && CountReceived(SSH2_MSG_USERAUTH_SUCCESS) > 0;
    }

    bool HasEvent(const std::string& prefix) const {
        for (const std::string& e : events)
            if (e.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    int CountEvents(const std::string& prefix) const {
        int n = 0;
        for (const std::string& e : events)
            n += e.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    std::string Events() const {
        std::string all;
        for (const std::string& e : events)
            all += e + "\n";
        return all;
    }
    int CountReceived(int type) const {
        int n = 0;
        for (int t : received)
            n += t == type;
        return n;
    }

    ssh_settings cfg{};
    sftp_ssh_link link{};
    NER::NerSocket socket;
    std::vector<std::string> events;
    std::vector<int> received;         // message numbers the layer above got
    std::vector<std::string> payloads; // their payloads behind the message number
    bool started = false;              // the layer above was started: the first exchange is done
    bool failed = false;
    int errorCode = 0;
    std::string errorText;

private:
    static TestConnection* Of(ssh_conn* ssh) {
        return static_cast<TestConnection*>(ssh->owner->on_event_ctx);
    }
    static void OnEvent(void* ctx, const char* text) {
        static_cast<TestConnection*>(ctx)->events.push_back(text);
    }
    static int Layer(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt) {
        TestConnection* t = Of(ssh);
        if (!pkt && !in && inlen == 0) {
            t->started = true;
            return 0;
        }
        if (pkt) {
            t->received.push_back(pkt->type);
            t->payloads.emplace_back(reinterpret_cast<const char*>(pkt->data + 6),
                                     static_cast<size_t>(pkt->length - 6));
        }
        return 0;
    }
    static constexpr ssh_session_layer kLayer = {&TestConnection::Layer, nullptr, nullptr};
};

} // namespace sshtest
