// The conveyors of small copies to the own protocol's file system (see copy-conveyor.h).

#include "synclib/engine/copy-conveyor.h"

#include "krfilesys/krtp/KrspFileSys.h"
#include "portable/system/ner-error.h"
#include "synclib/engine/exec-nodes.h"
#include "synclib/engine/sync-job.h"

namespace NER {

namespace {

// The answers were lost with the connection, or the server asks to try again: the requests
// may not have reached it, and the copy is made again on its own.
bool MadeAgain(DWORD e) {
    return e == kNerErrKindNetwork || e == kNerErrKindRepeatExchange;
}

} // namespace

KrCopyConveyor* KrConveyors::For(KrFileSys* pDst) {
    auto* remote = dynamic_cast<KrspFileSys*>(pDst);
    // A route that takes one request at a time has nothing to gain.
    if (remote == nullptr || remote->GetFSpropInt(kKrPropBlockDepth) <= 0)
        return nullptr;
    std::lock_guard<std::mutex> hold(m_mutex);
    std::unique_ptr<KrCopyConveyor>& conveyor = m_conveyors[pDst];
    if (!conveyor)
        conveyor = std::make_unique<KrCopyConveyor>(remote);
    return conveyor.get();
}

bool KrConveyors::Drain(CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr,
                        CStringW& sErr) {
    bool ok = true;
    for (int side = 0; side < 2; ++side) {
        KrCopyConveyor* conveyor = nullptr;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            const auto it = m_conveyors.find(fs[side]);
            if (it != m_conveyors.end())
                conveyor = it->second.get();
        }
        DWORD e = 0;
        CStringW s;
        if (conveyor != nullptr && !conveyor->Drain(job, fs, pSink, e, s) && ok) {
            ok = false;
            eErr = e;
            sErr = s;
        }
    }
    return ok;
}

KrCopyConveyor* KrConveyorFor(CSyncJob& job, KrFileSys* pDst, uint64_t nSize) {
    const CJobOptions& o = job.m_options;
    // Owners, access lists and extended attributes take requests of their own after the rename.
    if (job.m_pConveyors == nullptr || nSize > kKrConveyedMaxBytes || o.CopyACL || o.CopyOwner ||
        o.CopyExtendedAttrs)
        return nullptr;
    return job.m_pConveyors->For(pDst);
}

bool KrCopyConveyor::Add(KrPendingCopy&& copy, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink,
                         DWORD& eErr, CStringW& sErr) {
    Item item;
    item.copy = std::move(copy);
    m_items.push_back(std::move(item));
    // A rename's answer comes only with the server's next flush, which waits for the requests
    // already there: waiting for it while few are on the wire had the two ends take turns, the
    // server idle while this thread finished copies and read the next ones. The renames are
    // waited for only when many are out; the uploads keep the wire full meanwhile.
    bool ok = Step(Wait::kNothing, job, fs, pSink, eErr, sErr);
    while (ok && Uploading() > kKrConveyedCopies)
        ok = Step(Wait::kOldestUpload, job, fs, pSink, eErr, sErr);
    while (ok && m_nPlacing > kKrConveyedCopies)
        ok = Step(Wait::kOldest, job, fs, pSink, eErr, sErr);
    return ok;
}

bool KrCopyConveyor::Drain(CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink, DWORD& eErr,
                           CStringW& sErr) {
    // Whatever the job's stop asks, what was copied is put in place or its failure recorded.
    CNoStopGuard noStop(pSink);
    CNoStopGuard noJobStop(pSink != job.GetProgress() ? job.GetProgress() : nullptr);
    bool ok = true;
    while (!m_items.empty()) {
        DWORD e = 0;
        CStringW s;
        if (!Step(Wait::kOldest, job, fs, pSink, e, s) && ok) {
            ok = false;
            eErr = e;
            sErr = s;
        }
    }
    return ok;
}

bool KrCopyConveyor::Step(Wait waitFor, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink,
                          DWORD& eErr, CStringW& sErr) {
    bool ok = true;
    auto keep = [&](bool done, DWORD e, const CStringW& s) {
        if (!done && ok) {
            ok = false;
            eErr = e;
            sErr = s;
        }
    };
    // The oldest first: the one waited for has its answers taken (the oldest's rename in turn
    // after its upload; the oldest upload's only up to its rename going out); the others move on
    // only as far as the answers that came with them allow.
    bool bWait = waitFor != Wait::kNothing;
    for (size_t i = 0; i < m_items.size();) {
        Item& item = m_items[i];
        const bool wait = bWait && (waitFor == Wait::kOldest ? i == 0 : item.place == 0);
        DWORD e = 0;
        CStringW s;
        bool done = false;
        if (item.place == 0) {
            if (wait || m_pDst->GroupDone(item.copy.m_nUploadGroup)) {
                keep(Uploaded(item, job, fs, pSink, done, e, s), e, s);
                if (!done && item.place != 0)
                    ++m_nPlacing;
            }
        } else if (wait || m_pDst->GroupDone(item.place)) {
            keep(Placed(item, job, fs, pSink, e, s), e, s);
            done = true;
            --m_nPlacing;
        }
        if (done) {
            m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
            if (wait)
                bWait = false;
            continue;
        }
        if (wait && item.place != 0) {
            if (waitFor == Wait::kOldest)
                continue; // its rename went out: it is waited for in turn
            bWait = false;
        }
        ++i;
    }
    return ok;
}

bool KrCopyConveyor::Uploaded(Item& item, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink,
                              bool& bDone, DWORD& eErr, CStringW& sErr) {
    KrPendingCopy& copy = item.copy;
    KrspFileSys::GroupOutcome out;
    DWORD e = 0;
    CStringW s;
    if (!m_pDst->TakeGroup(copy.m_nUploadGroup, out, e, s)) {
        bDone = true;
        if (MadeAgain(e))
            return KrCopyAgainAlone(copy, job, fs, pSink, eErr, sErr);
        DWORD eDel = 0;
        CStringW sDel;
        m_pDst->DeleteFile(copy.m_sTemp, eDel, sDel);
        return KrFinishPendingCopy(copy, job, fs, pSink, false, e, s, eErr, sErr);
    }
    // The rename goes out with the attributes before it, where the new file does not have them
    // already (its record came with the open): the name is given only to a file that has them.
    const KrSyncSideItem& rec = copy.m_pNode->m_data.m_cur[copy.m_src];
    item.attrs = KrCopiesAttributes(job, rec, fs[copy.m_src], m_pDst);
    NerFileInfo opened;
    const bool known = KrspFileSys::KeptItemInfo(out, opened, e, s);
    item.place = m_pDst->OpenGroup();
    if (item.attrs && !(known && opened.m_nAttrs == rec.m_attrs))
        m_pDst->SetAttributesReq(copy.m_sTemp, rec.m_attrs, e, s);
    m_pDst->MoveFileExReq(copy.m_sTemp, copy.m_sTarget, e, s);
    m_pDst->CloseGroup();
    return true;
}

bool KrCopyConveyor::Placed(Item& item, CSyncJob& job, KrFileSys* const fs[2], ICopyProgress* pSink,
                            DWORD& eErr, CStringW& sErr) {
    KrPendingCopy& copy = item.copy;
    KrspFileSys::GroupOutcome out;
    KrConveyedPlace place;
    place.attrs = item.attrs;
    place.renamed = m_pDst->TakeGroup(item.place, out, place.eMove, place.sMove);
    if (!place.renamed && MadeAgain(place.eMove))
        return KrCopyAgainAlone(copy, job, fs, pSink, eErr, sErr);
    if (place.renamed) {
        DWORD e = 0;
        CStringW s;
        place.haveInfo = KrspFileSys::KeptItemInfo(out, place.moved, e, s);
    }
    if (item.attrs && !out.sOptional.IsEmpty() && pSink != nullptr) {
        CStringW text;
        text.Format(u"Cannot set Attrs of file %s: %s", m_pDst->MakeTargetPath(copy.m_sTarget),
                    out.sOptional);
        pSink->Message(1, text);
    }
    return KrFinishConveyedCopy(copy, job, fs, pSink, place, eErr, sErr);
}

} // namespace NER
