/*
 * Keeps one set of proxy settings for the whole process behind a lock, and tells whether a host
 * text names a loopback or private address. Settings go in and come out as whole copies, so
 * callers never hold a reference into the shared record. The address test uses no shared state and
 * looks up no names.
 */
#include "portable/http/ner-http-proxy.h"

#include <arpa/inet.h>

#include "portable/collections/ner-lock.h"
#include "portable/system/ner-string-util.h"

namespace NER {

namespace {

struct EffectiveProxy {
    CNerCriticalSection lock;
    NerProxySettings settings;
};

EffectiveProxy& TheProxy() {
    static EffectiveProxy proxy;
    return proxy;
}

} // namespace

void NerSetEffectiveProxy(const NerProxySettings& settings) {
    CNerLockGuard guard(&TheProxy().lock);
    TheProxy().settings = settings;
}

NerProxySettings NerGetEffectiveProxy() {
    CNerLockGuard guard(&TheProxy().lock);
    // The returned copy is made before the guard is destroyed, so it cannot mix old and new
    // settings.
    return TheProxy().settings;
}

void NerGetManualProxySettings(NerProxySettings& settings) {
    CNerLockGuard guard(&TheProxy().lock);
    // An empty host stands for no proxy: the caller gets default settings with both switches off.
    if (TheProxy().settings.m_sHost.IsEmpty()) {
        settings = NerProxySettings();
        settings.m_bUseProxy_Auto = false;
        settings.m_bUseProxy_Manual = false;
        return;
    }
    settings = TheProxy().settings;
    settings.m_bUseProxy_Auto = false;
    settings.m_bUseProxy_Manual = true;
}

bool NerIsPrivateAddress(const CStringA& sHost) {
    if (NerEqualNoCaseA(sHost, "localhost") || sHost == "::1" || sHost == "[::1]")
        return true;
    // The prefixes are those of address ranges: a name such as 10.example.com is nobody's
    // private address, whatever its first characters.
    in_addr literal{};
    if (::inet_pton(AF_INET, sHost.GetString(), &literal) != 1)
        return false;
    if (sHost.StartsWith("192.168.") || sHost.StartsWith("127.") || sHost.StartsWith("10."))
        return true;
    if (!sHost.StartsWith("172."))
        return false;
    const int dot = sHost.FindChar('.', 4);
    if (dot <= 4)
        return false;
    int value = 0;
    for (int i = 4; i < dot; ++i) {
        const char c = sHost[i];
        if (c < '0' || c > '9' || value > 1000)
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 16 && value <= 31;
}

} // namespace NER
