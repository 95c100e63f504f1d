// The multiplexing mode of the own protocol's file system: the caller moves a pending request
// out and the awaited reply in without ever blocking on the connection, while it watches one
// other socket of its own (a relay does this with the connection of its far side).
//
// MultiplexingOff switches the mode on (the names read inverted; callers know them so): the
// socket buffers what the request halves write instead of blocking, keeps a send buffer of the
// system's least size with no-delay, so that a send reports at once when the peer takes no
// more, and its handle becomes non-blocking. Nothing switches back. MultiplexingOn then does one
// round: it flushes what it can, looks at the reply without taking it (the peek of
// portable/http), and waits in slices with the stop check until one of the asked things is done
// or the other socket has something to read. A whole reply stays in the socket's buffer for the
// reply half, which then reads it without touching the handle.
#include "krfilesys/krtp/KrspFileSys.h"
#include "portable/http/ner-http-body.h"
#include "portable/http/ner-http-head.h"
#include "portable/system/ner-error.h"

namespace NER {

namespace {

bool Prefixed(const char16_t* prefix, CStringW& sErr) {
    sErr.Insert(0, prefix);
    return false;
}

// One look at the reply: complete, or the direction the socket must become ready in.
struct Peek {
    NerHttpPeekState state;
    bool waitsForWrite = false;

    bool Look(NerSocket& sock, bool& bComplete, DWORD& eErr, CStringW& sErr) {
        bComplete = false;
        bool mayRead = true, wantRead = false, wantWrite = false;
        if (!NerHttpPeekBody(sock, mayRead, state, wantRead, wantWrite, eErr, sErr))
            return Prefixed(u"Cannot select: ", sErr);
        bComplete = !wantRead && !wantWrite;
        waitsForWrite = wantWrite;
        return true;
    }
};

} // namespace

bool KrspFileSys::MultiplexingOff(DWORD& eErr, CStringW& sErr) {
    NerSocket& sock = m_connection.m_sock;
    sock.m_bNonBlockingSend = true;
    return sock.SetSendBufferAndNoDelay(1, true, eErr, sErr) && sock.SetBlocking(false, eErr, sErr);
}

bool KrspFileSys::MultiplexingOn(bool bSend, bool bReceive, bool& bSent, bool& bReceived, NerSocket* pOther,
                                 int, DWORD& eErr, CStringW& sErr) {
    bSent = false;
    bReceived = false;
    NerSocket& sock = m_connection.m_sock;
    Peek peek;
    bool wantWrite = bSend;
    bool wantRead = bReceive;
    if (!sock.m_bNonBlockingSend)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"cannot multiplexing: socket should be in non blocking mode");
    int size = 0;
    if (!sock.GetSendBufferSize(size, eErr, sErr))
        return false;
    if (size != 1 && !sock.SetSendBufferAndNoDelay(1, true, eErr, sErr))
        return false;

    // A failed look leaves bReceived false, a whole reply sets it: either ends the round.
    if (bReceive) {
        if (!peek.Look(sock, bReceived, eErr, sErr) || bReceived)
            return bReceived;
    }
    const int hOther = pOther != nullptr ? pOther->GetHandle() : -1;
    bool flushWantsRead = false;
    for (;;) {
        // While a TLS write waits for the peer's data, a writable socket is no news: asking for
        // it would only spin.
        if (flushWantsRead)
            wantRead = true;
        else if (!sock.IsSendBufferEmpty() || bSend)
            wantWrite = true;
        if (bReceive) {
            // A TLS session can need to write before it can go on reading.
            if (peek.waitsForWrite)
                wantWrite = true;
            else
                wantRead = true;
        }
        bool readable = false, writable = false;
        if (!sock.WaitReadWrite(wantRead, wantWrite, readable, writable, hOther, eErr, sErr))
            return Prefixed(u"Cannot select: ", sErr);
        if (!readable && !writable)
            return true; // the other socket has something to read
        wantRead = false;
        wantWrite = false;

        if (bReceive && (peek.waitsForWrite ? writable : readable)) {
            if (!peek.Look(sock, bReceived, eErr, sErr) || bReceived)
                return bReceived;
        }
        if (!((writable && !flushWantsRead) || (readable && flushWantsRead)))
            continue;
        bool flushRead = false, flushWrite = false, done = false;
        if (!sock.NonBlockFlush(flushRead, flushWrite, done, eErr, sErr))
            return Prefixed(u"Cannot NonBlockFlush: ", sErr);
        if (done) {
            if (bSend) {
                bSent = true;
                return true;
            }
            if (bReceive)
                wantRead = true;
        }
        if (flushRead) {
            wantRead = true;
            flushWantsRead = true;
        } else if (flushWrite) {
            wantWrite = true;
            flushWantsRead = false;
        }
    }
}

} // namespace NER
