// Window timers and libraries loaded at run time.
//
// NerTimer is the state machine around one window timer that UI elements use for animations,
// delayed actions and polling: it can be paused while its tick is handled, resumed, stopped,
// and it drops ticks that come faster than its interval allows. It does not talk to a window
// system itself: the window layer installs an INerTimerHost that starts and kills the system
// timers and calls NerTimer::OnTick from its timer-message handler. A timer belongs to the UI
// thread that drives it; the host and the clock are set once at start-up.
//
// CDLLModule is the base of the objects that load a shared library at run time and look up its
// entry points; a missing library or entry point leaves the object not loaded, with the error
// number and the loader's text kept for the caller. One object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The window a timer posts its ticks to; opaque to this layer, null for none.
using NerWindowHandle = void*;

// What the window layer does for timers: start (or restart) the system timer of a window and
// id with an interval in milliseconds, and kill it.
class INerTimerHost {
public:
    virtual ~INerTimerHost() = default;
    virtual bool SetTimer(NerWindowHandle window, UINT_PTR id, int32_t intervalMs) = 0;
    virtual void KillTimer(NerWindowHandle window, UINT_PTR id) = 0;
};

// Installs the host (null: none, so timers cannot start) and returns the previous one.
INerTimerHost* NerSetTimerHost(INerTimerHost* host);
// The wall clock in seconds that limits the ticks per second; null restores the system clock.
using NerTimerClockFn = int64_t (*)();
void NerSetTimerClock(NerTimerClockFn clock);

enum NerTimerState {
    enNerTimerState_UNINITIALIZED = 0,
    enNerTimerState_STOPPED = 1,
    enNerTimerState_PAUSED = 2,
    enNerTimerState_RUNNING = 3,
};

class NerTimer;

// Held by a tick handler: releasing it resumes the timer, cancelling it stops the timer for a
// handler that decides to end it.
class NerTimerResumeGuard {
public:
    NerTimerResumeGuard() = default;
    ~NerTimerResumeGuard() { Release(); }
    NerTimerResumeGuard(const NerTimerResumeGuard&) = delete;
    NerTimerResumeGuard& operator=(const NerTimerResumeGuard&) = delete;

    void Set(NerTimer* timer) {
        Release();
        m_pTimer = timer;
    }
    void Release();
    void Cancel();
    NerTimer* Get() const { return m_pTimer; }

private:
    NerTimer* m_pTimer = nullptr;
};

class NerTimer {
public:
    NerTimer() = default;
    ~NerTimer() { Stop(); }
    NerTimer(const NerTimer&) = delete;
    NerTimer& operator=(const NerTimer&) = delete;

    void Init(NerWindowHandle window, UINT_PTR id, int32_t intervalMs);
    // Restarts the timer; null when the system timer cannot be started. Without a window or id
    // the timer is returned but does not run.
    NerTimer* Start();
    void Stop();
    void Pause();
    void Resume();
    // From the window's timer-message handler: true when this tick is to be handled. An
    // accepted tick leaves the timer paused and in the guard, which resumes it afterwards.
    bool OnTick(NerTimerResumeGuard& guard);

    int32_t GetInterval() const { return m_nInterval; }
    void SetInterval(int32_t intervalMs) { m_nInterval = intervalMs; }
    NerTimerState GetState() const { return m_enState; }

private:
    NerWindowHandle m_hWnd = nullptr;
    UINT_PTR m_nId = 0;
    int32_t m_nInterval = 0;
    NerTimerState m_enState = enNerTimerState_UNINITIALIZED;
    int64_t m_tCurrentSecond = 0;
    int32_t m_nTicksInSecond = 0;
};

// Windows numbers of the two failures, kept for callers that report them.
constexpr DWORD kNerErrorModNotFound = 126;
constexpr DWORD kNerErrorProcNotFound = 127;

class CDLLModule {
public:
    CDLLModule() = default;
    virtual ~CDLLModule() { Free(); }
    CDLLModule(const CDLLModule&) = delete;
    CDLLModule& operator=(const CDLLModule&) = delete;

    // Loads the library (loadLibrary) or only finds it when the process already has it, then
    // looks up every entry point the subclass needs; true when all were found.
    virtual bool Load(const char16_t* fileName, bool loadLibrary) = 0;
    void Free();
    // Loads at most once in the object's life: the first call runs Load with the library name
    // the subclass gave (m_szFileName), taking the library when the argument or the subclass's
    // default (m_bDefaultLoadLibrary) asks for it; every later call answers the loaded flag
    // without loading again, so a failed load is never repeated. The first call must not run
    // on two threads at once: a second Load would free the module the first has just bound.
    bool EnsureLoaded(bool loadLibrary);
    bool WasLoadTried() const { return m_bLoadTried != 0; }

    bool IsLoaded() const { return m_bLoaded != 0; }
    DWORD GetLastError() const { return m_nLastError; }
    // The loader's sentence for the last failure.
    const CStringW& GetLastErrorText() const { return m_sLastError; }

protected:
    // Steps common to every Load: free what was held, then open or find the library. True
    // when a handle was obtained; the loaded flag is then set for the lookups that follow.
    bool OpenModule(const char16_t* fileName, bool loadLibrary);
    // One entry point; a missing one clears the loaded flag and keeps the error.
    void* GetProc(const char* name);
    template <class F>
    bool GetProc(F& fn, const char* name) {
        fn = reinterpret_cast<F>(GetProc(name));
        return fn != nullptr;
    }

    void* m_hModule = nullptr;
    DWORD m_bFreeOnRelease = 0;
    DWORD m_bLoaded = 0;
    const char16_t* m_szFileName = nullptr;
    DWORD m_bDefaultLoadLibrary = 0;
    DWORD m_bLoadTried = 0;
    DWORD m_nLastError = 0;
    CStringW m_sLastError;
};

} // namespace NER

using NER::CDLLModule;
using NER::INerTimerHost;
using NER::NerSetTimerClock;
using NER::NerSetTimerHost;
using NER::NerTimer;
using NER::NerTimerResumeGuard;
using NER::NerTimerState;
using NER::NerWindowHandle;
