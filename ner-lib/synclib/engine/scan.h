// The folder scan: how one side of a job comes into the sync tree. KrAnalyzeSide runs once per
// side of an analysis: it locks the side's root and reads its saved state (or, for a side that
// trusts its state file and whose in-sync stamp says nothing changed, only reads the state), lists
// the side's whole tree with KrScanFolderBuildTree, and then runs the comparison with the saved
// state. Each folder is listed once; its entries are handled in name order (code unit by code
// unit) by KrScanFolderItem, which enters each into the tree, decides whether it takes part
// (state and mirror folders and system folders by name, then the job's filters), fetches owner,
// ACL, extended attributes and checksums as the side's options ask, and hands folders back for
// the descent.
//
// On the way the scan removes stale "._krtmp" files, reads and merges the state of nested jobs
// whose root lies in the tree, lists folders down to depth 99 (a folder at depth 100 becomes an
// error item: a tree that deep usually loops through links), and keeps a folder that cannot be
// read in the tree as an error subtree, ending the whole scan only for failures of the connection,
// the disk, a stop, a foreign lock or a damaged state file.
//
// What this system adds for Linux: a name that holds "\" is not synchronised (it becomes an error
// item, and nothing is done to it on either side); and a side whose saved state lists more than
// six present items but whose root now holds nothing besides "_krdata_" (or is missing) stops the
// analysis, because it looks unmounted or emptied and a sync would delete the other side's copy.
// The same holds against the other side's saved state (KrCheckEmptiedSides), and a local side
// whose root now lies on another device than at its last sync is refused (side-device.h).
//
// Threads: the job's worker thread; the tree is not shared while it is built. The folders'
// listings may come from a read-ahead of the side on a thread and connection of its own
// (scan-read-ahead.h), which touches nothing of the tree.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/collections/ner-list.h"
#include "synclib/engine/cut-copies.h"
#include "synclib/engine/filters.h"
#include "synclib/engine/job-options.h"
#include "synclib/engine/sync-tree.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

class CSyncJob;
class CSyncJobSide;
class CSyncMainWorker;

// A side whose saved state lists more present items than this must not come back empty or
// missing: it is taken for an unmounted or wiped folder.
constexpr uint32_t kKrEmptiedSideLimit = 6;

// The state of one side's scan.
struct KrScanState {
    KrNameRules m_rules;
    uint32_t m_nLastReportTick = 0; // milliseconds
    bool m_bReported = false;
    uint32_t m_nFoldersScanned = 0;
    uint32_t m_nFoldersExpected = 0;
    uint32_t m_nFiles = 0;
    uint32_t m_nFilesExcluded = 0;
    uint32_t m_nFolders = 0;
    uint32_t m_nFoldersExcluded = 0; // skipped links count here too
    // What the side's state folder holds of copies a killed run cut (found at the root).
    KrCutCopies m_cut;
    // The filters of the folder whose entries the scan takes in now, and its node: set while
    // they are taken, null otherwise.
    const KrFolderFilters* m_pFolderFilters = nullptr;
    const KrSyncTreeNode* m_pFilteredFolder = nullptr;
};

// A folder handed back for the descent: its name and its node.
struct KrSubfolder {
    CStringW m_sName;
    KrSyncTreeNode* m_pItem = nullptr;
};

// The steps that belong to the comparison: the time-shift detection, which ends with the side's
// comparison with its saved state. The comparison fills it; until then it does nothing.
using KrDetectTimeShiftsFn = bool (*)(CSyncJob& job, CSyncMainWorker& ctx, KrSyncTreeNode* root, int side,
                                      DWORD& eErr, CStringW& sErr);
extern KrDetectTimeShiftsFn g_pfnKrDetectTimeShifts;

// The refusal of a side that looks unmounted or emptied: its root (as the side shows it), the
// items a saved state lists, and what the root held.
CStringW KrEmptiedSideText(const CStringW& sRoot, uint32_t nItems, const CSyncJobSide& facts);
// After both sides of a full analysis are in: a side whose root held nothing besides "_krdata_",
// or that lost its own state folder (it has a state folder but no state file), while the other
// side's saved state lists more than six items synchronised with it, looks unmounted or wiped;
// the analysis fails with the refusal before anything is decided. Sides not listed in this
// analysis are left alone.
bool KrCheckEmptiedSides(const CSyncJob& job, CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr);

// One side's analysis. bFull: list the side (else apply the changes the file monitor collected);
// bLock: lock the state roots as the analysis reads them.
bool KrAnalyzeSide(CSyncJob& job, CSyncMainWorker& ctx, int side, const CJobFilters& filters, bool bFull,
                   bool bLock, uint32_t tScanStart, DWORD& eErr, CStringW& sErr);

// One folder and, recursively, the folders below it that take part. sFolder is the folder's path
// on the side ("" for the root), folderItem its node (null: looked up by the path).
bool KrScanFolderBuildTree(CSyncJob& job, KrScanState& state, int side, CNerArray<KrFileSysPtr>& fs,
                           const CStringW& sFolder, KrSyncTreeNode* folderItem, const CJobFilters& filters,
                           bool bFull, bool bLock, bool bParentExcluded, int depth, bool bDescendIntoExcluded,
                           uint32_t& nStateFilesRead, bool& bStateRead, DWORD& eErr, CStringW& sErr);

// One listed entry: entered as the side's new record of its node (out: the node); false only for a
// failure that ends the folder's scan. depth is the depth of the folder being listed (negative:
// counted from the path). A folder that takes part is added to the subfolder list when one is
// given.
bool KrScanFolderItem(CSyncJob& job, KrScanState& state, int side, CNerArray<KrFileSysPtr>& fs,
                      KrSyncTreeNode* parent, const CStringW& sPath, const NerFileInfo& info,
                      const CJobFilters& filters, int depth, bool bFull, bool bParentExcluded,
                      CNerList<KrSubfolder>* pSubfolders, KrSyncTreeNode*& pItem, DWORD& eErr,
                      CStringW& sErr);

// Fetches a file's checksum into the record (MD5, type 1); false only for a failure that must
// stop the run (connection, disk, stop, time-out).
bool KrVerifyCheckSums(CSyncJob& job, KrSyncSideItem& rec, KrFileSys* pFS, const CStringW& sPath, DWORD& eErr,
                       CStringW& sErr);

} // namespace NER

using NER::g_pfnKrDetectTimeShifts;
using NER::KrAnalyzeSide;
using NER::KrCheckEmptiedSides;
using NER::KrDetectTimeShiftsFn;
using NER::KrEmptiedSideText;
using NER::KrScanFolderBuildTree;
using NER::KrScanFolderItem;
using NER::KrScanState;
using NER::KrSubfolder;
using NER::KrVerifyCheckSums;
