// Bytes through a socket: the two primitives every transfer goes through (they count, switch the
// receive time-out after the first data and report progress), the buffered readers and writers,
// peeking, and the non-blocking send mode.
#include <fcntl.h>
#include <poll.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "platform/errors.h"

namespace NER {

namespace {

// Moves bytes between a socket and its peer in layers. Recv and Send work on the handle, plain or
// TLS, look for stop requests and feed the byte counters. The readers above them share one receive
// buffer, unread from m_nRecvIndex to m_recv_buf_len, so byte, line and body reads can be mixed
// without losing data. The writers share a send buffer with m_send_buf_ix bytes pending: hold mode
// collects output there until it is released or dropped, and non-blocking mode keeps there what
// the socket did not take.
constexpr uint32_t kSendPiece = 524288;
constexpr uint32_t kMaxLine = 32768;
constexpr int64_t kMaxText = 268435456;
// How far the buffers may grow: a peer that sends without end, or a send that never drains,
// meets a limit instead of exhausting memory.
constexpr uint32_t kMaxRecvCapacity = 64u << 20;
constexpr uint32_t kMaxSendCapacity = 256u << 20;

// Steady clock, so a change of the system time moves no deadline. m_nReadDeadlineMs is compared
// with this value and must come from the same clock.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Ends the connection after a failure and returns false to pass on. eErr and sErr are left alone,
// so the caller sets them first.
bool NerSocket::FailRead(DWORD& eErr, CStringW& sErr) {
    Close(true);
    Reset();
    return false;
}

// Joins the error of an earlier try with the last one: "A" remembered and "B" now give "A, then B"
// under A's kind. With nothing remembered the present error stands.
bool NerSocket::FailAfterRetries(DWORD eRemembered, const CStringW& sRemembered, DWORD& eErr,
                                 CStringW& sErr) {
    if (!sRemembered.IsEmpty()) {
        eErr = eRemembered;
        sErr = sRemembered + u", then " + sErr;
    }
    return false;
}

// Adds n to the running count, which lives in the sink and not in the socket, and asks the sink
// whether to go on. A changed source or a refusal closes the connection, on the sending side too.
bool NerSocket::ByteReport(uint64_t n, DWORD& eErr, CStringW& sErr) {
    if (m_pProgress == nullptr || !m_pProgress->m_bReportSocketBytes)
        return true;
    m_pProgress->m_nSocketBytes += n;
    if (m_pProgress->CheckSourceChanged(eErr, sErr) ||
        !m_pProgress->OnProgress(static_cast<LONGLONG>(m_pProgress->m_nSocketBytes), 0, eErr, sErr))
        return FailRead(eErr, sErr);
    return true;
}

// Waits until the handle is ready or the time is up. A poll error gives false just like a
// time-out, so false does not tell the two apart.
bool NerSocket::WaitForHandle(bool bRead, bool bWrite, int timeoutMs) {
    if (m_nReadDeadlineMs != 0) {
        // The read deadline can only shorten the wait: 5000 ms asked with 1200 ms left polls for
        // 1200, and a deadline already passed polls once without waiting.
        const int64_t left = m_nReadDeadlineMs - NowMs();
        if (left < timeoutMs)
            timeoutMs = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{m_hSocket, static_cast<short>((bRead ? POLLIN : 0) | (bWrite ? POLLOUT : 0)), 0};
    m_bInBlockingCall.store(true);
    const int n = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    m_bInBlockingCall.store(false);
    return n > 0;
}

// --- the primitives ------------------------------------------------------------------------------

bool NerSocket::Recv(void* pBuffer, uint32_t size, uint32_t& count, bool& bClosed, bool bWait,
                     bool& bWantRead, bool& bWantWrite, DWORD& eErr, CStringW& sErr) {
    // On a true result, count > 0 is data and bClosed is the peer's end of stream; neither means
    // that nothing has come yet, with the want flags telling what to wait for. Those flags are
    // cleared here only without bWait.
    count = 0;
    bClosed = false;
    if (!bWait) {
        bWantRead = false;
        bWantWrite = false;
    }
    if (StopRequested(eErr, sErr))
        return FailRead(eErr, sErr);
    if (m_hSocket == -1) {
        NerFail(eErr, sErr, kNerErrKindNetwork, u"socket has closed, please retry");
        return FailRead(eErr, sErr);
    }
    if (m_bTls) {
        if (!TlsRecv(pBuffer, size, count, bClosed, bWait, bWantRead, bWantWrite, eErr, sErr))
            return false;
        // A TLS read without data need not be the end, so it leaves here; below, a count of 0 is
        // taken for the end of the stream.
        if (bClosed || count == 0)
            return true;
    } else {
        ssize_t n;
        int err;
        m_bInBlockingCall.store(true);
        do {
            // MSG_DONTWAIT makes this one call return at once even on a blocking handle. A signal
            // repeats the call unless an abort has come.
            n = ::recv(m_hSocket, pBuffer, size, bWait ? 0 : MSG_DONTWAIT);
            err = errno;
        } while (n < 0 && err == EINTR && !m_bAborted.load());
        m_bInBlockingCall.store(false);
        if (Aborted("receiving data", eErr, sErr))
            return FailRead(eErr, sErr);
        if (n < 0) {
            if ((err == EAGAIN || err == EWOULDBLOCK) && !bWait) {
                bWantRead = true;
                return true;
            }
            // A blocking read that would block has waited out its time-out, or what was left
            // of the head's deadline.
            if (DeadlinePassed(eErr, sErr))
                return FailRead(eErr, sErr);
            const DWORD code = (err == EAGAIN || err == EWOULDBLOCK) && !m_bNonBlocking
                                   ? WSAETIMEDOUT
                                   : NerErrnoToWin32(err, NerErrnoObject::Socket);
            NerSocketErrorText(code, m_hSocket, "receiving data", GetPeerText(), eErr, sErr);
            return FailRead(eErr, sErr);
        }
        // recv also returns 0 for a size of 0, which would pass for the end of the stream below,
        // so callers must offer room.
        count = static_cast<uint32_t>(n);
    }
    if (count > 0) {
        // Taken before the count is added, since a total of 0 is what marks the first data; later
        // reads leave the time-out as it is.
        const bool first = m_nBytesReceived == 0;
        m_nBytesReceived += count;
        if (first && m_nFirstDataRecvTimeout != 0)
            ApplyRecvTimeout();
        return ByteReport(count, eErr, sErr);
    }
    // At the end of the stream the sink is asked once more, so a stop requested by now fails the
    // read instead of passing as a normal end.
    if (!ByteReport(0, eErr, sErr))
        return false;
    bClosed = true;
    return true;
}

// Unlike in Recv, a stop request fails here without closing the handle. Without bWaitAll only part
// may go out, with the count in pSent. The want flags are not cleared here, so callers pass them
// in as false.
bool NerSocket::Send(const void* pData, uint32_t length, bool bWaitAll, bool& bWantRead, bool& bWantWrite,
                     uint32_t* pSent, DWORD& eErr, CStringW& sErr) {
    if (length == 0)
        NerAssertReport(__FILE__, __LINE__, 0, u"len>0", 1);
    if (StopRequested(eErr, sErr))
        return false;
    if (m_bTls)
        return TlsSend(pData, length, bWaitAll, bWantRead, bWantWrite, pSent, eErr, sErr);
    return PlainSend(pData, length, bWaitAll, bWantWrite, pSent, eErr, sErr);
}

bool NerSocket::PlainSend(const void* pData, uint32_t length, bool bWaitAll, bool& bWantWrite,
                          uint32_t* pSent, DWORD& eErr, CStringW& sErr) {
    const auto* p = static_cast<const uint8_t*>(pData);
    uint32_t left = length;
    const int64_t started = NowMs();
    DWORD eRemembered = 0;
    CStringW sRemembered;
    auto fail = [&]() { return FailAfterRetries(eRemembered, sRemembered, eErr, sErr); };
    for (;;) {
        m_bInBlockingCall.store(true);
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // by default end the process.
        const ssize_t n = ::send(m_hSocket, p, left, MSG_NOSIGNAL);
        const int err = errno;
        m_bInBlockingCall.store(false);
        if (Aborted("sending data", eErr, sErr))
            return fail();
        if (n >= 0) {
            const uint32_t sent = static_cast<uint32_t>(n);
            if (sent > left) {
                NerAssertReport(__FILE__, __LINE__, 0, u"sent <= left", 1);
                sErr.Format(u"Written wrong number too many chars to socket: %d > %d", static_cast<int>(sent),
                            static_cast<int>(left));
                eErr = kNerErrKindBadData;
                return false;
            }
            m_nBytesSent += sent;
            if (!ByteReport(sent, eErr, sErr))
                return false;
            if (sent == left) {
                if (!bWaitAll && pSent != nullptr)
                    *pSent = length;
                return true;
            }
            // Here left still equals length, because only a bWaitAll call goes round with less:
            // 1000 bytes of which 600 were taken give pSent 600 and bWantWrite.
            if (!bWaitAll) {
                if (pSent != nullptr)
                    *pSent = length - left + sent;
                bWantWrite = true;
                return true;
            }
            p += sent;
            left -= sent;
            continue;
        }
        if (err == EINTR)
            continue;
        const bool wouldBlock = err == EAGAIN || err == EWOULDBLOCK;
        // On a blocking handle, EAGAIN is the send time-out having run out.
        const DWORD code =
            wouldBlock && !m_bNonBlocking ? WSAETIMEDOUT : NerErrnoToWin32(err, NerErrnoObject::Socket);
        NerSocketErrorText(code, m_hSocket, "sending data", GetPeerText(), eErr, sErr);
        sErr.AppendFormat(u": send-len=%d", static_cast<int>(left));
        if (wouldBlock && m_bNonBlocking) {
            if (!bWaitAll) {
                bWantWrite = true;
                if (pSent != nullptr)
                    *pSent = 0;
                return true;
            }
            // Retries stop a second short of the send time-out: with 30 seconds set and 4000 ms
            // gone, 29000 - 4000 = 25000 ms remain. Progress does not move started, so the limit
            // covers the whole call.
            const int64_t remainingMs =
                (static_cast<int64_t>(m_nSendTimeout) - 1) * 1000 - (NowMs() - started);
            if (remainingMs > 0) {
                eRemembered = eErr;
                sRemembered = sErr;
                // Waits for room instead of spinning; the bound is the send time-out's.
                WaitForHandle(false, true, static_cast<int>(remainingMs));
                continue;
            }
        }
        return fail();
    }
}

// --- buffered reading ----------------------------------------------------------------------------

bool NerSocket::RecvByte(uint8_t& byte, bool& bClosed, DWORD& eErr, CStringW& sErr) {
    bClosed = false;
    // Refills when the buffer is used up. Both indexes go to 0 before the read, so a failed or
    // closed read leaves an empty buffer and no old byte is handed out again.
    if (m_nRecvIndex >= m_recv_buf_len) {
        m_nRecvIndex = 0;
        m_recv_buf_len = 0;
        uint32_t count = 0;
        bool bWantRead = false, bWantWrite = false;
        if (!Recv(m_pRecvBuf, static_cast<uint32_t>(m_nRecvCapacity), count, bClosed, true, bWantRead,
                  bWantWrite, eErr, sErr))
            return false;
        if (bClosed)
            return true;
        m_recv_buf_len = count;
        if (count == 0) {
            bClosed = true;
            return true;
        }
    }
    byte = m_pRecvBuf[m_nRecvIndex++];
    return true;
}

uint32_t NerSocket::TakeBuffered(void* pBuffer, uint32_t size) {
    const uint32_t have = GetRecvBufferedCount() < size ? GetRecvBufferedCount() : size;
    if (have == 0)
        return 0;
    std::memcpy(pBuffer, m_pRecvBuf + m_nRecvIndex, have);
    m_nRecvIndex += have;
    return have;
}

// pBuffer needs room for length + 1 bytes, as a 0 follows the data. When the read breaks off, the
// 0 takes the place of the missing byte: after 3 of 10 bytes out[3] is 0 and nothing behind it is
// written.
bool NerSocket::RecvExact(void* pBuffer, uint32_t length, DWORD& eErr, CStringW& sErr) {
    auto* out = static_cast<uint8_t*>(pBuffer);
    for (uint32_t i = 0; i < length; ++i) {
        bool bClosed = false;
        if (!RecvByte(out[i], bClosed, eErr, sErr)) {
            out[i] = 0;
            return false;
        }
        if (bClosed) {
            out[i] = 0;
            sErr.Format(u"Premature EOF. Received %d bytes out of %d", static_cast<int>(i),
                        static_cast<int>(length));
            eErr = kNerErrKindNetwork;
            return false;
        }
    }
    out[length] = 0;
    return true;
}

// Drops the line feed and the carriage returns right before it: "250 OK\r\n" gives "250 OK". If
// the peer closes first, the result is true with bClosed set and the unfinished line returned, its
// carriage returns kept.
bool NerSocket::RecvLine(CStringA& line, bool& bClosed, DWORD& eErr, CStringW& sErr) {
    bClosed = false;
    char* p = line.GetBuffer(static_cast<int>(kMaxLine + 2));
    uint32_t n = 0;
    for (;;) {
        uint8_t byte = 0;
        bool closed = false;
        // The bytes in the buffer are taken without a call each, the last one through RecvByte.
        if (m_nRecvIndex < m_recv_buf_len) {
            byte = m_pRecvBuf[m_nRecvIndex++];
        } else if (!RecvByte(byte, closed, eErr, sErr)) {
            line.ReleaseBuffer(static_cast<int>(n));
            sErr.Insert(0, u"receiving line: ");
            return false;
        }
        if (closed) {
            line.ReleaseBuffer(static_cast<int>(n));
            bClosed = true;
            return true;
        }
        if (byte == '\n')
            break;
        // Tested after the line feed, so a line of exactly 32768 bytes before it still passes.
        // Carriage returns count towards the limit.
        if (n >= kMaxLine) {
            line.ReleaseBuffer(static_cast<int>(n));
            return NerFail(eErr, sErr, kNerErrKindBadData, u"line too long");
        }
        p[n++] = static_cast<char>(byte);
    }
    while (n > 0 && p[n - 1] == '\r')
        --n;
    line.ReleaseBuffer(static_cast<int>(n));
    return true;
}

// The peer's close is the success here. Bytes are appended to what text already holds, in blocks
// of up to 32768, and a failure keeps what has come.
bool NerSocket::RecvTillTheEnd(CStringA& text, DWORD& eErr, CStringW& sErr) {
    char block[32768];
    int gathered = 0;
    for (;;) {
        uint8_t byte = 0;
        bool closed = false;
        if (!RecvByte(byte, closed, eErr, sErr)) {
            text.Append(block, gathered);
            sErr.Insert(0, u"getting tail: ");
            return false;
        }
        if (closed) {
            text.Append(block, gathered);
            return true;
        }
        block[gathered++] = static_cast<char>(byte);
        if (gathered == static_cast<int>(sizeof block)) {
            text.Append(block, gathered);
            gathered = 0;
            if (text.GetLength() >= kMaxText) {
                sErr.Format(u"TillTheEnd too long: %d", text.GetLength());
                eErr = kNerErrKindGeneral;
                return false;
            }
        }
    }
}

bool NerSocket::RecvBody(int64_t length, CStringA& body, DWORD& eErr, CStringW& sErr) {
    // Tested before the cast to 32 bits, which could turn a negative or huge length into a
    // plausible one.
    if (length >= kMaxText || length < 0) {
        sErr.Format(u"chunk too long: %lld", static_cast<long long>(length));
        eErr = kNerErrKindGeneral;
        return false;
    }
    const uint32_t total = static_cast<uint32_t>(length);
    // The length is the peer's word: the buffer grows with the bytes that came, never to what
    // the peer announced before they are there. It starts at the size of an upload's block, so
    // that such a body is not moved as it grows.
    constexpr uint32_t kFirstRoom = 262144u;
    uint32_t room = total < kFirstRoom ? total : kFirstRoom;
    char* p = body.GetBuffer(static_cast<int>(room));
    if (p == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"receiving body: out of memory");
    uint32_t have = 0;
    while (have < total) {
        if (have == room) {
            // Doubles without passing total: a body of 600000 bytes gets 262144, then 524288, then
            // 600000. room is below total here, so the subtraction cannot wrap around.
            room = total - room < room ? total : room * 2;
            // The length is set first, so that the bytes received so far belong to the string when
            // it is enlarged. p is fetched again because the buffer may move.
            body.ReleaseBuffer(static_cast<int>(have));
            p = body.GetBuffer(static_cast<int>(room));
            if (p == nullptr)
                return NerFail(eErr, sErr, kNerErrKindGeneral, u"receiving body: out of memory");
        }
        const uint32_t gap = room - have;
        // Bytes an earlier line read left in the receive buffer come before those still in the
        // socket, so they are used up first.
        if (GetRecvBufferedCount() > 0) {
            const uint32_t take = GetRecvBufferedCount() < gap ? GetRecvBufferedCount() : gap;
            std::memcpy(p + have, m_pRecvBuf + m_nRecvIndex, take);
            m_nRecvIndex += take;
            have += take;
            continue;
        }
        // As much as the room takes in one call: a block arrives in a few reads, not in one
        // for each 32 KiB.
        const uint32_t want = gap;
        uint32_t count = 0;
        bool closed = false, bWantRead = false, bWantWrite = false;
        if (!Recv(p + have, want, count, closed, true, bWantRead, bWantWrite, eErr, sErr)) {
            body.ReleaseBuffer(static_cast<int>(have));
            sErr.Insert(0, u"receiving body: ");
            return false;
        }
        if (closed || count == 0) {
            body.ReleaseBuffer(static_cast<int>(have));
            return NerFail(eErr, sErr, kNerErrKindNetwork, u"socket closed while receiving message body");
        }
        have += count;
    }
    body.ReleaseBuffer(static_cast<int>(total));
    return true;
}

// Copies the next bytes without taking them from the socket; pBuffer needs size + 1 bytes for the
// closing 0. Bytes already in the receive buffer are not seen, so it belongs before buffered
// reads.
bool NerSocket::Peek(void* pBuffer, uint32_t size, DWORD& eErr, CStringW& sErr) {
    auto* out = static_cast<uint8_t*>(pBuffer);
    ssize_t previous = -1;
    for (;;) {
        m_bInBlockingCall.store(true);
        ssize_t n;
        int err;
        do {
            n = ::recv(m_hSocket, out, size, MSG_PEEK);
            err = errno;
        } while (n < 0 && err == EINTR && !m_bAborted.load());
        m_bInBlockingCall.store(false);
        if (Aborted("peeking data", eErr, sErr))
            return FailRead(eErr, sErr);
        if (n == 0) {
            NerFail(eErr, sErr, kNerErrKindNetwork, u"Connection closed");
            return FailRead(eErr, sErr);
        }
        if (n < 0) {
            if (DeadlinePassed(eErr, sErr))
                return FailRead(eErr, sErr);
            const DWORD code = (err == EAGAIN || err == EWOULDBLOCK) && !m_bNonBlocking
                                   ? WSAETIMEDOUT
                                   : NerErrnoToWin32(err, NerErrnoObject::Socket);
            NerSocketErrorText(code, m_hSocket, "peeking data", GetPeerText(), eErr, sErr);
            return FailRead(eErr, sErr);
        }
        if (static_cast<uint32_t>(n) >= size) {
            out[size] = 0;
            return true;
        }
        // Two looks in a row with the same count end the wait for more: with size 5 and 3 bytes
        // seen twice, out[3] to out[5] become 0 and the result is true.
        if (n == previous) {
            std::memset(out + n, 0, size - static_cast<uint32_t>(n) + 1);
            return true;
        }
        previous = n;
    }
}

// Looks at an unread byte without taking it; position counts from the first unread byte and may be
// at most the number buffered. If the byte is not there yet, one read without waiting is tried.
// pByte may be null when only its presence matters.
bool NerSocket::PeekRecvByte(uint32_t position, uint8_t* pByte, bool& bClosed, bool& bMayRead,
                             bool& bWantRead, bool& bWantWrite, DWORD& eErr, CStringW& sErr) {
    bWantRead = false;
    bWantWrite = false;
    bClosed = false;
    // Moves the unread bytes to the front, so that position indexes the buffer directly and the
    // free room lies in one piece at the end.
    if (m_nRecvIndex > 0) {
        std::memmove(m_pRecvBuf, m_pRecvBuf + m_nRecvIndex, m_recv_buf_len - m_nRecvIndex);
        m_recv_buf_len -= m_nRecvIndex;
        m_nRecvIndex = 0;
    }
    if (position > m_recv_buf_len)
        NerAssertReport(__FILE__, __LINE__, 0, u"ix <= m_recv_buf_len", 1);
    if (position < m_recv_buf_len) {
        if (pByte != nullptr)
            *pByte = m_pRecvBuf[position];
        return true;
    }
    if (position > m_recv_buf_len)
        return true;
    // bMayRead carries over between calls: a read that brought nothing clears it, and further
    // looks then ask for a wait instead of calling the socket again.
    if (!bMayRead) {
        bWantRead = true;
        return true;
    }
    // A full buffer is doubled first, since a read with no room would look like a close. realloc
    // leaves the old block valid when it fails, so m_pRecvBuf changes only on success.
    if (m_recv_buf_len == static_cast<uint32_t>(m_nRecvCapacity)) {
        const uint32_t grown = static_cast<uint32_t>(m_nRecvCapacity) * 2;
        void* p = grown <= kMaxRecvCapacity ? std::realloc(m_pRecvBuf, grown) : nullptr;
        if (p == nullptr) {
            sErr.Format(u"receive buffer would pass %d bytes", static_cast<int>(kMaxRecvCapacity));
            eErr = kNerErrKindBadData;
            return FailRead(eErr, sErr);
        }
        m_pRecvBuf = static_cast<uint8_t*>(p);
        m_nRecvCapacity = static_cast<int32_t>(grown);
    }
    uint32_t count = 0;
    if (!Recv(m_pRecvBuf + m_recv_buf_len, static_cast<uint32_t>(m_nRecvCapacity) - m_recv_buf_len, count,
              bClosed, false, bWantRead, bWantWrite, eErr, sErr))
        return false;
    if (bClosed)
        return true;
    bMayRead = count > 0;
    m_recv_buf_len += count;
    if (position >= m_recv_buf_len) {
        bWantRead = true;
        return true;
    }
    if (pByte != nullptr)
        *pByte = m_pRecvBuf[position];
    return true;
}

// --- buffered writing ----------------------------------------------------------------------------

namespace {

// The buffer grown to hold at least need bytes, doubling; false when it would pass the cap.
bool GrowSendBuffer(uint8_t*& pBuf, uint32_t& capacity, uint32_t need) {
    uint32_t grown = capacity > 0 ? capacity : 4096;
    // No doubling starts above half the cap, so it cannot carry grown past 268435456 or wrap it
    // around. From 4096, a need of 10000 gives 16384.
    while (grown < need && grown <= kMaxSendCapacity / 2)
        grown *= 2;
    if (grown < need)
        return false;
    void* p = std::realloc(pBuf, grown);
    if (p == nullptr)
        return false;
    pBuf = static_cast<uint8_t*>(p);
    capacity = grown;
    return true;
}

} // namespace

bool NerSocket::ReleaseHeld(DWORD& eErr, CStringW& sErr) {
    // The flag must go first, because Flush does nothing while sends are held.
    m_bHoldSends = false;
    return Flush(eErr, sErr);
}

void NerSocket::DropHeld() {
    m_bHoldSends = false;
    m_send_buf_ix = 0;
}

// Cuts the held bytes back to the first nOffset: with 500 held, an offset of 200 keeps the first
// 200. An offset at or past the end changes nothing.
void NerSocket::DropHeldFrom(uint32_t nOffset) {
    if (m_bHoldSends && nOffset < m_send_buf_ix)
        m_send_buf_ix = nOffset;
}

// Sends the first nCount held bytes and stays in hold mode. It calls Send itself, as Flush would
// do nothing, and moves the rest to the front, so offsets into the buffer noted earlier become
// nCount too high.
bool NerSocket::ReleaseHeldPrefix(uint32_t nCount, DWORD& eErr, CStringW& sErr) {
    if (!m_bHoldSends || m_bNonBlockingSend || nCount == 0)
        return true;
    if (nCount > m_send_buf_ix)
        nCount = m_send_buf_ix;
    bool bWantRead = false, bWantWrite = false;
    if (!Send(m_pSendBuf, nCount, true, bWantRead, bWantWrite, nullptr, eErr, sErr))
        return FailRead(eErr, sErr);
    std::memmove(m_pSendBuf, m_pSendBuf + nCount, m_send_buf_ix - nCount);
    m_send_buf_ix -= nCount;
    return true;
}

// poll cannot see bytes already taken from the socket, so the receive buffer and the TLS layer are
// asked first. True can also mean that a close or an error is waiting.
bool NerSocket::HasInputWaiting() {
    if (GetRecvBufferedCount() > 0)
        return true;
    if (HoldsTlsInput())
        return true;
    if (m_hSocket < 0)
        return false;
    pollfd one{m_hSocket, POLLIN, 0};
    return ::poll(&one, 1, 0) > 0;
}

bool NerSocket::SendByte(uint8_t byte, DWORD& eErr, CStringW& sErr) {
    if (m_bHoldSends && m_send_buf_ix >= m_nSendCapacity &&
        !GrowSendBuffer(m_pSendBuf, m_nSendCapacity, m_send_buf_ix + 1))
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"the held answers would pass the send buffer's bound");
    if (m_send_buf_ix >= m_nSendCapacity) {
        bool bWantRead = false, bWantWrite = false;
        if (m_bNonBlockingSend) {
            uint32_t sent = 0;
            if (!Send(m_pSendBuf, m_send_buf_ix, false, bWantRead, bWantWrite, &sent, eErr, sErr))
                return false;
            // Room for one byte is enough here, so a partial send just moves the rest up; when the
            // socket takes nothing, the buffer doubles instead.
            if (sent > 0) {
                std::memmove(m_pSendBuf, m_pSendBuf + sent, m_send_buf_ix - sent);
                m_send_buf_ix -= sent;
            } else {
                const uint32_t grown = m_nSendCapacity * 2;
                void* p = grown <= kMaxSendCapacity ? std::realloc(m_pSendBuf, grown) : nullptr;
                if (p == nullptr) {
                    sErr.Format(u"send buffer would pass %d bytes", static_cast<int>(kMaxSendCapacity));
                    eErr = kNerErrKindGeneral;
                    return false;
                }
                m_pSendBuf = static_cast<uint8_t*>(p);
                m_nSendCapacity = grown;
            }
        } else {
            if (!Send(m_pSendBuf, m_send_buf_ix, true, bWantRead, bWantWrite, nullptr, eErr, sErr))
                return false;
            m_send_buf_ix = 0;
        }
    }
    m_pSendBuf[m_send_buf_ix++] = byte;
    return true;
}

bool NerSocket::SendData(const void* pData, uint32_t length, DWORD& eErr, CStringW& sErr) {
    const auto* p = static_cast<const uint8_t*>(pData);
    if (m_bHoldSends) {
        // The first test keeps m_send_buf_ix + length from wrapping around in 32 bits; the sum is
        // formed only once it has passed.
        if (length > kMaxSendCapacity - m_send_buf_ix ||
            (m_send_buf_ix + length > m_nSendCapacity &&
             !GrowSendBuffer(m_pSendBuf, m_nSendCapacity, m_send_buf_ix + length)))
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"the held answers would pass the send buffer's bound");
        if (length > 0)
            std::memcpy(m_pSendBuf + m_send_buf_ix, p, length);
        m_send_buf_ix += length;
        return true;
    }
    if (m_bNonBlockingSend) {
        for (m_nNonBlockSendPos = 0; m_nNonBlockSendPos < length; ++m_nNonBlockSendPos)
            if (!SendByte(p[m_nNonBlockSendPos], eErr, sErr))
                return false;
        return true;
    }
    bool bWantRead = false, bWantWrite = false;
    // Buffered bytes are older and must go out first; the new data is then sent from the caller's
    // memory without passing through the buffer.
    if (m_send_buf_ix > 0) {
        if (!Send(m_pSendBuf, m_send_buf_ix, true, bWantRead, bWantWrite, nullptr, eErr, sErr))
            return false;
        m_send_buf_ix = 0;
    }
    for (uint32_t done = 0; done < length;) {
        // 1200000 bytes go out as 524288, 524288 and 151424, with a look for stop requests in Send
        // before each piece. A length of 0 sends nothing.
        const uint32_t piece = length - done < kSendPiece ? length - done : kSendPiece;
        if (!Send(p + done, piece, true, bWantRead, bWantWrite, nullptr, eErr, sErr))
            return false;
        done += piece;
    }
    return true;
}

bool NerSocket::SendString(const CStringA& text, DWORD& eErr, CStringW& sErr) {
    return SendData(text.GetString(), static_cast<uint32_t>(text.GetLength()), eErr, sErr);
}

// While sends are held the line just joins the buffer, as Flush then returns at once; otherwise it
// goes out together with what was buffered before.
bool NerSocket::SendLine(const CStringA& text, DWORD& eErr, CStringW& sErr) {
    CStringA line = text;
    line += "\r\n";
    return SendData(line.GetString(), static_cast<uint32_t>(line.GetLength()), eErr, sErr) &&
           Flush(eErr, sErr);
}

bool NerSocket::Flush(DWORD& eErr, CStringW& sErr) {
    if (m_send_buf_ix == 0 || m_bHoldSends)
        return true;
    bool bWantRead = false, bWantWrite = false;
    // One try is made, and the result is true even if bytes remain; NonBlockFlush is the call that
    // tells whether all are out.
    if (m_bNonBlockingSend) {
        uint32_t sent = 0;
        if (!Send(m_pSendBuf, m_send_buf_ix, false, bWantRead, bWantWrite, &sent, eErr, sErr))
            return FailRead(eErr, sErr);
        std::memmove(m_pSendBuf, m_pSendBuf + sent, m_send_buf_ix - sent);
        m_send_buf_ix -= sent;
        return true;
    }
    if (!Send(m_pSendBuf, m_send_buf_ix, true, bWantRead, bWantWrite, nullptr, eErr, sErr))
        return FailRead(eErr, sErr);
    m_send_buf_ix = 0;
    return true;
}

// Makes one try per call. bDone is set once the buffer is empty, also when there was nothing to
// send; true without it asks the caller to wait as the want flags say and call again.
bool NerSocket::NonBlockFlush(bool& bWantRead, bool& bWantWrite, bool& bDone, DWORD& eErr, CStringW& sErr) {
    bWantRead = false;
    bWantWrite = false;
    bDone = false;
    if (!m_bNonBlockingSend)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"NonBlockFlush does not supported in blocking mode");
    if (m_send_buf_ix > 0) {
        uint32_t sent = 0;
        if (!Send(m_pSendBuf, m_send_buf_ix, false, bWantRead, bWantWrite, &sent, eErr, sErr))
            return FailRead(eErr, sErr);
        std::memmove(m_pSendBuf, m_pSendBuf + sent, m_send_buf_ix - sent);
        m_send_buf_ix -= sent;
        if (m_send_buf_ix > 0)
            return true;
    }
    bDone = true;
    return true;
}

bool NerSocket::WaitReadWrite(bool bWantRead, bool bWantWrite, bool& bReadable, bool& bWritable, int hExtra,
                              DWORD& eErr, CStringW& sErr) {
    bReadable = false;
    bWritable = false;
    if (!bWantRead && !bWantWrite && hExtra < 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Wrong select with want read and want write both false");
    // A handle that is gone is never ready: the wait would go on until a stop.
    if (m_hSocket == -1)
        return NerSocketErrnoText(EBADF, "select on socket", GetPeerText(), eErr, sErr);
    for (;;) {
        pollfd p[2] = {
            {m_hSocket, static_cast<short>((bWantRead ? POLLIN : 0) | (bWantWrite ? POLLOUT : 0)), 0},
            {hExtra, POLLIN, 0}};
        m_bInBlockingCall.store(true);
        // The wait is cut into slices of 2 seconds, so that a stop request is noticed even when
        // nothing happens on the handles.
        const int n = ::poll(p, hExtra >= 0 ? 2 : 1, 2000);
        const int err = errno;
        m_bInBlockingCall.store(false);
        if (Aborted("select on socket", eErr, sErr))
            return false;
        if (n < 0) {
            if (err == EINTR || err == EAGAIN)
                continue;
            return NerSocketErrnoText(err, "select on socket", GetPeerText(), eErr, sErr);
        }
        if (n > 0) {
            // poll reports a descriptor that is not open in revents and not as a failure, and
            // would do so again at once, so the wait ends with an error.
            if (((p[0].revents | (hExtra >= 0 ? p[1].revents : 0)) & POLLNVAL) != 0)
                return NerSocketErrnoText(EBADF, "select on socket", GetPeerText(), eErr, sErr);
            // A ready hExtra returns true with both flags false, which tells the caller that the
            // other handle ended the wait.
            if (hExtra >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                return true;
            // An error or a hang-up counts as ready: the next call reports it.
            const short ready = p[0].revents;
            bReadable = bWantRead && (ready & (POLLIN | POLLHUP | POLLERR)) != 0;
            bWritable = bWantWrite && (ready & (POLLOUT | POLLHUP | POLLERR)) != 0;
            if (bReadable || bWritable)
                return true;
            continue;
        }
        if (StopRequested(eErr, sErr))
            return false;
    }
}

} // namespace NER
