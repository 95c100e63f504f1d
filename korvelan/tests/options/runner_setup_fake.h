// The runner set-up tests' service manager: the fake back end behind plain types, because the
// service layer's header cannot stand beside the window headers those tests include.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace runnersetuptest {

// One unit as the fake holds it.
struct Unit {
    std::string displayName;
    std::string description;
    std::string commandLine;
    std::string account;
    bool autoStart = false;
    bool running = false;
};

// A fresh fake in place of the system's service manager; Stop goes back to the real one.
void UseFakeServices();
void StopUsingFakeServices();
// An old unit of that name running as the account (empty: root), running or stopped.
void AddUnit(const std::string& name, const std::string& account, bool running);
// False when there is no such unit.
bool ReadUnit(const std::string& name, Unit& unit);
// The next call of the operation ("Stop", "Delete", "Create", "Start", ...) fails with the code.
void FailNext(const char* operation, DWORD code);
// The calls that change units ("Create", "WriteConfig", "Delete", "Start", "Stop"), each as
// "Operation name".
std::vector<std::string> Changes();

} // namespace runnersetuptest
