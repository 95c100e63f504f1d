// One running Korvelan per user: the instance lock (a per-user named mutex, only ever taken
// without waiting), the search for the running instance's window (its main window by class
// name, else a message box of it by the hidden marker control), the hand-off of a second
// start's command line and profile folder in one WM_COPYDATA block, and waking the running
// window. The other process is reached through the window layer's per-user peer socket, which
// every message loop of the running instance serves, modal ones included, so an instance that
// shows only a message box is reached too.
//
// The hand-off block: the 16 bytes of the instance GUID, then the command line and then the
// profile folder, each as UTF-16 with a terminating zero. The command line is the arguments
// quoted (KrJoinCmdLineArgs) so that the receiver's split (NerSplitCommandLine) gives back the
// same arguments.
//
// Every send to the other process has a time limit (kKrHandOffTimeoutMs; a test may shorten it
// with KR_HANDOFF_TIMEOUT_MS), so a hung running instance costs a second start that long per
// message and no more.
//
// Threads: the UI thread of the start-up.
#pragma once

#include <functional>
#include <vector>

#include "korvelan/main-program/command-handoff.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/system/ner-cmdargs.h"

namespace NER {

// The program's instance GUIDs in their registry form; the main window's class name is one of
// them, and the hand-off block always carries the first.
constexpr const char16_t* kKrInstanceGuidText = u"{6F1C2B7E-3D4A-4E59-9B21-7C0D5E8A4F13}";
constexpr const char16_t* kKrPortableInstanceGuidText = u"{A83E5F02-91C4-4B7D-8E36-2F5D0C9B7A61}";
// The text of the hidden control every message box of the program carries.
constexpr const char16_t* kKrDialogMarker = u"_Korvelan_Dialog_220373_";
constexpr DWORD kKrHandOffTimeoutMs = 90000;
// Failed searches for the running window before a second start gives up.
constexpr int kKrInstanceSearchLimit = 11;

CStringW KrMainWindowClassName(bool portable);
// "Local\" + the main window class name.
CStringW KrInstanceLockName(bool portable);
// The time limit of each send to the running instance: kKrHandOffTimeoutMs, or the test's
// shorter KR_HANDOFF_TIMEOUT_MS (1 to 90000; anything else is ignored).
DWORD KrHandOffTimeoutMs();

// The arguments as one command line: a word with a blank, a tab or a double quote, and an empty
// word, in double quotes, its quotes and the backslashes before them escaped. The splitter
// trims blanks at both ends of a word, so only such a word does not come back the same.
CStringW KrJoinCmdLineArgs(const NerCmdLineArgs& args);

std::vector<BYTE> KrBuildHandOffBlock(const CStringW& cmdLine, const CStringW& profileFolder);
// False for a block that is not a hand-off: too short, another GUID, a text without its zero,
// or no profile folder.
bool KrReadHandOffBlock(const void* data, size_t size, CStringW& cmdLine, CStringW& profileFolder);

// What the receiving side finds in a block. Each text is read to its zero within the block and
// never past it; a block of an odd length cannot hold whole UTF-16 texts, and one whose command
// line or profile folder lacks its zero was cut short on the way: both are refused whole.
enum class KrHandOffParse {
    Ok,
    TooShort,     // fewer bytes than the GUID
    WrongGuid,    // not this program's hand-off
    OddLength,    // a byte count no UTF-16 text fills
    Unterminated, // a text without its zero within the block
};
// hasProfile: the block goes on after the command line's zero; the profile folder may be left out.
KrHandOffParse KrParseHandOffBlock(const void* data, size_t size, CStringW& cmdLine, CStringW& profileFolder,
                                   bool& hasProfile);

// What the one-instance step needs from outside, replaceable by tests.
struct KrInstanceHooks {
    // A start-up failure box (no owner, error icon, 30 seconds).
    std::function<void(const CStringW& text)> showError;
    // The second's pause between two searches; tests advance a virtual clock.
    std::function<void()> waitOneSecond;
};

struct KrInstanceRequest {
    bool portable = false;
    CStringW cmdLine;           // handed over when not empty
    CStringW cmdLineForLog;     // the same with its secrets masked (KrCmdLineForLog)
    CStringW profileFolder;     // the sender's
    CStringW current;           // the current argument of the start-up
    bool forceTray = false;     // the ForceTray policy
    bool forceMiniMode = false; // the ForceMiniMode policy
};

// The instance lock of a first instance: held until Release (the end of its message loop).
class CKrInstanceLock {
public:
    CKrInstanceLock() = default;
    ~CKrInstanceLock() { Release(); }
    CKrInstanceLock(const CKrInstanceLock&) = delete;
    CKrInstanceLock& operator=(const CKrInstanceLock&) = delete;

    // Opens the lock and tries to take it at once; true when taken.
    bool TryTake(const CStringW& name);
    bool IsHeld() const { return m_held; }
    // Gives the lock back and closes it.
    void Release();

private:
    HANDLE m_handle = nullptr;
    bool m_held = false;
};

// The window of a running instance: its main window, else a dialog with the marker.
HWND KrFindRunningInstanceWindow(bool portable);

// The one-instance step. True: this is the first instance, the lock is held. False: a second
// start, done; exitCode is 0 (handed over, woken or left) or 1 (not reachable).
bool KrEnsureSingleInstance(const KrInstanceRequest& request, const KrInstanceHooks& hooks,
                            CKrInstanceLock& lock, int& exitCode);

} // namespace NER

using NER::CKrInstanceLock;
using NER::KrBuildHandOffBlock;
using NER::KrEnsureSingleInstance;
using NER::KrFindRunningInstanceWindow;
using NER::KrHandOffParse;
using NER::KrHandOffTimeoutMs;
using NER::KrInstanceHooks;
using NER::KrInstanceLockName;
using NER::KrInstanceRequest;
using NER::KrJoinCmdLineArgs;
using NER::KrMainWindowClassName;
using NER::KrParseHandOffBlock;
using NER::KrReadHandOffBlock;
