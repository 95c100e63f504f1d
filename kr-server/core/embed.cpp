#include "kr-server/core/embed.h"

#include "kr-server/core/context.h"
#include "kr-server/core/server-pieces.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/session.h"
#include "kr-server/core/start.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "platform/osfacts.h"

namespace NER {

bool KrMobileServerInit(const CStringW& profileFolder, const CStringW& resourcesFolder, const CStringW&,
                        DWORD& eErr, CStringW& sErr) {
    KrServerContext& server = KrServer();
    server.m_sResourcesFolder = resourcesFolder;
    NerServerSetDisplayName(u"Mobile KrServer");
    NerKernelInfo kernel;
    int osErr = 0;
    if (!NerReadKernelInfo(kernel, osErr))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot determine the OS version");
    if (!server.m_model.ComputeServerFolders(profileFolder, eErr, sErr))
        return false;
    NerMainLog().SetFolder(server.m_model.GetServerFolder());
    NerMainLog().SetPrefix(u"kserver", true, false);
    NerMainLog().Printf(u"=== Mobile KrServer: initalizing (ProfilePath=%s, ResourcesPath=%s, LogsPath=%s ===\n",
                        server.m_model.GetServerFolder(), resourcesFolder, server.m_model.GetServerFolder());
    if (!KrInitServer(eErr, sErr))
        return false;
    NerMainLog().Printf(u"=== Mobile KrServer: init complete ===\n");
    return true;
}

bool KrStopAndWaitServer(const CStringA& reason) {
    NerMainLog().Printf(u"=== KrStopAndWaitServer: sReason=%S\n", reason);
    KrStopServerRequest(reason);
    KrServer().m_root.WaitAll();
    KrDropSessionRecords();
    NerMainLog().Printf(u"=== KrStopAndWaitServer: Server Stopped ===\n");
    KrServerTrace(0, "=== KrStopAndWaitServer: Server Stopped ===");
    return true;
}

} // namespace NER
