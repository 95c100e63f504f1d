// The text log. One program-wide object, the main log (NerMainLog), takes the lines of nearly
// every subsystem; further CNerLog objects of the same class serve as per-job logs.
//
// A line is the local time "%Y-%m-%d %H:%M:%S", a space, the writing thread's id in lower-case
// hexadecimal and a space, then the caller's text with every LF written as CR LF. The log adds
// no line end of its own: callers end their texts with "\n". A byte of a file name that is not
// UTF-8 shows as "\xNN" (NerWideToUtf8ForLog), so two such names never read alike. Files lie in
// the log's folder and are named either from a prefix and the local date (optionally with the
// hour and minute at which the file began and the process id), a new file beginning when the
// date changes, or by a complete name the owner sets. A log without a folder or file name writes
// nothing.
//
// A log file is opened for appending without following a link, and only a plain file is written.
// A file the log makes is its owner's alone (0600); one that root makes, a log of the machine,
// is 0640 with the group "korvelan" when that group exists, so the service's group may read
// it. Command lines written to a log pass NerMaskSecretsForLog first, and every line has the
// passwords of the URLs in it masked (NerMaskUrlPasswords) as it is written.
//
// The program-wide level g_nLogLevel (2 at start) is a threshold that callers compare before
// writing detailed messages; the value 9 turns every log object off.
//
// Threads: any thread may write to any log object. Each object's lock serialises writing (the
// file-name decision, the open and the one write of a line), the setters, CloseFile and
// GetFilePath; Printf formats outside the lock. The log never reports its own failures: a
// failed open disables the object until a setter or CloseFile(true) enables it again, and a
// failed write closes the file so that the next line opens it again.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "portable/base/ner-format.h"
#include "portable/collections/ner-lock.h"
#include "portable/base/ner-string.h"

namespace NER {

// The level that switches all logging off.
constexpr int32_t kNerLogLevelOff = 9;

// Written during start-up and read by every writer; atomic so that readers on other threads
// are well defined.
extern std::atomic<int32_t> g_nLogLevel;

// Set by NerApplyLogOptions when the command line named the level or the folder, so that the
// start-up does not let program options override them.
extern bool g_bLogLevelGiven;
extern bool g_bLogFolderGiven;

// The clock the log reads for time stamps and for the date in file names: seconds since 1970
// UTC. Every log object of the process uses it; null restores the system clock. Set it before
// threads write (tests inject a clock to step over midnight without waiting for it).
using NerLogClockFn = int64_t (*)();
void NerSetLogClock(NerLogClockFn clock);

class CNerLog {
public:
    CNerLog();
    ~CNerLog();
    CNerLog(const CNerLog&) = delete;
    CNerLog& operator=(const CNerLog&) = delete;

    // Formats a wide printf-style text and writes it as one timestamped line; at level 9 it
    // returns before formatting.
    template <class... A>
    void Printf(const char16_t* format, const A&... args) {
        if (g_nLogLevel.load(std::memory_order_relaxed) == kNerLogLevelOff)
            return;
        auto slots = NerPackFormatArgs(args...);
        PrintfV(format, NerArgListOf(slots));
    }
    void PrintfV(const char16_t* format, NerArgList args);

    // Writes wide text as UTF-8, with or without the time stamp and thread id.
    void Write(const CStringW& text, bool timestamp);
    // Writes UTF-8 text as one timestamped line.
    void WriteUtf8(const CStringA& text);
    void WriteLine(const CStringA& text, bool timestamp);

    // Closes the current file when one is open and stores the enabled flag: false silences the
    // log (program end), true keeps it writing and lets the next line reopen the same file.
    void CloseFile(bool enabled);
    // Folder + "/" + file name, or empty when either is empty.
    void GetFilePath(CStringW& path);
    // The folder the log writes into; empty when it has none.
    CStringW GetFolder();

    // A new folder: the next line opens a file there (with a new name when names are dated).
    void SetFolder(const CStringW& folder);
    // Dated file names from the prefix; the time and process id make each file's name new.
    void SetPrefix(const CStringW& prefix, bool timeInName, bool processIdInName);
    // A complete file name inside the folder; dated names stop.
    void SetFileName(const CStringW& fileName);

private:
    CStringW m_sFolder;
    CStringW m_sPrefix;
    CStringW m_sFileName;
    CStringW m_sDateName;
    int m_nDateKey = 0; // the date m_sDateName was made for
    // The last line's second, its local time and its stamp text.
    bool StampOf(int64_t now);
    static void AppendThreadId(CStringA& line);
    bool m_bStampKnown = false;
    bool m_bStampOk = false;
    int64_t m_nStampSecond = 0;
    struct tm m_stampTm {};
    CStringA m_sStamp;
    bool m_bDatedNames = false;
    bool m_bTimeInName = false;
    bool m_bProcessIdInName = false;
    int m_fd = -1;
    bool m_bEnabled = true;
    CNerCriticalSection m_cs;
};

// A command line or parameter text for a log line, with the value of every password-like switch
// replaced by "...": a switch ("/", "-" or "--" and a name) whose name holds "pass", "pwd",
// "secret" or "token" (in any case) or ends in "pin", whether its value follows "=" or ":" in
// the same word or comes as the next word; and the password of every URL masked
// (NerMaskUrlPasswords). Everything else stays as it was.
CStringW NerMaskSecretsForLog(const CStringW& commandLine);

// The main log. It is made at the first call and never destroyed, so that code running during
// static construction or destruction may still write to it; each line is written to the file at
// once, so nothing is lost when the process ends.
CNerLog& NerMainLog();

// Applies the "/ll=" (level) and "/lf=" (folder) options of the command line to the main log.
// A level text of one digit sets the level (0-3 and 9; 4-8 are refused), any other level text
// is ignored. A folder text must name an existing folder or link. Without a folder given now
// or earlier the main log goes to the default folder. False with a text for a bad option.
bool NerApplyLogOptions(const CStringW& levelText, const CStringW& folderText, const CStringW& defaultFolder,
                        DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::CNerLog;
using NER::g_bLogFolderGiven;
using NER::g_bLogLevelGiven;
using NER::g_nLogLevel;
using NER::NerApplyLogOptions;
using NER::NerLogClockFn;
using NER::NerMainLog;
using NER::NerMaskSecretsForLog;
using NER::NerSetLogClock;
