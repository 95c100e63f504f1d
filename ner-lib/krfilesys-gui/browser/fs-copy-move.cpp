/*
 * Runs one copy or move from the check of its input to the removal of the moved sources. Work
 * validates the paths and URLs, refuses a destination that would meet its own source, then hands
 * the items to RunSameServer or RunTwoServers. Both connect, expand the selection into a flat list
 * with folders ahead of their content, and pass the entries one by one to CopyMoveItem. A RunState
 * travels along and carries the standing overwrite answer, the links made, the folders left out
 * and the source folders still to be removed. Item failures are collected in m_ItemErrors, while
 * eErr and sErr carry what ends the run.
 */
#include "krfilesys-gui/browser/fs-copy-move.h"

#include <climits>
#include <cstdlib>
#include <ctime>

#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/core/KrCopyRoutines.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/base/ner-base.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-secret-text.h"

namespace NER {

namespace {

constexpr const char* kSource = "fs-exec-task";
constexpr const char16_t* kKindMismatch = u"Copying file to folder or folder to file.";

int64_t Now() {
    return static_cast<int64_t>(::time(nullptr));
}

// Link x 2 + folder x 4 + file x 1: an existing destination of another kind is asked about.
int KindCode(const NerFileInfo& info) {
    return (info.m_bLink ? 2 : 0) + (info.m_bFolder ? 4 : 0) + (info.m_bFile ? 1 : 0);
}

// The parts of a URL that decide whether two locations are on one server and how their folders lie
// to each other. User names are not part of it and are compared separately by the callers.
struct ParsedSide {
    CStringW scheme;
    CStringW host;
    uint16_t port = 0;
    CStringW path; // the path and any extra part, no trailing "/"
};

// Returns false, with side untouched, when the URL does not parse. Because the trailing slash is
// gone, an item path can be appended directly: "/a" and "/x" give "/a/x".
bool ParseSide(const CStringW& sUrl, ParsedSide& side) {
    CNerUrl url;
    if (!url.Parse(sUrl.GetString()))
        return false;
    side.scheme = url.GetSchemeName();
    side.host = url.GetHostName();
    side.port = url.GetPort();
    // The parser splits off an extra part behind the path. It is joined on again, so that two
    // folders differing just in that part do not compare as equal.
    side.path = CStringW(url.GetUrlPath()) + CStringW(url.GetExtraInfo());
    NerRemoveTrailingSlash(side.path);
    return true;
}

bool SamePath(const CStringW& a, const CStringW& b, bool bCaseSensitive) {
    return bCaseSensitive ? a == b : a.CompareNoCase(b.GetString()) == 0;
}

// b is a or lies below it.
bool AtOrBelow(const CStringW& b, const CStringW& a, bool bCaseSensitive) {
    if (SamePath(a, b, bCaseSensitive))
        return true;
    // The slash keeps the match on whole components: "/a/bc" starts with "/a/b" but does not lie
    // below it, while "/a/b/c" does.
    const CStringW prefix = a + u"/";
    return bCaseSensitive ? b.StartsWith(prefix) : b.StartsWithNoCase(prefix);
}

// The local path names its place without a link on the way: it is what the kernel resolves it to.
bool LocalPathWithoutLinks(const CStringW& sPath) {
    if (sPath.IsEmpty() || sPath[0] != u'/')
        return false;
    const CStringA native = NerPathToNative(sPath);
    char resolved[PATH_MAX];
    return ::realpath(native.GetString(), resolved) != nullptr && native == resolved;
}

// Gives "" for an item at the top as well as for a path without a slash: "/a/b" gives "/a", "/a"
// gives "". The empty result matches the empty path that stands for the root in the comparison
// with a destination folder.
CStringW ParentPath(const CStringW& sPath) {
    const int slash = sPath.ReverseFind(u'/');
    return slash <= 0 ? CStringW() : sPath.Left(slash);
}

} // namespace

CCopyMoveTask::CCopyMoveTask(bool bMove, const KrConnOptsList& source, const KrFolderCoords& destination,
                             const CStringW& sDstDir)
    : m_bMove(bMove), m_fcol_Src(source), m_fc_Dst(destination), m_sDstDir(sDstDir) {}

// Works on a copy of the destination URL, so calling it changes nothing in the task. Work may
// later fold m_sDstDir into the URL, which leaves the described destination the same, as the two
// are joined here anyway.
CStringW CCopyMoveTask::Describe() {
    CStringW dst = m_fc_Dst.m_Eff_Conn.m_sUrl;
    if (!m_sDstDir.IsEmpty()) {
        NerRemoveTrailingSlashUrl(dst);
        dst += m_sDstDir;
    }
    CStringW text;
    text.Format(m_bMove ? u"Moving %d items from '%s' to '%s'" : u"Copying %d items from '%s' to '%s'",
                static_cast<int>(m_fcol_Src.m_lstItems.GetCount()),
                NerMaskUrlPasswords(m_fcol_Src.m_Conn.m_sUrl), NerMaskUrlPasswords(dst));
    return text;
}

// The order of the steps counts: the destination folder is checked before it becomes part of a
// URL, both URLs are known to parse before the later steps parse them again, and the refusal comes
// before a connection is made. False means that the run ended early with eErr and sErr set;
// failures of single items alone still give true.
bool CCopyMoveTask::Work(DWORD& eErr, CStringW& sErr) {
    IFileOpProgress* sink = Sink();
    if (m_fcol_Src.m_lstItems.IsEmpty()) {
        sErr = u"No Files Specified";
        eErr = kNerErrKindGeneral;
        return false;
    }
    NerMainLog().Printf(u"CCopyMoveTask: %d items, m_fcol_Src.Url=%s m_fc_Dst.Url=%s m_sDstDir=%s\n",
                        static_cast<int>(m_fcol_Src.m_lstItems.GetCount()), m_fcol_Src.m_Conn.m_sUrl,
                        m_fc_Dst.m_Eff_Conn.m_sUrl, m_sDstDir);
    sink->m_tStart = Now();
    if (!m_sDstDir.IsEmpty() && !KrCheckItemPath(m_sDstDir, eErr, sErr)) {
        sErr = u"bad name: " + sErr;
        return false;
    }
    NerRemoveTrailingSlash(m_sDstDir);
    CNerList<NerFileInfo> items;
    // Paths that fail the check become item errors here and the run goes on with the others.
    KrSelectionFromPaths(m_fcol_Src.m_lstItems, items, m_ItemErrors);
    // With plain names the destination folder becomes part of the URL: "/b" below ".../a" makes
    // ".../a/b", and m_sDstDir is empty from then on. With encrypted names it stays apart, because
    // the names are encrypted from the root of the connection and a deeper root would change them.
    // Later code therefore joins dst.path and m_sDstDir to get the full folder, whichever of the
    // two holds it.
    if (!m_fc_Dst.m_Eff_Opts.bEncryptPaths && !m_sDstDir.IsEmpty()) {
        NerRemoveTrailingSlashUrl(m_fc_Dst.m_Eff_Conn.m_sUrl);
        m_fc_Dst.m_Eff_Conn.m_sUrl += m_sDstDir;
        m_sDstDir.Empty();
    }
    // These two are parsed for the check alone. RefuseIntoItself and RunSameServer parse the same
    // URLs again without testing the result and rely on this having succeeded.
    ParsedSide src;
    ParsedSide dst;
    if (!ParseSide(m_fcol_Src.m_Conn.m_sUrl, src)) {
        sErr = u"failed to parse source URL";
        eErr = kNerErrKindGeneral;
        return false;
    }
    if (!ParseSide(m_fc_Dst.m_Eff_Conn.m_sUrl, dst)) {
        sErr = u"failed to parse destination URL";
        eErr = kNerErrKindGeneral;
        return false;
    }
    if (RefuseIntoItself(items, eErr, sErr))
        return false;
    RunState run;
    const bool ok =
        IsSameServer() ? RunSameServer(items, run, eErr, sErr) : RunTwoServers(items, run, eErr, sErr);
    if (!ok)
        return false;
    sink->m_tEnd = Now();
    return true;
}

// Chooses the road. A false answer costs speed but not correctness, since RunTwoServers can also
// serve two locations on one server, so every doubt, a URL that does not parse included, ends in
// false.
bool CCopyMoveTask::IsSameServer() {
    ParsedSide src;
    ParsedSide dst;
    if (!ParseSide(m_fcol_Src.m_Conn.m_sUrl, src) || !ParseSide(m_fc_Dst.m_Eff_Conn.m_sUrl, dst))
        return false;
    if (src.scheme != dst.scheme || src.host != dst.host || src.port != dst.port ||
        m_fcol_Src.m_Conn.m_sUserID != m_fc_Dst.m_Eff_Conn.m_sUserID)
        return false;
    // One connection serves both sides through the source's folder options: only right when
    // the destination would encrypt just as the source does, and, for encrypted names, when both
    // are the same folder (the names below another folder are encrypted from another root).
    const KrFolderOptions& so = m_fcol_Src.m_Opts;
    const KrFolderOptions& dop = m_fc_Dst.m_Eff_Opts;
    if (!KrSameEncryption(so, dop))
        return false;
    // KrSameEncryption has made sure that both sides agree on bEncryptPaths, so testing the source
    // is enough. A destination folder below the shared root is still possible here, as it is then
    // held in m_sDstDir and not in the URL.
    if (so.bEncryptPaths && src.path != dst.path)
        return false;
    return true;
}

// True means refused, with the error set; false means that the run may go on. With the source at
// "/a" and the item "/b", the destinations "/a/b" and "/a/b/c" are refused as the item itself or
// below it, and "/a" as the folder the item is already in. "/a/bc" passes.
bool CCopyMoveTask::RefuseIntoItself(const CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    ParsedSide src;
    ParsedSide dst;
    ParseSide(m_fcol_Src.m_Conn.m_sUrl, src);
    ParseSide(m_fc_Dst.m_Eff_Conn.m_sUrl, dst);
    if (src.scheme.CompareNoCase(dst.scheme.GetString()) != 0 ||
        src.host.CompareNoCase(dst.host.GetString()) != 0 || src.port != dst.port ||
        m_fcol_Src.m_Conn.m_sUserID != m_fc_Dst.m_Eff_Conn.m_sUserID)
        return false;
    KrFileSys* proto = KrFindFileSysByUrl(m_fcol_Src.m_Conn.m_sUrl);
    // Without a known file system for the URL, names are compared by exact case.
    const bool caseSensitive = proto == nullptr || proto->GetFSpropBool(kKrPropCaseSensitive);
    CStringW dstFolder = dst.path + m_sDstDir;
    NerRemoveTrailingSlash(dstFolder);
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        CStringW item = src.path + items.GetNext(pos).m_sName;
        NerRemoveTrailingSlash(item);
        if (AtOrBelow(dstFolder, item, caseSensitive) ||
            SamePath(ParentPath(item), dstFolder, caseSensitive)) {
            CStringW url = m_fcol_Src.m_Conn.m_sUrl;
            NerRemoveTrailingSlashUrl(url);
            // The item is cut back to its part below the source folder and appended to the source
            // URL, so the message shows the full address of the item, with passwords masked.
            sErr.Format(u"Cannot copy or move '%s' into itself",
                        NerMaskUrlPasswords(url + item.Mid(src.path.GetLength())));
            eErr = kNerErrKindGeneral;
            return true;
        }
    }
    return false;
}

// One connection has to reach both sides, so it is rooted at their common folder and both sides
// are rewritten relative to it. With the source at "/home/u", the destination "/home/v/d" and the
// common folder "/home", the item "/x" becomes "/u/x", dstRest is "/v/d" and the item arrives at
// "/v/d/x".
bool CCopyMoveTask::RunSameServer(CNerList<NerFileInfo>& items, RunState& run, DWORD& eErr, CStringW& sErr) {
    IFileOpProgress* sink = Sink();
    {
        // This first connection goes to the destination just to read its properties and is closed
        // before the shared one is opened. It also makes the run fail here, before anything is
        // written, when the destination cannot be connected.
        KrFileSysPtr dstFs;
        KrFolderCoords dstLoc = m_fc_Dst;
        if (!ConnectLocation(dstFs, dstLoc, sink, eErr, sErr))
            return false;
        // Times are set afterwards only where the file system does not keep them by itself and is
        // able to set them.
        run.bSetTimes =
            !dstFs->GetFSpropBool(kKrPropMoveKeepsModTime) && dstFs->GetFSpropBool(kKrPropSetModTime);
        run.bDstCaseSensitive = dstFs->GetFSpropBool(kKrPropCaseSensitive);
        dstFs->Close();
    }
    ParsedSide src;
    ParsedSide dst;
    ParseSide(m_fcol_Src.m_Conn.m_sUrl, src);
    ParseSide(m_fc_Dst.m_Eff_Conn.m_sUrl, dst);
    // Local files chosen by their full paths under "file://" (an upload) would have the whole
    // disk as the root of the connection that serves both sides, and every item of the copy
    // would be looked up by its whole path. Their common folder goes into the source's URL
    // instead, so that the connection is rooted where the two sides meet and opens the items
    // beneath it from the folders it holds; but only when no link lies on the way to either side:
    // beneath a root a link that leads out of it is refused, which a copy by whole paths allows.
    if (src.path.IsEmpty() && src.scheme == u"file" && src.host.IsEmpty() &&
        !m_fcol_Src.m_Opts.bEncryptPaths) {
        KrFolderCoords srcLoc;
        srcLoc.m_Eff_Conn = m_fcol_Src.m_Conn;
        srcLoc.m_Eff_Opts = m_fcol_Src.m_Opts;
        // The shift is tried on copies, because KrMoveCommonFolderToUrl changes both the location
        // and the list. If one of the conditions below fails, items and src stay as they were.
        CNerList<NerFileInfo> moved;
        moved.AddTailList(&items);
        CStringW selectionCommon;
        KrMoveCommonFolderToUrl(srcLoc, moved, selectionCommon, eErr, sErr);
        ParsedSide rooted;
        if (!selectionCommon.IsEmpty() && ParseSide(srcLoc.m_Eff_Conn.m_sUrl, rooted) &&
            LocalPathWithoutLinks(rooted.path) && LocalPathWithoutLinks(dst.path + m_sDstDir)) {
            // The list and src have to change together, as the names are now relative to the new
            // root: "/home/u/x" under an empty path becomes "/x" under "/home/u".
            items.RemoveAll();
            items.AddTailList(&moved);
            src = rooted;
        }
    }
    const CStringW dstPath = dst.path + m_sDstDir;
    CStringW common;
    NerCommonFolderPath(common, src.path, dstPath);
    const CStringW srcRest = src.path.Mid(common.GetLength());
    // Item names were relative to the source folder and become relative to the common folder. This
    // has to happen before ExpandFileList, which looks them up through the shared connection.
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        NerFileInfo& item = items.GetNext(pos);
        item.m_sName = srcRest + item.m_sName;
    }
    const CStringW dstRest = dstPath.Mid(common.GetLength());
    KrFolderCoords shared;
    shared.m_Eff_Conn = m_fcol_Src.m_Conn;
    shared.m_Eff_Opts = m_fcol_Src.m_Opts;
    // IsSameServer has found both ports equal, so testing either side decides for both. Port 0 is
    // left out of the URL text.
    if (dst.port != 0)
        shared.m_Eff_Conn.m_sUrl.Format(u"%s://%s:%d%s", src.scheme, src.host, static_cast<int>(src.port),
                                        common);
    else
        shared.m_Eff_Conn.m_sUrl.Format(u"%s://%s%s", src.scheme, src.host, common);

    KrFileSysPtr fs;
    if (!ConnectLocation(fs, shared, sink, eErr, sErr))
        return false;
    // The whole tree is listed before the first item is written, so nothing that this run creates
    // can turn up in its own list of sources.
    CNerList<NerFileInfo> expanded;
    if (!ExpandFileList(fs.Get(), sink, items, expanded, eErr, sErr))
        return false;
    sink->BeginOperation(kKrFsOpCopying, fs.Get(), expanded, fs.Get(), m_sDstDir);
    for (POSITION pos = expanded.GetHeadPosition(); pos != nullptr;)
        if (!CopyMoveItem(expanded.GetNext(pos), true, fs.Get(), fs.Get(), dstRest, run, eErr, sErr))
            return false;
    if (m_bMove)
        RemoveMovedFolders(fs.Get(), run);
    sink->EndOperation();
    fs->Close();
    return true;
}

// Each side keeps its own connection and options, and the names in the list are paths inside the
// source connection. Both connections have to stand before the source is listed or anything is
// written.
bool CCopyMoveTask::RunTwoServers(CNerList<NerFileInfo>& items, RunState& run, DWORD& eErr, CStringW& sErr) {
    IFileOpProgress* sink = Sink();
    KrFolderCoords srcLoc;
    srcLoc.m_Eff_Conn = m_fcol_Src.m_Conn;
    srcLoc.m_Eff_Opts = m_fcol_Src.m_Opts;
    // Selected paths may share a folder, which then becomes the root of the source connection.
    // With encrypted names the root must stay where it is, for the names are encrypted from it.
    CStringW common;
    if (!srcLoc.m_Eff_Opts.bEncryptPaths)
        KrMoveCommonFolderToUrl(srcLoc, items, common, eErr, sErr);
    KrFileSysPtr srcFs;
    if (!ConnectLocation(srcFs, srcLoc, sink, eErr, sErr))
        return false;
    KrFileSysPtr dstFs;
    KrFolderCoords dstLoc = m_fc_Dst;
    if (!ConnectLocation(dstFs, dstLoc, sink, eErr, sErr))
        return false;
    // The files are streamed here, so in contrast to the other road it does not matter whether a
    // move on the destination keeps times.
    run.bSetTimes = dstFs->GetFSpropBool(kKrPropSetModTime);
    run.bDstCaseSensitive = dstFs->GetFSpropBool(kKrPropCaseSensitive);
    CNerList<NerFileInfo> expanded;
    if (!ExpandFileList(srcFs.Get(), sink, items, expanded, eErr, sErr))
        return false;
    sink->BeginOperation(kKrFsOpCopying, srcFs.Get(), expanded, dstFs.Get(), m_sDstDir);
    for (POSITION pos = expanded.GetHeadPosition(); pos != nullptr;)
        if (!CopyMoveItem(expanded.GetNext(pos), false, srcFs.Get(), dstFs.Get(), m_sDstDir, run, eErr, sErr))
            return false;
    if (m_bMove)
        RemoveMovedFolders(srcFs.Get(), run);
    sink->EndOperation();
    dstFs->Close();
    srcFs->Close();
    return true;
}

// Decides for one list entry whether it is left out, asked about, written or failed. It relies on
// the list order: a folder comes before its content, so that the folder exists, or is noted in
// run.leftOut, by the time the content is reached.
bool CCopyMoveTask::CopyMoveItem(const NerFileInfo& item, bool bSameFs, KrFileSys* pSrc, KrFileSys* pDst,
                                 const CStringW& sDstFolder, RunState& run, DWORD& eErr, CStringW& sErr) {
    IFileOpProgress* sink = Sink();
    if (sink->CheckAbort(eErr, sErr)) {
        sink->EndOperation();
        return false;
    }
    CStringW rel;
    bool changed = false;
    NerMakeValidFileName(rel, item.m_sDisplay, false, false, changed);
    // m_sDisplay is the path relative to the selection, so the tree is rebuilt below the
    // destination folder: "dir/x.txt" into "/v/d" gives "/v/d/dir/x.txt".
    const CStringW target = sDstFolder + u"/" + rel;
    const CStringW srcUrl = pSrc->MakeFullUrl(item.m_sName);
    // The content of a folder that was left out has nowhere to go: it is left out with it.
    for (const CStringW& folder : run.leftOut)
        if (item.m_sDisplay.StartsWith(folder + u"/"))
            return true;
    // A link this run made at the destination is never a way into another folder.
    for (const CStringW& link : run.createdLinks) {
        const CStringW prefix = link + u"/";
        if (run.bDstCaseSensitive ? target.StartsWith(prefix) : target.StartsWithNoCase(prefix)) {
            m_ItemErrors.AddTail(CTaskItemError(srcUrl,
                                                u"not written through the link '" + pDst->MakeFullUrl(link) +
                                                    u"' made by this operation",
                                                2));
            return true;
        }
    }
    NerFileInfo existing;
    DWORD eInfo = 0;
    CStringW sInfo;
    const bool exists = pDst->GetInfo(target, existing, eInfo, sInfo);
    // Not found is the one failure that counts as an answer. With any other the state of the
    // destination is unknown, and writing could replace something without a question, so the whole
    // run ends.
    if (!exists && eInfo != kNerErrKindNotFound) {
        eErr = eInfo;
        sErr = sInfo;
        return false;
    }
    const bool asLink =
        item.m_bLink && pSrc->GetFSpropBool(kKrPropLinks) && pDst->GetFSpropBool(kKrPropLinks);
    if (exists) {
        if (KindCode(item) != KindCode(existing)) {
            // A file never replaces a folder, nor a folder a file: after the question the item
            // is left out, whatever the standing answer says.
            if (sink->AskOnError(item.m_sName, kKindMismatch, 0) == kKrAnswerAbort)
                return NerFail(eErr, sErr, kNerErrKindStopped, u"Aborted by user");
            m_ItemErrors.AddTail(CTaskItemError(srcUrl, kKindMismatch, 2));
            if (item.IsFolderNotLink())
                run.leftOut.push_back(item.m_sDisplay);
            return true;
        }
        // An existing folder of the same name takes the folder's content without a question.
        if (item.m_bFile || asLink) {
            int decision = run.nStanding;
            // A question is put only while there is no standing answer. Bits in the upper half of
            // the answer mean that it holds for the rest of the run: 0x10003 is stored as 3, and
            // the next existing file gets 3 without a question.
            if (decision == 0) {
                decision = sink->AskOverwrite(item, item, existing);
                if ((decision & 0xFFFF0000) != 0) {
                    decision &= 0xFFFF;
                    run.nStanding = decision;
                }
            }
            switch (decision) {
            case kKrAnswerAbort:
                return NerFail(eErr, sErr, kNerErrKindStopped, u"Aborted by user");
            // Returning here passes by CleanUpMovedItem, so a skipped item keeps its source in a
            // move too.
            case kKrAnswerSkip:
                return true;
            case kKrAnswerIfNewer:
                // Equal times count as not newer: a source of time 100 does not replace an
                // existing file of time 100, one of 101 does.
                if (item.m_nModTime <= existing.m_nModTime)
                    return true;
                break;
            case kKrAnswerOverwrite:
                break;
            default:
                NerAssertReport(kSource, 3060, 0, u"false", 1);
                break;
            }
        }
    }
    // An existing folder that matches a source folder meets none of the branches below and keeps
    // Done. In a move its source is therefore queued for removal just like that of a folder made
    // here.
    ItemStep step = ItemStep::Done;
    CStringW sItem;
    DWORD eItem = 0;
    if (asLink) {
        step = CopyLinkItem(item, exists ? &existing : nullptr, pSrc, pDst, target, run, eItem, sItem);
    } else if (item.m_bFile) {
        step = CopyFileItem(item, bSameFs, pSrc, pDst, target, run, eItem, sItem);
    } else if (item.m_bLink && !item.m_bFolder) {
        // A link whose target is unknown has no content to copy where no links are kept.
        eItem = kNerErrKindGeneral;
        sItem = u"The target of the link cannot be read and the destination keeps no links";
        step = ItemStep::Failed;
    } else if (!exists) {
        step = MakeFolderItem(item, pDst, target, eItem, sItem);
    }
    if (step == ItemStep::EndsOperation) {
        eErr = eItem;
        sErr = sItem;
        return false;
    }
    if (step == ItemStep::Failed) {
        // A stop noticed inside a transfer ends the operation without a question.
        if (eItem == kNerErrKindStopped) {
            eErr = eItem;
            sErr = sItem;
            return false;
        }
        // The error is recorded before the question, so it is kept even when the user answers by
        // ending the run.
        m_ItemErrors.AddTail(CTaskItemError(srcUrl, sItem, 2));
        if (item.IsFolderNotLink())
            run.leftOut.push_back(item.m_sDisplay);
        if (sink->AskOnError(target, sItem, 0) == kKrAnswerAbort)
            return NerFail(eErr, sErr, kNerErrKindStopped, u"Aborted by user");
        return true;
    }
    // Only an item that ended as Done gets here. The skipped, refused and failed ones have
    // returned above, which is what keeps their sources from being deleted.
    if (m_bMove)
        CleanUpMovedItem(item, bSameFs, asLink, pSrc, srcUrl, run);
    return true;
}

CCopyMoveTask::ItemStep CCopyMoveTask::MakeFolderItem(const NerFileInfo& item, KrFileSys* pDst,
                                                      const CStringW& sTarget, DWORD& eErr, CStringW& sErr) {
    IFileOpProgress* sink = Sink();
    sink->BeginItem(kKrFsOpCopying, NerFileInfo(), item.m_sName, sTarget);
    const bool made = pDst->MakeFolder(sTarget, eErr, sErr);
    sink->EndItem(kKrFsOpCopying, made, sErr);
    return made ? ItemStep::Done : ItemStep::Failed;
}

// pExisting is non-null when a link is to be replaced, and then the overwrite decision has already
// been taken by CopyMoveItem. The old entry has to go first, as the new link is created under the
// same path.
CCopyMoveTask::ItemStep CCopyMoveTask::CopyLinkItem(const NerFileInfo& item, const NerFileInfo* pExisting,
                                                    KrFileSys* pSrc, KrFileSys* pDst, const CStringW& sTarget,
                                                    RunState& run, DWORD& eErr, CStringW& sErr) {
    IFileOpProgress* sink = Sink();
    sink->BeginItem(kKrFsOpCopying, item, item.m_sName, sTarget);
    DWORD e = 0;
    CStringW s;
    CStringW linkTarget;
    bool unresolved = false;
    bool ok = true;
    if (pExisting != nullptr &&
        !(pExisting->m_bLink ? pDst->DeleteLink(sTarget, e, s) : pDst->DeleteFile(sTarget, e, s))) {
        ok = NerFail(eErr, sErr, e, u"cannot delete destination link: " + s);
    } else if (!pSrc->GetLinkInfo(item.m_sName, linkTarget, unresolved, e, s)) {
        ok = NerFail(eErr, sErr, e, u"cannot get link target: " + s);
    } else if (!pDst->CreateLink(sTarget, linkTarget, e, s)) {
        ok = NerFail(eErr, sErr, e, u"cannot create link: " + s);
    }
    sink->EndItem(kKrFsOpCopying, ok, sErr);
    if (!ok)
        return ItemStep::EndsOperation;
    // Noted only once the link exists. CopyMoveItem checks later targets against this list and
    // refuses those that lie below the link.
    run.createdLinks.push_back(sTarget);
    return ItemStep::Done;
}

// Inside one file system the move is done right here, because m_bMove is passed on. Between two
// file systems this is a copy in either case, and CleanUpMovedItem deletes the source afterwards.
CCopyMoveTask::ItemStep CCopyMoveTask::CopyFileItem(const NerFileInfo& item, bool bSameFs, KrFileSys* pSrc,
                                                    KrFileSys* pDst, const CStringW& sTarget, RunState& run,
                                                    DWORD& eErr, CStringW& sErr) {
    IFileOpProgress* sink = Sink();
    sink->BeginItem(kKrFsOpCopying, item, item.m_sName, sTarget);
    bool ok;
    if (bSameFs) {
        ok = KrCopyMoveFileGeneric(pSrc, item.m_sName, sTarget, m_bMove, eErr, sErr);
    } else {
        LONGLONG length = item.m_nSize;
        ok = KrCopyFileBetweenFs(pSrc, item.m_sName, pDst, sTarget, sTarget, length, eErr, sErr);
    }
    // A failure to set the times fails the whole item although its content has arrived. In a move
    // between two servers the source file is therefore not deleted.
    if (ok && run.bSetTimes && !pDst->SetFileModTime(sTarget, item.m_nModTime, item.m_nCreTime, eErr, sErr)) {
        sErr = u"setting destination file timestamps: " + sErr;
        ok = false;
    }
    sink->EndItem(kKrFsOpCopying, ok, sErr);
    return ok ? ItemStep::Done : ItemStep::Failed;
}

void CCopyMoveTask::CleanUpMovedItem(const NerFileInfo& item, bool bSameFs, bool bAsLink, KrFileSys* pSrc,
                                     const CStringW& sSrcUrl, RunState& run) {
    // A folder cannot go yet, since its content comes later in the list. It is queued in list
    // order for RemoveMovedFolders.
    if (item.m_bFolder && !item.m_bLink) {
        run.foldersToRemove.AddTail(item);
        return;
    }
    // A file moved inside one file system is gone from the source already. A link made anew at
    // the destination leaves its source on either road; a link that arrived as something else
    // (a folder link as an empty folder) keeps its source, so nothing of it is lost.
    bool remove;
    if (bAsLink)
        remove = true;
    else if (item.m_bLink)
        remove = !bSameFs && item.m_bFile;
    else
        remove = !bSameFs && item.m_bFile;
    if (!remove)
        return;
    IFileOpProgress* sink = Sink();
    sink->BeginItem(kKrFsOpDeleting, NerFileInfo(), item.m_sName, CStringW());
    DWORD e = 0;
    const bool ok = item.m_bLink ? pSrc->DeleteLink(item.m_sName, e, run.sRemovalError)
                                 : pSrc->DeleteFile(item.m_sName, e, run.sRemovalError);
    sink->EndItem(kKrFsOpDeleting, ok, run.sRemovalError);
    // The copy has arrived, so a source that cannot be deleted becomes an item error and the run
    // goes on.
    if (!ok)
        m_ItemErrors.AddTail(CTaskItemError(sSrcUrl, run.sRemovalError, 2));
}

// Runs after the last item. A listed folder is queued ahead of its subfolders, so walking from the
// tail removes "/a/b" before "/a". A folder that cannot be removed is reported to the sink and
// does not change the result of the run.
void CCopyMoveTask::RemoveMovedFolders(KrFileSys* pSrc, RunState& run) {
    IFileOpProgress* sink = Sink();
    for (POSITION pos = run.foldersToRemove.GetTailPosition(); pos != nullptr;) {
        const NerFileInfo& folder = run.foldersToRemove.GetPrev(pos);
        sink->BeginItem(kKrFsOpDeleting, folder, folder.m_sName, CStringW());
        DWORD e = 0;
        const bool ok = pSrc->DeleteFolder(folder.m_sName, e, run.sRemovalError);
        sink->EndItem(kKrFsOpDeleting, ok, run.sRemovalError);
    }
}

} // namespace NER
