// An administrator policy of the test's machine hive (under KR_PLATFORM_ROOT) turned on or off,
// and the policy table read again, as start-up reads it.
//
// Threads: the test's thread.
#pragma once

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "synclib/startup/policies.h"

namespace korvelantest {

inline void SetMachinePolicy(const char16_t* name, bool on) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, NER::kKrPoliciesKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    if (on) {
        const DWORD one = 1;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one));
    } else {
        RegDeleteValueW(key, name);
    }
    RegCloseKey(key);
    NER::KrLoadPolicies();
    ASSERT_EQ(on, NER::KrPolicyOn(name));
}

} // namespace korvelantest
