// KrBodyDigests: the MD5 of whole request bodies worked out on a few threads the process shares,
// so that the digest a body travels with is never the one thing its sender or receiver waits
// for: a sender hashes the next blocks of an upload while the earlier ones are on the wire, a
// receiver checks a block's digest while it takes in the next one.
//
// KrStartBodyDigest hands a body over (shared, not copied) and returns at once; the digest is
// the lower-case hexadecimal text the "x-ner-content-md5" header carries. Bodies of one length
// are hashed eight at a time in the lanes of one thread (NerMd5Lanes), which costs about what
// one of them costs alone: a thread takes them once eight wait, and whoever waits for a digest
// no thread has taken hashes it, with those of its length waiting beside it, on its own
// thread. A caller bounds how many of its bodies wait; the queue itself has no bound.
//
// Threads: any thread may start a digest and wait for it; one digest may be waited for by
// several threads. The threads start with the first digest and end with the process.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "portable/base/ner-string.h"

namespace NER {

class KrBodyDigest {
public:
    explicit KrBodyDigest(const CStringA& sBody) : m_sBody(sBody), m_nLength(sBody.GetLength()) {}
    KrBodyDigest(const KrBodyDigest&) = delete;
    KrBodyDigest& operator=(const KrBodyDigest&) = delete;

    // The digest, once a thread has worked it out.
    CStringA Wait();
    bool Ready();
    int Length() const { return m_nLength; }
    // The pool's side: the bodies (of one length) hashed side by side, each let go and its
    // waiters woken.
    static void WorkLanes(const std::vector<std::shared_ptr<KrBodyDigest>>& batch);

private:
    void Finish(const CStringA& sHex);
    CStringA m_sBody;
    const int m_nLength;
    std::mutex m_lock;
    std::condition_variable m_done;
    CStringA m_sHex;
    bool m_bDone = false;
};

std::shared_ptr<KrBodyDigest> KrStartBodyDigest(const CStringA& sBody);

// Called on a digest thread before each set of bodies it hashes; null removes it.
void KrSetBodyDigestThreadHookForTesting(void (*pfnHook)());

// Bodies from this length on are worth a thread's hand-over; shorter ones are hashed in place.
constexpr int kKrBodyDigestAheadMin = 64 * 1024;

} // namespace NER

using NER::kKrBodyDigestAheadMin;
using NER::KrBodyDigest;
using NER::KrSetBodyDigestThreadHookForTesting;
using NER::KrStartBodyDigest;
