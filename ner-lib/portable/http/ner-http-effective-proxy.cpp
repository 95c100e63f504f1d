// The effective proxy's settings applied and tested, under the proxy lock.
#include "portable/http/ner-http-effective-proxy.h"

#include "portable/collections/ner-lock.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-sys-proxy.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"

namespace NER {

namespace {

// Guarded by the proxy lock.
struct ProxyTestState {
    bool tested = false;
    CStringA host;
    CStringA path = kNerProxyTestPath;
};

ProxyTestState& TheState() {
    static ProxyTestState state;
    return state;
}

void Say(ICopyProgress* pProgress, int level, const CStringW& text) {
    if (pProgress != nullptr)
        pProgress->Message(level, text);
}

// Direct first; when that does not work both ways, the system's proxy for the test host, and a
// test through it (only logged).
bool TestAutomatic(const NerProxySettings& settings, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    const CStringA host = TheState().host, path = TheState().path;
    if (host.IsEmpty()) {
        // Nothing to ask about: connections go as the settings stand.
        const CStringW text = u"Proxy test: no test host is set, so no test request is made";
        NerMainLog().Printf(u"%s\n", text);
        Say(pProgress, 2, text);
        return true;
    }
    Say(pProgress, 4, u"Test Auto Proxy on " + NerUtf8ToWide(host));
    auto bothWays = [&](bool viaProxy) {
        for (const bool https : {false, true}) {
            NerHttpConnParams params;
            params.m_sHostA = host;
            params.m_nPort = https ? 443 : 80;
            params.m_bHttps = https;
            params.m_bUseWinInet = false;
            params.m_bUseProxy = viaProxy;
            params.m_sUrl = NerUtf8ToWide((https ? "https://" : "http://") + host + path);
            NerHttpConnection conn;
            DWORD eTest = 0;
            CStringW sTest;
            if (!DoNerHttpTestTxn(params, conn, path, pProgress, eTest, sTest))
                return false;
        }
        return true;
    };
    if (bothWays(false)) {
        Say(pProgress, 4, u"Direct Connection works for HTTP and HTTPS, no need for proxy");
        NerProxySettings direct = settings;
        direct.m_sHost.Empty();
        direct.m_nPort = 0;
        NerSetEffectiveProxy(direct);
        return true;
    }
    CStringA proxyHost;
    int32_t proxyPort = 0;
    if (!NerGetSystemProxy(host, 80, NerUtf8ToWide("http://" + host + path), proxyHost, proxyPort, pProgress,
                           eErr, sErr))
        return false;
    if (!proxyHost.IsEmpty()) {
        NerProxySettings found = settings;
        found.m_sHost = proxyHost;
        found.m_nPort = proxyPort;
        NerSetEffectiveProxy(found);
        Say(pProgress, 2, u"Use Auto Proxy " + found.Dump());
        if (bothWays(true))
            Say(pProgress, 2, u"Proxy Connection works for HTTP and HTTPS");
    }
    return true;
}

} // namespace

void NerSetProxyTestAddress(const CStringA& sHostA, const CStringA& sPathA) {
    CNerLockGuard guard(&NerProxyLock());
    TheState().host = sHostA;
    TheState().path = sPathA.IsEmpty() ? CStringA(kNerProxyTestPath) : sPathA;
}

void NerGetProxyTestAddress(CStringA& sHostA, CStringA& sPathA) {
    CNerLockGuard guard(&NerProxyLock());
    sHostA = TheState().host;
    sPathA = TheState().path;
}

bool NerIsEffectiveProxyTested() {
    CNerLockGuard guard(&NerProxyLock());
    return TheState().tested;
}

bool NerSetAndTestEffectiveProxy(const NerProxySettings& settings, bool bResetTested, bool bTest,
                                 ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    CNerLockGuard guard(&NerProxyLock());
    NerSetEffectiveProxy(settings);
    if (bResetTested)
        TheState().tested = false;
    if (!bTest)
        return true;
    TheState().tested = true;
    if (settings.m_bUseProxy_Auto)
        return TestAutomatic(settings, pProgress, eErr, sErr);
    if (!settings.m_bUseProxy_Manual) {
        Say(pProgress, 2, u"Use No Proxy");
        NerProxySettings none = settings;
        none.m_sHost.Empty();
        none.m_nPort = 0;
        NerSetEffectiveProxy(none);
        return true;
    }
    Say(pProgress, 2, u"Use Manual Proxy " + settings.Dump());
    return true;
}

bool NerTestEffectiveProxyOnce(ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    CNerLockGuard guard(&NerProxyLock());
    if (TheState().tested)
        return true;
    return NerSetAndTestEffectiveProxy(NerGetEffectiveProxy(), false, true, pProgress, eErr, sErr);
}

} // namespace NER
