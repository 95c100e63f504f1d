// The file port's request router: one call per request of a connection. It keeps the
// connection's line in the thread status table, answers the time check, the relay verbs (no
// forwarder in this build), the statistics pages (stats-pages.h), "PING", the echo
// test and the diagnostic URI itself, and hands every other request to the direct sessions.
//
// Nothing an unauthenticated peer sends is read beyond the request head and the small body the
// connection reads anyway: the echo test takes a body of at most 64 KiB and refuses a larger
// one without reading it.
//
// Threads: every connection thread of the file port calls it; the counter is atomic and the
// thread status table is under its own lock.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class KrMainWorkerServer;
class NerSocket;
struct NerServerAuth;

// The largest echo-test body.
constexpr int64_t kKrEchoBodyCap = 65536;

// False ends the connection (the error says why); true with bClose set closes it after this
// request.
bool KrServeFileRequest(KrMainWorkerServer& worker, NerSocket& sock, NerServerAuth& auth, bool& bClose,
                        DWORD& eErr, CStringW& sErr);

// Requests routed so far, including those whose read failed.
int64_t KrProcessedRequestCount();

// The server's computer id as requests must name it: ComputerId, else this computer's name,
// normalised as user ids are.
CStringA KrServerComputerId();

} // namespace NER

using NER::kKrEchoBodyCap;
using NER::KrProcessedRequestCount;
using NER::KrServeFileRequest;
using NER::KrServerComputerId;
