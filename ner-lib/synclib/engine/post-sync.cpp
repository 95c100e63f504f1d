// After an item was copied, deleted or moved: the destination is read back and the item's two
// records, its generations and checksums are brought up to date, so that the state file written
// at the end of the sync records the item as in sync on both sides. Bounded retries where a
// store's fresh information lags, a source changed since the analysis noted in its state, and the
// sizes and checksums of both ends compared.

#include "krfilesys/core/KrTransfer.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/compare.h"
#include "synclib/engine/exec-nodes.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/scan.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/tree-insert.h"

namespace NER {

namespace {

// Only the first value is given; the rest count up from it, so kLogNoInfo is 13261. Inserting an
// entry in the middle renumbers the ones after it, so a new kind belongs at the end.
enum PostSyncLogKind : int {
    kLogTryAgain = 13251,
    kLogSourceChanged,
    kLogAdjustSource,
    kLogAdjustDestination,
    kLogDestinationChanged,
    kLogChecksumsDiffer,
    kLogChecksumConfirmed,
    kLogNoOwner,
    kLogNoAcl,
    kLogNoXattrs,
    kLogNoInfo,
};

// Property numbers passed to GetFSpropBool. A store that answers false is not asked for the
// matching detail, gets no retry for lagging information, or has no size adjusted on its account.
constexpr int kPropAttributes = 40;
constexpr int kPropAcls = 42;
constexpr int kPropExtAttrs = 43;
constexpr int kPropOwners = 46;
constexpr int kPropAdjustSize = 53;
constexpr int kPropInfoMayLag = 115;

// Sleeps of the read-back retries; tests replace them.
std::atomic<void (*)(DWORD)> g_pfnPostSyncSleep{nullptr};

// The pointer is loaded once into a local, so the null test and the call use the same value even
// if another thread replaces it in between.
void RetrySleep(DWORD seconds) {
    void (*fn)(DWORD) = g_pfnPostSyncSleep.load();
    if (fn != nullptr)
        fn(seconds);
    else
        NerSleepSeconds(seconds);
}

// One of three switches is enough: the given side's own effective option or either of the two
// job-wide ones. Any side other than 0 is read as side 2.
bool ComparesChecksums(const CSyncJob& job, int side) {
    const KrFolderCoords& fo = side == 0 ? job.m_options.Side1 : job.m_options.Side2;
    return fo.m_Eff_Opts.bCompareCheckSums || job.m_options.CompareMD5crc ||
           job.m_bCompareAllUsingCheckSumsCmd.load();
}

const KrFolderOptions& SideOpts(const CSyncJob& job, int side) {
    return (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts;
}

// Widening before subtracting keeps the sign: 5 against 8 gives -3, where unsigned arithmetic
// would wrap to 4294967293. Callers test the result in both directions.
int64_t TimeDiff(uint32_t a, uint32_t b) {
    return static_cast<int64_t>(a) - static_cast<int64_t>(b);
}

// What the destination side compares besides sizes and times, read from it now.
void ReadBackSide(CSyncJob& job, int dst, KrFileSys* pFS, const CStringW& P, KrSyncSideItem& rec,
                  const NerFileInfo* fresh, const char16_t* ownerText) {
    // The caller has already filled rec from the source's record, so a detail that is not
    // compared, or that the store does not support, keeps the source's value. Failures here are
    // logged and never fail the sync.
    const KrFolderOptions& o = SideOpts(job, dst);
    DWORD e = 0;
    CStringW t;
    CStringW text;
    // The attributes come from the information the caller already fetched. Without it, rec keeps
    // the ones copied from the source.
    if (o.bCompareAttrs && pFS->GetFSpropBool(kPropAttributes) && fresh != nullptr)
        rec.m_attrs = fresh->m_nAttrs;
    if (o.bCompareOwner && pFS->GetFSpropBool(kPropOwners)) {
        CStringW owner;
        if (!pFS->GetFileOwner(P, owner, e, t)) {
            text.Format(ownerText, pFS->MakeTargetPath(P), t);
            job.AddLogLine(1, kLogNoOwner, text + u"\n");
            // Whatever a failed call left in the string is dropped, so the record gets an empty
            // owner and not the source's.
            owner.Empty();
        }
        rec.SetText(&KrSideTexts::m_owner, owner.GetString());
    }
    if (o.bCompareACL && pFS->GetFSpropBool(kPropAcls)) {
        CStringW acl;
        if (!pFS->GetFileACL(P, acl, e, t)) {
            text.Format(u"Post-Copy: Cannot get ACL: %s: %s", pFS->MakeTargetPath(P), t);
            job.AddLogLine(1, kLogNoAcl, text + u"\n");
            acl.Empty();
        }
        rec.SetText(&KrSideTexts::m_acl, acl.GetString());
    }
    if (o.bCompareExtAttrs && pFS->GetFSpropBool(kPropExtAttrs)) {
        KrExtAttrMap attrs;
        if (!pFS->GetExtendedAttrs(P, attrs, e, t)) {
            text.Format(u"Post-Copy: Cannot get Ext Attrs: %s: %s", pFS->MakeTargetPath(P), t);
            job.AddLogLine(1, kLogNoXattrs, text + u"\n");
            // Without this the digest copied from the source would stay and pass for one read from
            // the destination.
            rec.FreeText(&KrSideTexts::m_xattrHash);
        } else {
            rec.SetText(&KrSideTexts::m_xattrHash, KrExtAttrsDigest(attrs).GetString());
        }
    }
}

} // namespace

// Passing null brings back the real sleep.
void KrSetPostSyncSleepForTesting(void (*pfnSleep)(DWORD)) {
    g_pfnPostSyncSleep.store(pfnSleep);
}

// src and dst are side indexes, one 0 and the other 1, and also index fs. Files and links that
// were copied or moved take the first, longer branch; folders and deletions take the short one at
// the end. On false, eErr and sErr hold the reason and the saved records stay as they were.
bool KrPostSyncUpdate(KrSyncTreeNode* node, CSyncJob& job, KrFileSys* const fs[2], int src, int dst,
                      DWORD& eErr, CStringW& sErr) {
    if (!((src == 0 && dst == 1) || (src == 1 && dst == 0))) {
        eErr = 6;
        sErr = u"-bad dir-";
        return false;
    }
    KrSyncNodeData& d = node->m_data;
    // The window thread reads the side records under the job lock while this runs. They are
    // worked on here as copies and put back under that lock, at the end and on every early
    // return, so no reader meets a record (or its texts) half assigned; what this asks of the
    // stores (file info, checksums, owners) runs outside the lock.
    KrSyncSideItem S;
    KrSyncSideItem Dr;
    {
        CNerLockGuard hold(&job.GetJobLock());
        S = d.m_cur[src];
        Dr = d.m_cur[dst];
    }
    // Holds references to S and Dr, so it must be declared after them: locals are destroyed in
    // reverse order, and its destructor still reads both. It writes back what they contain at the
    // moment of leaving, including changes made before a failure.
    struct Publisher {
        CSyncJob& job;
        KrSyncNodeData& d;
        const int src;
        const int dst;
        const KrSyncSideItem& S;
        const KrSyncSideItem& Dr;
        bool bDone = false;
        void operator()(bool bSaved) {
            CNerLockGuard hold(&job.GetJobLock());
            d.m_cur[src] = S;
            d.m_cur[dst] = Dr;
            // Both saved records are taken in the same hold of the lock as the current ones, so a
            // reader never sees one side saved without the other. The early returns skip this
            // step.
            if (bSaved) {
                d.m_saved[0] = d.m_cur[0];
                d.m_saved[1] = d.m_cur[1];
            }
            bDone = true;
        }
        ~Publisher() {
            if (!bDone)
                (*this)(false);
        }
    } publish{job, d, src, dst, S, Dr};
    KrFileSys* pSrc = fs[src];
    KrFileSys* pDst = fs[dst];
    const CStringW P = KrItemSidePath(node, dst);
    const bool sizeChecks = !job.m_sides[0].m_bNoSize && !job.m_sides[1].m_bNoSize;
    const bool fileOrLink = !node->IsFolderOnEitherSide() && (S.IsPresentItem() || Dr.IsPresentItem());

    if (fileOrLink && !KrNodeDeletesItem(node)) {
        NerFileInfo fresh;
        CStringW sInfo;
        const BYTE action = node->GetEffectiveAction();
        // At most three reads: a first failure waits 1 second, a second waits 2, and a third
        // returns the error. Only plain copy actions on a connected store whose information may
        // lag are retried; otherwise the first failure is final.
        for (int retry = 0;; ++retry) {
            DWORD eInfo = 0;
            sInfo.Empty();
            if (pDst->GetInfo(P, fresh, eInfo, sInfo))
                break;
            const bool mayRetry = (action == COPY_FILE_LTOR || action == COPY_FILE_RTOL) &&
                                  pDst->GetFSpropBool(kPropInfoMayLag) && pDst->IsConnected() &&
                                  !pDst->m_bConnectionLost.load() && retry < 2;
            if (!mayRetry) {
                eErr = eInfo;
                sErr = u"Cannot get file info after Sync: " + sInfo;
                return false;
            }
            job.AddLogLine(1, kLogTryAgain, u"Got error, try again: " + sInfo + u"\n");
            RetrySleep(retry == 0 ? 1 : 2);
        }
        // A link has no size of its own: the scan records 0 for it, whatever the store says of its
        // target text, so the read-back does too.
        const uint64_t freshSize = S.IsLink() || fresh.m_nSize < 0 ? 0 : static_cast<uint64_t>(fresh.m_nSize);
        // What the source store noted about the file during the transfer. A negative size means
        // nothing was recorded, and the check below is then skipped.
        const NerFileInfo& copied = pSrc->m_TransferInfo;
        const bool recorded = copied.m_nSize >= 0;
        const bool srcNoSize = job.m_sides[src].m_bNoSize;
        // Two things must hold: the destination differs from the source's record in size or by at
        // least 3 seconds, and the transfer saw another time or size than that record. With 100
        // bytes at time 1000 on record, and 120 bytes at 1010 both transferred and read back, the
        // source record moves to 120 and 1010.
        if ((freshSize != S.GetSize() || TimeDiff(fresh.m_nModTime, S.m_cmpTime) >= 3 ||
             TimeDiff(S.m_cmpTime, fresh.m_nModTime) >= 3) &&
            recorded && !srcNoSize &&
            (copied.m_nModTime != S.m_modTime || static_cast<uint64_t>(copied.m_nSize) != S.GetSize())) {
            job.AddLogLine(2, kLogSourceChanged,
                           pDst->MakeTargetPath(P) +
                               u": Source file has changed between Analyze and Sync from '" +
                               KrSideItemDump(S) + u"' to '" + KrFileInfoSizeTime(copied) +
                               u"', noted in source file state\n");
            S.m_modTime = copied.m_nModTime;
            S.m_cmpTime = copied.m_nModTime;
            S.m_modNs = copied.m_nModTimeNs;
            S.SetSize(static_cast<uint64_t>(copied.m_nSize));
            // This has to come before the generations are merged and copied to the destination
            // below, so that both sides carry the new one.
            d.m_SideData[src].SetBit(KrSideMarks::REQUEST_NEW_GEN, true);
            KrCommitRequestedGeneration(node, job, src);
        }
        // A source that is deleted after the copy is not read again for a checksum, and one that
        // already has a checksum keeps it.
        if (!job.m_options.DeleteSourceAfterCopy && S.Texts().m_checksum.IsEmpty() && !S.IsLink() &&
            ComparesChecksums(job, dst)) {
            if (!KrVerifyCheckSums(job, S, pSrc, KrItemSidePath(node, src), eErr, sErr))
                return false;
        }
        if (!KrMergeLRgenerations(node, src, src, job, eErr, sErr))
            return false;
        d.m_gens[dst] = d.m_gens[src];
        // The destination starts as a copy of the source's record, so details not read back agree
        // on both sides. The lines below then replace what was really read from the destination.
        Dr = S;
        Dr.SetSize(freshSize);
        Dr.m_modTime = fresh.m_nModTime;
        Dr.m_cmpTime = fresh.m_nModTime;
        Dr.m_modNs = fresh.m_nModTimeNs;
        if (!fresh.m_sCkSumA.IsEmpty()) {
            Dr.SetText(&KrSideTexts::m_checksum, fresh.m_sCkSumA.GetString());
            Dr.m_checksumType = fresh.m_nCkType;
        } else {
            // The checksum copied from the source must go. If it stayed, the comparison further
            // down would hold the source against itself and report a confirmed copy.
            Dr.FreeText(&KrSideTexts::m_checksum);
            Dr.m_checksumType = 0;
            if (ComparesChecksums(job, dst) && !Dr.IsLink()) {
                if (!KrVerifyCheckSums(job, Dr, pDst, P, eErr, sErr))
                    return false;
            }
        }
        bool newGen = false;
        // With 100 bytes at the source and 104 read back, an adjusting source store gets 104 in
        // its record; failing that, an adjusting destination store gets 100. Either way the sizes
        // agree afterwards. If neither adjusts, both sizes stay and the destination is marked for
        // a new generation.
        if (sizeChecks && S.GetSize() != freshSize) {
            CStringW text;
            if (pSrc->GetFSpropBool(kPropAdjustSize)) {
                text.Format(
                    u"%s: Source file size %lld is not the same as Destination file size %lld, adjusting "
                    u"Source side file size to %lld",
                    pDst->MakeTargetPath(P), static_cast<long long>(S.GetSize()),
                    static_cast<long long>(freshSize), static_cast<long long>(freshSize));
                job.AddLogLine(2, kLogAdjustSource, text + u"\n");
                S.SetSize(freshSize);
            } else if (pDst->GetFSpropBool(kPropAdjustSize)) {
                text.Format(
                    u"%s: Source file size %lld is not the same as Destination file size %lld, adjusting "
                    u"Destination side file size to %lld",
                    pDst->MakeTargetPath(P), static_cast<long long>(S.GetSize()),
                    static_cast<long long>(freshSize), static_cast<long long>(S.GetSize()));
                job.AddLogLine(2, kLogAdjustDestination, text + u"\n");
                Dr.SetSize(S.GetSize());
            } else {
                text.Format(
                    u"%s: Destination file has changed size after upload from %lld to %lld while source "
                    u"file remained the same",
                    pDst->MakeTargetPath(P), static_cast<long long>(S.GetSize()),
                    static_cast<long long>(freshSize));
                job.AddLogLine(1, kLogDestinationChanged, text + u"\n");
                newGen = true;
            }
        }
        if (S.GetSize() == Dr.GetSize()) {
            // The destination compares with the source's time unless it shows that time (to what a
            // coarse side rounds), so that a destination whose copy got a time of its own is not
            // taken for another version of the file at the next analysis.
            const int64_t diff = TimeDiff(S.m_cmpTime, fresh.m_nModTime);
            const int64_t tolerance = KrTimeTolerance(job);
            // With a tolerance of 2 and a source time of 1000, a destination showing 1001 keeps
            // 1001, while one showing 1060 is compared as 1000. m_modTime keeps the real 1060 in
            // either case.
            Dr.m_cmpTime = (diff >= -tolerance && diff <= tolerance) ? fresh.m_nModTime : S.m_cmpTime;
        }
        // Checksums of different types say nothing about each other, so those pairs are passed
        // over. A mismatch is only logged; the records are still published and the function
        // returns true.
        if (!S.Texts().m_checksum.IsEmpty() && !Dr.Texts().m_checksum.IsEmpty() &&
            S.m_checksumType == Dr.m_checksumType && !Dr.IsLink()) {
            if (CStringA(S.Texts().m_checksum.Get()) != CStringA(Dr.Texts().m_checksum.Get()))
                job.AddLogLine(1, kLogChecksumsDiffer,
                               u"Source and Destination checksums differ after Copy: " +
                                   pDst->MakeTargetPath(P) + u": " + CStringW(S.Texts().m_checksum.Get()) +
                                   u" != " + CStringW(Dr.Texts().m_checksum.Get()) + u"\n");
            else
                job.AddLogLine(2, kLogChecksumConfirmed,
                               u"Copy Confirmed by CheckSum: " + pDst->MakeTargetPath(P) + u"\n");
        }
        // Done after the source's generations were copied to the destination, since that
        // assignment would overwrite the new one.
        if (newGen) {
            d.m_SideData[dst].SetBit(KrSideMarks::REQUEST_NEW_GEN, true);
            KrCommitRequestedGeneration(node, job, dst);
        }
        // The name in Dr still came from the source's record, so it is set again from the
        // destination path.
        KrSetSideName(node, Dr, P);
        ReadBackSide(job, dst, pDst, P, Dr, &fresh, u"Post-Copy: Cannot get OwnerL: %s: %s");
        publish(true);
        return true;
    }

    // A folder, or a deletion.
    if (!KrMergeLRgenerations(node, src, src, job, eErr, sErr))
        return false;
    // An unfilled source record is reset before it is copied, so both sides end up with the same
    // state.
    if (!S.IsFilled())
        S.Reset(true);
    Dr = S;
    d.m_gens[dst] = d.m_gens[src];
    Dr.FreeText(&KrSideTexts::m_checksum);
    Dr.m_checksumType = 0;
    // After a deletion nothing is left to read back, so only folders that stay are asked for their
    // details.
    if (Dr.IsPresentFolder() && !KrNodeDeletesItem(node)) {
        NerFileInfo fresh;
        const NerFileInfo* pFresh = nullptr;
        if (SideOpts(job, dst).bCompareAttrs && pDst->GetFSpropBool(kPropAttributes)) {
            DWORD e = 0;
            CStringW t;
            // Unlike for a file, a failure here is only logged: pFresh stays null and the folder
            // keeps the attributes copied from the source.
            if (pDst->GetInfo(P, fresh, e, t)) {
                pFresh = &fresh;
            } else {
                CStringW text;
                text.Format(u"Post-Copy: Cannot get FileInfo: %s: %s", pDst->MakeTargetPath(P), t);
                job.AddLogLine(1, kLogNoInfo, text + u"\n");
            }
        }
        ReadBackSide(job, dst, pDst, P, Dr, pFresh, u"Post-Copy: Cannot get Owner: %s: %s");
        KrSetSideName(node, Dr, P);
    } else {
        // Drops the name that came along with the source's record.
        Dr.FreeText(&KrSideTexts::m_fsName);
    }
    publish(true);
    return true;
}

} // namespace NER
