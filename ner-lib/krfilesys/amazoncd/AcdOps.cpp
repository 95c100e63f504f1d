// Folder, file and transfer operations of Amazon Cloud Drive.
#include "krfilesys/amazoncd/AcdOps.h"

#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-body.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Works on cache paths, where the root is "": "/a/b" gives "/a", while "/a" (slash at 0) and ""
// (no slash, -1) both give "". The root is therefore its own parent.
CStringW ParentPath(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash <= 0 ? CStringW() : sPath.Left(slash);
}

// Callers pass the path as the user wrote it, not the lower-cased cache path, so the name sent to
// the service keeps its case. Trailing slashes go first, otherwise "/a/Foo/" would give an empty
// name instead of "Foo". Without a slash ReverseFind gives -1 and the whole string is the name.
CStringW LastName(const CStringW& sPath) {
    CStringW p = sPath;
    while (p.GetLength() > 0 && p[p.GetLength() - 1] == u'/')
        p = p.Left(p.GetLength() - 1);
    return p.Mid(p.ReverseFind(u'/') + 1);
}

// A copy of what the operations need from a cache node, so that they can go on to service calls
// without holding on to the node itself.
struct Found {
    CStringA id;
    bool folder = false;
    NerFileInfo info;
};

// Lookup leaves the cache locked in the holder, so the holder lives no longer than this function
// and the fields are copied out before it goes. On failure out is untouched and eErr tells a
// missing item (kNerErrKindNotFound) from a real error; several callers depend on that difference.
bool Find(AcdCache& cache, const CStringW& sCachePath, Found& out, DWORD& eErr, CStringW& sErr) {
    FsOIDCacheNodeRef ref;
    if (!cache.Lookup(sCachePath, ref, eErr, sErr))
        return false;
    out.id = ref.m_pNode->m_sId;
    out.folder = (ref.m_pNode->m_nFlags & FSOID_FOLDER) != 0;
    ref.m_pNode->GetInfo(out.info);
    return true;
}

// Used after a service call failed and the cached state of the folder may no longer match. Its own
// outcome goes into locals, so the error the caller is about to return is not overwritten.
void Invalidate(AcdCache& cache, const CStringW& sPath) {
    DWORD e = 0;
    CStringW m;
    FsOIDCacheInvalidate(cache.m_sKey, sPath, cache.c.m_pProgress, kAcdBusyWaits, e, m);
}

// Returns false so that a failing path can be written as one return statement. The error kind in
// eErr stays as it was; just the text gets the context in front.
bool Prefix(const char16_t* prefix, CStringW& sErr) {
    sErr = prefix + sErr;
    return false;
}

} // namespace

bool AcdFs::GetInfo(const CStringW& sPath, NerFileInfo& fi, DWORD& eErr, CStringW& sErr) {
    Found f;
    if (!Find(cache, AcdCachePath(sPath), f, eErr, sErr))
        return false;
    // The caller's m_sName survives the call: it is saved before the whole struct is overwritten
    // and then put back, so the service's spelling of the name is not delivered here.
    const CStringW name = fi.m_sName;
    fi = f.info;
    fi.m_sName = name;
    return true;
}

bool AcdFs::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    // Emptied before the lookup, so a failed listing does not leave entries of an earlier call in
    // the list.
    items.RemoveAll();
    return cache.ListFolder(AcdCachePath(sPath), items, eErr, sErr);
}

// Works in up to four service steps: an existing destination file is renamed aside, the source is
// renamed, then moved to the new parent, and last the old destination is trashed. The cache
// follows after each step. For "/a/x" to "/b/y" the entries go "/a/x" out, "/a/y" in, "/a/y" out,
// "/b/y" in. A failing rename or parent change is undone as far as the service allows.
bool AcdFs::Move(bool bFolder, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    const CStringW S = AcdCachePath(sFrom), D = AcdCachePath(sTo);
    const CStringW SP = ParentPath(S), DP = ParentPath(D);
    const CStringW SN = LastName(sFrom), DN = LastName(sTo);
    // Names are compared with their case and parents as lower-cased cache paths. "/a/Foo" to
    // "/A/foo" is therefore a rename without a move, and a change of case alone is not refused as
    // the same path.
    const bool rename = SN != DN, move = SP != DP;
    if (!rename && !move)
        return NerFail(eErr, sErr, 6,
                       bFolder ? u"move folder: source and destination are the same"
                               : u"move source and destination are the same");
    Found src, srcParent, dstParent, dst;
    if (!Find(cache, S, src, eErr, sErr))
        return false;
    if (src.folder != bFolder)
        return NerFail(eErr, sErr, 6, bFolder ? u"move folder: source is not a folder" : u"move source is not a file");
    if (!Find(cache, SP, srcParent, eErr, sErr))
        return false;
    if (!Find(cache, DP, dstParent, eErr, sErr)) {
        // Turned into kind 6 so that a missing destination folder can be told from a missing
        // source, whose not-found error is returned unchanged above.
        if (eErr == kNerErrKindNotFound)
            return NerFail(eErr, sErr, 6,
                           bFolder ? u"move folder: destination folder not found" : u"destination folder not found");
        return false;
    }
    if (!dstParent.folder)
        return NerFail(eErr, sErr, 6,
                       bFolder ? u"move folder: destination parent is not a folder"
                               : u"destination folder is not a folder");
    // Not found is the normal answer here and means the name is free. Any other error ends the
    // move before something has been changed at the service.
    bool haveDst = Find(cache, D, dst, eErr, sErr);
    if (!haveDst && eErr != kNerErrKindNotFound)
        return false;
    // Cache keys are lower-cased, so for "/a/Foo" to "/a/foo" the destination lookup finds the
    // source. Without the id comparison the source would be renamed aside and trashed as its own
    // destination.
    if (haveDst && dst.id == src.id)
        haveDst = false; // the source itself, as in a change of case only
    if (haveDst && dst.folder)
        return NerFail(eErr, sErr, 6,
                       bFolder ? u"move folder: folder already exists at destination"
                               : u"refusing to overwrite folder with a file");

    // The destination steps aside under a name of its own until the source stands in its place.
    CStringA asideSuffix;
    NerMakeSessionId("kr-amz-aside", asideSuffix);
    const CStringW asideName = DN + u"." + NerUtf8ToWide(asideSuffix.Left(8)) + u"._krtmp";
    NerFileInfo node;
    if (haveDst) {
        if (!c.Rename(dst.id, asideName, node, eErr, sErr)) {
            Invalidate(cache, DP);
            return Prefix(u"moving destination aside: ", sErr);
        }
        // The cache key of the destination must be free before the source is inserted under it
        // further down.
        if (!cache.Remove(D, DP, eErr, sErr))
            return Prefix(u"moving destination aside, cache update: ", sErr);
    }
    // Gives the old destination its name back when the source could not take its place. It uses
    // its own error variables so that the caller still sees the error that stopped the move. If
    // the rename back fails too, the folder is invalidated, because the cache no longer holds an
    // entry for the file.
    auto putBack = [&]() {
        if (!haveDst)
            return;
        NerFileInfo back;
        DWORD e = 0;
        CStringW m;
        if (c.Rename(dst.id, DN, back, e, m))
            cache.Insert(true, false, back, DP, e, m);
        else
            Invalidate(cache, DP);
    };
    if (rename) {
        if (!c.Rename(src.id, DN, node, eErr, sErr)) {
            Invalidate(cache, SP);
            putBack();
            return false;
        }
        // The old key goes before the new one is inserted, also for a change of case, where both
        // keys are the same string.
        if (!cache.Remove(S, SP, eErr, sErr))
            return Prefix(bFolder ? u"move folder: rename source, cache remove: "
                                  : u"renaming source on move, cache remove: ",
                          sErr);
        if (!cache.Insert(true, false, node, SP, eErr, sErr))
            return Prefix(u"renaming source on move, cache insert: ", sErr);
    }
    if (move) {
        if (!c.MoveNode(src.id, srcParent.id, dstParent.id, node, eErr, sErr)) {
            Invalidate(cache, SP);
            Invalidate(cache, DP);
            // The source already has its new name in the old folder, so that is reversed first,
            // and the destination is put back after it. The result of the reverse rename is not
            // checked; the folder is invalidated a second time because the name may have changed
            // since the first.
            if (rename) {
                NerFileInfo back;
                DWORD e = 0;
                CStringW m;
                c.Rename(src.id, SN, back, e, m);
                Invalidate(cache, SP);
            }
            putBack();
            return Prefix(bFolder ? u"move folder: changing source parent: " : u"changing source parent on move: ",
                          sErr);
        }
        // After a rename the source is cached under its new name in the old folder, so the key is
        // built from DN rather than taken from S. DN has the caller's case and must be lowered to
        // match. Without a rename the result equals S.
        CStringW lower = DN;
        lower.MakeLower();
        if (!cache.Remove(SP + u"/" + lower, SP, eErr, sErr))
            return Prefix(bFolder ? u"move folder: changing source parent, cache remove: "
                                  : u"changing source parent on move, cache remove: ",
                          sErr);
    }
    // node holds the reply of the last service call that ran, the rename or the parent change.
    // When there was no move, DP equals SP.
    if (!cache.Insert(true, false, node, DP, eErr, sErr))
        return Prefix(bFolder ? u"move folder, closing insert: " : u"move file, closing insert: ", sErr);
    // Trashing comes last: up to the parent change the old destination may still be needed by
    // putBack. The id is used because the file now has its aside name.
    if (haveDst && !c.Trash(dst.id, eErr, sErr))
        return Prefix(u"trashing destination on move: ", sErr);
    return true;
}

bool AcdFs::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    const CStringW P = AcdCachePath(sPath), PP = ParentPath(P);
    Found f;
    if (!Find(cache, P, f, eErr, sErr))
        return false;
    if (f.folder)
        return NerFail(eErr, sErr, 6, u"attempting to delete folder as file");
    // The service is changed before the cache. If the call fails, the parent is invalidated rather
    // than the entry removed, since the file may still exist.
    if (!c.Trash(f.id, eErr, sErr)) {
        Invalidate(cache, PP);
        return false;
    }
    // The file is already trashed at this point, so a failed cache update still returns true and
    // merely leaves its text in sErr. Callers must go by the return value, not by an empty sErr.
    if (!cache.Remove(P, PP, eErr, sErr))
        sErr = u"trashing file, cache update: " + sErr;
    return true;
}

// Succeeds without a request when the folder exists already. The parent must exist; missing
// folders higher up are not created, and the lookup's not-found error is returned for them.
bool AcdFs::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const CStringW P = AcdCachePath(sPath), PP = ParentPath(P);
    Found f, parent;
    // A folder that is there already is what the caller wants; a file of that name is not.
    if (Find(cache, P, f, eErr, sErr))
        return f.folder || NerFail(eErr, sErr, 6, u"item with such path already exists");
    if (eErr != kNerErrKindNotFound)
        return false;
    if (!Find(cache, PP, parent, eErr, sErr))
        return false;
    if (!parent.folder)
        return NerFail(eErr, sErr, 6, u"target parent is not a folder");
    CStringA json;
    if (!AmazonNameToJson(LastName(sPath), json, eErr, sErr))
        return NerFail(eErr, sErr, 6, u"converting new folder name to json: " + sErr);
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = c.m_sMetadataPath + "/nodes";
    txn.m_sReqBodyA = "{ \"name\":" + json + ", \"kind\":\"FOLDER\", \"parents\":[\"" + parent.id + "\"] }";
    NerFileInfo node;
    if (c.m_pProgress != nullptr)
        c.m_pProgress->BeginNoStop();
    const bool ok = AcdSendRecvNode(c, 0, txn, node, eErr, sErr);
    // Runs before the result is checked, so that a failed request also ends the section begun
    // above.
    if (c.m_pProgress != nullptr)
        c.m_pProgress->EndNoStop();
    if (!ok)
        return false;
    // Inserted as deferred: the service may not list the new folder yet, and the cache then looks
    // for it by name at its next lookup or listing.
    if (!cache.Insert(true, true, node, PP, eErr, sErr))
        return Prefix(u"create folder, cache insert: ", sErr);
    return true;
}

bool AcdFs::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    const CStringW P = AcdCachePath(sPath), PP = ParentPath(P);
    Found f;
    if (!Find(cache, P, f, eErr, sErr))
        return false;
    if (!f.folder)
        return NerFail(eErr, sErr, 6, u"attempting to delete file as folder");
    // The root is recognised both by its node id and by its empty cache path, and is refused
    // before its content is looked at.
    if (f.id == c.m_sRootId || P.IsEmpty())
        return NerFail(eErr, sErr, 6, u"cowardly refusing to delete root folder");
    CNerList<NerFileInfo> items;
    if (!cache.ListFolder(P, items, eErr, sErr))
        return false;
    // Emptiness is checked here, before the trash request, and has a kind of its own so that a
    // caller can tell it from other refusals.
    if (!items.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindNotEmpty, u"folder is not empty");
    if (!c.Trash(f.id, eErr, sErr)) {
        Invalidate(cache, PP);
        return false;
    }
    if (!cache.Remove(P, PP, eErr, sErr))
        sErr = u"trashing folder, cache update: " + sErr;
    return true;
}

namespace {

// The content path: the content URL's path without a trailing "/", with "/v1".
bool ContentPath(AcdClient& c, CStringA& path, DWORD& eErr, CStringW& sErr) {
    if (!c.ConnectContent(c.m_sContentUrl, path, eErr, sErr))
        return false;
    // Cuts the query, then the slashes, then adds the version: "/x/?k=1" becomes "/x/", "/x" and
    // finally "/x/v1". "/x/v1/" ends as "/x/v1" without a second suffix, and an empty path becomes
    // "/v1". The callers append "/nodes..." directly, so no slash may remain at the end.
    const int q = path.FindChar('?');
    if (q >= 0)
        path = path.Left(q);
    while (path.GetLength() > 0 && path[path.GetLength() - 1] == '/')
        path = path.Left(path.GetLength() - 1);
    if (path.GetLength() < 3 || path.Right(3) != "/v1")
        path += "/v1";
    return true;
}

} // namespace

// Sends the request headers and the start of the multipart body; UploadBuf then sends the content
// and CloseUpload the closing delimiter. The state between these calls is in m_transfer, which
// downloads use as well, so one transfer can be under way per object. A non-empty sBoundary is
// what marks an upload as open.
bool AcdFs::OpenUpload(const CStringW& sPath, LONGLONG nSize, DWORD& eErr, CStringW& sErr) {
    AcdTransfer& x = m_transfer;
    x.bReplace = false;
    x.sBoundary.Empty();
    x.nSize = x.nDone = 0;
    if (nSize < 0) {
        NerAssertReport("AmazonCloudDriveWithAPI", __LINE__, 0, u"cbTotal >= 0", 0);
        return NerFail(eErr, sErr, 6, u"Negative file size on upload");
    }
    x.sCachePath = AcdCachePath(sPath);
    x.sParent = ParentPath(x.sCachePath);
    Found existing, parent;
    // Decides between the two requests: an existing file gets new content under its own node id, a
    // free name gets a new node. CloseUpload uses the flag again for the cache insert and for
    // conflicts.
    x.bReplace = Find(cache, x.sCachePath, existing, eErr, sErr);
    if (!x.bReplace && eErr != kNerErrKindNotFound)
        return false;
    if (x.bReplace && existing.folder)
        return NerFail(eErr, sErr, 6, u"cannot upload over a folder");
    if (!Find(cache, x.sParent, parent, eErr, sErr)) {
        // The error kind is left alone, so a missing parent stays a not-found error, unlike in
        // Move.
        sErr.Insert(0, u"parent folder: ");
        return false;
    }
    if (!parent.folder)
        return NerFail(eErr, sErr, 6, u"parent is not a folder");
    CStringA base;
    if (!ContentPath(c, base, eErr, sErr))
        return false;
    NerMakeSessionId("kr-amz", x.sBoundary);
    CStringA head;
    x.txn.Reset();
    x.txn.m_sReqHeadersA = "Content-Type: multipart/form-data; boundary=" + x.sBoundary + "\r\n";
    // A new file needs a metadata part with name and parent in front of the content. A replacement
    // is addressed by node id in the URL, so its body holds the content part alone.
    if (!x.bReplace) {
        CStringA json;
        if (!AmazonNameToJson(LastName(sPath), json, eErr, sErr))
            return NerFail(eErr, sErr, 6, u"converting new file name to json: " + sErr);
        head = "--" + x.sBoundary + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n{\"name\":" +
               json + ", \"kind\":\"FILE\", \"parents\":[\"" + parent.id + "\"]}\r\n";
        x.txn.m_sVerbA = "POST";
        x.txn.m_sUriA = base + "/nodes?suppress=deduplication";
        x.txn.m_sReqHeadersA += "Accept: application/json\r\n";
    } else {
        x.txn.m_sVerbA = "PUT";
        x.txn.m_sUriA = base + "/nodes/" + existing.id + "/content";
    }
    head += "--" + x.sBoundary +
            "\r\nContent-Disposition: form-data; name=\"content\"; filename=\"empty-file1\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n";
    // The length is known before the first byte, so the body needs no chunked coding and the
    // file never has to be in memory: its pieces go out as the caller hands them over.
    x.txn.m_nBodyKind = 2;
    // The 8 are the fixed characters of CloseUpload's tail: "\r\n--" before the boundary and
    // "--\r\n" after it. With a head of 300, a file of 1000 and a boundary of 20 the length is 300
    // + 1000 + 20 + 8 = 1328. A change to the tail must be repeated here, or the body no longer
    // matches its announced length.
    x.txn.m_n64ReqBodyLen = head.GetLength() + nSize + x.sBoundary.GetLength() + 8;
    if (!AcdSendRecv(c, kAcdContent, x.txn, eErr, sErr))
        return false;
    if (!c.m_content.SendBodyBuf(c.m_hRequest, x.txn, head.GetString(), static_cast<uint32_t>(head.GetLength()), eErr,
                                 sErr))
        return false;
    // Set after the head went out. Until then the size is 0 and UploadBuf refuses any data.
    x.nSize = nSize;
    return true;
}

bool AcdFs::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    AcdTransfer& x = m_transfer;
    if (x.sBoundary.IsEmpty())
        return NerFail(eErr, sErr, 6, u"no upload is open");
    // More bytes than announced would run into the closing delimiter the service expects.
    if (x.nDone + static_cast<LONGLONG>(nCount) > x.nSize)
        return NerFail(eErr, sErr, 6, u"more data than the upload's size");
    if (!c.m_content.SendBodyBuf(c.m_hRequest, x.txn, pData, nCount, eErr, sErr))
        return false;
    x.nDone += nCount;
    // Keeps the connection's last-use time current while a long body goes out in pieces.
    c.m_tContentUsed = c.Now();
    return true;
}

// Closes the request and both connections, because a connection with an unfinished request on it
// cannot carry another one. The bound strings are emptied together with the connections they
// belong to. nSize and nDone keep their values until the next open.
void AcdFs::DropTransfer() {
    m_transfer.txn.Reset();
    m_transfer.sBoundary.Empty();
    m_transfer.sCachePath.Empty();
    m_transfer.bReplace = false;
    c.m_hRequest.Close();
    c.m_content.Close(true);
    c.m_sContentBound.Empty();
    c.m_storage.Close(true);
    c.m_sStorageBound.Empty();
}

// Ends the upload and reads the service's answer. Without commit, or with no upload open, the
// transfer is dropped and the result is true. On a name conflict the node that holds the name is
// fetched and put into the cache, and the call fails with kind 12.
bool AcdFs::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    AcdTransfer& x = m_transfer;
    if (!bCommit || x.sBoundary.IsEmpty()) {
        // The service drops a request whose body never ended: nothing is made at the name.
        DropTransfer();
        return true;
    }
    // The announced length can no longer be met, so the request cannot be completed and is
    // dropped. UploadBuf refuses surplus bytes, so this is the case of too few.
    if (x.nDone != x.nSize) {
        DropTransfer();
        return NerFail(eErr, sErr, 6, u"upload ended before its size");
    }
    const CStringA tail = "\r\n--" + x.sBoundary + "--\r\n";
    // The tail already holds its copy of the boundary. Emptying it here closes the upload whatever
    // happens next, and a later CloseUpload takes the early exit above.
    x.sBoundary.Empty();
    if (c.m_pProgress != nullptr)
        c.m_pProgress->BeginNoStop();
    const bool sent = c.m_content.SendBodyBuf(c.m_hRequest, x.txn, tail.GetString(),
                                              static_cast<uint32_t>(tail.GetLength()), eErr, sErr);
    if (c.m_pProgress != nullptr)
        c.m_pProgress->EndNoStop();
    if (!sent) {
        DropTransfer();
        return false;
    }
    // A copy of the parent path, used by all the cache updates below.
    const CStringW PP = x.sParent;
    NerFileInfo node;
    const bool got = AcdSendRecv(c, kAcdContent | kAcdFinish, x.txn, eErr, sErr);
    c.m_hRequest.Close();
    if (got && AmazonReadNodeBody(x.txn.m_sRespBodyA, node, eErr, sErr)) {
        // Read before bReplace is cleared. A new file is inserted as deferred because the service
        // may not list it yet; a replaced one was already known.
        const bool bNew = !x.bReplace;
        x.sCachePath.Empty();
        x.bReplace = false;
        return cache.Insert(false, bNew, node, PP, eErr, sErr);
    }
    // Without a status there was no answer to go by, and the file may or may not have been made.
    // The folder is invalidated so that later lookups do not rely on the old listing.
    if (!got && x.txn.m_nStatus == 0)
        Invalidate(cache, PP);
    // Only a 409 for a new file is examined further; other failures, and a 409 on a replacement,
    // return the error as it stands.
    if (x.txn.m_nStatus != 409 || x.bReplace)
        return false;
    AmazonConflict conflict;
    // Errors of the steps below go here, so that eErr and sErr keep the upload's own error unless
    // a step replaces it on purpose.
    DWORD e = 0;
    CStringW m;
    if (!AmazonReadConflictBody(x.txn.m_sRespBodyA, conflict, e, m))
        conflict = AmazonConflict();
    if (conflict.m_sCode != u"NAME_ALREADY_EXISTS") {
        sErr += u", code '" + conflict.m_sCode + u"'";
        return false;
    }
    if (conflict.m_sNodeId.IsEmpty()) {
        sErr += u", failed to get conflicting node ID";
        return false;
    }
    NerHttpTxn get;
    get.m_sVerbA = "GET";
    get.m_sUriA = c.m_sMetadataPath + "/nodes/" + conflict.m_sNodeId;
    NerFileInfo other;
    if (!AcdSendRecvNode(c, 0, get, other, e, m)) {
        sErr += u", failed to get conflicting node: " + m;
        return false;
    }
    // Makes the conflicting file visible to later lookups, if the parent is cached and listed; an
    // upload to the same path can then take the replacement branch.
    if (!cache.Insert(false, false, other, PP, e, m)) {
        eErr = e;
        sErr = u"close upload, insert conflicting node: " + m;
        return false;
    }
    eErr = 12;
    return false;
}

// Sends the request and prepares the checksum; the body is left for DownloadBuf. The caller
// finishes with CloseDownload, which also releases the connection.
bool AcdFs::OpenDownload(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    AcdTransfer& x = m_transfer;
    Found f;
    if (!Find(cache, AcdCachePath(sPath), f, eErr, sErr)) {
        if (eErr == kNerErrKindNotFound)
            sErr = u"file not found";
        return false;
    }
    if (f.folder)
        return NerFail(eErr, sErr, 6, u"attempting to download non-file");
    CStringA base;
    if (!ContentPath(c, base, eErr, sErr))
        return false;
    x.txn.Reset();
    x.txn.m_sVerbA = "GET";
    x.txn.m_sUriA = base + "/nodes/" + f.id + "/content";
    x.txn.m_nRespBodyMode = 2;
    if (!AcdSendRecv(c, kAcdContent, x.txn, eErr, sErr))
        return false;
    // The body may be coming from another connection than the content one, so the connection that
    // replied is remembered for reading and closing.
    x.pFrom = c.m_pReplied != nullptr ? c.m_pReplied : &c.m_content;
    x.sPath = sPath;
    x.sWantMd5 = f.info.m_sCkSumA;
    x.md5.Start();
    x.nDone = 0;
    x.bReceiving = true;
    return true;
}

bool AcdFs::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    AcdTransfer& x = m_transfer;
    nGot = 0;
    // After the end of the body or an error, further calls return true with nGot 0.
    if (!x.bReceiving)
        return true;
    uint32_t got = 0;
    if (!NerHttpRecvBodyBuf(*x.pFrom, &c.m_hRequest, x.txn, pBuffer, nSize, got, eErr, sErr)) {
        x.bReceiving = false;
        x.md5.Abandon();
        return false;
    }
    nGot = got;
    x.nDone += got;
    (x.pFrom == &c.m_storage ? c.m_tStorageUsed : c.m_tContentUsed) = c.Now();
    if (got != 0)
        x.md5.Add(pBuffer, got);
    // A full buffer means there may be more, a short one that the body has ended. A file of 128
    // bytes read with 64-byte buffers takes three calls: 64, 64 and 0. The checksum is therefore
    // compared in the last, short call.
    if (got == nSize)
        return true;
    // The body ended: it is the file only when it has the MD5 the listing gave.
    x.bReceiving = false;
    NerMd5Digest digest;
    // The comparison is case-sensitive, hence the upper case. If the digest cannot be finished,
    // md5 is empty and the download fails when a checksum was listed; with none listed nothing is
    // compared. Earlier pieces have already been handed out by then, so the caller must discard
    // them on failure.
    CStringA md5 = x.md5.Finish(digest) ? NerHexEncode(digest.bytes, 16) : CStringA();
    md5.MakeUpper();
    if (!x.sWantMd5.IsEmpty() && md5 != x.sWantMd5)
        return NerFail(eErr, sErr, kNerErrKindNetwork,
                       u"download of " + x.sPath + u": the content's MD5 is not the one the service listed");
    return true;
}

bool AcdFs::CloseDownload(bool bComplete, DWORD&, CStringW&) {
    AcdTransfer& x = m_transfer;
    x.md5.Abandon();
    // The connection may be kept only if the caller read to the end, DownloadBuf saw that end and
    // the transaction reports the body as done. A caller that stops early takes the closing branch
    // even with bComplete set.
    const bool whole = bComplete && !x.bReceiving && x.txn.m_bRespBodyDone;
    x.bReceiving = false;
    // No download is open, or it was closed before; a second call changes nothing at the
    // connections.
    if (x.pFrom == nullptr)
        return true;
    NerHttpConnection& from = *x.pFrom;
    x.pFrom = nullptr;
    from.EndBodyRecv(&c.m_hRequest);
    c.m_hRequest.Close();
    // A body left half-read would be taken for the next reply: the connection goes.
    if (!whole) {
        from.Close(true);
        (&from == &c.m_storage ? c.m_sStorageBound : c.m_sContentBound).Empty();
    }
    return true;
}

bool AcdFs::Upload(const CStringW& sPath, const CStringA& sData, DWORD& eErr, CStringW& sErr) {
    if (!OpenUpload(sPath, sData.GetLength(), eErr, sErr))
        return false;
    // Empty data skips the sending step, but the close below still sends the closing delimiter and
    // so completes an empty file.
    if (sData.GetLength() > 0 && !UploadBuf(sData.GetString(), static_cast<DWORD>(sData.GetLength()), eErr, sErr)) {
        // The abort gets its own error variables, so the caller sees why sending failed.
        DWORD e = 0;
        CStringW m;
        CloseUpload(false, e, m);
        return false;
    }
    return CloseUpload(true, eErr, sErr);
}

bool AcdFs::Download(const CStringW& sPath, CStringA& sData, DWORD& eErr, CStringW& sErr) {
    sData.Empty();
    if (!OpenDownload(sPath, eErr, sErr))
        return false;
    char piece[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!DownloadBuf(piece, sizeof(piece), got, eErr, sErr)) {
            DWORD e = 0;
            CStringW m;
            CloseDownload(false, e, m);
            return false;
        }
        sData.Append(piece, static_cast<int>(got));
        // A short piece, possibly of 0 bytes, is the end of the body, after its checksum was
        // accepted. On a failure sData keeps the pieces appended so far, so its content counts
        // only when the function returns true.
        if (got < sizeof(piece))
            break;
    }
    return CloseDownload(true, eErr, sErr);
}

} // namespace NER
