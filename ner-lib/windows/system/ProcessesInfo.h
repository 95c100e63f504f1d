// The diagnostic list of the modules loaded into this process and of the processes running on
// the computer, as one text. On Linux the modules are the files mapped into the process and
// the processes are the entries of /proc; kernel threads, like the system's pseudo-processes
// elsewhere, are left out. ELF files carry no version resource, so entries get a version
// suffix only where the shell's file-version call can read one.
//
// Any thread may call; each call reads the system afresh and keeps nothing.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

// Replaces sOut with "*Modules*:", separator, the modules joined by the separator, separator,
// "*Processes*:", separator, the processes joined by the separator, and a last separator; both
// lists in lower case. Each entry is the file name, ":a.b.c.d" when versions are asked for and
// readable, "-unknown-" for an empty name, spaces as "^" when asked. A null separator is "\n".
// When the process facilities cannot be used at all the text is the failure line instead.
void PlGetProcessAndModuleList(CStringW& sOut, bool bVersions, bool bReplaceSpaces,
                               const char16_t* szSeparator = nullptr);
// The same over a folder laid out like /proc; the modules are those of its "self" entry.
void PlGetProcessAndModuleListIn(const CStringW& sProcRoot, CStringW& sOut, bool bVersions,
                                 bool bReplaceSpaces, const char16_t* szSeparator = nullptr);

} // namespace NER

using NER::PlGetProcessAndModuleList;
using NER::PlGetProcessAndModuleListIn;
