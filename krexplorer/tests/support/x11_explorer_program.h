// krexplorer started on the X server as a user starts it, for the X suites of the explorer: a
// private platform root, configuration folder and profile under the test's temporary folder, the
// program forked with its words and, when given, the connection in KR_CONN. The programs it
// started are ended and the folder goes at the end.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace NER::explorer_x11 {

class X11ExplorerFixture : public ::testing::Test {
protected:
    // The folders made under the root beside the platform, configuration and profile ones.
    X11ExplorerFixture(const char* szName, std::initializer_list<const char*> folders)
        : m_szName(szName), m_folders(folders.begin(), folders.end()) {}

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the X suites run under tools/with-xvfb";
        std::string tmpl = ::testing::TempDir() + m_szName + "-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_root = tmpl;
        for (const char* d : {"platform", "config", "profile"})
            std::filesystem::create_directories(m_root + "/" + d);
        for (const std::string& d : m_folders)
            std::filesystem::create_directories(m_root + "/" + d);
    }
    void TearDown() override {
        for (pid_t pid : m_started) {
            ::kill(pid, SIGKILL);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
        m_started.clear();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    // Starts the explorer over the profile with the words and, when given, KR_CONN.
    pid_t Start(const std::vector<std::string>& words, const std::string& conn) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("KR_PLATFORM_ROOT", (m_root + "/platform").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
            ::unsetenv("KR_GUI_BACKEND");
            if (conn.empty())
                ::unsetenv("KR_CONN");
            else
                ::setenv("KR_CONN", conn.c_str(), 1);
            std::vector<std::string> args{"krexplorer", "/profile=" + m_root + "/profile"};
            args.insert(args.end(), words.begin(), words.end());
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(KR_KREXPLORER_PROGRAM, argv.data());
            ::_exit(127);
        }
        m_started.push_back(pid);
        return pid;
    }

    const char* m_szName;
    std::vector<std::string> m_folders;
    std::string m_root;
    // Waited for at the end unless a test waited for one itself and took it out.
    std::vector<pid_t> m_started;
};

} // namespace NER::explorer_x11
