#include "windows/system/NerTimer.h"

#include <dlfcn.h>

#include <atomic>

#include "portable/base/ner-base.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/clock.h"

namespace NER {

namespace {

std::atomic<INerTimerHost*> g_timerHost{nullptr};
std::atomic<NerTimerClockFn> g_timerClock{nullptr};

int64_t TimerNow() {
    NerTimerClockFn clock = g_timerClock.load(std::memory_order_acquire);
    return clock ? clock() : NerPlatformNow();
}

bool HostSetTimer(NerWindowHandle window, UINT_PTR id, int32_t interval) {
    INerTimerHost* host = g_timerHost.load(std::memory_order_acquire);
    return host && host->SetTimer(window, id, interval);
}

void HostKillTimer(NerWindowHandle window, UINT_PTR id) {
    if (INerTimerHost* host = g_timerHost.load(std::memory_order_acquire))
        host->KillTimer(window, id);
}

constexpr const char16_t* kInitialised = u"m_enState > enNerTimerState_UNINITIALIZED";

} // namespace

INerTimerHost* NerSetTimerHost(INerTimerHost* host) {
    return g_timerHost.exchange(host, std::memory_order_acq_rel);
}

void NerSetTimerClock(NerTimerClockFn clock) {
    g_timerClock.store(clock, std::memory_order_release);
}

void NerTimerResumeGuard::Release() {
    NerTimer* timer = m_pTimer;
    m_pTimer = nullptr;
    if (timer)
        timer->Resume();
}

void NerTimerResumeGuard::Cancel() {
    NerTimer* timer = m_pTimer;
    m_pTimer = nullptr;
    if (timer)
        timer->Stop();
}

void NerTimer::Init(NerWindowHandle window, UINT_PTR id, int32_t intervalMs) {
    if (m_hWnd && m_enState == enNerTimerState_RUNNING)
        HostKillTimer(m_hWnd, m_nId);
    m_hWnd = window;
    m_nId = id;
    m_nInterval = intervalMs;
    m_enState = enNerTimerState_STOPPED;
}

NerTimer* NerTimer::Start() {
    if (m_enState <= enNerTimerState_UNINITIALIZED)
        NerAssertReport("NerTimer", 71, 0, kInitialised, 1);
    Stop();
    if (!m_hWnd || m_nId == 0)
        return this;
    if (!HostSetTimer(m_hWnd, m_nId, m_nInterval)) {
        NerAssertReport("NerTimer", 77, 0, u"SetTimer", 1);
        return nullptr;
    }
    m_enState = enNerTimerState_RUNNING;
    return this;
}

void NerTimer::Stop() {
    // A paused timer has no system timer to kill.
    if (m_hWnd && m_enState != enNerTimerState_PAUSED)
        HostKillTimer(m_hWnd, m_nId);
    if (m_enState != enNerTimerState_UNINITIALIZED)
        m_enState = enNerTimerState_STOPPED;
}

void NerTimer::Pause() {
    if (m_enState <= enNerTimerState_UNINITIALIZED)
        NerAssertReport("NerTimer", 98, 0, kInitialised, 1);
    if (m_hWnd && m_enState == enNerTimerState_RUNNING) {
        HostKillTimer(m_hWnd, m_nId);
        m_enState = enNerTimerState_PAUSED;
    }
}

void NerTimer::Resume() {
    if (m_enState <= enNerTimerState_UNINITIALIZED)
        NerAssertReport("NerTimer", 110, 0, kInitialised, 1);
    if (m_hWnd && m_enState == enNerTimerState_PAUSED) {
        if (!HostSetTimer(m_hWnd, m_nId, m_nInterval)) {
            NerAssertReport("NerTimer", 118, 0, u"SetTimer", 1);
            return;
        }
        m_enState = enNerTimerState_RUNNING;
    }
}

bool NerTimer::OnTick(NerTimerResumeGuard& guard) {
    if (m_enState <= enNerTimerState_UNINITIALIZED)
        NerAssertReport("NerTimer", 141, 0, kInitialised, 1);
    if (m_enState != enNerTimerState_RUNNING)
        return false; // a message that was queued before a stop or pause
    Pause();
    if (m_nInterval == 0) {
        Stop();
        return true;
    }
    const int64_t now = TimerNow();
    if (now == m_tCurrentSecond) {
        ++m_nTicksInSecond;
        // A tick storm leaves the timer paused until someone starts or resumes it.
        if (m_nTicksInSecond > 1000 / m_nInterval + 2)
            return false;
    } else {
        m_tCurrentSecond = now;
        m_nTicksInSecond = 1;
    }
    guard.Set(this);
    return true;
}

void CDLLModule::Free() {
    m_bLoaded = 0;
    void* module = m_hModule;
    const DWORD freeIt = m_bFreeOnRelease;
    m_hModule = nullptr;
    m_bFreeOnRelease = 0;
    if (module && freeIt)
        ::dlclose(module);
}

bool CDLLModule::EnsureLoaded(bool loadLibrary) {
    if (m_bLoadTried)
        return IsLoaded();
    const bool loaded = Load(m_szFileName, loadLibrary || m_bDefaultLoadLibrary != 0);
    m_bLoadTried = 1;
    return loaded;
}

bool CDLLModule::OpenModule(const char16_t* fileName, bool loadLibrary) {
    Free();
    m_bFreeOnRelease = loadLibrary ? 1 : 0;
    m_szFileName = fileName;
    m_nLastError = 0;
    m_sLastError.Empty();
    if (!fileName || !*fileName) {
        m_nLastError = kNerErrorModNotFound;
        m_sLastError = u"no library name given";
        return false;
    }
    const CStringA native = NerPathToNative(CStringW(fileName));
    ::dlerror();
    void* module = ::dlopen(native.GetString(), loadLibrary ? RTLD_NOW | RTLD_LOCAL : RTLD_NOW | RTLD_NOLOAD);
    if (!module) {
        const char* why = ::dlerror();
        m_nLastError = kNerErrorModNotFound;
        m_sLastError = NerUtf8ToWide(why ? why : "the library cannot be loaded");
        m_bFreeOnRelease = 0;
        return false;
    }
    if (!loadLibrary) {
        // Finding a library the process already has must not keep it loaded: give back the
        // reference the look-up took, as the owner of the library will.
        ::dlclose(module);
    }
    m_hModule = module;
    m_bLoaded = 1;
    return true;
}

void* CDLLModule::GetProc(const char* name) {
    if (!m_hModule) {
        m_bLoaded = 0;
        return nullptr;
    }
    ::dlerror();
    void* fn = ::dlsym(m_hModule, name);
    if (!fn) {
        const char* why = ::dlerror();
        m_nLastError = kNerErrorProcNotFound;
        m_sLastError = NerUtf8ToWide(why ? why : "the entry point is missing");
        m_bLoaded = 0;
    }
    return fn;
}

} // namespace NER
