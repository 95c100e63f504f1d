// The two-socket byte pump behind every tunnel: the server's (the forwarder's pipes, the relayed
// sessions' tunnels and "BuildTcpTunnel") and the remote desktop tunnel of the file manager. Bytes go both
// ways through two 256 KiB buffers with the sockets non-blocking, one wait of at most a second per cycle over
// both sockets.
//
// When one side ends its sending, what is already buffered for the other side still goes out;
// then that other side's write direction is shut down, so that a peer which half-closed keeps
// receiving what its partner still has to say. The pump ends when both directions are done,
// when the pair stays idle for the client socket's receive time-out (90 seconds without a byte
// moved), on a stop, or on an error.
//
// Threads: the caller's. Other threads act only through the two stop flags, the stop sink, and
// NerSocket::AbortBlockingCall on a socket; the last-activity time is atomic because a cleaner
// on another thread reads it.
#pragma once

#include <atomic>
#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;
class NerSocket;

// What to wait for and what was found: first readable, first writable, second readable,
// second writable.
struct NerSocketPairReadiness {
    bool m_bFirstRead = false;
    bool m_bFirstWrite = false;
    bool m_bSecondRead = false;
    bool m_bSecondWrite = false;
};

// Waits at most timeoutSeconds until one of the asked conditions holds. Bytes that a socket
// already holds (its receive buffer, its TLS session's decrypted data) count as readable at
// once, since the system's wait cannot see them. The sink's stop control is asked once a
// second (kind 13). A time-out is true with nothing found; a socket in error is false with its
// pending error.
bool NerSelectTwoSockets(NerSocket& first, NerSocket& second, const NerSocketPairReadiness& wanted,
                         int32_t timeoutSeconds, NerSocketPairReadiness& found, ICopyProgress* pProgress,
                         DWORD& eErr, CStringW& sErr);

// The socket's pending error (SO_ERROR) as "[<op> <detail>]: <text>"; none pending is kind 6
// "Unknown socket error".
bool NerSocketReportPendingError(const NerSocket& socket, const char* op, const CStringW& detail, DWORD& eErr,
                                 CStringW& sErr);

constexpr uint32_t kSelect2BufferSize = 0x40000;
constexpr int kSelect2IdleSeconds = 90;

// True when the tunnel ended normally (both directions finished, idle limit, stop: the text then
// begins with "Stop1: " or "Stop2: "); false on an error with the failing step before the cause.
// The sink must not be null; the flags and the time may be.
bool Select2ReadWrite(NerSocket& client, NerSocket& server, const std::atomic<bool>* pStopA,
                      const std::atomic<bool>* pStopB, std::atomic<int64_t>* pLastActivity,
                      ICopyProgress* pStop, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::kSelect2BufferSize;
using NER::NerSelectTwoSockets;
using NER::NerSocketPairReadiness;
using NER::NerSocketReportPendingError;
using NER::Select2ReadWrite;
