#include "portable/system/ner-mutex.h"

#include "portable/system/ner-error.h"
#include "portable/system/ner-openattr.h"
#include "portable/system/ner-thread.h"
#include "platform/errors.h"
#include "platform/namedobj.h"

namespace NER {

namespace {

std::u16string_view View(const CStringW& s) {
    return std::u16string_view(s.GetString(), static_cast<size_t>(s.GetLength()));
}

} // namespace

// --- CNerEvent ------------------------------------------------------------------------------

bool CNerEvent::Create(const CStringW& sLabel, bool bManualReset, bool bInitialState) {
    Close();
    m_sName = sLabel;
    HANDLE h = NerCreateEventObject(std::u16string_view(), bManualReset, bInitialState, nullptr, nullptr);
    m_hEvent = h != nullptr ? h : INVALID_HANDLE_VALUE;
    return m_hEvent != INVALID_HANDLE_VALUE;
}

bool CNerEvent::Set(DWORD& eErr, CStringW& sErr) {
    if (m_hEvent == INVALID_HANDLE_VALUE) {
        NerAssertReport("ner-lock", 137, 0, u"false", 1);
        sErr = u"cannot set closed event";
        eErr = kNerErrKindGeneral;
        return false;
    }
    if (!NerSetEventObject(m_hEvent)) {
        sErr = CStringW(u"SetEvent: ") + NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    return true;
}

bool CNerEvent::Reset(DWORD& eErr, CStringW& sErr) {
    if (m_hEvent == INVALID_HANDLE_VALUE) {
        sErr = u"cannot reset closed event";
        eErr = kNerErrKindGeneral;
        return false;
    }
    if (!NerResetEventObject(m_hEvent)) {
        sErr = CStringW(u"ResetEvent: ") + NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    return true;
}

bool CNerEvent::Wait(DWORD dwMilliseconds, DWORD& eErr, CStringW& sErr) {
    if (m_hEvent == INVALID_HANDLE_VALUE) {
        eErr = kNerErrKindBadData;
        sErr = u"cannot wait for closed event";
        return false;
    }
    DWORD result = NerWaitForEventObject(m_hEvent, dwMilliseconds);
    if (result == WAIT_OBJECT_0)
        return true;
    if (result == WAIT_TIMEOUT) {
        eErr = kNerErrKindWaitTimeout;
        sErr = u"event timeout";
        return false;
    }
    eErr = kNerErrKindGeneral;
    sErr = CStringW(u"Wait failed: ") + NerGetLastErrorText();
    return false;
}

void CNerEvent::Close() {
    if (m_hEvent == INVALID_HANDLE_VALUE)
        return;
    NerCloseEventObject(m_hEvent);
    m_hEvent = INVALID_HANDLE_VALUE;
}

bool NerWaitForAnyEvent(CNerEvent* const* ppEvents, int nCount, DWORD dwSeconds, int& nIndex, DWORD& eErr,
                        CStringW& sErr) {
    if (nCount > static_cast<int>(MAXIMUM_WAIT_OBJECTS)) {
        sErr = u"too many handles to wait for";
        eErr = kNerErrKindGeneral;
        return false;
    }
    HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
    int n = nCount > 0 && ppEvents != nullptr ? nCount : 0;
    for (int i = 0; i < n; ++i)
        handles[i] = ppEvents[i] != nullptr ? ppEvents[i]->GetHandle() : INVALID_HANDLE_VALUE;
    // Seconds beyond what a millisecond count can hold would wrap to a short wait: they, and
    // INFINITE, wait without limit.
    DWORD dwMilliseconds = dwSeconds >= INFINITE / 1000 ? INFINITE : dwSeconds * 1000;
    DWORD result = NerWaitForAnyEventObject(handles, static_cast<DWORD>(n), dwMilliseconds);
    if (result < static_cast<DWORD>(n)) {
        nIndex = static_cast<int>(result - WAIT_OBJECT_0);
        return true;
    }
    if (result == WAIT_TIMEOUT) {
        nIndex = -1;
        return true;
    }
    sErr = NerGetErrorTextAndCode(NerGetLastError(), eErr);
    return false;
}

// --- CNerMutex ------------------------------------------------------------------------------

// Made with the open rule, so that a service and the users' programs share the mutex: every
// user may take and give it back; only its creator or root may remove or change it (the Linux
// form of the objects' descriptor).
CNerMutex::CNerMutex(const CStringW& sName) : CNerMutex(sName, false) {}

CNerMutex::CNerMutex(const CStringW& sName, bool bCreatorOnly) : m_sName(sName) {
    CNerOpenSecurityAttributes attributes;
    m_hMutex = NerCreateNamedMutex(View(m_sName), bCreatorOnly ? nullptr : attributes.Rule(), nullptr);
}

CNerMutex::~CNerMutex() {
    if (HasHandle())
        NerCloseNamedMutex(m_hMutex);
    m_hMutex = nullptr;
}

bool CNerMutex::Lock(DWORD dwMilliseconds) {
    DWORD me = NerGetCurrentThreadId();
    if (m_locker_thread_id.load(std::memory_order_relaxed) == me && m_nCount >= 1) {
        ++m_nCount;
        return true;
    }
    if (!HasHandle()) {
        NerAssertReport("ner-lock", 521, 0, u"false", 0);
        return false;
    }
    DWORD result = NerWaitForNamedMutex(m_hMutex, dwMilliseconds);
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED)
        return false;
    m_bAbandoned = result == WAIT_ABANDONED;
    m_locker_thread_id.store(me, std::memory_order_relaxed);
    // A take from the kernel is this object's first level: any count left is that of a holder
    // thread that ended without giving the mutex back.
    m_nCount = 1;
    return true;
}

bool CNerMutex::Unlock() {
    DWORD dwThisTreadId = NerGetCurrentThreadId();
    // Another thread's level and ownership are not this thread's to give back.
    if (dwThisTreadId != m_locker_thread_id.load(std::memory_order_relaxed)) {
        NerAssertReport("ner-lock", 581, 0, u"dwThisTreadId == m_locker_thread_id", 1);
        return false;
    }
    if (--m_nCount > 0)
        return true;
    m_locker_thread_id.store(0, std::memory_order_relaxed);
    return NerReleaseNamedMutex(m_hMutex);
}

} // namespace NER
