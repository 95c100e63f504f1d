// Services: the client that the setup code uses to create, update, start, stop and remove the
// system's services and to ask whether they run, and the host in which a service program runs
// one or two service objects.
//
// The client operations keep no shared state and may be called from any thread; the waiting
// ones block their caller, polling the service's state at most once a second. They report
// through eErr and sErr and write their steps to the main log.
//
// The host: a program registers its service objects (before the dispatcher starts; nothing
// unregisters a slot) and hands its main thread to NerServiceRunDispatcher. Each service's
// main runs on a thread of its own; the control handler runs on the dispatcher's thread, so a
// service object's Stop and Shutdown are called while its Run runs on another thread, and the
// object must make them safe against each other. On Linux a stop request is SIGTERM from the
// service manager; the system's shutdown arrives as the same SIGTERM, as a stop.
#pragma once

#include "platform/service.h"
#include "platform/types.h"
#include "portable/base/ner-string.h"

namespace NER {

// Closes a handle of the manager or of a service, when set; a failing close is reported
// through the assertion routine. The handle is cleared either way.
void NerCloseServiceHandle(SC_HANDLE& handle);

// Holds a manager or service handle and closes it when it goes.
class CNerServiceHandle {
public:
    CNerServiceHandle() = default;
    explicit CNerServiceHandle(SC_HANDLE handle) : m_handle(handle) {}
    ~CNerServiceHandle() { NerCloseServiceHandle(m_handle); }
    CNerServiceHandle(const CNerServiceHandle&) = delete;
    CNerServiceHandle& operator=(const CNerServiceHandle&) = delete;

    operator SC_HANDLE() const { return m_handle; }
    SC_HANDLE Get() const { return m_handle; }
    bool IsEmpty() const { return m_handle == nullptr; }
    void Close() { NerCloseServiceHandle(m_handle); }

private:
    SC_HANDLE m_handle = nullptr;
};

// What a service object does for the host, in the order the host calls it.
class INerService {
public:
    virtual ~INerService() = default;
    // Once, while the service reports start pending; the arguments are UTF-8, argument 0 the
    // service's name. False stops the service with the service-specific exit code 12.
    virtual bool Init(int argc, const CStringA* argv, DWORD& eErr, CStringW& sErr) = 0;
    // Once, after the service reports running; returns when the service has stopped working.
    virtual void Run() = 0;
    // From the control handler's thread, on a stop request.
    virtual void Stop() = 0;
    // From the control handler's thread, when the system shuts down.
    virtual void Shutdown() = 0;
    // After Run returned, while the service reports stop pending.
    virtual void Cleanup() = 0;
    // Last, after the final status report (also after a failed Init).
    virtual void Exit() = 0;
};

// One slot of the host's table.
struct NerServiceEntry {
    CStringW name;
    INerService* service = nullptr; // not owned
    NerScMainProc main = nullptr;
    NerScHandlerProc control = nullptr;
    NerScStatusHandle status = nullptr;
};

// The number of services one process can host.
constexpr int kNerMaxServices = 2;

// --- Client ------------------------------------------------------------------------------------

// A new service started with the system; an account without "\" is one of this computer's
// (".\" is put in front), an empty one runs the service as the system's own account.
bool NerServiceCreate(const CStringW& name, const CStringW& displayName, const CStringW& description,
                      const CStringW& commandLine, const CStringW& account, const CStringW& password,
                      DWORD& eErr, CStringW& sErr);
// Creates the service, or gives an existing one the command line, account and display name
// when its command line differs other than in case or a non-empty account is not the one it
// runs as (".\\name" and "name" are the same local account); the description of an existing
// service stays.
bool NerServiceCreateOrUpdate(const CStringW& name, const CStringW& displayName, const CStringW& description,
                              const CStringW& commandLine, const CStringW& account, const CStringW& password,
                              DWORD& eErr, CStringW& sErr);
// Whether the service exists and whether it runs or starts; a missing service is no failure
// where a service manager runs, and a failure (the manager's absence) where none does.
bool NerServiceQueryState(const CStringW& name, bool& exists, bool& running, CStringW& sErr);
// Whether a service manager runs that services can be made and started on; false with why.
bool NerServiceManagerRunning(CStringW& sErr);
bool NerServiceStartAndWait(const CStringW& name, DWORD timeoutMs, DWORD& eErr, CStringW& sErr);
bool NerServiceStopAndWait(const CStringW& name, DWORD timeoutMs, bool remove, DWORD& eErr, CStringW& sErr);
// Stops (and removes) every service whose name begins with the prefix (compared with case);
// each failure is logged, none fails the whole.
bool NerServiceStopAllByPrefix(const CStringW& prefix, bool remove, DWORD& eErr, CStringW& sErr);
bool NerServiceStart(const CStringW& name, DWORD& eErr, CStringW& sErr);
bool NerServiceStop(const CStringW& name, DWORD& eErr, CStringW& sErr);
// Polls the service until it is in the target state; pending (or 0) is the state expected on
// the way. The poll interval is a tenth of the hint (when smaller than the time-out) or of the
// time-out, and at least 1000 ms.
bool NerServiceWaitForState(SC_HANDLE service, DWORD target, DWORD pending, DWORD waitHintMs, DWORD timeoutMs,
                            DWORD& eErr, CStringW& sErr);

// --- Host --------------------------------------------------------------------------------------

// Takes the next free slot; a third registration is reported and not stored.
void NerServiceRegister(const CStringW& name, INerService* service);
// Hands the calling thread to the service manager until every registered service has stopped.
bool NerServiceRunDispatcher(DWORD& eErr, CStringW& sErr);
bool NerServiceRegisterAndRun(const CStringW& name, INerService* service, DWORD& eErr, CStringW& sErr);
// The host's procedures; the service manager reaches them through each slot's trampolines.
void ServiceMain(int slot, DWORD argc, char** argv);
void ServiceControl(int slot, DWORD code);
bool NerSetServiceStatus(NerScStatusHandle handle, DWORD state, DWORD controlsAccepted, DWORD win32ExitCode,
                         DWORD serviceExitCode, DWORD& eErr, CStringW& sErr);
// The slots registered so far.
int NerServiceRegisteredCount();

} // namespace NER

using NER::CNerServiceHandle;
using NER::INerService;
using NER::kNerMaxServices;
using NER::NerCloseServiceHandle;
using NER::NerServiceCreate;
using NER::NerServiceCreateOrUpdate;
using NER::NerServiceEntry;
using NER::NerServiceManagerRunning;
using NER::NerServiceQueryState;
using NER::NerServiceRegister;
using NER::NerServiceRegisterAndRun;
using NER::NerServiceRegisteredCount;
using NER::NerServiceRunDispatcher;
using NER::NerServiceStart;
using NER::NerServiceStartAndWait;
using NER::NerServiceStop;
using NER::NerServiceStopAllByPrefix;
using NER::NerServiceStopAndWait;
using NER::NerServiceWaitForState;
using NER::NerSetServiceStatus;
