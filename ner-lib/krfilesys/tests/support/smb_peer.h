// A test SMB server of the test's own: smbd from the samba package, on a free port of 127.0.0.1
// and ::1 only, NetBIOS and broadcasts off, every file of it (configuration, passwords, locks,
// caches, logs and the share's folder) in a temporary folder. One user (root, with a password
// of the test's own) may log on; the share is "data". The libsmbclient sessions of the process
// read the client settings made beside it (KrSetSmbClientConfig), and smbclient can be run
// against it to check what the file system wrote.
//
// The share listing needs samba-dcerpcd, which listens on the fixed port 135 of the loopback:
// the peers that start it take a lock file first, so that two tests never start two at once.
// Security descriptors need it too, and libsmbclient reaches it through the standard SMB port:
// a peer for them listens on port 445 of the loopback as well, under the same lock.
//
// The share's change notification sees what the server's own programs change in a watched
// folder through "kernel change notify", which the smb.conf sets.
//
// Threads: one test thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "portable/tests/support/secrets_test_util.h"

namespace smbtest {

struct PeerOptions {
    bool shareListing = false;        // start samba-dcerpcd too (serialised, see above)
    bool securityDescriptors = false; // samba-dcerpcd and port 445 too (serialised alike)
    std::string extraShares;          // more [share] sections for smb.conf
};

class SmbPeer {
public:
    SmbPeer();
    ~SmbPeer();
    SmbPeer(const SmbPeer&) = delete;
    SmbPeer& operator=(const SmbPeer&) = delete;

    // Why no peer can run here; empty when one can.
    static std::string SkipReason();

    // Starts the server; false with why.
    bool Start(const PeerOptions& options, std::string& why);
    // Stops it (and its helpers); the files stay until the object goes. The lock on the shared
    // RPC ports goes too unless kept for a new attempt.
    void Stop(bool releaseLock = true);

    int Port() const { return m_port; }
    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }
    // The folder behind the share "data".
    std::string ShareFolder() const { return m_root->Path("share"); }
    // "smb://127.0.0.1:<port>/data" + rel.
    CStringW Url(const std::string& rel = std::string()) const;
    // A connection record of the peer's user for the URL (with another password if given).
    NER::KrConnectInfo Conn(const CStringW& url, const char* password = nullptr) const;
    // Runs smbclient against //127.0.0.1/data with the commands; its exit code and output.
    localtest::ToolResult Client(const std::string& commands) const;
    std::string TempPath(const std::string& rel) const { return m_root->Path(rel); }

private:
    bool Spawn(const std::vector<std::string>& argv, const std::string& logName, pid_t& pid);
    static void StopProcess(pid_t& pid);
    // Starts smbd (and samba-dcerpcd) and waits, bounded, until they serve.
    bool StartServers(bool rpc, bool descriptors, std::string& why);
    void StopRpcLock();

    // The sealing keys of the connection records' passwords.
    secretstest::TestInstallation m_install;
    std::unique_ptr<localtest::Tree> m_root;
    int m_port = 0;
    std::string m_user = "root";
    std::string m_password;
    pid_t m_smbd = -1;
    pid_t m_rpcd = -1;
    int m_rpcLock = -1;
};

// A test with a peer of its own, started in SetUp with Options(); skipped where none can run.
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string skip = SmbPeer::SkipReason();
        if (!skip.empty())
            GTEST_SKIP() << skip;
        std::string why;
        ASSERT_TRUE(m_peer.Start(Options(), why)) << why;
    }
    virtual PeerOptions Options() { return PeerOptions(); }

    SmbPeer m_peer;
};

} // namespace smbtest
