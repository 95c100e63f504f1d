// Folder, file and transfer operations of Amazon Cloud Drive.
#include "krfilesys/amazoncd/AcdOps.h"

#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

CStringW ParentPath(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash <= 0 ? CStringW() : sPath.Left(slash);
}

CStringW LastName(const CStringW& sPath) {
    CStringW p = sPath;
    while (p.GetLength() > 0 && p[p.GetLength() - 1] == u'/')
        p = p.Left(p.GetLength() - 1);
    return p.Mid(p.ReverseFind(u'/') + 1);
}

struct Found {
    CStringA id;
    bool folder = false;
    NerFileInfo info;
};

bool Find(AcdCache& cache, const CStringW& sCachePath, Found& out, DWORD& eErr, CStringW& sErr) {
    FsOIDCacheNodeRef ref;
    if (!cache.Lookup(sCachePath, ref, eErr, sErr))
        return false;
    out.id = ref.m_pNode->m_sId;
    out.folder = (ref.m_pNode->m_nFlags & FSOID_FOLDER) != 0;
    ref.m_pNode->GetInfo(out.info);
    return true;
}

void Invalidate(AcdCache& cache, const CStringW& sPath) {
    DWORD e = 0;
    CStringW m;
    FsOIDCacheInvalidate(cache.m_sKey, sPath, cache.c.m_pProgress, kAcdBusyWaits, e, m);
}

bool Prefix(const char16_t* prefix, CStringW& sErr) {
    sErr = prefix + sErr;
    return false;
}

} // namespace

bool AcdFs::GetInfo(const CStringW& sPath, NerFileInfo& fi, DWORD& eErr, CStringW& sErr) {
    Found f;
    if (!Find(cache, AcdCachePath(sPath), f, eErr, sErr))
        return false;
    const CStringW name = fi.m_sName;
    fi = f.info;
    fi.m_sName = name;
    return true;
}

bool AcdFs::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    items.RemoveAll();
    return cache.ListFolder(AcdCachePath(sPath), items, eErr, sErr);
}

bool AcdFs::Move(bool bFolder, const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    const CStringW S = AcdCachePath(sFrom), D = AcdCachePath(sTo);
    const CStringW SP = ParentPath(S), DP = ParentPath(D);
    const CStringW SN = LastName(sFrom), DN = LastName(sTo);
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
        if (eErr == kNerErrKindNotFound)
            return NerFail(eErr, sErr, 6,
                           bFolder ? u"move folder: destination folder not found" : u"destination folder not found");
        return false;
    }
    if (!dstParent.folder)
        return NerFail(eErr, sErr, 6,
                       bFolder ? u"move folder: destination parent is not a folder"
                               : u"destination folder is not a folder");
    bool haveDst = Find(cache, D, dst, eErr, sErr);
    if (!haveDst && eErr != kNerErrKindNotFound)
        return false;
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
        if (!cache.Remove(D, DP, eErr, sErr))
            return Prefix(u"moving destination aside, cache update: ", sErr);
    }
    auto putBack = [&]() {
        if (!haveDst)
            return;
        NerFileInfo back;
        DWORD e = 0;
        CStringW m;
        if (c.Rename(dst.id, DN, back, e, m))
            cache.Insert(true, back, DP, e, m);
        else
            Invalidate(cache, DP);
    };
    if (rename) {
        if (!c.Rename(src.id, DN, node, eErr, sErr)) {
            Invalidate(cache, SP);
            putBack();
            return false;
        }
        if (!cache.Remove(S, SP, eErr, sErr))
            return Prefix(bFolder ? u"move folder: rename source, cache remove: "
                                  : u"renaming source on move, cache remove: ",
                          sErr);
        if (!cache.Insert(true, node, SP, eErr, sErr))
            return Prefix(u"renaming source on move, cache insert: ", sErr);
    }
    if (move) {
        if (!c.MoveNode(src.id, srcParent.id, dstParent.id, node, eErr, sErr)) {
            Invalidate(cache, SP);
            Invalidate(cache, DP);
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
        CStringW lower = DN;
        lower.MakeLower();
        if (!cache.Remove(SP + u"/" + lower, SP, eErr, sErr))
            return Prefix(bFolder ? u"move folder: changing source parent, cache remove: "
                                  : u"changing source parent on move, cache remove: ",
                          sErr);
    }
    if (!cache.Insert(true, node, DP, eErr, sErr))
        return Prefix(bFolder ? u"move folder, closing insert: " : u"move file, closing insert: ", sErr);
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
    if (!c.Trash(f.id, eErr, sErr)) {
        Invalidate(cache, PP);
        return false;
    }
    if (!cache.Remove(P, PP, eErr, sErr))
        sErr = u"trashing file, cache update: " + sErr;
    return true;
}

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
    if (c.m_pProgress != nullptr)
        c.m_pProgress->EndNoStop();
    if (!ok)
        return false;
    if (!cache.Insert(true, node, PP, eErr, sErr))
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
    if (f.id == c.m_sRootId || P.IsEmpty())
        return NerFail(eErr, sErr, 6, u"cowardly refusing to delete root folder");
    CNerList<NerFileInfo> items;
    if (!cache.ListFolder(P, items, eErr, sErr))
        return false;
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

bool AcdFs::Upload(const CStringW& sPath, const CStringA& sData, DWORD& eErr, CStringW& sErr) {
    const CStringW P = AcdCachePath(sPath), PP = ParentPath(P);
    Found existing, parent;
    const bool replace = Find(cache, P, existing, eErr, sErr);
    if (!replace && eErr != kNerErrKindNotFound)
        return false;
    if (replace && existing.folder)
        return NerFail(eErr, sErr, 6, u"cannot upload over a folder");
    if (!Find(cache, PP, parent, eErr, sErr))
        return false;
    CStringA base;
    if (!ContentPath(c, base, eErr, sErr))
        return false;
    CStringA boundary;
    NerMakeSessionId("kr-amz", boundary);
    CStringA head;
    NerHttpTxn txn;
    txn.m_sReqHeadersA = "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
    if (!replace) {
        CStringA json;
        if (!AmazonNameToJson(LastName(sPath), json, eErr, sErr))
            return NerFail(eErr, sErr, 6, u"converting new file name to json: " + sErr);
        head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n{\"name\":" + json +
               ", \"kind\":\"FILE\", \"parents\":[\"" + parent.id + "\"]}\r\n";
        txn.m_sVerbA = "POST";
        txn.m_sUriA = base + "/nodes?suppress=deduplication";
    } else {
        txn.m_sVerbA = "PUT";
        txn.m_sUriA = base + "/nodes/" + existing.id + "/content";
    }
    head += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"content\"; filename=\"empty-file1\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n";
    txn.m_sReqBodyA = head + sData + "\r\n--" + boundary + "--\r\n";
    NerFileInfo node;
    if (!AcdSendRecvNode(c, kAcdContent, txn, node, eErr, sErr)) {
        if (txn.m_nStatus != 409 || replace)
            return false;
        AmazonConflict conflict;
        DWORD e = 0;
        CStringW m;
        if (!AmazonReadConflictBody(txn.m_sRespBodyA, conflict, e, m) || conflict.m_sCode != u"NAME_ALREADY_EXISTS" ||
            conflict.m_sNodeId.IsEmpty())
            return false;
        NerHttpTxn get;
        get.m_sVerbA = "GET";
        get.m_sUriA = c.m_sMetadataPath + "/nodes/" + conflict.m_sNodeId;
        NerFileInfo other;
        if (!AcdSendRecvNode(c, 0, get, other, e, m)) {
            sErr += u", failed to get conflicting node: " + m;
            return false;
        }
        if (!cache.Insert(false, other, PP, e, m)) {
            eErr = e;
            sErr = u"close upload, insert conflicting node: " + m;
            return false;
        }
        eErr = 12;
        return false;
    }
    return cache.Insert(false, node, PP, eErr, sErr);
}

bool AcdFs::Download(const CStringW& sPath, CStringA& sData, DWORD& eErr, CStringW& sErr) {
    Found f;
    if (!Find(cache, AcdCachePath(sPath), f, eErr, sErr))
        return false;
    if (f.folder)
        return NerFail(eErr, sErr, 6, u"cannot download a folder");
    CStringA base;
    if (!ContentPath(c, base, eErr, sErr))
        return false;
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = base + "/nodes/" + f.id + "/content";
    if (!AcdSendRecv(c, kAcdContent, txn, eErr, sErr))
        return false;
    CStringA md5 = NerMd5Hex(txn.m_sRespBodyA);
    md5.MakeUpper();
    if (!f.info.m_sCkSumA.IsEmpty() && md5 != f.info.m_sCkSumA)
        return NerFail(eErr, sErr, kNerErrKindNetwork,
                       u"download of " + sPath + u": the content's MD5 is not the one the service listed");
    sData = txn.m_sRespBodyA;
    return true;
}

} // namespace NER
