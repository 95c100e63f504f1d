// The volume snapshot facility: the library through which the system makes point-in-time copies
// of a volume, so that a file another program holds locked can still be read. Linux has no such
// facility. Opening its library fails the way a system without the library answers (error 126,
// "the specified module could not be found"), with a sentence that says why, and the callers
// report that clearly. Tests install a fake facility with the library's entry points, so the
// code above the layer runs the same on every machine.
//
// Threads: the calls may run on any thread; installing a fake is for tests and must not race
// with a call in progress.
#pragma once

#include <string>

#include "platform/types.h"

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// What a fake facility supplies: the library by name, its entry points by name, and the close.
// Open returns null and fills err (a Win32 number) and why for a library it does not have.
class INerSnapshotFacility {
public:
    virtual ~INerSnapshotFacility() = default;
    virtual void* Open(const std::string& library, DWORD& err, std::string& why) = 0;
    virtual void* Symbol(void* module, const std::string& name) = 0;
    virtual void Close(void* module) = 0;
};

// The module of the named library (UTF-8 name); null with err and why when it cannot be had.
void* NerSnapshotOpenLibrary(const std::string& library, DWORD& err, std::string& why);
// An entry point of an open module; null when the module has none of that name.
void* NerSnapshotSymbol(void* module, const std::string& name);
void NerSnapshotCloseLibrary(void* module);

// Installs a fake (null: back to the system, which has no facility) and returns the previous one.
INerSnapshotFacility* NerSetSnapshotFacilityForTesting(INerSnapshotFacility* facility);
