// The node cache of Amazon Cloud Drive: lookups, level fills, listings and upkeep.
#include "krfilesys/amazoncd/AcdCache.h"

#include <ctime>
#include <thread>

#include "portable/base/ner-base.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// Null means a real sleep. No lock guards it, so set it while no cache call is running.
void (*g_sleeper)(DWORD) = nullptr;

void SleepMs(DWORD ms) {
    if (g_sleeper != nullptr)
        g_sleeper(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A busy wait: the sink may stop it.
bool BusyWait(ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    // When the sink says stop, false goes up with the error the sink put in eErr and sErr. Without
    // a sink the wait cannot be stopped. The number of waits is for the caller to limit.
    if (pProgress != nullptr && !pProgress->OnProgress(-1, 0, eErr, sErr))
        return false;
    SleepMs(1000);
    return true;
}

// Lowers just the new name; the parent must already be in the form AcdCachePath gives. With
// "/docs" and "Report.TXT" the result is "/docs/report.txt". The root is the empty string, so a
// child "A" of it becomes "/a".
CStringW ChildPath(const CStringW& sParent, const CStringW& sName) {
    CStringW lower = sName;
    lower.MakeLower();
    return sParent + u"/" + lower;
}

// Uses error variables of its own, so that a caller cleaning up after a failure keeps its first
// error. A node that is gone is passed over. With bComplete false the complete flag stays as it
// was.
void ClearBusy(const CStringA& key, const CStringW& sPath, bool bComplete) {
    FsOIDCacheNodeRef ref;
    DWORD e = 0;
    CStringW m;
    if (FsOIDCacheLookup(key, sPath, ref, e, m) && ref.m_pNode != nullptr) {
        ref.m_pNode->m_nFlags &= static_cast<BYTE>(~FSOID_BUSY);
        if (bComplete)
            ref.m_pNode->m_nFlags |= FSOID_COMPLETE;
    }
}

} // namespace

void AcdSetSleeperForTesting(void (*sleeper)(DWORD)) { g_sleeper = sleeper; }

// "Docs/Sub//" becomes "/docs/sub"; both "/" and an empty path become the empty string, which
// stands for the root. The slashes go first, so that "/" is not given a new one.
CStringW AcdCachePath(const CStringW& sPath) {
    CStringW p = sPath;
    while (p.GetLength() > 0 && p[p.GetLength() - 1] == u'/')
        p = p.Left(p.GetLength() - 1);
    if (!p.IsEmpty() && p[0] != u'/')
        p = u"/" + p;
    p.MakeLower();
    return p;
}

// Must succeed before the other methods, which all use the m_sKey set here. The key is built from
// the root id, so caches on the same root use the same key.
bool AcdCache::Init(DWORD& eErr, CStringW& sErr) {
    if (c.m_sRootId.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"root folder id not known");
    m_sKey = "amazoncd-" + c.m_sRootId;
    bool created = false;
    auto* meta = new AmazonCloudDriveApiMetadata;
    if (!FsOIDCacheInsert(m_sKey, c.m_sRootId, meta, created, eErr, sErr)) {
        delete meta;
        return false;
    }
    // The metadata belongs to the cache only if this call made the node. When the root was there
    // already, the new object is unused and is freed here.
    if (!created)
        delete meta;
    CStringA last;
    if (!FsOIDCacheGetValue(m_sKey, u"LastUpdateTime", last, eErr, sErr))
        return false;
    const int64_t now = m_pNow != nullptr ? m_pNow() : static_cast<int64_t>(std::time(nullptr));
    if (!last.IsEmpty()) {
        int64_t t = 0;
        DWORD e = 0;
        CStringW m;
        // A stamp at most 120 seconds old keeps the cache: with now at 1000, 900 passes and 870
        // does not. The stamp is not renewed on this path, so the time runs from the last write. A
        // date that cannot be parsed counts as old.
        if (NerParseHttpDate(last.GetString(), t, e, m) && t >= now - 120)
            return true;
        // Comes before the new stamp is written: if it fails, the old stamp stays and the next
        // Init tries again.
        if (!FsOIDCacheInvalidate(m_sKey, CStringW(), c.m_pProgress, kAcdBusyWaits, eErr, sErr)) {
            sErr = u"invalidating cache on changes" + sErr;
            return false;
        }
    }
    CStringA text;
    CStringW why;
    if (!NerFormatHttpDate(static_cast<uint32_t>(now), text, why))
        NerAssertReport(__FILE__, __LINE__, 0, u"NerFormatHttpDate", 0);
    return FsOIDCacheSetValue(m_sKey, u"LastUpdateTime", text, eErr, sErr);
}

// Follows the tokens page by page until one comes back empty; the nodes are not cleared between
// pages, so list ends up with them all. An empty parent id asks for nodes without naming a folder.
// The filter goes into the address as it is and must come escaped.
bool AcdCache::ListChildren(const CStringA& sParentId, const CStringA& sFilter, AmazonNodeList& list, DWORD& eErr,
                            CStringW& sErr) {
    list.m_nodes.RemoveAll();
    list.m_sNextToken.Empty();
    for (;;) {
        // The marker set below after a status 500. The nodes gathered so far are dropped, since
        // starting at the first page again would otherwise list them twice.
        if (list.m_sNextToken == u"start-over") {
            list.m_nodes.RemoveAll();
            list.m_sNextToken.Empty();
        }
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        txn.m_sUriA = c.m_sMetadataPath + "/nodes";
        if (!sParentId.IsEmpty())
            txn.m_sUriA += "/" + sParentId + "/children";
        const CStringA token = NerWideToUtf8(list.m_sNextToken);
        // The token needs "&" after a filter and "?" without one: "?filters=F&startToken=T"
        // against "?startToken=T".
        if (!sFilter.IsEmpty())
            txn.m_sUriA += "?filters=" + sFilter + (token.IsEmpty() ? CStringA() : "&startToken=" + token);
        else if (!token.IsEmpty())
            txn.m_sUriA += "?startToken=" + token;
        if (!AcdSendRecvNodeList(c, kAcdNoRetry500, txn, list, eErr, sErr)) {
            if (txn.m_nStatus != 500)
                return false;
            SleepMs(500);
            list.m_sNextToken = u"start-over";
            continue;
        }
        if (list.m_sNextToken.IsEmpty())
            return true;
    }
}

// Fills the cache level by level until the path can be answered. For "/a/b" on an empty cache, one
// round lists the root, the next inserts its children, two more do the same for "/a", and then the
// node is looked up. On true, holder refers to the node, and the caller should let go of it before
// calling back into the cache.
bool AcdCache::Lookup(const CStringW& sPath, FsOIDCacheNodeRef& holder, DWORD& eErr, CStringW& sErr) {
    AmazonNodeList children;
    CStringA fetched;
    // Waits for a busy cache are counted apart from rounds of work, so waiting for others does not
    // use up the rounds a deep path needs.
    int busy = 0;
    for (int pass = 0;;) {
        if (pass > kAcdLookupPasses)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"lookup: too many rounds");
        if (busy > kAcdBusyWaits)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"lookup: cache timeout");
        CStringA ancestorId;
        CStringW ancestor;
        // Cleared because the value is read after a false return: 0 then means that no level is
        // left to fetch, the network kind that the level is busy, anything else a real failure.
        eErr = 0;
        if (FsOIDCacheLockAncestor(m_sKey, sPath, ancestorId, ancestor, eErr, sErr)) {
            // The list is used only if the same folder comes back. If another one does, that
            // folder is listed instead, and the old children do not land under the wrong parent.
            if (!fetched.IsEmpty() && ancestorId == fetched) {
                // The level fetched in the last pass, inserted while the folder is still busy.
                AmazonDropSkippedNodes(children, ancestor.IsEmpty() ? CStringW(u"/") : ancestor, c.m_pProgress);
                CNerList<CStringW> inserted;
                for (POSITION pos = children.m_nodes.GetHeadPosition(); pos != nullptr;) {
                    const NerFileInfo& fi = children.m_nodes.GetNext(pos);
                    const CStringW child = ChildPath(ancestor, fi.m_sDisplay);
                    AmazonCloudDriveApiMetadata* meta = AmazonCloudDriveApiMetadata::FromNode(fi);
                    if (!FsOIDCacheInsertPath(m_sKey, child, NerWideToUtf8(fi.m_sName),
                                              fi.m_bFolder ? FSOID_FOLDER : 0, meta, eErr, sErr)) {
                        delete meta;
                        // Takes back the children already inserted, so that no half-filled folder
                        // remains, and then clears busy without marking the level complete. The
                        // local error variables keep the insert's own error for the caller.
                        for (POSITION p = inserted.GetHeadPosition(); p != nullptr;) {
                            DWORD e = 0;
                            CStringW m;
                            FsOIDCacheRemove(m_sKey, inserted.GetNext(p), e, m);
                        }
                        ClearBusy(m_sKey, ancestor, false);
                        sErr = u"cache lookup/fill, insert: " + sErr;
                        return false;
                    }
                    inserted.AddTail(child);
                }
                // Marked complete after the last child is in, for a complete level is one that is
                // not fetched again.
                ClearBusy(m_sKey, ancestor, true);
                children.m_nodes.RemoveAll();
                fetched.Empty();
                ++pass;
                continue;
            }
            FsOIDCacheNodeRef again;
            if (!FsOIDCacheLookupChild(m_sKey, ancestor, ancestor, again, eErr, sErr))
                return false;
            // Let go before the listing, so that no node is held during the network calls.
            again.Release();
            if (!ListChildren(ancestorId, CStringA(), children, eErr, sErr)) {
                sErr = u"listing folder: " + sErr;
                return false;
            }
            fetched = ancestorId;
            ++pass;
            continue;
        }
        if (eErr == kNerErrKindNetwork) {
            if (!BusyWait(c.m_pProgress, eErr, sErr))
                return false;
            ++busy;
            continue;
        }
        if (eErr != 0)
            return false;
        // An item this backend made is confirmed by name at the service, which may list it late.
        CStringW deferredName;
        {
            // The inner block ends the reference before the service is asked. The name comes from
            // the metadata because sPath is in lower case.
            FsOIDCacheNodeRef own;
            DWORD e = 0;
            CStringW m;
            if (FsOIDCacheLookup(m_sKey, sPath, own, e, m) && (own.m_pNode->m_nFlags & kAcdDeferred) != 0 &&
                own.m_pNode->m_pMetadata != nullptr)
                deferredName = own.m_pNode->m_pMetadata->GetTextW(kAcdMetaName);
        }
        bool confirmed = false;
        bool fatal = false;
        DWORD fatalErr = 0;
        CStringW fatalMsg;
        NerFileInfo listed;
        if (!deferredName.IsEmpty()) {
            CStringW parent;
            NerGetParentPath(parent, sPath);
            CStringA parentId;
            {
                FsOIDCacheNodeRef pref;
                if (!FsOIDCacheLookup(m_sKey, parent, pref, eErr, sErr)) {
                    if (eErr == kNerErrKindNotFound) {
                        NerAssertReport(__FILE__, __LINE__, 0, u"deferred parent", 0);
                        sErr = u"parent gone while checking deferred item";
                    }
                    // Released first, as ClearBusy looks up a node of the same cache itself.
                    pref.Release();
                    ClearBusy(m_sKey, ancestor, false);
                    return false;
                }
                parentId = pref.m_pNode->m_sId;
            }
            if (c.m_pProgress != nullptr)
                c.m_pProgress->BeginNoStop();
            DWORD e = 0;
            CStringW m;
            // The check's errors stay local. Only one that NerIsFatalCopyError accepts ends the
            // lookup; after another one the item is still returned with its deferred flag on, so
            // the next lookup asks again.
            confirmed = CheckDeferredItem(parentId, deferredName, listed, e, m);
            if (c.m_pProgress != nullptr)
                c.m_pProgress->EndNoStop();
            if (!confirmed && NerIsFatalCopyError(e)) {
                fatal = true;
                fatalErr = e;
                fatalMsg = m;
            }
        }
        if (FsOIDCacheLookupChild(m_sKey, sPath, ancestor, holder, eErr, sErr)) {
            if (fatal) {
                // A false return must not leave the caller holding a node.
                holder.Release();
                eErr = fatalErr;
                sErr = fatalMsg;
                return false;
            }
            if (confirmed) {
                // The service's times replace those stored when the item was made; after that the
                // flag goes and later lookups skip the check.
                if (holder.m_pNode->m_pMetadata != nullptr) {
                    holder.m_pNode->m_pMetadata->SetInt32(kAcdMetaCreated, listed.m_nCreTime);
                    holder.m_pNode->m_pMetadata->SetInt32(kAcdMetaModified, listed.m_nModTime);
                }
                holder.m_pNode->m_nFlags &= static_cast<BYTE>(~kAcdDeferred);
            }
            return true;
        }
        if (fatal) {
            eErr = fatalErr;
            sErr = fatalMsg;
            return false;
        }
        if (eErr == kNerErrKindNetwork) {
            // Goes round again without waiting; counting it as a round keeps this from going on
            // for ever.
            ++pass;
            continue;
        }
        return false;
    }
}

bool AcdCache::ListFolder(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    bool listed = false;
    {
        FsOIDCacheNodeRef ref;
        if (!Lookup(sPath, ref, eErr, sErr)) {
            if (eErr == kNerErrKindNotFound)
                sErr = u"folder not found";
            return false;
        }
        if ((ref.m_pNode->m_nFlags & FSOID_FOLDER) == 0)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"not a folder");
        listed = (ref.m_pNode->m_nFlags & FSOID_COMPLETE) != 0;
    }
    if (!listed) {
        FsOIDCacheNodeRef child;
        // Looking up a child, whatever its name, makes Lookup fill the folder's level. Not found
        // is therefore a good result here, and so is a child really called "d".
        if (!Lookup(sPath + u"/d", child, eErr, sErr) && eErr != kNerErrKindNotFound) {
            sErr = u"expanding folder: " + sErr;
            return false;
        }
    }
    for (int attempt = 0; attempt < kAcdBusyWaits; ++attempt) {
        FsOIDCacheChildMap map;
        FsOIDCacheNodeRef ref;
        // Items are added only after a successful list, so repeated tries do not double them.
        // Entries the caller already had in items stay.
        if (FsOIDCacheList(m_sKey, sPath, map, ref, eErr, sErr)) {
            CNerList<CStringW> deferred;
            for (POSITION pos = map.GetHeadPosition(); pos != nullptr;) {
                // Read before GetNextValue, which moves pos on.
                const CStringW key = map.GetKeyAt(pos);
                FsOIDCacheNode* node = map.GetNextValue(pos);
                if ((node->m_nFlags & kAcdDeferred) != 0)
                    deferred.AddTail(key);
                NerFileInfo fi;
                node->GetInfo(fi);
                if (node->m_pMetadata != nullptr)
                    fi.m_sName = node->m_pMetadata->GetTextW(kAcdMetaName);
                items.AddTail(fi);
            }
            // The deferred items are looked up after this, when the folder is no longer held. That
            // confirms them in the cache for later calls; the entries already in items are not
            // changed.
            ref.Release();
            for (POSITION pos = deferred.GetHeadPosition(); pos != nullptr;) {
                FsOIDCacheNodeRef child;
                if (!Lookup(sPath + u"/" + deferred.GetNext(pos), child, eErr, sErr)) {
                    sErr = u"list folder: deferred processing: " + sErr;
                    return false;
                }
            }
            return true;
        }
        if (eErr != kNerErrKindNetwork)
            return false;
        ref.Release();
        if (!BusyWait(c.m_pProgress, eErr, sErr))
            return false;
    }
    return NerFail(eErr, sErr, kNerErrKindGeneral, u"list folder: cache timeout");
}

bool AcdCache::CheckDeferredItem(const CStringA& sParentId, const CStringW& sName, NerFileInfo& fi, DWORD& eErr,
                                 CStringW& sErr) {
    const CStringA filter = "name:\"" + NerUrlEscapeEx(true, sName) + "\"";
    // Asks again every 250 ms until the name is listed: an item that shows up in the third answer
    // costs two waits, 500 ms. An error from the listing ends the check at once, while an empty
    // answer does not.
    for (int i = 0; i < kAcdDeferredChecks; ++i) {
        AmazonNodeList list;
        if (!ListChildren(sParentId, filter, list, eErr, sErr)) {
            sErr = u"checking deferred item on server: " + sErr;
            return false;
        }
        if (!list.m_nodes.IsEmpty()) {
            fi = list.m_nodes.GetHead();
            return true;
        }
        SleepMs(250);
    }
    return NerFail(eErr, sErr, 15, u"timeout waiting for new item on server");
}

// True also covers the cases with nothing to do: a parent that is not cached, or whose level is
// not complete, gets its children from the service when it is next filled.
bool AcdCache::Insert(bool bTransaction, bool bDeferred, const NerFileInfo& fi, const CStringW& sParent,
                      DWORD& eErr, CStringW& sErr) {
    {
        FsOIDCacheNodeRef ref;
        if (!FsOIDCacheLookup(m_sKey, sParent, ref, eErr, sErr))
            return eErr == kNerErrKindNotFound;
        if ((ref.m_pNode->m_nFlags & FSOID_COMPLETE) == 0)
            return true;
    }
    if (!fi.m_bFolder && !fi.m_bFile)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cache insert consistency check: not file/folder");
    FsOIDCacheTransaction txn(m_sKey, sParent, sParent);
    // The parent can vanish between the check above and this point; that too counts as nothing to
    // do.
    if (bTransaction && !txn.Begin(kAcdBusyWaits, c.m_pProgress, eErr, sErr))
        return eErr == kNerErrKindNotFound;
    // The cache takes the metadata over if the insert succeeds; otherwise it is freed here. A new
    // folder goes in without the complete flag, so its own children are fetched on first use.
    AmazonCloudDriveApiMetadata* meta = AmazonCloudDriveApiMetadata::FromNode(fi);
    if (!FsOIDCacheInsertPath(m_sKey, ChildPath(sParent, fi.m_sDisplay), NerWideToUtf8(fi.m_sName),
                              static_cast<BYTE>((fi.m_bFolder ? FSOID_FOLDER : 0) | (bDeferred ? kAcdDeferred : 0)),
                              meta, eErr, sErr)) {
        delete meta;
        return false;
    }
    if (bTransaction) {
        DWORD e = 0;
        CStringW m;
        // The child is already in, so a failed commit is reported but the call still succeeds,
        // with eErr and sErr left alone.
        if (!txn.Commit(e, m))
            NerAssertReport(__FILE__, __LINE__, 0, u"commit", 0);
    }
    return true;
}

// sParent must be the folder that holds sPath, since the transaction is taken on it. As in Insert,
// a parent that is missing or not complete gives true without a change.
bool AcdCache::Remove(const CStringW& sPath, const CStringW& sParent, DWORD& eErr, CStringW& sErr) {
    {
        FsOIDCacheNodeRef ref;
        if (!FsOIDCacheLookup(m_sKey, sParent, ref, eErr, sErr))
            return eErr == kNerErrKindNotFound;
        if ((ref.m_pNode->m_nFlags & FSOID_COMPLETE) == 0)
            return true;
    }
    FsOIDCacheTransaction txn(m_sKey, sParent, sParent);
    if (!txn.Begin(kAcdBusyWaits, c.m_pProgress, eErr, sErr))
        return eErr == kNerErrKindNotFound;
    // A failure here goes to the caller, not found included, unlike a missing parent above.
    if (!FsOIDCacheRemove(m_sKey, sPath, eErr, sErr))
        return false;
    DWORD e = 0;
    CStringW m;
    if (!txn.Commit(e, m))
        NerAssertReport(__FILE__, __LINE__, 0, u"commit", 0);
    return true;
}

} // namespace NER
