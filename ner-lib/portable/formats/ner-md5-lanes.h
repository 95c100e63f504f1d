// NerMd5Lanes: the MD5 of up to eight messages of one length at once, each in a lane of the
// processor's 256-bit vectors. MD5 walks a message strictly block after block, so one message
// cannot go faster than one core's scalar rate; eight independent ones (the blocks of an upload,
// each sent with a digest of its own) share the instructions and cost about what one does.
//
// One message, and every message where the processor has no AVX2, is hashed alone in plain
// words; where it has AVX-512VL the same lanes take fewer instructions. The digests are the same
// every way. The code is all here: a thread that hashes with it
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
// The widest instructions the lanes use here: 0 plain words, 1 AVX2, 2 AVX-512VL.
int NerMd5LanesWidest();
// Tests hash with at most the instructions of nWidest (as NerMd5LanesWidest), to check each
// kind on a processor that has the wider ones; 2 gives back the widest there is.
void NerMd5LanesLimitForTesting(int nWidest);

} // namespace NER

using NER::kNerMd5Lanes;
using NER::NerMd5Lanes;
using NER::NerMd5LanesLimitForTesting;
using NER::NerMd5LanesSideBySide;
using NER::NerMd5LanesWidest;
