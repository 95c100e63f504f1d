// The program-wide values of the network library.
#include "portable/net/ner-net-settings.h"

#include "portable/collections/ner-lock.h"

namespace NER {

namespace {

struct Settings {
    CNerCriticalSection lock;
    CStringA userAgent;
};

Settings& TheSettings() {
    static Settings settings;
    return settings;
}

} // namespace

void NerSetUserAgentText(const CStringA& text) {
    CNerLockGuard guard(&TheSettings().lock);
    TheSettings().userAgent = text;
}

CStringA NerGetUserAgentText() {
    CNerLockGuard guard(&TheSettings().lock);
    return TheSettings().userAgent;
}

} // namespace NER
