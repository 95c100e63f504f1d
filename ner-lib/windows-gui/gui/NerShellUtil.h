// Shell, file and dialog helpers of the window programs: the system image list and a path's
// icon index from the layer's shell stand-ins, the search for a running instance's dialog by
// its hidden marker control (in this program and in the user's other programs of the layer),
// the offline status of a file, the default web browser as the desktop's settings name it,
// the executable of a command line, a path compacted for a menu, and the file open and save
// dialog. The error texts of message ids are NerGetErrorMessageText (portable/system/ner-error.h),
// which console programs and worker threads use too.
//
// Paths are "/" paths on the way out; a "\" handed in is taken as a separator.
//
// Threads: the UI thread, except NerGetExeFromCommandLine and NerCompactPath, which keep no
// state and may run anywhere.
#pragma once

#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/api/win-shell-files.h"
#include "portable/base/ner-string.h"

namespace NER {

// The id of the hidden static control a findable dialog carries, holding the program's marker.
constexpr int kNerDialogMarkerId = 13749;

// The shell's system image list of small or large icons; it belongs to the process and is
// never destroyed. Null on failure.
HIMAGELIST NerGetSystemImageList(bool large);
// SHGetFileInfoW on the path (an empty path asks about the root "/"); true when it answered.
bool NerGetShellFileInfo(const CStringW& path, DWORD fileAttributes, UINT flags, SHFILEINFOW& info);
// The path's index in the system image list, -1 when none; with the parse fallback, a path the
// first question gave nothing for is asked again as an item list.
int NerGetFileIconIndex(const CStringW& path, DWORD fileAttributes, UINT flags, bool parseFallback);

// The last top-level "#32770" window, of this program or of another program of the layer,
// whose control 13749 holds exactly the marker; null when there is none.
HWND NerFindDialogByMarker(const CStringW& marker);
bool NerIsDialogWithMarker(HWND window, const CStringW& marker);

// False only when the status cannot be read (the error text says why). Linux has no offline
// files: every file is "not an offline file", true with available false.
bool NerIsFileAvailableOffline(const CStringW& path, bool& available, CStringW& sErr);

// The desktop file of the user's default web browser ("firefox-esr.desktop"), as
// xdg-settings names it; true when there is one.
bool NerGetHtmlProgId(CStringW& progId);
// The program of that desktop file's Exec line, found on PATH; the verb index is always 0 (a
// desktop file has one command). False when there is no default browser or its program is not
// found.
bool NerGetDefaultBrowserExe(CStringW& exePath, int* verbIndex);
// The program a Windows-style command line starts: up to and including the first ".exe" (in
// any case), after a leading double quote when there is one. The case is kept, as a file
// system that tells cases apart needs; no variable is expanded and the arguments are dropped.
// True when that path names an existing file.
bool NerGetExeFromCommandLine(CStringW commandLine, CStringW& exePath, CStringW& sErr);

// The path shortened to at most maxLength - 1 characters (the limit counts a terminating
// zero): the start of the path, "..." and the separator with the last name; "..." and the last
// name when no start fits; the last name cut and ended by "..." when even that is too long. An
// empty path or a limit below 5 gives the path unchanged.
CStringW NerCompactPath(const CStringW& path, int maxLength);

// The layer's file open (open true) or save dialog, run modally over the active window; the
// chosen file's "/" path on IDOK. Writes its two lines to the program log. A cancelled dialog
// returns false and leaves the path as it was.
bool NerFileOpenDialog(bool open, const CStringW& defaultExt, const CStringW& fileName, DWORD flags,
                       const CStringW& filter, CStringW initialFolder, HWND owner, CStringW& path);
// The layer's open dialog choosing one file or several (the flags get multi-selection and the
// explorer style added) in the initial folder: each chosen file's "/" path, in the dialog's
// order, on IDOK. A cancelled dialog returns false and leaves the list as it was.
bool NerFileOpenDialogMulti(DWORD flags, CStringW initialFolder, HWND owner, std::vector<CStringW>& paths);
// The layer's folder browser with the title and BIF_ flags, opened at the initial folder: the
// chosen folder's "/" path on IDOK (empty when it has none). Cancelled: false, folder untouched.
bool NerFolderOpenDialog(const CStringW& title, UINT flags, CStringW initialFolder, HWND owner,
                         CStringW& folder);

} // namespace NER

using NER::kNerDialogMarkerId;
using NER::NerCompactPath;
using NER::NerFileOpenDialog;
using NER::NerFileOpenDialogMulti;
using NER::NerFindDialogByMarker;
using NER::NerFolderOpenDialog;
using NER::NerGetDefaultBrowserExe;
using NER::NerGetExeFromCommandLine;
using NER::NerGetFileIconIndex;
using NER::NerGetHtmlProgId;
using NER::NerGetShellFileInfo;
using NER::NerGetSystemImageList;
using NER::NerIsDialogWithMarker;
using NER::NerIsFileAvailableOffline;
