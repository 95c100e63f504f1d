// The diagnostic zip a user sends to support when something went wrong: a text describing the
// computer and the program (_sysinfo.txt), one given file (the crash text, or nothing), and the
// program's recent log files from the registered diagnostic paths.
//
// Only log files ("*.log", any letter case) are taken from the registered paths, whether the
// path names a folder or a file: the folders the program registers (the server's data folder,
// job profiles) also hold the account list, the settings, token caches and key files, and none
// of those may leave the computer in a support zip.
//
// On Linux the system text names the kernel (uname) and the distribution (os-release), the
// space of the program's disk and of every mounted volume (statvfs), and the memory figures of
// /proc/meminfo.
//
// Threads: the table of paths and the two progress counters are process-wide and not locked;
// paths are registered by the start-up thread and a zip is built by one thread at a time.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/formats/ner-zip.h"

namespace NER {

// What a zip's progress is shown on (the progress window); may be null everywhere.
class INerDiagnosticProgress {
public:
    virtual ~INerDiagnosticProgress() = default;
    virtual void SetStepText(const CStringW& sText) = 0;
};

constexpr int kNerDiagnosticPathSlots = 250;
constexpr int kNerDiagnosticPathMax = 2047;
// Files of a registered folder older than this many seconds are left out.
constexpr int64_t kNerDiagnosticMaxAge = 1296000;

// Registers a file or folder; a path already present (in any letter case) or one beyond the
// 250 slots is ignored; a longer path is cut to 2047 characters.
void NerAddDiagnosticPath(const CStringW& sPath);
// The registered paths in slot order.
int NerDiagnosticPathCount();
CStringW NerDiagnosticPath(int i);
// Empties the table: for tests only.
void NerClearDiagnosticPathsForTests();

// The text the start-up composed about the program, put first into _sysinfo.txt.
void NerSetDiagnosticAppInfo(const CStringW& sText);

// Appends the system, disk and memory sections.
void NerAppendSystemInfo(CStringW& sText);
// The same with the files read from a root folder laid out like / (for tests; empty: /).
void NerAppendSystemInfoFrom(CStringW& sText, const CStringW& sRoot);
// Appends the processes section.
void NerAppendProcessesInfo(CStringW& sText);

// The entry name of a registered file: "://", then ":", "/" and "\" become "-", then "--"
// becomes "-".
CStringW NerDiagnosticEntryName(const CStringW& sPath);
// A file the registered paths may contribute: a log file.
bool NerIsDiagnosticLogFile(const CStringW& sName);

// Builds the zip: _sysinfo.txt, the file under the entry name when the file path is not empty,
// then the recent log files of the registered paths. False only when the zip cannot be created
// ("cannot open ZIP file " + path).
bool NerCreateDiagnosticZip(INerDiagnosticProgress* pProgress, const CStringW& sZipPath,
                            const CStringW& sFilePath, const CStringW& sEntryName, CStringW& sErr);
// One pass over the registered paths, counting or adding; the time is the current time.
void NerAddDiagnosticFiles(INerDiagnosticProgress* pProgress, NerZipHandle* pZip, bool bCounting);
void NerAddDiagnosticFilesAt(INerDiagnosticProgress* pProgress, NerZipHandle* pZip, bool bCounting,
                             int64_t now);
// The counters of the last pass: files counted, files added.
int NerDiagnosticFileCount();
int NerDiagnosticAddedCount();

} // namespace NER

using NER::INerDiagnosticProgress;
using NER::kNerDiagnosticMaxAge;
using NER::kNerDiagnosticPathMax;
using NER::kNerDiagnosticPathSlots;
using NER::NerAddDiagnosticFiles;
using NER::NerAddDiagnosticFilesAt;
using NER::NerAddDiagnosticPath;
using NER::NerAppendProcessesInfo;
using NER::NerAppendSystemInfo;
using NER::NerAppendSystemInfoFrom;
using NER::NerClearDiagnosticPathsForTests;
using NER::NerCreateDiagnosticZip;
using NER::NerDiagnosticAddedCount;
using NER::NerDiagnosticEntryName;
using NER::NerDiagnosticFileCount;
using NER::NerDiagnosticPath;
using NER::NerDiagnosticPathCount;
using NER::NerIsDiagnosticLogFile;
using NER::NerSetDiagnosticAppInfo;
