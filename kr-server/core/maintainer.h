// The main maintainer: a member of the server tree without a port whose thread, every 3
// seconds until the tree stops, cleans the program log's folder of old logs and temporary files
// (every 6 hours, at once after a start), puts idle direct sessions to sleep and deletes old ones
// (every 30 seconds), and drops logons nobody used for a while (every pass). The relay's
// forwarder sessions and the discovery maintainers' records are not in this build.
//
// The running-job count is the number of jobs this profile's job runners are running: the shared
// counter the runners keep, read without changing it.
//
// Threads: its own; the session clean-up takes the users lock and each user's lock as the
// connection threads do.
#pragma once

#include <cstdint>
#include <ctime>

#include "portable/net/ner-socket-server.h"

namespace NER {

class KrServerContext;

constexpr time_t kKrLogCleanupInterval = 6 * 3600;
constexpr time_t kKrSessionCleanupInterval = 30;

class KrMainServerMaintainer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override;
    // One pass at the time given (the records' clock); what it did, for the tests.
    struct Pass {
        bool logsCleaned = false;
        bool sessionsCleaned = false;
    };
    Pass RunPass(time_t now);

    KrServerContext* m_pServer = nullptr;
    int32_t m_nRetainLogDays = 1;
    time_t m_tLastLogCleanup = 0;
    time_t m_tLastSessionCleanup = 0;
};

// The jobs this profile's runners are running; 0 when none runs or the count cannot be read.
int32_t KrRunningJobCount();

} // namespace NER

using NER::kKrLogCleanupInterval;
using NER::kKrSessionCleanupInterval;
using NER::KrMainServerMaintainer;
using NER::KrRunningJobCount;
