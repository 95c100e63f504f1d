/*
 * Turns texts into finished lines and appends them to a log file, and holds the masking of secrets
 * and the start-up options for level and folder. Line texts are prepared outside the lock and end
 * in WritePrepared, which stamps the line under the lock, lets ChooseFile settle the file name and
 * then writes the bytes or gathers them in m_sHeld. WriteOut opens the file only when there are
 * bytes for it, so a setter just closes the old file and changes the names. StampOf, WriteOut and
 * FlushHeld take no lock and rely on a caller that holds m_cs. That lock has to be re-entrant,
 * because the setters and ChooseFile call CloseFile while holding it.
 */
#include "portable/system/ner-log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-thread.h"
#include "portable/system/ner-time.h"
#include "platform/clock.h"
#include "platform/users.h"

namespace NER {

std::atomic<int32_t> g_nLogLevel{2};
bool g_bLogLevelGiven = false;
bool g_bLogFolderGiven = false;

namespace {

std::atomic<NerLogClockFn> g_logClock{nullptr};

int64_t LogNow() {
    // The acquire pairs with the release in NerSetLogClock: what the installing thread wrote
    // before is visible once the clock is called.
    NerLogClockFn clock = g_logClock.load(std::memory_order_acquire);
    return clock ? clock() : NerPlatformNow();
}

// Relaxed order is enough, as no other data is published through the level. WritePrepared asks
// again under the lock, so a switch to level 9 also stops a line that was already being prepared.
bool LoggingOff() {
    return g_nLogLevel.load(std::memory_order_relaxed) == kNerLogLevelOff;
}

// Opens the log file for appending, never through a link and never anything but a plain file
// (a FIFO put in its place would block every writer). A new file is its owner's alone; a log
// of the machine (one that root writes) may also be read by the service's group.
int OpenLogFile(const CStringW& path) {
    const CStringA native = NerPathToNative(path);
    // open() reads a path up to its first NUL, so a name with one inside would open a different,
    // shorter path.
    if (std::memchr(native.GetString(), 0, static_cast<size_t>(native.GetLength())) != nullptr)
        return -1;
    // With O_NONBLOCK a write-only open of a FIFO that has no reader fails instead of waiting.
    // O_APPEND puts each write at the file's current end, also when several processes have the
    // file open.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd;
    do {
        // O_EXCL tells a file made here from one that was already there; only a new one gets the
        // group and mode further down.
        fd = ::open(native.GetString(), flags | O_CREAT | O_EXCL, 0600);
    } while (fd < 0 && errno == EINTR);
    const bool made = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        do {
            // O_CREAT is left out: if the file vanishes between the two opens, this fails and the
            // function returns -1 rather than making a file that would not be known as new.
            fd = ::open(native.GetString(), flags);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0)
        return -1;
    struct stat st;
    // Asked of the descriptor, not the path, so the answer is about the very object that will be
    // written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    uint32_t group = 0;
    if (made && ::geteuid() == 0 && NerLookupGroupByNameRecent("korvelan", group)) {
        // The group changes before the mode widens; the other way round, the file's first group
        // could read it for a moment. If fchown fails the file stays 0600. The -1 leaves the owner
        // as it is.
        if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0)
            ::fchmod(fd, 0640);
    }
    return fd;
}

// write(2) may accept only part of the bytes, so the loop continues behind them. After false, some
// of the text may already be in the file.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too; going on after it could loop for ever.
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool IsSwitchStart(char16_t c) {
    return c == u'/' || c == u'-';
}

// Whether a switch's name says that its value is a secret.
bool IsSecretSwitch(CStringW name) {
    name.MakeLower();
    for (const char16_t* word : {u"pass", u"pwd", u"secret", u"token"})
        if (name.Find(word) >= 0)
            return true;
    // The words above match anywhere in the name, but "pin" only at its end: "/userpin" and "/PIN"
    // count, "/ping" and "/pinned" do not.
    return name.GetLength() >= 3 && name.Right(3) == u"pin";
}

} // namespace

void NerSetLogClock(NerLogClockFn clock) {
    g_logClock.store(clock, std::memory_order_release);
}

CNerLog::CNerLog() = default;

CNerLog::~CNerLog() {
    CloseFile(false);
}

CStringA NerPrepareLogText(const CStringA& utf8) {
    // A URL's password never reaches a log file, whoever wrote the line.
    CStringA line = NerMaskUrlPasswords(utf8);
    // A text that already had CR LF keeps a single CR (WritePrepared ends a text left open).
    line.Replace("\n", "\r\n");
    // "a\r\nb\n" has become "a\r\r\nb\r\n" by now and leaves here as "a\r\nb\r\n".
    line.Replace("\r\r\n", "\r\n");
    return line;
}

CStringA NerPrepareLogText(const CStringW& text) {
    return NerPrepareLogText(NerWideToUtf8ForLog(text));
}

void CNerLog::PrintfV(const char16_t* format, NerArgList args) {
    // Printf has tested the level already; this test serves callers that come here directly.
    if (LoggingOff())
        return;
    CStringW text;
    text.FormatV(format, args);
    Write(text, true);
}

void CNerLog::Write(const CStringW& text, bool timestamp) {
    if (LoggingOff())
        return;
    // The conversion and masking run before the lock is taken, so a long text does not hold up
    // other writers.
    WritePrepared(NerPrepareLogText(text), timestamp);
}

void CNerLog::WriteUtf8(const CStringA& text) {
    WriteLine(text, true);
}

void CNerLog::WriteLine(const CStringA& text, bool timestamp) {
    if (LoggingOff())
        return;
    WritePrepared(NerPrepareLogText(text), timestamp);
}

// A busy server writes many lines a second: the local time and its text are worked out once a
// second (the local-time conversion also takes the C library's time-zone lock).
bool CNerLog::StampOf(int64_t now) {
    // m_bStampKnown is needed because m_nStampSecond starts at 0, itself a possible second.
    // Comparing with != also renews the stamp when the clock steps back. A failed conversion is
    // remembered for its second as well.
    if (!m_bStampKnown || now != m_nStampSecond) {
        m_bStampKnown = true;
        m_nStampSecond = now;
        m_bStampOk = NerTimeToTm(now, &m_stampTm);
        // On failure m_sStamp keeps its earlier text, so a caller must look at the result before
        // using it.
        if (m_bStampOk)
            m_sStamp.Format("%04d-%02d-%02d %02d:%02d:%02d ", m_stampTm.tm_year + 1900, m_stampTm.tm_mon + 1,
                            m_stampTm.tm_mday, m_stampTm.tm_hour, m_stampTm.tm_min, m_stampTm.tm_sec);
    }
    return m_bStampOk;
}

void CNerLog::AppendThreadId(CStringA& line) {
    static const char kDigits[] = "0123456789abcdef";
    unsigned long id = static_cast<unsigned long>(NerGetCurrentThreadId());
    // Filled from the back: two hex digits per byte of the id, the space, and one spare place. An
    // 8-byte id needs at most 17 of the 18 characters.
    char text[2 * sizeof id + 2];
    char* p = text + sizeof text;
    *--p = ' ';
    // The body runs at least once, so an id of 0 gives "0 " and not a lone space.
    do {
        *--p = kDigits[id & 15];
        id >>= 4;
    } while (id != 0);
    line.Append(p, static_cast<int>(text + sizeof text - p));
}

bool CNerLog::ChooseFile(int64_t now) {
    // When the local time cannot be worked out, the line goes to the file chosen last.
    if (m_bDatedNames && StampOf(now)) {
        const struct tm& tm = m_stampTm;
        // The name changes with the date only; a setter empties it to ask for a new one.
        const int dateKey = ((tm.tm_year * 100) + tm.tm_mon) * 100 + tm.tm_mday;
        // The key only serves comparison: tm_year 125, tm_mon 2 and tm_mday 7 give 1250207, while
        // the name made from them ends in "-250307".
        if (m_sDateName.IsEmpty() || dateKey != m_nDateKey) {
            CStringW dateName;
            dateName.Format(u"%s-%02d%02d%02d", m_sPrefix, tm.tm_year - 100, tm.tm_mon + 1, tm.tm_mday);
            if (!(dateName == m_sDateName)) {
                // The lines gathered so far belong to the file that ends here.
                CloseFile(true);
                // The name may change only after CloseFile, whose flush builds its path from
                // m_sFileName. Its argument true also undoes a disabling by a failed open in that
                // flush, so the new file gets its own attempt.
                m_sDateName = dateName;
                if (m_bTimeInName)
                    m_sFileName.Format(u"%s-%02d%02d", dateName, tm.tm_hour, tm.tm_min);
                else
                    m_sFileName = dateName;
                if (m_bProcessIdInName)
                    m_sFileName.AppendFormat(u"-%d", NerGetCurrentProcessId());
                m_sFileName += u".log";
            }
            m_nDateKey = dateKey;
        }
    }
    return !m_sFileName.IsEmpty() && !m_sFolder.IsEmpty();
}

void CNerLog::WriteOut(const char* bytes, size_t length) {
    if (!m_bEnabled || m_sFileName.IsEmpty() || m_sFolder.IsEmpty())
        return;
    if (m_fd < 0) {
        CStringW path = m_sFolder;
        path += u"/";
        path += m_sFileName;
        m_fd = OpenLogFile(path);
        if (m_fd < 0) {
            // Silent until a setter or CloseFile(true) gives it another chance.
            m_bEnabled = false;
            return;
        }
    }
    // Bytes that did not get out are not tried again. Unlike after a failed open, m_bEnabled stays
    // true.
    if (!WriteAll(m_fd, bytes, length)) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void CNerLog::FlushHeld() {
    if (m_sHeld.IsEmpty())
        return;
    const CStringA held = m_sHeld;
    // Emptied before the write, so the text is given up whether or not the write succeeds and
    // cannot be written twice.
    m_sHeld.Empty();
    WriteOut(held.GetString(), static_cast<size_t>(held.GetLength()));
}

void CNerLog::WritePrepared(const CStringA& prepared, bool timestamp) {
    CNerLockGuard guard(&m_cs);
    if (LoggingOff() || !m_bEnabled)
        return;
    // One reading of the clock serves the stamp, the date in the name and the age of the held
    // text, so they agree. The 0 used otherwise is never looked at.
    const bool needNow = timestamp || m_bDatedNames || m_nHolds > 0;
    const int64_t now = needNow ? LogNow() : 0;
    CStringA stamped;
    const CStringA* line = &prepared;
    if (timestamp) {
        // A time that cannot be converted costs the line its stamp, not its text.
        stamped = StampOf(now) ? m_sStamp : CStringA("(bad-time-1) ");
        AppendThreadId(stamped);
        stamped += prepared;
        line = &stamped;
    }
    // Every line ends, also one whose writer left it open: the next stamp never runs into it.
    CStringA ended;
    // An empty text without a stamp becomes a bare line end.
    if (line->IsEmpty() || (*line)[line->GetLength() - 1] != '\n') {
        ended = *line + "\r\n";
        line = &ended;
    }
    // Has to come before the line is gathered: on a change of date it flushes the held lines to
    // the old file, and this line then belongs to the new one.
    if (!ChooseFile(now))
        return;
    if (m_nHolds == 0) {
        WriteOut(line->GetString(), static_cast<size_t>(line->GetLength()));
        return;
    }
    // Tested after ChooseFile, which may just have emptied the buffer; the age then counts from
    // this line.
    if (m_sHeld.IsEmpty())
        m_nHeldSince = now;
    m_sHeld += *line;
    // With the first line gathered at second 100, a line at 101 still waits and one at 102 sends
    // them all out.
    if (m_sHeld.GetLength() >= kNerLogHeldBytes || now - m_nHeldSince >= kNerLogHeldSeconds)
        FlushHeld();
}

void CNerLog::Hold() {
    CNerLockGuard guard(&m_cs);
    // The count belongs to the object, not to a thread, so one thread's hold also gathers the
    // lines of the others.
    ++m_nHolds;
}

void CNerLog::Release() {
    CNerLockGuard guard(&m_cs);
    // A Release without a Hold does nothing, which keeps the count from going negative. After two
    // Holds the first Release writes nothing.
    if (m_nHolds > 0 && --m_nHolds == 0)
        FlushHeld();
}

void CNerLog::Flush() {
    CNerLockGuard guard(&m_cs);
    FlushHeld();
}

void CNerLog::CloseFile(bool enabled) {
    CNerLockGuard guard(&m_cs);
    // Flushing comes first because it needs the descriptor and may even open the file. The flag is
    // stored last, so it replaces what a failed open during the flush left there.
    FlushHeld();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_bEnabled = enabled;
}

void CNerLog::GetFilePath(CStringW& path) {
    CNerLockGuard guard(&m_cs);
    // Whoever asks for the file may read it next.
    FlushHeld();
    // With dated names only ChooseFile renews the file name, so until another line comes the name
    // part is the one chosen last.
    path.Empty();
    if (m_sFolder.IsEmpty() || m_sFileName.IsEmpty())
        return;
    path = m_sFolder;
    path += u"/";
    path += m_sFileName;
}

CStringW CNerLog::GetFolder() {
    CNerLockGuard guard(&m_cs);
    return m_sFolder;
}

void CNerLog::SetFolder(const CStringW& folder) {
    // The function goes on after the report; an empty folder that gets stored makes ChooseFile
    // answer false, and nothing is written.
    if (folder.IsEmpty())
        NerAssertReport("ner-log", 133, 0, u"!sFolder.IsEmpty()", 1);
    CNerLockGuard guard(&m_cs);
    // The held lines must leave while m_sFolder still names the old folder, as WriteOut may have
    // to open the file for them.
    FlushHeld();
    m_sFolder = folder;
    CloseFile(true);
    // Makes ChooseFile build a fresh name at the next line, with that line's hour and minute if
    // the name carries them.
    m_sDateName.Empty();
}

void CNerLog::SetPrefix(const CStringW& prefix, bool timeInName, bool processIdInName) {
    if (prefix.IsEmpty())
        NerAssertReport("ner-log", 151, 0, u"!sPrefix.IsEmpty()", 1);
    CNerLockGuard guard(&m_cs);
    CloseFile(true);
    m_sPrefix = prefix;
    m_bTimeInName = timeInName;
    m_bProcessIdInName = processIdInName;
    m_bDatedNames = true;
    m_sDateName.Empty();
}

void CNerLog::SetFileName(const CStringW& fileName) {
    CNerLockGuard guard(&m_cs);
    // Leaves the log disabled, so an empty name silences it and only a non-empty one switches it
    // on again below.
    CloseFile(false);
    m_sFileName = fileName;
    m_bDatedNames = false;
    if (!fileName.IsEmpty())
        m_bEnabled = true;
}

// Copies the line word by word, with the blanks between words unchanged; maskNext carries a
// switch's demand over to the following word. "/user=bob /pwd=abc -token xyz" comes out as
// "/user=bob /pwd=... -token ...".
CStringW NerMaskSecretsForLog(const CStringW& commandLine) {
    CStringW out;
    const int n = commandLine.GetLength();
    bool maskNext = false;
    for (int i = 0; i < n;) {
        if (commandLine[i] == u' ' || commandLine[i] == u'\t') {
            out += commandLine[i++];
            continue;
        }
        // One word, with what double quotes group inside it.
        int end = i;
        // A quote may open in mid-word: /pwd="a b" is one word. A quote left open runs to the end
        // of the text.
        bool quoted = false;
        while (end < n && (quoted || (commandLine[end] != u' ' && commandLine[end] != u'\t'))) {
            if (commandLine[end] == u'"')
                quoted = !quoted;
            ++end;
        }
        const CStringW word = commandLine.Mid(i, end - i);
        i = end;
        const bool quote = word[0] == u'"';
        const int start = quote ? 1 : 0;
        const bool isSwitch = start < word.GetLength() && IsSwitchStart(word[start]);
        if (maskNext && !isSwitch) {
            out += quote ? u"\"...\"" : u"...";
            maskNext = false;
            continue;
        }
        maskNext = false;
        if (!isSwitch) {
            out += word;
            continue;
        }
        int nameStart = start;
        while (nameStart < word.GetLength() && IsSwitchStart(word[nameStart]))
            ++nameStart;
        int sep = nameStart;
        // Stopping at a quote lets "/pwd" in quotes give the name pwd; its value is then expected
        // in the next word.
        while (sep < word.GetLength() && word[sep] != u'=' && word[sep] != u':' && word[sep] != u'"')
            ++sep;
        if (!IsSecretSwitch(word.Mid(nameStart, sep - nameStart))) {
            out += word;
            continue;
        }
        if (sep < word.GetLength() && word[sep] != u'"') {
            // The value follows the switch within the word.
            out += word.Left(sep + 1);
            out += u"...";
            if (quote)
                out += u'"';
        } else {
            // The value is the next word.
            out += word;
            maskNext = true;
        }
    }
    // URLs are masked last, over the whole result, so those inside ordinary words are covered too.
    return NerMaskUrlPasswords(out);
}

CNerLog& NerMainLog() {
    // Built in static storage and never destroyed: see the header.
    alignas(CNerLog) static unsigned char storage[sizeof(CNerLog)];
    // Only the pointer is a static object, and a pointer has no destructor to run at exit. Its
    // initialisation happens once, even when several threads make the first call together.
    static CNerLog* const log = new (storage) CNerLog();
    return *log;
}

bool NerApplyLogOptions(const CStringW& levelText, const CStringW& folderText, const CStringW& defaultFolder,
                        DWORD& eErr, CStringW& sErr) {
    if (levelText.GetLength() == 1 && levelText[0] >= u'0' && levelText[0] <= u'9') {
        const int32_t level = levelText[0] - u'0';
        if (level >= 4 && level <= 8) {
            eErr = kNerErrKindGeneral;
            sErr = CStringW(u"Log level '") + levelText + u"' is out of range.";
            return false;
        }
        // Takes effect at once: a folder refused further down makes the call fail but leaves the
        // new level in place.
        g_nLogLevel.store(level);
        g_bLogLevelGiven = true;
        NerMainLog().Printf(u"Log level is set to %d.\n", level);
    }

    CStringW folder = folderText;
    // A folder given as "/lf=\"...\"" keeps its quotes up to here.
    folder.Trim();
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (folder.GetLength() >= 2 && folder[0] == u'"' && folder[folder.GetLength() - 1] == u'"')
        folder = folder.Mid(1, folder.GetLength() - 2);
    NerCleanPathInput(folder);
    if (!folder.IsEmpty()) {
        NerFileInfo info;
        DWORD eInfo = 0;
        CStringW sInfo;
        if (!NerGetFileInfo(folder, info, eInfo, sInfo)) {
            eErr = kNerErrKindNotFound;
            sErr = CStringW(u"The specified log path does not exist: ") + folder + u"\n";
            return false;
        }
        if (!info.m_bFolder && !info.m_bLink) {
            eErr = kNerErrKindGeneral;
            sErr = CStringW(u"The specified log path is not a folder: ") + folder + u"\n";
            return false;
        }
        NerMainLog().SetFolder(folder);
        g_bLogFolderGiven = true;
    }
    if (!g_bLogFolderGiven)
        NerMainLog().SetFolder(defaultFolder);
    return true;
}

} // namespace NER
