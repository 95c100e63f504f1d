#include "synclib/setup/server-service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "krfilesys/krtp/NerFileServer.h"
#include "platform/errors.h"
#include "platform/spawn.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-service.h"
#include "portable/system/ner-textconv.h"
#include "synclib/setup/runner-services.h"

namespace NER {

namespace {

std::mutex g_nftLock;
std::string g_nftForTesting;

constexpr const char* kNftMissing = "nft is not installed: the firewall cannot be changed";

// nft of the system: PATH first, then where Debian puts it (a PATH without the sbin folders is
// common for programs started from a desktop). Empty when there is none.
std::string FindNft() {
    {
        std::lock_guard<std::mutex> guard(g_nftLock);
        if (!g_nftForTesting.empty())
            return g_nftForTesting == "-" ? std::string() : g_nftForTesting;
    }
    std::string path;
    if (NerFindProgram("nft", path))
        return path;
    for (const char* candidate : {"/usr/sbin/nft", "/sbin/nft"})
        if (NerIsExecutableFile(candidate))
            return candidate;
    return std::string();
}

CStringW Wide(const std::string& text) {
    return NerUtf8ToWide(text.c_str());
}

CStringW ErrnoText(int err) {
    return Wide(NerSystemErrorText(NerErrnoToWin32(err), err));
}

// Runs nft with the words, which it reads as one command text: several commands separated by
// ";" are one transaction. False with "<reason>" (nft's first line of complaint and its status).
bool RunNft(const std::vector<std::string>& words, DWORD& eErr, CStringW& sErr) {
    const std::string nft = FindNft();
    if (nft.empty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, Wide(kNftMissing));
    std::vector<std::string> argv{nft};
    argv.insert(argv.end(), words.begin(), words.end());
    std::string out, said;
    int code = -1;
    if (const int rc = NerRunProgramCaptured(argv, std::string(), -1, out, said, code); rc != 0) {
        if (rc == ENOENT)
            return NerFail(eErr, sErr, kNerErrKindGeneral, Wide(kNftMissing));
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot run " + Wide(nft) + u": " + ErrnoText(rc));
    }
    if (said.empty())
        said = out;
    if (code == 0)
        return true;
    const std::string first = said.substr(0, said.find('\n'));
    return NerFail(eErr, sErr, kNerErrKindGeneral,
                   Wide("nft: " + first + " (exit status " + std::to_string(code) + ")"));
}

std::string TableWords() {
    return "inet " + std::string(NerWideToUtf8(CStringW(kKrFirewallTable)).GetString());
}

// The last service error as the client routines left it.
bool ServiceFailed(const char16_t* szWhat, DWORD e, const CStringW& why, DWORD& eErr, CStringW& sErr) {
    eErr = e != 0 ? e : kNerErrKindGeneral;
    sErr = why;
    NerMainLog().Printf(u"%s: service=%s err=%s\n", CStringW(szWhat), CStringW(kKrServerServiceName), why);
    return false;
}

} // namespace

CStringW KrServerServiceCommandLine() {
    return u"\"" + KrSetupProgramFolder() + u"/kr-server\" /service";
}

bool KrQueryServerService(bool& exists, bool& running, CStringW& sErr) {
    exists = running = false;
    return NerServiceQueryState(kKrServerServiceName, exists, running, sErr);
}

bool KrServiceManagerRunning(CStringW& sErr) {
    return NerServiceManagerRunning(sErr);
}

bool KrStopServerService(bool bDelete, DWORD& eErr, CStringW& sErr) {
    bool exists = false, running = false;
    CStringW why;
    if (NerServiceQueryState(kKrServerServiceName, exists, running, why) && !exists)
        return true;
    DWORD e = 0;
    if (!NerServiceStopAndWait(kKrServerServiceName, kKrServerServiceWaitMs, bDelete, e, why))
        return ServiceFailed(u"KrStopServerService", e, why, eErr, sErr);
    return true;
}

bool KrCreateOrUpdateServerService(DWORD& eErr, CStringW& sErr) {
    DWORD e = 0;
    CStringW why;
    if (!NerServiceCreateOrUpdate(kKrServerServiceName, kKrServerServiceDisplayName,
                                  kKrServerServiceDescription, KrServerServiceCommandLine(), CStringW(),
                                  CStringW(), e, why))
        return ServiceFailed(u"KrCreateOrUpdateServerService", e, why, eErr, sErr);
    return true;
}

bool KrStartServerServiceIfStopped(DWORD& eErr, CStringW& sErr) {
    bool exists = false, running = false;
    CStringW why;
    if (!NerServiceQueryState(kKrServerServiceName, exists, running, why)) {
        NerMainLog().Printf(u"KrStartServerServiceIfStopped: cannot ask: %s\n", why);
        return true;
    }
    if (!exists || running)
        return true;
    DWORD e = 0;
    if (!NerServiceStartAndWait(kKrServerServiceName, kKrServerServiceWaitMs, e, why))
        return ServiceFailed(u"KrStartServerServiceIfStopped", e, why, eErr, sErr);
    return true;
}

std::vector<int32_t> KrFirewallPorts(const NerFileServerSettings& settings) {
    std::vector<int32_t> ports;
    for (int32_t port :
         {settings.m_nKrtpFilePort, settings.m_nKrtpFilePort2, settings.m_nWebUiPort, settings.m_nDavPort}) {
        // The Manage API answers this computer's programs only, whatever port it shares.
        if (port <= 0 || port > 65535 || port == settings.m_nKrtpManagePort)
            continue;
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

bool KrAddFirewallRules(DWORD& eErr, CStringW& sErr) {
    std::vector<int32_t> ports;
    {
        NerFileServer& server = KrFileServer();
        CNerLockGuard guard(&server.GetLock());
        DWORD e = 0;
        CStringW why;
        // The settings as they are on disk now: the web UI may have moved a port since start.
        if (!server.LoadSettingsAndUsers(CStringW(), e, why))
            return NerFail(eErr, sErr, e != 0 ? e : kNerErrKindGeneral, u"Cannot Add firewall rule: " + why);
        ports = KrFirewallPorts(server.m_Settings);
    }
    const std::string table = TableWords();
    // One transaction: the old table (made first, so that there is one to delete) goes and the
    // new one comes, or nothing changes.
    std::string text = "add table " + table + " ; delete table " + table + " ; add table " + table +
                       " ; add chain " + table +
                       " input { type filter hook input priority 0 ; policy accept ; }";
    if (!ports.empty()) {
        std::string list;
        for (int32_t port : ports)
            list += (list.empty() ? "" : ", ") + std::to_string(port);
        text += " ; add rule " + table + " input tcp dport { " + list + " } accept comment \"" +
                std::string(NerWideToUtf8(CStringW(kKrFirewallRuleName)).GetString()) + "\"";
    }
    CStringW why;
    DWORD e = 0;
    if (!RunNft({text}, e, why))
        return NerFail(eErr, sErr, e, u"Cannot Add firewall rule: " + why);
    CStringW shown;
    for (int32_t port : ports)
        shown.AppendFormat(u"%d ", static_cast<int>(port));
    NerMainLog().Printf(u"KrAddFirewallRules: table %s accepts tcp ports %s\n", Wide(table), shown);
    return true;
}

bool KrRemoveFirewallRules(DWORD& eErr, CStringW& sErr) {
    const std::string table = TableWords();
    CStringW why;
    DWORD e = 0;
    // Made first so that the delete has a table to delete: a missing one is nothing to remove.
    if (!RunNft({"add table " + table + " ; delete table " + table}, e, why))
        return NerFail(eErr, sErr, e, u"Cannot Remove firewall rules: " + why);
    NerMainLog().Printf(u"KrRemoveFirewallRules: table %s removed\n", Wide(table));
    return true;
}

void KrSetNftProgramForTesting(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_nftLock);
    g_nftForTesting = path;
}

} // namespace NER
