#include "platform/mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace NER {

namespace {

// mountinfo writes space, tab, newline and backslash as "\ooo".
std::string UnescapeOctal(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string> SplitSpaces(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

bool IsUnderMountPoint(const std::string& path, const std::string& point) {
    if (point == "/")
        return true;
    if (path.compare(0, point.size(), point) != 0)
        return false;
    return path.size() == point.size() || path[point.size()] == '/';
}

} // namespace

void NerParseMountInfo(const std::string& text, std::vector<NerMountEntry>& mounts) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> f = SplitSpaces(text.substr(at, end - at));
        at = end + 1;
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (f.size() < 6 || dash + 2 >= f.size())
            continue;
        NerMountEntry m;
        if (std::sscanf(f[2].c_str(), "%u:%u", &m.major, &m.minor) != 2)
            continue;
        m.root = UnescapeOctal(f[3]);
        m.mountPoint = UnescapeOctal(f[4]);
        if (m.mountPoint.empty() || m.mountPoint[0] != '/')
            continue;
        m.readOnly = f[5] == "ro" || f[5].rfind("ro,", 0) == 0;
        m.fsType = f[dash + 1];
        m.source = UnescapeOctal(f[dash + 2]);
        mounts.push_back(m);
    }
}

namespace {

constexpr const char* kOwnMountInfo = "/proc/self/mountinfo";

std::atomic<int> g_ownTableReads{0};

bool ReadWhole(int fd, std::string& text, int& err) {
    text.clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            return false;
        }
        if (n == 0)
            return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// The process's own table, kept with the descriptor it was read from. The kernel marks that
// descriptor (POLLPRI) once any mount of the namespace comes, goes or changes its flags, so the
// table is read again only then: a sync connects each side several times, and every connect
// asked for the table. A forked child or a process in another mount namespace reads its own.
struct OwnTable {
    std::mutex lock;
    int fd = -1;
    pid_t pid = 0;
    dev_t nsDev = 0;
    ino_t nsIno = 0;
    std::vector<NerMountEntry> mounts;
};

OwnTable& Own() {
    static OwnTable* table = new OwnTable(); // alive for threads still asking at exit
    return *table;
}

bool NamespaceOf(dev_t& dev, ino_t& ino) {
    struct stat st;
    if (::stat("/proc/self/ns/mnt", &st) != 0)
        return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

bool ReadFile(const std::string& file, std::vector<NerMountEntry>& mounts, int& err) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    std::string text;
    const bool ok = ReadWhole(fd, text, err);
    ::close(fd);
    if (!ok)
        return false;
    NerParseMountInfo(text, mounts);
    return true;
}

bool ReadOwnTable(std::vector<NerMountEntry>& mounts, int& err) {
    OwnTable& t = Own();
    // A caller that finds the table busy reads the kernel's on its own rather than wait: the
    // child of a fork made while another thread held the lock would otherwise wait for ever.
    std::unique_lock<std::mutex> hold(t.lock, std::try_to_lock);
    if (!hold.owns_lock())
        return ReadFile(kOwnMountInfo, mounts, err);
    dev_t nsDev = 0;
    ino_t nsIno = 0;
    const bool knowNs = NamespaceOf(nsDev, nsIno);
    const pid_t pid = ::getpid();
    bool fresh = t.fd >= 0 && t.pid == pid && knowNs && nsDev == t.nsDev && nsIno == t.nsIno;
    if (fresh) {
        struct pollfd p = {t.fd, POLLPRI, 0};
        int n;
        do {
            n = ::poll(&p, 1, 0);
        } while (n < 0 && errno == EINTR);
        // Polling takes the mark, so the table read below is the one after the change.
        fresh = n == 0 || (n > 0 && (p.revents & (POLLPRI | POLLERR | POLLNVAL)) == 0);
        if (!fresh && (n < 0 || (p.revents & POLLNVAL) != 0 || ::lseek(t.fd, 0, SEEK_SET) != 0)) {
            ::close(t.fd);
            t.fd = -1;
        }
    } else if (t.fd >= 0) {
        // A forked child's copy is closed, never polled: the mark it carries is the parent's.
        ::close(t.fd);
        t.fd = -1;
    }
    if (!fresh) {
        if (t.fd < 0) {
            t.fd = ::open(kOwnMountInfo, O_RDONLY | O_CLOEXEC);
            if (t.fd < 0) {
                err = errno;
                return false;
            }
            t.pid = pid;
            t.nsDev = knowNs ? nsDev : 0;
            t.nsIno = knowNs ? nsIno : 0;
        }
        std::string text;
        if (!ReadWhole(t.fd, text, err)) {
            ::close(t.fd);
            t.fd = -1;
            return false;
        }
        g_ownTableReads.fetch_add(1, std::memory_order_relaxed);
        t.mounts.clear();
        NerParseMountInfo(text, t.mounts);
        // Without the namespace's name a later call cannot tell it is still in the same one.
        if (!knowNs) {
            ::close(t.fd);
            t.fd = -1;
        }
    }
    mounts.insert(mounts.end(), t.mounts.begin(), t.mounts.end());
    return true;
}

} // namespace

bool NerReadMountInfo(const std::string& file, std::vector<NerMountEntry>& mounts, int& err) {
    return file == kOwnMountInfo ? ReadOwnTable(mounts, err) : ReadFile(file, mounts, err);
}

int NerOwnMountTableReadsForTesting() {
    return g_ownTableReads.load(std::memory_order_relaxed);
}

std::string NerNormalAbsolutePath(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? std::string("/") : out;
}

const NerMountEntry* NerFindMountOf(const std::vector<NerMountEntry>& mounts, const std::string& normalPath) {
    const NerMountEntry* best = nullptr;
    size_t bestLength = 0;
    for (const NerMountEntry& m : mounts) {
        std::string point = NerNormalAbsolutePath(m.mountPoint);
        if (!IsUnderMountPoint(normalPath, point))
            continue;
        if (!best || point.size() >= bestLength) {
            best = &m;
            bestLength = point.size();
        }
    }
    return best;
}

std::string NerMountPointOf(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return std::string();
    std::vector<NerMountEntry> mounts;
    int err = 0;
    if (!NerReadMountInfo("/proc/self/mountinfo", mounts, err))
        return std::string();
    const NerMountEntry* m = NerFindMountOf(mounts, NerNormalAbsolutePath(path));
    return m ? NerNormalAbsolutePath(m->mountPoint) : std::string();
}

} // namespace NER
