// The service host: a table of two slots, each with its own service-main and control-handler
// trampoline, so that one process can run two services with separate handlers.
#include "portable/system/ner-service.h"

#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"

namespace NER {

namespace {

NerServiceEntry g_services[kNerMaxServices];
int g_services_count = 0;

void ServiceMain0(DWORD argc, char** argv) {
    ServiceMain(0, argc, argv);
}
void ServiceMain1(DWORD argc, char** argv) {
    ServiceMain(1, argc, argv);
}
void ServiceControl0(DWORD code) {
    ServiceControl(0, code);
}
void ServiceControl1(DWORD code) {
    ServiceControl(1, code);
}

const NerScMainProc kMainTrampolines[kNerMaxServices] = {ServiceMain0, ServiceMain1};
const NerScHandlerProc kControlTrampolines[kNerMaxServices] = {ServiceControl0, ServiceControl1};

CStringW LastText() {
    CStringW text = NerGetWin32ErrorText(NerGetLastError());
    const std::string& detail = NerScLastErrorDetail();
    if (detail.empty())
        return text;
    CStringW full = NerUtf8ToWide(detail.c_str());
    full += u": ";
    full += text;
    return full;
}

} // namespace

int NerServiceRegisteredCount() {
    return g_services_count;
}

void NerServiceRegister(const CStringW& name, INerService* service) {
    if (g_services_count >= kNerMaxServices) {
        NerAssertReport("ner-service", 822, 0, u"g_services_count < MAX_SERVICES", 1);
        return;
    }
    int slot = g_services_count;
    g_services[slot] = NerServiceEntry{};
    g_services[slot].name = name;
    g_services[slot].service = service;
    g_services[slot].main = kMainTrampolines[slot];
    g_services[slot].control = kControlTrampolines[slot];
    ++g_services_count;
}

bool NerServiceRunDispatcher(DWORD& eErr, CStringW& sErr) {
    std::vector<CStringA> names;
    for (int i = 0; i < g_services_count; ++i)
        names.push_back(NerWideToUtf8(g_services[i].name));
    std::vector<NerScTableEntry> table;
    for (int i = 0; i < g_services_count; ++i)
        table.push_back({names[static_cast<size_t>(i)].GetString(), g_services[i].main});
    table.push_back({nullptr, nullptr});
    if (!NerScStartDispatcher(table.data())) {
        eErr = NerWin32ErrorKind(NerGetLastError());
        sErr = u"StartServiceCtrlDispatcher error: ";
        sErr += LastText();
        return false;
    }
    return true;
}

bool NerServiceRegisterAndRun(const CStringW& name, INerService* service, DWORD& eErr, CStringW& sErr) {
    NerServiceRegister(name, service);
    return NerServiceRunDispatcher(eErr, sErr);
}

bool NerSetServiceStatus(NerScStatusHandle handle, DWORD state, DWORD controlsAccepted, DWORD win32ExitCode,
                         DWORD serviceExitCode, DWORD& eErr, CStringW& sErr) {
    NerScStatus status;
    status.serviceType = SERVICE_WIN32_OWN_PROCESS;
    status.currentState = state;
    status.controlsAccepted = controlsAccepted;
    status.win32ExitCode = win32ExitCode;
    status.serviceSpecificExitCode = serviceExitCode;
    status.checkPoint = 0;
    status.waitHint = 0;
    if (!NerScSetStatus(handle, status)) {
        eErr = NerWin32ErrorKind(NerGetLastError());
        CStringW text = LastText();
        sErr.Format(u"Cannot set service status %d: %s", state, text);
        return false;
    }
    return true;
}

void ServiceMain(int slot, DWORD argc, char** argv) {
    if (slot < 0 || slot >= g_services_count)
        return;
    NerServiceEntry& entry = g_services[slot];
    CNerLog& log = NerMainLog();
    const DWORD accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    log.Printf(u"=== ENTER ServiceMain - %s ===\n", entry.name);
    CStringA name = NerWideToUtf8(entry.name);
    entry.status = NerScRegisterCtrlHandler(
        std::string(name.GetString(), static_cast<size_t>(name.GetLength())), entry.control);
    if (entry.status == nullptr) {
        log.Printf(u"=== ServiceMain - %s: Cannot RegisterServiceCtrlHandlerr: %s\n", entry.name, LastText());
        return;
    }
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerSetServiceStatus(entry.status, SERVICE_START_PENDING, accepted, 0, 0, eErr, sErr)) {
        log.Printf(u"=== ServiceMain - %s: %s\n", entry.name, sErr);
        return;
    }
    std::vector<CStringA> args;
    for (DWORD i = 0; i < argc; ++i) {
        CStringW wide = NerUtf8ToWide(argv[i] ? argv[i] : "");
        log.Printf(u"Arg%d: %s\n", i, wide);
        args.push_back(NerWideToUtf8(wide));
    }
    if (!entry.service->Init(static_cast<int>(argc), args.data(), eErr, sErr)) {
        log.Printf(u"=== ServiceMain - %s: nRet=%d: %s\n", entry.name, 12, sErr);
        if (!NerSetServiceStatus(entry.status, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 12, eErr,
                                 sErr))
            log.Printf(u"!!! ServiceMain - %s: %s\n", entry.name, sErr);
        entry.service->Exit();
        return;
    }
    if (!NerSetServiceStatus(entry.status, SERVICE_RUNNING, accepted, 0, 0, eErr, sErr)) {
        log.Printf(u"=== ServiceMain - %s: %s\n", entry.name, sErr);
        return;
    }
    log.Printf(u"=== Service Running - %s ===\n", entry.name);
    entry.service->Run();
    log.Printf(u"=== Service Stopping - %s ===\n", entry.name);
    if (!NerSetServiceStatus(entry.status, SERVICE_STOP_PENDING, accepted, 0, 0, eErr, sErr))
        log.Printf(u"=== ServiceMain - %s: %s\n", entry.name, sErr);
    entry.service->Cleanup();
    log.Printf(u"=== Service Stopped - %s ===\n", entry.name);
    if (!NerSetServiceStatus(entry.status, SERVICE_STOPPED, 0, 0, 0, eErr, sErr))
        log.Printf(u"=== ServiceMain - %s: %s\n", entry.name, sErr);
    log.Printf(u"=== EXIT ServiceMain - %s ===\n", entry.name);
    entry.service->Exit();
}

void ServiceControl(int slot, DWORD code) {
    if (slot < 0 || slot >= g_services_count)
        return;
    NerServiceEntry& entry = g_services[slot];
    switch (code) {
    case SERVICE_CONTROL_STOP:
        NerMainLog().Printf(u"=== ServiceControl - %s: SERVICE_CONTROL_STOP ===\n", entry.name);
        entry.service->Stop();
        break;
    case SERVICE_CONTROL_INTERROGATE:
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        NerMainLog().Printf(u"=== ServiceControl - %s: SERVICE_CONTROL_SHUTDOWN ===\n", entry.name);
        entry.service->Shutdown();
        break;
    default:
        NerMainLog().Printf(u"=== ServiceControl - %s: code %ld ===\n", entry.name, code);
        break;
    }
}

} // namespace NER
