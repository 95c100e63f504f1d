// A private registry for one test: a temporary folder named by KR_PLATFORM_ROOT while the
// object lives, so every hive of the stand-in lies inside it. Removed with everything in it,
// also when a test left entries that only root could remove or that it made unreadable.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace regtest {

class RegistryRoot {
public:
    RegistryRoot() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kr-reg-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()))
            m_path = buf.data();
        EXPECT_FALSE(m_path.empty()) << "cannot make a temporary folder";
        ::setenv("KR_PLATFORM_ROOT", m_path.c_str(), 1);
    }
    ~RegistryRoot() {
        ::unsetenv("KR_PLATFORM_ROOT");
        if (m_path.empty())
            return;
        std::error_code ec;
        namespace fs = std::filesystem;
        for (auto it = fs::recursive_directory_iterator(m_path, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(m_path, ec);
    }
    RegistryRoot(const RegistryRoot&) = delete;
    RegistryRoot& operator=(const RegistryRoot&) = delete;

    const std::string& Path() const { return m_path; }
    std::string User() const { return m_path + "/registry/HKEY_CURRENT_USER"; }
    std::string Machine() const { return m_path + "/registry/HKEY_LOCAL_MACHINE"; }

private:
    std::string m_path;
};

// Runs body in a child process and returns its exit status (-1 when it did not exit). The
// child leaves through _exit, so nothing of the test framework runs twice.
inline int RunInChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    if (pid < 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Skips the test unless it runs as root (it changes owners, or drops to another uid).
#define REGTEST_REQUIRE_ROOT()                                                                               \
    do {                                                                                                     \
        if (::geteuid() != 0)                                                                                \
            GTEST_SKIP() << "needs root: it changes file owners or runs a child as another uid";             \
    } while (0)

} // namespace regtest
