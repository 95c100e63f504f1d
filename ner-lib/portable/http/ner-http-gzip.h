// Gzip-encoded response bodies: a body read into memory whose Content-Encoding is gzip is
// inflated in place. The inflated text is bounded by the in-memory body limit, since a few
// kilobytes of gzip can inflate to gigabytes.
//
// Threads: works on the caller's transaction only.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class NerHttpTxn;

// True, and the body left alone, unless the response's Content-Encoding is gzip (any letter
// case). Failures leave the body untouched: "gzip inflate init failed" or "gzip inflate
// failed" (kind 9), "Cannot unzip response body: too large" past the limit (kind 6).
bool NerHttpDecodeGzipBody(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::NerHttpDecodeGzipBody;
