#include "portable/net/ner-select2.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "portable/net/ner-socket-util.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"

namespace NER {

namespace {

bool SocketFailed(const NerSocket& socket, const char* op, DWORD& eErr, CStringW& sErr) {
    return NerSocketReportPendingError(socket, op, CStringW(u"select error"), eErr, sErr);
}

// One direction: the buffer of bytes read from `from` and not yet written to `to`, which are
// those from `start` to `fill`. A partial write only moves `start`: the bytes are not moved
// down after every write, only when a read needs the room.
struct Direction {
    std::vector<char> buffer = std::vector<char>(kSelect2BufferSize);
    uint32_t start = 0;
    uint32_t fill = 0;
    uint32_t Held() const { return fill - start; }
    bool fromEnded = false; // `from` sent its end: nothing more to read
    bool toShut = false;    // the end has been passed on: `to`'s write side is shut down
    bool wantRead = false;  // the TLS layer of `from` asked for readability or writability
    bool wantWrite = false;
    bool Done() const { return toShut; }
};

bool Fail(const char* prefix, CStringW& sErr) {
    sErr = CStringW(prefix) + sErr;
    return false;
}

// Reads what `from` has into the free room; an end is noted, not returned.
bool Pull(NerSocket& from, Direction& d, bool& moved, DWORD& eErr, CStringW& sErr) {
    if (d.fill == kSelect2BufferSize && d.start > 0) {
        std::memmove(d.buffer.data(), d.buffer.data() + d.start, d.Held());
        d.fill -= d.start;
        d.start = 0;
    }
    uint32_t count = 0;
    bool closed = false, wantRead = false, wantWrite = false;
    if (!from.Recv(d.buffer.data() + d.fill, kSelect2BufferSize - d.fill, count, closed, false, wantRead,
                   wantWrite, eErr, sErr))
        return false;
    d.fill += count;
    moved = moved || count > 0 || closed;
    if (closed)
        d.fromEnded = true;
    if (wantWrite)
        d.wantWrite = true;
    return true;
}

// Writes what the buffer holds, keeping the rest in order at the front.
bool Push(NerSocket& to, Direction& d, bool& moved, bool& toWantRead, DWORD& eErr, CStringW& sErr) {
    uint32_t sent = 0;
    bool wantRead = false, wantWrite = false;
    if (!to.Send(d.buffer.data() + d.start, d.Held(), false, wantRead, wantWrite, &sent, eErr, sErr))
        return false;
    if (sent > d.Held())
        sent = d.Held();
    if (sent > 0) {
        d.start += sent;
        if (d.start == d.fill)
            d.start = d.fill = 0;
        moved = true;
    }
    if (wantRead)
        toWantRead = true;
    return true;
}

// Once the source ended and its bytes are all out, the destination learns of the end.
void PassEnd(NerSocket& to, Direction& d) {
    if (d.fromEnded && d.Held() == 0 && !d.toShut) {
        ::shutdown(to.GetHandle(), SHUT_WR);
        d.toShut = true;
    }
}

} // namespace

bool Select2ReadWrite(NerSocket& client, NerSocket& server, const std::atomic<bool>* pStopA,
                      const std::atomic<bool>* pStopB, std::atomic<int64_t>* pLastActivity,
                      ICopyProgress* pStop, DWORD& eErr, CStringW& sErr) {
    Direction up;   // client to server
    Direction down; // server to client
    client.SetTimeouts(kSelect2IdleSeconds, kSelect2IdleSeconds);
    if (!client.SetBlocking(false, eErr, sErr))
        return Fail("Cannot unblock Client socket: ", sErr);
    server.SetTimeouts(kSelect2IdleSeconds, kSelect2IdleSeconds);
    if (!server.SetBlocking(false, eErr, sErr))
        return Fail("Cannot unblock Server socket: ", sErr);

    // Idle is a span of time without a byte moved, not a count of waits: a wait can end at
    // once with nothing to do, and a pump that counted those would end a live tunnel early,
    // dropping what it holds while the tunnel looks as if it ended well.
    auto lastMoved = std::chrono::steady_clock::now();
    for (;;) {
        NerSocketPairReadiness wanted, found;
        wanted.m_bFirstRead = !up.fromEnded && up.Held() < kSelect2BufferSize;
        wanted.m_bSecondWrite = up.Held() > 0;
        wanted.m_bSecondRead = !down.fromEnded && down.Held() < kSelect2BufferSize;
        wanted.m_bFirstWrite = down.Held() > 0;
        // The TLS wants of the last cycle: up holds the client socket's, down the server's.
        const bool clientWantsRead = up.wantRead, clientWantsWrite = up.wantWrite;
        const bool serverWantsRead = down.wantRead, serverWantsWrite = down.wantWrite;
        wanted.m_bFirstRead = wanted.m_bFirstRead || clientWantsRead;
        wanted.m_bFirstWrite = wanted.m_bFirstWrite || clientWantsWrite;
        wanted.m_bSecondRead = wanted.m_bSecondRead || serverWantsRead;
        wanted.m_bSecondWrite = wanted.m_bSecondWrite || serverWantsWrite;
        if (!NerSelectTwoSockets(client, server, wanted, 1, found, pStop, eErr, sErr))
            return Fail("Select2ReadWrite: ", sErr);
        if (pLastActivity != nullptr)
            pLastActivity->store(static_cast<int64_t>(::time(nullptr)));
        if (pStopA != nullptr && pStopA->load())
            return !Fail("Stop1: ", sErr);
        DWORD eStop = 0;
        CStringW sStop;
        if ((pStopB != nullptr && pStopB->load()) || pStop->CheckStop(eStop, sStop))
            return !Fail("Stop2: ", sErr);
        up.wantRead = up.wantWrite = down.wantRead = down.wantWrite = false;

        bool moved = false;
        bool clientTlsWantRead = false, serverTlsWantRead = false;
        if (found.m_bFirstRead && !up.fromEnded && up.Held() < kSelect2BufferSize &&
            !Pull(client, up, moved, eErr, sErr))
            return Fail("ClientPipe Receive: ", sErr);
        if (found.m_bSecondRead && !down.fromEnded && down.Held() < kSelect2BufferSize &&
            !Pull(server, down, moved, eErr, sErr))
            return Fail("ServerPipe Receive: ", sErr);
        // A receive's want-write names the socket read from; keep it with that socket.
        const bool clientWantWrite = up.wantWrite, serverWantWrite = down.wantWrite;
        up.wantWrite = down.wantWrite = false;
        if (found.m_bSecondWrite && up.Held() > 0 && !Push(server, up, moved, serverTlsWantRead, eErr, sErr))
            return Fail("ServerPipe Send: ", sErr);
        if (found.m_bFirstWrite && down.Held() > 0 &&
            !Push(client, down, moved, clientTlsWantRead, eErr, sErr))
            return Fail("ClientPipe Send: ", sErr);
        // Record the wants per socket for the next wait: up holds the client's, down the server's.
        up.wantRead = clientTlsWantRead;
        up.wantWrite = clientWantWrite;
        down.wantRead = serverTlsWantRead;
        down.wantWrite = serverWantWrite;

        PassEnd(server, up);
        PassEnd(client, down);
        if (up.Done() && down.Done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (moved)
            lastMoved = now;
        else if (now - lastMoved > std::chrono::seconds(kSelect2IdleSeconds))
            return true;
    }
}

bool NerSocketReportPendingError(const NerSocket& socket, const char* op, const CStringW& detail, DWORD& eErr,
                                 CStringW& sErr) {
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(socket.GetHandle(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
        return NerSocketErrnoText(errno, op, detail, eErr, sErr);
    if (pending == 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Unknown socket error");
    return NerSocketErrnoText(pending, op, detail, eErr, sErr);
}

bool NerSelectTwoSockets(NerSocket& first, NerSocket& second, const NerSocketPairReadiness& wanted,
                         int32_t timeoutSeconds, NerSocketPairReadiness& found, ICopyProgress* pProgress,
                         DWORD& eErr, CStringW& sErr) {
    found = NerSocketPairReadiness();
    if (!first.IsConnected())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot select: socket_client is not connected");
    if (!second.IsConnected())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot select: socket_server is not connected");
    // What a socket holds already is invisible to poll: a tunnel that waited for it would hang
    // with the bytes in hand. Each socket is looked at on its own.
    auto holds = [](const NerSocket& socket) {
        return socket.GetRecvBufferedCount() > 0 || socket.HoldsTlsInput();
    };
    found.m_bFirstRead = wanted.m_bFirstRead && holds(first);
    found.m_bSecondRead = wanted.m_bSecondRead && holds(second);
    if (found.m_bFirstRead || found.m_bSecondRead)
        return true;

    pollfd fds[2] = {};
    fds[0].events =
        static_cast<short>((wanted.m_bFirstRead ? POLLIN : 0) | (wanted.m_bFirstWrite ? POLLOUT : 0));
    fds[1].events =
        static_cast<short>((wanted.m_bSecondRead ? POLLIN : 0) | (wanted.m_bSecondWrite ? POLLOUT : 0));
    // A socket nothing is wanted from stays out of the wait: one whose both directions have
    // ended reports a hang-up whatever is asked, and the wait would end at once each time
    // (while its unread bytes wait for room on the other side).
    fds[0].fd = fds[0].events != 0 ? first.GetHandle() : -1;
    fds[1].fd = fds[1].events != 0 ? second.GetHandle() : -1;
    // The wait goes in slices of a second, so that a stop of the server is seen within one.
    int32_t left = timeoutSeconds > 0 ? timeoutSeconds : 0;
    int rc = 0;
    for (;;) {
        const int slice = left > 1 ? 1 : left;
        rc = ::poll(fds, 2, slice * 1000);
        if (rc < 0 && errno == EINTR)
            rc = 0;
        if (pProgress != nullptr && pProgress->CheckStop(eErr, sErr))
            return false;
        if (rc != 0 || left <= 1)
            break;
        left -= slice;
    }
    if (rc < 0)
        return NerSocketErrnoText(errno, "select error", CStringW(u"selecting"), eErr, sErr);
    if (rc == 0)
        return true;
    if (fds[0].revents & (POLLERR | POLLNVAL))
        return SocketFailed(first, "Select2ReadWrite socket_client error", eErr, sErr);
    if (fds[1].revents & (POLLERR | POLLNVAL))
        return SocketFailed(second, "Select2ReadWrite socket_server error", eErr, sErr);
    // A peer that closed makes its socket readable: the copy loop reads the end there.
    found.m_bFirstRead = wanted.m_bFirstRead && (fds[0].revents & (POLLIN | POLLHUP)) != 0;
    found.m_bFirstWrite = wanted.m_bFirstWrite && (fds[0].revents & POLLOUT) != 0;
    found.m_bSecondRead = wanted.m_bSecondRead && (fds[1].revents & (POLLIN | POLLHUP)) != 0;
    found.m_bSecondWrite = wanted.m_bSecondWrite && (fds[1].revents & POLLOUT) != 0;
    return true;
}

} // namespace NER
