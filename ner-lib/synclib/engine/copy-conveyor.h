// Small copies to a store that answers its requests in order on one connection (the own
// protocol's file system): a thread keeps several of them on the wire at once instead of waiting
// for each answer. A copy's upload (open, writes, the source's times, close) goes out as one
// group of requests; once its answers are in, the rename into place goes out with the
// attributes set on the temporary name before it, so the file gets its name only with its
// final time and attributes; the rename's answer carries the destination's record, which the
// read-back of the item takes instead of asking again. The server answers the requests that
// came together after one flush.
//
// Each thread (the walk or a sync worker) has the conveyor of its own destination file system:
// copies are finished by the thread that started them, with its file systems and sink, before
// the thread takes up anything that needs them in place (a folder's closing, the end of its
// work) and before the state is saved. A copy whose requests were lost with the connection is
// made again on its own, through the copy routines' retries.
//
// Threads: the conveyors are made under the job's lock; one conveyor is used by one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "synclib/engine/commit-batch.h"

namespace NER {

class CSyncJob;
class KrspFileSys;

// The largest file a conveyor carries: one piece of the upload.
constexpr uint64_t kKrConveyedMaxBytes = 256 * 1024;
// Copies a conveyor keeps uploading before it waits for the oldest upload's answers, and copies
// whose renames are on the wire before it waits for the oldest rename's.
constexpr size_t kKrConveyedCopies = 64;

class KrCopyConveyor {
public:
    explicit KrCopyConveyor(KrspFileSys* pDst) : m_pDst(pDst) {}
    KrspFileSys* Destination() const { return m_pDst; }
    // Takes a copy whose upload went out (its group in copy.m_nUploadGroup); finishes the copies
    // whose answers are in, and waits for the oldest upload while more than kKrConveyedCopies
    // are uploading, for the oldest rename while as many more have their renames out. False only
    // for an error that ends the pass.
    bool Add(KrPendingCopy&& copy, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr,
             CStringW& sErr);
    // Finishes every copy under way.
    bool Drain(CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr, CStringW& sErr);
    bool Empty() const { return m_items.empty(); }

private:
    struct Item {
        KrPendingCopy copy;
        uint64_t place = 0; // the group of the attributes and the rename, once sent
        bool attrs = false; // the attributes went before the rename
    };
    // What a step waits for before it moves the others on as far as their answers allow.
    enum class Wait { kNothing, kOldestUpload, kOldest };
    bool Step(Wait wait, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr,
              CStringW& sErr);
    size_t Uploading() const { return m_items.size() - m_nPlacing; }
    // The upload's answers are in: the rename goes out, or the copy fails or is made again.
    bool Uploaded(Item& item, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink, bool& bDone,
                  DWORD& eErr, CStringW& sErr);
    bool Placed(Item& item, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr,
                CStringW& sErr);

    KrspFileSys* m_pDst;
    std::deque<Item> m_items;
    size_t m_nPlacing = 0; // items whose rename went out
};

// The conveyors of one execution, one for each destination file system that carries one.
class KrConveyors {
public:
    // The conveyor of pDst, made on first use; null when pDst carries none.
    KrCopyConveyor* For(KrFileSys* pDst);
    // Finishes the copies of the conveyors of the thread's file systems.
    bool Drain(CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr, CStringW& sErr);

private:
    std::mutex m_mutex;
    std::map<KrFileSys*, std::unique_ptr<KrCopyConveyor>> m_conveyors;
};

// The conveyor a copy of this item to pDst may take, or null: a small file whose copy goes
// through a temporary name, with nothing else to carry over than its time and attributes.
KrCopyConveyor* KrConveyorFor(CSyncJob& job, KrFileSys* pDst, uint64_t nSize);

// How a conveyed copy's rename went.
struct KrConveyedPlace {
    bool renamed = false;
    bool haveInfo = false; // moved holds the destination's record from the rename's answer
    NerFileInfo moved;
    bool attrs = false; // the attributes went before the rename
    DWORD eMove = 0;    // the rename's refusal
    CStringW sMove;
};

// The end of a conveyed copy once its rename was answered: the record of the rename's answer
// or, when the rename was refused because the name is taken, the copy's own placing; then the
// item recorded (see KrFinishPendingCopy).
bool KrFinishConveyedCopy(KrPendingCopy& copy, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink,
                          const KrConveyedPlace& place, DWORD& eErr, CStringW& sErr);
// The copy of the item made once more on its own, after its requests were lost with the
// connection; the item recorded.
bool KrCopyAgainAlone(KrPendingCopy& copy, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink,
                      DWORD& eErr, CStringW& sErr);
// The placing half of a conveyed copy (file-copy.cpp): a rename refused because the name is
// taken is done by the copy routines' own placing; then the metadata the upload and the
// attributes before the rename did not give.
bool KrPlaceConveyedFile(const KrPendingCopy& copy, CSyncJob& job, ICopyProgress* pSink,
                         KrFileSys* const fs[2], const KrConveyedPlace& place, CStringW& L, DWORD& eErr,
                         CStringW& sErr);
// Whether the item's attributes are carried from the source to the destination (see
// KrCopyAttributes).
bool KrCopiesAttributes(CSyncJob& job, const KrSyncSideItem& rec, KrFileSys* pSrc, KrFileSys* pDst);

} // namespace NER

using NER::KrConveyors;
using NER::KrCopyConveyor;
