#include "platform/powerevents.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/sdbus.h"

namespace NER {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
// The longest single wait of the watcher's thread on the bus.
constexpr int kBusPollCapMs = 5000;

int64_t NowMonotonicUsec() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

} // namespace

// What the signal handlers saw during one round of the bus; handled after the round, outside
// libsystemd's dispatch, so the callback and the inhibitor calls never run inside it.
struct CNerPowerEvents::Pending {
    struct Item {
        bool shutdown;
        bool start;
    };
    std::vector<Item> items;
    CNerPowerEvents* self = nullptr;
};

bool NerReadPowerClocks(int64_t& bootNs, int64_t& monoNs) {
    timespec boot{}, mono{};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_MONOTONIC, &mono) != 0)
        return false;
    bootNs = static_cast<int64_t>(boot.tv_sec) * 1'000'000'000 + boot.tv_nsec;
    monoNs = static_cast<int64_t>(mono.tv_sec) * 1'000'000'000 + mono.tv_nsec;
    return true;
}

bool CNerResumeDetector::Sample(int64_t bootNs, int64_t monoNs, int64_t* asleepNs) {
    const int64_t offset = bootNs - monoNs;
    if (!m_haveBase) {
        m_haveBase = true;
        m_offsetNs = offset;
        return false;
    }
    const int64_t grown = offset - m_offsetNs;
    m_offsetNs = offset;
    if (asleepNs != nullptr)
        *asleepNs = grown;
    return grown > m_thresholdNs;
}

bool CNerPowerEvents::Start(Callback callback, const NerPowerEventOptions& options, std::string& detail) {
    Stop();
    detail.clear();
    m_callback = std::move(callback);
    m_options = options;
    if (!m_options.clock)
        m_options.clock = NerReadPowerClocks;
    if (m_options.pollMs == 0)
        m_options.pollMs = 1;
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        detail = std::string("cannot make the power watcher's eventfd: ") + std::strerror(errno);
        return false;
    }
    m_source = NerPowerSource::BootClock;
    if (m_options.useLogind) {
        std::string why;
        m_bus = NerSdBusOpenSystem(why);
        const NerSdBusCalls* sd = NerSdBus();
        bool ok = m_bus != nullptr;
        if (ok) {
            m_pending = new Pending;
            m_pending->self = this;
            // Subscribed before logind's presence is asked, so no signal falls between the two.
            int r = sd->matchSignal(m_bus, &m_slots[0], kLogind, kLogindPath, kLogindManager,
                                    "PrepareForSleep", &OnSignal, m_pending);
            if (r >= 0)
                r = sd->matchSignal(m_bus, &m_slots[1], kLogind, kLogindPath, kLogindManager,
                                    "PrepareForShutdown", &OnSignal, m_pending);
            if (r < 0)
                why = std::string("cannot subscribe to logind's signals: ") + std::strerror(-r);
            ok = r >= 0 && NerSdBusNameHasOwner(m_bus, kLogind, why);
        }
        if (ok) {
            m_source = NerPowerSource::Logind;
            TakeSleepDelay();
        } else {
            CloseBus();
            detail = why + "; a resume is seen by the boot-time clock, a sleep is not";
        }
    }
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        detail = std::string("cannot start the power watcher's thread: ") + e.what();
        ReleaseSleepDelay();
        CloseBus();
        ::close(m_stopFd);
        m_stopFd = -1;
        m_source = NerPowerSource::None;
        return false;
    }
    return true;
}

void CNerPowerEvents::Stop() {
    if (m_thread.joinable()) {
        uint64_t one = 1;
        ssize_t ignored = ::write(m_stopFd, &one, sizeof one);
        (void)ignored;
        m_thread.join();
    }
    ReleaseSleepDelay();
    CloseBus();
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
        m_stopFd = -1;
    }
    m_source = NerPowerSource::None;
}

void CNerPowerEvents::CloseBus() {
    const NerSdBusCalls* sd = NerSdBus();
    for (void*& slot : m_slots) {
        if (slot != nullptr)
            sd->slotUnref(slot);
        slot = nullptr;
    }
    if (m_bus != nullptr)
        NerSdBusClose(m_bus);
    m_bus = nullptr;
    delete m_pending;
    m_pending = nullptr;
}

void CNerPowerEvents::TakeSleepDelay() {
    if (m_bus == nullptr || m_inhibitFd.load() >= 0)
        return;
    std::string detail;
    m_inhibitFd = NerSdBusInhibit(m_bus, "sleep", "Korvelan", "Running jobs stop before the computer sleeps",
                                  "delay", detail);
}

void CNerPowerEvents::ReleaseSleepDelay() {
    const int fd = m_inhibitFd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

int CNerPowerEvents::OnSignal(void* message, void* userdata, void*) {
    auto* pending = static_cast<Pending*>(userdata);
    const NerSdBusCalls* sd = NerSdBus();
    int start = 0;
    if (sd->messageRead(message, "b", &start) < 0)
        return 0;
    // The two slots share the record; the member tells the signals apart.
    const char* name = sd->messageGetMember(message);
    const bool shutdown = name != nullptr && std::strcmp(name, "PrepareForShutdown") == 0;
    pending->items.push_back({shutdown, start != 0});
    return 0;
}

bool CNerPowerEvents::WaitStop(int timeoutMs, int busFd, short busEvents) {
    pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {busFd, busEvents, 0}};
    int r = ::poll(fds, busFd >= 0 ? 2 : 1, timeoutMs);
    return r > 0 && (fds[0].revents & POLLIN) != 0;
}

void CNerPowerEvents::Run() {
    if (m_source.load() == NerPowerSource::Logind && RunLogind())
        return;
    RunBootClock();
}

// True when asked to stop; false when the bus was lost and the clock must take over.
bool CNerPowerEvents::RunLogind() {
    const NerSdBusCalls* sd = NerSdBus();
    for (;;) {
        int r;
        while ((r = sd->process(m_bus, nullptr)) > 0) {
        }
        if (r < 0) {
            ReleaseSleepDelay();
            CloseBus();
            m_source = NerPowerSource::BootClock;
            return false;
        }
        std::vector<Pending::Item> items;
        items.swap(m_pending->items);
        for (const Pending::Item& item : items) {
            if (item.shutdown) {
                if (item.start)
                    m_callback(NerPowerEvent::ShuttingDown);
            } else if (item.start) {
                m_callback(NerPowerEvent::GoingToSleep);
                // logind goes on once every delay lock is let go.
                ReleaseSleepDelay();
            } else {
                TakeSleepDelay();
                m_callback(NerPowerEvent::Resumed);
            }
        }
        int timeoutMs = kBusPollCapMs;
        uint64_t until = 0;
        if (sd->getTimeout(m_bus, &until) >= 0 && until != UINT64_MAX) {
            const int64_t left = static_cast<int64_t>(until) - NowMonotonicUsec();
            timeoutMs = left <= 0                     ? 0
                        : left / 1000 < kBusPollCapMs ? static_cast<int>(left / 1000)
                                                      : kBusPollCapMs;
        }
        const int events = sd->getEvents(m_bus);
        if (WaitStop(timeoutMs, sd->getFd(m_bus), static_cast<short>(events < 0 ? POLLIN : events)))
            return true;
    }
}

void CNerPowerEvents::RunBootClock() {
    // Nothing tells this process that the computer is about to sleep: only the wake shows, in
    // the clocks, so a going-to-sleep is never reported here.
    CNerResumeDetector detector(static_cast<int64_t>(m_options.resumeThresholdMs) * 1'000'000);
    int64_t boot = 0, mono = 0;
    if (m_options.clock(boot, mono))
        detector.Sample(boot, mono);
    while (!WaitStop(static_cast<int>(m_options.pollMs))) {
        if (m_options.clock(boot, mono) && detector.Sample(boot, mono))
            m_callback(NerPowerEvent::Resumed);
    }
}

} // namespace NER
