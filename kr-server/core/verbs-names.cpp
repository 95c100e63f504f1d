// The namespace verbs: moves, deletes, new folders, the file and folder tests, and links.
//
// Links of a home session: the home is the session's whole world, and a link is followed by
// whoever lists the folder later, possibly with the server's rights. So a home session may
// only make a link whose target is relative and, resolved from the link's folder, stays in the
// home the link lies in; an absolute target, or one that climbs above the home, is refused with
// code 7 before anything is made. An administrator's file:/// session makes what it names.
#include "kr-server/core/verbs-frame.h"

#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Changes and questions the names in a session's tree: moving, deleting, making folders, testing
// for a file or folder, and reading or making links. KrtpNamespaceVerbs answers the two tests
// itself and hands the other verbs to a helper, returning false for a verb it does not know. Each
// change needs the write right, and a move needs it on both ends. The "Ex" verbs read an info mode
// before they act: bit 1 asks for the item's record and bit 2 for the parent folder's, written to
// the body in that order. A link made in home mode must first pass LinkStaysInHome.
constexpr DWORD kKindRefused = 7;

// Writes the records in the order given, which is the order the client reads them in, and stops at
// the first failure. The pointers must not be null; callers pass addresses of their own locals.
bool WriteRecords(NerServerTxn& txn, std::initializer_list<const NerFileInfo*> records, DWORD& eErr,
                  CStringW& sErr) {
    for (const NerFileInfo* info : records)
        if (!KrtpAppendInfo(txn, *info, eErr, sErr))
            return false;
    return true;
}

// Splits at each slash and keeps empty parts: "/a//b" gives "", "a", "", "b", and an empty path
// gives one empty part. Callers have to skip the empty ones themselves.
std::vector<CStringW> PathParts(const CStringW& sPath) {
    std::vector<CStringW> parts;
    int start = 0;
    for (;;) {
        const int slash = sPath.FindChar(u'/', start);
        parts.push_back(slash < 0 ? sPath.Mid(start) : sPath.Mid(start, slash - start));
        if (slash < 0)
            return parts;
        start = slash + 1;
    }
}

// Whether a link at sLinkPath (a path of the home session: "/<home>/...") with the target
// stays inside that home.
bool LinkStaysInHome(const CStringW& sLinkPath, const CStringW& sTarget) {
    CStringW target = sTarget;
    // The prefix is taken off before the tests, or "dirlink:/x" would pass as relative because it
    // does not begin with a slash. The numbers 8 and 9 are the lengths of the two prefixes.
    if (target.StartsWithNoCase(u"dirlink:"))
        target = target.Mid(8);
    else if (target.StartsWithNoCase(u"junction:"))
        target = target.Mid(9);
    // A backslash is refused because PathParts splits at forward slashes only: "..\x" would count
    // as one ordinary name and not as a step up.
    if (target.IsEmpty() || target[0] == u'/' || target.FindChar(u'\\') >= 0)
        return false;
    // The depth of the link's folder below its home: the components after the home's name,
    // without the link's own name.
    int depth = -2;
    // Starting at -2 discounts the home's name and the link's own name. "/h/docs/link" has three
    // parts and gives 1, "/h/link" gives 0, and "/h" gives -1, which is refused below.
    for (const CStringW& part : PathParts(sLinkPath))
        if (!part.IsEmpty())
            ++depth;
    if (depth < 0)
        return false; // a link in place of a home, or at the top
    for (const CStringW& part : PathParts(target)) {
        if (part.IsEmpty() || part == u".")
            continue;
        // The depth is tested at each step up and not just at the end. From depth 1, "../a" goes
        // to 0 and back to 1 and is allowed, while "../../h/a" falls to -1 and is refused,
        // although it would come back into the home.
        if (part == u"..") {
            if (--depth < 0)
                return false;
        } else {
            ++depth;
        }
    }
    return true;
}

// The answer of a change: the status and text when it was made, else the failure.
bool Changed(NerServerTxn& txn, bool ok, int32_t status, const char* text, DWORD eErr, const CStringW& sErr) {
    // On failure the status and text passed in are ignored, so callers can hand over the success
    // answer without testing ok first.
    if (!ok)
        return KrtpFailed(txn, eErr, sErr);
    KrtpSetStatus(txn, status, text);
    return true;
}

bool Moves(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
           KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    KrFileSys& fs = *state.m_pFS.Get();
    const bool bFolder = verb.StartsWith("MoveFolder");
    const bool bEx = verb.EndsWith("Ex");
    // The destination arrives URL-escaped and is decoded once; the same decoded text is then
    // checked and used for the move.
    const CStringW dest = NerUrlUnescapeUtf8(txn.GetHeader("dest"));
    if (dest.IsEmpty()) {
        KrtpSetStatus(txn, 400, bFolder ? "no dest in MoveFolder" : "no dest in MoveFile");
        return true;
    }
    // A move takes the name away at one end and creates it at the other, so both paths need the
    // write right.
    if (!KrCheckSessionWriteAllowed(account, state, sPath, eErr, sErr) ||
        !KrCheckSessionWriteAllowed(account, state, dest, eErr, sErr))
        return KrtpFailed(txn, eErr, sErr);
    if (!bEx) {
        const bool ok =
            bFolder ? fs.MoveFolder(sPath, dest, eErr, sErr) : fs.MoveFile(sPath, dest, eErr, sErr);
        return Changed(txn, ok, 201, "Moved", eErr, sErr);
    }
    uint32_t infoMode = 0;
    // Read before the move, so a request with a bad mode moves nothing.
    if (!KrtpReadInfoMode(txn, infoMode))
        return true;
    NerFileInfo to, fromParent, toParent;
    const bool ok = bFolder ? fs.MoveFolderEx(sPath, dest, infoMode, to, fromParent, toParent, eErr, sErr)
                            : fs.MoveFileEx(sPath, dest, infoMode, to, fromParent, toParent, eErr, sErr);
    // Mode 0 sends no record, mode 1 the moved item, mode 2 the old and the new parent, and mode 3
    // all three in that order. The leading ok keeps records out of the body when the move failed.
    return Changed(txn,
                   ok && ((infoMode & 1) == 0 || WriteRecords(txn, {&to}, eErr, sErr)) &&
                       ((infoMode & 2) == 0 || WriteRecords(txn, {&fromParent, &toParent}, eErr, sErr)),
                   201, "Moved", eErr, sErr);
}

bool Deletes(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
             KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    KrFileSys& fs = *state.m_pFS.Get();
    if (!KrCheckSessionWriteAllowed(account, state, sPath, eErr, sErr))
        return KrtpFailed(txn, eErr, sErr);
    bool ok = false;
    // The plain verbs finish inside this block without reading a mode. DeleteLink is the fallback
    // of the choice, so another verb let in by the dispatcher would be treated as a link.
    if (!verb.EndsWith("Ex")) {
        ok = verb == "DeleteFile"     ? fs.DeleteFile(sPath, eErr, sErr)
             : verb == "DeleteFolder" ? fs.DeleteFolder(sPath, eErr, sErr)
                                      : fs.DeleteLink(sPath, eErr, sErr);
        return Changed(txn, ok, 200, "Deleted", eErr, sErr);
    }
    uint32_t infoMode = 0;
    if (!KrtpReadInfoMode(txn, infoMode))
        return true;
    // Only the parent can be described, as the item is gone. That is why bit 1 of the mode is not
    // tested here: mode 1 gives the same bare answer as mode 0.
    NerFileInfo parent;
    ok = verb == "DeleteFileEx"     ? fs.DeleteFileEx(sPath, infoMode, parent, eErr, sErr)
         : verb == "DeleteFolderEx" ? fs.DeleteFolderEx(sPath, infoMode, parent, eErr, sErr)
                                    : fs.DeleteLinkEx(sPath, infoMode, parent, eErr, sErr);
    return Changed(txn, ok && ((infoMode & 2) == 0 || WriteRecords(txn, {&parent}, eErr, sErr)), 200,
                   "Deleted", eErr, sErr);
}

bool MakeFolder(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    KrFileSys& fs = *state.m_pFS.Get();
    if (!KrCheckSessionWriteAllowed(account, state, sPath, eErr, sErr))
        return KrtpFailed(txn, eErr, sErr);
    // The flag lives in the session's file system object and outlasts a request. Without this
    // reset, a value left by an earlier call could reach this answer.
    fs.m_bCreatedAlready = false;
    if (txn.m_sMethod == "MakeFolder") {
        if (!fs.MakeFolder(sPath, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
    } else {
        uint32_t infoMode = 0;
        if (!KrtpReadInfoMode(txn, infoMode))
            return true;
        NerFileInfo info, parent;
        // The chain runs left to right: make the folder, write its record, write the parent's. The
        // first failure ends it, and a failed record does not remove the folder.
        if (!fs.MakeFolderEx(sPath, infoMode, info, parent, eErr, sErr) ||
            ((infoMode & 1) != 0 && !WriteRecords(txn, {&info}, eErr, sErr)) ||
            ((infoMode & 2) != 0 && !WriteRecords(txn, {&parent}, eErr, sErr)))
            return KrtpFailed(txn, eErr, sErr);
    }
    // A folder marked as already there is still answered with 201; the extra line is what tells
    // the client so.
    KrtpSetStatusHeaders(txn, 201, u"Created", fs.m_bCreatedAlready ? "created-already: 1\r\n" : "");
    return true;
}

bool Links(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
           KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    KrFileSys& fs = *state.m_pFS.Get();
    // The two reading verbs finish inside this block, so they need neither the write right nor a
    // target header.
    if (verb == "GetLinkTargetInfo" || verb == "GetLinkInfo") {
        if (!KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        if (verb == "GetLinkTargetInfo") {
            NerFileInfo info;
            if (!fs.GetLinkTargetInfo(sPath, info, eErr, sErr) || !KrtpAppendInfo(txn, info, eErr, sErr))
                return KrtpFailed(txn, eErr, sErr);
            KrtpSetStatus(txn, 200, "SendingInfo");
            return true;
        }
        CStringW target;
        bool bDrill = false;
        if (!fs.GetLinkInfo(sPath, target, bDrill, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        // The target is escaped for the header line, matching CreateLink, which unescapes the one
        // it receives.
        CStringA lines = "target-path: " + NerUrlEscape(target) + "\r\n";
        // The line is sent just when the flag is set, so its absence means no.
        if (bDrill)
            lines += "must-drill-down: 1\r\n";
        KrtpSetStatusHeaders(txn, 200, u"SendingLinkInfo", lines);
        return true;
    }
    if (!KrCheckSessionWriteAllowed(account, state, sPath, eErr, sErr))
        return KrtpFailed(txn, eErr, sErr);
    const CStringA raw = txn.GetHeader("target");
    if (raw.IsEmpty()) {
        KrtpSetStatus(txn, 400, "no target");
        return true;
    }
    // Decoded before the home test, so that the test and the file system see the same text. An
    // escaped "%2e%2e" is therefore judged as "..".
    const CStringW target = NerUrlUnescapeUtf8(raw);
    // The request's path is below the session's root folder, which may lie inside a home.
    if (state.m_bHomeMode && !LinkStaysInHome(fs.GetRootDir() + sPath, target))
        return KrtpFailed(txn, kKindRefused,
                          u"A link of a home may only point inside the home, by a relative path: " + target);
    if (verb == "CreateLink") {
        if (!fs.CreateLink(sPath, target, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
    } else {
        // By now the target has passed the home test, which applies to both link verbs. The mode
        // is read before the link is made.
        uint32_t infoMode = 0;
        if (!KrtpReadInfoMode(txn, infoMode))
            return true;
        NerFileInfo info, parent;
        if (!fs.CreateLinkEx(sPath, target, infoMode, info, parent, eErr, sErr) ||
            ((infoMode & 1) != 0 && !WriteRecords(txn, {&info}, eErr, sErr)) ||
            ((infoMode & 2) != 0 && !WriteRecords(txn, {&parent}, eErr, sErr)))
            return KrtpFailed(txn, eErr, sErr);
    }
    // A new link is answered with 200, unlike a new folder or a move, which give 201.
    KrtpSetStatusHeaders(txn, 200, u"LinkCreated", CStringA());
    return true;
}

} // namespace

// Chooses the helper by exact verb names, while the helpers look at prefixes, the "Ex" ending and
// fallback branches. The lists here are what keeps those looser tests correct.
bool KrtpNamespaceVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                        KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    KrFileSys& fs = *state.m_pFS.Get();
    if (verb == "MoveFile" || verb == "MoveFileEx" || verb == "MoveFolder" || verb == "MoveFolderEx")
        return Moves(txn, sPath, account, state, eErr, sErr);
    if (verb == "DeleteFile" || verb == "DeleteFileEx" || verb == "DeleteFolder" ||
        verb == "DeleteFolderEx" || verb == "DeleteLink" || verb == "DeleteLinkEx")
        return Deletes(txn, sPath, account, state, eErr, sErr);
    if (verb == "MakeFolder" || verb == "MakeFolderEx")
        return MakeFolder(txn, sPath, account, state, eErr, sErr);
    if (verb == "IsFile" || verb == "IsFolder") {
        bool bAnswer = false;
        const bool bFile = verb == "IsFile";
        // Two results must be kept apart: the call's return value says whether the question could
        // be answered, and bAnswer holds the answer. A path that is not a file is a success with
        // "is-file: False", not an error.
        if (!KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr) ||
            !(bFile ? fs.IsFile(sPath, bAnswer, eErr, sErr) : fs.IsFolder(sPath, bAnswer, eErr, sErr)))
            return KrtpFailed(txn, eErr, sErr);
        CStringA line = CStringA(bFile ? "is-file: " : "is-folder: ") + (bAnswer ? "True" : "False") + "\r\n";
        KrtpSetStatusHeaders(txn, 200, bFile ? u"CheckedFile" : u"CheckedFolder", line);
        return true;
    }
    if (verb == "GetLinkTargetInfo" || verb == "GetLinkInfo" || verb == "CreateLink" ||
        verb == "CreateLinkEx")
        return Links(txn, sPath, account, state, eErr, sErr);
    return false;
}

} // namespace NER
