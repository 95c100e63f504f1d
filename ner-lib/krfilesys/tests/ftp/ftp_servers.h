// The Debian FTP servers of the tests, each started by the test on a free port of 127.0.0.1 with
// its own configuration in the test's folder and stopped with it. The served folder is
// <folder>/root, its writable side folder <folder>/root/side. A start is done once the server
// itself greets on its port (vsftpd with a banner of that start), and the passive data ports
// come from the system's range (SystemPortRange).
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

#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/test_peer.h"

namespace ftptest {

// The range the system gives binds of port 0 and outgoing connections. Servers that must be
// told their port take theirs below it (testutil::FreeLoopbackPort); the passive data ports of
// the servers go in here, where a port is only ever had by a bind that gets it or fails. A data
// port below it could be taken between another test's pick of that port and its server's bind,
// and that server, ended for want of its port, would seem to listen there.
inline std::pair<int, int> SystemPortRange() {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    return {low, high};
}

// Waits until the program greets on the port with a line that begins with "220" and holds the
// banner, after a TLS handshake for a server of implicit TLS: a port that accepts proves
// nothing, since what listens there may be another's (see SystemPortRange). False with why
// when the program ended or ms passed first.
inline bool WaitForGreeting(testpeer::TestProgram& program, int port, bool bImplicitTls,
                            const std::string& banner, int ms, std::string* why) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const auto left = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
    };
    // Every wait in slices, so that a program that ends meanwhile is seen at once.
    const auto waitFor = [&](int fd, short events) {
        while (left() > 0 && !program.Ended()) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, std::min(100, std::max(left(), 1))) > 0)
                return true;
        }
        return false;
    };
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(
        bImplicitTls ? SSL_CTX_new(TLS_client_method()) : nullptr, SSL_CTX_free);
    std::string heard;
    while (left() > 0) {
        if (program.Ended()) {
            *why = "it ended with code " + std::to_string(program.Stop()) + " (its port " +
                   std::to_string(port) + " taken?)" + (heard.empty() ? "" : "; the port answered: " + heard);
            return false;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<uint16_t>(port));
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string line;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            std::unique_ptr<SSL, decltype(&SSL_free)> ssl(ctx ? SSL_new(ctx.get()) : nullptr, SSL_free);
            if (ssl)
                SSL_set_fd(ssl.get(), fd);
            for (bool shaken = !ssl; line.find('\n') == std::string::npos;) {
                char buffer[512];
                const int n = !ssl     ? static_cast<int>(::recv(fd, buffer, sizeof buffer, 0))
                              : shaken ? SSL_read(ssl.get(), buffer, sizeof buffer)
                                       : SSL_connect(ssl.get());
                if (n > 0 && !shaken) {
                    shaken = true;
                    continue;
                }
                if (n > 0) {
                    line.append(buffer, static_cast<size_t>(n));
                    continue;
                }
                const int err =
                    ssl ? SSL_get_error(ssl.get(), n) : (n < 0 && errno == EAGAIN ? SSL_ERROR_WANT_READ : -1);
                if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) ||
                    !waitFor(fd, err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN))
                    break;
            }
        }
        ::close(fd);
        const std::string first = line.substr(0, line.find_first_of("\r\n"));
        if (first.rfind("220", 0) == 0 && first.find(banner) != std::string::npos)
            return true;
        if (!line.empty())
            heard = first;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *why = "no greeting on port " + std::to_string(port) + " within " + std::to_string(ms) + " ms" +
           (heard.empty() ? "" : "; the port answered: " + heard);
    return false;
}

// Starts a server on a free port, the argv of each try made for its port, until it greets with
// the banner; a try whose port was taken before the server could bind it ends, and the next
// takes another port. firstPort, when not 0, is the port of the first try.
inline bool StartOnFreePort(testpeer::TestProgram& program, const std::string& what,
                            const std::function<std::vector<std::string>(int port)>& argvFor,
                            bool bImplicitTls, const std::string& banner, int firstPort, int& port,
                            std::string* why) {
    std::string last;
    for (int attempt = 0; attempt < 4; ++attempt) {
        port = attempt == 0 && firstPort != 0 ? firstPort : testutil::FreeLoopbackPort();
        if (!program.Start(argvFor(port), why))
            return false;
        if (WaitForGreeting(program, port, bImplicitTls, banner, 15000, &last))
            return true;
        program.Stop();
    }
    *why = what + " did not start: " + last;
    return false;
}

struct ServerOptions {
    std::string cert; // PEM certificate and key: TLS required on both connections
    std::string key;
    bool implicit = false;
    int firstPort = 0; // the port of the first start, for a test of a port taken meanwhile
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
        const std::string conf = folder + "/vsftpd.conf";
        const std::pair<int, int> dataPorts = SystemPortRange();
        // The greeting names this start, so that the wait knows it from any other server's.
        static int s_starts = 0;
        const std::string banner =
            "kr-test vsftpd " + std::to_string(::getpid()) + "." + std::to_string(++s_starts);
        const auto argvFor = [&](int port) {
            std::ofstream f(conf);
            f << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
              << "\nbackground=NO\nrun_as_launching_user=NO\nanonymous_enable=YES\nlocal_enable=NO\n"
                 "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                 "anon_other_write_enable=YES\nanon_umask=022\nno_anon_password=YES\nanon_root="
              << root << "\nsecure_chroot_dir=" << folder
              << "/empty\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                 "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port="
              << dataPorts.first << "\npasv_max_port=" << dataPorts.second
              << "\nport_enable=YES\nconnect_from_port_20=NO\n"
                 "xferlog_enable=NO\nvsftpd_log_file="
              << folder << "/vsftpd.log\ndual_log_enable=NO\nuse_localtime=NO\nmdtm_write=YES\n"
              << "pam_service_name=vsftpd\ntcp_wrappers=NO\nforce_dot_files=YES\nftpd_banner=" << banner
              << "\n";
            if (!options.cert.empty()) {
                f << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_data_ssl=YES\nforce_anon_logins_ssl="
                     "YES\n"
                     "require_ssl_reuse=YES\nssl_ciphers=HIGH\nrsa_cert_file="
                  << options.cert << "\nrsa_private_key_file=" << options.key << "\n";
                if (options.implicit)
                    f << "implicit_ssl=YES\n";
            }
            return std::vector<std::string>{"/usr/sbin/vsftpd", conf};
        };
        return StartOnFreePort(m_program, "vsftpd", argvFor, !options.cert.empty() && options.implicit,
                               banner, options.firstPort, m_port, why);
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

inline std::string UnpackedServers() {
    return testpeer::PeersFolder() + "/ftp-servers";
}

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
        const std::string conf = folder + "/proftpd.conf";
        // Its passive data ports are the system's choice already (see SystemPortRange). Bound
        // tight to the loopback: without it proftpd listens on every address of the machine.
        const auto argvFor = [&](int port) {
            std::ofstream f(conf);
            f << "ServerType standalone\nServerName \"kr-test\"\nDefaultAddress 127.0.0.1\nSocketBindTight on\nPort " << port
              << "\nUseIPv6 off\nUser ftp\nGroup ftp\nModulePath " << UnpackedServers()
              << "/usr/lib/proftpd\nLoadModule mod_tls.c\nPidFile " << folder
              << "/proftpd.pid\nScoreboardFile " << folder
              << "/proftpd.scoreboard\nDelayTable none\nWtmpLog off\nUseReverseDNS off\n"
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
            return std::vector<std::string>{Program(), "-n", "-q", "-c", conf};
        };
        return StartOnFreePort(m_program, "proftpd", argvFor, !options.cert.empty() && options.implicit, "",
                               options.firstPort, m_port, why);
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
        const std::pair<int, int> dataPorts = SystemPortRange();
        std::vector<std::string> flags = {"-l",
                                          "puredb:" + db,
                                          "-E",
                                          "-4",
                                          "-H",
                                          "-A",
                                          "-D",
                                          "-u",
                                          "1",
                                          "-P",
                                          "127.0.0.1",
                                          "-p",
                                          std::to_string(dataPorts.first) + ":" +
                                              std::to_string(dataPorts.second)};
        if (!options.cert.empty()) {
            // One file with the certificate and then its key.
            const std::string both = folder + "/server.pem";
            std::ofstream pem(both);
            std::ifstream c(options.cert), k(options.key);
            pem << c.rdbuf() << k.rdbuf();
            pem.close();
            flags.insert(flags.end(), {"-Y", "3", "-2", both});
        }
        const auto argvFor = [&](int port) {
            std::vector<std::string> argv = {Program(), "-S", "127.0.0.1," + std::to_string(port)};
            argv.insert(argv.end(), flags.begin(), flags.end());
            return argv;
        };
        return StartOnFreePort(m_program, "pure-ftpd", argvFor, false, "", options.firstPort, m_port, why);
    }

    int Port() const { return m_port; }

private:
    int m_port = 0;
    testpeer::TestProgram m_program;
};

} // namespace ftptest
