#include "portable/http/ner-http-agent.h"

#include <string>

#include "portable/net/ner-net-settings.h"
#include "platform/osfacts.h"

namespace NER {

namespace {

CStringA ReadOsDescription() {
    NerKernelInfo kernel;
    int err = 0;
    std::string fallback = "Linux";
    if (NerReadKernelInfo(kernel, err))
        fallback = kernel.sSysName + " " + kernel.sRelease;
    NerOsRelease release;
    if (!NerReadOsRelease(release))
        return CStringA(fallback.c_str());
    return CStringA(NerOsDisplayName(release, fallback).c_str());
}

} // namespace

const CStringA& NerHttpOsDescription() {
    static const CStringA description = ReadOsDescription();
    return description;
}

CStringA NerHttpAgentLine(const char* pszHeaderName) {
    CStringA line;
    const CStringA agent = NerGetUserAgentText();
    if (agent.IsEmpty())
        line.Format("%s: NerSocket/%d.%d.%d.%d (%s)\r\n", pszHeaderName, kNerHttpProgramVersion[0],
                    kNerHttpProgramVersion[1], kNerHttpProgramVersion[2], kNerHttpProgramVersion[3],
                    NerHttpOsDescription());
    else
        line.Format("%s: %s (%s)\r\n", pszHeaderName, agent, NerHttpOsDescription());
    return line;
}

} // namespace NER
