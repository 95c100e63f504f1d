#include "krfilesys/tests/support/smb_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "krfilesys/smb/SmbClient.h"
#include "portable/formats/ner-crypt.h"
#include "portable/tests/support/loopback_port.h"

// libsmbclient keeps the name of its log file once per context it makes (debug_set_logfile)
// and never gives the older copies back: the library's own, not a leak of the code under test.
// The stacks of the samba libraries end in talloc, the only user of which here is samba.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:debug_set_logfile\nleak:libtalloc.so\n";
}

namespace smbtest {

namespace {

constexpr const char* kSmbd = "/usr/sbin/smbd";
constexpr const char* kSmbpasswd = "/usr/bin/smbpasswd";
constexpr const char* kSmbclient = "/usr/bin/smbclient";
constexpr const char* kSmbcacls = "/usr/bin/smbcacls";
// Every run of smbclient is bounded: a server that hangs fails the test instead.
constexpr const char* kTimeout = "/usr/bin/timeout";
constexpr const char* kRpcd = "/usr/libexec/samba/samba-dcerpcd";
// Beside every worktree's tests, one samba-dcerpcd at a time may hold port 135 of the loopback.
constexpr const char* kRpcLockFile = "/tmp/korvelan-test-samba-dcerpcd.lock";

bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool Alive(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
}

// The end of a server's log, for a failure's message.
std::string Tail(const std::string& path) {
    const std::string all = testutil::ReadAll(path);
    return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

// samba-dcerpcd's endpoints take TCP ports from a range that by default lies inside the
// kernel's ephemeral range, so on a busy loopback a client socket of another test (or one of
// its TIME_WAIT remains) held the port and the endpoint failed to bind ("Failed to create
// socket on port 49152"), every start again. Its range goes above the ephemeral one; only
// one samba-dcerpcd at a time runs (the lock below), so one range serves every test.
std::string RpcPortRange() {
    int low = 32768, high = 60999;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2)
            high = 60999;
        std::fclose(f);
    }
    const int first = high < 65000 ? high + 1 : 49152;
    const int last = std::min(first + 99, 65535);
    return std::to_string(first) + "-" + std::to_string(last);
}

std::string Hex(const CStringA& raw) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < raw.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

} // namespace

SmbPeer::SmbPeer() = default;

SmbPeer::~SmbPeer() {
    Stop();
    NER::KrSetSmbClientConfig(CStringA());
}

std::string SmbPeer::SkipReason() {
    if (::geteuid() != 0)
        return "the test SMB server (smbd) runs as root: run the tests as root";
    for (const char* p : {kSmbd, kSmbpasswd, kSmbclient})
        if (::access(p, X_OK) != 0)
            return std::string("the samba packages are not installed (no ") + p + "; see tools/install-deps)";
    return std::string();
}

bool SmbPeer::Spawn(const std::vector<std::string>& argv, const std::string& logName, pid_t& pid) {
    const std::string log = m_root->Path(logName);
    std::fflush(stdout);
    std::fflush(stderr);
    pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // A group of its own: the server's children go with it at the stop. A test that dies
        // takes its server with it.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, 0);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return true;
}

void SmbPeer::StopProcess(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    // The server is only looked at, not reaped, until its group has been killed: once reaped, its
    // number may go to another process and the group's to that one's group.
    siginfo_t info{};
    bool ended = false, reaped = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            reaped = ended = errno == ECHILD;
        else if (info.si_pid == pid)
            ended = true;
        else
            ::usleep(50 * 1000);
    }
    if (!reaped) {
        // Whatever of the group is left (the server's children) goes now.
        ::kill(-pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

void SmbPeer::Stop(bool releaseLock) {
    StopProcess(m_rpcd);
    StopProcess(m_smbd);
    if (releaseLock)
        StopRpcLock();
}

void SmbPeer::StopRpcLock() {
    if (m_rpcLock >= 0) {
        ::close(m_rpcLock);
        m_rpcLock = -1;
    }
}

bool SmbPeer::Start(const PeerOptions& options, std::string& why) {
    m_root = std::make_unique<localtest::Tree>("kr-smbpeer");
    if (m_root->Path().empty()) {
        why = "no temporary folder";
        return false;
    }
    ::chmod(m_root->Path().c_str(), 0700);
    for (const char* d : {"share", "priv", "lock", "state", "cache", "pid", "ncalrpc", "client"})
        if (::mkdir(m_root->Path(d).c_str(), 0700) != 0) {
            why = std::string("cannot make ") + d;
            return false;
        }
    // samba-dcerpcd refuses a socket folder that others cannot enter.
    ::chmod(m_root->Path("share").c_str(), 0755);
    ::chmod(m_root->Path("ncalrpc").c_str(), 0755);
    m_password = "kr-" + Hex(NER::NerRandomBytes(8));
    const bool rpc = options.shareListing || options.securityDescriptors;
    m_port = testutil::FreeLoopbackPort();
    if (m_port == 0) {
        why = "no free port on 127.0.0.1";
        return false;
    }
    const std::string r = m_root->Path();
    {
        std::ofstream conf(m_root->Path("smb.conf"));
        conf << "[global]\n"
                "  workgroup = KRTEST\n"
                "  netbios name = KRTESTPEER\n"
                "  server role = standalone server\n"
                "  interfaces = 127.0.0.1 ::1\n"
                "  bind interfaces only = yes\n"
                "  smb ports = "
             << m_port << (options.securityDescriptors ? " 445" : "")
             << "\n"
                "  kernel change notify = yes\n"
                "  disable netbios = yes\n"
                "  multicast dns register = no\n"
                "  disable spoolss = yes\n"
                "  load printers = no\n"
                "  printcap name = /dev/null\n"
                "  server min protocol = SMB2\n"
                "  rpc start on demand helpers = no\n"
                "  rpc server dynamic port range = "
             << RpcPortRange()
             << "\n"
                "  private dir = "
             << r << "/priv\n  lock directory = " << r << "/lock\n  state directory = " << r
             << "/state\n  cache directory = " << r << "/cache\n  pid directory = " << r
             << "/pid\n  ncalrpc dir = " << r << "/ncalrpc\n  log file = " << r
             << "/smbd.log\n  passdb backend = tdbsam:" << r
             << "/priv/passdb.tdb\n"
                "  create mask = 0644\n"
                "[data]\n  path = "
             << r << "/share\n  read only = no\n  comment = the test share\n"
             << "[hidden$]\n  path = " << r << "/share\n  read only = yes\n"
             << options.extraShares;
    }
    {
        // The client side: the same private folders, SMB2 and later, no NetBIOS name lookups.
        std::ofstream conf(m_root->Path("client.conf"));
        conf << "[global]\n  workgroup = KRTEST\n  client min protocol = SMB2\n  disable netbios = yes\n"
                "  name resolve order = host\n  private dir = "
             << r << "/client\n  lock directory = " << r << "/client\n  state directory = " << r
             << "/client\n  cache directory = " << r << "/client\n  log file = " << r << "/client.log\n";
    }
    {
        std::ofstream auth(m_root->Path("auth"));
        auth << "username = " << m_user << "\npassword = " << m_password << "\ndomain = KRTEST\n";
    }
    ::chmod(m_root->Path("auth").c_str(), 0600);
    // The password goes to smbpasswd on its standard input, twice.
    {
        const std::string input = m_root->Path("pw");
        {
            std::ofstream pw(input);
            pw << m_password << "\n" << m_password << "\n";
        }
        ::chmod(input.c_str(), 0600);
        pid_t pid = -1;
        std::fflush(stdout);
        pid = ::fork();
        if (pid == 0) {
            const int in = ::open(input.c_str(), O_RDONLY);
            const int out = ::open(m_root->Path("smbpasswd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0)
                ::_exit(126);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            const std::string conf = m_root->Path("smb.conf");
            ::execl(kSmbpasswd, kSmbpasswd, "-c", conf.c_str(), "-s", "-a", m_user.c_str(), nullptr);
            ::_exit(127);
        }
        if (platformtest::WaitChild(pid) != 0) {
            why = "smbpasswd failed: " + testutil::ReadAll(m_root->Path("smbpasswd.log"));
            return false;
        }
        ::unlink(input.c_str());
    }
    if (rpc) {
        m_rpcLock = ::open(kRpcLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_rpcLock < 0) {
            why = std::string("cannot open ") + kRpcLockFile + ": " + std::strerror(errno);
            return false;
        }
        // Bounded: a test that holds it runs for seconds.
        bool locked = false;
        for (int i = 0; i < 1200 && !locked; ++i) {
            locked = ::flock(m_rpcLock, LOCK_EX | LOCK_NB) == 0;
            if (!locked)
                ::usleep(100 * 1000);
        }
        if (!locked) {
            why = "another test held samba-dcerpcd's lock for two minutes";
            return false;
        }
        // The descriptors' look-ups go to whatever answers on the standard port.
        if (options.securityDescriptors && Listening(445)) {
            why = "port 445 of 127.0.0.1 is taken by another program";
            return false;
        }
        if (::access(kRpcd, X_OK) != 0) {
            why = std::string("no ") + kRpcd;
            return false;
        }
    }
    // A server that came up wedged (seen once on a loaded machine: every share listing hung) is
    // started afresh; every wait is bounded, so a peer that never serves fails in minutes.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (StartServers(rpc, options.securityDescriptors, why))
            break;
        Stop(false);
        if (attempt == 3) {
            StopRpcLock();
            return false;
        }
        // Whatever the wedged servers left in their run-time folders (locks, sockets, caches)
        // goes with them; the accounts and the share stay.
        for (const char* d : {"lock", "pid", "ncalrpc", "cache", "state"}) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(m_root->Path(d), ec))
                std::filesystem::remove_all(entry.path(), ec);
        }
    }
    NER::KrSetSmbClientConfig(CStringA(m_root->Path("client.conf").c_str()));
    return true;
}

bool SmbPeer::StartServers(bool rpc, bool descriptors, std::string& why) {
    if (rpc && !Spawn({kRpcd, "-F", "--no-process-group", "--libexec-rpcds", "-s", m_root->Path("smb.conf"),
                       "-d", "1"},
                      "rpcd.out", m_rpcd)) {
        why = "cannot start samba-dcerpcd";
        return false;
    }
    if (!Spawn({kSmbd, "-F", "--no-process-group", "-s", m_root->Path("smb.conf"), "-d", "1"}, "smbd.out",
               m_smbd)) {
        why = "cannot start smbd";
        return false;
    }
    // Ready when it answers on its port; bounded, a server that does not come up fails the test.
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
        if (!Alive(m_smbd))
            break;
        up = Listening(m_port);
        if (!up)
            ::usleep(50 * 1000);
    }
    if (!up) {
        why = "smbd did not come up: " + testutil::ReadAll(m_root->Path("smbd.out")) +
              "; smbd.log: " + Tail(m_root->Path("smbd.log"));
        return false;
    }
    if (!rpc)
        return true;
    // The share list comes from samba-dcerpcd: ready when smbclient sees the share in it. At most
    // forty seconds, each listing at most ten.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Alive(m_rpcd)) {
            why = "samba-dcerpcd ended: " + testutil::ReadAll(m_root->Path("rpcd.out")) +
                  "; smbd.log: " + Tail(m_root->Path("smbd.log"));
            return false;
        }
        const localtest::ToolResult res =
            localtest::Tool({kTimeout, "10", kSmbclient, "-s", m_root->Path("client.conf"), "-p",
                             std::to_string(m_port), "-A", m_root->Path("auth"), "-g", "--list=127.0.0.1"});
        if (res.out.find("Disk|data|") != std::string::npos)
            break;
        ::usleep(200 * 1000);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
        why = "samba-dcerpcd did not serve the share list: " + testutil::ReadAll(m_root->Path("rpcd.out")) +
              "; smbd.log: " + Tail(m_root->Path("smbd.log"));
        return false;
    }
    if (!descriptors)
        return true;
    // Descriptors need the LSA look-up service, another helper of samba-dcerpcd that starts on
    // its first request and, on a loaded machine, can outlast a client's wait: ready when
    // smbcacls reads the share root's descriptor over the standard port, as libsmbclient does.
    const auto lsaDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string last;
    while (std::chrono::steady_clock::now() < lsaDeadline) {
        if (!Alive(m_rpcd) || !Alive(m_smbd))
            break;
        const localtest::ToolResult res = localtest::Tool(
            {kTimeout, "20", kSmbcacls, "-s", m_root->Path("client.conf"), "-A",
             m_root->Path("auth"), "//127.0.0.1/data", "/"});
        if (res.exitCode == 0 && res.out.find("OWNER:") != std::string::npos)
            return true;
        last = res.out;
        ::usleep(200 * 1000);
    }
    why = "samba-dcerpcd did not serve descriptors: " + last + "; rpcd.out: " +
          testutil::ReadAll(m_root->Path("rpcd.out")) + "; smbd.log: " + Tail(m_root->Path("smbd.log"));
    return false;
}

CStringW SmbPeer::Url(const std::string& rel) const {
    return localtest::W("smb://127.0.0.1:" + std::to_string(m_port) + "/data" + rel);
}

NER::KrConnectInfo SmbPeer::Conn(const CStringW& url, const char* password) const {
    NER::KrConnectInfo conn;
    conn.m_sUrl = url;
    conn.m_sUserID = localtest::W(m_user);
    conn.SetPasswordPlain(localtest::W(password != nullptr ? std::string(password) : m_password));
    return conn;
}

localtest::ToolResult SmbPeer::Client(const std::string& commands) const {
    return localtest::Tool({kTimeout, "30", kSmbclient, "-s", m_root->Path("client.conf"), "-p",
                            std::to_string(m_port), "-A", m_root->Path("auth"), "//127.0.0.1/data", "-c",
                            commands});
}

} // namespace smbtest
