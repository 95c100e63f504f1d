// NerMd5Lanes: the MD5 of up to eight messages of one length at once, each in a lane of the
// processor's 256-bit vectors. MD5 walks a message strictly block after block, so one message
// cannot go faster than one core's scalar rate; eight independent ones (the blocks of an upload,
// each sent with a digest of its own) share the instructions and cost about what one does.
//
// One message, and every message where the processor has no AVX2, is hashed alone in plain
// words; the digests are the same either way. The code is all here: a thread that hashes with it
// takes no per-thread state from the crypto library, which such a thread would have to give
// back before it ends.
//
// Threads: no state; any thread may call it.
#pragma once

#include <cstddef>

#include "portable/formats/ner-crypt.h"

namespace NER {

constexpr int kNerMd5Lanes = 8;

// The digests of nCount (1 to kNerMd5Lanes) messages of nLength bytes each into digests[0..).
void NerMd5Lanes(const BYTE* const* messages, size_t nLength, int nCount, NerMd5Digest* digests);
// Whether the lanes run side by side here (AVX2), rather than one after the other.
bool NerMd5LanesSideBySide();

} // namespace NER

using NER::kNerMd5Lanes;
using NER::NerMd5Lanes;
using NER::NerMd5LanesSideBySide;
