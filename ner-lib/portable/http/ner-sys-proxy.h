// The system's proxy settings: which HTTP proxy (or none) the system names for a host, for the
// program set to use the system's proxy.
//
// Where the settings come from: the values "AutoConfigURL", "ProxyServer" and "ProxyEnable" of
// the user hive's key Software\Microsoft\Windows\CurrentVersion\Internet Settings; when that key
// holds none of the three, the environment: http_proxy, https_proxy, all_proxy and no_proxy (the
// lower-case name first, then the upper-case one). An environment proxy is "host:port" or a URL
// ("http://[user@]host[:port][/]"; a missing port is 1080; "socks5://" and "socks5h://" name a
// SOCKS5 proxy, answered as "socks5://host"); no_proxy lists hosts and domain suffixes separated
// by commas ("*" every host), for which no proxy is used.
//
// A manual list ("ProxyServer", read on every call) is "host:port" for every scheme, or entries
// "scheme=host:port" separated by ";", of which the URL's scheme picks one (none: no proxy).
//
// An auto-config URL names a proxy auto-config script (http, https, or file:// for a local file),
// downloaded once without a proxy and kept for the life of the process; it is run for every host
// not yet in the proxy cache (ner-pac.h, in its sandbox), and its answer's entries are tried in
// order: "PROXY host[:port]" (the default port when none) when a TCP connection to it succeeds,
// "DIRECT" as no proxy, any other kind passed over. The answer is cached per host.
//
// Failures: "cannot parse found proxy <value>" (6); "auto-proxy read: " + the download's text
// (its kind); "auto-proxy parsing: " / "auto-proxy computing: " + the evaluator's text (6); "none
// of proxies respond: " + the script's answer (6). A failed download or evaluation caches nothing.
//
// Threads: the auto-config path runs under the proxy lock (ner-http-proxy.h), download,
// evaluation and candidate tests included; the manual path takes no lock.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

// The proxy for a request to the host with the URL: true with an empty proxy host and port 0
// for no proxy.
bool NerGetSystemProxy(const CStringA& sHost, int32_t nDefaultPort, const CStringW& sUrl,
                       CStringA& sProxyHost, int32_t& nProxyPort, ICopyProgress* pProgress, DWORD& eErr,
                       CStringW& sErr);
// Forgets the downloaded script and the proxy cache (for a changed configuration, and tests).
void NerResetSystemProxyCache();

} // namespace NER

using NER::NerGetSystemProxy;
using NER::NerResetSystemProxyCache;
