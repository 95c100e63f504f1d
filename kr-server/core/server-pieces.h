// Small pieces of the server's accept and connection servers that only kr-server uses: the
// start's stop-signal step, a sleep of whole seconds that a stop of the servers ends, the
// access-log hook through which every served request leaves one line, and the test that a
// user id holds no control characters.
//
// The access-log hook lives on the server program's tree root (KrServerTreeRoot, a
// NerServerTreeRoot); the relay's own accept servers call it directly, the request handlers
// through their connection (NerConnectServerAccessLog).
//
// Threads: the hook is called on the worker threads that serve requests, so it must be safe
// from several threads at once. The sleep runs on a server's own thread; the stop it watches is
// requested from others.
#pragma once

#include <functional>

#include "portable/base/ner-string.h"
#include "portable/net/ner-socket-server.h"
#include "platform/stopsignals.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

// The start's "daemonize" step: SIGINT and SIGTERM go to a thread of their own that calls the
// handler (platform/stopsignals), so the handler may lock and log. The process is neither split
// nor detached, and the user and group ids are not used. False with "Cannot set signal handler
// for SIGINT" or "... SIGTERM".
bool NerServerDaemonize(const CStringW& userId, const CStringW& groupId, NerStopSignalHandler pfnHandler,
                        CStringW& sErr);

// For each second: the stop control is asked first (a stop ends the sleep with its kind and text),
// then one second's sleep. Zero or fewer seconds: true at once, nothing asked.
bool NerSleepSecondsUnlessStopped(ICopyProgress* pStop, int32_t seconds, DWORD& eErr, CStringW& sErr);
// The same with the server's tree root as the stop control.
bool NerAcceptServerSleepSeconds(NerAcceptServer& server, int32_t seconds, DWORD& eErr, CStringW& sErr);

// Server name, user, client address, session id, URI, verb or outcome.
using NerAccessLogHook =
    std::function<void(const CStringA& server, const CStringA& user, const CStringA& client,
                       const CStringA& session, const CStringA& uri, const CStringA& outcome)>;

// The server program's tree root: NerServerTreeRoot with the access-log hook.
class KrServerTreeRoot : public NerServerTreeRoot {
public:
    // Installed by the start before the servers run; none leaves no line.
    NerAccessLogHook m_accessLogHook;

    void CallAccessLog(const CStringA& server, const CStringA& user, const CStringA& client,
                       const CStringA& session, const CStringA& uri, const CStringA& outcome);
};

// The connection's line: its server name first, through the tree root of its accept server
// when that is a KrServerTreeRoot; nothing otherwise.
void NerConnectServerAccessLog(const NerConnectServer& connection, const CStringA& user,
                               const CStringA& client, const CStringA& session, const CStringA& uri,
                               const CStringA& outcome);

// No character below U+0020 (an empty text has none).
bool NerHasNoControlChars(const CStringW& text);

} // namespace NER

using NER::KrServerTreeRoot;
using NER::NerAcceptServerSleepSeconds;
using NER::NerAccessLogHook;
using NER::NerConnectServerAccessLog;
using NER::NerHasNoControlChars;
using NER::NerServerDaemonize;
using NER::NerSleepSecondsUnlessStopped;
