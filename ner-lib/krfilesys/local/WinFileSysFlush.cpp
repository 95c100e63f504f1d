// The shared flush of copies written unsynced to temporary names (see WinFileSys.h): what a
// batch of copies wrote reaches the disk in one call per volume before any of them is renamed to
// its final name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <thread>

#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/local/WinFileSysInternal.h"
#include "platform/atomicfile.h"

namespace NER {

namespace {

std::atomic<KrLocalFlushHook> g_flushHook{nullptr};
std::atomic<void*> g_flushContext{nullptr};
std::atomic<KrLocalFlushRunHook> g_runHook{nullptr};
std::atomic<void*> g_runContext{nullptr};

// An fdatasync of a network volume's file waits for the server: a few run at once.
constexpr size_t kParallelFileFlushes = 8;

constexpr const char16_t* kFlushFailed = u"Cannot flush the copies to the disk: ";

} // namespace

void KrSetLocalFlushHookForTesting(KrLocalFlushHook hook, void* context) {
    g_flushContext = context;
    g_flushHook = hook;
}

void KrSetLocalFlushRunHookForTesting(KrLocalFlushRunHook hook, void* context) {
    g_runContext = context;
    g_runHook = hook;
}

KrLocalFlush::~KrLocalFlush() {
    Wait();
}

int KrLocalFlush::Wait() {
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
    for (int fd : m_folderFds)
        ::close(fd);
    m_folderFds.clear();
    return m_err;
}

void KrLocalFlush::Run() {
    if (KrLocalFlushRunHook hook = g_runHook.load())
        hook(g_runContext.load());
    if (!m_bEachFile) {
        for (int fd : m_fds) {
            if (::syncfs(fd) != 0 && m_err == 0)
                m_err = errno;
        }
        return;
    }
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    auto flushSome = [&] {
        for (size_t i = next++; i < m_fds.size(); i = next++) {
            int expected = 0;
            if (::fdatasync(m_fds[i]) != 0)
                failed.compare_exchange_strong(expected, errno);
        }
    };
    std::vector<std::thread> helpers;
    const size_t n = std::min(kParallelFileFlushes, m_fds.size());
    for (size_t i = 1; i < n; ++i)
        helpers.emplace_back(flushSome);
    flushSome();
    for (std::thread& t : helpers)
        t.join();
    if (m_err == 0)
        m_err = failed.load();
    // The names are in place all the same: a folder that cannot be synced fails nothing.
    for (int fd : m_folderFds)
        ::fsync(fd);
}

std::unique_ptr<KrLocalFlush> WinFileSys::StartFlush(const std::vector<CStringW>& files, DWORD& eErr,
                                                     CStringW& sErr, const std::vector<int>& unnamed,
                                                     size_t nUnnamedCopies, const std::vector<CStringW>& folders) {
    auto flush = std::make_unique<KrLocalFlush>();
    if (files.empty() && unnamed.empty() && folders.empty())
        return flush;
    if (KrLocalFlushHook hook = g_flushHook.load()) {
        // A refused flush is the flush's own failure, reported when it is waited for.
        if ((flush->m_err =
                 hook(files.size() + std::max(nUnnamedCopies, unnamed.size()), g_flushContext.load())) != 0)
            return flush;
    }
    auto fail = [&](int err) {
        Fail(err, kFlushFailed, eErr, sErr);
        return std::unique_ptr<KrLocalFlush>();
    };
    flush->m_bEachFile = m_bNetworkVolume;
    // The flush holds descriptors of its own: the unnamed files stay their copies' until placed.
    std::set<dev_t> volumes;
    for (int fd : unnamed) {
        struct stat st {};
        if (!m_bNetworkVolume && (::fstat(fd, &st) != 0 || !volumes.insert(st.st_dev).second))
            continue;
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0)
            return fail(errno);
        flush->m_fds.push_back(own);
    }
    if (m_bNetworkVolume) {
        // No volume-wide flush reaches the server's disk: each file is synced on its own.
        flush->m_fds.reserve(files.size());
        for (const CStringW& file : files) {
            CStringW local;
            CKrLocalItem item;
            if (!ToLocalPath(file, true, true, local, eErr, sErr) || !OpenLocal(local, item, u"", eErr, sErr))
                return nullptr;
            const int fd = item.OpenItem(O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
            if (fd < 0)
                return fail(errno);
            flush->m_fds.push_back(fd);
        }
    } else {
        // One syncfs per volume: the folders of the files are few (mostly the state folder), and
        // each is looked at once.
        std::set<std::u16string> folders;
        for (const CStringW& file : files) {
            const int slash = file.ReverseFind(u'/');
            const CStringW folder = slash > 0 ? file.Left(slash) : CStringW(u"/");
            if (!folders.insert(std::u16string(folder.GetString())).second)
                continue;
            CStringW local;
            CKrLocalItem item;
            // The file's item gives its folder's handle, opened beneath the root.
            if (!ToLocalPath(file, true, true, local, eErr, sErr) || !OpenLocal(local, item, u"", eErr, sErr))
                return nullptr;
            // syncfs refuses an O_PATH handle.
            const int fd = ::openat(item.ParentFd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                return fail(errno);
            struct stat st {};
            if (::fstat(fd, &st) != 0) {
                const int err = errno;
                ::close(fd);
                return fail(err);
            }
            if (volumes.insert(st.st_dev).second)
                flush->m_fds.push_back(fd);
            else
                ::close(fd);
        }
    }
    for (const CStringW& folder : folders) {
        CStringW local, s;
        DWORD e = 0;
        CKrLocalItem item;
        if (!ToLocalPath(folder, true, true, local, e, s) || !OpenLocal(local, item, u"", e, s))
            continue;
        const int fd = item.OpenItem(O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0)
            continue;
        struct stat st {};
        if (m_bNetworkVolume)
            flush->m_folderFds.push_back(fd);
        else if (::fstat(fd, &st) == 0 && volumes.insert(st.st_dev).second)
            flush->m_fds.push_back(fd);
        else
            ::close(fd);
    }
    KrLocalFlush* running = flush.get();
    flush->m_bStarted = true;
    flush->m_thread = std::thread([running] {
        running->Run();
        running->m_bDone = true;
    });
    return flush;
}

bool WinFileSys::FinishFlush(KrLocalFlush& flush, DWORD& eErr, CStringW& sErr) {
    const int err = flush.Wait();
    return err == 0 || Fail(err, kFlushFailed, eErr, sErr);
}

bool WinFileSys::FlushWritten(const std::vector<CStringW>& files, DWORD& eErr, CStringW& sErr) {
    std::unique_ptr<KrLocalFlush> flush = StartFlush(files, eErr, sErr);
    return flush != nullptr && FinishFlush(*flush, eErr, sErr);
}

int WinFileSys::OpenVolumeForFlush() {
    if (m_bNetworkVolume || !m_root.IsOpen())
        return -1;
    // syncfs refuses an O_PATH handle: the root's folder is opened again through its own.
    return ::openat(m_root.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void WinFileSys::KrChangedItems::Clear() {
    for (int fd : files)
        ::close(fd);
    for (int fd : folders)
        ::close(fd);
    files.clear();
    folders.clear();
    nSteps = 0;
    nNotedSteps = 0;
    nSmallCloses = 0;
    nLargeCloses = 0;
}

void WinFileSys::NoteChanged(int fileFd, int parentFd, int otherParentFd, bool bEvenCounting) {
    if (m_pChanged == nullptr)
        return;
    if (m_pChanged->bCountOnly && !bEvenCounting) {
        ++m_pChanged->nSteps;
        return;
    }
    // Descriptors of the flush's own: the file's may be closed before the flush, and a folder's
    // handle is a path handle, which fsync refuses.
    std::vector<int> files, folders;
    auto drop = [&] {
        for (int fd : files)
            ::close(fd);
        for (int fd : folders)
            ::close(fd);
    };
    if (fileFd >= 0) {
        const int fd = ::fcntl(fileFd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return;
        files.push_back(fd);
    }
    for (int parent : {parentFd, otherParentFd}) {
        if (parent < 0)
            continue;
        const int fd = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            drop();
            return;
        }
        folders.push_back(fd);
    }
    m_pChanged->files.insert(m_pChanged->files.end(), files.begin(), files.end());
    m_pChanged->folders.insert(m_pChanged->folders.end(), folders.begin(), folders.end());
    ++m_pChanged->nSteps;
    ++m_pChanged->nNotedSteps;
}

bool WinFileSys::PlaceUnnamed(int fd, const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW local;
    CKrLocalItem item;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr) || !OpenLocal(local, item, u"", eErr, sErr))
        return false;
    const int err = NerLinkUnnamedFile(fd, item.ParentFd(), item.Leaf());
    return err == 0 || Fail(err, u"", eErr, sErr);
}

} // namespace NER
