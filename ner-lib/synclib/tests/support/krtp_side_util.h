// The right side of an engine test on a kr-server of its own: the server runs as a child of the
// test with an administrator account, its file port on a free port of 127.0.0.1, and the job's
// right side names the test's right folder through it (krtp://.../file://<folder>). The file
// systems of the test process know the local and the own protocol's URLs.
//
// Nothing here talks to any address but 127.0.0.1.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/tests/support/server_process.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace krtpside {

constexpr const char* kUser = "engine";
constexpr const char* kPassword = "Engine-Side-Pass-71";

// Local folders and the own protocol in the registry of file systems.
inline bool RegisterFileSystems(std::string& error) {
    NER::KrFileSysDone();
    NER::KrFsPrototypeMakers makers;
    NER::KrAddLocalFileSysMaker(makers);
    NER::KrAddKrtpFileSysMaker(makers);
    DWORD e = 0;
    CStringW t;
    if (NER::KrFillFileSysList(makers, nullptr, e, t))
        return true;
    error = NER::NerWideToUtf8(t).GetString();
    return false;
}

class Server {
public:
    ~Server() { Stop(); }
    // Writes the account and starts the server; Restart keeps its ports.
    testing::AssertionResult Start() {
        testutil::WriteAll(m_server.Profile() + "/users.tix",
                           "<AccountList>\nnAccounts = 1\n<Account> UserID = \"" + std::string(kUser) +
                               "\" PasswordClear = \"" + kPassword +
                               "\" IsAdmin = Yes </Account>\n</AccountList>\n");
        ::chmod((m_server.Profile() + "/users.tix").c_str(), 0600);
        return Started(m_server.Start());
    }
    // Restart comes on the same ports: they stay this test's in between.
    void Stop() {
        EndDrain();
        m_server.StopKeepingPorts();
    }
    testing::AssertionResult Restart() {
        EndDrain();
        m_server.m_bKeepSettings = true;
        return Started(m_server.Start());
    }
    // The URL of a local folder through the server, credentials included.
    CStringW Url(const std::string& folder) const {
        return NER::NerUtf8ToWide(("krtp://" + std::string(kUser) + ":" + kPassword +
                                   "@127.0.0.1:" + std::to_string(m_server.FilePort()) + "/file://" + folder)
                                      .c_str());
    }
    int FilePort() const { return m_server.FilePort(); }
    std::string Output() {
        std::lock_guard<std::mutex> hold(m_read);
        return m_server.Output();
    }

private:
    // The server's console goes to a pipe: read on while the test runs, or a long test fills the
    // pipe and the server's next line waits for ever.
    testing::AssertionResult Started(testing::AssertionResult started) {
        if (started) {
            m_bDraining = true;
            m_drain = std::thread([this] {
                std::string line;
                while (m_bDraining) {
                    bool got;
                    {
                        std::lock_guard<std::mutex> hold(m_read);
                        got = m_server.Program().ReadLine(line, 200);
                    }
                    // At the end of the output, or a server that is gone: a pause, not a spin.
                    if (!got)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
        }
        return started;
    }
    void EndDrain() {
        m_bDraining = false;
        if (m_drain.joinable())
            m_drain.join();
    }

    krservertest::ServerProcess m_server;
    std::mutex m_read;
    std::atomic<bool> m_bDraining{false};
    std::thread m_drain;
};

} // namespace krtpside
