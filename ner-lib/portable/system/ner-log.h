// The text log. One program-wide object, the main log (NerMainLog), takes the lines of nearly
// every subsystem; further CNerLog objects of the same class serve as per-job logs.
//
// A line is the local time "%Y-%m-%d %H:%M:%S", a space, the writing thread's id in lower-case
// hexadecimal and a space, then the caller's text with every LF written as CR LF; a text that
// does not end with "\n" is ended, so lines never run together. A byte of a file name that is not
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
// A log is written line by line, one write(2) each, unless someone holds it (Hold, Release):
// while held, whole lines gather in memory and reach the file together at Flush, at the last
// Release, once they fill kNerLogHeldBytes, once the first of them is kNerLogHeldSeconds old
// (seen at the next line), and before the file is closed or changes (a new date, folder or
// name, CloseFile, GetFilePath, destruction). The sync engine holds its logs while it copies
// and flushes them where a line matters: when a batch of copies is committed, after an error
// line and at the end. A process killed meanwhile loses only the lines gathered since.
//
// Threads: any thread may write to any log object. Each object's lock serialises writing (the
// file-name decision, the open and the write of a line or of the gathered lines), the setters,
// CloseFile and GetFilePath; Printf formats outside the lock. The log never reports its own
// failures: a failed open disables the object until a setter or CloseFile(true) enables it
// again (what was gathered for it is dropped), and a failed write closes the file so that the
// next line opens it again.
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

// What a held log gathers before it writes anyway: bytes, and seconds of the log's clock after
// the first gathered line (so a line waits between one and two seconds at most, while lines
// come).
constexpr int kNerLogHeldBytes = 64 * 1024;
constexpr int64_t kNerLogHeldSeconds = 2;

// A text as every log file takes it: UTF-8 (a name byte that is no UTF-8 as "\xNN"), the
// passwords of URLs masked and every LF written as CR LF. A caller that writes one text to
// several logs prepares it once and passes it to WritePrepared.
CStringA NerPrepareLogText(const CStringW& text);
CStringA NerPrepareLogText(const CStringA& utf8);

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
    // Writes a text that NerPrepareLogText made, with or without the time stamp and thread id.
    void WritePrepared(const CStringA& prepared, bool timestamp);

    // Holding (see above); holds nest, and the last Release writes what was gathered.
    void Hold();
    void Release();
    // Writes what was gathered (nothing when nothing was).
    void Flush();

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
    // Decides the file of a line written at now (dated names); false when there is none.
    bool ChooseFile(int64_t now);
    // Writes bytes to the chosen file, opening it first when needed.
    void WriteOut(const char* bytes, size_t length);
    void FlushHeld();
    int m_nHolds = 0;
    CStringA m_sHeld;         // whole lines gathered while held
    int64_t m_nHeldSince = 0; // the log clock's second of the first of them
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
// once unless a holder has it (see above), so nothing is lost when the process ends.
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
using NER::NerPrepareLogText;
using NER::NerSetLogClock;
