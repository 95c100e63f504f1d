#include "portable/system/ner-log.h"

#include <new>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-thread.h"
#include "portable/system/ner-time.h"
#include "platform/clock.h"

namespace NER {

std::atomic<int32_t> g_nLogLevel{2};
bool g_bLogLevelGiven = false;
bool g_bLogFolderGiven = false;

namespace {

std::atomic<NerLogClockFn> g_logClock{nullptr};

int64_t LogNow() {
    NerLogClockFn clock = g_logClock.load(std::memory_order_acquire);
    return clock ? clock() : NerPlatformNow();
}

bool LoggingOff() {
    return g_nLogLevel.load(std::memory_order_relaxed) == kNerLogLevelOff;
}

} // namespace

void NerSetLogClock(NerLogClockFn clock) {
    g_logClock.store(clock, std::memory_order_release);
}

CNerLog::CNerLog() = default;

CNerLog::~CNerLog() {
    CloseFile(false);
}

void CNerLog::PrintfV(const char16_t* format, NerArgList args) {
    if (LoggingOff())
        return;
    CStringW text;
    text.FormatV(format, args);
    Write(text, true);
}

void CNerLog::Write(const CStringW& text, bool timestamp) {
    if (LoggingOff())
        return;
    WriteLine(NerWideToUtf8(text), timestamp);
}

void CNerLog::WriteUtf8(const CStringA& text) {
    WriteLine(text, true);
}

void CNerLog::WriteLine(const CStringA& text, bool timestamp) {
    CNerLockGuard guard(&m_cs);
    if (LoggingOff() || !m_bEnabled)
        return;

    CStringA line;
    int64_t now = 0;
    bool haveNow = false;
    if (timestamp) {
        now = LogNow();
        haveNow = true;
        struct tm tm;
        if (NerTimeToTm(now, &tm))
            line.Format("%04d-%02d-%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
        else
            line = "(bad-time-1) ";
        line.AppendFormat("%0lx ", NerGetCurrentThreadId());
    }
    line += text;
    // Callers end their texts with LF; a text that already had CR LF keeps a single CR.
    line.Replace("\n", "\r\n");
    line.Replace("\r\r\n", "\r\n");

    if (m_bDatedNames) {
        if (!haveNow)
            now = LogNow();
        struct tm tm;
        if (NerTimeToTm(now, &tm)) {
            CStringW dateName;
            dateName.Format(u"%s-%02d%02d%02d", m_sPrefix, tm.tm_year - 100, tm.tm_mon + 1, tm.tm_mday);
            if (!(dateName == m_sDateName)) {
                CloseFile(true);
                m_sDateName = dateName;
                if (m_bTimeInName)
                    m_sFileName.Format(u"%s-%02d%02d", dateName, tm.tm_hour, tm.tm_min);
                else
                    m_sFileName = dateName;
                if (m_bProcessIdInName)
                    m_sFileName.AppendFormat(u"-%d", NerGetCurrentProcessId());
                m_sFileName += u".log";
            }
        }
    }
    if (m_sFileName.IsEmpty() || m_sFolder.IsEmpty())
        return;

    DWORD eErr = 0;
    CStringW sErr;
    if (!m_file.IsOpen()) {
        CStringW path = m_sFolder;
        path += u"/";
        path += m_sFileName;
        if (!m_file.OpenWriteShared(path, true, kNerShareRead | kNerShareWrite, kNerDefaultFileMode, eErr,
                                    sErr)) {
            // Silent until a setter or CloseFile(true) gives it another chance.
            m_bEnabled = false;
            return;
        }
    }
    if (!m_file.WriteStringA(line, eErr, sErr))
        m_file.CloseQuiet();
}

void CNerLog::CloseFile(bool enabled) {
    CNerLockGuard guard(&m_cs);
    m_file.CloseQuiet();
    m_bEnabled = enabled;
}

void CNerLog::GetFilePath(CStringW& path) {
    CNerLockGuard guard(&m_cs);
    path.Empty();
    if (m_sFolder.IsEmpty() || m_sFileName.IsEmpty())
        return;
    path = m_sFolder;
    path += u"/";
    path += m_sFileName;
}

void CNerLog::SetFolder(const CStringW& folder) {
    if (folder.IsEmpty())
        NerAssertReport("ner-log", 133, 0, u"!sFolder.IsEmpty()", 1);
    CNerLockGuard guard(&m_cs);
    m_sFolder = folder;
    CloseFile(true);
    m_sDateName.Empty();
}

void CNerLog::SetPrefix(const CStringW& prefix, bool timeInName, bool processIdInName) {
    if (prefix.IsEmpty())
        NerAssertReport("ner-log", 151, 0, u"!sPrefix.IsEmpty()", 1);
    CNerLockGuard guard(&m_cs);
    m_sPrefix = prefix;
    m_bTimeInName = timeInName;
    m_bProcessIdInName = processIdInName;
    m_bDatedNames = true;
    CloseFile(true);
    m_sDateName.Empty();
}

void CNerLog::SetFileName(const CStringW& fileName) {
    CNerLockGuard guard(&m_cs);
    CloseFile(false);
    m_sFileName = fileName;
    m_bDatedNames = false;
    if (!fileName.IsEmpty())
        m_bEnabled = true;
}

CNerLog& NerMainLog() {
    // Built in static storage and never destroyed: see the header.
    alignas(CNerLog) static unsigned char storage[sizeof(CNerLog)];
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
        g_nLogLevel.store(level);
        g_bLogLevelGiven = true;
        NerMainLog().Printf(u"Log level is set to %d.\n", level);
    }

    CStringW folder = folderText;
    // A folder given as "/lf=\"...\"" keeps its quotes up to here.
    folder.Trim();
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
