// The mediator's installation settings and the common procedure of its requests.
#include "krfilesys/krtp/KrMediator.h"

#include "krfilesys/krtp/KrIdentities.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char16_t* kSettingsKey = u"Software\\Nerin Systems\\Korvelan";
constexpr int32_t kDefaultPort = 443;
constexpr int32_t kDefaultUdpPort = 1333;

void WriteOrRemove(const CStringW& value, const char16_t* pszName, bool& ok, CStringW& sErr) {
    if (value.IsEmpty()) {
        NerRegDeleteValue(HKEY_LOCAL_MACHINE, kSettingsKey, pszName);
        return;
    }
    if (ok && !NerRegWriteStringEx(value, HKEY_LOCAL_MACHINE, kSettingsKey, pszName, 0, sErr))
        ok = false;
}

} // namespace

bool KrGetMediatorSettings(KrMediatorSettings& settings, DWORD& eErr, CStringW& sErr) {
    settings = KrMediatorSettings();
    CStringW host;
    NerRegReadString(host, HKEY_LOCAL_MACHINE, kSettingsKey, u"KrMediatorHost");
    host.Trim();
    settings.m_sHostA = NerWideToUtf8(host);
    DWORD port = 0;
    NerRegReadDword(port, HKEY_LOCAL_MACHINE, kSettingsKey, u"KrMediatorPort");
    settings.m_nPort = port == 0 ? kDefaultPort : static_cast<int32_t>(port);
    DWORD udpPort = 0;
    NerRegReadDword(udpPort, HKEY_LOCAL_MACHINE, kSettingsKey, u"KrMediatorUdpPort");
    settings.m_nUdpPort = udpPort == 0 || udpPort > 65535 ? kDefaultUdpPort : static_cast<int32_t>(udpPort);
    NerRegReadString(settings.m_sCaFile, HKEY_LOCAL_MACHINE, kSettingsKey, u"KrMediatorCaFile");
    CStringW forwarder;
    NerRegReadString(forwarder, HKEY_LOCAL_MACHINE, kSettingsKey, u"KrDefaultForwarderHost");
    forwarder.Trim();
    settings.m_sDefaultForwarderA = NerWideToUtf8(forwarder);
    DWORD forwarderPort = 0;
    NerRegReadDword(forwarderPort, HKEY_LOCAL_MACHINE, kSettingsKey, u"KrDefaultForwarderPort");
    if (forwarderPort != 0 && forwarderPort <= 65535)
        settings.m_nDefaultForwarderPort = static_cast<int32_t>(forwarderPort);
    NerRegReadString(settings.m_sCreateUser, HKEY_LOCAL_MACHINE, kSettingsKey, u"KrMediatorCreateUser");
    CStringW sealedW;
    NerRegReadString(sealedW, HKEY_LOCAL_MACHINE, kSettingsKey, u"KrMediatorCreatePassword");
    if (!sealedW.IsEmpty()) {
        DWORD e = 0;
        CStringW why;
        if (!NerUnprotectData(NerWideToUtf8(sealedW), settings.m_sCreatePassword, e, why)) {
            settings.m_sCreatePassword.Empty();
            NerMainLog().Printf(u"KrGetMediatorSettings: cannot unprotect KrMediatorCreatePassword: %s\n",
                                why.GetString());
        }
    }
    if (settings.m_sHostA.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"The mediator is not configured: the installation sets no KrMediatorHost");
    if (port > 65535) {
        sErr.Format(u"The mediator's port %u (KrMediatorPort) is out of range", static_cast<unsigned>(port));
        eErr = kNerErrKindGeneral;
        return false;
    }
    return true;
}

bool KrSetMediatorSettings(const KrMediatorSettings& settings, DWORD& eErr, CStringW& sErr) {
    bool ok = true;
    CStringA sealed;
    if (!settings.m_sCreatePassword.IsEmpty() &&
        !NerProtectData(settings.m_sCreatePassword, true, sealed, eErr, sErr))
        return false;
    WriteOrRemove(NerUtf8ToWide(settings.m_sHostA), u"KrMediatorHost", ok, sErr);
    if (settings.m_nPort == kDefaultPort || settings.m_nPort == 0)
        NerRegDeleteValue(HKEY_LOCAL_MACHINE, kSettingsKey, u"KrMediatorPort");
    else if (ok && !NerRegWriteDwordEx(static_cast<DWORD>(settings.m_nPort), HKEY_LOCAL_MACHINE, kSettingsKey,
                                       u"KrMediatorPort", 0, sErr))
        ok = false;
    if (settings.m_nUdpPort == kDefaultUdpPort || settings.m_nUdpPort == 0)
        NerRegDeleteValue(HKEY_LOCAL_MACHINE, kSettingsKey, u"KrMediatorUdpPort");
    else if (ok && !NerRegWriteDwordEx(static_cast<DWORD>(settings.m_nUdpPort), HKEY_LOCAL_MACHINE, kSettingsKey,
                                       u"KrMediatorUdpPort", 0, sErr))
        ok = false;
    WriteOrRemove(settings.m_sCaFile, u"KrMediatorCaFile", ok, sErr);
    WriteOrRemove(NerUtf8ToWide(settings.m_sDefaultForwarderA), u"KrDefaultForwarderHost", ok, sErr);
    if (settings.m_nDefaultForwarderPort == 443 || settings.m_nDefaultForwarderPort == 0)
        NerRegDeleteValue(HKEY_LOCAL_MACHINE, kSettingsKey, u"KrDefaultForwarderPort");
    else if (ok && !NerRegWriteDwordEx(static_cast<DWORD>(settings.m_nDefaultForwarderPort), HKEY_LOCAL_MACHINE,
                                       kSettingsKey, u"KrDefaultForwarderPort", 0, sErr))
        ok = false;
    WriteOrRemove(settings.m_sCreateUser, u"KrMediatorCreateUser", ok, sErr);
    WriteOrRemove(NerUtf8ToWide(sealed), u"KrMediatorCreatePassword", ok, sErr);
    if (!ok)
        eErr = kNerErrKindGeneral;
    return ok;
}

void KrMediatorConnParams(const KrMediatorSettings& settings, const char* pszPathA, const CStringW& sUser,
                          const CStringW& sPassword, NerHttpConnParams& params) {
    params = NerHttpConnParams();
    params.m_sHostA = settings.m_sHostA;
    params.m_nPort = settings.m_nPort;
    params.m_bHttps = true;
    // An IPv6 address stands in brackets, or its colons would read as the port's.
    const bool v6 = settings.m_sHostA.Find(":") >= 0;
    params.m_sUrl.Format(v6 ? u"https://[%S]:%d%S" : u"https://%S:%d%S", settings.m_sHostA, settings.m_nPort,
                         CStringA(pszPathA));
    params.m_sUserId = sUser;
    params.m_sPasswd = sPassword;
    params.m_bIgnoreCertErrors = false;
    params.m_sTrustFile = settings.m_sCaFile;
    params.m_bUseProxy = true;
}

bool KrMediatorRequest(const char* pszPathA, const CStringW& sUser, const CStringW& sPassword,
                       NerHttpTxn& txn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    KrMediatorSettings settings;
    if (!KrGetMediatorSettings(settings, eErr, sErr))
        return false;
    NerHttpConnParams params;
    KrMediatorConnParams(settings, pszPathA, sUser, sPassword, params);
    if (NerHttpDoTxnAndClose(txn, params, pProgress, eErr, sErr))
        return true;
    NerHttpApplyServerError(txn, eErr, sErr);
    return false;
}

void KrAppendDeviceHeaders(CStringA& sHeadersA) {
    NerAppendHeaderLine(sHeadersA, "fr-device-id", g_sDeviceIdA);
    NerAppendHeaderLine(sHeadersA, "fr-computer", g_sComputerIdA);
    NerAppendHeaderLine(sHeadersA, "fr-device-descr", g_sDeviceDescrA);
}

} // namespace NER
