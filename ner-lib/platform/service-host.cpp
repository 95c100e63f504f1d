// The host side: the dispatcher that runs a program's services in the foreground, the stop
// request that SIGTERM stands for, and the status reports on the notify socket.
//
// The SIGTERM handler only writes a byte to a pipe; the dispatcher's own thread reads it and
// calls the control handlers there, never inside the signal handler. Power events come from the
// power watcher's thread, which queues each one, wakes the dispatcher and waits (bounded) until
// the dispatcher has handed it to every service that accepts it: the watcher lets the computer
// sleep only after that.
#include "platform/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/errors.h"
#include "platform/powerevents.h"

struct NerScStatusSlot {
    std::string name;
    NerScMainProc main = nullptr;
    NerScHandlerProc handler = nullptr;
    NerScHandlerExProc handlerEx = nullptr;
    void* context = nullptr;
    NerScStatus status;
    bool finished = false;
    bool stopDelivered = false;
    std::thread thread;
};

namespace {

// How long the power watcher waits for the services to take one event: logind's own delay
// limit is shorter unless an administrator raised it.
constexpr auto kPowerHandOver = std::chrono::seconds(120);

struct Dispatcher {
    std::vector<std::unique_ptr<NerScStatusSlot>> slots;
    int wake[2] = {-1, -1};
    bool readySent = false;
    // The power events queued by the watcher's thread, each with its number; done is the
    // number of the last one handed to the services. closing ends every wait of the watcher.
    std::deque<std::pair<NerPowerEvent, uint64_t>> powerQueue;
    uint64_t powerQueued = 0;
    uint64_t powerDone = 0;
    bool closing = false;
    std::condition_variable powerCv;
};

bool HasHandler(const NerScStatusSlot& slot) {
    return slot.handler != nullptr || slot.handlerEx != nullptr;
}

void Deliver(NerScStatusSlot& slot, DWORD control, DWORD eventType) {
    if (slot.handlerEx != nullptr)
        slot.handlerEx(control, eventType, nullptr, slot.context);
    else if (slot.handler != nullptr)
        slot.handler(control);
}

struct Delivery {
    NerScStatusSlot* slot;
    DWORD control;
    DWORD eventType;
};

// The services that take one power event, and as what.
void PowerDeliveries(Dispatcher& d, NerPowerEvent event, std::vector<Delivery>& out) {
    for (auto& slot : d.slots) {
        if (slot->finished || !HasHandler(*slot))
            continue;
        const DWORD accepted = slot->status.controlsAccepted;
        if (event == NerPowerEvent::ShuttingDown) {
            if (accepted & SERVICE_ACCEPT_SHUTDOWN)
                out.push_back({slot.get(), SERVICE_CONTROL_SHUTDOWN, 0});
        } else if ((accepted & SERVICE_ACCEPT_POWEREVENT) && slot->handlerEx != nullptr) {
            out.push_back({slot.get(), SERVICE_CONTROL_POWEREVENT,
                           event == NerPowerEvent::GoingToSleep ? PBT_APMSUSPEND : PBT_APMRESUMEAUTOMATIC});
        }
    }
}

std::mutex g_lock;
Dispatcher* g_dispatcher = nullptr;
// Written by the signal handler only; set before the handler is installed.
volatile sig_atomic_t g_signalFd = -1;

void OnTerminate(int) {
    int saved = errno;
    if (g_signalFd >= 0) {
        char c = 'T';
        ssize_t ignored = ::write(g_signalFd, &c, 1);
        (void)ignored;
    }
    errno = saved;
}

void Wake(Dispatcher& d) {
    char c = 'W';
    ssize_t ignored = ::write(d.wake[1], &c, 1);
    (void)ignored;
}

void Drain(int fd) {
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

// A name inside a notify message: one line, nothing that could start another assignment.
std::string OneLine(const std::string& s) {
    std::string out;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        out += (c < 0x20 || c == 0x7F) ? ' ' : ch;
    }
    return out;
}

std::string StatusMessage(const NerScStatusSlot& slot, const NerScStatus& s, bool ready) {
    std::string name = OneLine(slot.name);
    switch (s.currentState) {
    case SERVICE_START_PENDING:
        return "STATUS=Starting " + name;
    case SERVICE_RUNNING:
        return std::string(ready ? "READY=1\n" : "") + "STATUS=Running " + name;
    case SERVICE_STOP_PENDING:
        return "STOPPING=1\nSTATUS=Stopping " + name;
    case SERVICE_STOPPED:
        if (s.win32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
            return "STATUS=" + name + " stopped with error code " +
                   std::to_string(s.serviceSpecificExitCode) +
                   "\nERRNO=" + std::to_string(s.serviceSpecificExitCode);
        if (s.win32ExitCode != 0)
            return "STATUS=" + name + " stopped with error " + std::to_string(s.win32ExitCode);
        return "STATUS=Stopped " + name;
    default:
        return "STATUS=" + name + " is in state " + std::to_string(s.currentState);
    }
}

} // namespace

bool NerScNotify(const std::string& address, const std::string& message, NerScError& err) {
    sockaddr_un sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    socklen_t length;
    if (address.size() < 2 || (address[0] != '/' && address[0] != '@'))
        return err.Fail(ERROR_NOT_SUPPORTED, "notify socket addresses other than a path or an abstract name "
                                             "are not supported: " +
                                                 OneLine(address));
    if (address.size() > sizeof sa.sun_path - 1)
        return err.Fail(ERROR_INVALID_PARAMETER, "the notify socket address is too long");
    if (address[0] == '/') {
        std::memcpy(sa.sun_path, address.data(), address.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + 1);
    } else {
        // An abstract name: a zero byte, then the name without the "@".
        std::memcpy(sa.sun_path + 1, address.data() + 1, address.size() - 1);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    }
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return err.Fail(NerErrnoToWin32(errno), "cannot make a socket for the service manager");
    ssize_t sent;
    do {
        sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                        length);
    } while (sent < 0 && errno == EINTR);
    int e = errno;
    ::close(fd);
    if (sent < 0)
        return err.Fail(NerErrnoToWin32(e),
                        "cannot tell the service manager the state at " + OneLine(address));
    if (static_cast<size_t>(sent) != message.size())
        return err.Fail(ERROR_INTERNAL_ERROR, "the service manager took only part of the state");
    return true;
}

bool NerScStartDispatcher(const NerScTableEntry* table) {
    Dispatcher d;
    const char* wanted = std::getenv("KR_SERVICE_NAME");
    size_t rows = 0;
    for (const NerScTableEntry* row = table; row && row->name; ++row, ++rows) {
        if (wanted && *wanted && std::strcmp(wanted, row->name) != 0)
            continue;
        auto slot = std::make_unique<NerScStatusSlot>();
        slot->name = row->name;
        slot->main = row->main;
        d.slots.push_back(std::move(slot));
    }
    if (rows == 0)
        return NerScSetLastFailure(ERROR_INVALID_PARAMETER, "the service table is empty");
    if (d.slots.empty())
        return NerScSetLastFailure(ERROR_SERVICE_DOES_NOT_EXIST,
                                   std::string("this program does not host the service ") + OneLine(wanted));
    int sig[2];
    if (::pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return NerScSetLastFailure(NerErrnoToWin32(errno), "cannot make the dispatcher's pipe");
    if (::pipe2(sig, O_CLOEXEC | O_NONBLOCK) != 0) {
        int e = errno;
        ::close(d.wake[0]);
        ::close(d.wake[1]);
        return NerScSetLastFailure(NerErrnoToWin32(e), "cannot make the dispatcher's pipe");
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_dispatcher) {
            for (int fd : {d.wake[0], d.wake[1], sig[0], sig[1]})
                ::close(fd);
            return NerScSetLastFailure(ERROR_SERVICE_ALREADY_RUNNING, "the dispatcher runs already");
        }
        g_dispatcher = &d;
    }
    g_signalFd = sig[1];
    struct sigaction action, previous;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previous);
    // The services' threads inherit this thread's mask: SIGTERM must reach the process.
    sigset_t term, oldMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &term, &oldMask);

    for (auto& slot : d.slots) {
        NerScStatusSlot* s = slot.get();
        s->thread = std::thread([s, &d] {
            std::string name = s->name;
            char* argv[2] = {name.data(), nullptr};
            s->main(1, argv);
            std::lock_guard<std::mutex> guard(g_lock);
            s->finished = true;
            Wake(d);
        });
    }

    CNerPowerEvents power;
    bool powerStarted = false;
    bool stopRequested = false;
    for (;;) {
        std::vector<Delivery> deliver;
        uint64_t powerId = 0;
        bool startPower = false;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            bool all = true;
            for (auto& slot : d.slots) {
                all = all && slot->finished;
                // A stop goes to each service once, as soon as it accepts one.
                if (stopRequested && !slot->finished && !slot->stopDelivered && HasHandler(*slot) &&
                    (slot->status.controlsAccepted & SERVICE_ACCEPT_STOP)) {
                    slot->stopDelivered = true;
                    deliver.push_back({slot.get(), SERVICE_CONTROL_STOP, 0});
                }
                startPower =
                    startPower ||
                    (!powerStarted && !slot->finished &&
                     (slot->status.controlsAccepted & (SERVICE_ACCEPT_POWEREVENT | SERVICE_ACCEPT_SHUTDOWN)));
            }
            if (all) {
                d.closing = true;
                d.powerCv.notify_all();
                break;
            }
            if (!d.powerQueue.empty()) {
                powerId = d.powerQueue.front().second;
                PowerDeliveries(d, d.powerQueue.front().first, deliver);
                d.powerQueue.pop_front();
            }
        }
        if (startPower) {
            // The watcher runs only for services that want its events; without logind it still
            // sees a resume.
            powerStarted = true;
            std::string detail;
            power.Start(
                [&d](NerPowerEvent event) {
                    std::unique_lock<std::mutex> lock(g_lock);
                    if (d.closing)
                        return;
                    const uint64_t id = ++d.powerQueued;
                    d.powerQueue.emplace_back(event, id);
                    Wake(d);
                    d.powerCv.wait_for(lock, kPowerHandOver,
                                       [&d, id] { return d.closing || d.powerDone >= id; });
                },
                NerPowerEventOptions{}, detail);
        }
        for (const Delivery& one : deliver)
            Deliver(*one.slot, one.control, one.eventType);
        if (powerId != 0) {
            std::lock_guard<std::mutex> guard(g_lock);
            d.powerDone = powerId;
            d.powerCv.notify_all();
        }
        if (!deliver.empty() || powerId != 0 || startPower)
            continue;
        pollfd fds[2] = {{sig[0], POLLIN, 0}, {d.wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            Drain(sig[0]);
            stopRequested = true;
        }
        if (fds[1].revents)
            Drain(d.wake[0]);
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        d.closing = true;
        d.powerCv.notify_all();
    }
    power.Stop();
    for (auto& slot : d.slots)
        if (slot->thread.joinable())
            slot->thread.join();

    ::sigaction(SIGTERM, &previous, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    g_signalFd = -1;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_dispatcher = nullptr;
    }
    for (int fd : {d.wake[0], d.wake[1], sig[0], sig[1]})
        ::close(fd);
    return true;
}

namespace {

NerScStatusHandle RegisterHandler(const std::string& name, NerScHandlerProc handler,
                                  NerScHandlerExProc handlerEx, void* context) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_dispatcher == nullptr) {
        NerScSetLastFailure(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
                            "no service dispatcher runs in this process");
        return nullptr;
    }
    for (auto& slot : g_dispatcher->slots) {
        if (slot->name == name && !slot->finished) {
            slot->handler = handler;
            slot->handlerEx = handlerEx;
            slot->context = context;
            NerScSetLastFailure(ERROR_SUCCESS, {});
            return slot.get();
        }
    }
    NerScSetLastFailure(ERROR_SERVICE_DOES_NOT_EXIST, "the dispatcher runs no service " + OneLine(name));
    return nullptr;
}

} // namespace

NerScStatusHandle NerScRegisterCtrlHandler(const std::string& name, NerScHandlerProc handler) {
    return RegisterHandler(name, handler, nullptr, nullptr);
}

NerScStatusHandle NerScRegisterCtrlHandlerEx(const std::string& name, NerScHandlerExProc handler,
                                             void* context) {
    return RegisterHandler(name, nullptr, handler, context);
}

bool NerScSetStatus(NerScStatusHandle handle, const NerScStatus& status) {
    std::string message;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        bool known = false;
        if (g_dispatcher)
            for (auto& slot : g_dispatcher->slots)
                known = known || slot.get() == handle;
        if (!known)
            return NerScSetLastFailure(ERROR_INVALID_HANDLE, "not the status handle of a running service");
        handle->status = status;
        // The unit is ready when every service it runs is running.
        bool ready = false;
        if (status.currentState == SERVICE_RUNNING && !g_dispatcher->readySent) {
            ready = true;
            for (auto& slot : g_dispatcher->slots)
                ready = ready && slot->status.currentState == SERVICE_RUNNING;
            g_dispatcher->readySent = ready;
        }
        message = StatusMessage(*handle, status, ready);
        Wake(*g_dispatcher);
    }
    const char* address = std::getenv("NOTIFY_SOCKET");
    if (address == nullptr || *address == '\0') {
        NerScSetLastFailure(ERROR_SUCCESS, {});
        return true;
    }
    NerScError err;
    if (!NerScNotify(address, message, err))
        return NerScSetLastFailure(err.code, err.detail);
    NerScSetLastFailure(ERROR_SUCCESS, {});
    return true;
}
