// Carrying an item's metadata from the source side to the destination side after the engine made
// or copied it, after a time copy and when a folder is closed: its modification (and creation)
// time, its attribute word, its owner and ACL, and its extended attributes. Each copy runs only
// when the job asks for it (the times always) and both file systems can take part; attributes,
// owners, ACLs and extended attributes only between two stores of one family (property 44), whose
// values mean the same on both. What cannot be done is logged and never fails the item, except
// the time copy, whose result the caller uses.

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-fileinfo.h"
#include "synclib/engine/copy-conveyor.h"
#include "synclib/engine/exec-nodes.h"
#include "synclib/engine/sync-job.h"

namespace NER {

namespace {

enum MetadataLogKind : int {
    kLogOwnerAclGet = 13301,
    kLogOwnerAclSet,
    kLogAclGet,
    kLogAclSet,
    kLogXattrGet,
    kLogXattrSet,
};

constexpr int kPropSetModTime = 35;
constexpr int kPropAttributes = 40;
constexpr int kPropAcls = 42;
constexpr int kPropExtAttrs = 43;
constexpr int kPropFamily = 44;
constexpr int kPropLinkTimes = 45;
constexpr int kPropOwners = 46;
constexpr int kPropOwnerAclTogether = 54;

bool SameFamily(KrFileSys* a, KrFileSys* b) {
    return a->GetFSpropBool(kPropFamily) == b->GetFSpropBool(kPropFamily);
}

void SinkMessage(ICopyProgress* pSink, CSyncJob& job, const CStringW& text) {
    if (pSink != nullptr)
        pSink->Message(1, text);
    else
        job.AddLogLine(1, -1, text + u"\n");
}

} // namespace

bool KrDoCopyTime(KrSyncTreeNode* node, const CStringW& sFrom, const CStringW& sTo, CSyncJob& job,
                  KrFileSys* const fs[2], int src, int dst, DWORD& eErr, CStringW& sErr) {
    (void)job;
    const KrSyncSideItem& rec = node->m_data.m_cur[src];
    KrFileSys* pSrc = fs[src];
    KrFileSys* pDst = fs[dst];
    if (!pDst->GetFSpropBool(rec.IsLink() ? kPropLinkTimes : kPropSetModTime))
        return true;
    DWORD modTime = 0;
    DWORD creTime = 0;
    if (rec.IsViaLink()) {
        NerFileInfo info;
        CStringW sInfo;
        if (!pSrc->GetLinkTargetInfo(sFrom, info, eErr, sInfo)) {
            sErr = u"KrDoCopyTime Cannot get source link target info: " + sInfo;
            return false;
        }
        modTime = info.m_nModTime;
        creTime = info.m_nCreTime;
    } else if (pSrc->GetFSpropBool(kPropSetModTime)) {
        if (!pSrc->GetFileModTime(sFrom, modTime, creTime, eErr, sErr))
            return false;
    } else {
        NerFileInfo info;
        if (!pSrc->GetInfo(sFrom, info, eErr, sErr))
            return false;
        modTime = info.m_nModTime;
        // The listing still shows what the analysis saw: the comparison time (a time shift may
        // have set it apart from the listed time) is the item's time.
        if (info.m_nSize == static_cast<LONGLONG>(rec.GetSize()) && info.m_nModTime == rec.m_modTime)
            modTime = rec.m_cmpTime;
    }
    return pDst->SetFileModTime(sTo, modTime, creTime, eErr, sErr);
}

bool KrCopiesAttributes(CSyncJob& job, const KrSyncSideItem& rec, KrFileSys* pSrc, KrFileSys* pDst) {
    if (!job.m_options.CopyAttrs || rec.m_attrs == kNerAttrInvalid)
        return false;
    if (!(rec.IsPresentFolder() || (rec.IsFilled() && rec.IsFile() && !rec.IsLink())))
        return false;
    return pSrc->GetFSpropBool(kPropAttributes) && pDst->GetFSpropBool(kPropAttributes) &&
           SameFamily(pSrc, pDst);
}

void KrCopyAttributes(CSyncJob& job, const KrSyncSideItem& rec, KrFileSys* pSrc, const CStringW& sFrom,
                      KrFileSys* pDst, const CStringW& sTo, ICopyProgress* pSink, int nModeGiven) {
    (void)sFrom;
    if (!KrCopiesAttributes(job, rec, pSrc, pDst))
        return;
    DWORD eErr = 0;
    CStringW sErr;
    WinFileSys* local = nModeGiven >= 0 && rec.IsFile() ? dynamic_cast<WinFileSys*>(pDst) : nullptr;
    const bool set =
        local != nullptr
            ? local->SetAttributesOfCopy(sTo, rec.m_attrs, static_cast<mode_t>(nModeGiven), eErr, sErr)
            : pDst->SetAttributes(sTo, rec.m_attrs, eErr, sErr);
    if (!set) {
        CStringW text;
        text.Format(u"Cannot set Attrs of file %s: %s", pDst->MakeTargetPath(sTo), sErr);
        SinkMessage(pSink, job, text);
    }
}

void KrCopyOwnerAcl(CSyncJob& job, KrFileSys* pSrc, const CStringW& sFrom, KrFileSys* pDst,
                    const CStringW& sTo, ICopyProgress* pSink) {
    const CJobOptions& opts = job.m_options;
    if (!opts.CopyACL && !opts.CopyOwner)
        return;
    // Owners and ACLs name the accounts of one family of systems; another family reads them as
    // something else, or not at all.
    if (!SameFamily(pSrc, pDst))
        return;
    DWORD eErr = 0;
    CStringW sErr;
    CStringW text;
    if (opts.CopyACL && opts.CopyOwner && pSrc->GetFSpropBool(kPropOwnerAclTogether) &&
        pDst->GetFSpropBool(kPropOwnerAclTogether)) {
        CStringW ownerAcl;
        if (!pSrc->GetFileOwnerACL(sFrom, ownerAcl, eErr, sErr)) {
            text.Format(u"ERROR: Cannot get Owner-ACL: %s: %s\n", pSrc->MakeTargetPath(sFrom), sErr);
            job.AddLogLine(1, kLogOwnerAclGet, text);
        } else if (!pDst->SetFileOwnerACL(sTo, ownerAcl, eErr, sErr)) {
            text.Format(u"ERROR: Cannot set Owner-ACL: %s: %s\n", pDst->MakeTargetPath(sTo), sErr);
            job.AddLogLine(1, kLogOwnerAclSet, text);
        }
        return;
    }
    if (opts.CopyACL && pSrc->GetFSpropBool(kPropAcls) && pDst->GetFSpropBool(kPropAcls)) {
        CStringW acl;
        if (!pSrc->GetFileACL(sFrom, acl, eErr, sErr)) {
            text.Format(u"ERROR: Cannot get ACL of %s: %s\n", pSrc->MakeTargetPath(sFrom), sErr);
            job.AddLogLine(1, kLogAclGet, text);
        } else if (!pDst->SetFileACL(sTo, acl, eErr, sErr)) {
            text.Format(u"ERROR: Cannot set ACL of %s: %s\n", pDst->MakeTargetPath(sTo), sErr);
            job.AddLogLine(1, kLogAclSet, text);
        }
    }
    if (opts.CopyOwner && pSrc->GetFSpropBool(kPropOwners) && pDst->GetFSpropBool(kPropOwners)) {
        CStringW owner;
        if (!pSrc->GetFileOwner(sFrom, owner, eErr, sErr)) {
            text.Format(u"ERROR: Cannot get Owner of %s: %s", pSrc->MakeTargetPath(sFrom), sErr);
            SinkMessage(pSink, job, text);
        } else if (!pDst->SetFileOwner(sTo, owner, eErr, sErr)) {
            text.Format(u"ERROR: Cannot set Owner of %s: %s", pDst->MakeTargetPath(sTo), sErr);
            SinkMessage(pSink, job, text);
        }
    }
}

void KrCopyFolderExtendedAttrs(CSyncJob& job, KrFileSys* pSrc, const CStringW& sFrom, KrFileSys* pDst,
                               const CStringW& sTo, ICopyProgress* pSink) {
    (void)pSink;
    if (!job.m_options.CopyExtendedAttrs || !pSrc->GetFSpropBool(kPropExtAttrs) ||
        !pDst->GetFSpropBool(kPropExtAttrs) || !SameFamily(pSrc, pDst))
        return;
    KrExtAttrMap attrs;
    DWORD eErr = 0;
    CStringW sErr;
    CStringW text;
    if (!pSrc->GetExtendedAttrs(sFrom, attrs, eErr, sErr)) {
        text.Format(u"ERROR: Cannot get folder Extended Attrs: %s: %s\n", pSrc->MakeTargetPath(sFrom), sErr);
        job.AddLogLine(1, kLogXattrGet, text);
        return;
    }
    if (!pDst->SetExtendedAttrs(sTo, attrs, eErr, sErr)) {
        text.Format(u"ERROR: Cannot set folder Extended Attrs: %s: %s\n", pDst->MakeTargetPath(sTo), sErr);
        job.AddLogLine(1, kLogXattrSet, text);
    }
}

} // namespace NER
