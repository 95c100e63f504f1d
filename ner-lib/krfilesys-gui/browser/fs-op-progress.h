// The sink of the file-operation tasks (temporary copy, delete, copy and move): the progress and
// stop interface of every file-system operation with eight more operations through which a task
// tells a progress display what it does, item by item, and asks the user what to do about an
// existing destination or a failed item. The explorer's progress dialog implements it; the
// tasks call it on their own thread and the dialog passes what it learns to its window.
//
// The records a task hands over are item records of its own lists: the name holds the item's
// full path inside its connected file system, the display text its path relative to the
// selection, and m_nValue2 the byte count a display counts for it (KrProgressBytes).
//
// Threads: every operation is called on the task's thread; the answers of AskOverwrite and
// AskOnError block that thread until the user has answered. RequestStop (ICopyProgress) may come
// from any thread.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-fileinfo.h"

namespace NER {

class KrFileSys;

// The kinds of step passed to every progress call.
enum KrFsOpKind : int {
    kKrFsOpCalledFromFs = 0,
    kKrFsOpConnecting = 1,
    kKrFsOpCreating = 2,
    kKrFsOpCopying = 3, // also every item of a move and a folder made at the destination
    kKrFsOpMoving = 4,
    kKrFsOpDeleting = 5, // also the removal of a moved source item
    kKrFsOpListing = 6,
    kKrFsOpGettingInfo = 7,
};

// The verb a progress display shows for a kind; "Doing" (after a report) for any other.
CStringW KrFsOpName(int kind);

// Answers of AskOverwrite and AskOnError. An answer of AskOverwrite with any of its upper 16
// bits set holds for every further existing file of the operation.
constexpr int kKrAnswerAbort = 1;
constexpr int kKrAnswerSkip = 3;
constexpr int kKrAnswerIfNewer = 4;
constexpr int kKrAnswerOverwrite = 5;
constexpr int kKrAnswerForAll = 0x10000;

// The bytes a display counts for an item of that size: sizes from 0 to 8191 count 8192, so that
// many small files move the bar as they should; an unknown size counts nothing.
ULONGLONG KrProgressBytesOfSize(LONGLONG nSize);
// Stores that count in the record's m_nValue2, and reads it back.
void KrSetProgressBytes(NerFileInfo& info);
inline ULONGLONG KrProgressBytes(const NerFileInfo& info) {
    return info.m_nValue2;
}

class IFileOpProgress : public ICopyProgress {
public:
    // The start of a whole operation; called again with kind 6 after each folder is listed, with
    // the list as far as it goes, so that the totals can be counted again. The destination file
    // system may be null.
    virtual void BeginOperation(int kind, KrFileSys* pSource, const CNerList<NerFileInfo>& items,
                                KrFileSys* pDestination, const CStringW& sDestination) = 0;
    // One step on one item; the second text is the destination path or empty.
    virtual void BeginItem(int kind, const NerFileInfo& item, const CStringW& sPath,
                           const CStringW& sSecond) = 0;
    // Bytes done of the current item.
    virtual void SetItemBytes(LONGLONG nBytes) = 0;
    virtual void EndItem(int kind, bool bSuccess, const CStringW& sError) = 0;
    // The end of an operation or of one folder's listing.
    virtual void EndOperation() = 0;
    // An existing destination: 5 overwrite, 3 skip, 4 overwrite if newer, 1 cancel, each
    // possibly with kKrAnswerForAll.
    virtual int AskOverwrite(const NerFileInfo& source, const NerFileInfo& source2,
                             const NerFileInfo& destination) = 0;
    // A failed item: 1 ends the operation, anything else goes on.
    virtual int AskOnError(const CStringW& sPath, const CStringW& sError, int nFlags) = 0;
    // True when the user stopped the operation; the sink then sets code 13 and its text.
    virtual bool CheckAbort(DWORD& eErr, CStringW& sErr) = 0;

    // Written by the tasks: when the operation started and ended, seconds since 1970.
    int64_t m_tStart = 0;
    int64_t m_tEnd = 0;
};

} // namespace NER

using NER::IFileOpProgress;
using NER::kKrAnswerAbort;
using NER::kKrAnswerForAll;
using NER::kKrAnswerIfNewer;
using NER::kKrAnswerOverwrite;
using NER::kKrAnswerSkip;
using NER::kKrFsOpCalledFromFs;
using NER::kKrFsOpConnecting;
using NER::kKrFsOpCopying;
using NER::kKrFsOpCreating;
using NER::kKrFsOpDeleting;
using NER::kKrFsOpGettingInfo;
using NER::kKrFsOpListing;
using NER::kKrFsOpMoving;
using NER::KrFsOpKind;
using NER::KrFsOpName;
using NER::KrProgressBytes;
using NER::KrProgressBytesOfSize;
using NER::KrSetProgressBytes;
