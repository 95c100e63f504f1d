// Real SSH servers of the SSH tests, each the test's own: OpenSSH's sshd started as
// "sshd -D -e -f <config> -p <port>" on a free port of 127.0.0.1, with host keys the test made
// and a configuration in the test's temporary folder; dropbear with the same host keys; and the
// python peers of tools/test-peers/ (asyncssh as a scripted server, the scripted SSH-2 and SSH-1
// peers). Every server ends with its object.
//
// The configuration a test gives is added to a base that listens on 127.0.0.1 only, keeps its
// files in the folder, writes its log to standard error (-e), which the fixture collects, and
// allows no login but a key in the folder's authorized_keys, so the SFTP tests reuse it.
//
// Threads: one object is driven by one thread.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "portable/tests/support/loopback_port.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "ssh/tests/support/key_util.h"

namespace sshtest {

// A host key made by ssh-keygen in a folder: type "rsa", "dsa", "ed25519", "ecdsa".
struct HostKey {
    std::string type;
    std::string path; // the private key; path + ".pub" the public one
    std::string Fingerprint() const {
        const std::string out = path + ".fp";
        keytest::Run({"ssh-keygen", "-l", "-E", "sha256", "-f", path + ".pub"}, out);
        const std::string line = testutil::ReadAll(out);
        const size_t a = line.find("SHA256:");
        const size_t b = line.find(' ', a);
        return a == std::string::npos ? "" : line.substr(a, b - a);
    }
};

inline HostKey MakeHostKey(const std::string& folder, const std::string& type, const std::string& name,
                           int bits = 0) {
    HostKey k{type, folder + "/" + name};
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-t",        type, "-N",
                                     "",           "-C", "test-host", "-f", k.path};
    if (bits > 0) {
        argv.insert(argv.begin() + 4, "-b");
        argv.insert(argv.begin() + 5, std::to_string(bits));
    }
    ::unlink(k.path.c_str());
    ::unlink((k.path + ".pub").c_str());
    keytest::Run(argv);
    return k;
}

// The python3 of the system, which has Debian's python3-* packages (asyncssh, cryptography).
inline std::string SystemPython() {
    struct stat st;
    return ::stat("/usr/bin/python3", &st) == 0 ? "/usr/bin/python3" : "python3";
}

class PrivateSshd {
public:
    explicit PrivateSshd(const std::string& tag = "kr-sshd") : m_folder(tag.c_str()) {}
    ~PrivateSshd() { Stop(); }
    PrivateSshd(const PrivateSshd&) = delete;
    PrivateSshd& operator=(const PrivateSshd&) = delete;

    const std::string& Folder() const { return m_folder.Path(); }
    std::string Path(const std::string& name) const { return m_folder.Path(name); }

    // Makes (or makes again) a host key of the server.
    const HostKey& AddHostKey(const std::string& type, int bits = 0) {
        HostKey k = MakeHostKey(Folder(), type, "host_" + type, bits);
        for (HostKey& h : m_keys)
            if (h.type == type)
                return h = k;
        m_keys.push_back(k);
        return m_keys.back();
    }
    const HostKey* Key(const std::string& type) const {
        for (const HostKey& h : m_keys)
            if (h.type == type)
                return &h;
        return nullptr;
    }
    void ClearHostKeys() { m_keys.clear(); }

    // What "Subsystem sftp" runs: "internal-sftp" (the default), a program's path, or empty for
    // no Subsystem line, so that a client's "sftp" subsystem request is refused.
    void SetSftpSubsystem(const std::string& subsystem) { m_subsystem = subsystem; }

    // Lets the key log in as any user the server knows (the test runs as its own user).
    void AuthorizeKey(const keytest::KeyFiles& key) {
        testutil::WriteAll(Path("authorized_keys"), testutil::ReadAll(key.pub));
        ::chmod(Path("authorized_keys").c_str(), 0600);
    }

    // Starts sshd with the configuration lines added to the base; waits until it listens. A
    // server started again keeps its port, so that to a client it is the same host.
    bool Start(const std::vector<std::string>& lines = {}) {
        Stop();
        if (m_keys.empty())
            AddHostKey("rsa", 2048);
        ::mkdir("/run/sshd", 0755); // the privilege separation folder sshd wants as root
        std::string config = "ListenAddress 127.0.0.1\n"
                             "PidFile none\n"
                             "UsePAM no\n"
                             "StrictModes no\n"
                             "LogLevel DEBUG1\n"
                             "PasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\n"
                             "PermitRootLogin prohibit-password\n"
                             "MaxStartups 100:30:200\n"
                             "AuthorizedKeysFile " +
                             Path("authorized_keys") + "\n";
        if (!m_subsystem.empty())
            config += "Subsystem sftp " + m_subsystem + "\n";
        for (const HostKey& k : m_keys)
            config += "HostKey " + k.path + "\n";
        for (const std::string& l : lines)
            config += l + "\n";
        testutil::WriteAll(Path("sshd_config"), config);
        const int kept = m_port;
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = kept && attempt < 3 ? kept : testutil::FreeLoopbackPort();
            if (attempt > 0 && kept)
                ::usleep(200000);
            m_server = std::make_unique<testpeer::TestProgram>();
            std::string error;
            if (!m_server->Start(
                    {"sshd", "-D", "-e", "-f", Path("sshd_config"), "-p", std::to_string(m_port)}, &error)) {
                ADD_FAILURE() << error << " (tools/install-deps installs openssh-server)";
                return false;
            }
            if (m_server->WaitForLine("Server listening on 127.0.0.1 port", nullptr, 10000))
                return true;
            m_log += m_server->Output();
            m_server->Stop();
        }
        ADD_FAILURE() << "sshd did not start: " << m_log;
        return false;
    }

    void Stop() {
        if (m_server) {
            m_server->Stop(500);
            m_log += m_server->Output();
            m_server.reset();
        }
    }

    int Port() const { return m_port; }

    // What sshd wrote so far (it is read as far as it is there).
    std::string Log() {
        if (m_server) {
            std::string line;
            while (m_server->ReadLine(line, 200)) {
            }
            return m_log + m_server->Output();
        }
        return m_log;
    }

private:
    testutil::TempFolder m_folder;
    std::vector<HostKey> m_keys;
    std::string m_subsystem = "internal-sftp";
    std::unique_ptr<testpeer::TestProgram> m_server;
    int m_port = 0;
    std::string m_log;
};

// dropbear on a free port of 127.0.0.1 with an RSA host key converted from ssh-keygen's.
class PrivateDropbear {
public:
    PrivateDropbear() : m_folder("kr-dropbear") {}
    ~PrivateDropbear() {
        if (m_server)
            m_server->Stop(500);
    }

    bool Start(const HostKey& rsaKey) {
        const std::string key = m_folder.Path("dropbear_rsa");
        // dropbearconvert reads OpenSSH's PEM form.
        const std::string pem = m_folder.Path("host_pem");
        testutil::WriteAll(pem, testutil::ReadAll(rsaKey.path));
        ::chmod(pem.c_str(), 0600);
        if (!keytest::Run({"ssh-keygen", "-q", "-p", "-N", "", "-P", "", "-m", "PEM", "-f", pem}) ||
            !keytest::Run({"dropbearconvert", "openssh", "dropbear", pem, key}))
            return false;
        const int kept = m_port;
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = kept && attempt < 3 ? kept : testutil::FreeLoopbackPort();
            if (attempt > 0 && kept)
                ::usleep(200000);
            m_server = std::make_unique<testpeer::TestProgram>();
            std::string error;
            if (!m_server->Start(
                    {"dropbear", "-F", "-E", "-s", "-r", key, "-p", "127.0.0.1:" + std::to_string(m_port)},
                    &error)) {
                ADD_FAILURE() << error << " (tools/install-deps installs dropbear-bin)";
                return false;
            }
            if (WaitForListen())
                return true;
            m_server->Stop();
        }
        ADD_FAILURE() << "dropbear did not start";
        return false;
    }
    int Port() const { return m_port; }

private:
    // dropbear says nothing once it listens: the port is tried until it answers.
    bool WaitForListen() {
        for (int i = 0; i < 100; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(m_port));
            const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (ok)
                return true;
            ::usleep(50000);
        }
        return false;
    }

    testutil::TempFolder m_folder;
    std::unique_ptr<testpeer::TestProgram> m_server;
    int m_port = 0;
};

// A python peer of tools/test-peers/ run by the system's python3 (it needs Debian's packages).
class PythonPeer : public testpeer::PortProgram {
public:
    bool Start(const std::string& script, const std::vector<std::string>& args,
               std::string* error = nullptr) {
        std::vector<std::string> argv = {SystemPython(), testpeer::PeersFolder() + "/" + script};
        argv.insert(argv.end(), args.begin(), args.end());
        return StartForPort(argv, "PORT ", error);
    }

    // The peer's lines that begin with the prefix, as far as they have come.
    std::vector<std::string> Lines(const std::string& prefix, int waitMs = 300) {
        for (std::string line; ReadLine(line, waitMs);) {
        }
        std::vector<std::string> out;
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
};

} // namespace sshtest
