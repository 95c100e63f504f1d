// The shared flush of copies written unsynced to temporary names (see WinFileSys.h): what a
// batch of copies wrote reaches the disk in one call per volume before any of them is renamed to
// its final name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/local/WinFileSysInternal.h"

namespace NER {

namespace {

std::atomic<KrLocalFlushHook> g_flushHook{nullptr};
std::atomic<void*> g_flushContext{nullptr};

// An fdatasync of a network volume's file waits for the server: a few run at once.
constexpr size_t kParallelFileFlushes = 8;

// A readable handle of the folder the item lies in (syncfs and fsync refuse an O_PATH one).
int OpenParentForSync(const CKrLocalItem& item) {
    return ::openat(item.ParentFd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

void KrSetLocalFlushHookForTesting(KrLocalFlushHook hook, void* context) {
    g_flushContext = context;
    g_flushHook = hook;
}

bool WinFileSys::FlushWritten(const std::vector<CStringW>& files, DWORD& eErr, CStringW& sErr) {
    if (files.empty())
        return true;
    if (KrLocalFlushHook hook = g_flushHook.load()) {
        if (int err = hook(files.size(), g_flushContext.load()))
            return Fail(err, u"Cannot flush the copies to the disk: ", eErr, sErr);
    }
    if (m_bNetworkVolume) {
        // No volume-wide flush reaches the server's disk: each file is synced on its own.
        std::atomic<size_t> next{0};
        std::mutex failedMutex;
        int failed = 0;
        auto flushSome = [&] {
            for (size_t i = next++; i < files.size(); i = next++) {
                CStringW local, s;
                DWORD e = 0;
                CKrLocalItem item;
                int err = 0;
                if (!ToLocalPath(files[i], true, true, local, e, s) || !OpenLocal(local, item, u"", e, s)) {
                    err = EIO;
                } else {
                    const int fd = item.OpenItem(O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
                    if (fd < 0 || ::fdatasync(fd) != 0)
                        err = errno;
                    if (fd >= 0)
                        ::close(fd);
                }
                if (err != 0) {
                    std::lock_guard<std::mutex> hold(failedMutex);
                    if (failed == 0)
                        failed = err;
                }
            }
        };
        std::vector<std::thread> helpers;
        const size_t n = std::min(kParallelFileFlushes, files.size());
        for (size_t i = 1; i < n; ++i)
            helpers.emplace_back(flushSome);
        flushSome();
        for (std::thread& t : helpers)
            t.join();
        return failed == 0 || Fail(failed, u"Cannot flush the copies to the disk: ", eErr, sErr);
    }
    // One syncfs per volume: the folders of the files are few (mostly the state folder), and
    // each is looked at once.
    std::set<std::u16string> folders;
    std::set<dev_t> volumes;
    for (const CStringW& file : files) {
        const int slash = file.ReverseFind(u'/');
        const CStringW folder = slash > 0 ? file.Left(slash) : CStringW(u"/");
        if (!folders.insert(std::u16string(folder.GetString())).second)
            continue;
        CStringW local;
        CKrLocalItem item;
        // The folder's own item: its parent handle and name, opened beneath the root.
        if (!ToLocalPath(file, true, true, local, eErr, sErr) || !OpenLocal(local, item, u"", eErr, sErr))
            return false;
        const int fd = OpenParentForSync(item);
        if (fd < 0)
            return Fail(errno, u"Cannot flush the copies to the disk: ", eErr, sErr);
        struct stat st {};
        int err = 0;
        if (::fstat(fd, &st) != 0)
            err = errno;
        else if (volumes.insert(st.st_dev).second && ::syncfs(fd) != 0)
            err = errno;
        ::close(fd);
        if (err != 0)
            return Fail(err, u"Cannot flush the copies to the disk: ", eErr, sErr);
    }
    return true;
}

void WinFileSys::SyncFolders(const std::vector<CStringW>& folders) {
    for (const CStringW& folder : folders) {
        CStringW local, s;
        DWORD e = 0;
        CKrLocalItem item;
        if (!ToLocalPath(folder, true, true, local, e, s) || !OpenLocal(local, item, u"", e, s))
            continue;
        const int fd = item.OpenItem(O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
}

} // namespace NER
