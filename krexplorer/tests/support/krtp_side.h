// The built kr-server on 127.0.0.1 as the server side of an explorer suite, over the suite's
// own fixture (the headless task runner, the X suites' started program): the browser tests'
// registry and their krtp:// side, prepared in SetUp after the fixture's own, gone in TearDown
// before the fixture's. A machine without a kr-server skips the test.
//
// A suite's SetUp that goes on after KrtpSideTest::SetUp does so only while Ready(): the test
// was neither skipped nor failed there.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "krfilesys-gui/tests/browser/backend_sides.h"

namespace explorertest {

template <class Fixture>
class KrtpSideTest : public Fixture {
protected:
    using Fixture::Fixture;

    void SetUp() override {
        Fixture::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure())
            return;
        m_registry = std::make_unique<browsertest::BrowserRegistry>();
        m_side = std::make_unique<browsertest::BackendSide>(browsertest::Backend::Krtp);
        const std::string skip = m_side->SkipReason();
        if (!skip.empty())
            GTEST_SKIP() << skip;
        std::string why;
        ASSERT_TRUE(m_side->Prepare(why)) << why;
    }
    void TearDown() override {
        m_side.reset();
        m_registry.reset();
        Fixture::TearDown();
    }
    bool Ready() { return !this->IsSkipped() && !this->HasFatalFailure(); }

    std::unique_ptr<browsertest::BrowserRegistry> m_registry;
    std::unique_ptr<browsertest::BackendSide> m_side;
};

} // namespace explorertest
