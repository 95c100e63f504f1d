// The proxy the HTTP client goes through: the program-wide effective proxy (a copy of the
// settings chosen for the program, under one lock, which the connecting code reads), the
// manual form of it that the setup keeps, and the rule that a host on the local machine or in a
// private IPv4 range is reached without a proxy.
//
// A proxy host that starts with "socks5://" (any case) names a SOCKS5 proxy; any other is an
// HTTP proxy.
//
// Threads: the effective proxy is read and written only under its lock, so a connection made on
// one thread never sees half of a change made on another.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/net/ner-proxy-settings.h"

namespace NER {

class CNerCriticalSection;

// The proxy lock: guards the effective proxy, its tested flag and the test address; the same
// thread may take it again.
CNerCriticalSection& NerProxyLock();
// Replaces the effective proxy; its host empty means no proxy. It starts as no proxy (both
// flags off), whatever a new settings record defaults to.
void NerSetEffectiveProxy(const NerProxySettings& settings);
NerProxySettings NerGetEffectiveProxy();
// The effective proxy as a manual proxy: with a host, a copy with automatic use off and manual
// use on; without one, the default settings with both off.
void NerGetManualProxySettings(NerProxySettings& settings);

// 192.168.*, 127.*, 10.*, 172.16.* to 172.31.* (as text, a number of 16 to 31 after "172." and
// before the next dot) and localhost in any case.
bool NerIsPrivateAddress(const CStringA& sHost);

} // namespace NER

using NER::NerGetEffectiveProxy;
using NER::NerGetManualProxySettings;
using NER::NerIsPrivateAddress;
using NER::NerProxyLock;
using NER::NerSetEffectiveProxy;
