// A small table of pointer-sized values per thread, kept under one thread-local key. The
// process holds one instance with three slots: slot 0 is 1 while the thread impersonates a
// connected client's user, slot 1 that user's token handle, slot 2 unused. A thread gets its
// zero-filled table on its first access; NerTlsFreeThread drops it (the next access starts
// again from zeros), and a thread that ends without it has its table freed when it ends.
//
// Threads: each thread reads and writes only its own table, so nothing is locked. The object
// itself must outlive every thread that uses it. Broken preconditions (no key, no memory, an
// index outside the table) are reported through NerAssertReport; Get then gives 0 and Set does
// nothing.
#pragma once

#include <pthread.h>

#include "platform/types.h"

namespace NER {

constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;

class CNerTlsSlots {
public:
    explicit CNerTlsSlots(int nSlots);
    ~CNerTlsSlots();
    CNerTlsSlots(const CNerTlsSlots&) = delete;
    CNerTlsSlots& operator=(const CNerTlsSlots&) = delete;

    // The calling thread's table, made when missing; null when it cannot be had.
    INT_PTR* GetTable();
    void FreeThreadTable();
    INT_PTR Get(int index);
    void Set(int index, INT_PTR value);

    int GetSlotCount() const { return m_nSlots; }
    bool HasIndex() const { return m_dwIx != TLS_OUT_OF_INDEXES; }

private:
    // The slot's address in the calling thread's table after the checks; null after a report.
    INT_PTR* Slot(int index);

    DWORD m_dwIx = TLS_OUT_OF_INDEXES;
    pthread_key_t m_key{};
    int m_nSlots;
};

// The process-wide table: slot 0 "impersonating", slot 1 the token, slot 2 unused.
constexpr int kNerTlsSlotImpersonating = 0;
constexpr int kNerTlsSlotToken = 1;
constexpr int kNerTlsProcessSlots = 3;

INT_PTR NerTlsGet(int index);
void NerTlsSet(int index, INT_PTR value);
void NerTlsFreeThread();
CNerTlsSlots& NerProcessTlsSlots();

} // namespace NER

using NER::CNerTlsSlots;
using NER::kNerTlsProcessSlots;
using NER::kNerTlsSlotImpersonating;
using NER::kNerTlsSlotToken;
using NER::NerProcessTlsSlots;
using NER::NerTlsFreeThread;
using NER::NerTlsGet;
using NER::NerTlsSet;
using NER::TLS_OUT_OF_INDEXES;
