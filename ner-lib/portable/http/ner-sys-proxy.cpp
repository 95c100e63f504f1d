// The system's proxy settings from the user hive or the environment, the manual list, and the
// auto-config path with its held script, proxy cache and candidate tests.
#include "portable/http/ner-sys-proxy.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>

#include "portable/collections/ner-lock.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/net/ner-pac.h"
#include "portable/net/ner-socket.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace NER {

namespace {

constexpr const char16_t* kSettingsKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Guarded by the proxy lock.
struct AutoConfigState {
    // Kept apart from the script text, so that a script that came back empty still counts as
    // downloaded.
    bool held = false;
    CStringA script;
    // Host name, byte for byte as the caller gave it, to proxy host and port; an empty proxy host
    // with port 0 records DIRECT. The URL is not part of the key, so the first answer for a host
    // serves its later URLs too.
    std::map<std::string, std::pair<std::string, int32_t>> cache;
};

// Built at the first call and shared by the lookup and the reset; both take the proxy lock before
// they call this.
AutoConfigState& TheState() {
    static AutoConfigState state;
    return state;
}

// Filled anew for each lookup. A non-empty autoConfigUrl wins over the rest, and enabled concerns
// proxyServer alone.
struct SystemSettings {
    CStringW autoConfigUrl;
    CStringW proxyServer;
    bool enabled = false;
    CStringA noProxy; // from the environment only
};

// Asks for type and size first, then for the data; value is untouched when the result is false.
// REG_EXPAND_SZ text is taken as stored, with its %variables% unexpanded.
bool ReadText(HKEY key, const char16_t* name, CStringW& value) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // The size is in bytes and a code unit takes two: 10 bytes give 5 units, plus one spare for a
    // terminator.
    std::u16string buffer(size / 2 + 1, u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    buffer.resize(size / 2);
    while (!buffer.empty() && buffer.back() == u'\0')
        buffer.pop_back();
    value = CStringW(buffer.c_str());
    return true;
}

bool ReadNumber(HKEY key, const char16_t* name, DWORD& value) {
    DWORD type = 0, size = sizeof value;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD;
}

// A variable set to empty text counts as unset, so the upper-case name is tried then too; the
// result is empty when neither gives text.
CStringA Env(const char* lowerName) {
    const char* value = std::getenv(lowerName);
    if (value == nullptr || *value == 0) {
        std::string upper = lowerName;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // "http_proxy" is looked up here as "HTTP_PROXY".
        value = std::getenv(upper.c_str());
    }
    return value == nullptr ? CStringA() : CStringA(value);
}

// An environment proxy as "host:port" (or "socks5://host:port"); empty when it names nothing usable.
CStringA FromEnvironmentValue(const CStringA& value) {
    CStringA rest = value;
    rest.Trim();
    CStringA prefix;
    const int scheme = rest.Find("://");
    if (scheme >= 0) {
        CStringA name = rest.Left(scheme);
        name.MakeLower();
        if (name == "socks5" || name == "socks5h")
            prefix = "socks5://";
        else if (name != "http")
            return CStringA();
        rest = rest.Mid(scheme + 3);
    }
    const int slash = rest.FindChar('/');
    if (slash >= 0)
        rest = rest.Left(slash);
    // The last "@" ends the user part, so a password that itself holds an "@" is cut off whole.
    const int at = rest.ReverseFind('@');
    if (at >= 0)
        rest = rest.Mid(at + 1);
    if (rest.IsEmpty())
        return CStringA();
    // A colon before the closing bracket belongs to the address: in "[::1]" the last colon is at 2
    // and the bracket at 4, so the port is added, while "[::1]:3128" keeps its own.
    const int close = rest.ReverseFind(']');
    const int colon = rest.ReverseFind(':');
    if (colon < 0 || colon < close)
        rest += ":1080";
    return prefix + rest;
}

// The settings: the hive's key when it holds any of the three values, else the environment.
SystemSettings ReadSettings(const CStringW& sUrlScheme) {
    SystemSettings settings;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD enable = 0;
        const bool a = ReadText(key, u"AutoConfigURL", settings.autoConfigUrl);
        const bool p = ReadText(key, u"ProxyServer", settings.proxyServer);
        const bool e = ReadNumber(key, u"ProxyEnable", enable);
        RegCloseKey(key);
        settings.enabled = enable != 0;
        // One value found is enough for the hive to decide, even a lone ProxyEnable of 0; the
        // environment, no_proxy included, is then not consulted.
        if (a || p || e) {
            settings.autoConfigUrl.Replace(u"\\", u"/");
            return settings;
        }
    }
    CStringA proxy;
    if (sUrlScheme.CompareNoCase(u"https") == 0)
        proxy = Env("https_proxy");
    else if (sUrlScheme.CompareNoCase(u"http") == 0)
        proxy = Env("http_proxy");
    // The test is on the raw text: an https_proxy that is set but unusable does not fall back to
    // all_proxy and ends as no proxy.
    if (proxy.IsEmpty())
        proxy = Env("all_proxy");
    settings.proxyServer = NerUtf8ToWide(FromEnvironmentValue(proxy));
    // The environment has no on/off switch, so a usable value turns the proxy on by itself.
    settings.enabled = !settings.proxyServer.IsEmpty();
    settings.noProxy = Env("no_proxy");
    return settings;
}

// The host is in a no_proxy list.
bool Bypassed(const CStringA& sHost, const CStringA& sList) {
    // Both sides are lower-cased before comparing. The entry ".example.com" becomes "example.com"
    // and matches "example.com" and "a.example.com", but not "badexample.com", because the suffix
    // is compared with its dot.
    CStringA host = sHost;
    host.MakeLower();
    int start = 0;
    while (start <= sList.GetLength()) {
        int end = sList.FindChar(',', start);
        if (end < 0)
            end = sList.GetLength();
        CStringA entry = sList.Mid(start, end - start);
        start = end + 1;
        entry.Trim();
        entry.MakeLower();
        if (entry.IsEmpty())
            continue;
        if (entry == "*")
            return true;
        const int colon = entry.ReverseFind(':');
        // A port is cut only after a lone colon: "px:8080" becomes "px", while "fe80::1" has
        // several colons and stays whole. The port itself plays no part in the match.
        if (colon > 0 && entry.FindChar(']') < 0 && entry.FindChar(':') == colon)
            entry = entry.Left(colon);
        if (entry.Left(1) == ".")
            entry = entry.Mid(1);
        if (host == entry ||
            (host.GetLength() > entry.GetLength() && host.Right(entry.GetLength() + 1) == "." + entry))
            return true;
    }
    return false;
}

// Returns true with the outputs untouched when no proxy applies, so the caller must have cleared
// them; it fails only when the chosen entry lacks a host or a colon.
bool ManualProxy(const SystemSettings& settings, const CStringW& sScheme, CStringA& sProxyHost,
                 int32_t& nProxyPort, DWORD& eErr, CStringW& sErr) {
    if (settings.proxyServer.IsEmpty() || !settings.enabled)
        return true;
    CStringW list = settings.proxyServer, selected;
    bool sawEquals = false, found = false;
    // Takes one "scheme=value" off the front per round. For https, "http=a:80;https=b:81" first
    // leaves "https=b:81" in list, then selects "b:81"; the first entry for a scheme wins.
    while (list.FindChar(u'=') >= 0) {
        sawEquals = true;
        const int equals = list.FindChar(u'=');
        const CStringW name = list.Left(equals);
        CStringW value = list.Mid(equals + 1);
        const int semi = value.FindChar(u';');
        if (semi >= 0) {
            list = value.Mid(semi + 1);
            value = value.Left(semi);
        } else {
            list.Empty();
        }
        if (name.CompareNoCase(sScheme) == 0) {
            selected = value;
            found = true;
            break;
        }
    }
    // The list names schemes, but not this one, which means a direct connection and not an error.
    if (sawEquals && !found)
        return true;
    if (!sawEquals)
        selected = settings.proxyServer;
    // A socks5:// prefix keeps its colon out of the host's.
    const int hostStart = selected.StartsWithNoCase(u"socks5://") ? 9 : 0;
    const int colon = selected.FindChar(u':', hostStart);
    if (colon <= hostStart)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot parse found proxy " + selected);
    CStringA host;
    for (int i = 0; i < colon; ++i)
        host.AppendChar(selected[i] < 256 ? static_cast<char>(selected[i]) : '?');
    sProxyHost = host;
    nProxyPort =
        static_cast<uint16_t>(std::strtoul(NerWideToUtf8(selected.Mid(colon + 1)).GetString(), nullptr, 10));
    return true;
}

// The first entry of the answer that gives a proxy that accepts a connection, or DIRECT.
bool WalkAnswer(const CStringA& sAnswer, int32_t nDefaultPort, ICopyProgress* pProgress, CStringA& sProxyHost,
                int32_t& nProxyPort) {
    // With default port 80, "PROXY a:3128; PROXY b; DIRECT" tries a on 3128, then b on 80, then
    // settles for no proxy. Running out of entries, as with an empty answer, gives false.
    int start = 0;
    while (start <= sAnswer.GetLength()) {
        int end = sAnswer.FindChar(';', start);
        if (end < 0)
            end = sAnswer.GetLength();
        CStringA entry = sAnswer.Mid(start, end - start);
        start = end + 1;
        entry.Trim();
        if (NerStartsWithNoCaseA(entry, "direct")) {
            sProxyHost.Empty();
            nProxyPort = 0;
            return true;
        }
        // Other kinds, such as SOCKS entries, are skipped without a test.
        if (!NerStartsWithNoCaseA(entry, "proxy "))
            continue;
        CStringA host = entry.Mid(6);
        host.Trim();
        int32_t port = nDefaultPort;
        const int colon = host.ReverseFind(':');
        if (colon > 0) {
            port = static_cast<uint16_t>(std::strtoul(host.Mid(colon + 1).GetString(), nullptr, 10));
            host = host.Left(colon);
        }
        NerSocket probe;
        // A candidate's failure goes to these locals and the progress message, so the caller's
        // error stays unset while later entries may still succeed.
        DWORD eProbe = 0;
        CStringW sProbe;
        if (probe.Connect(host, port, false, false, kNerTlsDefaultFlags, 0, 0, 0, pProgress, eProbe,
                          sProbe)) {
            // The connection served only as a test.
            probe.Close(true);
            sProxyHost = host;
            nProxyPort = port;
            return true;
        }
        if (pProgress != nullptr)
            pProgress->Message(3,
                               u"Proxy candidate " + NerUtf8ToWide(entry) + u" does not answer: " + sProbe);
    }
    return false;
}

bool AutoConfigProxy(const CStringW& sConfigUrl, const CStringA& sHost, int32_t nDefaultPort,
                     const CStringW& sUrl, CStringA& sProxyHost, int32_t& nProxyPort,
                     ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    // Held to the end, so that two threads neither download the script twice nor change the cache
    // together; a slow candidate test therefore makes other auto-config lookups wait.
    CNerLockGuard guard(&NerProxyLock());
    AutoConfigState& state = TheState();
    if (!state.held) {
        NerHttpConnParams params;
        params.m_sUrl = sConfigUrl;
        // Fetching the script through a proxy would need the very answer that the script is to
        // give.
        params.m_bUseProxy = false;
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        if (!NerHttpDoTxnAndClose(txn, params, nullptr, eErr, sErr, true)) {
            sErr.Insert(0, u"auto-proxy read: ");
            return false;
        }
        state.script = txn.m_sRespBodyA;
        // Set only after a successful download, so that a failed one is tried again at the next
        // lookup.
        state.held = true;
    }
    const std::string key(sHost.GetString(), static_cast<size_t>(sHost.GetLength()));
    const auto cached = state.cache.find(key);
    if (cached != state.cache.end()) {
        sProxyHost = cached->second.first.c_str();
        nProxyPort = cached->second.second;
        return true;
    }
    // Each host not in the cache gets a fresh site, released on the failure path below and, after
    // evaluation, before the result is checked, so no return leaks it.
    NerPacSite* pSite = nullptr;
    CStringW sPac;
    if (!NerPacCreate(pSite, state.script, sPac)) {
        NerPacRelease(pSite);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"auto-proxy parsing: " + sPac);
    }
    CStringA answer;
    const bool evaluated = NerPacEvaluate(pSite, sHost, NerWideToUtf8(sUrl), answer, sPac);
    NerPacRelease(pSite);
    if (!evaluated)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"auto-proxy computing: " + sPac);
    if (!WalkAnswer(answer, nDefaultPort, pProgress, sProxyHost, nProxyPort))
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"none of proxies respond: " + NerUtf8ToWide(answer));
    // Reached only with a usable result. The entry is not tested again: a proxy that stops
    // answering later is still returned until NerResetSystemProxyCache() runs.
    state.cache[key] = {std::string(sProxyHost.GetString()), nProxyPort};
    return true;
}

} // namespace

bool NerGetSystemProxy(const CStringA& sHost, int32_t nDefaultPort, const CStringW& sUrl,
                       CStringA& sProxyHost, int32_t& nProxyPort, ICopyProgress* pProgress, DWORD& eErr,
                       CStringW& sErr) {
    // Cleared first, because the paths that find no proxy return true without writing the outputs.
    sProxyHost.Empty();
    nProxyPort = 0;
    CNerUrl url;
    // A URL that does not parse is treated as http when the settings are chosen.
    const CStringW scheme = url.Parse(sUrl.GetString()) ? CStringW(url.GetSchemeName()) : CStringW(u"http");
    const SystemSettings settings = ReadSettings(scheme);
    // An auto-config URL decides alone: its failure is returned, with no fallback to the manual
    // proxy. The settings are read on each call, yet a changed URL has no effect while a script is
    // held.
    if (!settings.autoConfigUrl.IsEmpty())
        return AutoConfigProxy(settings.autoConfigUrl, sHost, nDefaultPort, sUrl, sProxyHost, nProxyPort,
                               pProgress, eErr, sErr);
    if (!settings.noProxy.IsEmpty() && Bypassed(sHost, settings.noProxy))
        return true;
    return ManualProxy(settings, scheme, sProxyHost, nProxyPort, eErr, sErr);
}

// Waits for a running auto-config lookup to finish. Script and cache go together, since the cached
// answers came from the old script; the next auto-config lookup downloads again.
void NerResetSystemProxyCache() {
    CNerLockGuard guard(&NerProxyLock());
    TheState().held = false;
    TheState().script.Empty();
    TheState().cache.clear();
}

} // namespace NER
