// The file port's statistics pages under "/krtp-stats" (the prefix in any letter case, the rest
// exactly): the summary, the connection threads (all, or those inside a request), the direct
// sessions and the relay forwarder's sessions.
//
// The pages show who is connected from where and what they work on, so only an administrator
// (an account of users.tix with IsAdmin) reads them: the limited account, htpass users and every
// other account are refused with 403. Every value a page shows, whatever its source (a client's
// headers, its URI, a thread's request line), is HTML-escaped: a client must not be able to put
// markup into the page an administrator opens.
//
// The forwarder's table comes from the writer the relay installs (KrSetForwarderStatsWriter);
// without one the forwarder has no sessions to show.
//
// Threads: any connection thread; the thread table and the users map are read under their locks
// (the users lock before each user's lock).
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class KrMainWorkerServer;
class NerServerTxn;
class NerSocket;
struct NerServerAuth;

// Appends the forwarder's sessions table to the page; false with a text that the request is
// answered 400 with.
using KrForwarderStatsWriter = bool (*)(CStringA& page, CStringW& sErr);
void KrSetForwarderStatsWriter(KrForwarderStatsWriter writer);

// The router's call: rest is the URI after the prefix. False ends the connection.
bool KrServeStatsPage(KrMainWorkerServer& worker, NerServerTxn& txn, const CStringA& rest, NerServerAuth& auth,
                      NerSocket& sock, DWORD& eErr, CStringW& sErr);

// The page for the rest of the URI at the time now (seconds since 1970); false when the forwarder's
// writer failed.
bool KrBuildStatsPage(const CStringA& rest, int64_t now, CStringA& page, CStringW& sErr);

// "<d>d <h>h <m>m <s>s" of a running time.
CStringA KrStatsRunningTime(int64_t seconds);

} // namespace NER

using NER::KrBuildStatsPage;
using NER::KrForwarderStatsWriter;
using NER::KrServeStatsPage;
using NER::KrSetForwarderStatsWriter;
using NER::KrStatsRunningTime;
