// The bytes of the state file `_file_state_v4._kr`: what one side of a job knew about every item
// after its last sync. The file is a gzip stream of a Tic text: "^", the header record, then the
// root's entry; an entry is a line feed, the side record of the item, "<", the entries of its
// children and ">". This file holds the side record's writer and reader (also the older field
// forms the reader still accepts), the writer that walks the tree, and the reader that builds the
// tree from a stream, merging the saved records into the nodes through KrFindOrCreateItem.
//
// Depth: the reader takes entries down to 100 levels below the file's root, exactly as deep as
// the scan enters items (the folders at depths 0 to 99 are listed, so their entries lie at levels
// 1 to 100), and refuses a file that goes deeper. A file whose gzip container is damaged or cut is
// refused as a whole: after the root's entry the reader also reads the container to its end, so
// that its check sum is tested; nothing read is taken for a shorter file.
//
// Bounds: a name (of either form) longer than 255 bytes, or an entry whose path from the tree's
// root grows beyond 32 KiB, makes the file damaged: no file system holds such an item, and a
// planted file must not make the reader hold names of any size.
//
// Threads: a stream and the tree belong to the job's worker thread.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/formats/ner-stream.h"
#include "synclib/engine/state-records.h"
#include "synclib/engine/sync-tree.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

class CSyncJob;

// Entries deeper than this below the file's root are refused.
constexpr int kKrMaxStateDepth = 100;
// The folder of the state files below a state root, and the names of its files.
extern const char16_t* const kKrStateFolder;   // "/_krdata_"
extern const char16_t* const kKrStateFileName; // "_file_state_v4._kr"

// One side record in its written order, with the name (already made a valid file name) and the
// side's generation list; with bSubsecond and a time the side keeps finer than seconds, "u" the
// nanoseconds of its modification time last (the state keeps them for every file whose side has
// them).
bool KrWriteSideRecord(CNerStream& s, const KrSyncSideItem& rec, const CStringW& sName, const KrTagList& gens,
                       DWORD& eErr, CStringW& sErr, bool bSubsecond = false);
// One side record: rec and gens are filled from the record, sName is its name ("N", else the
// older "n" with "\" made "/"). The kind, the attribute word and the checksum type are derived
// as older files need.
bool KrReadSideRecord(CNerStream& s, KrSyncSideItem& rec, CStringW& sName, KrTagList& gens, DWORD& eErr,
                      CStringW& sErr);

// The whole file of one side below the item: "^", the header with the job's lock text, the
// folders (none when empty) and the moment the side's state was taken (the side's m_stateTaken),
// the item's entry (always written) and the entries of every child whose saved record of the side
// is filled. A checksum of another type than nExpectedCkType (0: any) is logged and written
// unchanged.
bool KrWriteStateTree(CNerStream& s, CSyncJob& job, int side, KrSyncTreeNode* item, int nExpectedCkType,
                      const KrNameRules& rules, DWORD& eErr, CStringW& sErr,
                      const KrStatePair& pair = KrStatePair());

// What a reading needs besides the stream and what it reports.
struct KrStateReadContext {
    KrFileSys* m_pSideFs = nullptr; // the side's file system (its capability 25)
    KrNameRules m_rules;
    uint32_t m_nKeepSeconds = 0; // generations older than this are pruned; 0 keeps all
    int64_t m_tNow = 0;          // seconds since 1970
    int m_nRootLevel = 0;        // the level of the state root's node in the tree
    CStringA m_sCreatedBy;       // the header's lock text
    // The folder of this side the file must name; empty: any. A file that names another folder
    // for this side (KrStateNamesThisFolder) is read no further than its header: m_bOtherFolder
    // is set and nothing enters the tree. A file that names none (an older writer's, a nested
    // root's) is read, and so is one that names this folder with another folder on its other
    // side: another job's state of this folder.
    KrStatePair m_expected;
    KrStatePair m_found; // the folders the header names
    bool m_bOtherFolder = false;
    KrStateMoment m_taken; // when the state was taken, as the header says (none in older files)
    uint32_t m_nRemovedGenerations = 0;
    uint32_t m_nRemovedStumps = 0;
};

// Reads a whole file into the tree below the item (the node of the file's state root): each
// entry's record becomes the saved record of the side of the node with its key, the root's own
// record is not kept but the item gets its state-root mark.
bool KrReadStateStream(CNerStream& s, CSyncJob& job, int side, KrSyncTreeNode* item, KrStateReadContext& ctx,
                       DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrReadSideRecord;
using NER::KrReadStateStream;
using NER::KrStateReadContext;
using NER::KrWriteSideRecord;
using NER::KrWriteStateTree;
