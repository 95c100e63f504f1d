#include "synclib/engine/progress.h"

#include "platform/clock.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/sync-texts.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

namespace {

constexpr const char* kSource = "syncjob";
constexpr const char16_t kRetryingIn[] = u"Retrying in "; // the start of a wait's second part
// How long a transfer may move no byte before it has no current speed.
constexpr uint32_t kStalledMs = 5000;
// How long the text of a wait for the server stands after its last second was told.
constexpr uint32_t kRetryWaitShownMs = 2000;

// The item percentage of bytes against a size: -1 unless both are above 0, at most 100.
int16_t ItemPercent(int64_t bytes, int64_t size) {
    if (bytes <= 0 || size <= 0)
        return -1;
    const int64_t p = bytes * 100 / size;
    return static_cast<int16_t>(p > 100 ? 100 : p);
}

void StoreNodePercent(KrSyncTreeNode* node, int16_t percent, CbJobProgress* jobSink) {
    if (node == nullptr || node->GetPercent() == percent)
        return;
    node->SetPercent(percent);
    jobSink->NotifyNodeChanged(node, false);
}

} // namespace

CbDummyJobProgress& KrDummyJobProgress() {
    static CbDummyJobProgress s_dummy;
    return s_dummy;
}

// ---- the job sink ----------------------------------------------------------------------------

CbJobProgress::CbJobProgress() {
    KrSyncLibAddTexts();
}

CbJobProgress::~CbJobProgress() = default;

CStringW CbJobProgress::NameOfSetting(KrSettingRef which) const {
    switch (which) {
    case KrSettingRef::LinksDrillDown:
        return u"Job -> Options -> Advanced -> Links -> Drill Down";
    default:
        return CStringW();
    }
}

uint32_t CbJobProgress::NowMs() {
    return NerPlatformClockMs();
}

int64_t CbJobProgress::NowSeconds() {
    return NerPlatformNow();
}

void CbJobProgress::SleepMs(DWORD ms) {
    NerSleepMs(ms);
}

bool CbJobProgress::CheckStopEx(int /*nMayPause*/, DWORD& eErr, CStringW& sErr) {
    return !CheckStop(eErr, sErr);
}

bool CbJobProgress::OnProgress(LONGLONG nBytesDone, int nMayPause, DWORD& eErr, CStringW& sErr) {
    if (m_pJob == nullptr)
        return true;
    {
        CNerLockGuard hold(&m_pJob->GetJobLock());
        if (!IsStopDeferred() && !CheckStopEx(nMayPause, eErr, sErr))
            return false;
        if (!m_bCountBytes.load() || nBytesDone < 0)
            return true;
        // The percent of the count stored by the previous call, not of the one reported now.
        CbJobProgress* jobSink = m_pJob->GetProgress();
        StoreNodePercent(m_pCurNode, ItemPercent(m_nCurFileBytes, m_nCurFileSize), jobSink);
        jobSink->UpdateProgress();
        m_nCurFileBytes = nBytesDone;
        UpdateProgress();
    }
    // A stop that ends the wait ends the transfer now rather than one step later.
    if (!HoldToSpeedLimit() && !IsStopDeferred() && CheckStop(eErr, sErr))
        return false;
    return true;
}

void CbJobProgress::NotifyFileChanged(const CStringW& sPath) {
    if (m_pJob == nullptr)
        return;
    CNerLockGuard hold(&m_pJob->GetJobLock());
    const CStringW watched = GetSourcePath();
    if (!watched.IsEmpty() && watched.CompareNoCase(sPath) == 0)
        FlagSourceChanged();
}

void CbJobProgress::Message(int level, const CStringW& sText) {
    if (m_pJob == nullptr || level > 3)
        return;
    CNerLockGuard hold(&m_pJob->GetJobLock());
    AddLogLine(level, -1, sText + u"\n");
}

CStringW KrRetryWaitText(const CStringW& sTarget, const CStringW& sWhy, int nRetryInSec, int nGiveUpInSec) {
    // The words first: the status shows the text in half a line and cuts a long URL's end.
    CStringW text = u"Cannot reach " + (sTarget.IsEmpty() ? CStringW(u"the server") : sTarget);
    if (!sWhy.IsEmpty())
        text += u": " + sWhy;
    CStringW when;
    if (nGiveUpInSec < 0)
        when.Format(u"%s%d sec until the job is stopped", kRetryingIn, nRetryInSec);
    else
        when.Format(u"%s%d sec, gives up in %d sec", kRetryingIn, nRetryInSec, nGiveUpInSec);
    return text + u"\x01" + when;
}

bool KrIsRetryWaitWhen(const CStringW& sWhen) {
    return sWhen.StartsWith(kRetryingIn);
}

void CbJobProgress::OnRetryWait(const CStringW& sTarget, const CStringW& sWhy, int nRetryInSec,
                                int nGiveUpInSec) {
    if (m_pJob == nullptr)
        return;
    CNerLockGuard hold(&m_pJob->GetJobLock());
    CbJobProgress* jobSink = m_pJob->GetProgress();
    const int percent = jobSink->m_nLastPercent >= 0 ? jobSink->m_nLastPercent : jobSink->m_iFrom;
    jobSink->m_bRetryWaitShown = true;
    jobSink->m_nRetryWaitTick = jobSink->NowMs();
    jobSink->OnJobProgress(percent, KrRetryWaitText(sTarget, sWhy, nRetryInSec, nGiveUpInSec));
}

void CbJobProgress::SetProgressRange(int from, int to) {
    if (!(from >= 0 && from <= 100))
        NerAssertReport(kSource, 12840, 0, u"iFrom >= 0 && iFrom <= 100", 1);
    if (!(to >= 0 && to <= 100))
        NerAssertReport(kSource, 12841, 0, u"iTo >= 0 && iTo <= 100", 1);
    if (!(to > from))
        NerAssertReport(kSource, 12842, 0, u"iTo > iFrom", 1);
    m_iFrom = from;
    m_iTo = to;
    m_nLastPercent = -1;
}

int64_t CbJobProgress::PhaseBytesDone() {
    int64_t bytesDone = m_nFinishedBytes;
    if (!m_pJob->m_bParallel.load())
        return bytesDone + m_nCurFileBytes;
    const int n = m_pJob->m_nWorkers.load();
    for (int i = 0; i < n; ++i) {
        if (static_cast<size_t>(i) >= m_pJob->m_workers.GetCount()) {
            NerAssertReport("ner-coll", 1571, 0, u"nIndex < m_nSize", 1);
            break;
        }
        CSyncWorkerThread* worker = m_pJob->m_workers.GetAt(i);
        if (worker != nullptr)
            bytesDone += worker->m_progress.m_nCurFileBytes;
    }
    return bytesDone;
}

int64_t CbJobProgress::SpeedLimitAheadMs() {
    const int32_t limit = m_pJob->m_options.SpeedLimit;
    if (limit <= 0 || m_nTotalBytes == 0)
        return 0;
    const uint32_t now = NowMs();
    // The limit's clock starts with the first report of a phase, so that the phase's first
    // bytes are held to it as well; the time before them (the phase's removals and folders)
    // earns no allowance. Only the phase's start call makes it start again: two runs within a
    // second with the same total looked like one phase and shared one clock.
    if (!m_bLimitStarted) {
        m_bLimitStarted = true;
        m_nLimitStartTick = now;
    }
    // KB/s of 1024 bytes: the time the bytes moved so far may take at most.
    const int64_t allowedMs = PhaseBytesDone() * 1000 / (static_cast<int64_t>(limit) * 1024);
    const int64_t spentMs = static_cast<uint32_t>(now - m_nLimitStartTick);
    return allowedMs > spentMs ? allowedMs - spentMs : 0;
}

bool CbJobProgress::HoldToSpeedLimit() {
    if (m_pJob == nullptr)
        return true;
    int64_t aheadMs;
    {
        CNerLockGuard hold(&m_pJob->GetJobLock());
        aheadMs = SpeedLimitAheadMs();
    }
    DWORD eErr = 0;
    CStringW sErr;
    while (aheadMs > 0) {
        const DWORD slice = aheadMs > 500 ? 500u : static_cast<DWORD>(aheadMs);
        SleepMs(slice);
        aheadMs -= slice;
        if (CheckStop(eErr, sErr))
            return false;
    }
    return true;
}

void CbJobProgress::StartPhaseClock(int64_t tNow) {
    m_tPhaseStart = tNow;
    m_tPhaseOfTick = tNow;
    m_nPhaseStartTick = NowMs();
    m_nCurSpeed = 0;
    m_nStepBytes = 0;
    m_nMovedBytes = 0;
    m_nMovedTick = m_nPhaseStartTick;
    m_bLimitStarted = false;
}

void CbJobProgress::UpdateProgress() {
    if (m_pJob == nullptr || m_nTotalBytes == 0)
        return;
    CNerLockGuard hold(&m_pJob->GetJobLock());
    const bool parallel = m_pJob->m_bParallel.load();
    const int64_t bytesDone = PhaseBytesDone();
    int64_t bytePercent = bytesDone * 100 / m_nTotalBytes;
    if (bytePercent > 100)
        bytePercent = 100;
    const int32_t overall = m_iFrom + static_cast<int32_t>(bytePercent * (m_iTo - m_iFrom) / 100);
    const uint32_t now = NowMs();
    // Two readings of a seconds clock a moment apart can differ by a second: the phase's first
    // bytes over that "second" gave a speed of what was only a first burst (a block let through
    // before the speed limit holds the copy). The phase's time is taken in milliseconds.
    const int64_t elapsedMs = m_tPhaseOfTick == m_tPhaseStart ? static_cast<int64_t>(now - m_nPhaseStartTick)
                                                              : (NowSeconds() - m_tPhaseStart) * 1000;
    const int64_t elapsed = elapsedMs / 1000;
    if (bytesDone != m_nMovedBytes) {
        m_nMovedBytes = bytesDone;
        m_nMovedTick = now;
    }
    const int64_t delta = bytesDone - m_nBytesAtLastRefresh;
    if (elapsedMs >= 1000) {
        m_nAvgSpeed = bytesDone * 1000 / elapsedMs;
        const uint32_t dt = now - m_nLastRefreshTick;
        if (m_nAvgSpeed > 0 && delta > 0 && m_nLastRefreshTick != 0 && dt != 0) {
            m_nCurSpeed = delta * 1000 / dt;
        } else if (delta <= 0 && m_nCurSpeed > 0) {
            // Nothing came since the last report: a copy that stalls (a server gone quiet, a
            // peer that holds its data) showed the speed of its last bytes for as long as it
            // stood still. The last step's bytes are spread over the time since it began, and
            // after a while without a byte there is no current speed to tell.
            const uint32_t span = now - m_nStepStartTick;
            m_nCurSpeed = m_nStepBytes <= 0 || span == 0 ? 0 : m_nStepBytes * 1000 / span;
        }
        // Also when the last bytes came after the last report and nobody looked since.
        if (static_cast<uint32_t>(now - m_nMovedTick) >= kStalledMs)
            m_nCurSpeed = 0;
    }
    if (overall == m_nLastPercent && (now - m_nLastRefreshTick) / 1000 < 1)
        return;
    if (delta > 0 && m_nLastRefreshTick != 0) {
        m_nStepBytes = delta;
        m_nStepStartTick = m_nLastRefreshTick;
    }
    m_nLastRefreshTick = now;
    m_nBytesAtLastRefresh = bytesDone;
    m_nLastPercent = overall;

    CStringW text;
    if (!parallel && m_nCurFileSize > 0) {
        int64_t itemPercent = m_nCurFileBytes * 100 / m_nCurFileSize;
        if (itemPercent > 100)
            itemPercent = 100;
        if (itemPercent >= 1 && m_nAvgSpeed > 0 &&
            static_cast<double>(m_nCurFileSize) / static_cast<double>(m_nAvgSpeed) >= 1.0)
            text.Format(u"%s %02d%%", m_sCurLabel, static_cast<int>(itemPercent));
        else
            text = m_sCurLabel;
    }
    if (m_nAvgSpeed <= 0) {
        text.AppendFormat(u"\x01"
                          u"Computing Speed: %d",
                          static_cast<int>(elapsed));
    } else {
        double remaining = static_cast<double>(m_nTotalBytes - bytesDone) / static_cast<double>(m_nAvgSpeed);
        if (remaining < 0)
            remaining = 0;
        m_nRemainingSec = static_cast<int64_t>(remaining);
        const int s = static_cast<int>(remaining);
        CStringW timeText;
        timeText.Format(u"%02d:%02d:%02d", s / 3600, s / 60 - (s / 3600) * 60, s % 60);
        m_sSpeedText = NerFormatByteSize(static_cast<uint64_t>(m_nAvgSpeed)) + u"/s";
        // The current speed needs two readings of the phase; before them there is none to show.
        if (m_nCurSpeed > 0)
            m_sSpeedText += u" (" + NerFormatByteSize(static_cast<uint64_t>(m_nCurSpeed)) + u"/s)";
        text += u"\x01";
        text += CLocalizedString::LookupFormat2(Str_Status_Remaining_Speed, timeText, m_sSpeedText);
    }
    OnJobProgress(overall, text);
}

bool CbJobProgress::RefreshIdleProgress() {
    if (m_pJob == nullptr)
        return false;
    CNerTryLockGuard hold(&m_pJob->GetJobLock());
    if (!hold.TryLock())
        return false;
    // A wait for the server tells its countdown every second; a look between two of them
    // would put the speed of a transfer that waits in its place.
    if (m_bRetryWaitShown && static_cast<uint32_t>(NowMs() - m_nRetryWaitTick) < kRetryWaitShownMs)
        return true;
    UpdateProgress();
    return true;
}

void CbJobProgress::NotifyNodeChanged(KrSyncTreeNode* node, bool bForced) {
    if (!bForced && node != nullptr) {
        const BYTE action =
            node->m_data.m_userAction != USESYSTEM ? node->m_data.m_userAction : node->m_data.m_action;
        if (!node->IsFolderOnEitherSide() && action == NO_COPY)
            return;
    }
    OnItemChanged(node, bForced);
}

void CbJobProgress::AddLogLine(int level, int code, const CStringW& sText) {
    if (!g_SyncLibOptions.m_bGroupSimilarLogLines) {
        OnLogLine(level, sText, m_nBurstCount > 5 ? KR_LOGLINE_FOLDED : KR_LOGLINE_PLAIN);
        return;
    }
    const int32_t now = static_cast<int32_t>(NowMs());
    // An empty text never joins a run: it only ends one.
    if (!sText.IsEmpty() && level == m_nLastLogLevel && code != -1 && code == m_nLastLogCode &&
        (now - m_nBurstStart) / 1000 < 3) {
        ++m_nBurstCount;
        OnLogLine(level, sText, m_nBurstCount > 5 ? KR_LOGLINE_FOLDED : KR_LOGLINE_PLAIN);
        return;
    }
    if (m_nBurstCount >= 6) {
        CStringW count;
        count.Format(u"%d", m_nBurstCount - 5);
        // The window program's text names its menu; another program says where the lines are.
        const CStringW where = NameOfSetting(KrSettingRef::WholeJobLog);
        const CStringW summary =
            where.IsEmpty() ? CLocalizedString::LookupFormat1(Str_Msg_AndMoreSimilarLogLines, count)
                            : CLocalizedString::LookupFormat2(Str_Msg_AndMoreSimilarLogLinesIn, count, where);
        OnLogLine(m_nLastLogLevel, summary + u"\n", KR_LOGLINE_SUMMARY);
    }
    m_nLastLogLevel = level;
    m_nLastLogCode = code;
    m_nBurstCount = 1;
    m_nBurstStart = now;
    if (sText.IsEmpty())
        return;
    OnLogLine(level, sText, KR_LOGLINE_PLAIN);
}

void CbJobProgress::ResetLogGrouping() {
    m_nLastLogLevel = -1;
    m_nLastLogCode = 0;
    m_nBurstCount = 1;
    m_nBurstStart = static_cast<int32_t>(NowMs());
}

// ---- the worker sink -------------------------------------------------------------------------

bool CbWorkerProgress::OnProgress(LONGLONG nBytesDone, int nMayPause, DWORD& eErr, CStringW& sErr) {
    if (m_pJob == nullptr || m_pJob->GetProgress() == nullptr)
        return true;
    CbJobProgress* jobSink;
    {
        CNerLockGuard hold(&m_pJob->GetJobLock());
        jobSink = m_pJob->GetProgress();
        if (!IsStopDeferred() && !jobSink->CheckStopEx(nMayPause, eErr, sErr))
            return false;
        if (!m_bCountBytes.load() || nBytesDone < 0)
            return true;
        m_nCurFileBytes = nBytesDone;
        StoreNodePercent(m_pCurNode, ItemPercent(nBytesDone, m_nCurFileSize), jobSink);
        jobSink->UpdateProgress();
    }
    // Every worker waits for the limit of the whole phase, each without the lock.
    if (!jobSink->HoldToSpeedLimit() && !IsStopDeferred() && jobSink->CheckStop(eErr, sErr))
        return false;
    return true;
}

bool CbWorkerProgress::CheckStop(DWORD& eErr, CStringW& sErr) {
    if (m_pJob == nullptr || m_pJob->GetProgress() == nullptr) {
        NerAssertReport(kSource, 13015, 0, u"false", 0);
        return false;
    }
    CNerLockGuard hold(&m_pJob->GetJobLock());
    if (m_nDepth.load() != 0)
        return false;
    return m_pJob->GetProgress()->CheckStop(eErr, sErr);
}

bool CbWorkerProgress::IsStopDeferred() {
    if (m_pJob == nullptr || m_pJob->GetProgress() == nullptr) {
        NerAssertReport(kSource, 13034, 0, u"false", 0);
        return false;
    }
    CNerLockGuard hold(&m_pJob->GetJobLock());
    if (m_nDepth.load() <= 0)
        return false;
    CbJobProgress* jobSink = m_pJob->GetProgress();
    DWORD eErr = 0;
    CStringW sErr;
    return jobSink->CheckStop(eErr, sErr) && !jobSink->CheckHardStop(eErr, sErr);
}

bool CbWorkerProgress::CheckSourceChanged(DWORD& eErr, CStringW& sErr) {
    if (m_pJob == nullptr || m_pJob->GetProgress() == nullptr) {
        NerAssertReport(kSource, 13047, 0, u"false", 0);
        return false;
    }
    CNerLockGuard hold(&m_pJob->GetJobLock());
    return m_pJob->GetProgress()->CheckSourceChanged(eErr, sErr);
}

void CbWorkerProgress::Message(int level, const CStringW& sText) {
    if (m_pJob == nullptr || level > 3)
        return;
    CNerLockGuard hold(&m_pJob->GetJobLock());
    m_pJob->GetProgress()->AddLogLine(level, -1, sText + u"\n");
}

void CbWorkerProgress::OnRetryWait(const CStringW& sTarget, const CStringW& sWhy, int nRetryInSec,
                                   int nGiveUpInSec) {
    if (m_pJob == nullptr)
        return;
    CNerLockGuard hold(&m_pJob->GetJobLock());
    m_pJob->GetProgress()->OnRetryWait(sTarget, sWhy, nRetryInSec, nGiveUpInSec);
}

int CbWorkerProgress::BeginNoStop() {
    const int depth = ICopyProgress::BeginNoStop();
    m_nDepth.store(depth);
    return depth;
}

int CbWorkerProgress::EndNoStop() {
    const int depth = ICopyProgress::EndNoStop();
    m_nDepth.store(depth);
    return depth;
}

void CbWorkerProgress::ResetStop() {
    ICopyProgress::ResetStop();
    m_nDepth.store(0);
}

} // namespace NER
