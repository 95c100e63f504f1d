// What a worker of the server calls on a request record (NerServerTxn) between reading the
// request and after answering it: answers with a status, its text and header lines; the small
// "Server says" page; a streamed response body and its end; the rest of a request body read
// piece by piece; the copies of one record's request or response into another, with which the
// relay passes a message on unchanged; and the start's error line.
//
// Every text that goes into a head is made head-safe (CR and LF become "_", NUL is dropped) by
// the record's SendResponse; every text that goes into a page is HTML-escaped.
//
// The error kind of an answer follows from its status (0 for 200 to 399, 10 for 507, 6
// otherwise) unless the call takes the kind of the failure it reports.
//
// Threads: a record belongs to the one worker thread that serves its connection; nothing here
// locks. NerServerErrMsg runs on the program's main thread.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/formats/ner-html.h"
#include "portable/net/ner-server-txn.h"
#include "platform/types.h"

namespace NER {

class NerSocket;

// Body pieces of ReceiveBodyTail: at most this many bytes, or one chunk.
constexpr int kNerServerBodyTailPiece = 32768;

// 0 for 200 to 399, 10 for 507, 6 for every other status.
DWORD NerServerErrKindOfStatus(int32_t status);

// The status, the caller's current error kind (0: none) and the text; then the response.
bool NerServerSendStatus(NerServerTxn& txn, int32_t status, const CStringW& text, NerSocket& sock,
                         DWORD& eErr, CStringW& sErr);
// The status with its kind, the text, and the header lines in place of the record's.
bool NerServerSendResponse(NerServerTxn& txn, int32_t status, const CStringW& text, const CStringA& headers,
                           NerSocket& sock, DWORD& eErr, CStringW& sErr);
// As NerServerSendResponse with a body held in memory.
bool NerServerSendResponseWithBody(NerServerTxn& txn, int32_t status, const CStringA& text,
                                   const CStringA& headers, const CStringA& body, NerSocket& sock,
                                   DWORD& eErr, CStringW& sErr);
// The status with its kind, the message as status text (and so as "reason") and the page
// "<html><h2>Server says: <message></h2></html>" with the message HTML-escaped.
bool NerSendServerSaysPage(NerServerTxn& txn, int32_t status, const CStringW& message, NerSocket& sock,
                           DWORD& eErr, CStringW& sErr);

// After a head sent with body mode 2: the bytes as one chunk when the length is chunked (-2),
// else as they are. A chunk of 0 bytes ends the body on the wire.
bool NerServerWriteResponseData(NerServerTxn& txn, const void* pData, int32_t count, NerSocket& sock,
                                DWORD& eErr, CStringW& sErr);
// The last chunk when chunked, then the flush.
bool NerServerFinishResponseBody(NerServerTxn& txn, NerSocket& sock, DWORD& eErr, CStringW& sErr);

// The next piece of a request body that the request read left on the connection: one chunk of
// a chunked body, or at most kNerServerBodyTailPiece bytes; empty once the body is complete
// (m_bBodyRead). A body that ends with the connection is complete at the close; a
// Content-Length body cut short is kind 9 with the bytes it got in the piece. A request that
// still waits for "100 Continue" gets it first.
bool NerServerReceiveBodyTail(NerServerTxn& txn, NerSocket& sock, CStringA& piece, DWORD& eErr,
                              CStringW& sErr);

// The request half of the source into the record: method, URI, peer address, headers, the
// body held in memory, the user agent, session and sequence number.
void NerServerCopyRecvBody(NerServerTxn& dst, const NerServerTxn& src);
// The same, the headers moved rather than copied: the source is left with its "user" header
// alone, which its answer's dump and the access log name.
void NerServerTakeRecvBody(NerServerTxn& dst, NerServerTxn& src);
// The request received in the source as this record's response: its body (mode and length)
// and its headers but "expect", "x-forwarded-for", "cookie" and "set-cookie", then its cookies
// as "Set-Cookie" lines.
void NerServerCopyForForwarding(NerServerTxn& dst, const NerServerTxn& src);
// The response half of the source into the record.
void NerServerCopySendBody(NerServerTxn& dst, const NerServerTxn& src);

// The server's name in NerServerErrMsg's lines; the entry sets it.
void NerServerSetDisplayName(const CStringW& name);
// "!!! NerServerErrMsg: <name>: <message>" to the program log, "<name>: <message>" to stderr.
void NerServerErrMsg(const CStringW& message);

} // namespace NER

using NER::kNerServerBodyTailPiece;
using NER::NerSendServerSaysPage;
using NER::NerServerCopyForForwarding;
using NER::NerServerCopyRecvBody;
using NER::NerServerCopySendBody;
using NER::NerServerErrKindOfStatus;
using NER::NerServerErrMsg;
using NER::NerServerFinishResponseBody;
using NER::NerServerReceiveBodyTail;
using NER::NerServerSendResponse;
using NER::NerServerSendResponseWithBody;
using NER::NerServerSendStatus;
using NER::NerServerSetDisplayName;
using NER::NerServerTakeRecvBody;
using NER::NerServerWriteResponseData;
