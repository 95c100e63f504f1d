#include "platform/atomicfile.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// A suffix no other writer guesses: random where the kernel gives it, else the process and a
// counter (O_EXCL still refuses a clash).
std::string UniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[8];
    char text[32];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bytes)) {
        static const char kHex[] = "0123456789abcdef";
        for (size_t i = 0; i < sizeof bytes; ++i) {
            text[2 * i] = kHex[bytes[i] >> 4];
            text[2 * i + 1] = kHex[bytes[i] & 0xF];
        }
        text[2 * sizeof bytes] = '\0';
    } else {
        std::snprintf(text, sizeof text, "%d-%u", static_cast<int>(::getpid()), counter.fetch_add(1));
    }
    return text;
}

int WriteAll(int fd, const char* p, size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

int Finish(NerAtomicStep step, int err, NerAtomicStep* failedAt) {
    if (failedAt)
        *failedAt = err == 0 ? NerAtomicStep::None : step;
    return err;
}

} // namespace

int NerWriteFileAtomic(const char* path, const void* data, size_t size, const NerAtomicWriteOptions& options,
                       NerAtomicStep* failedAt) {
    NerAtomicFileWriter writer;
    if (int err = writer.Begin(path, options))
        return Finish(NerAtomicStep::Create, err, failedAt);
    int err = 0;
    if (options.exactMode && ::fchmod(writer.Fd(), options.mode) != 0)
        err = errno;
    if (err == 0)
        err = WriteAll(writer.Fd(), static_cast<const char*>(data), size);
    if (err != 0)
        return Finish(NerAtomicStep::Write, err, failedAt);
    return writer.Commit(failedAt);
}

int NerAtomicFileWriter::Begin(const char* path, const NerAtomicWriteOptions& options) {
    Abandon();
    const std::string target = path ? path : "";
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty())
        return EINVAL;
    // The folder part keeps its slash, so "/x" stays in "/".
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string prefix = options.tempPrefix ? options.tempPrefix : "." + base + ".tmp-";
    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = folder + prefix + UniqueSuffix();
        fd = ::openat(options.dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      options.mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return errno;
    m_fd = fd;
    m_dirFd = options.dirFd;
    m_noReplace = options.noReplace;
    m_target = target;
    m_folder = folder;
    m_temp = temp;
    return 0;
}

int NerAtomicFileWriter::Commit(NerAtomicStep* failedAt) {
    if (m_fd < 0)
        return Finish(NerAtomicStep::Write, EBADF, failedAt);
    int err = 0;
    if (::fsync(m_fd) != 0)
        err = errno;
    if (::close(m_fd) != 0 && err == 0)
        err = errno;
    m_fd = -1;
    if (err != 0) {
        Abandon();
        return Finish(NerAtomicStep::Write, err, failedAt);
    }
    if (m_noReplace) {
        if (::linkat(m_dirFd, m_temp.c_str(), m_dirFd, m_target.c_str(), 0) != 0)
            err = errno;
        ::unlinkat(m_dirFd, m_temp.c_str(), 0);
    } else if (::renameat(m_dirFd, m_temp.c_str(), m_dirFd, m_target.c_str()) != 0) {
        err = errno;
        ::unlinkat(m_dirFd, m_temp.c_str(), 0);
    }
    m_temp.clear();
    if (err != 0)
        return Finish(NerAtomicStep::Put, err, failedAt);

    // The new name is in place; a folder that cannot be synced leaves it there all the same,
    // so that is no failure of the write.
    int dir =
        ::openat(m_dirFd, m_folder.empty() ? "." : m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Finish(NerAtomicStep::None, 0, failedAt);
}

void NerAtomicFileWriter::Abandon() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty())
        ::unlinkat(m_dirFd, m_temp.c_str(), 0);
    m_temp.clear();
}
