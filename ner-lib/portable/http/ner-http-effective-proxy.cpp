// The effective proxy's settings applied and tested, under the proxy lock.
#include "portable/http/ner-http-effective-proxy.h"

#include "portable/collections/ner-lock.h"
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
    if (settings.m_bUseProxy_Auto) {
        if (TheState().host.IsEmpty()) {
            const CStringW text = u"Proxy test: no test host is set, so no test request is made";
            NerMainLog().Printf(u"%s\n", text);
            Say(pProgress, 2, text);
        }
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"The system's automatic proxy configuration is not in this build; choose a manual "
                       u"proxy or none");
    }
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
