// Korvelan's start-up: from the command line to the running main window and back to an exit
// code. In order: the version and product texts, the trace logs, the system facts, the profile
// options and the main log, the window layer with the file-system icons' image lists, the
// policies, the file systems, the language, the first-argument switches (usage, the set-up runs,
// "/rungs"), one instance per user, the job list, the post-install page, the log options, the
// job commands of the command line, the main frame and its message loop; then the teardown,
// which every path after the system facts passes and which ends the log with
// "----- Korvelan has finished -----".
//
// Every failure is told in a box with no owner, the error icon and a 30-second time-out
// (KrMsgBoxTimeout), logged first, and ends the start with its negative code.
//
// What the start-up asks of the world outside the process (boxes, the opener, starting the
// program again as the desktop's user, the instance search's pause, the main window) goes
// through KrStartupHooks, so tests run it on the in-memory backend with a virtual clock.
//
// Threads: the main thread, which becomes the UI thread.
#pragma once

#include <functional>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/system/ner-cmdargs.h"
#include "synclib/startup/profile-options.h"

namespace NER {

// The exit codes of the program.
constexpr int kKrExitOk = 0;
constexpr int kKrExitNotReached = 1; // second instance not reached, or restarted as the user
constexpr int kKrExitSystemInfo = -3;
constexpr int kKrExitNotElevated = -8;
constexpr int kKrExitProfile = -9;
constexpr int kKrExitModule = -10;
constexpr int kKrExitServerRefresh = -15;
constexpr int kKrExitJobCommands = -16;
constexpr int kKrExitFileSystems = -25;
constexpr int kKrExitJobList = -26;

constexpr const char* kKrProgramVersion = kKrVersionText;
constexpr UINT kKrStartBoxSeconds = 30;

// The usage text, each line ended by a line feed.
const char* KrUsageText();

// What the main window step gets: the command line (its words, and as one text) and the show
// command.
struct KrMainWindowStart {
    NerCmdLineArgs args;
    CStringW cmdLine;
    int showCmd = 0;
};

struct KrStartupHooks {
    // The window layer for the process (the module): false when neither a display nor the
    // headless backend can be had.
    std::function<bool()> initModule;
    std::function<void()> termModule;
    // A box with no owner; the default is KrMsgBoxTimeout.
    std::function<int(const CStringW& text, UINT type, UINT seconds)> showBox;
    // Opens the text in the text viewer (the usage); default NerShowTextInNotepad.
    std::function<bool(const CStringA& text, CStringW& sErr)> showText;
    // Opens an http or https address for the user; default the opener.
    std::function<bool(const CStringW& url, CStringW& sErr)> openUrl;
    // Starts the program again as the desktop's user with the command line ("/rungs").
    std::function<bool(const CStringW& program, const CStringW& cmdLine, CStringW& sErr)> startAsDesktopUser;
    // Tests: 0 or 1 stands for whether the process runs as root (-1: it decides).
    int forceElevated = -1;
    // The pause between two searches for the running instance.
    std::function<void()> waitOneSecond;
    // Creates the main frame and runs the message loop until it ends; false when the window
    // could not be created.
    std::function<bool(const KrMainWindowStart& start)> runMainWindow;
    // After the loop ended: the code the main frame set for the program's end ("/exit" and
    // "/exit-ifok" put the last run's result code there); without it the program ends with 0.
    std::function<int()> mainWindowExitCode;
    // The teardown's end of the frame, once the job list is empty: its window destroyed if it
    // still exists, its update thread waited for, the frame deleted.
    std::function<void()> closeMainWindow;
};

// The hooks the program uses: the real boxes, opener, start and main frame; the program adds
// the module (its backend choice).
KrStartupHooks KrDefaultStartupHooks();

// The start-up and teardown; args are the words after the program's name.
int KrRunMainProgram(const NerCmdLineArgs& args, int showCmd, const KrStartupHooks& hooks);

// An address the post-install step may open: http or https only.
bool KrIsWebAddress(const CStringW& url);

} // namespace NER

using NER::KrDefaultStartupHooks;
using NER::KrIsWebAddress;
using NER::KrMainWindowStart;
using NER::KrRunMainProgram;
using NER::KrStartupHooks;
using NER::KrUsageText;
