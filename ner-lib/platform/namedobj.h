// Named kernel objects for the programs of the system: mutexes, events and shared memory that
// a service, an elevated program and a normal program open under the same name.
//
// Names: "Global\X" lives in the system scope (/run/korvelan, root-owned and sticky); "Local\X"
// and a plain "X" live in the calling user's scope ($XDG_RUNTIME_DIR/korvelan, or a private
// 0700 folder of the user's own when that variable is missing or unsafe: /tmp/korvelan-<uid>,
// and for root "korvelan" in its runtime folder under /run). KR_PLATFORM_ROOT
// moves both scopes under it, so tests meet in a temporary folder. Each object is one file in
// its scope, its name escaped (or hashed when long) so that no name reaches outside the scope.
// An empty name makes an object of this process alone.
//
// Who may do what: an object made without a rule is its creator's alone (its file is mode
// 0600), as an object made without a descriptor gets only its creator's default rights. One
// made with the open rule (CNerOpenSecurityAttributes) may be used by every user (mode 0666);
// only the user who made it, or root, may change or remove it (the file's owner, in a sticky
// scope folder). This is the whole of the objects' security: it stands for the Windows
// descriptors the callers pass. What is found under an object's name is checked after it is
// opened: a link is never followed, and a file with a second name or of an owner other than
// root or the caller is refused (ERROR_ACCESS_DENIED), so another user cannot plant an object
// before its maker comes. A new object's file is made unnamed (O_TMPFILE) or under a random
// name and linked to its name when it is complete.
//
// - Mutex: recursive for the owning thread. Inside the process an owner table lets only one
//   thread at a time go on to the file's flock, which excludes the other processes. A process
//   or a thread that ends while holding the mutex leaves a mark in the file (a mutex of the
//   process alone, in the table), so the next taker learns that it was abandoned
//   (WAIT_ABANDONED).
// - Event: manual or automatic reset. An unnamed event is an eventfd; a named one is a small
//   shared state with a futex to sleep on. Only unnamed events can be waited on together
//   (NerWaitForAnyEventObject).
// - Shared memory: a block of memory shared between processes. The block lives while a
//   process has it open (each holds a shared flock on its file): a creator that finds no other
//   user starts from zeros.
// No object file is ever mapped: a named event's state and a block live in a System V segment
// that the file names, whose size nobody can change, so a user allowed to write an object's
// file cannot make the processes that use it fault by shortening it. Joining an event or a
// block waits at most two seconds for a file lock someone else holds (then ERROR_TIMEOUT).
//
// A child made by fork alone shares its parent's open objects and file locks, so it starts
// another program (exec) before it uses named objects of its own.
//
// Threads: every function may be called from any thread, on the same handle too, except that
// a handle must not be closed while another thread still uses it. Failures return null, false
// or WAIT_FAILED and set the calling thread's last error (platform/errors.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
constexpr DWORD ERROR_NOT_OWNER = 288;

// The Windows record the callers hand to object creation; 24 bytes on a 64-bit system.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};

// What a descriptor means here: the permission bits of the object's file and segment (never
// more than 0666: nobody gets to run it; the creator always keeps 0600). Removal and changes
// stay with the owner through the scope.
struct NerNamedObjectRule {
    uint32_t nFileMode;
};
// The open rule: every user may use the object.
constexpr uint32_t kNerNamedObjectFileMode = 0666;
// No rule: the creator alone.
constexpr uint32_t kNerNamedObjectPrivateMode = 0600;

// The rule a record carries (a record made by CNerOpenSecurityAttributes), or null.
inline const NerNamedObjectRule* NerNamedObjectRuleOf(const SECURITY_ATTRIBUTES* sa) {
    if (sa == nullptr || sa->nLength != sizeof(SECURITY_ATTRIBUTES))
        return nullptr;
    return static_cast<const NerNamedObjectRule*>(sa->lpSecurityDescriptor);
}

// --- scopes and file names --------------------------------------------------------------

// The scope folder for a name, made when missing and checked for safety (a real folder, not a
// link; the system scope owned by root and sticky, a user scope owned by the user and closed
// to others). platformRoot, xdgRuntimeDir and unitRuntimeDir stand for KR_PLATFORM_ROOT,
// XDG_RUNTIME_DIR and RUNTIME_DIRECTORY, fallbackBase for the base of a user's private fallback
// folder ("/tmp"); null or empty means unset. Root's fallback is "korvelan" in its runtime
// folder (platform/runfolder.h), never a folder in /tmp. The second form reads the environment.
bool NerNamedObjectScope(bool bGlobal, const char* platformRoot, const char* xdgRuntimeDir,
                         const char* unitRuntimeDir, const char* fallbackBase, std::string& folder);
bool NerNamedObjectScope(bool bGlobal, std::string& folder);

// Splits a name into its scope and the file name of an object of a kind ('m' mutex, 'e'
// event, 's' shared memory). False (ERROR_INVALID_PARAMETER) for a prefix without a name.
bool NerNamedObjectFileName(std::u16string_view name, char kind, bool& bGlobal, std::string& fileName);

// --- mutexes ----------------------------------------------------------------------------

// Opens the named mutex, making it when it does not exist; *pExisted tells which. Null on
// failure. rule may be null (the creator alone).
HANDLE NerCreateNamedMutex(std::u16string_view name, const NerNamedObjectRule* rule, bool* pExisted);
// WAIT_OBJECT_0 or WAIT_ABANDONED (taken, one more level for the calling thread),
// WAIT_TIMEOUT, or WAIT_FAILED. INFINITE waits without limit.
DWORD NerWaitForNamedMutex(HANDLE hMutex, DWORD dwMilliseconds);
// Gives one level back; false with ERROR_NOT_OWNER when the calling thread does not hold it.
bool NerReleaseNamedMutex(HANDLE hMutex);
// Closing the last handle of the process to a mutex it still holds abandons the mutex.
bool NerCloseNamedMutex(HANDLE hMutex);

// --- events -----------------------------------------------------------------------------

// Opens or makes an event. The reset mode and the initial state are those of the maker: a
// named event that already exists keeps its own.
HANDLE NerCreateEventObject(std::u16string_view name, bool bManualReset, bool bInitialState,
                            const NerNamedObjectRule* rule, bool* pExisted);
bool NerSetEventObject(HANDLE hEvent);
bool NerResetEventObject(HANDLE hEvent);
// WAIT_OBJECT_0 when signalled (an automatic event is reset by the wait), WAIT_TIMEOUT or
// WAIT_FAILED.
DWORD NerWaitForEventObject(HANDLE hEvent, DWORD dwMilliseconds);
// Up to MAXIMUM_WAIT_OBJECTS unnamed events: WAIT_OBJECT_0 + the lowest index of a signalled
// one, WAIT_TIMEOUT or WAIT_FAILED (ERROR_INVALID_PARAMETER for a count of 0 or too many,
// ERROR_NOT_SUPPORTED for a named event).
DWORD NerWaitForAnyEventObject(const HANDLE* phEvents, DWORD nCount, DWORD dwMilliseconds);
bool NerCloseEventObject(HANDLE hEvent);
// The descriptor an unnamed event is signalled on (readable while signalled), for waits that
// poll it together with descriptors of their own; -1 for a named event or a bad handle. The
// waiter then takes the signal with NerWaitForEventObject (hEvent, 0).
int NerEventObjectPollFd(HANDLE hEvent);

// --- shared memory ----------------------------------------------------------------------

// Makes a block of nSize bytes (0 is refused) or attaches to a live one of that name, whose
// size then stays as it is; *pExisted tells which. A new block is all zeros.
HANDLE NerCreateSharedMemory(std::u16string_view name, uint64_t nSize, const NerNamedObjectRule* rule,
                             bool* pExisted);
// Attaches to a live block; ERROR_FILE_NOT_FOUND when there is none.
HANDLE NerOpenSharedMemory(std::u16string_view name);
// Maps the whole block for reading and writing; *pRegionSize is the mapped size, the block's
// size rounded up to whole pages.
void* NerMapSharedMemory(HANDLE hMemory, uint64_t* pRegionSize);
// Takes back a view NerMapSharedMemory gave (nRegionSize is its region size).
bool NerUnmapSharedMemory(void* pView, uint64_t nRegionSize);
bool NerCloseSharedMemory(HANDLE hMemory);

// --- test seam --------------------------------------------------------------------------

// Where a new object's file is first made: with a namer set, under the names it gives (one
// per try, no "/") instead of unnamed, as on a file system without O_TMPFILE. Null restores.
using NerNamedObjectTempNamer = std::string (*)();
void NerSetNamedObjectTempNamerForTests(NerNamedObjectTempNamer namer);
