// A private system bus and a small logind for the tests of the power events: dbus-daemon on a
// unix socket in the test's own folder, and a connection that owns org.freedesktop.login1,
// answers Inhibit with the write end of a pipe (so it sees when the lock is let go: the read
// end hangs up), tells its InhibitDelayMaxUSec (five seconds) and emits PrepareForSleep and
// PrepareForShutdown when told. Everything the fake sees goes into its event list, one line
// each ("INHIBIT sleep delay Korvelan", "RELEASED 1", "EMIT PrepareForSleep true",
// "GET InhibitDelayMaxUSec"), and to an optional line sink.
//
// Threads: the fake's bus is used by its own thread only; the test's thread posts emissions
// and reads the event list under a lock. No gtest here: the fake also runs as a program of
// its own (tests/programs/fake-logind.cpp) for the shell tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdbus.h"

namespace fakelogind {

// DBUS_SYSTEM_BUS_ADDRESS for as long as the object lives; the earlier value comes back after.
class SystemBusAddress {
public:
    explicit SystemBusAddress(const std::string& address) {
        const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBusAddress() {
        if (m_had)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_old.c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    SystemBusAddress(const SystemBusAddress&) = delete;
    SystemBusAddress& operator=(const SystemBusAddress&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

// dbus-daemon with a configuration of its own that lets everyone own and call everything.
class PrivateBus {
public:
    ~PrivateBus() { Stop(); }

    bool Start(const std::string& folder, std::string& err) {
        m_socket = folder + "/bus.sock";
        const std::string config = folder + "/bus.conf";
        {
            std::ofstream out(config);
            out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
                << m_socket
                << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                   "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                   "    <allow send_type=\"method_call\"/>\n    <allow send_type=\"signal\"/>\n"
                   "    <allow send_type=\"method_return\"/>\n    <allow send_type=\"error\"/>\n"
                   "    <allow receive_type=\"method_call\"/>\n    <allow receive_type=\"signal\"/>\n"
                   "    <allow receive_type=\"method_return\"/>\n    <allow receive_type=\"error\"/>\n"
                   "  </policy>\n</busconfig>\n";
            if (!out) {
                err = "cannot write " + config;
                return false;
            }
        }
        std::string configArg = "--config-file=" + config;
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"),
                        const_cast<char*>("--nopidfile"), configArg.data(), nullptr};
        // The daemon ends with the process that started it, also when that one is killed (a
        // script's clean-up, a test's time limit): a daemon left behind outlives the whole run.
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::execvp("dbus-daemon", argv);
            ::_exit(127);
        }
        if (m_pid < 0) {
            m_pid = -1;
            err = "cannot start dbus-daemon (package dbus-daemon)";
            return false;
        }
        // The guard only keeps a broken daemon from hanging the test.
        for (int i = 0; i < 400; ++i) {
            struct stat st;
            if (::stat(m_socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
                return true;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                err = "dbus-daemon ended at once";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        err = "dbus-daemon made no socket";
        return false;
    }

    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

    std::string Address() const { return "unix:path=" + m_socket; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::string m_socket;
};

class FakeLogind {
public:
    using LineSink = std::function<void(const std::string&)>;

    ~FakeLogind() { Stop(); }

    // Without ownName the connection only emits: a stranger's signals on logind's path.
    bool Start(const std::string& address, std::string& err, LineSink sink = {}, bool ownName = true) {
        m_sink = std::move(sink);
        if (!Resolve(err))
            return false;
        // The daemon may have made its socket a moment before it listens on it.
        int r = -1;
        for (int i = 0; i < 100 && r < 0; ++i) {
            if (m_bus != nullptr)
                m_sd->flushCloseUnref(m_bus);
            m_bus = nullptr;
            if (m_new(&m_bus) < 0 || m_setAddress(m_bus, address.c_str()) < 0 ||
                m_setBusClient(m_bus, 1) < 0) {
                err = "cannot make a bus connection";
                return false;
            }
            r = m_start(m_bus);
            if (r < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (r < 0) {
            err = std::string("cannot connect to the private bus: ") + std::strerror(-r);
            return false;
        }
        if (m_addFilter(m_bus, nullptr, &FakeLogind::OnMessage, this) < 0 ||
            (ownName && m_requestName(m_bus, "org.freedesktop.login1", 0) < 0)) {
            err = "cannot own org.freedesktop.login1";
            return false;
        }
        m_cmdFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    void Stop() {
        if (m_thread.joinable()) {
            Post(Command{Command::Quit, false});
            m_thread.join();
        }
        if (m_bus != nullptr)
            m_sd->flushCloseUnref(m_bus);
        m_bus = nullptr;
        for (Lock& lock : m_locks)
            if (lock.fd >= 0)
                ::close(lock.fd);
        m_locks.clear();
        if (m_cmdFd >= 0)
            ::close(m_cmdFd);
        m_cmdFd = -1;
    }

    void EmitSleep(bool start) { Post(Command{Command::Sleep, start}); }
    void EmitShutdown(bool start) { Post(Command{Command::Shutdown, start}); }

    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& e : Events())
            n += e.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // The reasons the inhibitor locks were asked with, in their order.
    std::vector<std::string> Reasons() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_whys;
    }
    // The inhibitor locks given out and not yet let go.
    int Held() const { return Count("INHIBIT ") - Count("RELEASED "); }

    // Polls a condition; the guard only keeps a broken test from hanging.
    static bool WaitFor(const std::function<bool()>& condition, int guardMs = 30000) {
        for (int waited = 0; waited < guardMs; waited += 10) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }

private:
    struct Command {
        enum Kind { Sleep, Shutdown, Quit } kind;
        bool start;
    };
    struct Lock {
        int fd;
        int number;
    };

    bool Resolve(std::string& err) {
        m_sd = NER::NerSdBus();
        m_new = reinterpret_cast<int (*)(void**)>(NER::NerSdBusSymbol("sd_bus_new"));
        m_setAddress =
            reinterpret_cast<int (*)(void*, const char*)>(NER::NerSdBusSymbol("sd_bus_set_address"));
        m_setBusClient = reinterpret_cast<int (*)(void*, int)>(NER::NerSdBusSymbol("sd_bus_set_bus_client"));
        m_start = reinterpret_cast<int (*)(void*)>(NER::NerSdBusSymbol("sd_bus_start"));
        m_requestName = reinterpret_cast<int (*)(void*, const char*, uint64_t)>(
            NER::NerSdBusSymbol("sd_bus_request_name"));
        m_addFilter = reinterpret_cast<int (*)(void*, void**, NER::NerSdBusMessageHandler, void*)>(
            NER::NerSdBusSymbol("sd_bus_add_filter"));
        m_isMethodCall = reinterpret_cast<int (*)(void*, const char*, const char*)>(
            NER::NerSdBusSymbol("sd_bus_message_is_method_call"));
        m_replyReturn = reinterpret_cast<int (*)(void*, const char*, ...)>(
            NER::NerSdBusSymbol("sd_bus_reply_method_return"));
        m_emitSignal =
            reinterpret_cast<int (*)(void*, const char*, const char*, const char*, const char*, ...)>(
                NER::NerSdBusSymbol("sd_bus_emit_signal"));
        if (m_sd == nullptr || !m_new || !m_setAddress || !m_setBusClient || !m_start || !m_requestName ||
            !m_addFilter || !m_isMethodCall || !m_replyReturn || !m_emitSignal) {
            err = "libsystemd.so.0 with its bus calls is not installed";
            return false;
        }
        return true;
    }

    void Note(const std::string& line) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_events.push_back(line);
        }
        if (m_sink)
            m_sink(line);
    }

    void Post(const Command& c) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_commands.push_back(c);
        }
        uint64_t one = 1;
        ssize_t ignored = ::write(m_cmdFd, &one, sizeof one);
        (void)ignored;
    }

    static int OnMessage(void* message, void* userdata, void*) {
        auto* self = static_cast<FakeLogind*>(userdata);
        if (self->m_isMethodCall(message, "org.freedesktop.DBus.Properties", "Get") > 0) {
            const char *iface = "", *name = "";
            if (self->m_sd->messageRead(message, "ss", &iface, &name) < 0 ||
                std::strcmp(name, "InhibitDelayMaxUSec") != 0)
                return 0;
            // logind's default: five seconds.
            self->m_replyReturn(message, "v", "t", static_cast<uint64_t>(5000000));
            self->Note(std::string("GET ") + name);
            return 1;
        }
        if (self->m_isMethodCall(message, "org.freedesktop.login1.Manager", "Inhibit") <= 0)
            return 0;
        const char *what = "", *who = "", *why = "", *mode = "";
        if (self->m_sd->messageRead(message, "ssss", &what, &who, &why, &mode) < 0)
            return 0;
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
            return 0;
        // The reply carries a copy of the write end; the fake keeps only the read end.
        self->m_replyReturn(message, "h", p[1]);
        ::close(p[1]);
        const int number = static_cast<int>(self->m_locks.size()) + 1;
        self->m_locks.push_back({p[0], number});
        {
            std::lock_guard<std::mutex> hold(self->m_lock);
            self->m_whys.push_back(why);
        }
        self->Note(std::string("INHIBIT ") + what + " " + mode + " " + who);
        return 1;
    }

    void Run() {
        for (;;) {
            while (m_sd->process(m_bus, nullptr) > 0) {
            }
            std::vector<Command> commands;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                commands.swap(m_commands);
            }
            for (const Command& c : commands) {
                if (c.kind == Command::Quit)
                    return;
                const char* member = c.kind == Command::Sleep ? "PrepareForSleep" : "PrepareForShutdown";
                m_emitSignal(m_bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", member, "b",
                             c.start ? 1 : 0);
                Note(std::string("EMIT ") + member + (c.start ? " true" : " false"));
            }
            while (m_sd->process(m_bus, nullptr) > 0) {
            }
            std::vector<pollfd> fds;
            fds.push_back({m_cmdFd, POLLIN, 0});
            const int events = m_sd->getEvents(m_bus);
            fds.push_back({m_sd->getFd(m_bus), static_cast<short>(events < 0 ? POLLIN : events), 0});
            for (const Lock& lock : m_locks)
                fds.push_back({lock.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 200);
            uint64_t n;
            ssize_t ignored = ::read(m_cmdFd, &n, sizeof n);
            (void)ignored;
            for (size_t i = 2; i < fds.size(); ++i) {
                Lock& lock = m_locks[i - 2];
                if (lock.fd >= 0 && (fds[i].revents & (POLLHUP | POLLERR))) {
                    ::close(lock.fd);
                    lock.fd = -1;
                    Note("RELEASED " + std::to_string(lock.number));
                }
            }
        }
    }

    const NER::NerSdBusCalls* m_sd = nullptr;
    int (*m_new)(void**) = nullptr;
    int (*m_setAddress)(void*, const char*) = nullptr;
    int (*m_setBusClient)(void*, int) = nullptr;
    int (*m_start)(void*) = nullptr;
    int (*m_requestName)(void*, const char*, uint64_t) = nullptr;
    int (*m_addFilter)(void*, void**, NER::NerSdBusMessageHandler, void*) = nullptr;
    int (*m_isMethodCall)(void*, const char*, const char*) = nullptr;
    int (*m_replyReturn)(void*, const char*, ...) = nullptr;
    int (*m_emitSignal)(void*, const char*, const char*, const char*, const char*, ...) = nullptr;

    void* m_bus = nullptr;
    int m_cmdFd = -1;
    std::thread m_thread;
    LineSink m_sink;
    mutable std::mutex m_lock;
    std::vector<std::string> m_events;
    std::vector<std::string> m_whys;
    std::vector<Command> m_commands;
    std::vector<Lock> m_locks; // the fake's thread only
};

} // namespace fakelogind
