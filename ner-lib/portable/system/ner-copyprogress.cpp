// The stop control shared by every progress sink. A request writes its flags and who asked in
// one locked step, and a check that sees a pending stop reads them again under the same lock,
// so a check never combines the flags of one request with the name of another.
#include "portable/system/ner-copyprogress.h"

#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

bool ICopyProgress::OnProgress(LONGLONG, int, DWORD&, CStringW&) {
    return true;
}

bool ICopyProgress::CheckStop(DWORD& eErr, CStringW& sErr) {
    if (!m_bStopRequested.load())
        return false;
    CNerLockGuard hold(&m_csTexts);
    if (!m_bStopRequested.load())
        return false;
    if (m_nNoStopDepth.load() == 0) {
        eErr = kNerErrKindStopped;
        sErr = CStringW(u"stopped by ") + NerUtf8ToWide(m_sStopByA);
        return true;
    }
    if (m_bHardStop.load()) {
        eErr = kNerErrKindStopped;
        sErr = CStringW(u"hard-stopped by ") + NerUtf8ToWide(m_sStopByA);
        return true;
    }
    return false;
}

bool ICopyProgress::CheckHardStop(DWORD& eErr, CStringW& sErr) {
    if (!m_bStopRequested.load() || !m_bHardStop.load() || m_nNoStopDepth.load() != 0)
        return false;
    CNerLockGuard hold(&m_csTexts);
    if (!m_bStopRequested.load() || !m_bHardStop.load() || m_nNoStopDepth.load() != 0)
        return false;
    eErr = kNerErrKindStopped;
    sErr = CStringW(u"hard-stopped by ") + NerUtf8ToWide(m_sStopByA);
    return true;
}

void ICopyProgress::ResetStop() {
    CNerLockGuard hold(&m_csTexts);
    m_sSourcePath.Empty();
    m_sStopByA.Empty();
    m_bSourceChanged.store(false);
    m_bStopRequested.store(false);
    m_bHardStop.store(false);
    m_nNoStopDepth.store(0);
}

bool ICopyProgress::CheckSourceChanged(DWORD& eErr, CStringW& sErr) {
    if (m_nNoStopDepth.load() != 0)
        return false;
    // A listing asks this for every entry, on several threads at once: a plain read keeps the
    // flag's line shared between their cores, where the exchange took it for its own each time.
    if (!m_bSourceChanged.load())
        return false;
    bool expected = true;
    if (!m_bSourceChanged.compare_exchange_strong(expected, false))
        return false;
    eErr = kNerErrKindStopped;
    sErr = u"file upload interrupted by source file change";
    return true;
}

void ICopyProgress::RequestStop(bool bHard, const CStringA& sWhoA) {
    CNerLockGuard hold(&m_csTexts);
    m_sSourcePath.Empty();
    m_bSourceChanged.store(false);
    m_sStopByA = sWhoA;
    m_bHardStop.store(bHard);
    m_bStopRequested.store(true);
}

int ICopyProgress::BeginNoStop() {
    return m_nNoStopDepth.fetch_add(1) + 1;
}

int ICopyProgress::EndNoStop() {
    return m_nNoStopDepth.fetch_sub(1) - 1;
}

bool ICopyProgress::IsStopDeferred() {
    return m_bStopRequested.load() && m_nNoStopDepth.load() > 0;
}

void ICopyProgress::NotifyFileChanged(const CStringW&) {}

void ICopyProgress::Message(int, const CStringW&) {}

void ICopyProgress::OnRetryWait(const CStringW&, const CStringW&, int, int) {}

void ICopyProgress::SetLabel(const CStringA& sLabelA) {
    CNerLockGuard hold(&m_csTexts);
    m_sLabelA = sLabelA;
}

CStringA ICopyProgress::GetLabel() const {
    CNerLockGuard hold(&m_csTexts);
    return m_sLabelA;
}

CStringA ICopyProgress::GetStopBy() const {
    CNerLockGuard hold(&m_csTexts);
    return m_sStopByA;
}

void ICopyProgress::SetSourcePath(const CStringW& sPath) {
    CNerLockGuard hold(&m_csTexts);
    m_sSourcePath = sPath;
}

CStringW ICopyProgress::GetSourcePath() const {
    CNerLockGuard hold(&m_csTexts);
    return m_sSourcePath;
}

} // namespace NER
