// The service client: each operation opens the manager and the service in holders, so that
// every path closes them, and logs its steps to the main log.
#include "portable/system/ner-service.h"

#include <string>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-sysver.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"

namespace NER {

namespace {

std::string Utf8(const CStringW& text) {
    CStringA bytes = NerWideToUtf8(text);
    return std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
}

CStringW Wide(const std::string& text) {
    return NerUtf8ToWide(text.c_str());
}

// The text of the calling thread's last service error: what the manager saw, then the
// system's sentence for the number.
CStringW LastText() {
    CStringW text = NerGetWin32ErrorText(NerGetLastError());
    const std::string& detail = NerScLastErrorDetail();
    if (detail.empty())
        return text;
    CStringW full = Wide(detail);
    full += u": ";
    full += text;
    return full;
}

CStringW LastTextAndKind(DWORD& eErr) {
    eErr = NerWin32ErrorKind(NerGetLastError());
    return LastText();
}

} // namespace

void NerCloseServiceHandle(SC_HANDLE& handle) {
    if (handle != nullptr) {
        bool res = NerScCloseHandle(handle);
        if (!res)
            NerAssertReport("ner-service", 49, 0, u"res", 1);
    }
    handle = nullptr;
}

bool NerServiceCreate(const CStringW& name, const CStringW& displayName, const CStringW& description,
                      const CStringW& commandLine, const CStringW& account, const CStringW& password,
                      DWORD& eErr, CStringW& sErr) {
    CStringW localAccount = account;
    if (!localAccount.IsEmpty() && localAccount.Find(u"\\") < 0) {
        localAccount = u".\\";
        localAccount += account;
    }
    CNerServiceHandle manager(NerScOpenManager(SC_MANAGER_CREATE_SERVICE));
    if (manager.IsEmpty()) {
        sErr = LastTextAndKind(eErr);
        NerMainLog().Printf(u"NerServiceCreate service=%s OpenSCManager err=%s\n", name, sErr);
        return false;
    }
    NerScServiceConfig config;
    config.name = Utf8(name);
    config.displayName = Utf8(displayName);
    config.commandLine = Utf8(commandLine);
    config.account = Utf8(localAccount);
    config.serviceType = SERVICE_WIN32_OWN_PROCESS;
    config.startType = SERVICE_AUTO_START;
    config.errorControl = SERVICE_ERROR_NORMAL;
    CNerServiceHandle service(NerScCreateService(manager, config, Utf8(password), SERVICE_ALL_ACCESS));
    if (service.IsEmpty()) {
        sErr = LastTextAndKind(eErr);
        NerMainLog().Printf(u"Cannot Create Service name=%s exe=%s err=%s\n", name,
                            NerMaskSecretsForLog(commandLine), sErr);
        return false;
    }
    NerScConfigChange describe;
    describe.description = Utf8(description);
    if (!NerScChangeConfig(service, describe)) {
        sErr = LastTextAndKind(eErr);
        NerMainLog().Printf(u"NerServiceCreate service=%s ChangeServiceConfig2 err=%s\n", name, sErr);
        return false;
    }
    if (NerIsVistaOrLater()) {
        NerScConfigChange delayed;
        delayed.delayedAutoStart = true;
        if (!NerScChangeConfig(service, delayed)) {
            sErr = LastTextAndKind(eErr);
            NerMainLog().Printf(u"NerServiceCreate service=%s ChangeServiceConfig2 err=%s\n", name, sErr);
        }
    }
    NerMainLog().Printf(u"Created Service name=%s exe=%s\n", name, NerMaskSecretsForLog(commandLine));
    return true;
}

namespace {

// An account of this computer reads the same with or without its ".\" (NerServiceCreate adds it).
CStringW LocalAccountName(const CStringW& account) {
    return account.StartsWith(u".\\") ? account.Mid(2) : account;
}

bool SameServiceAccount(const CStringW& configured, const CStringW& wanted) {
    return LocalAccountName(configured) == LocalAccountName(wanted);
}

} // namespace

bool NerServiceCreateOrUpdate(const CStringW& name, const CStringW& displayName, const CStringW& description,
                              const CStringW& commandLine, const CStringW& account, const CStringW& password,
                              DWORD& eErr, CStringW& sErr) {
    CNerServiceHandle manager(NerScOpenManager(GENERIC_READ));
    if (manager.IsEmpty()) {
        sErr = LastText();
        return false;
    }
    CNerServiceHandle service(NerScOpenService(
        manager, Utf8(name), SERVICE_QUERY_STATUS | SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG));
    if (service.IsEmpty()) {
        if (NerGetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
            return NerServiceCreate(name, displayName, description, commandLine, account, password, eErr,
                                    sErr);
        sErr = LastText();
        NerMainLog().Printf(u"NerServiceCreateOrUpdate: service=%s OpenService err=%s\n", name, sErr);
        return false;
    }
    NerScServiceConfig config;
    if (!NerScQueryConfig(service, config)) {
        sErr = LastText();
        NerMainLog().Printf(u"NerServiceCreateOrUpdate: service=%s QueryServiceConfig err=%s\n", name, sErr);
        return false;
    }
    // An account asked for that is not the service's is a change too: a service set up again for
    // another user must run as that user, even with the same command line.
    if (Wide(config.commandLine).CompareNoCase(commandLine) != 0 ||
        (!account.IsEmpty() && !SameServiceAccount(Wide(config.account), account))) {
        NerScConfigChange change;
        change.commandLine = Utf8(commandLine);
        if (!account.IsEmpty())
            change.account = Utf8(account);
        change.displayName = Utf8(displayName);
        if (!NerScChangeConfig(service, change)) {
            sErr = LastText();
            return false;
        }
        NerMainLog().Printf(u"Updated Service name=%s exe=%s\n", name, NerMaskSecretsForLog(commandLine));
    }
    if (NerIsVistaOrLater()) {
        NerScServiceConfig current;
        bool delayed = false;
        if (!NerScQueryConfig(service, current)) {
            sErr = LastTextAndKind(eErr);
            NerMainLog().Printf(u"NerServiceCreate service=%s QueryServiceConfig2 err=%s\n", name, sErr);
        } else {
            delayed = current.delayedAutoStart;
        }
        if (!delayed) {
            NerScConfigChange change;
            change.delayedAutoStart = true;
            if (!NerScChangeConfig(service, change)) {
                sErr = LastTextAndKind(eErr);
                NerMainLog().Printf(u"NerServiceCreate service=%s ChangeServiceConfig2 err=%s\n", name, sErr);
            }
        }
    }
    return true;
}

bool NerServiceManagerRunning(CStringW& sErr) {
    if (NerScManagerRunning())
        return true;
    sErr = LastText();
    return false;
}

bool NerServiceQueryState(const CStringW& name, bool& exists, bool& running, CStringW& sErr) {
    exists = false;
    running = false;
    CNerServiceHandle manager(NerScOpenManager(GENERIC_READ));
    if (manager.IsEmpty()) {
        sErr = LastText();
        return false;
    }
    CNerServiceHandle service(NerScOpenService(manager, Utf8(name), SERVICE_QUERY_STATUS));
    if (service.IsEmpty()) {
        // A service is missing only where a manager runs that could hold it.
        if (NerGetLastError() == ERROR_SERVICE_DOES_NOT_EXIST && NerScManagerRunning())
            return true;
        sErr = LastText();
        return false;
    }
    exists = true;
    NerScStatus status;
    if (!NerScQueryStatus(service, status)) {
        sErr = LastText();
        return false;
    }
    running = status.currentState == SERVICE_RUNNING || status.currentState == SERVICE_START_PENDING;
    return true;
}

bool NerServiceWaitForState(SC_HANDLE service, DWORD target, DWORD pending, DWORD waitHintMs, DWORD timeoutMs,
                            DWORD& eErr, CStringW& sErr) {
    DWORD base = (waitHintMs != 0 && waitHintMs < timeoutMs) ? waitHintMs : timeoutMs;
    DWORD interval = base / 10;
    if (interval <= 1000)
        interval = 1000;
    DWORD start = NerScTickCount(service);
    do {
        NerScStatus status;
        if (!NerScQueryStatus(service, status)) {
            sErr = LastTextAndKind(eErr);
            return false;
        }
        // The target first: a service that stops with an error code of its own has still
        // stopped, and a stop that reached its end must not read as a failed start.
        if (status.currentState == target)
            return true;
        if (status.win32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
            sErr.Format(u"Service cannot start with code %d", status.serviceSpecificExitCode);
            eErr = kNerErrKindGeneral;
            return false;
        }
        if (pending != 0 && status.currentState != pending)
            sErr.Format(u"Incorrect service pending status: Expecting %d Received %d -- wait some more",
                        pending, status.currentState);
        NerScSleep(service, interval);
    } while (static_cast<DWORD>(NerScTickCount(service) - start) <= timeoutMs);
    eErr = kNerErrKindGeneral;
    sErr = u"Timeout waiting for service state change";
    return false;
}

bool NerServiceStartAndWait(const CStringW& name, DWORD timeoutMs, DWORD& eErr, CStringW& sErr) {
    CNerServiceHandle manager(NerScOpenManager(SC_MANAGER_ALL_ACCESS));
    if (manager.IsEmpty()) {
        sErr = LastTextAndKind(eErr);
        NerMainLog().Printf(u"NerServiceStartAndWait service=%s: mgr err=%s\n", name, sErr);
        return false;
    }
    CNerServiceHandle service(NerScOpenService(manager, Utf8(name), SERVICE_START | SERVICE_QUERY_STATUS));
    if (service.IsEmpty()) {
        sErr = LastTextAndKind(eErr);
        NerMainLog().Printf(u"NerServiceStartAndWait service=%s: opening err=%s\n", name, sErr);
        return false;
    }
    if (!NerScStartService(service) && NerGetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        sErr = LastTextAndKind(eErr);
        NerMainLog().Printf(u"NerServiceStartAndWait service=%s: starting err=%s\n", name, sErr);
        return false;
    }
    if (!NerServiceWaitForState(service, SERVICE_RUNNING, SERVICE_START_PENDING, 3000, timeoutMs, eErr,
                                sErr)) {
        NerMainLog().Printf(u"NerServiceStartAndWait service=%s: waiting err=%s\n", name, sErr);
        return false;
    }
    NerMainLog().Printf(u"Started Service %s\n", name);
    return true;
}

bool NerServiceStopAndWait(const CStringW& name, DWORD timeoutMs, bool remove, DWORD& eErr, CStringW& sErr) {
    CNerServiceHandle manager(NerScOpenManager(SC_MANAGER_ALL_ACCESS));
    if (manager.IsEmpty()) {
        sErr = LastTextAndKind(eErr);
        NerMainLog().Printf(u"NerServiceStopAndWait: service=%s mgr err=%s\n", name, sErr);
        return false;
    }
    DWORD access =
        remove ? (DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS) : (GENERIC_EXECUTE | SERVICE_QUERY_STATUS);
    CNerServiceHandle service(NerScOpenService(manager, Utf8(name), access));
    if (service.IsEmpty()) {
        sErr = LastTextAndKind(eErr);
        NerMainLog().Printf(u"NerServiceStopAndWait: service=%s open err=%s\n", name, sErr);
        return false;
    }
    NerScStatus status;
    bool wait = true;
    if (!NerScControlService(service, SERVICE_CONTROL_STOP, status)) {
        DWORD code = NerGetLastError();
        if (code == ERROR_SERVICE_NOT_ACTIVE) {
            NerMainLog().Printf(u"NerServiceStopAndWait: Not Running: service=%s\n", name);
            wait = false;
        } else if (code != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
            sErr = LastTextAndKind(eErr);
            NerMainLog().Printf(u"NerServiceStopAndWait: Stopping: service=%s: err=%s\n", name, sErr);
            return false;
        }
    }
    if (wait) {
        if (!NerServiceWaitForState(service, SERVICE_STOPPED, SERVICE_STOP_PENDING, status.waitHint,
                                    timeoutMs, eErr, sErr)) {
            NerMainLog().Printf(u"NerServiceStopAndWait: service=%s: waiting err=%s\n", name, sErr);
            return false;
        }
        NerMainLog().Printf(u"Service Stopped: %s\n", name);
    }
    if (remove) {
        if (!NerScDeleteService(service)) {
            sErr = LastTextAndKind(eErr);
            NerMainLog().Printf(u"NerServiceStopAndWait: service=%s: deleting err=%s\n", name, sErr);
            return false;
        }
        NerMainLog().Printf(u"Service Deleted: %s\n", name);
    }
    return true;
}

bool NerServiceStopAllByPrefix(const CStringW& prefix, bool remove, DWORD& eErr, CStringW& sErr) {
    CNerServiceHandle manager(NerScOpenManager(SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_CONNECT));
    if (manager.IsEmpty()) {
        sErr = LastText();
        return false;
    }
    std::vector<NerScEnumEntry> entries;
    if (!NerScEnumServices(manager, SERVICE_WIN32, SERVICE_STATE_ALL, entries)) {
        sErr = LastTextAndKind(eErr);
        return false;
    }
    for (const NerScEnumEntry& entry : entries) {
        CStringW name = Wide(entry.name);
        if (!name.StartsWith(prefix))
            continue;
        DWORD oneErr = 0;
        CStringW oneText;
        if (NerServiceStopAndWait(name, 30000, remove, oneErr, oneText))
            NerMainLog().Printf(u"Stopped (Remove=%d) Service %s\n", remove ? 1 : 0, name);
        else
            NerMainLog().Printf(u"Cannot Stop (Remove=%d) Service %s: %s\n", remove ? 1 : 0, name, oneText);
    }
    return true;
}

bool NerServiceStart(const CStringW& name, DWORD& eErr, CStringW& sErr) {
    CNerServiceHandle manager(NerScOpenManager(SC_MANAGER_ALL_ACCESS));
    CNerServiceHandle service(manager.IsEmpty() ? nullptr
                                                : NerScOpenService(manager, Utf8(name), GENERIC_EXECUTE));
    if (manager.IsEmpty() || service.IsEmpty() || !NerScStartService(service)) {
        sErr = LastTextAndKind(eErr);
        return false;
    }
    return true;
}

bool NerServiceStop(const CStringW& name, DWORD& eErr, CStringW& sErr) {
    CNerServiceHandle manager(NerScOpenManager(SC_MANAGER_ALL_ACCESS));
    CNerServiceHandle service(manager.IsEmpty() ? nullptr
                                                : NerScOpenService(manager, Utf8(name), GENERIC_EXECUTE));
    NerScStatus status;
    if (manager.IsEmpty() || service.IsEmpty() ||
        !NerScControlService(service, SERVICE_CONTROL_STOP, status)) {
        sErr = LastTextAndKind(eErr);
        return false;
    }
    return true;
}

} // namespace NER
