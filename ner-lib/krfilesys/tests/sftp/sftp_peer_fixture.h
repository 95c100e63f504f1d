// An SftpFileSys connected to python3-asyncssh (tools/test-peers/asyncssh-server.py) with a
// password login and an SFTP server rooted in a folder of the test; the side's folder is
// "side" below that root. The retry waits run on a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "krfilesys/sftp/SftpFileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/tests/support/secrets_test_util.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace sftptest {

constexpr const char16_t* kPassword = u"Sftp-Fs-Pw-2231";

class SftpPeerFs : public ::testing::Test {
protected:
    SftpPeerFs() : m_root("kr-sftpfs") {
        ::mkdir((Root() + "/side").c_str(), 0755);
        WriteText(Root() + "/password", "Sftp-Fs-Pw-2231");
    }

    const std::string& Root() const { return m_root.Path(); }
    std::string Side(const std::string& rel = "") const { return Root() + "/side" + rel; }

    // The side's folder as the server sees it.
    std::string m_urlPath = "/side";
    // The host-key fingerprint the connection record pins ("SHA256:..."); empty: none.
    std::string m_pin;
    // The connection is a person's, who is asked before a new host key is stored.
    bool m_bAsk = false;

    // Starts the peer with its faults and connects a file system to it. With
    // "--refuse-subsystem" the peer runs Debian's sftp-server (through the fallback command) in
    // the root without confining it there: the side is then named by its whole path.
    bool Start(const std::vector<std::string>& faults, const char16_t* password = kPassword) {
        m_peer = std::make_unique<sshtest::PythonPeer>();
        std::vector<std::string> args = {"--host-key",      keytest::Key("rsa", 2048).pem,
                                         "--password",      "unused",
                                         "--password-file", Root() + "/password",
                                         "--methods",       "password",
                                         "--sftp-root",     Root()};
        args.insert(args.end(), faults.begin(), faults.end());
        for (const std::string& f : faults)
            if (f == "--refuse-subsystem")
                m_urlPath = Side();
        std::string error;
        if (!m_peer->Start("asyncssh-server.py", args, &error)) {
            ADD_FAILURE() << error << " (tools/install-deps installs python3-asyncssh)";
            return false;
        }
        return Connect(password);
    }

    bool Connect(const char16_t* password = kPassword) {
        m_fs = std::make_unique<SftpFileSys>();
        m_fs->m_retry.m_pClock = &m_clock;
        m_fs->m_link.on_event = [](void* ctx, const char* text) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(text);
        };
        m_fs->m_link.on_event_ctx = &m_events;
        KrConnectInfo conn;
        conn.m_sUrl.Format(u"sftp://127.0.0.1:%d%s", m_peer->Port(), NER::NerUtf8ToWide(m_urlPath.c_str()));
        conn.m_sUserID = u"alice";
        conn.m_sHostKeyPinA = m_pin.c_str();
        conn.m_RunOpts.m_bAskNewHostKey = m_bAsk;
        EXPECT_TRUE(conn.SetPasswordPlain(CStringW(password)));
        m_eErr = 0;
        m_sErr.Empty();
        const bool ok = m_fs->Connect(conn, &m_sink, m_eErr, m_sErr);
        if (ok)
            m_fs->BeginOperation();
        return ok;
    }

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

    static void WriteText(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Uploads the bytes in pieces of the block size; false with the failure kept.
    bool Upload(const CStringW& path, const std::string& bytes) {
        if (!m_fs->OpenUpload(path, bytes.size(), m_eErr, m_sErr))
            return false;
        for (size_t at = 0; at < bytes.size(); at += kSftpBlockSize) {
            const size_t n = std::min<size_t>(kSftpBlockSize, bytes.size() - at);
            if (!m_fs->UploadBuf(bytes.data() + at, static_cast<DWORD>(n), m_eErr, m_sErr))
                return false;
        }
        return m_fs->CloseUpload(true, m_eErr, m_sErr);
    }

    // Downloads the whole file; false with the failure kept.
    bool Download(const CStringW& path, uint64_t size, std::string& out) {
        out.clear();
        if (!m_fs->OpenDownload(path, size, m_eErr, m_sErr))
            return false;
        std::string buffer(kSftpBlockSize, '\0');
        for (;;) {
            DWORD got = 0;
            if (!m_fs->DownloadBuf(buffer.data(), static_cast<DWORD>(buffer.size()), got, m_eErr, m_sErr)) {
                DWORD e = 0;
                CStringW s;
                m_fs->CloseDownload(false, e, s);
                return false;
            }
            if (got == 0)
                break;
            out.append(buffer.data(), got);
        }
        return m_fs->CloseDownload(true, m_eErr, m_sErr);
    }

    std::string Err() const { return fstest::U8(m_sErr); }

    secretstest::TestInstallation m_install; // the master key that seals the stored password
    sshtest::HostKeyStoreRoot m_store;
    testutil::TempFolder m_root;
    std::unique_ptr<sshtest::PythonPeer> m_peer;
    fstest::FakeClock m_clock;
    fstest::RecordingSink m_sink;
    std::unique_ptr<SftpFileSys> m_fs;
    std::vector<std::string> m_events; // the SSH connection's event lines
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

} // namespace sftptest
