// The next block of a file that a relayed session reads from start to end, read (and hashed)
// while the last block is still on its way to the client.
//
// A relayed session carries one request at a time in fetch mode, and in pipe mode its worker
// takes the client's requests one after another on one thread: without this, the file's read and
// the body's checksum of every block wait for the block before to have been sent, through the
// forwarder, to the client and for the client's next request to come back. After a "ReadBuf"
// that returned the whole length it asked for, the same read of the same handle is carried out
// on a thread of its own through the session's verb runner (in the account's impersonation
// scope, like any verb); the client's next request takes that answer when it is exactly that
// read ("ReadBuf", the same "dix" and "length"). Any other request first waits for the read on
// its way and, when one was made, puts the handle's position back where the client left it,
// so that nothing the client sees differs from the reads having run in turn.
//
// Threads: one call at a time (the session's worker); the read ahead runs on its own thread,
// which every call and the destructor join before the session's file system is touched again.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "kr-server/relay/receiver.h"

namespace NER {

class KrRelayedReadAhead {
public:
    explicit KrRelayedReadAhead(KrRelayedVerbRunner inner);
    ~KrRelayedReadAhead();
    KrRelayedReadAhead(const KrRelayedReadAhead&) = delete;
    KrRelayedReadAhead& operator=(const KrRelayedReadAhead&) = delete;

    // One relayed verb, as the inner runner would carry it out.
    bool Run(NerServerTxn& txn, DWORD& eErr, CStringW& sErr);
    // Waits for a read on its way and undoes it: the handle's position is the client's again.
    void Settle();
    // The requests answered by a read made ahead.
    int32_t Taken() const { return m_nTaken; }

private:
    struct Block;
    void Start(const NerServerTxn& after);
    bool Join();

    KrRelayedVerbRunner m_inner;
    std::unique_ptr<Block> m_block;
    std::thread m_thread;
    int32_t m_nTaken = 0;
};

} // namespace NER

using NER::KrRelayedReadAhead;
