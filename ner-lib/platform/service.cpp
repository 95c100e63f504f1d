// The manager's calls over the back end in use, and the fake back end.
#include "platform/service.h"

#include <time.h>

#include <cerrno>

#include <algorithm>

#include "platform/errors.h"

// Puts the manager's calls on top of a replaceable back end: a call checks its handle's kind and
// rights, asks the back end that handle was opened on, and turns the result into the calling
// thread's last error and detail through Fail or Succeed. A handle holds a share of its back end
// and the rights mapped at opening, so replacing the global back end touches only handles opened
// later. The fake back end answers the same interface from maps under one mutex, logs requests
// through Enter, and moves a pending service on only when its status is queried.
struct NerScObject {
    std::shared_ptr<INerServiceBackend> backend;
    DWORD access = 0;
    bool manager = false;
    std::string name;
};

namespace {

// Guards the pointer only. Calls on the back end run on a copied shared_ptr after the lock is
// released, so a back end does its own locking.
std::mutex g_backendLock;
std::shared_ptr<INerServiceBackend> g_backend;

thread_local std::string t_detail;

// The generic rights stand for the specific ones they include.
DWORD MapAccess(DWORD access, bool manager) {
    // Drops the four generic bits, which the tests below expand. For a service, GENERIC_READ |
    // DELETE is 0x80010000: the mask leaves 0x00010000 and the read rights add 0x0001 and 0x0004,
    // giving 0x00010005.
    DWORD mapped = access & 0x0FFFFFFFu;
    if (access & GENERIC_ALL)
        mapped |= manager ? SC_MANAGER_ALL_ACCESS : SERVICE_ALL_ACCESS;
    if (access & GENERIC_READ)
        mapped |= manager ? (SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE)
                          : (SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    // On a manager this gives creation without SC_MANAGER_CONNECT, so such a handle can create
    // services but not open existing ones.
    if (access & GENERIC_WRITE)
        mapped |= manager ? SC_MANAGER_CREATE_SERVICE : SERVICE_CHANGE_CONFIG;
    if (access & GENERIC_EXECUTE)
        mapped |=
            manager ? SC_MANAGER_CONNECT : (SERVICE_START | SERVICE_STOP | SERVICE_USER_DEFINED_CONTROL);
    return mapped;
}

bool Succeed() {
    // The last error number stays as it was, so callers must go by the return value and not by the
    // number.
    t_detail.clear();
    return true;
}

bool Fail(DWORD code, std::string detail = {}) {
    NerSetLastError(code);
    // The detail arrives by value, so a caller may pass the very text that NerScLastErrorDetail
    // returned: it is copied before t_detail is overwritten.
    t_detail = std::move(detail);
    return false;
}

bool Fail(const NerScError& err) {
    // A back end that fails without giving a number must not leave a last error of 0, which would
    // read as success.
    return Fail(err.code ? err.code : ERROR_INTERNAL_ERROR, err.detail);
}

// The handle must be of the right kind and opened for the right.
bool Check(SC_HANDLE handle, bool manager, DWORD right) {
    // A service handle given where a manager is wanted counts as invalid, not as denied, and the
    // null test must come before the handle is read.
    if (handle == nullptr || handle->manager != manager)
        return Fail(ERROR_INVALID_HANDLE);
    // Every requested bit must be present. A service handle opened with GENERIC_READ holds 0x0005,
    // so SERVICE_START (0x0010) is denied.
    if ((handle->access & right) != right)
        return Fail(ERROR_ACCESS_DENIED, "the handle was not opened for this request");
    return true;
}

} // namespace

const char* NerScErrorSentence(DWORD code) {
    switch (code) {
    case ERROR_INVALID_NAME:
        return "The name is not valid.";
    case ERROR_INVALID_SERVICE_CONTROL:
        return "The service does not take this control.";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
        return "The service did not answer the request in time.";
    case ERROR_SERVICE_ALREADY_RUNNING:
        return "The service is already running.";
    case ERROR_INVALID_SERVICE_ACCOUNT:
        return "The account of the service is not a valid local account.";
    case ERROR_SERVICE_DOES_NOT_EXIST:
        return "The service is not installed.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
        return "The service cannot take controls while it starts or stops.";
    case ERROR_SERVICE_NOT_ACTIVE:
        return "The service is not running.";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
        return "The service program could not reach the service manager.";
    case ERROR_SERVICE_SPECIFIC_ERROR:
        return "The service stopped with an error code of its own.";
    case ERROR_PROCESS_ABORTED:
        return "The service's process ended unexpectedly.";
    case ERROR_SERVICE_EXISTS:
        return "A service of this name is already installed.";
    default:
        // Callers must test for null before using the result as text.
        return nullptr;
    }
}

DWORD INerServiceBackend::TickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened before the multiplication, and the sum is then cut to a DWORD: 12 s and
    // 345678901 ns give 12345. The count wraps after 2^32 ms, about 49.7 days, so measure a wait
    // by the difference of two counts.
    return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                              static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void INerServiceBackend::Sleep(DWORD ms) {
    // nanosleep wants the nanoseconds below one second, hence the split: 2500 ms becomes 2 s and
    // 500000000 ns.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal makes nanosleep write the time still left into ts, so each retry sleeps only the
    // rest. Other errors end the wait.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void NerSetServiceBackend(std::shared_ptr<INerServiceBackend> backend) {
    std::lock_guard<std::mutex> guard(g_backendLock);
    // If this was the last reference, the old back end is destroyed while the lock is held, so its
    // destructor must not call NerGetServiceBackend or NerSetServiceBackend.
    g_backend = std::move(backend);
}

std::shared_ptr<INerServiceBackend> NerGetServiceBackend() {
    std::lock_guard<std::mutex> guard(g_backendLock);
    // Built on first need and under the lock, so threads arriving together share one default back
    // end. Setting null leads here again at the next call.
    if (!g_backend)
        g_backend = std::make_shared<CNerSystemdServiceBackend>(NerSystemdScope::System);
    return g_backend;
}

const std::string& NerScLastErrorDetail() {
    // The reference is to this thread's own text, which the next manager call on the thread may
    // change. Copy it to keep it.
    return t_detail;
}

bool NerScSetLastFailure(DWORD code, const std::string& detail) {
    return Fail(code, detail);
}

SC_HANDLE NerScOpenManager(DWORD access) {
    auto* handle = new NerScObject;
    // Opening asks the back end nothing, so it succeeds even where no manager runs.
    // NerScManagerRunning is the call that finds out.
    handle->backend = NerGetServiceBackend();
    handle->access = MapAccess(access, true);
    handle->manager = true;
    Succeed();
    return handle;
}

bool NerScManagerRunning() {
    NerScError err;
    if (!NerGetServiceBackend()->Running(err))
        return Fail(err.code ? err.code : ERROR_NOT_SUPPORTED, err.detail);
    Succeed();
    return true;
}

SC_HANDLE NerScOpenService(SC_HANDLE manager, const std::string& name, DWORD access) {
    if (!Check(manager, true, SC_MANAGER_CONNECT))
        return nullptr;
    if (name.empty()) {
        Fail(ERROR_INVALID_NAME);
        return nullptr;
    }
    NerScError err;
    // The handle keeps only the name, not a hold on the service: if the service is deleted later,
    // this handle stays open and its requests reach the back end under a name that is gone.
    if (!manager->backend->Exists(name, err)) {
        Fail(err);
        return nullptr;
    }
    auto* handle = new NerScObject;
    // Taken from the manager handle and not from the global pointer, so both handles talk to the
    // same back end even after a swap. The service handle may also outlive the manager handle.
    handle->backend = manager->backend;
    handle->access = MapAccess(access, false);
    handle->name = name;
    Succeed();
    return handle;
}

SC_HANDLE NerScCreateService(SC_HANDLE manager, const NerScServiceConfig& config, const std::string& password,
                             DWORD access) {
    (void)password;
    if (!Check(manager, true, SC_MANAGER_CREATE_SERVICE))
        return nullptr;
    if (config.name.empty()) {
        Fail(ERROR_INVALID_NAME);
        return nullptr;
    }
    NerScError err;
    if (!manager->backend->Create(config, err)) {
        Fail(err);
        return nullptr;
    }
    auto* handle = new NerScObject;
    handle->backend = manager->backend;
    // The rights of the new handle come from the access argument alone. The manager handle needs
    // only the right to create.
    handle->access = MapAccess(access, false);
    handle->name = config.name;
    Succeed();
    return handle;
}

bool NerScQueryConfig(SC_HANDLE service, NerScServiceConfig& config) {
    if (!Check(service, false, SERVICE_QUERY_CONFIG))
        return false;
    NerScError err;
    if (!service->backend->ReadConfig(service->name, config, err))
        return Fail(err);
    return Succeed();
}

bool NerScChangeConfig(SC_HANDLE service, const NerScConfigChange& change) {
    if (!Check(service, false, SERVICE_CHANGE_CONFIG))
        return false;
    NerScError err;
    NerScServiceConfig config;
    // WriteConfig replaces everything, so the old configuration is read first and the changes are
    // laid over it. SERVICE_CHANGE_CONFIG is enough for this read.
    if (!service->backend->ReadConfig(service->name, config, err))
        return Fail(err);
    if (change.serviceType != SERVICE_NO_CHANGE)
        config.serviceType = change.serviceType;
    if (change.startType != SERVICE_NO_CHANGE)
        config.startType = change.startType;
    if (change.errorControl != SERVICE_NO_CHANGE)
        config.errorControl = change.errorControl;
    // Only an unset optional keeps the old value. One that holds an empty string replaces the text
    // with nothing.
    if (change.commandLine)
        config.commandLine = *change.commandLine;
    if (change.account)
        config.account = *change.account;
    if (change.displayName)
        config.displayName = *change.displayName;
    if (change.description)
        config.description = *change.description;
    if (change.delayedAutoStart)
        config.delayedAutoStart = *change.delayedAutoStart;
    // The target is the name inside config, as ReadConfig filled it in, so a back end must return
    // the name along with the rest.
    if (!service->backend->WriteConfig(config, err))
        return Fail(err);
    return Succeed();
}

bool NerScStartService(SC_HANDLE service) {
    if (!Check(service, false, SERVICE_START))
        return false;
    NerScError err;
    if (!service->backend->Start(service->name, err))
        return Fail(err);
    return Succeed();
}

bool NerScControlService(SC_HANDLE service, DWORD control, NerScStatus& status) {
    // Interrogating is a status query under a right of its own: SERVICE_QUERY_STATUS does not
    // cover it.
    if (control == SERVICE_CONTROL_INTERROGATE) {
        if (!Check(service, false, SERVICE_INTERROGATE))
            return false;
        NerScError err;
        if (!service->backend->QueryStatus(service->name, status, err))
            return Fail(err);
        return Succeed();
    }
    // Tested before the handle, so an unsupported control gives this error even with a null
    // handle.
    if (control != SERVICE_CONTROL_STOP)
        return Fail(ERROR_INVALID_SERVICE_CONTROL, "only the stop control reaches a service on Linux");
    if (!Check(service, false, SERVICE_STOP))
        return false;
    NerScError err;
    if (!service->backend->Stop(service->name, status, err))
        return Fail(err);
    return Succeed();
}

bool NerScDeleteService(SC_HANDLE service) {
    if (!Check(service, false, DELETE))
        return false;
    NerScError err;
    // The handle is still open after the deletion and must be closed as usual.
    if (!service->backend->Delete(service->name, err))
        return Fail(err);
    return Succeed();
}

bool NerScQueryStatus(SC_HANDLE service, NerScStatus& status) {
    if (!Check(service, false, SERVICE_QUERY_STATUS))
        return false;
    NerScError err;
    if (!service->backend->QueryStatus(service->name, status, err))
        return Fail(err);
    return Succeed();
}

bool NerScEnumServices(SC_HANDLE manager, DWORD types, DWORD states, std::vector<NerScEnumEntry>& entries) {
    // Cleared before the check, so a refused call leaves no rows of an earlier listing.
    entries.clear();
    if (!Check(manager, true, SC_MANAGER_ENUMERATE_SERVICE))
        return false;
    std::vector<std::string> names;
    NerScError err;
    if (!manager->backend->List(names, err))
        return Fail(err);
    for (const std::string& name : names) {
        NerScServiceConfig config;
        NerScEnumEntry entry;
        // A service removed between the listing and its query is simply no longer listed.
        if (!manager->backend->ReadConfig(name, config, err) ||
            !manager->backend->QueryStatus(name, entry.status, err)) {
            if (err.code == ERROR_SERVICE_DOES_NOT_EXIST)
                continue;
            // Rows gathered before this failure stay in entries, so use the list only when the
            // call returns true.
            return Fail(err);
        }
        if ((config.serviceType & types) == 0)
            continue;
        // Anything but stopped counts as active, the pending states included. In states, 1 asks
        // for active services and 2 for stopped ones: a service in stop pending is listed with 1
        // or 3, is skipped with 2, and 0 lists nothing.
        bool active = entry.status.currentState != SERVICE_STOPPED;
        if (!((states & 1) && active) && !((states & 2) && !active))
            continue;
        entry.name = name;
        entry.displayName = config.displayName;
        entries.push_back(std::move(entry));
    }
    return Succeed();
}

bool NerScCloseHandle(SC_HANDLE handle) {
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    // Frees the handle and its share of the back end, and leaves the service itself alone. The
    // pointer must not be used again.
    delete handle;
    return Succeed();
}

DWORD NerScTickCount(SC_HANDLE handle) {
    // A wait should read the clock and sleep through the same handle. With a virtual clock,
    // sleeping on another back end would never move the count being watched.
    return handle ? handle->backend->TickCount() : NerGetServiceBackend()->TickCount();
}

void NerScSleep(SC_HANDLE handle, DWORD ms) {
    if (handle)
        handle->backend->Sleep(ms);
    else
        NerGetServiceBackend()->Sleep(ms);
}

bool INerServiceBackend::Running(NerScError&) {
    // A back end that does not override this counts as running.
    return true;
}

// --- The fake back end -------------------------------------------------------------------------

void CNerFakeServiceBackend::SetManagerRunning(bool bRunning) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bManagerRunning = bRunning;
}

bool CNerFakeServiceBackend::Running(NerScError& err) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Does not pass through Enter, so this query is not logged and FailNext cannot make it fail.
    if (!m_bManagerRunning)
        return err.Fail(ERROR_NOT_SUPPORTED, "the service manager is not running");
    return true;
}

bool CNerFakeServiceBackend::Enter(const char* operation, const std::string& name, NerScError& err) {
    // The caller must already hold m_lock. The call is logged before the failure test, so failed
    // calls show up too; List passes no name and is logged as "List " with a trailing space.
    m_calls.push_back(std::string(operation) + " " + name);
    auto it = m_failures.find(operation);
    if (it != m_failures.end()) {
        DWORD code = it->second;
        // Each injected failure serves once. The code is copied out first because erasing
        // invalidates the iterator.
        m_failures.erase(it);
        return err.Fail(code, std::string("injected failure of ") + operation);
    }
    return true;
}

// A pending state is answered for its number of queries; the query after them (the first one
// when the number is 0) sees where it leads.
void CNerFakeServiceBackend::Advance(Service& service) {
    NerScStatus& s = service.status;
    if (s.currentState != SERVICE_START_PENDING && s.currentState != SERVICE_STOP_PENDING)
        return;
    // With startPendingQueries at 2, the first two queries take the count to 1 and then 0 and
    // still see start pending. The third finds 0 and goes on to the outcome.
    if (service.pendingLeft > 0) {
        --service.pendingLeft;
        return;
    }
    if (s.currentState == SERVICE_START_PENDING && service.behaviour.startFailureCode == 0) {
        s.currentState = SERVICE_RUNNING;
        s.controlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
        return;
    }
    DWORD code = s.currentState == SERVICE_START_PENDING ? service.behaviour.startFailureCode
                                                         : service.behaviour.stopExitCode;
    // A stopExitCode of 5 ends as win32ExitCode 1066 with serviceSpecificExitCode 5. With 0, both
    // keep the zeros that Start put there.
    if (code != 0) {
        s.win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        s.serviceSpecificExitCode = code;
    }
    s.currentState = SERVICE_STOPPED;
    s.controlsAccepted = 0;
    s.processId = 0;
    s.waitHint = 0;
}

bool CNerFakeServiceBackend::Exists(const std::string& name, NerScError& err) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!Enter("Exists", name, err))
        return false;
    if (m_services.count(name) == 0)
        return err.Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    return true;
}

bool CNerFakeServiceBackend::Create(const NerScServiceConfig& config, NerScError& err) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!Enter("Create", config.name, err))
        return false;
    if (m_services.count(config.name) != 0)
        return err.Fail(ERROR_SERVICE_EXISTS);
    // Indexing inserts a default Service, whose status is stopped, so a new service does not run
    // until Start.
    Service& service = m_services[config.name];
    service.config = config;
    // A behaviour may be set before its service exists, and it is picked up here.
    auto b = m_behaviours.find(config.name);
    if (b != m_behaviours.end())
        service.behaviour = b->second;
    return true;
}

bool CNerFakeServiceBackend::ReadConfig(const std::string& name, NerScServiceConfig& config,
                                        NerScError& err) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!Enter("ReadConfig", name, err))
        return false;
    auto it = m_services.find(name);
    if (it == m_services.end())
        return err.Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    config = it->second.config;
    return true;
}

bool CNerFakeServiceBackend::WriteConfig(const NerScServiceConfig& config, NerScError& err) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!Enter("WriteConfig", config.name, err))
        return false;
    auto it = m_services.find(config.name);
    if (it == m_services.end())
        return err.Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    // Status and behaviour stay, so a running service goes on running under its new configuration.
    it->second.config = config;
    return true;
}

bool CNerFakeServiceBackend::Delete(const std::string& name, NerScError& err) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!Enter("Delete", name, err))
        return false;
    // Removal is immediate in any state. An entry in m_behaviours survives and applies again if
    // the name is created anew.
    if (m_services.erase(name) == 0)
        return err.Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    return true;
}

bool CNerFakeServiceBackend::Start(const std::string& name, NerScError& err) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!Enter("Start", name, err))
        return false;
    auto it = m_services.find(name);
    if (it == m_services.end())
        return err.Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    NerScStatus& s = it->second.status;
    // A service that is still stopping is refused as well, not only one that runs or starts.
    if (s.currentState != SERVICE_STOPPED)
        return err.Fail(ERROR_SERVICE_ALREADY_RUNNING);
    // Clears the exit codes and wait hint of the previous run, so an old failure does not show in
    // the new one.
    s = NerScStatus{};
    s.currentState = SERVICE_START_PENDING;
    s.controlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    s.processId = m_nextPid++;
    it->second.pendingLeft = it->second.behaviour.startPendingQueries;
    return true;
}

bool CNerFakeServiceBackend::Stop(const std::string& name, NerScStatus& status, NerScError& err) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!Enter("Stop", name, err))
        return false;
    auto it = m_services.find(name);
    if (it == m_services.end())
        return err.Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    NerScStatus& s = it->second.status;
    // Filled in before the refusals, so the caller sees the state that caused them.
    status = s;
    if (s.currentState == SERVICE_STOPPED)
        return err.Fail(ERROR_SERVICE_NOT_ACTIVE);
    // Stop does not advance a pending start. Even with startPendingQueries at 0, a Stop right
    // after Start is refused until a status query has moved the service to running.
    if (s.currentState != SERVICE_RUNNING)
        return err.Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    s.currentState = SERVICE_STOP_PENDING;
    s.waitHint = it->second.behaviour.stopWaitHint;
    it->second.pendingLeft = it->second.behaviour.stopPendingQueries;
    status = s;
    return true;
}

bool CNerFakeServiceBackend::QueryStatus(const std::string& name, NerScStatus& status, NerScError& err) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!Enter("QueryStatus", name, err))
        return false;
    auto it = m_services.find(name);
    if (it == m_services.end())
        return err.Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    // Advancing comes before the copy, so the answer shows the new state. Listing through
    // NerScEnumServices and interrogating also arrive here and use up pending queries.
    Advance(it->second);
    status = it->second.status;
    return true;
}

bool CNerFakeServiceBackend::List(std::vector<std::string>& names, NerScError& err) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!Enter("List", "", err))
        return false;
    names.clear();
    // The map keeps its keys sorted, which makes the order stable.
    for (const auto& entry : m_services)
        names.push_back(entry.first);
    return true;
}

DWORD CNerFakeServiceBackend::TickCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ticks;
}

void CNerFakeServiceBackend::Sleep(DWORD ms) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sleeps.push_back(ms);
    // Only the count moves, without real waiting: from the initial 1000, two sleeps of 250 give
    // 1500. Pending states do not move with it, because they count queries and not time.
    m_ticks += ms;
}

void CNerFakeServiceBackend::SetBehaviour(const std::string& name, const Behaviour& behaviour) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_behaviours[name] = behaviour;
    auto it = m_services.find(name);
    // For an existing service the exit codes apply from now on, even to a pending state, since
    // Advance reads them when it ends. The pending counts and the wait hint take effect at the
    // next Start or Stop, which load them.
    if (it != m_services.end())
        it->second.behaviour = behaviour;
}

void CNerFakeServiceBackend::SetState(const std::string& name, DWORD state) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_services.find(name);
    // An unknown name is ignored without any report.
    if (it == m_services.end())
        return;
    NerScStatus& s = it->second.status;
    s.currentState = state;
    s.controlsAccepted = state == SERVICE_STOPPED ? 0 : (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    s.processId = state == SERVICE_STOPPED ? 0 : m_nextPid++;
    // No queries are left over, so a service put into a pending state leaves it at the next status
    // query.
    it->second.pendingLeft = 0;
}

void CNerFakeServiceBackend::FailNext(const std::string& operation, DWORD code) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Keyed by operation alone, so it hits whichever service is named next. The text must match
    // the one passed to Enter, or the entry waits unused; a second call before then replaces the
    // number.
    m_failures[operation] = code;
}

std::vector<DWORD> CNerFakeServiceBackend::Sleeps() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy, which the caller can read without the lock while other threads go on
    // sleeping.
    return m_sleeps;
}

std::vector<std::string> CNerFakeServiceBackend::Calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}
