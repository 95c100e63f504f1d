// What the engine sets into one side's record of a sync-tree node when the scan, the file
// monitor or a special operation learns something about the item on that side; the predicates
// that tell whether a node's planned action creates or deletes an item; and the one-line texts by
// which side records and file-information records appear in the job log and the trace log.
//
// The records themselves (KrSyncSideItem, the node) are the sync tree's (sync-tree.h); the
// setters here leave bits 5 to 7 of a record's kind byte alone, as every record operation does.
//
// Threads: plain functions over records that belong to the caller's thread.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/system/ner-fileinfo.h"
#include "platform/types.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

// Each setter gives both times the value t, stores the attribute word and empties the
// file-system name, owner, ACL and extended-attribute hash.
// Present file (drilled-down bit as given, folder and link clear) with the checksum given.
void KrSideItemSetFile(KrSyncSideItem& item, uint32_t t, uint64_t size, uint32_t attrs, BYTE ckType,
                       const CStringA& checksum, bool bViaLink);
// Present folder, size and checksum kind 0, checksum empty.
void KrSideItemSetFolder(KrSyncSideItem& item, uint32_t t, uint32_t attrs, bool bViaLink);
// Present link, size and checksum kind 0, checksum empty.
void KrSideItemSetLink(KrSyncSideItem& item, uint32_t t, uint32_t attrs, bool bViaLink);
// The type bits cleared and every number and text emptied but the file-system name; with
// bMarkDeleted the present bit is set, so that the record reads as deleted.
void KrSideItemMarkAbsent(KrSyncSideItem& item, bool bMarkDeleted);

// "[not-present]", "[folder-link]", "[folder]", "[file-link]", "[file]", "[link]" or "[deleted]".
CStringW KrSideItemKindText(const KrSyncSideItem& item);
// The kind text followed by the size, the times, the name, the attributes, owner, ACL, hash and
// checksum that the record has.
CStringW KrSideItemDump(const KrSyncSideItem& item);

// The node's effective action (its user action when set, else its action; a node carried out
// counts as NO_COPY) against what both sides have.
bool KrNodeDeletesItem(const KrSyncTreeNode* node);
bool KrNodeCreatesItem(const KrSyncTreeNode* node);
bool KrNodeIsNewRight(const KrSyncTreeNode* node);
bool KrNodeIsDeletedRight(const KrSyncTreeNode* node);
bool KrNodeIsNewLeft(const KrSyncTreeNode* node);
bool KrNodeIsDeletedLeft(const KrSyncTreeNode* node);

// None of the folder, link and file flags set.
bool KrFileInfoHasNoType(const NerFileInfo& info);
// The smallest multiple of the block (1024 when 0) that is not below the size.
uint64_t KrRoundUpSize(uint64_t size, uint64_t block);
// "name=%s folder=%d link=%d file=%d attrs=%X size=%lld mod-time=%s cre-time=%s ab=%x ckt=%d
// cks=%S dsply=%s cmnt=%s", "BAD-rc: " in front for a record that is not valid.
CStringW KrFileInfoDump(const NerFileInfo& info);
// "size=%s time=%s".
CStringW KrFileInfoSizeTime(const NerFileInfo& info);
// The first max characters and "..." when the text is longer.
CStringW KrTruncateText(const CStringW& text, int max);

} // namespace NER

using NER::KrFileInfoDump;
using NER::KrFileInfoHasNoType;
using NER::KrFileInfoSizeTime;
using NER::KrNodeCreatesItem;
using NER::KrNodeDeletesItem;
using NER::KrNodeIsDeletedLeft;
using NER::KrNodeIsDeletedRight;
using NER::KrNodeIsNewLeft;
using NER::KrNodeIsNewRight;
using NER::KrRoundUpSize;
using NER::KrSideItemDump;
using NER::KrSideItemKindText;
using NER::KrSideItemMarkAbsent;
using NER::KrSideItemSetFile;
using NER::KrSideItemSetFolder;
using NER::KrSideItemSetLink;
using NER::KrTruncateText;
