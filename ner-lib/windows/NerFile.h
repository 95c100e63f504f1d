// The Windows side of path handling and the shell: the Windows folder and starting documents
// and programs. Only what the temporary files call is declared here for now.
//
// Threads: every function is reentrant.
#pragma once

#include "ner-string.h"
#include "platform/types.h"

namespace NER {

// An owner window; there is no window system yet, so it is carried and never used.
using HWND = void*;

// The Windows folder without a trailing separator.
void NerGetWindowsFolder(CStringW& sPath);

// Opens a path or URL with the verb (null: the default) and parameters; with bWait it waits for
// the started program (pumping messages with bPump) until it ends or *pStop becomes non-zero.
bool NerShellEx(const CStringW& sPath, const char16_t* szVerb, const char16_t* szParameters, bool bWait,
                bool bPump, const volatile LONG* pStop, HWND hOwner, DWORD& nExitCode, CStringW& sErr);

} // namespace NER

using NER::HWND;
using NER::NerGetWindowsFolder;
using NER::NerShellEx;
