// The adjustment of a job's options to the two connected file systems, before every analysis:
// same and nested folders are refused, what a side cannot honour is switched off with a line in
// the job log, the slow comparison modes are noted, and both state folders are prepared.

#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/sync-texts.h"

namespace NER {

namespace {

// The capabilities asked (KrFileSys::GetFSpropBool), and the checksum kind (GetFSpropInt).
constexpr int kPropLinks = 29;
constexpr int kPropAttributes = 40;
constexpr int kPropAcl = 42;
constexpr int kPropExtAttrs = 43;
// This one is compared between the sides and not required of either: two sides that both answer
// false still agree.
constexpr int kPropAclKind = 44;
constexpr int kPropOwner = 46;
constexpr int kPropOriginalNames = 50;
// Worded the other way round from the rest: true means the side lacks the ability, so it is tested
// with either and not with eitherNot.
constexpr int kPropNoMoveFile = 55;
constexpr int kIntChecksumKind = 52;

} // namespace

// Returns false with a code and a text when the job must not run on. The options are changed in
// m_options itself, and here they are only ever turned off, so later steps of the run see the
// reduced set. Refusals come before the first switch, so a job refused for its folders keeps its
// options as they were.
bool CSyncJob::AdjustOptionsToFileSystems(KrFileSys* pLeft, KrFileSys* pRight, DWORD& eErr, CStringW& sErr) {
    if (pLeft == nullptr || pRight == nullptr) {
        NerAssertReport("syncjob", 4660, 0, u"pLeft && pRight", 1);
        eErr = 6;
        sErr = u"not connected";
        return false;
    }
    // Tested before the overlap test, so that two sides on one folder get the message for same
    // folders and not the one for nested ones.
    if (GetSideMirrorKeyUrl(1) == GetSideMirrorKeyUrl(0)) {
        eErr = 6;
        sErr = CLocalizedString::LookupString(Str_Msg_SameFolders);
        return false;
    }
    if (m_pProgress->CheckStop(eErr, sErr))
        return false;

    // Index 0 is the left side and 1 the right, matching the side numbers passed to
    // FoldersOverlap.
    CNerArray<KrFileSysPtr> sides;
    sides.SetCount(2);
    sides.GetAt(0) = pLeft;
    sides.GetAt(1) = pRight;
    CStringW resolved0, resolved1;
    if (FoldersOverlap(this, 0, this, 1, resolved0, resolved1, &sides)) {
        CStringW url0 = GetSideUrl(0);
        CStringW url1 = GetSideUrl(1);
        // The resolved form is added only where it differs by more than case, so the user can see
        // why two unlike addresses overlap: a side given as X that resolves to Y is shown as "X ==
        // Y", one that resolves to itself as "X".
        const CStringW shown0 = url0.CompareNoCase(resolved0) == 0 ? url0 : url0 + u" == " + resolved0;
        const CStringW shown1 = url1.CompareNoCase(resolved1) == 0 ? url1 : url1 + u" == " + resolved1;
        eErr = 6;
        sErr = CLocalizedString::LookupFormat2(Str_Msg_NestedFolders2, shown0, shown1);
        return false;
    }

    // One side is enough to trip either test. With left true and right false, both lambdas return
    // true; with both sides true, only either does. Choosing the wrong one for a property would
    // switch an option off exactly where it is supported.
    auto either = [&](int prop) { return pLeft->GetFSpropBool(prop) || pRight->GetFSpropBool(prop); };
    auto eitherNot = [&](int prop) { return !pLeft->GetFSpropBool(prop) || !pRight->GetFSpropBool(prop); };
    CJobOptions& o = m_options;
    if (o.SavePreviousVersion && either(kPropNoMoveFile)) {
        o.SavePreviousVersion = false;
        AddLogLine(2, 3393,
                   u"Turning Off Save Deleted/Replaced Files to Recycle Bin, as one of file systems does not "
                   u"support "
                   u"MoveFile\n");
    }
    if (o.SavePastVersions && either(kPropNoMoveFile)) {
        o.SavePastVersions = false;
        AddLogLine(
            2, 3402,
            u"Turning Off Save Deleted/Replaced Files, Multiple Versions, as one of file systems does not "
            u"support MoveFile\n");
    }
    if (o.DetectMovesAndRenames && either(kPropNoMoveFile)) {
        o.DetectMovesAndRenames = false;
        AddLogLine(
            2, 3411,
            u"Turning Off Detect File/Folder Moves and Renames, as one of file systems does not support "
            u"MoveFile\n");
    }
    if (o.CopyAttrs && eitherNot(kPropAttributes)) {
        o.CopyAttrs = false;
        AddLogLine(2, 3422, u"Turning Off Copy Attributes, as one of file systems does not support it\n");
    }
    if (o.CopyOwner && eitherNot(kPropOwner)) {
        o.CopyOwner = false;
        AddLogLine(0, 3433, u"Turning Off Copy Owner, as one of file systems does not support it\n");
    }
    // Kept from before the support test below, which may clear CopyACL. The kind test uses this
    // copy, so when one side has no ACL support and the kinds differ as well, the log gets both
    // reasons.
    const bool bCopyAclAsked = o.CopyACL;
    if (o.CopyACL && eitherNot(kPropAcl)) {
        o.CopyACL = false;
        AddLogLine(0, 3444, u"Turning Off Copy ACL, as one of file systems does not support it\n");
    }
    if (bCopyAclAsked && pLeft->GetFSpropBool(kPropAclKind) != pRight->GetFSpropBool(kPropAclKind)) {
        o.CopyACL = false;
        AddLogLine(0, 3451, u"Turning Off Copy ACL, as file systems ACL is not compatible\n");
    }
    if (o.CopyExtendedAttrs && eitherNot(kPropExtAttrs)) {
        o.CopyExtendedAttrs = false;
        AddLogLine(
            2, 3462,
            u"Turning Off Copy/Compare Extended Attributes, as one of file systems does not support it\n");
    }
    // Only the value 1 needs link support on both sides. Other values pass through unchanged, and
    // the log line points to one of them as the alternative.
    if (o.LinksOption == 1 && eitherNot(kPropLinks)) {
        o.LinksOption = 0;
        AddLogLine(
            2, 3482,
            u"Turning Off Copy Symbolic Links, as one of file systems does not support it. You may want to "
            u"consider using " +
                m_pProgress->NameOfSetting(KrSettingRef::LinksDrillDown) +
                u", if you need to copy folder to which the link points\n");
    }
    if (o.CopyOriginalFsNames && eitherNot(kPropOriginalNames)) {
        o.CopyOriginalFsNames = false;
        AddLogLine(2, 3496,
                   u"Turning Off Copy Original Filesystem Names option, as one of file systems does not "
                   u"support it\n");
    }

    // The effective options are kept per side, so one side comparing by checksum is enough for the
    // note.
    if (o.Side1.m_Eff_Opts.bCompareCheckSums || o.Side2.m_Eff_Opts.bCompareCheckSums)
        AddLogLine(0, 3506, CLocalizedString::LookupString(Msg_CompareCheckSum_Fast) + u"\n");
    if (o.CompareMD5crc || m_bCompareAllUsingCheckSumsCmd.load()) {
        // Two sides with the same checksum kind get a plain note at level 0; differing kinds get
        // another text at level 2, the level most of the switched-off options use.
        if (pLeft->GetFSpropInt(kIntChecksumKind) == pRight->GetFSpropInt(kIntChecksumKind))
            AddLogLine(0, 3514, CLocalizedString::LookupString(Msg_CompareCheckSum_Slow) + u"\n");
        else
            AddLogLine(2, 3511, CLocalizedString::LookupString(Msg_CompareCheckSum_Slow_DiffType) + u"\n");
    }
    if (m_bCompareBodies.load())
        AddLogLine(0, 3521, CLocalizedString::LookupString(Msg_CompareFileBodies_Slow) + u"\n");
    if (o.RenameLosingFile)
        AddLogLine(0, 3527,
                   u"== Rename Conflict Losing File is On, expect some weirdness in auto-resolving Vertical "
                   u"Conflicts\n");

    // Both state folders are looked at before either is made: a run that stops for one of them
    // has changed nothing.
    for (int side = 0; side < 2; ++side) {
        // The hook fills eErr and sErr itself; the first side that fails ends the adjustment, and
        // the second loop is not reached.
        if (!m_pHooks->CheckStateFolder(*this, side, side == 0 ? pLeft : pRight, eErr, sErr))
            return false;
    }
    for (int side = 0; side < 2; ++side) {
        bool bCreated = false;
        if (!m_pHooks->EnsureStateFolder(*this, side, side == 0 ? pLeft : pRight, bCreated, eErr, sErr))
            return false;
    }
    return true;
}

} // namespace NER
