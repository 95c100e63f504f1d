// The proxy auto-config evaluator: a downloaded script's FindProxyForURL(url, host) run in an
// embedded JavaScript engine (duktape), with the thirteen helper functions of proxy auto-config
// scripts as C functions and nothing else of the outside world within the script's reach.
//
// The script is code from the network, so it runs sandboxed:
//   - in a child process of its own, forked for the site and ended with it: whatever the script
//     does to the engine's memory stays there, and a script that does not end is killed;
//   - the engine offers the language's own objects and the helpers only: no file, network,
//     timer or module is reachable (the engine's own "Duktape" object is taken away too);
//   - every load and every call has a time limit (NerPacSetTimeLimit, 5 seconds unless set),
//     and the engine's heap a memory limit (64 MiB); a script past either fails with a clear
//     text and its site is dead from then on (later calls fail "not initialized");
//   - alert() writes the message to the program log and answers true: it never waits for
//     anyone, so a service or a worker cannot hang on it.
// The packaged engine is built without its own instruction counter, so the step limit is the
// time limit enforced from outside: the child is killed when its time is up.
//
// The helpers keep the quirks scripts were written against: dnsDomainIs is a substring test,
// plain host names count as local hosts, shExpMatch has a pattern syntax of its own ("*", "?",
// "^." a dot or the end, "^?" an optional non-dot, "^*" exactly one non-dot), weekdayRange takes
// upper-case English day names only (a fixed table, whatever the locale), dnsResolve gives
// IPv4 addresses only (a numeric IPv6 text of up to 15 characters passes unchanged), and
// dateRange and timeRange exist but give nothing (undefined). Names resolve through the network
// library's resolver (and its test seam).
//
// Threads: a site belongs to the thread that made it; a call blocks that thread until the child
// answers or its time is up.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// One loaded script: its child process and the socket to it.
struct NerPacSite {
    int pid = -1;
    int fd = -1;
    bool live = false;
};

// The time every load and every call of a script may take, in milliseconds (at least 1).
void NerPacSetTimeLimit(uint32_t nMilliseconds);
uint32_t NerPacGetTimeLimit();

// Releases a site the holder has, makes a new one and loads the script into it: compiled, its
// top-level code run, FindProxyForURL looked up. False with "cannot init: " and the engine's
// text (a syntax error, an error thrown, no FindProxyForURL, the time limit); the failed site
// stays in the holder for the caller to release.
bool NerPacCreate(NerPacSite*& pHolder, const CStringA& sScript, CStringW& sErr);
// FindProxyForURL(url, host): a string answer as it is; any other value in its text form, an
// undefined or null one as an empty answer. False with "not initialized" without a live site,
// "cannot translate: " and the engine's text when the call fails.
bool NerPacEvaluate(NerPacSite*& pHolder, const CStringA& sHost, const CStringA& sUrl, CStringA& sAnswer,
                    CStringW& sErr);
// Ends the site's child and frees the site; the holder becomes null.
void NerPacRelease(NerPacSite*& pHolder);

// The shell-pattern match of shExpMatch, for the callers that want it without a script.
bool NerShExpMatch(const char* pszText, const char* pszPattern);

} // namespace NER

using NER::NerPacCreate;
using NER::NerPacEvaluate;
using NER::NerPacGetTimeLimit;
using NER::NerPacRelease;
using NER::NerPacSetTimeLimit;
using NER::NerPacSite;
using NER::NerShExpMatch;
