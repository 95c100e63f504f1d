// The explorer's start-up: from the command line to the running main frame and back to an exit
// code. In order: the version and user agent, the trace log's old file, the system facts, the
// profile options and the main log (role "Explorer"), the window layer, the explorer's policy
// table, the file systems, the language, the job and account lists, the main frame with the
// initial connection, the items of that connection opened one by one, the message loop and the
// teardown.
//
// The initial connection is a connectoid (the Base64 Tic text of a KrConnOptsList) or a local
// path. The main program and New Window hand it in the environment variable KR_CONN, which
// only the user and root can read, with a bare "/conn=" or none on the command line; the
// variable is cleared at start-up, used or not, so no child inherits the password. A user may
// still type "/conn=" with the text (compared without regard to case), which then wins over the
// variable; every user can read a command line, so its reading is logged masked.
//
// Exit codes: -3 (system facts), -9 (profile), -15 (file systems), else 0 (also after a failed
// job list, a window layer or main window that cannot start).
//
// What the start-up asks of the world outside (boxes, the module, the main frame, opening an
// item of the connectoid) goes through KrExplorerHooks, so tests run it on the in-memory
// backend.
//
// Threads: the main thread, which becomes the UI thread.
#pragma once

#include <functional>

#include "krfilesys/core/KrFolderCoords.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/system/ner-cmdargs.h"
#include "portable/system/ner-policy.h"

namespace NER {

constexpr int kKrExpExitOk = 0;
constexpr int kKrExpExitSystemInfo = -3;
constexpr int kKrExpExitProfile = -9;
constexpr int kKrExpExitFileSystems = -15;

constexpr UINT kKrExpBoxSeconds = 30;
constexpr const char* kKrConnEnvName = "KR_CONN";

// The explorer's policy table (ended by a record of kind 0): the profile path and every
// file system's "Disable..." switch the main program honours.
NerPolicy* KrExplorerPolicyTable();

// What the main frame step gets.
struct KrExplorerStart {
    KrFolderCoords conn;          // the initial connection ("file://" without one)
    CNerList<CStringW> items{10}; // the connectoid's items to open
    int showCmd = 0;
};

struct KrExplorerHooks {
    std::function<bool()> initModule;
    std::function<void()> termModule;
    // A box before any window (no owner, 30 seconds); default KrFsMsgBoxTimeout.
    std::function<int(const CStringW& text, UINT type, UINT seconds)> showBox;
    // A box over the main window; default KrFsMsgBox.
    std::function<int(HWND owner, const CStringW& text, UINT type)> showOwnedBox;
    // The system facts; default NerInitSystemInfo.
    std::function<bool(CStringW& sErr)> initSystemInfo;
    // The file systems; default KrFileSysInit with the profile folder.
    std::function<bool(DWORD& eErr, CStringW& sErr)> initFileSystems;
    // The connectoid of the environment (KR_CONN), cleared once read; default getenv/unsetenv.
    std::function<bool(CStringW& sText)> takeEnvConnectoid;
    // Creates and shows the main frame; null when it cannot be created.
    std::function<HWND(const KrExplorerStart& start)> createMainWindow;
    // Fetches and opens one item of the connectoid; false with the error when it failed within
    // its first second.
    std::function<bool(HWND owner, const KrConnectInfo& conn, const CStringW& sItem, CStringW& sErr)>
        openItem;
    // Runs the message loop until the frame is gone.
    std::function<void()> runLoop;
    // Destroys the frame object (its window gone or destroyed here).
    std::function<void()> closeMainWindow;
};

// The hooks the program uses.
KrExplorerHooks KrDefaultExplorerHooks();

// The start-up and teardown; args are the words after the program's name.
int KrRunExplorer(const NerCmdLineArgs& args, int showCmd, const KrExplorerHooks& hooks);

// Reads a connectoid or a local path into the start's connection and items. False (with
// "Bad Connectoid: ..." logged) when it is neither; the connection then stays empty.
bool KrReadInitialConnection(const CStringW& sText, KrExplorerStart& start);

} // namespace NER

using NER::KrDefaultExplorerHooks;
using NER::KrExplorerHooks;
using NER::KrExplorerPolicyTable;
using NER::KrExplorerStart;
using NER::KrReadInitialConnection;
using NER::KrRunExplorer;
