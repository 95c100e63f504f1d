// What the runner program takes from outside itself, as one set of hooks: its message boxes,
// the start of the file systems, the start of another program, the wait of a second, the main
// frame and the program's own path. The program uses KrDefaultRunnerHooks; tests give their
// own (a recording starter, a virtual clock, a frame without windows).
//
// Threads: the hooks in use are set by the start-up before any other thread runs and read on
// the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "kr-runner/runner/runner-frame.h"
#include "platform/types.h"
#include "portable/base/ner-string.h"

namespace NER {

struct KrRunnerHooks {
    // The runner's message box (it closes itself after 30 seconds); default: the program log
    // until the window one exists.
    std::function<void(const CStringW& sText, KrRunnerBoxIcon icon)> showBox;
    // A question with Yes and No; true for Yes. Default: the runner's box, and No where no
    // screen is there to ask on.
    std::function<bool(const CStringW& sQuestion)> askYesNo;
    // The file systems over the profile folder; default KrFileSysInit.
    std::function<bool(DWORD& eErr, CStringW& sErr)> initFileSystems;
    // Starts a program with its parameters (Windows command-line rules) without waiting;
    // default NerShellEx.
    std::function<bool(const CStringW& sProgram, const CStringW& sParameters, CStringW& sErr)> startProgram;
    // Waits so many seconds; default the system's sleep.
    std::function<void(int64_t seconds)> sleep;
    // Makes the runner's main frame; null with the error when it cannot be made. Default: the
    // hidden window frame with its tray icon (KrRunnerCreateMainFrame).
    std::function<std::unique_ptr<IKrRunnerFrame>(CStringW& sErr)> createFrame;
    // The running program's own path; default the process's executable.
    std::function<bool(CStringW& sPath, CStringW& sErr)> programPath;
};

KrRunnerHooks KrDefaultRunnerHooks();
// The frame without windows over the system's sleep, its boxes the hooks' in use: the runner's
// frame where no display can be had (the runner as a service of the user's).
std::unique_ptr<IKrRunnerFrame> KrRunnerCreatePlainFrame();
// The hooks in use (the defaults until the start-up or a test sets others).
const KrRunnerHooks& KrRunnerHooksInUse();
void KrSetRunnerHooks(const KrRunnerHooks& hooks);

} // namespace NER

using NER::KrDefaultRunnerHooks;
using NER::KrRunnerCreatePlainFrame;
using NER::KrRunnerHooks;
using NER::KrRunnerHooksInUse;
using NER::KrSetRunnerHooks;
