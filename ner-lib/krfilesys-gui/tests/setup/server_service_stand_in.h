// The fake service back end of the Connect set-up suites, whose kr-server service is a kr-server
// fixture: starting the service starts the fixture on the files the set-up wrote, stopping it
// stops the fixture. Kept apart from the window code, whose names clash with the service
// manager's in one translation unit.
//
// Threads: the test's main thread (the set-up's service calls run on it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "krfilesys/tests/support/server_process.h"

namespace connecttest {

class ServerServiceStandIn {
public:
    struct Config {
        std::string displayName;
        std::string description;
        std::string commandLine;
        std::string account;
    };

    // Puts the back end in place for the fixture, started with this platform root.
    static std::unique_ptr<ServerServiceStandIn> Install(krservertest::ServerProcess& server,
                                                         const std::string& root);
    // The default back end again.
    static void Uninstall();
    virtual ~ServerServiceStandIn() = default;

    // The service installed with an old configuration; started (the fixture running) or stopped.
    virtual bool InstallServer(bool bStart, std::string& err) = 0;
    // The fake's state alone says it runs; no fixture is started.
    virtual void MarkRunning() = 0;
    // No service manager runs from now on: every service request fails as on such a computer.
    virtual void StopManager() = 0;
    virtual bool Runs() = 0;
    virtual bool ReadConfig(Config& config) = 0;
    // The systemd unit the real back end would write for the service's configuration.
    virtual bool UnitText(std::string& text) = 0;
    // The back end's calls, each as "Operation name".
    virtual std::vector<std::string> Calls() = 0;
    // How often the fixture was started, and why the last start failed.
    virtual int Starts() = 0;
    virtual std::string StartFailure() = 0;
};

} // namespace connecttest
