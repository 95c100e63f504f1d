// The temporary folder and the names of temporary files in it, the start-up removal of old
// trace logs, a text shown in Notepad, and formatted text on the console.
//
// The temporary folder is private to the user: a folder "korvelan-<uid>" below the system's
// temporary path ($TMPDIR when it is an absolute path, else /tmp), mode 0700 and owned by the
// user. For root (effective uid 0) it is "tmp" in root's runtime folder under /run
// (platform/runfolder.h: the unit's runtime folder, or /run/korvelan-root, moved by
// KR_PLATFORM_ROOT), because any user could make root's folder in /tmp first; $TMPDIR does not
// count for root. A folder of that name that is a link, is owned by someone else or is open to
// other users is refused, never used, so another local user cannot plant files or links where
// the system writes its scratch files. Files made here are created exclusively, never through a
// link.
//
// Temporary names read "%s_%d_%d.tmp": prefix (default "krt"), process id, and the value of a
// counter after its increase; NerGetTempFileName and NerMakeTempFileName count separately.
//
// Threads: every function may be called from any thread. The folder check runs under a
// process-wide lock; each name takes its number from one atomic increase, so no two threads
// receive the same name.
#pragma once

#include <cstdint>

#include "portable/base/ner-format.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The private temporary folder in "/" form without a trailing "/", created (with the system's
// temporary path) when missing. On a failed creation the folder is still returned; on a refused
// folder it is empty.
bool NerGetTempFolder(CStringW& folder, DWORD& eErr, CStringW& sErr);
// Temporary folder + "/" + a new name; the file is not created. A null or empty prefix is "krt".
bool NerGetTempFileName(const char16_t* prefix, CStringW& path, DWORD& eErr, CStringW& sErr);
// folder + "/" + a new name from the second counter; nothing is checked or created.
void NerMakeTempFileName(const CStringW& folder, const char16_t* prefix, CStringW& path);
// A new, empty file in the temporary folder (mode 0600), made exclusively and never through a
// link; a name that exists already is passed over for the next one.
bool NerCreateTempFile(const char16_t* prefix, CStringW& path, DWORD& eErr, CStringW& sErr);
// Deletes the temporary folder's file (or, with bWindowsFolder, the one in the Windows folder's
// "/temp") when it was last modified more than a day before now. path is the file's path, or
// only the folder when the temporary folder cannot be found.
void NerDeleteOldTempFile(const CStringW& fileName, bool bWindowsFolder, CStringW& path);
// The same with the current time given (seconds since 1970 UTC).
void NerDeleteOldTempFileAt(const CStringW& fileName, bool bWindowsFolder, int64_t now, CStringW& path);
// Writes the text with CR LF line ends to a new temporary file and opens it in Notepad; the
// file is left in place.
bool NerShowTextInNotepad(HWND owner, const CStringA& text, DWORD& eErr, CStringW& sErr);
// Formats the text, cuts it to 65,536 characters and writes it to standard output as UTF-8,
// the password of every URL in it masked (NerMaskUrlPasswords) and the bytes of file names that
// are not UTF-8 as "\xNN" (NerWideToUtf8ForLog).
void NerConsolePrintfV(const char16_t* format, NerArgList args);
template <class... A>
void NerConsolePrintf(const char16_t* format, const A&... args) {
    auto slots = NerPackFormatArgs(args...);
    NerConsolePrintfV(format, NerArgListOf(slots));
}

// Test seam: what NerShowTextInNotepad starts the viewer with (null: NerShellEx).
using NerNotepadStarter = bool (*)(HWND owner, const CStringW& file, CStringW& sErr);
void NerSetNotepadStarterForTests(NerNotepadStarter starter);

} // namespace NER

using NER::NerConsolePrintf;
using NER::NerConsolePrintfV;
using NER::NerCreateTempFile;
using NER::NerDeleteOldTempFile;
using NER::NerDeleteOldTempFileAt;
using NER::NerGetTempFileName;
using NER::NerGetTempFolder;
using NER::NerMakeTempFileName;
using NER::NerSetNotepadStarterForTests;
using NER::NerShowTextInNotepad;
