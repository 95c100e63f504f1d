// An accessibility bus of the test's own: a dbus-daemon on a socket in a temporary folder and
// the AT-SPI registry on it, both ended with the test (the daemon alone stands for a session
// bus); and a screen reader's client on it (the Python script beside the layer's bridge tests),
// or another program of the bus, whose lines the test reads while its UI thread keeps serving
// the layer. Nothing listens on the network.
//
// Threads: the test's UI thread.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/atspi/atspi-bridge.h"
#include "platform/spawn.h"

namespace NER::gui::test {

// Reads what is waiting for the layer's thread: the bridge's questions among it.
inline void ServeWindows() {
    MSG msg;
    for (int n = 0; n < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Serves the windows until the condition holds, at most limitMs.
inline bool ServeUntil(const std::function<bool()>& condition, int limitMs = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        ServeWindows();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        // Woken by whatever the bridge's thread posts.
        MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
    }
}

// Starts a program (with the environment given, else the caller's) whose standard output and
// error go to a pipe; the pipe's read end in fd, or false.
inline bool SpawnReading(const std::vector<std::string>& argv, const std::vector<std::string>* env,
                         pid_t& pid, int& fd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    NerChildStdio io;
    io.nullStdin = true;
    io.stdoutFd = fds[1];
    io.stderrFd = fds[1];
    const bool started = NerSpawnProgramAs(argv, env, nullptr, io, false, pid) == 0;
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        return false;
    }
    fd = fds[0];
    return true;
}

class CPrivateA11yBus {
public:
    ~CPrivateA11yBus() { Stop(); }

    // The daemon and (unless only a bus is wanted) the registry, up and answering; false with
    // the reason in the test's log.
    bool Start(bool withRegistry = true) {
        char dir[] = "/tmp/kr-a11y-XXXXXX";
        if (::mkdtemp(dir) == nullptr)
            return false;
        m_dir = dir;
        const std::string socket = m_dir + "/bus";
        m_address = "unix:path=" + socket;
        // What the two servers say of themselves is not the test's.
        m_null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        NerChildStdio quiet;
        quiet.nullStdin = true;
        quiet.stdoutFd = quiet.stderrFd = m_null;
        if (NerSpawnProgram(
                {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_address},
                quiet, false, m_daemon) != 0) {
            ADD_FAILURE() << "dbus-daemon did not start";
            return false;
        }
        if (!Wait([&] {
                struct stat st {};
                return ::stat(socket.c_str(), &st) == 0;
            })) {
            ADD_FAILURE() << "the bus socket did not come";
            return false;
        }
        if (!withRegistry)
            return true;
        std::vector<std::string> env = Environment();
        if (NerSpawnProgramAs({"/usr/libexec/at-spi2-registryd"}, &env, nullptr, quiet, false, m_registry) !=
            0) {
            ADD_FAILURE() << "at-spi2-registryd did not start";
            return false;
        }
        // The registry has taken its name: the bus is ready for a program to be embedded.
        if (!Wait([&] {
                std::string out;
                int status = 0;
                std::vector<std::string> argv = {"/usr/bin/dbus-send",
                                                 "--bus=" + m_address,
                                                 "--print-reply",
                                                 "--dest=org.freedesktop.DBus",
                                                 "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.NameHasOwner",
                                                 "string:org.a11y.atspi.Registry"};
                return Run(argv, out, status) && status == 0 && out.find("boolean true") != std::string::npos;
            })) {
            ADD_FAILURE() << "the registry did not take its name";
            return false;
        }
        return true;
    }

    void Stop() {
        for (pid_t* p : {&m_registry, &m_daemon}) {
            if (*p > 0) {
                ::kill(*p, SIGTERM);
                int status = 0;
                NerWaitForChild(*p, status);
                *p = -1;
            }
        }
        if (m_null >= 0)
            ::close(m_null);
        m_null = -1;
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
            m_dir.clear();
        }
    }

    const std::string& Address() const { return m_address; }

    // The environment a client of this bus runs with.
    std::vector<std::string> Environment() const {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string v = *e;
            if (v.rfind("AT_SPI_BUS_ADDRESS=", 0) != 0 && v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
                env.push_back(v);
        }
        env.push_back("AT_SPI_BUS_ADDRESS=" + m_address);
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_address);
        return env;
    }

    // Runs a program to its end (bounded by the caller's waits), its output collected.
    bool Run(const std::vector<std::string>& argv, std::string& out, int& status) {
        pid_t pid = -1;
        int fd = -1;
        if (!SpawnReading(argv, nullptr, pid, fd))
            return false;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        ::close(fd);
        NerWaitForChild(pid, status);
        return true;
    }

private:
    static bool Wait(const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            ::poll(nullptr, 0, 20);
        }
        return true;
    }

    std::string m_dir;
    std::string m_address;
    pid_t m_daemon = -1;
    pid_t m_registry = -1;
    int m_null = -1;
};

// The screen reader's client: runs the script with a request and gives its lines as they come.
class CA11yClient {
public:
    ~CA11yClient() { Finish(); }

    bool Start(const CPrivateA11yBus& bus, const std::vector<std::string>& request) {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         KR_SOURCE_ROOT "/ner-lib/platform-gui/tests/atspi/atspi-client.py"};
        argv.insert(argv.end(), request.begin(), request.end());
        return StartProgram(argv, bus.Environment());
    }
    // Any program on the bus whose lines are read the same way.
    bool StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        return SpawnReading(argv, &env, m_pid, m_fd);
    }

    // Serves the windows until a line satisfies the condition (or the client ends).
    bool WaitForLine(const std::function<bool(const std::string&)>& want, int limitMs = 25000) {
        return ServeUntil(
                   [&] {
                       Read();
                       for (const std::string& l : m_lines)
                           if (want(l))
                               return true;
                       return m_eof;
                   },
                   limitMs) &&
               std::any_of(m_lines.begin(), m_lines.end(), want);
    }
    // Serves the windows until the client has said "end"; its lines.
    std::vector<std::string> Lines() {
        WaitForLine([](const std::string& l) { return l == "end"; });
        return m_lines;
    }
    // The lines read so far.
    const std::vector<std::string>& Seen() const { return m_lines; }
    std::string Text() const {
        std::string s;
        for (const std::string& l : m_lines)
            s += l + "\n";
        return s;
    }

    void Finish() {
        if (m_pid > 0) {
            // A client that is still running is done with: it does not outlive the test.
            int status = 0;
            if (!m_eof)
                ::kill(m_pid, SIGTERM);
            NerWaitForChild(m_pid, status);
            m_pid = -1;
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    void Read() {
        pollfd p{m_fd, POLLIN, 0};
        while (!m_eof && ::poll(&p, 1, 0) > 0) {
            char buf[4096];
            ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) {
                m_eof = true;
                break;
            }
            m_pending.append(buf, static_cast<size_t>(n));
            for (size_t at; (at = m_pending.find('\n')) != std::string::npos;) {
                m_lines.push_back(m_pending.substr(0, at));
                m_pending.erase(0, at + 1);
            }
        }
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    bool m_eof = false;
    std::string m_pending;
    std::vector<std::string> m_lines;
};

// Starts the layer's accessibility bridge on the bus and serves the windows until the bridge
// is registered with the bus's registry.
inline ::testing::AssertionResult StartBridgeOn(const CPrivateA11yBus& bus) {
    std::string error;
    if (!NerGuiStartAccessibility(bus.Address(), error))
        return ::testing::AssertionFailure() << error;
    std::string detail;
    ServeUntil([&] { return NerGuiAccessibilityState(&detail) != NerAtspiState::Connecting; });
    if (NerGuiAccessibilityState(&detail) != NerAtspiState::Registered)
        return ::testing::AssertionFailure() << "the bridge did not register: " << detail;
    return ::testing::AssertionSuccess();
}

} // namespace NER::gui::test
