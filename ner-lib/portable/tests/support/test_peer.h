// The peers of the network tests: programs a test starts for itself on a free loopback port and
// that end with the test.
//
//   TestProgram    any program with a pipe on its standard input and one on its merged output;
//                  lines of output are read with a time limit; the object's end closes the input,
//                  waits a moment and kills what still runs.
//   TestPeer       a python3 peer of tools/test-peers/ (each binds 127.0.0.1 or ::1 on port 0,
//                  prints "PORT <n>" first and ends at the end of its input or after a bounded
//                  idle time): Start waits for that line.
//   OpenSslServer  "openssl s_server -accept 127.0.0.1:0" with the test's arguments: Start waits
//                  for its "ACCEPT <address>:<port>" line.
//
// The test programs are built with KR_SOURCE_ROOT, the source folder, so the peers are found
// wherever the build runs. Nothing here talks to any address but 127.0.0.1 and ::1.
//
// Threads: one object is driven by one thread; objects are independent of each other.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/spawn.h"

#ifndef KR_SOURCE_ROOT
#error "the test program is built with KR_SOURCE_ROOT (the source folder)"
#endif

namespace testpeer {

inline std::string PeersFolder() {
    return std::string(KR_SOURCE_ROOT) + "/tools/test-peers";
}

class TestProgram {
public:
    TestProgram() = default;
    ~TestProgram() { Stop(); }
    TestProgram(const TestProgram&) = delete;
    TestProgram& operator=(const TestProgram&) = delete;

    // argv[0] is a path or a name looked up in PATH. False, with the reason in *error, when the
    // program cannot be started.
    bool Start(std::vector<std::string> argv, std::string* error = nullptr) {
        std::string path;
        if (argv.empty() || !NerFindProgram(argv[0], path))
            return Fail(error, "cannot find the program " + (argv.empty() ? std::string() : argv[0]));
        argv[0] = path;
        m_exitCode = -1;
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return Fail(error, "cannot make a pipe");
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return Fail(error, "cannot make a pipe");
        }
        NerChildStdio stdio;
        stdio.stdinFd = in[0];
        stdio.stdoutFd = out[1];
        stdio.stderrFd = out[1];
        const int rc = NerSpawnProgram(argv, stdio, false, m_pid);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        if (rc != 0) {
            m_pid = -1;
            Stop();
            return Fail(error, "cannot start " + argv[0] + ": errno " + std::to_string(rc));
        }
        return true;
    }

    // The next line of output without its line end, waiting at most timeoutMs; false at the
    // time limit or at the end of the output.
    bool ReadLine(std::string& line, int timeoutMs = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t lf = m_pending.find('\n');
            if (lf != std::string::npos) {
                line = m_pending.substr(0, lf);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                m_pending.erase(0, lf + 1);
                m_output += line + "\n";
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (m_out < 0 || left <= 0)
                return false;
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(m_out);
                m_out = -1;
                if (!m_pending.empty()) {
                    m_pending += "\n";
                    continue;
                }
                return false;
            }
            m_pending.append(buffer, static_cast<size_t>(n));
        }
    }

    // Reads lines until one begins with the prefix (into *found); false at the time limit or
    // the end of the output.
    bool WaitForLine(const std::string& prefix, std::string* found = nullptr, int timeoutMs = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string line;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !ReadLine(line, static_cast<int>(left)))
                return false;
            if (line.compare(0, prefix.size(), prefix) == 0) {
                if (found != nullptr)
                    *found = line;
                return true;
            }
        }
    }

    // Every line read so far, each with its line feed.
    const std::string& Output() const { return m_output; }

    bool Write(const std::string& bytes) {
        size_t done = 0;
        while (m_in >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(m_in, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return m_in >= 0;
    }

    void CloseInput() {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }

    // Closes the input and gives the program graceMs to end; one that does not (a server
    // waiting in accept reads no input) gets SIGTERM, and SIGKILL a second later. The exit code,
    // 128 + the signal for a program a signal ended, -1 when none ran.
    int Stop(int graceMs = 2000) {
        CloseInput();
        int code = m_exitCode;
        if (m_pid > 0) {
            int status = 0;
            bool ended = false;
            auto waitFor = [&](int ms) {
                for (int waited = 0; !ended && waited <= ms; waited += 10) {
                    ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
                    if (!ended)
                        ::usleep(10000);
                }
            };
            waitFor(graceMs < 200 ? graceMs : 200);
            if (!ended && graceMs > 200) {
                ::kill(m_pid, SIGTERM);
                waitFor(graceMs - 200);
            }
            if (!ended) {
                ::kill(m_pid, SIGKILL);
                NerWaitForChild(m_pid, status);
            }
            code = NerChildExitCode(status);
            m_pid = -1;
        }
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
        return code;
    }

    // Waits up to timeoutMs for a program that ends by itself (its input closed first), then
    // kills it; the exit code as Stop gives it.
    int Wait(int timeoutMs) {
        CloseInput();
        if (m_pid > 0) {
            for (int waited = 0; waited <= timeoutMs; waited += 10) {
                int status = 0;
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1;
                    return NerChildExitCode(status);
                }
                ::usleep(10000);
            }
        }
        return Stop(0);
    }

    pid_t Pid() const { return m_pid; }

    // Whether the program has ended; its exit code is then what Stop and Wait return.
    bool Ended() {
        if (m_pid <= 0)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_exitCode = NerChildExitCode(status);
        m_pid = -1;
        return true;
    }

private:
    static bool Fail(std::string* error, const std::string& why) {
        if (error != nullptr)
            *error = why;
        return false;
    }

    pid_t m_pid = -1;
    int m_exitCode = -1; // of a program that Ended saw end
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
    std::string m_output;
};

// The port at the end of a line such as "PORT 4711" or "ACCEPT 127.0.0.1:4711"; 0 when none.
inline int PortAtEnd(const std::string& line) {
    size_t at = line.find_last_not_of("0123456789");
    at = at == std::string::npos ? 0 : at + 1;
    return at < line.size() ? std::atoi(line.c_str() + at) : 0;
}

// A program that names its port in its output: Start waits for the first line that begins
// with the prefix and takes the number at its end.
class PortProgram : public TestProgram {
public:
    int Port() const { return m_port; }

protected:
    bool StartForPort(const std::vector<std::string>& argv, const std::string& prefix, std::string* error) {
        if (!TestProgram::Start(argv, error))
            return false;
        // A peer run by an interpreter (node, python) can take well over ten seconds to name its
        // port on a machine that runs other builds and tests; the wait ends with the line.
        std::string line;
        if (!WaitForLine(prefix, &line, kStartMs) || (m_port = PortAtEnd(line)) <= 0) {
            if (error != nullptr)
                *error = argv[0] + " gave no port: " + Output();
            return false;
        }
        return true;
    }

private:
    static constexpr int kStartMs = 60000;
    int m_port = 0;
};

class TestPeer : public PortProgram {
public:
    // tools/test-peers/<script> with its arguments; waits for its "PORT <n>" line.
    bool Start(const std::string& script, const std::vector<std::string>& args,
               std::string* error = nullptr) {
        std::vector<std::string> argv = {"python3", PeersFolder() + "/" + script};
        argv.insert(argv.end(), args.begin(), args.end());
        return StartForPort(argv, "PORT ", error);
    }
};

class OpenSslServer : public PortProgram {
public:
    // openssl s_server -accept <host>:0 followed by the arguments; waits for its ACCEPT line.
    bool Start(const std::vector<std::string>& args, std::string* error = nullptr,
               const std::string& host = "127.0.0.1") {
        std::vector<std::string> argv = {"openssl", "s_server", "-accept",
                                         (host == "::1" ? "[::1]" : host) + ":0"};
        argv.insert(argv.end(), args.begin(), args.end());
        return StartForPort(argv, "ACCEPT", error);
    }
};

} // namespace testpeer
