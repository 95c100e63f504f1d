// The computer's power and session events, as a service host hands them to its services: the
// computer goes to sleep, it has resumed, the system shuts down.
//
// Where logind runs (the system bus answers and org.freedesktop.login1 has an owner) the
// watcher follows logind's PrepareForSleep and PrepareForShutdown signals, and holds a "delay"
// inhibitor lock for sleep while it runs: logind waits (up to its own InhibitDelayMaxSec) until
// the going-to-sleep callback has returned and the lock is let go, so that jobs can stop before
// the computer sleeps; the lock is taken again on resume. Elsewhere only a resume can be seen:
// CLOCK_BOOTTIME counts the time asleep and CLOCK_MONOTONIC does not, so the boot-time clock
// running ahead of the monotonic one by more than a threshold between two polls means the
// computer slept. libsystemd is reached at run time (platform/sdbus.h).
//
// Threads: Start and Stop belong to one starting thread. The callback runs on the watcher's own
// thread, one event at a time, in the order the events came; Stop asks the thread to end
// through an eventfd and joins it, so it waits for a callback under way to return. Every wait
// of the watcher is bounded (method calls by the bus time-out, polls by a few seconds).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace NER {

enum class NerPowerEvent { GoingToSleep, Resumed, ShuttingDown };
enum class NerPowerSource { None, Logind, BootClock };

// Reads CLOCK_BOOTTIME and CLOCK_MONOTONIC in nanoseconds; false when a clock cannot be read.
using NerPowerClockReader = std::function<bool(int64_t& bootNs, int64_t& monoNs)>;
bool NerReadPowerClocks(int64_t& bootNs, int64_t& monoNs);

// The resume test of the boot-time clock: the first sample sets the base, each later one
// reports whether the time asleep since the sample before (the growth of boot time over
// monotonic time) is above the threshold.
class CNerResumeDetector {
public:
    explicit CNerResumeDetector(int64_t thresholdNs) : m_thresholdNs(thresholdNs) {}
    bool Sample(int64_t bootNs, int64_t monoNs, int64_t* asleepNs = nullptr);

private:
    int64_t m_thresholdNs;
    int64_t m_offsetNs = 0;
    bool m_haveBase = false;
};

struct NerPowerEventOptions {
    // False keeps to the boot-time clock even where logind runs (tests).
    bool useLogind = true;
    // Empty: the real clocks.
    NerPowerClockReader clock;
    uint32_t pollMs = 5000;
    uint32_t resumeThresholdMs = 5000;
};

class CNerPowerEvents {
public:
    using Callback = std::function<void(NerPowerEvent)>;

    CNerPowerEvents() = default;
    ~CNerPowerEvents() { Stop(); }
    CNerPowerEvents(const CNerPowerEvents&) = delete;
    CNerPowerEvents& operator=(const CNerPowerEvents&) = delete;

    // Chooses the source and starts the watcher's thread. False only when no thread could be
    // started (detail says why); a missing logind is no failure, detail then says why the
    // boot-time clock is used.
    bool Start(Callback callback, const NerPowerEventOptions& options, std::string& detail);
    void Stop();

    NerPowerSource Source() const { return m_source.load(); }
    // Whether logind's sleep delay lock is held now.
    bool HoldsSleepDelay() const { return m_inhibitFd.load() >= 0; }

private:
    struct Pending;
    static int OnSignal(void* message, void* userdata, void* error);
    void Run();
    bool RunLogind();
    void RunBootClock();
    void TakeSleepDelay();
    void ReleaseSleepDelay();
    void CloseBus();
    bool WaitStop(int timeoutMs, int busFd = -1, short busEvents = 0);

    Callback m_callback;
    NerPowerEventOptions m_options;
    std::thread m_thread;
    int m_stopFd = -1;
    void* m_bus = nullptr;
    void* m_slots[2] = {nullptr, nullptr};
    Pending* m_pending = nullptr;
    std::atomic<NerPowerSource> m_source{NerPowerSource::None};
    std::atomic<int> m_inhibitFd{-1};
};

} // namespace NER

using NER::CNerPowerEvents;
using NER::CNerResumeDetector;
using NER::NerPowerClockReader;
using NER::NerPowerEvent;
using NER::NerPowerEventOptions;
using NER::NerPowerSource;
using NER::NerReadPowerClocks;
