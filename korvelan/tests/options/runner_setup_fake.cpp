// The fake service manager of the runner set-up tests (runner_setup_fake.h); it holds no test.
#include "korvelan/tests/options/runner_setup_fake.h"

#include <memory>

#include "platform/service.h"

namespace runnersetuptest {

namespace {

// The helpers all reach the fake through this one pointer. It is null before UseFakeServices and
// after StopUsingFakeServices, so the others may be called only between the two.
std::shared_ptr<CNerFakeServiceBackend>& Fake() {
    static std::shared_ptr<CNerFakeServiceBackend> fake;
    return fake;
}

} // namespace

void UseFakeServices() {
    // A new object drops the units, the list of calls and a failure still armed; the service layer
    // and the helpers then work on the same one.
    Fake() = std::make_shared<CNerFakeServiceBackend>();
    NerSetServiceBackend(Fake());
}

void StopUsingFakeServices() {
    NerSetServiceBackend(nullptr);
    Fake().reset();
}

// Goes through Create, so the call appears in Changes() and would use up a failure armed for
// Create.
void AddUnit(const std::string& name, const std::string& account, bool running) {
    NerScServiceConfig config;
    config.name = name;
    config.displayName = "old " + name;
    config.commandLine = "\"/usr/old/krcli\" /runner-service=\"/old\"";
    config.account = account;
    NerScError err;
    if (Fake()->Create(config, err))
        Fake()->SetState(name, running ? SERVICE_RUNNING : SERVICE_STOPPED);
}

bool ReadUnit(const std::string& name, Unit& unit) {
    NerScServiceConfig config;
    NerScStatus status;
    NerScError err;
    if (!Fake()->Exists(name, err) || !Fake()->ReadConfig(name, config, err) ||
        !Fake()->QueryStatus(name, status, err))
        return false;
    // Reached only when all three reads succeeded; on false the caller's unit keeps its former
    // values.
    unit.displayName = config.displayName;
    unit.description = config.description;
    unit.commandLine = config.commandLine;
    unit.account = config.account;
    unit.autoStart = config.startType == SERVICE_AUTO_START;
    unit.running = status.currentState == SERVICE_RUNNING;
    return true;
}

void FailNext(const char* operation, DWORD code) {
    Fake()->FailNext(operation, code);
}

std::vector<std::string> Changes() {
    std::vector<std::string> out;
    // The blank after each operation's name makes the whole word match, and the order of the calls
    // is kept.
    for (const std::string& call : Fake()->Calls())
        for (const char* op : {"Create ", "WriteConfig ", "Delete ", "Start ", "Stop "})
            if (call.rfind(op, 0) == 0)
                out.push_back(call);
    return out;
}

} // namespace runnersetuptest
