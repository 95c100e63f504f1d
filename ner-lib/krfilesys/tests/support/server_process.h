// kr-server as a child of a test: a temporary folder holds its profile (KR_SERVER_PROFILE) and
// its platform root (KR_PLATFORM_ROOT, where root's runtime folder and the registry hives lie);
// the settings.tix written before the start gives every listener a free port on 127.0.0.1, and
// a start whose bind fails is tried again with new ports. Start waits for the start line; the
// object's end stops what still runs.
//
// Nothing here talks to any address but 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "portable/tests/support/loopback_port.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

#ifndef KR_SERVER_PROGRAM
#error "the test program is built with KR_SERVER_PROGRAM (the kr-server executable)"
#endif

namespace krservertest {

using testutil::FreeLoopbackPort;

// What the program wrote until it ended (lineWaitMs for each line at most: a minute, longer for
// a browser walk, whose browser starts on a loaded machine before its first line).
inline std::string RunProgram(const std::vector<std::string>& argv, int lineWaitMs = 60000) {
    testpeer::TestProgram program;
    if (!program.Start(argv))
        return "cannot start " + argv[0];
    std::string line, out;
    while (program.ReadLine(line, lineWaitMs))
        out += line + "\n";
    program.Wait(lineWaitMs);
    return out;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every file's text under the folder, one after the other (logs, settings).
inline std::string ReadTree(const std::string& folder) {
    std::string all;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec))
            all += ReadFile(it->path().string());
    return all;
}

class ServerProcess {
public:
    ServerProcess() : m_folder("kr-server-test") {
        std::filesystem::create_directories(Profile());
        std::filesystem::create_directories(PlatformRoot());
    }
    ~ServerProcess() {
        Stop(SIGKILL);
        LetPortsGo();
    }

    std::string Profile() const { return m_folder.Path("profile"); }
    std::string PlatformRoot() const { return m_folder.Path("root"); }
    std::string Folder() const { return m_folder.Path(); }

    int ManagePort() const { return m_managePort; }
    int FilePort() const { return m_filePort; }
    int WebUiPort() const { return m_webUiPort; }

    // Lines added inside the settings object, such as "KrtpFileLocalOnly = No".
    std::vector<std::string> m_extraSettings;
    // Leave settings.tix as it is (a test wrote its own or wants none).
    bool m_bKeepSettings = false;

    void WriteSettings() {
        m_managePort = FreeLoopbackPort();
        m_filePort = FreeLoopbackPort();
        m_webUiPort = FreeLoopbackPort();
        std::string text = "<ServerSettings>\n";
        text += "Version = 1\n";
        text += "KrtpManagePort = " + std::to_string(m_managePort) + "\n";
        text += "KrtpFilePort = " + std::to_string(m_filePort) + "\n";
        text += "WebUiPort = " + std::to_string(m_webUiPort) + "\n";
        text += "ConsoleLevel = 2\n";
        for (const std::string& line : m_extraSettings)
            text += line + "\n";
        text += "</ServerSettings>\n";
        testutil::WriteAll(Profile() + "/settings.tix", text);
    }

    // The program with the arguments and the test's environment; no wait.
    bool Launch(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> argv = {"env", "KR_SERVER_PROFILE=" + Profile(),
                                         "KR_PLATFORM_ROOT=" + PlatformRoot()};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.insert(argv.end(), wrapper.begin(), wrapper.end());
        argv.push_back(KR_SERVER_PROGRAM);
        argv.insert(argv.end(), args.begin(), args.end());
        m_program = std::make_unique<testpeer::TestProgram>();
        return m_program->Start(argv);
    }

    // Starts the server and waits for its start line, with new ports after a failed bind.
    testing::AssertionResult Start(const std::vector<std::string>& args = {},
                                   const std::vector<std::string>& env = {},
                                   const std::vector<std::string>& wrapper = {}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!m_bKeepSettings) {
                LetPortsGo();
                WriteSettings();
            }
            if (!Launch(args, env, wrapper))
                return testing::AssertionFailure() << "cannot start kr-server";
            std::string line;
            while (m_program->ReadLine(line, 60000)) {
                if (line.find("=== Server Has Started ===") != std::string::npos) {
                    LetPortsGo();
                    return testing::AssertionSuccess();
                }
                if (line.find("Cannot Bind Servers") != std::string::npos)
                    break;
            }
            const std::string output = m_program->Output();
            m_program->Stop(1000);
            if (output.find("Cannot Bind Servers") == std::string::npos || m_bKeepSettings)
                return testing::AssertionFailure() << "no start line; output:\n" << output;
        }
        return testing::AssertionFailure() << "no free ports after five tries";
    }

    // Sends the signal and waits for the end, at most timeoutMs in all however much the program
    // still writes; one that has not ended by then is killed. The exit code (128 + 9 for a
    // program that had to be killed), or -1 when none ran.
    int Stop(int signal = SIGTERM, int timeoutMs = 30000) {
        if (!m_program)
            return -1;
        if (m_program->Pid() > 0)
            ::kill(m_program->Pid(), signal);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto left = [&] {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                until - std::chrono::steady_clock::now())
                                .count();
            return ms > 0 ? static_cast<int>(ms) : 0;
        };
        std::string line;
        while (left() > 0 && m_program->ReadLine(line, left())) {
        }
        return m_program->Wait(left());
    }

    // Stop, for a start again on the same ports (m_bKeepSettings): until that start has its
    // start line the ports stay bound here, without listening, so that a connection to them is
    // refused as to a port nobody has, and no test beside this one picks one of them for a server
    // of its own meanwhile (the pickers bind without SO_REUSEADDR and pass over them; kr-server's
    // second try at its bind sets it and gets them).
    int StopKeepingPorts(int signal = SIGTERM, int timeoutMs = 30000) {
        const int code = Stop(signal, timeoutMs);
        for (const int port : {m_managePort, m_filePort, m_webUiPort}) {
            const int fd = port > 0 ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
            if (fd < 0)
                continue;
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                m_heldPorts.push_back(fd);
            else
                ::close(fd);
        }
        return code;
    }

    // The output so far (read lines only), and reading on to a line that holds the part.
    std::string Output() const { return m_program ? m_program->Output() : std::string(); }
    bool WaitFor(const std::string& part, int timeoutMs = 10000) {
        std::string line;
        if (Output().find(part) != std::string::npos)
            return true;
        while (m_program && m_program->ReadLine(line, timeoutMs))
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    pid_t Pid() const { return m_program ? m_program->Pid() : -1; }
    testpeer::TestProgram& Program() { return *m_program; }

private:
    void LetPortsGo() {
        for (const int fd : m_heldPorts)
            ::close(fd);
        m_heldPorts.clear();
    }

    testutil::TempFolder m_folder;
    std::unique_ptr<testpeer::TestProgram> m_program;
    std::vector<int> m_heldPorts;
    int m_managePort = 0;
    int m_filePort = 0;
    int m_webUiPort = 0;
};

// A one-shot run: the exit code and the merged output.
inline int RunOnce(ServerProcess& server, const std::vector<std::string>& args, std::string& output) {
    if (!server.Launch(args))
        return -1000;
    std::string line;
    while (server.Program().ReadLine(line, 60000)) {
    }
    output = server.Output();
    return server.Program().Wait(30000);
}

} // namespace krservertest
