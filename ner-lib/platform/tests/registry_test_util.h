// A private registry for one test: a temporary folder named by KR_PLATFORM_ROOT while the
// object lives, so every hive of the stand-in lies inside it. Removed with everything in it,
// also when a test left entries that only root could remove or that it made unreadable.
#pragma once

#include <gtest/gtest.h>

#include "platform/tests/platform_test_util.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace regtest {

class RegistryRoot : public platformtest::PlatformRoot {
public:
    RegistryRoot() : PlatformRoot("kr-reg") {}

    std::string User() const { return Path() + "/registry/HKEY_CURRENT_USER"; }
    std::string Machine() const { return Path() + "/registry/HKEY_LOCAL_MACHINE"; }
};

using platformtest::RunInChild;

// Skips the test unless it runs as root (it changes owners, or drops to another uid).
#define REGTEST_REQUIRE_ROOT()                                                                               \
    PLATFORMTEST_REQUIRE_ROOT("needs root: it changes file owners or runs a child as another uid")

} // namespace regtest
