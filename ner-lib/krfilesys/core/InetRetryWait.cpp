#include "krfilesys/core/InetRetryWait.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "portable/system/ner-error.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

constexpr int32_t kLongestWaitSec = 30;
constexpr int32_t kFirstWaitSec = 8;
constexpr int32_t kDefaultTimeoutSec = 90;

class SystemRetryClock : public IKrRetryClock {
public:
    int64_t Now() override { return static_cast<int64_t>(std::time(nullptr)); }
    void SleepMs(DWORD ms) override { NerSleepMs(ms); }
    int Random() override { return std::rand(); }
};

} // namespace

IKrRetryClock& KrSystemRetryClock() {
    static SystemRetryClock clock;
    return clock;
}

CInetRetryWait::CInetRetryWait()
    : m_nMaxWaitSec(kLongestWaitSec), m_nWaitSec(1), m_nTimeoutSec(kDefaultTimeoutSec), m_nTries(0),
      m_tStart(0), m_pProgress(nullptr), m_pClock(&KrSystemRetryClock()) {}

CInetRetryWait::CInetRetryWait(int timeoutSec, ICopyProgress* pProgress) : CInetRetryWait() {
    Init(timeoutSec, pProgress);
}

void CInetRetryWait::Init(int timeoutSec, ICopyProgress* pProgress) {
    m_tStart = m_pClock->Now();
    m_nTries = 0;
    m_nMaxWaitSec = kLongestWaitSec;
    m_nWaitSec = kFirstWaitSec;
    m_nTimeoutSec = timeoutSec;
    m_pProgress = pProgress;
}

void CInetRetryWait::Reset() {
    m_tStart = m_pClock->Now();
    m_nTries = 0;
}

bool CInetRetryWait::WaitBeforeRetry(const CStringA& verb, const CStringW& lastError0, DWORD& eErr,
                                     CStringW& sErr) {
    // The caller often passes its error text as both arguments.
    const CStringW lastError = lastError0;
    // The period is the time the server may stay away: it starts with the first failure, not
    // with the operation or the last reply, or an operation that ran long (a copy the speed
    // limit held) would give up at its first failure without a single retry.
    if (m_nTries == 0 && m_tStart != 0)
        m_tStart = m_pClock->Now();
    const int32_t elapsed = static_cast<int32_t>(m_pClock->Now() - m_tStart);
    if (m_nTimeoutSec >= 0 && elapsed >= m_nTimeoutSec) {
        if (sErr.Find(u"no reply after ") < 0) {
            CStringW text;
            text.Format(u"no reply after %d seconds of attempts (the time limit is %d seconds): %s", elapsed,
                        m_nTimeoutSec, sErr);
            sErr = text;
        }
        eErr = kNerErrKindNoReply;
        return false;
    }
    if (m_pProgress) {
        CStringW msg;
        msg.Format(u"Waiting for %d sec on verb %S: %s", m_nWaitSec, verb, lastError);
        m_pProgress->Message(2, msg);
    }
    ++m_nTries;
    for (int32_t i = 0; i < m_nWaitSec; ++i) {
        // A sink whose progress call does not look at the stop still ends the wait on a stop.
        if (m_pProgress &&
            (!m_pProgress->OnProgress(-1, 0, eErr, sErr) || m_pProgress->CheckStop(eErr, sErr)))
            return false;
        if (m_pProgress) {
            const int64_t left = m_nTimeoutSec < 0 ? -1 : m_nTimeoutSec - (m_pClock->Now() - m_tStart);
            m_pProgress->OnRetryWait(m_sTarget, lastError, m_nWaitSec - i,
                                     left < 0 && m_nTimeoutSec >= 0 ? 0 : static_cast<int>(left));
        }
        m_pClock->SleepMs(1000);
    }
    m_pClock->SleepMs(static_cast<DWORD>(m_pClock->Random() % 500));
    m_nWaitSec = m_nWaitSec == 0 ? 1 : std::min(2 * m_nWaitSec, m_nMaxWaitSec);
    return true;
}

void CInetRetryWait::ReportRecovered() {
    if (m_nTries >= 1 && m_pProgress)
        m_pProgress->Message(2, CStringW(u"Recovered the connection, continuing operations"));
    Reset();
}

} // namespace NER
