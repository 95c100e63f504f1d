// Services on Linux: the service control manager that the setup code talks to, and the host
// side that a service program runs in.
//
// Client side. The calls keep the manager's shape (open the manager, open or create a service,
// query, start, send a stop, delete, list) over a back end that decides what a service is: the
// systemd back end writes one unit file per service and drives systemctl, started with an
// argument vector, never through a shell, with "--" before every unit name or path; the fake back end keeps
// services in memory, with a virtual clock, for tests. Names and texts are UTF-8. A failing call returns
// false (or a null handle), sets the calling thread's last error (platform/errors.h) and leaves a detail
// text, read with NerScLastErrorDetail, that says what the back end saw (systemctl's own message, the file
// that could not be written); a call that succeeds clears the detail.
//
// Host side. A service program runs in the foreground under the service manager. The
// dispatcher starts each service's main procedure on a thread of its own, turns SIGTERM into a
// stop request that it hands to the service's control handler on the dispatcher's thread, and
// sends each status report to $NOTIFY_SOCKET as systemd's readiness protocol wants it. Once a
// service accepts power events or the shutdown control, the dispatcher watches the computer's
// power events (platform/powerevents.h) and hands them, on its own thread, to every service
// whose status accepts them: sleep and resume as SERVICE_CONTROL_POWEREVENT with the event type
// PBT_APMSUSPEND or PBT_APMRESUMEAUTOMATIC (to extended handlers only, which take the type),
// the system's shutdown as SERVICE_CONTROL_SHUTDOWN. The computer does not go to sleep before
// the handlers of the going-to-sleep event have returned (within logind's delay limit).
//
// Threads: every call may come from any thread. The back end in use is swapped under a lock,
// and every handle keeps the back end it was opened on. The dispatcher runs once at a time in
// a process; its SIGTERM handler is installed while it runs and the previous one restored after.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

// Service types, states, controls and start types.
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_WIN32 = 0x30;
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_STATE_ALL = 3;
constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 4;
constexpr DWORD SERVICE_ACCEPT_POWEREVENT = 0x40;
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_CONTROL_POWEREVENT = 13;
// The event types of a power event.
constexpr DWORD PBT_APMQUERYSUSPEND = 0;
constexpr DWORD PBT_APMSUSPEND = 4;
constexpr DWORD PBT_APMRESUMECRITICAL = 6;
constexpr DWORD PBT_APMRESUMESUSPEND = 7;
constexpr DWORD PBT_APMBATTERYLOW = 9;
constexpr DWORD PBT_APMRESUMEAUTOMATIC = 18;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFFu;

// Access rights. A handle allows only what it was opened for.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD DELETE = 0x00010000u;
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// The error numbers of the service manager that callers test.
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_INVALID_SERVICE_ACCOUNT = 1057;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;

// Our own sentence for one of the numbers above, or null.
const char* NerScErrorSentence(DWORD code);

// One status report, as the manager keeps it.
struct NerScStatus {
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD currentState = SERVICE_STOPPED;
    DWORD controlsAccepted = 0;
    DWORD win32ExitCode = 0;
    DWORD serviceSpecificExitCode = 0;
    DWORD checkPoint = 0;
    DWORD waitHint = 0;
    DWORD processId = 0;
};

// A service's configuration. The command line is the program path with its arguments, quoted
// the Windows way ("/opt/kr/kr-server" -service). The account is empty for the system's own
// account (root), else a local user name, bare or as ".\name".
struct NerScServiceConfig {
    std::string name;
    std::string displayName;
    std::string description;
    std::string commandLine;
    std::string account;
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    bool delayedAutoStart = false;
};

// What a configuration change replaces; an empty field and SERVICE_NO_CHANGE keep the old value.
struct NerScConfigChange {
    DWORD serviceType = SERVICE_NO_CHANGE;
    DWORD startType = SERVICE_NO_CHANGE;
    DWORD errorControl = SERVICE_NO_CHANGE;
    std::optional<std::string> commandLine;
    std::optional<std::string> account;
    std::optional<std::string> displayName;
    std::optional<std::string> description;
    std::optional<bool> delayedAutoStart;
};

// One row of a service listing.
struct NerScEnumEntry {
    std::string name;
    std::string displayName;
    NerScStatus status;
};

// A failure inside a back end: the Win32 number and what the back end saw.
struct NerScError {
    DWORD code = 0;
    std::string detail;
    bool Fail(DWORD c, std::string d = {}) {
        code = c;
        detail = std::move(d);
        return false;
    }
};

// What a service manager must do. Each call names its service; the name has been checked for
// emptiness only, the back end refuses what it cannot store. Calls may come from any thread.
class INerServiceBackend {
public:
    virtual ~INerServiceBackend() = default;
    // True when the service exists; false with ERROR_SERVICE_DOES_NOT_EXIST when it does not.
    virtual bool Exists(const std::string& name, NerScError& err) = 0;
    // A new service; ERROR_SERVICE_EXISTS when the name is taken.
    virtual bool Create(const NerScServiceConfig& config, NerScError& err) = 0;
    virtual bool ReadConfig(const std::string& name, NerScServiceConfig& config, NerScError& err) = 0;
    // Replaces the whole configuration of an existing service.
    virtual bool WriteConfig(const NerScServiceConfig& config, NerScError& err) = 0;
    virtual bool Delete(const std::string& name, NerScError& err) = 0;
    // A start request without waiting; ERROR_SERVICE_ALREADY_RUNNING when it runs or starts.
    virtual bool Start(const std::string& name, NerScError& err) = 0;
    // A stop request without waiting; the status after the request goes to status.
    // ERROR_SERVICE_NOT_ACTIVE when stopped, ERROR_SERVICE_CANNOT_ACCEPT_CTRL while stopping.
    virtual bool Stop(const std::string& name, NerScStatus& status, NerScError& err) = 0;
    virtual bool QueryStatus(const std::string& name, NerScStatus& status, NerScError& err) = 0;
    // Every service this manager keeps, in a stable order.
    virtual bool List(std::vector<std::string>& names, NerScError& err) = 0;
    // Whether the manager itself runs and takes requests: a unit file can be read (and a missing
    // one reads as a missing service) on a machine where no service manager runs, a container's
    // say, which no service can be made or started on. False with ERROR_NOT_SUPPORTED and what
    // is missing.
    virtual bool Running(NerScError& err);
    // The clock of waits for a state: the real one, or a virtual one in a fake.
    virtual DWORD TickCount();
    virtual void Sleep(DWORD ms);
};

// The back end the client calls use from now on; null goes back to the default, the systemd
// back end for the system's own services. Handles opened before keep their back end.
void NerSetServiceBackend(std::shared_ptr<INerServiceBackend> backend);
std::shared_ptr<INerServiceBackend> NerGetServiceBackend();

// The manager's calls. A handle is closed with NerScCloseHandle on every path.
struct NerScObject;
using SC_HANDLE = NerScObject*;

SC_HANDLE NerScOpenManager(DWORD access);
// Whether the back end's manager runs (INerServiceBackend::Running); false with the last error
// set to why.
bool NerScManagerRunning();
SC_HANDLE NerScOpenService(SC_HANDLE manager, const std::string& name, DWORD access);
// The password is not kept anywhere: on Linux a service runs as its account without one.
SC_HANDLE NerScCreateService(SC_HANDLE manager, const NerScServiceConfig& config, const std::string& password,
                             DWORD access);
bool NerScQueryConfig(SC_HANDLE service, NerScServiceConfig& config);
bool NerScChangeConfig(SC_HANDLE service, const NerScConfigChange& change);
bool NerScStartService(SC_HANDLE service);
bool NerScControlService(SC_HANDLE service, DWORD control, NerScStatus& status);
bool NerScDeleteService(SC_HANDLE service);
bool NerScQueryStatus(SC_HANDLE service, NerScStatus& status);
// Every service of the manager with its state (types and states filters as the manager has
// them: SERVICE_WIN32 and SERVICE_STATE_ALL list everything).
bool NerScEnumServices(SC_HANDLE manager, DWORD types, DWORD states, std::vector<NerScEnumEntry>& entries);
bool NerScCloseHandle(SC_HANDLE handle);
// The wait clock of the back end behind a handle.
DWORD NerScTickCount(SC_HANDLE handle);
void NerScSleep(SC_HANDLE handle, DWORD ms);
// What the last failing call of this thread saw, or empty.
const std::string& NerScLastErrorDetail();
// For the layer's own parts: sets the last error and its detail, returns false.
bool NerScSetLastFailure(DWORD code, const std::string& detail);

// --- The systemd back end --------------------------------------------------------------------

enum class NerSystemdScope { System, User };

// The folder of a scope's unit files: /etc/systemd/system, or $XDG_CONFIG_HOME/systemd/user
// ($HOME/.config when unset). Under KR_PLATFORM_ROOT they are <root>/etc/systemd/system and
// <root>/config/systemd/user; units there are linked into the manager for its runtime only.
std::string NerSystemdUnitFolder(NerSystemdScope scope);

// The unit name of a service name. Letters, digits, ":", "_", "-" and "." stand as they are
// (a leading "." or "-" is escaped, so no unit name reads as an option); every other byte
// becomes "\xNN". Names that are empty, hold "/"
// or "\" or a control character, or give a unit name over 255 bytes fail with ERROR_INVALID_NAME.
bool NerSystemdUnitName(const std::string& serviceName, std::string& unitName, NerScError& err);

// One ExecStart word: double-quoted, with "\", '"' and bytes that are control characters or
// not UTF-8 as C escapes, "%" as "%%" and "$" as "$$"; a lone ";" becomes "\;".
std::string NerSystemdQuoteExecWord(const std::string& word);

// The whole unit file of a configuration, or false (ERROR_INVALID_PARAMETER for a program
// path that is not absolute, ERROR_INVALID_SERVICE_ACCOUNT for an account that is not a local
// user, ERROR_NOT_SUPPORTED for an account in the user scope or a domain account).
bool NerSystemdUnitText(const NerScServiceConfig& config, NerSystemdScope scope, std::string& text,
                        NerScError& err);
// The configuration written into a unit file by NerSystemdUnitText; false when the file is not
// one of ours.
bool NerSystemdParseUnitText(const std::string& text, NerScServiceConfig& config);

// The state of a unit from "systemctl show" output (LoadState, ActiveState, SubState, MainPID,
// Result, ExecMainStatus, StatusErrno, one "key=value" a line). False when the unit is not loaded.
bool NerSystemdStatusFromShow(const std::string& show, NerScStatus& status);

class CNerSystemdServiceBackend : public INerServiceBackend {
public:
    // systemctl is the program to run: empty for the system's own (/usr/bin/systemctl or
    // /bin/systemctl); tests give a script that records its arguments.
    explicit CNerSystemdServiceBackend(NerSystemdScope scope, std::string systemctl = {});

    bool Exists(const std::string& name, NerScError& err) override;
    bool Create(const NerScServiceConfig& config, NerScError& err) override;
    bool ReadConfig(const std::string& name, NerScServiceConfig& config, NerScError& err) override;
    bool WriteConfig(const NerScServiceConfig& config, NerScError& err) override;
    bool Delete(const std::string& name, NerScError& err) override;
    bool Start(const std::string& name, NerScError& err) override;
    bool Stop(const std::string& name, NerScStatus& status, NerScError& err) override;
    bool QueryStatus(const std::string& name, NerScStatus& status, NerScError& err) override;
    bool List(std::vector<std::string>& names, NerScError& err) override;
    // systemctl reaches the manager (of the system, or the user's in the user scope).
    bool Running(NerScError& err) override;

    // Runs systemctl (with --user in the user scope) with these arguments; its output and exit
    // status are returned. False only when it could not be run or did not exit normally.
    bool RunSystemctl(const std::vector<std::string>& args, std::string& out, std::string& errText,
                      int& status, NerScError& err);

private:
    bool UnitPath(const std::string& name, std::string& unit, std::string& path, NerScError& err);
    bool WriteUnit(const NerScServiceConfig& config, bool mustBeNew, NerScError& err);
    bool Systemctl(const std::vector<std::string>& args, NerScError& err);
    bool Moved() const;

    NerSystemdScope m_scope;
    std::string m_systemctl;
    std::string m_folder;
};

// --- The fake back end -------------------------------------------------------------------------

// Services in memory, with a virtual clock: Sleep moves the clock on at once and records how
// long it was asked to wait. A started service answers start pending for a given number of
// queries (none by default), then runs, or stops with a service-specific exit code; a stop
// request likewise. Like the Windows manager, it refuses a stop while the service starts.
class CNerFakeServiceBackend : public INerServiceBackend {
public:
    struct Behaviour {
        int startPendingQueries = 0;
        int stopPendingQueries = 0;
        DWORD startFailureCode = 0; // a service-specific exit code instead of running
        DWORD stopExitCode = 0;     // a service-specific exit code with which a stop ends
        DWORD stopWaitHint = 0;
    };

    bool Exists(const std::string& name, NerScError& err) override;
    bool Create(const NerScServiceConfig& config, NerScError& err) override;
    bool ReadConfig(const std::string& name, NerScServiceConfig& config, NerScError& err) override;
    bool WriteConfig(const NerScServiceConfig& config, NerScError& err) override;
    bool Delete(const std::string& name, NerScError& err) override;
    bool Start(const std::string& name, NerScError& err) override;
    bool Stop(const std::string& name, NerScStatus& status, NerScError& err) override;
    bool QueryStatus(const std::string& name, NerScStatus& status, NerScError& err) override;
    bool List(std::vector<std::string>& names, NerScError& err) override;
    DWORD TickCount() override;
    void Sleep(DWORD ms) override;

    void SetBehaviour(const std::string& name, const Behaviour& behaviour);
    // Puts a service straight into a state, as if it had got there by itself.
    void SetState(const std::string& name, DWORD state);
    // A manager that is not running refuses to say anything but that (Running); it runs at first.
    void SetManagerRunning(bool bRunning);
    bool Running(NerScError& err) override;
    // The next call of the operation ("Create", "Start", ...) fails with this number.
    void FailNext(const std::string& operation, DWORD code);
    std::vector<DWORD> Sleeps() const;
    // The operations called so far, each as "Operation name".
    std::vector<std::string> Calls() const;

private:
    struct Service {
        NerScServiceConfig config;
        NerScStatus status;
        Behaviour behaviour;
        int pendingLeft = 0;
    };
    bool Enter(const char* operation, const std::string& name, NerScError& err);
    void Advance(Service& service);

    mutable std::mutex m_lock;
    std::map<std::string, Service> m_services;
    std::map<std::string, Behaviour> m_behaviours;
    std::map<std::string, DWORD> m_failures;
    std::vector<DWORD> m_sleeps;
    std::vector<std::string> m_calls;
    DWORD m_ticks = 1000;
    DWORD m_nextPid = 4000;
    bool m_bManagerRunning = true;
};

// --- The host side -------------------------------------------------------------------------------

// A service's main procedure (argument 0 is the service's name) and its control handler.
using NerScMainProc = void (*)(DWORD argc, char** argv);
using NerScHandlerProc = void (*)(DWORD control);
// The extended handler: the control, its event type (power events), event data (always null
// here) and the context given at registration; returns ERROR_SUCCESS or ERROR_CALL_NOT_IMPLEMENTED.
using NerScHandlerExProc = DWORD (*)(DWORD control, DWORD eventType, void* eventData, void* context);
struct NerScTableEntry {
    const char* name;
    NerScMainProc main;
};
struct NerScStatusSlot;
using NerScStatusHandle = NerScStatusSlot*;

// Runs the services of the table (ended by a row with a null name) until each one's main
// procedure has returned. When $KR_SERVICE_NAME is set (the unit file sets it) only that
// service runs; else every one does. SIGTERM asks every running service that accepts it to
// stop. False with the last error when no service could be started.
bool NerScStartDispatcher(const NerScTableEntry* table);
// From a main procedure: the handler that gets this service's controls, and the handle for
// its status reports. Null with ERROR_SERVICE_DOES_NOT_EXIST outside a running dispatcher.
NerScStatusHandle NerScRegisterCtrlHandler(const std::string& name, NerScHandlerProc handler);
NerScStatusHandle NerScRegisterCtrlHandlerEx(const std::string& name, NerScHandlerExProc handler,
                                             void* context);
// Records the status and tells the service manager through $NOTIFY_SOCKET: READY=1 once every
// service runs, STOPPING=1 on stop pending, STATUS= always, ERRNO= with a service-specific
// exit code. Without $NOTIFY_SOCKET (a run by hand) there is nobody to tell, and it succeeds.
bool NerScSetStatus(NerScStatusHandle handle, const NerScStatus& status);

// One datagram to a notify socket address ("/path" or "@abstract").
bool NerScNotify(const std::string& address, const std::string& message, NerScError& err);
