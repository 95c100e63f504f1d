// The progress sink that long operations report to and ask whether they should stop. The sleeps
// of the time services only ask; the file systems and their copy routines also report bytes and
// messages, and flag a change of the file they upload. The stop control lives here, shared by
// every sink: a stop may be requested soft or hard with the name of whoever asked, work polls it
// between steps, a no-stop section defers a soft stop (never a hard one), and a flagged change
// of the source file turns into one failure of the running upload.
//
// Every failure a check reports is code 13 (stopped by request) with one of the texts
// "stopped by <who>", "hard-stopped by <who>" or "file upload interrupted by source file
// change".
//
// Threads: one worker runs the operation and polls; any other thread (the user interface, the
// scheduler, a program shutting down, a file monitor) may call RequestStop, ResetStop and
// NotifyFileChanged at the same time. The flags and the depth are atomic, and the texts (who
// asked, the watched source path, the label) are read and written only under the sink's own
// lock, so a request never tears a text that a check is reading. The rest of a sink (what
// OnProgress counts, where Message goes) is the derived sink's to guard.
#pragma once

#include <atomic>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress {
public:
    ICopyProgress() = default;
    virtual ~ICopyProgress() = default;
    ICopyProgress(const ICopyProgress&) = delete;
    ICopyProgress& operator=(const ICopyProgress&) = delete;

    // Bytes done so far of the current item; false stops the operation (the sink then sets
    // eErr and sErr). The base counts nothing and lets the work go on.
    virtual bool OnProgress(LONGLONG nBytesDone, int flags, DWORD& eErr, CStringW& sErr);

    // True when the operation must stop now: any stop outside every no-stop section ("stopped
    // by " and who asked), or a hard stop inside one ("hard-stopped by " and who asked). False
    // leaves eErr and sErr untouched.
    virtual bool CheckStop(DWORD& eErr, CStringW& sErr);
    // Only a hard stop, and only outside every no-stop section.
    virtual bool CheckHardStop(DWORD& eErr, CStringW& sErr);
    // No stop pending: texts emptied, flags cleared, depth 0 (even inside a no-stop section).
    virtual void ResetStop();
    // Reports a flagged change of the source once, outside every no-stop section.
    virtual bool CheckSourceChanged(DWORD& eErr, CStringW& sErr);
    // Replaces any earlier request (a soft request after a hard one makes the stop soft) and
    // drops a flagged source change unreported.
    virtual void RequestStop(bool bHard, const CStringA& sWhoA);
    // Depth of the nested sections that defer a soft stop; the new depth is returned. The
    // depth has no lower bound.
    virtual int BeginNoStop();
    virtual int EndNoStop();
    // A stop is requested and held back by an open no-stop section.
    virtual bool IsStopDeferred();
    // A file changed; the sinks that watch the source of an upload compare the path with the
    // watched one and flag the change. The base does nothing.
    virtual void NotifyFileChanged(const CStringW& sPath);
    // A message for the user or the log at a level of 0 (most important) to 4. The base drops
    // it.
    virtual void Message(int level, const CStringW& sText);
    // A wait before an operation is tried again after a connection failure, told once a second:
    // what cannot be reached (a URL without its password), why, the seconds to the next try and
    // those until the wait gives up (-1: never). The base does nothing.
    virtual void OnRetryWait(const CStringW& sTarget, const CStringW& sWhy, int nRetryInSec,
                             int nGiveUpInSec);
    virtual void SetLabel(const CStringA& sLabelA);

    CStringA GetLabel() const;
    CStringA GetStopBy() const;
    // The local path of the file whose body is being uploaded (empty when none); emptied by
    // ResetStop and RequestStop.
    void SetSourcePath(const CStringW& sPath);
    CStringW GetSourcePath() const;

    // While set, the bytes that OnProgress receives count toward the job's transferred bytes;
    // the copy routines set it around the transfer calls of the leg that counts.
    std::atomic<bool> m_bCountBytes{false};

    // While set, every read and write of a socket that holds this sink adds its bytes to
    // m_nSocketBytes and reports the new total through OnProgress. Both belong to the thread
    // that runs the transfer.
    bool m_bReportSocketBytes = false;
    uint64_t m_nSocketBytes = 0;

protected:
    // What a watching sink's NotifyFileChanged does on a match.
    void FlagSourceChanged() { m_bSourceChanged.store(true); }

private:
    // Guards the three texts; held only while one is copied in or out.
    mutable CNerCriticalSection m_csTexts;
    CStringW m_sSourcePath;
    CStringA m_sLabelA;
    CStringA m_sStopByA;
    std::atomic<bool> m_bSourceChanged{false};
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> m_bHardStop{false};
    std::atomic<int> m_nNoStopDepth{0};
};

} // namespace NER

using NER::ICopyProgress;
