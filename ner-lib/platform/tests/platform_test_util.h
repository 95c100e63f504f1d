// Pieces every test of the platform layer (and the tests above it that drive the layer) needs:
// a temporary folder removed with all in it, one that KR_PLATFORM_ROOT names while it lives, a
// body run in a forked child, and the skip of a test that only root can run.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platformtest {

// A fresh folder under $TMPDIR (or /tmp). Removed at the end also when a test left folders it
// made unreadable, or entries that only root could remove.
class TempFolder {
public:
    explicit TempFolder(const char* tag) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()))
            m_path = buf.data();
        EXPECT_FALSE(m_path.empty()) << "cannot make a temporary folder";
    }
    ~TempFolder() {
        if (m_path.empty())
            return;
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(m_path, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A temporary folder set as KR_PLATFORM_ROOT for as long as the object lives; the variable's
// earlier value comes back afterwards.
class PlatformRoot : public TempFolder {
public:
    explicit PlatformRoot(const char* tag = "kr-root") : TempFolder(tag) {
        const char* old = std::getenv("KR_PLATFORM_ROOT");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("KR_PLATFORM_ROOT", Path().c_str(), 1);
    }
    ~PlatformRoot() {
        if (m_hadOld)
            ::setenv("KR_PLATFORM_ROOT", m_old.c_str(), 1);
        else
            ::unsetenv("KR_PLATFORM_ROOT");
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

// Forks a child that runs body and leaves through _exit with its result, so nothing of the test
// framework runs twice. -1 when the fork fails.
inline pid_t StartChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return pid;
}

// The exit code of the child, or -1 when it did not exit (a signal ended it) or cannot be waited for.
inline int WaitChild(pid_t pid) {
    if (pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int RunInChild(const std::function<int()>& body) {
    return WaitChild(StartChild(body));
}

} // namespace platformtest

// Skips the test unless it runs as root; why says what needs root.
#define PLATFORMTEST_REQUIRE_ROOT(why)                                                                       \
    do {                                                                                                     \
        if (::geteuid() != 0)                                                                                \
            GTEST_SKIP() << (why);                                                                           \
    } while (0)
