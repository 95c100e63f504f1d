// The Debian FTP servers of the tests, each started by the test on a free port of 127.0.0.1 with
// its own configuration in the test's folder and stopped with it. The served folder is
// <folder>/root, its writable side folder <folder>/root/side.
//
// VsftpdPeer: vsftpd in the foreground with an anonymous login that may write (the test runs as
// root; vsftpd serves as its "ftp" user), LIST only (vsftpd offers no MLSD), optionally with TLS
// required on both connections, explicit or implicit, and require_ssl_reuse: a data connection
// that does not resume the control connection's TLS session is refused. Its LIST shows names
// that begin with "." (force_dot_files): a server that hides them needs the side's UseLISTla.
//
// ProftpdPeer and PureFtpdPeer: Debian's proftpd (mod_tls loaded) and pure-ftpd, which cannot be
// installed beside vsftpd, run from the folder tools/test-peers/ftp-servers.sh unpacks them into.
// Both log in one user of their own password file, served as the system's "ftp" user and rooted
// in <folder>/root: proftpd with MLSD, MLST and MFMT, TLS explicit or implicit with its default
// demand that data connections resume the control connection's session; pure-ftpd with MLSD
// and explicit TLS (it has no implicit mode).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/test_peer.h"

namespace ftptest {

inline bool WaitForPort(int port, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 50) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<uint16_t>(port));
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct ServerOptions {
    std::string cert; // PEM certificate and key: TLS required on both connections
    std::string key;
    bool implicit = false;
};
using VsftpdOptions = ServerOptions;

class VsftpdPeer {
public:
    static bool Available() {
        struct stat st;
        return ::stat("/usr/sbin/vsftpd", &st) == 0 && ::getpwnam("ftp") != nullptr;
    }

    // The folder holds root/side and the configuration; false with why.
    bool Start(const std::string& folder, const VsftpdOptions& options, std::string* why) {
        const passwd* ftp = ::getpwnam("ftp");
        if (ftp == nullptr) {
            *why = "no ftp user (tools/install-deps installs vsftpd)";
            return false;
        }
        const std::string root = folder + "/root";
        ::mkdir(folder.c_str(), 0755);
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/side").c_str(), 0755);
        if (::chown((root + "/side").c_str(), ftp->pw_uid, ftp->pw_gid) != 0) {
            *why = "cannot give the side folder to the ftp user";
            return false;
        }
        ::mkdir((folder + "/empty").c_str(), 0755);
        m_port = testutil::FreeLoopbackPort();
        const std::string conf = folder + "/vsftpd.conf";
        std::ofstream f(conf);
        f << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_port
          << "\nbackground=NO\nrun_as_launching_user=NO\nanonymous_enable=YES\nlocal_enable=NO\n"
             "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
             "anon_other_write_enable=YES\nanon_umask=022\nno_anon_password=YES\nanon_root="
          << root << "\nsecure_chroot_dir=" << folder
          << "/empty\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
             "pasv_enable=YES\npasv_address=127.0.0.1\nport_enable=YES\nconnect_from_port_20=NO\n"
             "xferlog_enable=NO\nvsftpd_log_file="
          << folder << "/vsftpd.log\ndual_log_enable=NO\nuse_localtime=NO\nmdtm_write=YES\n"
          << "pam_service_name=vsftpd\ntcp_wrappers=NO\nforce_dot_files=YES\n";
        if (!options.cert.empty()) {
            f << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_data_ssl=YES\nforce_anon_logins_ssl=YES\n"
                 "require_ssl_reuse=YES\nssl_ciphers=HIGH\nrsa_cert_file="
              << options.cert << "\nrsa_private_key_file=" << options.key << "\n";
            if (options.implicit)
                f << "implicit_ssl=YES\n";
        }
        f.close();
        if (!m_program.Start({"/usr/sbin/vsftpd", conf}, why))
            return false;
        if (!WaitForPort(m_port)) {
            *why = "vsftpd did not listen: " + m_program.Output();
            return false;
        }
        return true;
    }

    int Port() const { return m_port; }

private:
    int m_port = 0;
    testpeer::TestProgram m_program;
};

// The user the Debian servers log in, and its password's SHA-512 crypt form.
constexpr const char* kServerUser = "alice";
constexpr const char* kServerPassword = "Ftp-Pw-5531";
constexpr const char* kServerPasswordHash =
    "$6$krtestsalt$knIDhjbM15f1B4QLaUQuuONZM2x4UaGqaVzTW3NfQYVxLZFw.l3RP06lMHPW8QEk8QYAfuqPc52eoH12kf1fo1";

inline std::string UnpackedServers() { return testpeer::PeersFolder() + "/ftp-servers"; }

// Makes <folder>/root and <folder>/root/side, the side given to the ftp user; false with why.
inline bool MakeServedFolder(const std::string& folder, const passwd** ftp, std::string* why) {
    *ftp = ::getpwnam("ftp");
    if (*ftp == nullptr) {
        *why = "no ftp user (tools/install-deps installs vsftpd, which makes it)";
        return false;
    }
    // proftpd looks up the user's home as that user: the test's folder (made 0700) must let it pass.
    const std::string parent = folder.substr(0, folder.rfind('/'));
    if (!parent.empty())
        ::chmod(parent.c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/root").c_str(), 0755);
    ::mkdir((folder + "/root/side").c_str(), 0755);
    if (::chown((folder + "/root/side").c_str(), (*ftp)->pw_uid, (*ftp)->pw_gid) != 0) {
        *why = "cannot give the side folder to the ftp user";
        return false;
    }
    return true;
}

class ProftpdPeer {
public:
    static std::string Program() { return UnpackedServers() + "/usr/sbin/proftpd"; }
    static bool Available() {
        struct stat st;
        return ::stat(Program().c_str(), &st) == 0 && ::getpwnam("ftp") != nullptr;
    }

    bool Start(const std::string& folder, const ServerOptions& options, std::string* why) {
        const passwd* ftp = nullptr;
        if (!MakeServedFolder(folder, &ftp, why))
            return false;
        const std::string users = folder + "/users", groups = folder + "/groups";
        {
            std::ofstream u(users);
            u << kServerUser << ":" << kServerPasswordHash << ":" << ftp->pw_uid << ":" << ftp->pw_gid
              << "::" << folder << "/root:/bin/false\n";
            std::ofstream g(groups);
            g << "ftp:x:" << ftp->pw_gid << ":\n";
        }
        // proftpd refuses password files others can read.
        ::chmod(users.c_str(), 0600);
        ::chmod(groups.c_str(), 0600);
        m_port = testutil::FreeLoopbackPort();
        const std::string conf = folder + "/proftpd.conf";
        std::ofstream f(conf);
        f << "ServerType standalone\nServerName \"kr-test\"\nDefaultAddress 127.0.0.1\nPort " << m_port
          << "\nUseIPv6 off\nUser ftp\nGroup ftp\nModulePath " << UnpackedServers()
          << "/usr/lib/proftpd\nLoadModule mod_tls.c\nPidFile " << folder << "/proftpd.pid\nScoreboardFile "
          << folder << "/proftpd.scoreboard\nDelayTable none\nWtmpLog off\nUseReverseDNS off\n"
          << "AuthOrder mod_auth_file.c\nAuthUserFile " << users << "\nAuthGroupFile " << groups
          << "\nRequireValidShell off\nDefaultRoot ~\nUmask 022\nAllowOverwrite on\nTransferLog none\n"
          << "ShowSymlinks on\nListOptions -a\nSystemLog " << folder << "/proftpd.log\n";
        if (!options.cert.empty()) {
            f << "TLSEngine on\nTLSRequired on\nTLSProtocol TLSv1.2 TLSv1.3\nTLSVerifyClient off\n"
              << "TLSRSACertificateFile " << options.cert << "\nTLSRSACertificateKeyFile " << options.key
              << "\nTLSLog " << folder << "/tls.log\n";
            if (options.implicit)
                f << "TLSOptions UseImplicitSSL\n";
        }
        f.close();
        if (!m_program.Start({Program(), "-n", "-q", "-c", conf}, why))
            return false;
        if (!WaitForPort(m_port)) {
            *why = "proftpd did not listen: " + m_program.Output();
            return false;
        }
        return true;
    }

    int Port() const { return m_port; }

private:
    int m_port = 0;
    testpeer::TestProgram m_program;
};

class PureFtpdPeer {
public:
    static std::string Program() { return UnpackedServers() + "/usr/sbin/pure-ftpd"; }
    static bool Available() {
        struct stat st;
        return ::stat(Program().c_str(), &st) == 0 && ::getpwnam("ftp") != nullptr;
    }

    // Implicit TLS is not among pure-ftpd's modes: options.implicit is not read.
    bool Start(const std::string& folder, const ServerOptions& options, std::string* why) {
        const passwd* ftp = nullptr;
        if (!MakeServedFolder(folder, &ftp, why))
            return false;
        const std::string users = folder + "/users", db = folder + "/users.pdb";
        {
            // The "/./" ends the user's home at the folder it is shut into.
            std::ofstream u(users);
            u << kServerUser << ":" << kServerPasswordHash << ":" << ftp->pw_uid << ":" << ftp->pw_gid
              << "::" << folder << "/root/./::::::::::::\n";
        }
        {
            testpeer::TestProgram mkdb;
            if (!mkdb.Start({UnpackedServers() + "/usr/bin/pure-pw", "mkdb", db, "-f", users}, why))
                return false;
            if (mkdb.Wait(10000) != 0) {
                *why = "pure-pw mkdb failed: " + mkdb.Output();
                return false;
            }
        }
        m_port = testutil::FreeLoopbackPort();
        std::vector<std::string> argv = {Program(), "-S", "127.0.0.1," + std::to_string(m_port),
                                         "-l", "puredb:" + db, "-E", "-4", "-H", "-A", "-D",
                                         "-u", "1", "-P", "127.0.0.1"};
        if (!options.cert.empty()) {
            // One file with the certificate and then its key.
            const std::string both = folder + "/server.pem";
            std::ofstream pem(both);
            std::ifstream c(options.cert), k(options.key);
            pem << c.rdbuf() << k.rdbuf();
            pem.close();
            argv.insert(argv.end(), {"-Y", "3", "-2", both});
        }
        if (!m_program.Start(argv, why))
            return false;
        if (!WaitForPort(m_port)) {
            *why = "pure-ftpd did not listen: " + m_program.Output();
            return false;
        }
        return true;
    }

    int Port() const { return m_port; }

private:
    int m_port = 0;
    testpeer::TestProgram m_program;
};

} // namespace ftptest
