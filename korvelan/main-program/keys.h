// The main program's shortcut keys: a key press becomes the menu command it stands for, sent to
// the main window before any window sees the key.
//
// Threads: the UI thread, which owns the main window; the modifiers are read from that thread's
// key state as of the message being handled.
#pragma once

#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "platform-gui/api/win32.h"

namespace NER {

// The command id of a key press with the modifiers given (Shift is not looked at), or 0 for a
// key that stands for no command. While a text box of the filters pane is being edited, plain
// Delete, plain Esc and Ctrl+A stand for nothing, so that the text box gets them.
WORD KrShortcutCommand(UINT nVirtualKey, bool bAlt, bool bCtrl, bool bTextEditing);

// For WM_KEYDOWN and WM_SYSKEYDOWN: when the key is a shortcut, sends WM_COMMAND with its id
// (lParam 0) to the frame's window and returns true, so that the key goes no further. Any other
// message, or a key without a command, returns false.
bool KrTranslateShortcutKey(KrMainFrmCommon& frame, const MSG* pMsg);

} // namespace NER

using NER::KrShortcutCommand;
using NER::KrTranslateShortcutKey;
