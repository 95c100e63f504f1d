/*
 * Ties the start and stop of one named service in a fake service manager to a server process the
 * test owns. Install makes one Backend, registers it with NerSetServiceBackend and gives the same
 * object to a StandIn, so the code under test and the test's own queries see one state. Requests
 * for other service names end in the fake's bookkeeping. The server process is held by reference
 * and must outlive the last use of the back end, which a StandIn still held keeps alive after
 * Uninstall.
 */
#include "krfilesys-gui/tests/setup/server_service_stand_in.h"

#include <signal.h>

#include "platform/service.h"

namespace connecttest {

namespace {

const std::string kServer = "korvelan-server";

class Backend : public CNerFakeServiceBackend {
public:
    Backend(krservertest::ServerProcess& server, std::string root)
        : m_server(server), m_root(std::move(root)) {}

    bool Start(const std::string& name, NerScError& err) override {
        if (!CNerFakeServiceBackend::Start(name, err))
            return false;
        if (name != kServer)
            return true;
        // Set before Start, so that it is in force for this launch of the fixture.
        m_server.m_bKeepSettings = true;
        const testing::AssertionResult started =
            m_server.Start({}, {"KR_PLATFORM_ROOT=" + m_root, "KR_LOOPBACK_ONLY=1"});
        // Counts attempts, failed ones included: two good starts and a failed one give 3. A start
        // the fake itself refuses returned earlier and is not counted.
        ++m_starts;
        if (started)
            return true;
        m_startFailure = started.message();
        NerScStatus status;
        NerScError stopErr;
        // The base call above already took the start, so it is undone. The base Stop is named
        // outright, because this class's own would also signal a fixture that did not come up. The
        // separate stopErr leaves err to the start failure.
        CNerFakeServiceBackend::Stop(name, status, stopErr);
        return err.Fail(ERROR_SERVICE_SPECIFIC_ERROR, "the fixture did not start");
    }
    bool Stop(const std::string& name, NerScStatus& status, NerScError& err) override {
        if (!CNerFakeServiceBackend::Stop(name, status, err))
            return false;
        if (name == kServer)
            m_server.StopKeepingPorts(SIGTERM); // a start again comes on the same ports
        return true;
    }

    int m_starts = 0;
    std::string m_startFailure;

private:
    krservertest::ServerProcess& m_server;
    std::string m_root;
};

class StandIn : public ServerServiceStandIn {
public:
    explicit StandIn(std::shared_ptr<Backend> backend) : m_backend(std::move(backend)) {}

    bool InstallServer(bool bStart, std::string& err) override {
        NerScServiceConfig config;
        config.name = kServer;
        config.displayName = "old display name";
        config.commandLine = "\"/usr/old/kr-server\" /service";
        NerScError e;
        // The start is tried after a successful Create, so e holds the error of whichever step
        // failed.
        if (!m_backend->Create(config, e) || (bStart && !m_backend->Start(kServer, e))) {
            err = e.detail + " " + m_backend->m_startFailure;
            return false;
        }
        return true;
    }
    void MarkRunning() override { m_backend->SetState(kServer, SERVICE_RUNNING); }
    void StopManager() override { m_backend->SetManagerRunning(false); }
    bool Runs() override {
        NerScStatus status;
        NerScError err;
        // A failed query also reads as not running.
        return m_backend->QueryStatus(kServer, status, err) && status.currentState == SERVICE_RUNNING;
    }
    bool ReadConfig(Config& config) override {
        NerScServiceConfig c;
        NerScError err;
        if (!m_backend->ReadConfig(kServer, c, err))
            return false;
        // Filled by position: the order must follow the fields of Config.
        config = Config{c.displayName, c.description, c.commandLine, c.account};
        return true;
    }
    bool UnitText(std::string& text) override {
        NerScServiceConfig c;
        NerScError err;
        return m_backend->ReadConfig(kServer, c, err) &&
               NerSystemdUnitText(c, NerSystemdScope::System, text, err);
    }
    std::vector<std::string> Calls() override { return m_backend->Calls(); }
    int Starts() override { return m_backend->m_starts; }
    std::string StartFailure() override { return m_backend->m_startFailure; }

private:
    std::shared_ptr<Backend> m_backend;
};

} // namespace

std::unique_ptr<ServerServiceStandIn> ServerServiceStandIn::Install(krservertest::ServerProcess& server,
                                                                    const std::string& root) {
    auto backend = std::make_shared<Backend>(server, root);
    NerSetServiceBackend(backend);
    return std::make_unique<StandIn>(backend);
}

void ServerServiceStandIn::Uninstall() {
    NerSetServiceBackend(nullptr);
}

} // namespace connecttest
