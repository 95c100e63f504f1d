// The program as a whole rather than one job: a second start's command line carried out by the
// running instance (KrMainFrmCommon::OnCopyData), the three window modes (OnMiniMode: the full
// main window, the mini window, the tray icon alone) and the Help pages (OnHelpManual,
// OnHelpFaq through OpenWebPage). The members are declared with the common frame part
// (krfilesys-gui/main-program/kr-main-frm-common.h); this header holds what other code of the
// program shares with them.
//
// Threads: the UI thread only. The hand-off arrives as WM_COPYDATA sent by the second start,
// which waits (within its own time limit) while the command line is carried out.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER {

// The window mode commands.
constexpr WORD kKrCmdFullMode = 32801;
constexpr WORD kKrCmdMiniMode = 32807;
constexpr WORD kKrCmdTrayMode = 32810;
constexpr WORD kKrCmdHelpFaq = 32306;
constexpr WORD kKrCmdHelpManual = 32307;
// Exit, which posts WM_CLOSE to the main window.
constexpr WORD kKrCmdAppExit = 57665;


} // namespace NER

using NER::kKrCmdAppExit;
using NER::kKrCmdFullMode;
using NER::kKrCmdHelpFaq;
using NER::kKrCmdHelpManual;
using NER::kKrCmdMiniMode;
using NER::kKrCmdTrayMode;
