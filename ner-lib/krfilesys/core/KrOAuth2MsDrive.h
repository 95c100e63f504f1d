// The Microsoft sign-in's local callback connections: KrOAuth2MsDriveServer serves the browser's
// requests on one accepted connection of the callback listener (port 12339). The sign-in's own
// code decides on each request (ProcessRedirect: the redirect with the code or an error, the
// service chooser and its pages); what it does not answer itself gets the short page that ends
// the sign-in, whose message is also the outcome the waiting sign-in reads.
//
// The outcome: the sign-in empties it before it starts the listener, waits until
// KrOAuth2Answered, clears it and reads KrOAuth2OutcomeText. The text is published before the
// flag, so a waiter that sees the flag reads the text of the same answer.
//
// Threads: one thread per accepted connection, the sign-in waiting on its own; the outcome is
// guarded and may be read and written from any thread.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/net/ner-socket-server.h"
#include "platform/types.h"

namespace NER {

class NerServerTxn;

// Empties the outcome text and clears the answered flag.
void KrOAuth2ClearOutcome();
// Whether a callback page has been sent since the last clear.
bool KrOAuth2Answered();
// The page's message (UTF-8): the granted text, or "OAuth2 Error: " and the error.
CStringA KrOAuth2OutcomeText();

class KrOAuth2MsDriveServer : public NerConnectServer {
public:
    using NerConnectServer::NerConnectServer;

    // Serves requests until the browser closes the connection or a stop is requested (true), or
    // a request cannot be read or a reply of the sign-in's own cannot be sent (false).
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override;

    // Decides on one request: true when it was handled, with bReplyWritten set when the reply
    // (status, headers, body) is in txn already; false with sErr when the service reported an
    // error, the request cannot be read or the token exchange failed.
    virtual bool ProcessRedirect(NerServerTxn& txn, bool& bReplyWritten, CStringW& sErr) = 0;
};

} // namespace NER

using NER::KrOAuth2Answered;
using NER::KrOAuth2ClearOutcome;
using NER::KrOAuth2MsDriveServer;
using NER::KrOAuth2OutcomeText;
