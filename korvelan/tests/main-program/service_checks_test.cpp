// The start-up's server and runner checks over the fake service manager: which unit each asks
// about, and which set-up step a missing, stopped or running service leads to.
#include <gtest/gtest.h>

#include <memory>

#include "korvelan/main-program/service-checks.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "platform/service.h"
#include "portable/system/ner-user.h"

namespace NER::test {
namespace {

struct CheckCase {
    const char* name;
    bool server; // the server check, else the runner's
    DWORD state; // 0: no such service
    bool setUp;
    bool restart;
};

class ServiceChecks : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override {
        m_fake = std::make_shared<CNerFakeServiceBackend>();
        NerSetServiceBackend(m_fake);
        KrResetNotInThisBuildForTesting();
    }
    void TearDown() override { NerSetServiceBackend(nullptr); }
    std::shared_ptr<CNerFakeServiceBackend> m_fake;
};

TEST_P(ServiceChecks, AskTheUnitAndHandOverWhatIsDue) {
    const CheckCase& c = GetParam();
    CStringW unit =
        c.server ? CStringW(kKrServerService) : CStringW(kKrRunnerServicePrefix) + NerGetUserName();
    const std::string name = CStringA(unit).GetString();
    if (c.state != 0) {
        NerScServiceConfig config;
        config.name = name;
        config.commandLine = "/usr/bin/true";
        NerScError err;
        ASSERT_TRUE(m_fake->Create(config, err));
        m_fake->SetState(name, c.state);
    }
    if (c.server)
        KrServerCheck();
    else
        KrRunnerCheck();
    bool asked = false;
    for (const std::string& call : m_fake->Calls())
        asked = asked || call.find(name) != std::string::npos;
    EXPECT_TRUE(asked) << "the check asked about " << name;
    const char16_t* setUp = c.server ? u"KrElevateServerSetup" : u"KrElevateRunnerSetup";
    EXPECT_EQ(KrWasLoggedNotInThisBuild(setUp), c.setUp);
    EXPECT_EQ(KrWasLoggedNotInThisBuild(u"KrElevateRefreshStartKrServer"), c.restart);
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceChecks,
                         ::testing::Values(CheckCase{"ServerMissing", true, 0, true, false},
                                           CheckCase{"ServerStopped", true, SERVICE_STOPPED, false, true},
                                           CheckCase{"ServerRunning", true, SERVICE_RUNNING, false, false},
                                           CheckCase{"RunnerMissing", false, 0, true, false},
                                           CheckCase{"RunnerStopped", false, SERVICE_STOPPED, false, false},
                                           CheckCase{"RunnerRunning", false, SERVICE_RUNNING, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace NER::test
