// A named block of memory that the programs of the system share to see each other's state
// (the job-run state, the count of running jobs). The object makes the block or attaches to a
// live one, maps it and checks that an existing block is large enough; the contents belong to
// the callers.
//
// The object takes no lock: one thread connects and disconnects it, and the callers guard the
// block's contents with a named CNerMutex. Any number of processes and threads may be
// connected to one block at once.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CSharedMemory {
public:
    CSharedMemory() = default;
    ~CSharedMemory() { Disconnect(); }
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // Connects to the block of that name: only an existing one with bOpenOnly, else a new one
    // of dwSize bytes (all zeros) or the live one of that name, which must hold dwSize bytes.
    // True at once when already connected. A failure may leave a handle without view, or a
    // view too short for dwSize, until Disconnect.
    bool Connect(const CStringW& sName, DWORD dwSize, bool bOpenOnly, DWORD& eErr, CStringW& sErr);
    // As Connect, but a block it makes is its creator's alone: no other user can attach to it,
    // read it or change it. (A live block is joined, as always, only when its creator is this
    // user or root.)
    bool ConnectCreatorOnly(const CStringW& sName, DWORD dwSize, bool bOpenOnly, DWORD& eErr, CStringW& sErr);
    void Disconnect();

    bool IsConnected() const { return m_hMapping != nullptr; }
    void* GetView() const { return m_pView; }
    // The requested size of a new block, the mapped size of an existing one.
    ULONGLONG GetSize() const { return m_nSize; }
    bool Existed() const { return m_bExisted; }

private:
    bool ConnectWithRule(const CStringW& sName, DWORD dwSize, bool bOpenOnly, bool bOpenRule, DWORD& eErr,
                         CStringW& sErr);

    HANDLE m_hMapping = nullptr;
    void* m_pView = nullptr;
    ULONGLONG m_nSize = 0;
    bool m_bExisted = false;
    ULONGLONG m_nMapped = 0; // the length of the mapping, for unmapping it
};

} // namespace NER

using NER::CSharedMemory;
