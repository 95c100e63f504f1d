// The wait before an operation is tried again after a connection failure, shared by the
// internet file systems and the local file system (whose network volumes fail the same way).
//
// A retry period starts with Init (or the constructor that takes a time-out) and restarts with
// Reset whenever the work makes progress. Each WaitBeforeRetry waits the current wait length in
// whole seconds, asking the progress sink once a second whether to go on, then a random part
// of a second; the next wait is twice as long, up to the longest wait. With the values of Init
// the waits are 8, 16, 30, 30 ... seconds. Once the time since the last start reaches the
// time-out (tested before each wait, so the last wait may end past it) the wait gives up with
// code 14 and "no reply after %d seconds of attempts (the time limit is %d seconds): " in front of
// the error text, never twice. A
// negative time-out never runs out; only a stop ends the waits then.
//
// Every second of a wait the sink hears OnRetryWait with m_sTarget (what cannot be reached, set
// by the owner), the error, the seconds to the next try and those until the time-out, so the
// user sees the wait while it lasts, not only in the log.
//
// The clock, the sleep and the random part come from an IKrRetryClock, the system's unless a
// test puts its own in m_pClock.
//
// Threads: a wait belongs to its file system and is used on that file system's thread; it
// takes no lock. The sink's stop may be requested from any thread (ICopyProgress).
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/system/ner-copyprogress.h"
#include "platform/types.h"

namespace NER {

class IKrRetryClock {
public:
    virtual ~IKrRetryClock() = default;
    // Seconds since 1970-01-01 UTC.
    virtual int64_t Now() = 0;
    virtual void SleepMs(DWORD ms) = 0;
    // The C library's random number.
    virtual int Random() = 0;
};

// The wall clock, the thread's sleep and rand().
IKrRetryClock& KrSystemRetryClock();

class CInetRetryWait {
public:
    // Longest wait 30 s, next wait 1 s, time-out 90 s, no tries, never started, no sink.
    CInetRetryWait();
    // Longest wait 30 s, next wait 8 s, the time-out and sink given, no tries, started now.
    CInetRetryWait(int timeoutSec, ICopyProgress* pProgress);

    // Starts a retry period: as the second constructor.
    void Init(int timeoutSec, ICopyProgress* pProgress);
    // Restarts the clock of the period and the try count; the wait length stays.
    void Reset();
    // True when the caller may try again; the period's clock starts at the first failure after
    // Init or Reset (a wait never started has no period left). False with code 14 when the time-out has run out,
    // or with the sink's code and text when it asked to stop during the wait. lastError is the
    // text shown in the waiting message; sErr is the text that the time-out extends (often the
    // same text).
    bool WaitBeforeRetry(const CStringA& verb, const CStringW& lastError, DWORD& eErr, CStringW& sErr);
    // After a success: tells the sink that the connection came back when the period waited.
    void ReportRecovered();

    int32_t m_nMaxWaitSec;
    int32_t m_nWaitSec;
    int32_t m_nTimeoutSec; // negative: no limit
    int32_t m_nTries;
    int64_t m_tStart;
    ICopyProgress* m_pProgress; // not owned
    IKrRetryClock* m_pClock;    // not owned; never null
    CStringW m_sTarget;         // what the waits are for, without a password; may be empty
};

} // namespace NER

using NER::CInetRetryWait;
using NER::IKrRetryClock;
using NER::KrSystemRetryClock;
