// The Debian FTP servers of the tests, each started by the test on a free port of 127.0.0.1 with
// its own configuration in the test's folder and stopped with it. The served folder is
// <folder>/root, its writable side folder <folder>/root/side.
//
// VsftpdPeer: vsftpd in the foreground with an anonymous login that may write (the test runs as
// root; vsftpd serves as its "ftp" user), LIST only (vsftpd offers no MLSD), optionally with TLS
// required on both connections, explicit or implicit, and require_ssl_reuse: a data connection
// that does not resume the control connection's TLS session is refused. Its LIST shows names
// that begin with "." (force_dot_files): a server that hides them needs the side's UseLISTla.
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

struct VsftpdOptions {
    std::string cert; // PEM certificate and key: TLS required on both connections
    std::string key;
    bool implicit = false;
};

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
        m_port = httptest::FreePort();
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

} // namespace ftptest
