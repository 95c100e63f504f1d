#include "kr-server/core/local-socket.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

bool Fail(DWORD kind, const char* what, int err, DWORD& eErr, CStringW& sErr) {
    eErr = kind;
    std::string text = what;
    if (err != 0) {
        text += ": ";
        text += ::strerror(err);
    }
    sErr = NerUtf8ToWide(text.c_str());
    return false;
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

std::atomic<unsigned> g_nextTemporary{0};

} // namespace

bool KrListenLocalSocket(const std::string& folder, int& fd, DWORD& eErr, CStringW& sErr) {
    fd = -1;
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0)
        return Fail(errno == ELOOP || errno == ENOTDIR ? kNerErrKindAccess : kNerErrKindGeneral,
                    "Cannot open the local socket's folder", errno, eErr, sErr);
    struct stat st {};
    if (::fstat(dir.Get(), &st) != 0)
        return Fail(kNerErrKindGeneral, "Cannot read the local socket's folder", errno, eErr, sErr);
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Fail(kNerErrKindAccess, "The local socket's folder is open to others' writes", 0, eErr, sErr);
    // Others must pass through the folder to reach the socket; they still cannot list it.
    const mode_t traversable = (st.st_mode & 07777) | S_IXGRP | S_IXOTH;
    if (traversable != (st.st_mode & 07777) && ::fchmod(dir.Get(), traversable) != 0)
        return Fail(kNerErrKindGeneral, "Cannot open the local socket's folder to others", errno, eErr, sErr);

    char temporary[64];
    std::snprintf(temporary, sizeof temporary, ".%s.%d.%u", kKrLocalSocketName, static_cast<int>(::getpid()),
                  g_nextTemporary.fetch_add(1));
    // Bound through the descriptor, so the folder's path is not resolved a second time.
    char bindPath[sizeof(sockaddr_un::sun_path)];
    int n = std::snprintf(bindPath, sizeof bindPath, "/proc/self/fd/%d/%s", dir.Get(), temporary);
    if (n < 0 || static_cast<size_t>(n) >= sizeof bindPath)
        return Fail(kNerErrKindGeneral, "The local socket's name is too long", 0, eErr, sErr);
    // A temporary left by an earlier process of the same pid is ours to remove, and only if it is
    // a socket.
    struct stat left {};
    if (::fstatat(dir.Get(), temporary, &left, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(left.st_mode))
        ::unlinkat(dir.Get(), temporary, 0);

    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.Get() < 0)
        return Fail(kNerErrKindGeneral, "Cannot make the local socket", errno, eErr, sErr);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, bindPath, static_cast<size_t>(n) + 1);
    if (::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return Fail(kNerErrKindGeneral, "Cannot bind the local socket", errno, eErr, sErr);
    // The name was made a moment ago in a folder only this user writes: nothing can have put a
    // link in its place.
    if (::fchmodat(dir.Get(), temporary, 0666, 0) != 0 || ::listen(sock.Get(), 64) != 0 ||
        ::renameat(dir.Get(), temporary, dir.Get(), kKrLocalSocketName) != 0) {
        int err = errno;
        ::unlinkat(dir.Get(), temporary, 0);
        return Fail(kNerErrKindGeneral, "Cannot put the local socket in place", err, eErr, sErr);
    }
    fd = sock.Release();
    return true;
}

bool KrReadLocalPeer(int fd, KrLocalPeer& peer, DWORD& eErr, CStringW& sErr) {
    ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return Fail(kNerErrKindAccess, "Cannot learn who connected to the local socket", errno, eErr, sErr);
    std::vector<gid_t> groups(16);
    for (;;) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            break;
        }
        // The kernel says how much room the list needs.
        if (errno != ERANGE || size <= groups.size() * sizeof(gid_t))
            return Fail(kNerErrKindAccess, "Cannot learn the groups of who connected to the local socket", errno,
                        eErr, sErr);
        groups.resize(size / sizeof(gid_t));
    }
    peer.m_pid = cred.pid;
    peer.m_uid = cred.uid;
    peer.m_gid = cred.gid;
    peer.m_groups = std::move(groups);
    return true;
}

bool KrLocalPeerInElevationGroup(const KrLocalPeer& peer, const CStringA& sGroup) {
    if (sGroup.IsEmpty())
        return false;
    group entry {};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    for (;;) {
        int rc = ::getgrnam_r(sGroup.GetString(), &entry, buffer.data(), buffer.size(), &found);
        if (rc != ERANGE)
            break;
        if (buffer.size() >= (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr)
        return false;
    const gid_t gid = found->gr_gid;
    return peer.m_gid == gid || std::find(peer.m_groups.begin(), peer.m_groups.end(), gid) != peer.m_groups.end();
}

} // namespace NER
