// The service calls of the Connect set-up's end-to-end run (connect_setup_services.h). A file of
// its own, holding no test.
#include "korvelan/tests/main-program/connect_setup_services.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "krfilesys/krtp/NerFileServer.h"
#include "platform/service.h"
#include "portable/system/ner-service.h"
#include "portable/system/ner-textconv.h"
#include "synclib/setup/server-service.h"

namespace NER::korvelan_x11 {

void UseSystemctlForServices(const std::string& systemctl) {
    if (systemctl.empty())
        NerSetServiceBackend(nullptr);
    else
        NerSetServiceBackend(std::make_shared<CNerSystemdServiceBackend>(NerSystemdScope::System, systemctl));
}

bool InstallServerService(std::string& sErr) {
    DWORD eErr = 0;
    CStringW why;
    const CStringW name(kKrServerServiceName);
    if (!NerServiceCreateOrUpdate(name, kKrServerServiceDisplayName, kKrServerServiceDescription,
                                  KrServerServiceCommandLine(), CStringW(), CStringW(), eErr, why) ||
        !NerServiceStartAndWait(name, kKrServerServiceWaitMs, eErr, why)) {
        sErr = NerWideToUtf8(why).GetString();
        return false;
    }
    return true;
}

bool WriteServerUnitFile(std::string& sErr) {
    NerScServiceConfig config;
    config.name = NerWideToUtf8(CStringW(kKrServerServiceName)).GetString();
    config.displayName = NerWideToUtf8(CStringW(kKrServerServiceDisplayName)).GetString();
    config.commandLine = NerWideToUtf8(KrServerServiceCommandLine()).GetString();
    NerScError err;
    std::string unitName, text;
    if (!NerSystemdUnitName(config.name, unitName, err) ||
        !NerSystemdUnitText(config, NerSystemdScope::System, text, err)) {
        sErr = "the unit's text: " + err.detail;
        return false;
    }
    const std::string folder = NerSystemdUnitFolder(NerSystemdScope::System);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream out(folder + "/" + unitName);
    out << text;
    out.close();
    if (!out) {
        sErr = "cannot write " + folder + "/" + unitName;
        return false;
    }
    // Its set-up ran: the Connect choice is made and the local elevation account is there.
    NerFileServer model;
    DWORD eErr = 0;
    CStringW why;
    NerFileServerAccount local;
    local.m_sUserID = u"mjyv_yanjq_oh_gj";
    local.m_bIsAdmin = true;
    model.m_Settings.m_bKrConnectDecided = true;
    if (!model.ComputeServerFolders(CStringW(), eErr, why) || !model.AddUser(local, why) ||
        !model.SaveSettingsAndUsers(eErr, why)) {
        sErr = "the server's settings: " + std::string(NerWideToUtf8(why).GetString());
        return false;
    }
    return true;
}

bool ReadServerUnit(std::string& commandLine, std::string& account, std::string& unitName) {
    NerScError err;
    if (!NerSystemdUnitName(NerWideToUtf8(CStringW(kKrServerServiceName)).GetString(), unitName, err))
        return false;
    std::ifstream in(NerSystemdUnitFolder(NerSystemdScope::System) + "/" + unitName);
    std::stringstream ss;
    ss << in.rdbuf();
    NerScServiceConfig config;
    if (!NerSystemdParseUnitText(ss.str(), config))
        return false;
    commandLine = config.commandLine;
    account = config.account;
    return true;
}

} // namespace NER::korvelan_x11
