// Gzip-encoded response bodies: a body read into memory whose Content-Encoding is gzip is
// inflated in place. The inflated text is bounded by the in-memory body limit, since a few
// kilobytes of gzip can inflate to gigabytes.
//
// Threads: works on the caller's transaction only.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class NerHttpTxn;

// True, and the body left alone, unless the response's Content-Encoding is gzip (any letter
// case). Failures leave the body untouched: "gzip inflate init failed" or "gzip inflate
// failed" (kind 9), "Cannot unzip response body: too large" past the limit (kind 6).
bool NerHttpDecodeGzipBody(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);

// Whether a response's body is gzip-encoded.
bool NerHttpIsGzipBody(const NerHttpTxn& txn);

// A gzip stream inflated piece by piece as it arrives, into one text bounded by the in-memory
// body limit; what follows the end of the first gzip member is ignored, as the whole-body
// decoder ignores it. The failures and texts are those of NerHttpDecodeGzipBody.
class NerHttpGzipInflater {
public:
    NerHttpGzipInflater();
    ~NerHttpGzipInflater();
    NerHttpGzipInflater(const NerHttpGzipInflater&) = delete;
    NerHttpGzipInflater& operator=(const NerHttpGzipInflater&) = delete;

    // nRoomHint: the room the inflated text is given first (it doubles when full).
    bool Start(int64_t nRoomHint, DWORD& eErr, CStringW& sErr);
    bool Feed(const char* pData, int64_t nData, DWORD& eErr, CStringW& sErr);
    // The inflated text, once the stream ended; "gzip inflate failed" when it was cut.
    bool Finish(CStringA& sOut, DWORD& eErr, CStringW& sErr);

private:
    struct State;
    State* m_pState;
};

} // namespace NER

using NER::NerHttpDecodeGzipBody;
using NER::NerHttpGzipInflater;
using NER::NerHttpIsGzipBody;
