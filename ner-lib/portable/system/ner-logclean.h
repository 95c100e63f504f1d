// Services over the main log: moving it to another folder while the program runs, a message
// box that falls back to a log line when nobody can see it, and the clean-ups of old log files
// and leftover temporary files.
//
// The clean-ups walk real folders that users can change, so they never go through a symbolic
// link: the log walk goes by folder handles, so a link met during the walk is not listed, even
// when it took a folder's place after the listing, and when it would be removed (an old link
// that stands for a folder, or an old one named like a log file) only the link itself goes,
// never what it points to. They delete only old ".log" files, old empty folders and the
// temporary-file patterns named below. Each failure to delete is logged and the walk goes on.
//
// Threads: the clean-ups keep no state and may run on any thread; NerSwitchLogFolder and the
// message-box handler setter belong to the start-up or the UI thread.
#pragma once

#include "portable/system/ner-fileinfo.h"
#include "portable/collections/ner-list.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The depth at which the log clean-up stops descending (the first call passes 0).
constexpr int kNerCleanUpMaxDepth = 50;
// Leftover temporary files younger than this stay.
constexpr int64_t kNerTempFileMaxAgeSeconds = 2 * 86400;

// Creates the folder with its missing parents and moves the main log there: the old file gets
// a line naming the new folder, the new file begins with one. On failure the log stays where
// it was and the folder's error is returned.
bool NerSwitchLogFolder(const CStringW& folder, DWORD& eErr, CStringW& sErr);

// The window layer shows message boxes; until it installs its handler (and whenever no display
// is visible) a severe message goes to the main log instead.
using NerMessageBoxFn = int (*)(HWND owner, const char16_t* text, const char16_t* caption, UINT type);
void NerSetMessageBoxHandler(NerMessageBoxFn handler);
void NerSevereMessageBox(HWND owner, const CStringW& text, const CStringW& caption, UINT type);

// The cut-off of the clean-ups: now minus the days when they are above 0, else minus the hours.
int64_t KrCleanUpCutOff(int64_t now, int days, int hours);

// Deletes the ".log" files (any case) and the empty folders below path whose modification time
// is set and before the cut-off, at most kNerCleanUpMaxDepth levels down. info is the path's
// record when the caller has one, else a fresh record. The starting path is the caller's
// folder: it is listed even when it is a link. Every deleted path is added to the list.
void KrCleanUpLogs(const CStringW& path, int days, int hours, int depth, NerFileInfo& info,
                   CNerList<CStringW>& deleted);
// Deletes files older than two days that match "krtm_*", "kr*.tmp" (temporary folder),
// "*._krtmp" (profile folder), "Korvelan*.zip" and "kr_crash*.zip" (temporary folder).
void KrCleanUpTempFiles(const CStringW& profileFolder, CNerList<CStringW>& deleted);

} // namespace NER

using NER::kNerCleanUpMaxDepth;
using NER::kNerTempFileMaxAgeSeconds;
using NER::KrCleanUpCutOff;
using NER::KrCleanUpLogs;
using NER::KrCleanUpTempFiles;
using NER::NerMessageBoxFn;
using NER::NerSetMessageBoxHandler;
using NER::NerSevereMessageBox;
using NER::NerSwitchLogFolder;
