// The gdrive2:// operations: listings and information from the object-ID cache, free space,
// copy, move, delete, folders, modification times, uploads (with conversion of office files into
// native documents) and downloads (files checked against their MD5, shortcuts served from
// memory, export twins exported from the Docs host).
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/gdrive2/GoogleFileSysNerSock.h"
#include "portable/base/ner-base.h"
#include "portable/http/ner-http-body.h"
#include "portable/http/ner-mime-type.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// In ListDir the waits are one-second sleeps: the 600th busy answer ends the call after 599 of
// them, just under ten minutes. ForgetCachedFolder hands the same bound to the cache.
constexpr int kBusyWaits = 600;

// Gives the path above the last slash: "a/b/c" gives "a/b". A name without a slash, or with its
// only slash in front, gives the empty string, which is the relative path of the root.
CStringW ParentOf(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash <= 0 ? CStringW() : sPath.Left(slash);
}

// The counterpart of ParentOf: "a/b/c" gives "c", and a path without a slash is returned whole.
// The root's empty path gives an empty name.
CStringW LastName(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash < 0 ? sPath : sPath.Mid(slash + 1);
}

// The length is compared first, so Right is never asked for more characters than the string has.
bool EndsWithNoCase(const CStringW& s, const CStringW& suffix) {
    return s.GetLength() >= suffix.GetLength() &&
           s.Right(suffix.GetLength()).CompareNoCase(suffix.GetString()) == 0;
}

// Pairs a file name's ending with the content type announced for it when OpenUpload asks the
// service to convert the file. The ending includes the dot, because its whole length is cut from
// the title.
struct OfficeKind {
    const char16_t* suffix;
    const char* mime;
};

constexpr OfficeKind kOffice[] = {
    {u".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {u".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {u".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

// True for both presentations of a native document, the shortcut and the export twin. The shortcut
// is the item that is native but not a twin, so the callers combine this test with IsTwin.
bool IsNative(BYTE flags) {
    return (flags & kGDrive2Native) != 0;
}

bool IsTwin(BYTE flags) {
    return (flags & kGDrive2ExportTwin) != 0;
}

} // namespace

// Turns the service's description of one item into a cache entry under sParentPath. Copy, folder
// creation and upload all end here, so that the new item can be found without listing the folder
// again. The id and both names go back to the caller, and CopyFileInternal compares them with
// those of the item it replaced. The two prefixes tell a decoding failure from an insertion
// failure in the error text.
bool GoogleFileSysNerSock::CacheReplyItem(CNerJsonValue* pItem, const CStringW& sParentPath,
                                          const CStringW& sDecodeWhat, const CStringW& sInsertWhat,
                                          CStringA& sId, CStringW& sName, CStringW& sExportName, DWORD& eErr,
                                          CStringW& sErr) {
    auto* meta = new (std::nothrow) GoogleDriveNodeMetadata;
    if (meta == nullptr)
        return NerFail(eErr, sErr, 11, u"out of memory");
    BYTE flags = 0;
    if (!DecodeItem(pItem, sId, sName, sExportName, flags, *meta, eErr, sErr)) {
        // Only the decoding failure deletes meta here. Once the pointer has been passed to
        // CacheAddItem, this method does not touch it again, whichever way that call ends.
        delete meta;
        sErr = sDecodeWhat + sErr;
        return false;
    }
    if (!CacheAddItem(sName, sParentPath, sId, sExportName, flags, meta, true, eErr, sErr)) {
        sErr = sInsertWhat + sErr;
        return false;
    }
    return true;
}

// Called after a failed create, copy or upload: the service may have carried out a request whose
// answer was lost, so the cached listing can no longer be relied on. The local error variables
// keep the caller's own error from being overwritten by this clean-up.
void GoogleFileSysNerSock::ForgetCachedFolder(const CStringW& sFolderPath) {
    DWORD iErr = 0;
    CStringW iText;
    FsOIDCacheInvalidate(m_sCacheRootIdA, sFolderPath, m_pProgress, kBusyWaits, iErr, iText);
}

bool GoogleFileSysNerSock::GetFreeDiskSpace(const CStringW&, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                            LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = "/drive/v2/about?fields=quotaBytesTotal,quotaBytesUsed";
    CNerAutoPtr<CNerJsonValue> json;
    if (!JsonCall(txn, json, eErr, sErr))
        return false;
    // Both quotas arrive as JSON strings and are parsed as 64-bit numbers. The outputs are written
    // only after both have parsed, so a failure leaves the caller's values alone. With a total of
    // 15000 and 4000 used, both free figures become 11000.
    CStringW total, used;
    if (json.Get() == nullptr || !json->GetStringByPath(u"quotaBytesTotal", total))
        return NerFail(eErr, sErr, kNerErrKindBadData, u"Failed to get quotaBytesTotal");
    if (!json->GetStringByPath(u"quotaBytesUsed", used))
        return NerFail(eErr, sErr, kNerErrKindBadData, u"Failed to get quotaBytesUsed");
    int64_t t = 0, u = 0;
    if (!KrParseInt64(NerWideToUtf8(total), "quotaBytesTotal", t, eErr, sErr) ||
        !KrParseInt64(NerWideToUtf8(used), "quotaBytesUsed", u, eErr, sErr))
        return false;
    nTotal = t;
    nFree = nFreeToCaller = t - u;
    return true;
}

// Works in three stages: make sure the cache holds the folder's complete listing, copy the
// children out of the cache, then ask for the sizes of export twins over the network. Every
// failure leaves items empty, because entries are added only after the cache has answered and a
// failed size request removes them again.
bool GoogleFileSysNerSock::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                                   CStringW& sErr) {
    items.RemoveAll();
    const CStringW rel = GetRelativePath(sPath);
    CStringA id;
    BYTE flags = 0;
    if (!ResolvePath(rel, id, flags, eErr, sErr)) {
        if (eErr == kNerErrKindNotFound)
            sErr = u"list: folder not found";
        return false;
    }
    if ((flags & FSOID_FOLDER) == 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"list: not a folder");
    if ((flags & FSOID_COMPLETE) == 0) {
        // A child's look-up lists the folder on the way.
        FsOIDCacheNodeRef child;
        // No child of the name "d" has to exist. The look-up is made for its side effect, so
        // not-found is as good an answer as success, and only other errors end the call.
        if (!LookupPath(rel + u"/d", child, eErr, sErr) && eErr != kNerErrKindNotFound)
            return false;
    }
    const bool showNative = m_Conn.m_bImportExportNativeFiles;
    // Remembers which list entry waits for the size of which export URL. The list is only appended
    // to while the map fills, so the stored positions stay valid.
    std::map<std::string, POSITION> twins;
    // Repeats while the cache answers with the network kind, which is treated here as busy; any
    // other error is final. The child map and the holder are declared inside the loop, so each try
    // starts with fresh ones.
    for (int waits = 0;;) {
        FsOIDCacheChildMap children;
        FsOIDCacheNodeRef holder;
        if (FsOIDCacheList(m_sCacheRootIdA, rel, children, holder, eErr, sErr)) {
            for (POSITION pos = children.GetHeadPosition(); pos != nullptr;) {
                auto* pair = children.GetNext(pos);
                const FsOIDCacheNode* node = pair->m_value;
                // A native document is cached under two names and just one is shown. With
                // showNative set, the twin passes (true != true is false) and the shortcut is
                // skipped (false != true). With it clear the choice is reversed. Items that are
                // not native pass in both cases.
                if (IsNative(node->m_nFlags) && IsTwin(node->m_nFlags) != showNative)
                    continue;
                NerFileInfo info;
                info.Clear();
                node->GetInfo(info);
                info.m_sName = pair->m_key;
                const POSITION at = items.AddTail(info);
                if (showNative && IsTwin(node->m_nFlags)) {
                    // The size stays 0 until the export host has been asked. A twin without an
                    // export URL is not entered in the map and is listed with size 0, as GetInfo
                    // also reports it.
                    items.GetAt(at).m_nSize = 0;
                    const CStringA url = GoogleExportUrl(node->m_sId, node->m_nFlags);
                    if (!url.IsEmpty())
                        twins[std::string(url.GetString())] = at;
                }
            }
            break;
        }
        if (eErr != kNerErrKindNetwork)
            return false;
        // Released before the progress call and the sleep, so that this call holds nothing of the
        // cache while it waits for it.
        holder.Release();
        if (++waits >= kBusyWaits)
            return false;
        if (m_pProgress != nullptr && !m_pProgress->OnProgress(-1, 0, eErr, sErr))
            return false;
        NerSleepSeconds(1);
    }
    // Export sizes are asked of the Docs host, outside the cache's lock.
    for (const auto& [url, at] : twins) {
        int64_t size = 0;
        if (!GetExportSize(CStringA(url.c_str()), size, eErr, sErr)) {
            items.RemoveAll();
            sErr = u"on list dir: " + sErr;
            return false;
        }
        items.GetAt(at).m_nSize = size;
    }
    // Runs after the twins' sizes have been filled in, so each file's entry has its final size
    // when it is checked. Folders are left out.
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        NerFileInfo& info = items.GetNext(pos);
        if (!info.m_bFolder)
            VerifyCheckSum(info);
    }
    return true;
}

// Answers for one path what ListDir answers for a whole folder, but without the native-files
// filter: either presentation of a native document can be asked for by its path.
bool GoogleFileSysNerSock::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    const CStringW rel = GetRelativePath(sPath);
    CStringA id;
    BYTE flags = 0;
    {
        // The inner block ends the reference to the cached node before the export size is
        // requested, so the network call does not run while the node is held. What is needed
        // later, the id and the flags, is copied out first.
        FsOIDCacheNodeRef ref;
        if (!LookupPath(rel, ref, eErr, sErr)) {
            if (eErr == kNerErrKindNotFound)
                sErr = u"not found";
            return false;
        }
        info.Clear();
        ref.m_pNode->GetInfo(info);
        id = ref.m_pNode->m_sId;
        flags = ref.m_pNode->m_nFlags;
    }
    // The name is the last part of the path asked for, so a native document is reported under
    // whichever of its two names the caller used.
    info.m_sName = LastName(rel);
    if (IsTwin(flags)) {
        int64_t size = 0;
        const CStringA url = GoogleExportUrl(id, flags);
        if (!url.IsEmpty() && !GetExportSize(url, size, eErr, sErr))
            return false;
        info.m_nSize = size;
    }
    if (!info.m_bFolder)
        VerifyCheckSum(info);
    return true;
}

bool GoogleFileSysNerSock::CopyFileFs(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                                      CStringW& sErr) {
    return CopyFileInternal(sFrom, sTo, false, eErr, sErr);
}

// Copies on the service without moving the bytes through this machine: check source, destination
// and parent, request the copy, cache the reply, set the time, and last remove the replaced item.
// bMove only changes the wording of the equal-path error; deleting the source is left to MoveFile.
bool GoogleFileSysNerSock::CopyFileInternal(const CStringW& sFrom, const CStringW& sTo, bool bMove,
                                            DWORD& eErr, CStringW& sErr) {
    const CStringW from = GetRelativePath(sFrom), to = GetRelativePath(sTo);
    // Checked before anything is sent: replacing the destination would remove the source.
    if (from == to)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       bMove ? u"move file: source and destination are the same"
                             : u"copy file: source and destination are the same");
    CStringA sourceId;
    BYTE sourceFlags = 0;
    DWORD modified = 0;
    {
        FsOIDCacheNodeRef ref;
        if (!LookupPath(from, ref, eErr, sErr)) {
            if (eErr == kNerErrKindNotFound)
                sErr = u"copy file: source file not found";
            return false;
        }
        if ((ref.m_pNode->m_nFlags & FSOID_FOLDER) != 0)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"copy file: source is a folder");
        sourceId = ref.m_pNode->m_sId;
        sourceFlags = ref.m_pNode->m_nFlags;
        if (ref.m_pNode->m_pMetadata != nullptr)
            modified = ref.m_pNode->m_pMetadata->GetInt32(kGDrive2AttrModified);
    }
    // The old destination stays until the copy stands; it is deleted by its id afterwards, so a
    // failed copy leaves it as it was (the service allows two items of one title meanwhile).
    CStringA oldId;
    // The second name of a native destination, its shortcut or its export twin. It has to be noted
    // now, because the cached node may be replaced once the copy is entered.
    CStringW oldLinked;
    {
        FsOIDCacheNodeRef ref;
        if (LookupPath(to, ref, eErr, sErr)) {
            if ((ref.m_pNode->m_nFlags & FSOID_FOLDER) != 0)
                return NerFail(eErr, sErr, kNerErrKindGeneral,
                               u"copy file: delete destination: delete file: target is folder");
            oldId = ref.m_pNode->m_sId;
            if (IsNative(ref.m_pNode->m_nFlags) && ref.m_pNode->m_pMetadata != nullptr)
                oldLinked = ref.m_pNode->m_pMetadata->GetTextW(kGDrive2AttrLinkedName);
        } else if (eErr != kNerErrKindNotFound) {
            sErr = u"copy file: delete destination: " + sErr;
            return false;
        }
    }
    const CStringW parentPath = ParentOf(to);
    CStringA parentId;
    BYTE parentFlags = 0;
    if (!ResolvePath(parentPath, parentId, parentFlags, eErr, sErr)) {
        if (eErr == kNerErrKindNotFound)
            sErr = u"copy file: destination folder doesn't exist";
        return false;
    }
    if ((parentFlags & FSOID_FOLDER) == 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"copy file: destination parent is not a folder");
    CStringW title = LastName(to);
    // The path of a native document carries a suffix that belongs to its presentation and not to
    // the title on the service. A shortcut "Plan.URL" is copied under the title "Plan"; a twin
    // loses the dot and its export extension. Left in place, the suffix would become part of the
    // new document's title. A destination without the suffix is reported by the assertion, and its
    // name is used unchanged.
    if (IsNative(sourceFlags)) {
        const CStringW suffix =
            IsTwin(sourceFlags) ? u"." + GoogleExportExtension(sourceFlags) : CStringW(u".URL");
        if (EndsWithNoCase(title, suffix))
            title = title.Left(title.GetLength() - suffix.GetLength());
        else
            NerAssertReport("GoogleFileSys-Sockets", __LINE__, 0, u"title has the presentation's suffix", 0);
    }
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = "/drive/v2/files/" + sourceId + "/copy";
    txn.m_sReqHeadersA = "Content-Type: application/json; charset=UTF-8\r\n";
    if (!BuildMetadataJson(parentId, title, CStringA(), txn.m_sReqBodyA, eErr, sErr))
        return false;
    CNerAutoPtr<CNerJsonValue> json;
    if (!JsonCall(txn, json, eErr, sErr)) {
        // The copy may exist on the service although its answer never came, so the destination
        // folder has to be listed anew.
        ForgetCachedFolder(parentPath);
        return false;
    }
    CStringA newId;
    CStringW name, exportName;
    if (!CacheReplyItem(json.Get(), parentPath, u"copy file, parsing response: ",
                        u"copy file: inserting destination: ", newId, name, exportName, eErr, sErr))
        return false;
    // SetFileModTime finds its item by path, so the copy has to be in the cache first. It also
    // comes before the old item's delete: if setting the time fails, the old destination has not
    // yet been removed.
    if (!SetFileModTime(sTo, modified, 0, eErr, sErr)) {
        sErr = u"copy file: setting dest mod-time: " + sErr;
        return false;
    }
    // An empty oldId means there was nothing at the destination. The comparison with newId keeps
    // the item just created from being deleted. The delete goes by id and not by path, since the
    // path now stands for the copy. Not-found is accepted, because the old item is then gone as
    // wanted.
    if (!oldId.IsEmpty() && oldId != newId) {
        NerHttpTxn del;
        del.m_sVerbA = "DELETE";
        del.m_sUriA = "/drive/v2/files/" + oldId;
        if (!GoogleDriveRequest(del, false, false, nullptr, eErr, sErr) && eErr != kNerErrKindNotFound) {
            sErr = u"copy file: delete old destination: " + sErr;
            return false;
        }
        // The old item's other presentation, when the new item does not take its name.
        if (!oldLinked.IsEmpty() && oldLinked != name && oldLinked != exportName &&
            !CacheRemoveItem(parentPath + u"/" + oldLinked, parentPath, eErr, sErr))
            return false;
        // A delete answered with not-found leaves its error in these variables, and a successful
        // return must not carry it.
        eErr = 0;
        sErr.Empty();
    }
    return true;
}

// Files only; a folder is refused before anything is copied. The equal-path test in
// CopyFileInternal also protects the delete that follows, which would otherwise remove the only
// item. If that delete fails, the move is reported as failed while the copy stays at the
// destination.
bool GoogleFileSysNerSock::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    CStringA id;
    BYTE flags = 0;
    if (!ResolvePath(GetRelativePath(sFrom), id, flags, eErr, sErr)) {
        if (eErr == kNerErrKindNotFound)
            sErr = u"move file: source not found";
        return false;
    }
    if ((flags & FSOID_FOLDER) != 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"move file: source is not a file");
    // A copy that keeps the time, then the source's delete once the copy stands.
    if (!CopyFileInternal(sFrom, sTo, true, eErr, sErr))
        return false;
    return DeleteFile(sFrom, eErr, sErr);
}

// Takes the id and the linked name out of the cached node, lets the node go at the end of the
// block, and leaves the removal to DeleteOrUnsubscribe. The linked name goes along because a
// native document occupies two names in its folder; for other files it stays empty.
bool GoogleFileSysNerSock::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const CStringW rel = GetRelativePath(sPath);
    CStringA id;
    CStringW linked;
    {
        FsOIDCacheNodeRef ref;
        if (!LookupPath(rel, ref, eErr, sErr)) {
            if (eErr == kNerErrKindNotFound)
                sErr = u"delete file: file not found";
            return false;
        }
        if ((ref.m_pNode->m_nFlags & FSOID_FOLDER) != 0)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"delete file: target is folder");
        id = ref.m_pNode->m_sId;
        if (IsNative(ref.m_pNode->m_nFlags) && ref.m_pNode->m_pMetadata != nullptr)
            linked = ref.m_pNode->m_pMetadata->GetTextW(kGDrive2AttrLinkedName);
    }
    return DeleteOrUnsubscribe(rel, id, linked, eErr, sErr);
}

bool GoogleFileSysNerSock::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    // Cleared before the first return, so that a true left by an earlier call cannot be taken for
    // the result of this one.
    m_bCreatedAlready = false;
    const CStringW rel = GetRelativePath(sPath);
    CStringA id;
    BYTE flags = 0;
    // Here failure is the normal way on: only not-found leads to the creation below. Success means
    // the path is taken, either by a folder, which is accepted, or by a file, which is an error.
    // Any other failure is passed to the caller, since it does not tell whether the path is free.
    if (ResolvePath(rel, id, flags, eErr, sErr)) {
        if ((flags & FSOID_FOLDER) != 0) {
            // The layer's convention: a folder already there is success, and said so.
            m_bCreatedAlready = true;
            eErr = 0;
            sErr.Empty();
            return true;
        }
        eErr = kNerErrKindExists;
        sErr.Format(u"create folder: %s exists at given path", u"file");
        return false;
    }
    if (eErr != kNerErrKindNotFound)
        return false;
    const CStringW parentPath = ParentOf(rel);
    CStringA parentId;
    BYTE parentFlags = 0;
    if (!ResolvePath(parentPath, parentId, parentFlags, eErr, sErr)) {
        // Kind 17 as every file system of the layer answers it: callers make the parent then.
        if (eErr == kNerErrKindNotFound)
            sErr = u"create folder: parent folder doesn't exist";
        return false;
    }
    if ((parentFlags & FSOID_FOLDER) == 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"create folder: parent object is not a folder");
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA =
        "/drive/v2/files?fields=id,title,mimeType,createdDate,modifiedDate,modifiedByMeDate,fileSize,"
        "md5Checksum,labels(trashed),parents(id)";
    txn.m_sReqHeadersA = "Content-Type: application/json; charset=UTF-8\r\n";
    // The folder content type is what makes the service create a folder; the request has no
    // content of its own.
    if (!BuildMetadataJson(parentId, LastName(rel), "application/vnd.google-apps.folder", txn.m_sReqBodyA,
                           eErr, sErr))
        return false;
    CNerAutoPtr<CNerJsonValue> json;
    if (!JsonCall(txn, json, eErr, sErr)) {
        ForgetCachedFolder(parentPath);
        return false;
    }
    CStringA newId;
    CStringW name, exportName;
    if (!CacheReplyItem(json.Get(), parentPath, CStringW(), u"create folder, on insert: ", newId, name,
                        exportName, eErr, sErr))
        return false;
    return true;
}

// Deletes empty folders only. Emptiness is asked of the service and not of the cache, so children
// the cache has not heard of count too.
bool GoogleFileSysNerSock::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const CStringW rel = GetRelativePath(sPath);
    CStringA id;
    BYTE flags = 0;
    if (!ResolvePath(rel, id, flags, eErr, sErr)) {
        if (eErr == kNerErrKindNotFound)
            sErr = u"delete folder: folder not found";
        return false;
    }
    if ((flags & FSOID_FOLDER) == 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"delete folder: target is a file");
    if (rel.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"delete folder: refusing to delete the account's root");
    // Lists up to three times with a wait after the first and the second. An empty listing ends
    // the loop at once, and a third listing that still has items fails with no further wait. An
    // example: listings of 2, 1 and 0 items lead to the delete, 2, 1 and 1 to the not-empty error.
    for (int listing = 1;; ++listing) {
        NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        // %22 is the quotation mark that the query needs around the id. Only ids are requested,
        // since nothing but the number of items matters, and items in the trash do not count.
        txn.m_sUriA = "/drive/v2/files?q=%22" + id + "%22+in+parents+AND+trashed=false&fields=items(id)";
        CNerAutoPtr<CNerJsonValue> json;
        if (!JsonCall(txn, json, eErr, sErr)) {
            sErr = u"on folder delete, listing: " + sErr;
            return false;
        }
        CNerJsonValueList* items = nullptr;
        if (json.Get() == nullptr || !json->GetArrayList(u"items", items, false) || items == nullptr)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"on folder delete, no items on listing");
        if (items->GetCount() == 0)
            break;
        // The service may list children deleted a moment ago for a little while.
        if (listing >= 3)
            return NerFail(eErr, sErr, kNerErrKindNotEmpty, u"folder is not empty");
        NerSleepMs(m_nDeleteWaitMs);
        if (m_pProgress != nullptr && !m_pProgress->OnProgress(-1, 0, eErr, sErr))
            return false;
    }
    // The linked name is empty because a folder has no second presentation.
    return DeleteOrUnsubscribe(rel, id, CStringW(), eErr, sErr);
}

// Sends the time as UTC text and believes it only when the service echoes the same text. The path
// is resolved, so the item must already be known, as it is when CopyFileInternal calls this after
// caching its copy.
bool GoogleFileSysNerSock::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD, DWORD& eErr,
                                          CStringW& sErr) {
    const CStringW rel = GetRelativePath(sPath);
    CStringA id;
    BYTE flags = 0;
    if (!ResolvePath(rel, id, flags, eErr, sErr)) {
        if (eErr == kNerErrKindNotFound)
            sErr = u"file not found";
        return false;
    }
    struct tm tmv {};
    if (NerTimeToTmUtc(static_cast<int64_t>(nModTime), &tmv) == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"time out of range");
    // The format has to match the service's echo character for character, including the
    // milliseconds and the Z, because the two are compared as text. The value 86400 becomes
    // "1970-01-02T00:00:00.000Z". The additions are needed because tm counts years from 1900 and
    // months from 0.
    CStringA when;
    when.Format("%04d-%02d-%02dT%02d:%02d:%02d.000Z", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    // Only an echo that differs from the text sent is tried again, up to three requests in all. A
    // failed request or a reply without the field ends the call at once.
    for (int attempt = 1;; ++attempt) {
        NerHttpTxn txn;
        txn.m_sVerbA = "PATCH";
        txn.m_sUriA = "/drive/v2/files/" + id + "?setModifiedDate=true&fields=modifiedDate";
        txn.m_sReqHeadersA = "Content-Type: application/json; charset=UTF-8\r\nIf-Match: *\r\n";
        txn.m_sReqBodyA = "{ \"modifiedDate\": \"" + when + "\" }";
        CNerAutoPtr<CNerJsonValue> json;
        if (!JsonCall(txn, json, eErr, sErr))
            return false;
        CStringW echoed;
        if (json.Get() == nullptr || !json->GetStringByPath(u"modifiedDate", echoed))
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"update file modification time: missing modifiedDate");
        if (NerWideToUtf8(echoed) == when)
            break;
        if (attempt >= 3)
            return NerFail(eErr, sErr, kNerErrKindBadData, u"failed to set file modification time");
    }
    // The cached node takes the new time under the cache's lock.
    FsOIDCacheNodeRef ref;
    // Separate error variables, because the service has already taken the time: a node missing
    // from the cache must not turn that into a failure.
    DWORD lErr = 0;
    CStringW lText;
    if (FsOIDCacheLookup(m_sCacheRootIdA, rel, ref, lErr, lText) && ref.m_pNode->m_pMetadata != nullptr)
        ref.m_pNode->m_pMetadata->SetInt32(kGDrive2AttrModified, nModTime);
    eErr = 0;
    sErr.Empty();
    return true;
}

// ---- uploads ------------------------------------------------------------------------------------

bool GoogleFileSysNerSock::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    // Chooses one of three ways to send the file and prepares it. Large files that are not
    // converted get a resumable session and go out chunk by chunk. A smaller or converted file is
    // collected in memory, as plain content for an existing item or as a multipart body with
    // metadata for a new one. UploadBuf and CloseUpload tell the ways apart by m_sSessionUrlA and
    // m_sBoundaryA, so both are cleared here first.
    const int64_t size = static_cast<int64_t>(nLength);
    const CStringW rel = GetRelativePath(sPath);
    // A non-empty m_sUploadPath is the mark of an open upload, which UploadBuf and CloseUpload
    // test. Every failing return below therefore empties it again.
    m_sUploadPath = rel;
    m_sUploadParent = ParentOf(rel);
    m_sBoundaryA.Empty();
    m_sSessionUrlA.Empty();
    m_sUploadReplyA.Empty();
    m_bMediaUpload = false;
    CStringA id;
    BYTE flags = 0;
    bool exists = false;
    if (ResolvePath(rel, id, flags, eErr, sErr)) {
        exists = true;
        if ((flags & FSOID_FOLDER) != 0) {
            m_sUploadPath.Empty();
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"upload target is a folder");
        }
        if (IsNative(flags) && !m_Conn.m_bImportExportNativeFiles) {
            m_sUploadPath.Empty();
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"native documents cannot be overwritten");
        }
    } else if (eErr != kNerErrKindNotFound) {
        m_sUploadPath.Empty();
        return false;
    }
    CStringW name = LastName(rel);
    CStringA mime;
    bool convert = false;
    // Conversion needs the connection's setting, a size under the limit and one of the three
    // endings. The ending is cut from the title, as the native document is not an office file:
    // "Budget.XLSX" has 11 characters, loses 5 and becomes "Budget". The MIME type still names the
    // office format, since that is what the bytes are.
    if (m_Conn.m_bImportExportNativeFiles && size < kGDrive2ConvertLimit) {
        for (const OfficeKind& k : kOffice)
            if (EndsWithNoCase(name, k.suffix)) {
                name = name.Left(name.GetLength() -
                                 static_cast<int>(std::char_traits<char16_t>::length(k.suffix)));
                mime = k.mime;
                convert = true;
                break;
            }
    }
    CStringA parentId;
    BYTE parentFlags = 0;
    if (!ResolvePath(m_sUploadParent, parentId, parentFlags, eErr, sErr)) {
        m_sUploadPath.Empty();
        return false;
    }
    if (mime.IsEmpty()) {
        // Reached only when no conversion was chosen. An unknown extension is no error: the
        // look-up's message goes into a variable of its own and the general binary type is used.
        CStringW lower = name;
        lower.MakeLower();
        CStringW mimeErr;
        if (!NerGetMimeTypeByExtension(lower, mime, mimeErr) || mime.IsEmpty())
            mime = "application/octet-stream";
    }
    // A converted file never takes the resumable way, whatever its size; it is sent whole at the
    // close.
    const bool resumable = !convert && size >= kGDrive2ResumableSize;
    const char* type = resumable ? "resumable" : (exists ? "media" : "multipart");
    m_txn.Reset();
    CStringA query;
    query.Format("?uploadType=%s", type);
    if (convert)
        query += "&convert=true";
    if (exists)
        query += convert ? "&newRevision=true" : "&newRevision=false";
    // Only a new item needs a title and a parent. An existing one is addressed by its id, and no
    // metadata is sent for it.
    CStringA metadata;
    if (!exists && !BuildMetadataJson(parentId, name, CStringA(), metadata, eErr, sErr)) {
        m_sUploadPath.Empty();
        return false;
    }
    m_nTransferSize = nLength;
    m_nTransferDone = 0;
    if (resumable) {
        NerHttpTxn txn;
        txn.m_sVerbA = exists ? "PUT" : "POST";
        txn.m_sUriA = CStringA("/upload/drive/v2/files") + (exists ? "/" + id : CStringA()) + query;
        // An overwritten file keeps the type it already has on the service, so that type is
        // fetched and replaces the one derived from the extension.
        CStringA uploadMime = mime;
        if (exists && !GetMimeType(id, uploadMime, eErr, sErr)) {
            sErr = u"large file overwrite upload: " + sErr;
            m_sUploadPath.Empty();
            return false;
        }
        if (!exists) {
            txn.m_sReqHeadersA = "Content-Type: application/json; charset=UTF-8\r\n";
            txn.m_sReqBodyA = metadata;
        }
        txn.m_sReqHeadersA += "X-Upload-Content-Type: " + uploadMime + "\r\n";
        txn.m_sReqHeadersA.AppendFormat("X-Upload-Content-Length: %lld\r\n", static_cast<long long>(size));
        if (!GoogleDriveRequest(txn, false, false, nullptr, eErr, sErr)) {
            m_sUploadPath.Empty();
            return false;
        }
        // The session must live on the API host: a location elsewhere never gets the file.
        const CStringA location = txn.GetRespHeader("location");
        const CStringA prefix = "https://" + ApiHostPort();
        // The length test makes sure there is a character after the prefix to look at. That
        // character must be a slash: otherwise a longer host name that merely begins with the same
        // text would match too. Case is ignored, as it carries no meaning in a scheme or host
        // name.
        if (location.GetLength() <= prefix.GetLength() ||
            location.Left(prefix.GetLength()).CompareNoCase(prefix.GetString()) != 0 ||
            location[prefix.GetLength()] != '/') {
            m_sUploadPath.Empty();
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"Bad resumable upload session URI: " + NerUtf8ToWide(location));
        }
        // Only the path and query are kept, because the chunk requests take a URI without scheme
        // and host, as the other requests to the API do.
        m_sSessionUrlA = location.Mid(prefix.GetLength());
    } else if (exists) {
        // Held in memory and sent whole at the close: a lost connection sends it again.
        m_bMediaUpload = true;
        m_txn.m_sVerbA = "PUT";
        m_txn.m_sUriA = "/upload/drive/v2/files/" + id + query;
        m_txn.m_sReqHeadersA =
            "Content-Type: " + (convert ? mime : CStringA("application/octet-stream")) + "\r\n";
    } else {
        // A new GUID for each upload makes it practically impossible for the boundary to occur
        // inside the file's bytes.
        m_sBoundaryA = NerWideToUtf8(NerNewGuidText());
        m_txn.m_sVerbA = "POST";
        m_txn.m_sUriA = "/upload/drive/v2/files" + query;
        m_txn.m_sReqHeadersA.Format("Content-Type: multipart/related; boundary=\"%s\"\r\n",
                                    m_sBoundaryA.GetString());
        // The body is begun here with the complete metadata part and the headers of the file part.
        // UploadBuf appends the file's bytes directly behind them, and CloseUpload adds the
        // closing boundary, so nothing else may be written to the body in between.
        m_txn.m_sReqBodyA = "--" + m_sBoundaryA +
                            "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata +
                            "\r\n--" + m_sBoundaryA + "\r\nContent-Type: " + mime +
                            "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    }
    SetTransferReporting(false);
    return true;
}

// Takes the next piece of the file in order. With a session the piece is sent before the call
// returns; otherwise it is added to the body in memory, and network errors appear only at the
// close.
bool GoogleFileSysNerSock::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    if (m_sUploadPath.IsEmpty()) {
        NerAssertReport("GoogleFileSys-Sockets", __LINE__, 0, u"!m_sUploadPath.IsEmpty()", 0);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"internal upload error");
    }
    // The size was announced when the upload was opened and is part of every Content-Range, so
    // bytes beyond it are refused before any are sent or stored.
    if (static_cast<ULONGLONG>(m_nTransferDone) + nCount > m_nTransferSize)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"the file grew past its size while it was read");
    if (!m_sSessionUrlA.IsEmpty()) {
        NerHttpTxn txn;
        txn.m_sVerbA = "PUT";
        txn.m_sUriA = m_sSessionUrlA;
        // The last position in a Content-Range is inclusive, hence the minus one. A file of 300000
        // bytes in pieces of 262144 is sent as "bytes 0-262143/300000" and then "bytes
        // 262144-299999/300000".
        txn.m_sReqHeadersA.Format(
            "Content-Range: bytes %lld-%lld/%lld\r\n", static_cast<long long>(m_nTransferDone),
            static_cast<long long>(m_nTransferDone + nCount - 1), static_cast<long long>(m_nTransferSize));
        txn.m_nBodyKind = 1;
        // The request points into the caller's buffer without copying it, which is enough because
        // the request is finished when this call returns.
        txn.m_pReqBody = static_cast<const BYTE*>(pData);
        txn.m_n64ReqBodyLen = nCount;
        m_nChunkOffset = m_nTransferDone;
        if (!GoogleDriveRequest(txn, false, false, nullptr, eErr, sErr))
            return false;
        // Status 200 or 201 comes with the chunk that completes the file, and its body describes
        // the finished item. It is kept because CloseUpload needs it to fill the cache.
        if (txn.m_nStatus == 200 || txn.m_nStatus == 201)
            m_sUploadReplyA = txn.m_sRespBodyA;
    } else {
        m_txn.m_sReqBodyA.Append(static_cast<const char*>(pData), static_cast<int>(nCount));
    }
    // Advanced only after the piece was sent or stored, so a failed chunk does not shift the range
    // of what follows.
    m_nTransferDone += nCount;
    return true;
}

// Finishes the upload in the way OpenUpload chose and caches the item the service describes.
// Without bCommit it drops all upload state and succeeds; nothing is sent.
bool GoogleFileSysNerSock::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    SetTransferReporting(false);
    const CStringW parentPath = m_sUploadParent;
    // Committing with no upload open is an error, while abandoning one is not, so clean-up code
    // may call this with bCommit false at any time.
    if (!bCommit || m_sUploadPath.IsEmpty()) {
        m_txn.Reset();
        m_hRequest.Close();
        m_sBoundaryA.Empty();
        m_sSessionUrlA.Empty();
        m_sUploadReplyA.Empty();
        m_sUploadPath.Empty();
        m_bMediaUpload = false;
        return bCommit ? NerFail(eErr, sErr, kNerErrKindGeneral, u"internal upload error") : true;
    }
    // Emptied before anything is sent, so that the upload counts as closed even when a step below
    // fails.
    m_sUploadPath.Empty();
    CNerAutoPtr<CNerJsonValue> json;
    if (!m_sSessionUrlA.IsEmpty()) {
        if (m_nTransferSize == 0 && m_sUploadReplyA.IsEmpty()) {
            // An empty file sends no chunk: the session is closed with an empty final one.
            NerHttpTxn txn;
            txn.m_sVerbA = "PUT";
            txn.m_sUriA = m_sSessionUrlA;
            txn.m_sReqHeadersA = "Content-Range: bytes */0\r\n";
            m_nChunkOffset = 0;
            if (!GoogleDriveRequest(txn, false, false, nullptr, eErr, sErr)) {
                m_sSessionUrlA.Empty();
                return false;
            }
            m_sUploadReplyA = txn.m_sRespBodyA;
        }
        m_sSessionUrlA.Empty();
        unsigned jErr = 0;
        CStringW jText;
        // Copied first, so that the member can be cleared before any of the returns. An empty
        // reply means no chunk was answered with 200 or 201, as happens when fewer bytes were
        // handed over than announced.
        const CStringA reply = m_sUploadReplyA;
        m_sUploadReplyA.Empty();
        if (reply.IsEmpty() || !NerJsonParseA(reply, json, jErr, jText)) {
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"Decoding metadata: " + (reply.IsEmpty() ? CStringW(u"no final reply") : jText));
        }
    } else {
        // A boundary exists only for the multipart way. The body of a media upload is the bare
        // file and must go out without an addition.
        if (!m_sBoundaryA.IsEmpty())
            m_txn.m_sReqBodyA += "\r\n--" + m_sBoundaryA + "--\r\n";
        SetTransferReporting(true);
        const bool ok = GoogleDriveRequest(m_txn, true, false, &json, eErr, sErr);
        SetTransferReporting(false);
        m_txn.m_sReqBodyA.Empty();
        m_sBoundaryA.Empty();
        m_bMediaUpload = false;
        if (!ok) {
            // The service may have stored the file although the answer was lost, so the parent's
            // cached listing is dropped.
            ForgetCachedFolder(parentPath);
            return false;
        }
    }
    m_bMimeChangeRefused = false;
    CStringA id;
    CStringW name, exportName;
    if (!CacheReplyItem(json.Get(), parentPath, CStringW(), u"closing upload: ", id, name, exportName, eErr,
                        sErr))
        return false;
    eErr = 0;
    sErr.Empty();
    return true;
}

// ---- downloads ----------------------------------------------------------------------------------

bool GoogleFileSysNerSock::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr,
                                        CStringW& sErr) {
    // Prepares one of three sources: a shortcut's text made in memory, an export of a native
    // document, or the stored bytes of an ordinary file. On success DownloadBuf is called until it
    // delivers nothing, then CloseDownload.
    const CStringW rel = GetRelativePath(sPath);
    CStringA id, checksum;
    BYTE flags = 0;
    {
        FsOIDCacheNodeRef ref;
        if (!LookupPath(rel, ref, eErr, sErr)) {
            if (eErr == kNerErrKindNotFound)
                sErr = u"download: file not found";
            return false;
        }
        if ((ref.m_pNode->m_nFlags & FSOID_FOLDER) != 0) {
            NerAssertReport("GoogleFileSys-Sockets", __LINE__, 0, u"download of a file", 0);
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"trying to download folder as file");
        }
        id = ref.m_pNode->m_sId;
        flags = ref.m_pNode->m_nFlags;
        if (ref.m_pNode->m_pMetadata != nullptr)
            checksum = ref.m_pNode->m_pMetadata->GetTextA(kGDrive2AttrChecksum);
    }
    // The state tells DownloadBuf where the bytes come from: 0 is the network, 1 a shortcut text
    // still to be delivered, 2 a text already delivered.
    m_nNativeDownloadState = 0;
    m_sDownloadMd5A.Empty();
    m_nTransferSize = nLength;
    m_nTransferDone = 0;
    if (IsNative(flags) && !IsTwin(flags)) {
        m_nNativeDownloadState = 1;
        m_txn.Reset();
        m_sNativeLinkA = GoogleShortcutText(id, flags);
        return true;
    }
    // Up to three attempts, and only a 404 leads to the next one. A stored file's download address
    // is requested anew each time, so an address that no longer works is not used twice.
    for (int attempt = 1;; ++attempt) {
        CStringA url;
        if (IsTwin(flags)) {
            url = GoogleExportUrl(id, flags);
            if (url.IsEmpty())
                return NerFail(eErr, sErr, kNerErrKindGeneral, u"this kind of document can't be exported");
        } else {
            NerHttpTxn txn;
            txn.m_sVerbA = "GET";
            txn.m_sUriA = "/drive/v2/files/" + id + "?fields=downloadUrl";
            CNerAutoPtr<CNerJsonValue> json;
            if (!JsonCall(txn, json, eErr, sErr))
                return false;
            CStringW text;
            if (json.Get() == nullptr || !json->GetStringByPath(u"downloadUrl", text) || text.IsEmpty())
                return NerFail(eErr, sErr, kNerErrKindBadData, u"download: failed to get downloadUrl");
            url = NerWideToUtf8(text);
        }
        CStringA target;
        // A network error is not final at this point: the request below is made all the same, and
        // its result decides. Other errors end the call.
        if (!OpenTransferConnection(url, target, eErr, sErr) && eErr != kNerErrKindNetwork)
            return false;
        m_txn.Reset();
        // DownloadBuf reads the body through this same transaction and CloseDownload asks it
        // whether the body is complete, so m_txn must not be reused until the download is closed.
        m_txn.m_sVerbA = "GET";
        m_txn.m_sUriA = target;
        m_txn.m_nRespBodyMode = 1;
        if (GoogleDriveRequest(m_txn, false, false, nullptr, eErr, sErr)) {
            SetTransferReporting(true);
            // An export's bytes are made anew each time: only stored files carry their MD5.
            if (!IsTwin(flags) && !checksum.IsEmpty()) {
                // A non-empty m_sDownloadMd5A switches the check on for DownloadBuf and
                // CloseDownload. The digest is restarted with it, so bytes of an earlier download
                // cannot enter the sum.
                m_sDownloadMd5A = checksum;
                m_md5.Reset();
            }
            return true;
        }
        if (m_txn.m_nStatus != 404)
            return false;
        if (attempt >= 3) {
            sErr = u"download: too many retries after: " + sErr;
            return false;
        }
    }
}

// Success with nGot at 0 means the end of the data. For a shortcut the first call delivers the
// text and moves the state from 1 to 2, and the next call reports the end.
bool GoogleFileSysNerSock::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    if (m_nNativeDownloadState == 2)
        return true;
    if (m_nNativeDownloadState == 1) {
        const DWORD length = static_cast<DWORD>(m_sNativeLinkA.GetLength());
        if (length > nSize)
            NerAssertReport("GoogleFileSys-Sockets", __LINE__, 0,
                            u"(DWORD)m_sNativeLinkA.GetLength() <= buf_len", 0);
        // The text is delivered in a single call, so the caller's buffer is expected to hold all
        // of it. The smaller of the two lengths is copied, which keeps memcpy within the buffer.
        nGot = length < nSize ? length : nSize;
        memcpy(pBuffer, m_sNativeLinkA.GetString(), nGot);
        m_nTransferDone += nGot;
        m_nNativeDownloadState = 2;
        return true;
    }
    uint32_t got = 0;
    if (!NerHttpRecvBodyBuf(m_TransferConn, &m_hTransfer, m_txn, pBuffer, nSize, got, eErr, sErr))
        return false;
    nGot = got;
    // The digest takes the pieces in the order they arrive, exactly as the caller gets them, so
    // the sum covers the delivered bytes.
    if (got != 0 && !m_sDownloadMd5A.IsEmpty())
        m_md5.Update(pBuffer, static_cast<int>(got));
    m_nTransferDone += got;
    m_retry.Reset();
    m_tTransferConnUsed = Now();
    return true;
}

// Ends the transfer and, for a stored file read to its end, compares the MD5. A mismatch is known
// only now, after the caller has received all the bytes, so the data must not be taken as good
// before this returns true.
bool GoogleFileSysNerSock::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    SetTransferReporting(false);
    // A shortcut never opened a transfer, so there is no connection to end and no sum to compare.
    if (m_nNativeDownloadState != 0) {
        m_nNativeDownloadState = 0;
        m_txn.Reset();
        return true;
    }
    const bool ended = m_TransferConn.EndBodyRecv(&m_hTransfer);
    m_hTransfer.Close();
    m_tTransferConnUsed = Now();
    // The connection is kept for reuse only after a committed download whose body ended properly.
    // Otherwise unread bytes of this body could be taken for the start of the next answer.
    if (!bCommit || !ended)
        m_TransferConn.Close(true);
    const CStringA want = m_sDownloadMd5A;
    m_sDownloadMd5A.Empty();
    // A body that was not read to its end is not compared, as the sum of a part would differ from
    // that of the whole file.
    if (bCommit && m_txn.m_bRespBodyDone && !want.IsEmpty()) {
        NerMd5Digest digest;
        // The 16 digest bytes become 32 hex digits in upper case. The comparison respects case, so
        // the cached checksum has to be in upper case too. If the digest cannot be finished, got
        // stays empty and cannot equal the non-empty want, so this counts as a mismatch.
        CStringA got = m_md5.Final(digest) ? NerHexEncode(digest.bytes, 16) : CStringA();
        got.MakeUpper();
        if (got != want) {
            // Bytes that hash otherwise than the service stored were damaged on the way.
            m_TransferConn.Close(true);
            eErr = kNerErrKindNetwork;
            sErr.Format(u"the downloaded body's MD5 %S is not the file's md5Checksum %S", got.GetString(),
                        want.GetString());
            return false;
        }
    }
    return true;
}

} // namespace NER
