// Applying the user's proxy settings to the program-wide effective proxy, and testing them once:
// none (a direct connection), a manual host and port, or the system's automatic configuration.
// The first own-socket connection that may use a proxy runs the test when nobody has since the
// settings were last applied.
//
// The test requests go to a test host that the program's start-up sets (the mediator service's
// host). It has no built-in value: while it is empty no test request is made, and the test says
// so in the program log and to the progress sink.
//
// The automatic configuration is tested as follows: when the test host answers the test request
// directly over HTTP and HTTPS, no proxy ("Direct Connection works for HTTP and HTTPS, no need
// for proxy", level 4); otherwise the system's proxy settings (ner-sys-proxy.h) are asked for the
// test host, and the proxy they name becomes the effective one ("Use Auto Proxy " and its dump,
// level 2), tested in turn (its failure only logged). Without a proxy named the settings stay as
// given; without a test host no request is made and the settings stay as given too.
//
// Threads: everything runs under the proxy lock of ner-http-proxy.h, test requests included, so
// a connection that copies the effective proxy waits for a running test.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/net/ner-proxy-settings.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

// The path the test requests fetch unless the start-up names another.
constexpr const char* kNerProxyTestPath = "/Z_time_checker.php";

// Where the test requests go; an empty host turns them off.
void NerSetProxyTestAddress(const CStringA& sHostA, const CStringA& sPathA = kNerProxyTestPath);
void NerGetProxyTestAddress(CStringA& sHostA, CStringA& sPathA);
// Whether the effective proxy was tested since it was last applied with the reset flag.
bool NerIsEffectiveProxyTested();

// The effective proxy becomes a copy of settings; bResetTested clears the tested flag. With
// bTest the settings are tested (and the flag set): none empties the proxy host ("Use No Proxy"),
// manual keeps the settings ("Use Manual Proxy " and their dump, level 2), automatic is tested as
// above and fails only when the system's proxy lookup fails. Without bTest: true.
bool NerSetAndTestEffectiveProxy(const NerProxySettings& settings, bool bResetTested, bool bTest,
                                 ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
// For a connection about to use a proxy: tests the effective proxy as it stands, unless it was
// tested already. False only when that test failed.
bool NerTestEffectiveProxyOnce(ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::kNerProxyTestPath;
using NER::NerGetProxyTestAddress;
using NER::NerIsEffectiveProxyTested;
using NER::NerSetAndTestEffectiveProxy;
using NER::NerSetProxyTestAddress;
using NER::NerTestEffectiveProxyOnce;
