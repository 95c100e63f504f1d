/*
 * Fills one side's record of a sync-tree node, judges from a node's two records and its effective
 * action what will be made or removed, and turns records into log text. The typed setters share
 * SetTyped for kind, times and attributes, then each sets size and checksum itself. The predicates
 * take m_cur[0] as the left side and m_cur[1] as the right. Nothing is kept between calls and no
 * lock is taken.
 */
#include "synclib/engine/item-states.h"

#include "portable/base/ner-localize.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/state-scan-texts.h"

namespace NER {

namespace {

// The record bits of the kind are cleared before the new ones are set, so a folder that becomes a
// file keeps no folder bit. Size and checksum stay as they were: a caller that did not set them
// would leave those of the former item.
void SetTyped(KrSyncSideItem& item, BYTE typeBit, uint32_t t, uint32_t attrs, bool bViaLink) {
    item.m_kind = static_cast<BYTE>((item.m_kind & ~KR_SIDE_RECORD_BITS) | KR_SIDE_PRESENT | typeBit |
                                    (bViaLink ? KR_SIDE_VIA_LINK : 0));
    item.m_modTime = t;
    item.m_cmpTime = t;
    item.m_attrs = attrs;
    // t holds whole seconds, so a fraction left from an earlier time would not belong to it.
    item.m_modNs = kNerNoSubsecond;
    item.FreeText(&KrSideTexts::m_fsName);
    item.FreeText(&KrSideTexts::m_owner);
    item.FreeText(&KrSideTexts::m_acl);
    item.FreeText(&KrSideTexts::m_xattrHash);
}

// A time of 0 stands for none and gives a localized text in parentheses, so KrSideItemDump adds
// the texts before it comes here.
CStringW TimeText(uint32_t t) {
    if (t == 0)
        return u"(" + CLocalizedString::LookupString(Str_NotPresent) + u")";
    CStringW s;
    NerFormatTime(t, s, u"%Y-%m-%d %H:%M:%S");
    return s;
}

// Present with a type.
bool Exists(const KrSyncSideItem& item) {
    return item.IsPresentItem();
}

// Gives each mix of types its own number, so one comparison tells whether two records differ in
// type: a file is 1, a link 2, a folder 4, a folder link 4 + 2 = 6, and no type 0.
int TypeCode(const KrSyncSideItem& item) {
    return (item.IsFolder() ? 4 : 0) + (item.IsLink() ? 2 : 0) + (item.IsFile() ? 1 : 0);
}

} // namespace

void KrSideItemSetFile(KrSyncSideItem& item, uint32_t t, uint64_t size, uint32_t attrs, BYTE ckType,
                       const CStringA& checksum, bool bViaLink) {
    SetTyped(item, KR_SIDE_FILE, t, attrs, bViaLink);
    item.m_checksumType = ckType;
    item.SetSize(size);
    item.SetText(&KrSideTexts::m_checksum, checksum.GetString());
}

void KrSideItemSetFolder(KrSyncSideItem& item, uint32_t t, uint32_t attrs, bool bViaLink) {
    SetTyped(item, KR_SIDE_FOLDER, t, attrs, bViaLink);
    item.m_checksumType = 0;
    item.SetSize(0);
    item.FreeText(&KrSideTexts::m_checksum);
}

void KrSideItemSetLink(KrSyncSideItem& item, uint32_t t, uint32_t attrs, bool bViaLink) {
    SetTyped(item, KR_SIDE_LINK, t, attrs, bViaLink);
    item.m_checksumType = 0;
    item.SetSize(0);
    item.FreeText(&KrSideTexts::m_checksum);
}

void KrSideItemMarkAbsent(KrSyncSideItem& item, bool bMarkDeleted) {
    // Without bMarkDeleted the present bit keeps the value it had; only the type and via-link bits
    // are sure to be gone.
    BYTE kind =
        static_cast<BYTE>(item.m_kind & ~(KR_SIDE_FOLDER | KR_SIDE_LINK | KR_SIDE_VIA_LINK | KR_SIDE_FILE));
    if (bMarkDeleted)
        kind = static_cast<BYTE>(kind | KR_SIDE_PRESENT);
    item.m_kind = kind;
    item.m_checksumType = 0;
    item.SetSize(0);
    item.m_modTime = 0;
    item.m_cmpTime = 0;
    item.m_attrs = 0;
    item.FreeText(&KrSideTexts::m_checksum);
    item.FreeText(&KrSideTexts::m_owner);
    item.FreeText(&KrSideTexts::m_acl);
    item.FreeText(&KrSideTexts::m_xattrHash);
}

CStringW KrSideItemKindText(const KrSyncSideItem& item) {
    if (!item.IsFilled())
        return u"[not-present]";
    // The combined kinds are tested before the single ones, or a folder link would come out as a
    // plain folder. A filled record that matches no type falls through to the deleted text.
    if (item.IsFolder() && item.IsLink())
        return u"[folder-link]";
    if (item.IsFolder())
        return u"[folder]";
    if (item.IsFile() && item.IsLink())
        return u"[file-link]";
    if (item.IsFile())
        return u"[file]";
    if (item.IsLink())
        return u"[link]";
    return u"[deleted]";
}

CStringW KrSideItemDump(const KrSyncSideItem& item) {
    KrStateScanAddTexts();
    if (!item.IsFilled())
        return u"[not-present]";
    CStringW s = KrSideItemKindText(item);
    if (item.IsFile() || item.IsLink())
        s += u" size=" + NerFormatInt64(static_cast<int64_t>(item.GetSize()));
    s += u" accu-time=" + TimeText(item.m_cmpTime);
    // Shown only when it differs from the comparison time; right after one of the typed setters
    // the two are equal and this part is left out.
    if (item.m_modTime != item.m_cmpTime)
        s += u" file-time=" + TimeText(item.m_modTime);
    if (!item.Texts().m_fsName.IsEmpty())
        s += CStringW(u" fs-item-name=") + item.Texts().m_fsName.Get();
    if (item.m_attrs != kNerAttrInvalid)
        s += u" attr=" + NerAttributesToText(item.m_attrs, true);
    if (!item.Texts().m_owner.IsEmpty())
        s += CStringW(u" owner=") + item.Texts().m_owner.Get();
    if (!item.Texts().m_acl.IsEmpty())
        s += CStringW(u" acl=") + item.Texts().m_acl.Get();
    if (!item.Texts().m_xattrHash.IsEmpty())
        s += u" ext-attr-hash=" + CStringW(item.Texts().m_xattrHash.Get());
    if (item.m_checksumType != 0)
        s.AppendFormat(u" cktype=%d", static_cast<int>(item.m_checksumType));
    if (!item.Texts().m_checksum.IsEmpty())
        s += u" cksum=" + CStringW(item.Texts().m_checksum.Get());
    return s;
}

bool KrNodeIsNewRight(const KrSyncTreeNode* node) {
    const KrSyncNodeData& d = node->m_data;
    return node->GetEffectiveAction() == COPY_FILE_LTOR && Exists(d.m_cur[0]) && !Exists(d.m_cur[1]);
}

// Copying left to right where the left has nothing carries the absence over, which is a deletion
// on the right. With both sides absent neither this nor KrNodeIsNewRight holds.
bool KrNodeIsDeletedRight(const KrSyncTreeNode* node) {
    const KrSyncNodeData& d = node->m_data;
    return node->GetEffectiveAction() == COPY_FILE_LTOR && !Exists(d.m_cur[0]) && Exists(d.m_cur[1]);
}

bool KrNodeIsNewLeft(const KrSyncTreeNode* node) {
    const KrSyncNodeData& d = node->m_data;
    return node->GetEffectiveAction() == COPY_FILE_RTOL && Exists(d.m_cur[1]) && !Exists(d.m_cur[0]);
}

bool KrNodeIsDeletedLeft(const KrSyncTreeNode* node) {
    const KrSyncNodeData& d = node->m_data;
    return node->GetEffectiveAction() == COPY_FILE_RTOL && !Exists(d.m_cur[1]) && Exists(d.m_cur[0]);
}

bool KrNodeDeletesItem(const KrSyncTreeNode* node) {
    return KrNodeIsDeletedRight(node) || KrNodeIsDeletedLeft(node);
}

bool KrNodeCreatesItem(const KrSyncTreeNode* node) {
    const KrSyncNodeData& d = node->m_data;
    const BYTE action = node->GetEffectiveAction();
    if (action == COPY_FILE_RTOL && !Exists(d.m_cur[0]))
        return true;
    // A file on one side and a folder on the other (1 against 4) counts as creating, since one
    // type has to take the place of the other. KrNodeDeletesItem does not report such a node, as
    // both sides exist.
    if (Exists(d.m_cur[0]) && Exists(d.m_cur[1]) && TypeCode(d.m_cur[0]) != TypeCode(d.m_cur[1]))
        return true;
    return action == COPY_FILE_LTOR && !Exists(d.m_cur[1]);
}

bool KrFileInfoHasNoType(const NerFileInfo& info) {
    return !info.m_bFolder && !info.m_bLink && !info.m_bFile;
}

uint64_t KrRoundUpSize(uint64_t size, uint64_t block) {
    if (block == 0)
        block = 1024;
    // With size 1500 and block 1024 the rest is 476, so 548 is added and 2048 comes out; 2048
    // itself and 0 have no rest and stay as they are.
    const uint64_t rest = size % block;
    return rest == 0 ? size : size + (block - rest);
}

CStringW KrFileInfoDump(const NerFileInfo& info) {
    CStringW modTime, creTime;
    NerFormatTime(info.m_nModTime, modTime, u"%Y-%m-%d %H:%M:%S");
    NerFormatTime(info.m_nCreTime, creTime, u"%Y-%m-%d %H:%M:%S");
    CStringW s;
    // The checksum is a narrow string and needs %S among the wide %s arguments. The name is
    // escaped so that control characters in it cannot break up the log line.
    s.Format(u"name=%s folder=%d link=%d file=%d attrs=%X size=%lld mod-time=%s cre-time=%s ab=%x ckt=%d "
             u"cks=%S dsply=%s cmnt=%s",
             NerEscapeNonPrintable(info.m_sName), info.m_bFolder ? 1 : 0, info.m_bLink ? 1 : 0,
             info.m_bFile ? 1 : 0, info.m_nAttrs, static_cast<int64_t>(info.m_nSize), modTime, creTime,
             info.m_nVolFlags, static_cast<int>(info.m_nCkType), info.m_sCkSumA, info.m_sDisplay,
             info.m_sComment);
    if (!info.m_bValid)
        s.Insert(0, u"BAD-rc: ");
    return s;
}

CStringW KrFileInfoSizeTime(const NerFileInfo& info) {
    CStringW t;
    NerFormatTime(info.m_nModTime, t, u"%Y-%m-%d %H:%M:%S");
    CStringW s;
    s.Format(u"size=%s time=%s", NerFormatInt64(info.m_nSize), t);
    return s;
}

// The dots come on top of max: "abcdefgh" with max 5 gives "abcde...", 8 characters. A negative
// max means no limit.
CStringW KrTruncateText(const CStringW& text, int max) {
    if (max < 0 || text.GetLength() <= max)
        return text;
    return text.Left(max) + u"...";
}

} // namespace NER
