// Response bodies after their head: the streaming reader behind every download (a known length,
// until the server closes, or chunked, in as many calls as the caller likes), the chunk
// readers, and the look at a multiplexed connection that tells, without taking anything,
// whether a whole response has arrived.
//
// Chunked bodies: a chunk-size line is at most 16 hexadecimal digits followed by the end of the
// line, a space or a tab (no extensions); the data is followed by an empty line; the last chunk
// (size 0) by an empty line too (no trailer fields). Anything else fails with kind 9; a server
// that closes inside a body fails with kind 4, so a cut body is never taken as whole.
//
// Threads: the connection's or socket's one thread.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CNerInternetHandle;
class NerHttpConnection;
class NerHttpTxn;
class NerSocket;
struct NerHttpPeekState;

// The next bytes of the transaction's body into the buffer: count below size means the body
// ended. A body already done gives count 0. Large pieces are read straight into the buffer: one
// that starts on a 64-byte line (a page is best) is filled by the kernel several times faster
// on some processors than one that does not.
bool NerHttpRecvBodyBuf(NerHttpConnection& conn, CNerInternetHandle* pRequest, NerHttpTxn& txn, void* pBuffer,
                        uint32_t size, uint32_t& count, DWORD& eErr, CStringW& sErr);
// One chunk's data into the text (empty for the last chunk, whose closing line is read too).
bool NerHttpRecvChunk(NerSocket& sock, CStringA& sChunk, DWORD& eErr, CStringW& sErr);
// The size at the start of a chunk-size line.
bool NerHttpParseChunkSize(const CStringA& sLine, uint64_t& nSize, DWORD& eErr, CStringW& sErr);
// True with a want flag: not all there yet; true with the state's m_bComplete: head and body
// are in the receive buffer. Chunked bodies and bodies of unknown length are not looked at.
bool NerHttpPeekBody(NerSocket& sock, bool& bMayRead, NerHttpPeekState& state, bool& bWantRead,
                     bool& bWantWrite, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::NerHttpParseChunkSize;
using NER::NerHttpPeekBody;
using NER::NerHttpRecvBodyBuf;
using NER::NerHttpRecvChunk;
