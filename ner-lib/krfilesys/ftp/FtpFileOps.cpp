// FTP renames (RNFR/RNTO, over an existing target by moving it aside first), deletes, folders,
// and the modification times: MDTM to read, MFMT or MDTM to set.
#include <ctime>

#include "krfilesys/ftp/FtpFileSys.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Bounds both SendChange and RenameOnce. The tenth lost reply ends the operation with an error, so
// a change goes out at most ten times per call; reconnect attempts inside SendCommReadResp are
// counted separately.
constexpr int kMaxLostReplies = 10;

bool Is2xx(int code) {
    return code >= 200 && code <= 299;
}

// Tells a refused RNFR from the other ways RenameOnce can fail with the same codes, such as a
// failed look before it. The prefix has to match the text RenameOnce builds, and both codes are
// accepted because RefusalCode gives either. MoveFileOnServer reads a match as "there is no target
// to move aside".
bool IsRnfrRefusal(DWORD eErr, const CStringW& sErr) {
    return (eErr == kNerErrKindBadData || eErr == kNerErrKindNotFound) && sErr.StartsWith(u"cannot RNFR: ");
}

// "550 file unavailable": what a server answers for a missing item.
DWORD RefusalCode(int code) {
    return code == 550 ? kNerErrKindNotFound : kNerErrKindBadData;
}

// Whether what a path names now is, by size and time, the item described there before.
bool SameItem(const NerFileInfo& a, const NerFileInfo& b) {
    // Times and sizes must be exactly equal, so both records should come from the same kind of
    // question. The callers compare one QuickLook answer with another, not with what LookAt
    // returned.
    return a.m_bFile == b.m_bFile && a.m_bFolder == b.m_bFolder && a.m_nSize == b.m_nSize &&
           a.m_nModTime == b.m_nModTime;
}

// Wording for the messages about an unclear state, for example "file of 120 bytes, time
// 1700000000".
CStringW Described(const NerFileInfo& info) {
    CStringW text;
    text.Format(u"%s of %lld bytes, time %u", info.m_bFolder ? u"folder" : u"file", info.m_nSize,
                info.m_nModTime);
    return text;
}

} // namespace

// Separates "not there" from "could not ask". A missing item is a success with bThere false and
// eErr and sErr untouched; false means that the server gave no usable answer, so nothing may be
// concluded about the item.
bool FtpFileSysNerSock::LookAt(const CStringW& sPath, bool& bThere, NerFileInfo& info, DWORD& eErr,
                               CStringW& sErr) {
    bThere = false;
    info.Clear();
    DWORD eInfo = 0;
    CStringW sInfo;
    if (GetInfoFromServer(sPath, info, eInfo, sInfo)) {
        bThere = true;
        return true;
    }
    if (eInfo == kNerErrKindNotFound)
        return true;
    eErr = eInfo;
    sErr = sInfo;
    return false;
}

// Takes the description that is later compared through SameItem. There are three outcomes: true
// with bKnown set, true with bKnown clear when the server says nothing useful, and false when the
// question itself failed. Callers must test bKnown before they use info.
bool FtpFileSysNerSock::QuickLook(const CStringW& sPath, NerFileInfo& info, bool& bKnown, DWORD& eErr,
                                  CStringW& sErr) {
    bKnown = false;
    info.Clear();
    const CStringW host = GetRelativePath(sPath);
    if (m_caps.m_bHas_MLST) {
        DWORD eOne = 0;
        CStringW sOne;
        if (ListOneItem(host, info, eOne, sOne)) {
            bKnown = true;
            return true;
        }
        // Drops whatever the failed listing may have put into info, so that an unknown item is not
        // half described.
        info.Clear();
        // A missing item or an answer that says nothing leaves the item unknown, not the
        // operation failed: the server gives its own verdict on the command.
        if (eOne == kNerErrKindNotFound || eOne == kNerErrKindBadData)
            return true;
        eErr = eOne;
        sErr = sOne;
        return false;
    }
    return GetInfoBySizeTime(host, info, bKnown, eErr, sErr);
}

// Sends a command that changes something and must not be repeated blindly. When the reply is lost,
// look asks the server what its state is now: Done becomes a made-up success, NotDone sends the
// command again, Unclear ends with an error. True means that a reply is in nCode, which may be a
// refusal; the caller judges the code.
bool FtpFileSysNerSock::SendChange(const CStringA& sCommand, const ChangeLook& look, int& nCode,
                                   CStringA& sReply, DWORD& eErr, CStringW& sErr) {
    const CStringW shown = FtpReplyText(sCommand);
    for (int losses = 0;;) {
        bool bLost = false;
        // Passing &bLost changes how SendCommReadResp behaves: after reconnecting it comes back
        // here instead of sending the command a second time by itself.
        if (!SendCommReadResp(sCommand, nCode, sReply, eErr, sErr, &bLost))
            return false;
        if (!bLost)
            return true;
        // Starts as Unclear, so a look that leaves it unset leads to an error and not to a second
        // send.
        ChangeSeen seen = ChangeSeen::Unclear;
        CStringW sSeen;
        if (!look(seen, sSeen, eErr, sErr)) {
            sErr = u"the connection was lost before the reply to " + shown +
                   u", and the server could not be asked whether it ran: " + sErr;
            return false;
        }
        if (seen == ChangeSeen::Done) {
            Message(2, u"FTP: the connection was lost before the reply to " + shown + u"; it ran: " + sSeen);
            // There is no real reply to hand on, so a 250 stands in for it and passes the caller's
            // 2xx test.
            nCode = 250;
            sReply = "done, as the server's state shows";
            return true;
        }
        if (seen == ChangeSeen::Unclear)
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"the connection was lost before the reply to " + shown +
                               u", and the server's state does not show whether it ran (" + sSeen +
                               u"): it is not sent again");
        // With the limit at 10, losses one to nine lead to another send and the tenth stops here,
        // even though the state shows that the command did not run.
        if (++losses >= kMaxLostReplies)
            return NerFail(eErr, sErr, kNerErrKindNetwork,
                           u"the connection was lost before the reply to " + shown + u" too often");
        Message(2, u"FTP: the connection was lost before the reply to " + shown + u"; it did not run (" +
                       sSeen + u"), so it is sent again");
    }
}

// One RNFR and RNTO pair, repeated after a lost reply only when the names on the server show that
// it did not run. True means that RNTO was answered, perhaps with a refusal, so callers still
// check nCode. A refused RNFR returns false with the text that IsRnfrRefusal looks for.
bool FtpFileSysNerSock::RenameOnce(const CStringW& sFrom, const CStringW& sTo, int& nCode, CStringA& sReply,
                                   DWORD& eErr, CStringW& sErr) {
    const CStringA from = ToServer(GetRelativePath(sFrom));
    const CStringA to = ToServer(GetRelativePath(sTo));
    const CStringW shown = u"RNTO " + GetRelativePath(sTo);
    for (int losses = 0;;) {
        // Where a lost reply later finds both names there, only this tells whether the source
        // is still the item that was to move.
        NerFileInfo before;
        bool bBefore = false;
        // Has to come before RNFR: the protocol wants RNTO directly after RNFR, so no other
        // command may go between the two.
        if (!QuickLook(sFrom, before, bBefore, eErr, sErr))
            return false;
        // RNFR changes nothing on the server by itself, so it can go through the call that
        // reconnects and resends.
        if (!SendCommReadResp("RNFR " + from, nCode, sReply, eErr, sErr))
            return false;
        // 350 is the reply that asks for the second half of the rename; with another code there is
        // nothing for RNTO to complete.
        if (nCode != 350)
            return NerFail(eErr, sErr, RefusalCode(nCode), u"cannot RNFR: " + FtpReplyText(sReply));
        // Never through the reconnecting call: a new connection would have lost the RNFR.
        if (SendCommandReadReply("RNTO " + to, nCode, sReply, eErr, sErr))
            return true;
        // Only a network error leaves it open whether the rename ran. Any other failure goes back
        // to the caller as it is.
        if (eErr != kNerErrKindNetwork)
            return false;
        // Closed hard so that the next command sent through SendCommReadResp finds no connection
        // and opens a new one, instead of waiting on the dead one.
        m_connection.Close(true);
        // The rename may have run before the connection went: the names show whether it did.
        bool bFrom = false;
        bool bTo = false;
        NerFileInfo fromNow;
        NerFileInfo toNow;
        if (!LookAt(sFrom, bFrom, fromNow, eErr, sErr) || !LookAt(sTo, bTo, toNow, eErr, sErr)) {
            sErr = u"the connection was lost before the reply to " + shown +
                   u", and the server could not be asked whether it ran: " + sErr;
            return false;
        }
        // The two names give four cases. Source gone and target there: it ran. Source there and
        // target gone: it did not. Both there: decided below by comparing the source with its
        // earlier description. Both gone: unclear, and nothing is sent again.
        if (!bFrom && bTo) {
            Message(2, u"FTP: the connection was lost before the reply to " + shown +
                           u"; it ran: the source is gone, the target is there");
            nCode = 250;
            sReply = "done, as the server's state shows";
            return true;
        }
        bool bNotRun = bFrom && !bTo;
        // A target that existed before the rename makes both names present even when nothing ran.
        // The source then counts as unmoved only if it was known before and still has the same
        // kind, size and time; a different item under that name means someone else has put it
        // there.
        if (bFrom && bTo && bBefore) {
            NerFileInfo still;
            bool bStill = false;
            if (!QuickLook(sFrom, still, bStill, eErr, sErr))
                return false;
            bNotRun = bStill && SameItem(before, still);
        }
        if (!bNotRun)
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"the connection was lost before the reply to " + shown +
                               u", and the server's state does not show whether it ran (" +
                               CStringW(bFrom ? u"source there" : u"source gone") + u", " +
                               (bTo ? u"target there" : u"target gone") + u"): it is not sent again");
        if (++losses >= kMaxLostReplies) {
            sErr = u"RNFR-RNTO reconnect attempts exceeded: " + sErr;
            return false;
        }
        Message(2, u"FTP: the connection was lost before the reply to " + shown +
                       u"; it did not run (the source is still there), so it is sent again");
    }
}

// Wraps MoveFileOnServer to keep m_own right. A path that CheckPath refuses returns before the
// record is touched, since nothing was sent.
bool FtpFileSysNerSock::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    BeginOperation();
    if (!CheckPath(sFrom, eErr, sErr) || !CheckPath(sTo, eErr, sErr))
        return false;
    // The record of an uploaded file goes with it to its new name; any other rename, or one
    // that failed half-way, leaves nothing known.
    OwnRecord own = m_own;
    // Cleared before the move, and the copy is put back only at the end. MoveFileOnServer may call
    // DeleteFile or DeleteFolder, which clear m_own too, so a record left in place would not
    // survive.
    m_own = OwnRecord();
    if (!MoveFileOnServer(sFrom, sTo, eErr, sErr))
        return false;
    // The record follows only when the renamed path is exactly the recorded one. Renaming a folder
    // above it therefore drops the record.
    if (!own.sPath.IsEmpty() && own.sPath == sFrom) {
        own.sPath = sTo;
        m_own = own;
    }
    return true;
}

// Tries a plain rename first and, if that is refused, moves the target aside, renames, then
// deletes the old target. If the second rename fails, the old target is moved back. On a server
// already known to need this, the plain attempt is skipped.
bool FtpFileSysNerSock::MoveFileOnServer(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr,
                                         CStringW& sErr) {
    int nCode = 0;
    CStringA sReply;
    // When this block is skipped nCode stays 0, which is how the lines below know that there is no
    // earlier refusal to report.
    if (!m_caps.m_bRenameDeletesTarget) {
        if (!RenameOnce(sFrom, sTo, nCode, sReply, eErr, sErr))
            return false;
        if (Is2xx(nCode))
            return true;
    }
    // The server does not replace, or refused for some other reason: the target (when there
    // is one) moves aside, so that a refusal for any reason leaves it as it was.
    const CStringW refusal = nCode != 0 ? FtpReplyText(sReply) : CStringW();
    // Built from the full target path, so the item stays in its own folder, and eight characters
    // of a new GUID text keep it from meeting an existing name: "/a/b.txt" becomes "/a/b.txt.",
    // eight characters, then "._kraside".
    const CStringW asideRel = sTo + u"." + NerNewGuidText().Left(8) + u"._kraside";
    int nAside = 0;
    CStringA sAsideReply;
    // Kept apart from eErr and sErr because a failure here can be normal: it may only mean that
    // there is no target.
    DWORD eAside = 0;
    CStringW sAsideErr;
    bool bAside = false;
    if (RenameOnce(sTo, asideRel, nAside, sAsideReply, eAside, sAsideErr)) {
        // The target could not be moved, so it still has its name and nothing needs undoing. The
        // first refusal is preferred in the text, as it answers the rename that was asked for.
        if (!Is2xx(nAside))
            return NerFail(eErr, sErr, kNerErrKindBadData,
                           u"Server says: " + (refusal.IsEmpty() ? FtpReplyText(sAsideReply) : refusal));
        bAside = true;
    } else if (!IsRnfrRefusal(eAside, sAsideErr)) {
        // Neither moved nor refused at RNFR, for example a lost connection: whether a target
        // exists is unknown, so the move stops before the source is touched.
        eErr = eAside;
        sErr = sAsideErr;
        return false;
    } else if (!refusal.IsEmpty()) {
        // No target to move aside: the refusal had another reason.
        return NerFail(eErr, sErr, kNerErrKindBadData, u"Server says: " + refusal);
    }
    // Two ways lead here: the target has been moved aside, or the plain attempt was skipped and
    // there turned out to be no target. In both the name sTo should now be free.
    DWORD eMove = 0;
    CStringW sMove;
    const bool sent = RenameOnce(sFrom, sTo, nCode, sReply, eMove, sMove);
    if (sent && Is2xx(nCode)) {
        if (bAside) {
            // Set once the rename has worked with the target out of the way. From then on, moves
            // on this connection skip the plain rename, and the flag lasts through reconnects
            // because SendCommReadResp restores m_caps.
            m_caps.m_bRenameDeletesTarget = true;
            DWORD eDel = 0;
            CStringW sDel;
            // The item moved aside may be a file or a folder, so both deletes are tried. Failing
            // to delete it does not fail the move, which is complete by now; the message says
            // where the item remains.
            if (!DeleteFile(asideRel, eDel, sDel) && !DeleteFolder(asideRel, eDel, sDel))
                Message(2, u"FTP: the replaced item stays under " + GetRelativePath(asideRel) + u": " + sDel);
        }
        return true;
    }
    // A refusal has its text in sReply, while a command that got no answer has it in sMove.
    if (sent) {
        eErr = kNerErrKindBadData;
        sErr = u"Server says: " + FtpReplyText(sReply);
    } else {
        eErr = eMove;
        sErr = sMove;
    }
    // Puts the old target back under its name. The error returned stays that of the failed move;
    // if the way back fails too, the text gains the name under which the item can be found.
    if (bAside) {
        int nBack = 0;
        CStringA sBack;
        DWORD eBack = 0;
        CStringW sBackErr;
        if (!RenameOnce(asideRel, sTo, nBack, sBack, eBack, sBackErr) || !Is2xx(nBack))
            sErr += u"; the replaced item stays under " + GetRelativePath(asideRel);
    }
    return false;
}

// Enters the source's parent first, so a parent that cannot be reached fails with its own text
// before any rename is sent. MoveFile then does the work with full paths and does not depend on
// the current folder.
bool FtpFileSysNerSock::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    BeginOperation();
    if (!CheckPath(sFrom, eErr, sErr) || !CheckPath(sTo, eErr, sErr))
        return false;
    const CStringW host = GetRelativePath(sFrom);
    CStringW name;
    CStringW parent;
    if (!ChangeDirToParent(host, name, parent, eErr, sErr)) {
        sErr = u"chdir when renaming: " + host + u": " + sErr;
        return false;
    }
    return MoveFile(sFrom, sTo, eErr, sErr);
}

// Common path of DELE, MKD and RMD. True needs a 2xx code, including the 250 that SendChange makes
// up; a refusal keeps the server's text, with 550 reported as not found.
bool FtpFileSysNerSock::SimpleCommand(const char* verb, const CStringW& sHostPath, const ChangeLook& look,
                                      DWORD& eErr, CStringW& sErr) {
    int nCode = 0;
    CStringA sReply;
    if (!SendChange(CStringA(verb) + " " + ToServer(sHostPath), look, nCode, sReply, eErr, sErr))
        return false;
    if (Is2xx(nCode))
        return true;
    return NerFail(eErr, sErr, RefusalCode(nCode), u"Server says: " + FtpReplyText(sReply));
}

bool FtpFileSysNerSock::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    BeginOperation();
    // The record goes even if the delete then fails: after an attempt whose outcome may be
    // unknown, it can no longer vouch for the file.
    m_own = OwnRecord();
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    // A file still there after a lost reply is the one this DELE meant only where it is
    // described as before: another client may have put a new one there in the meantime.
    NerFileInfo before;
    bool bBefore = false;
    // If the server cannot be asked at all, the delete ends here, before DELE has gone out.
    if (!QuickLook(sPath, before, bBefore, eErr, sErr))
        return false;
    // Asks twice: LookAt settles whether something is there, QuickLook gives a description
    // comparable with before. A missing file counts as Done whoever removed it; an unchanged one
    // may be deleted again; one that differs or could not be described is Unclear, so it is left
    // alone.
    const ChangeLook look = [&](ChangeSeen& seen, CStringW& sSeen, DWORD& eLook, CStringW& sLook) {
        bool bThere = false;
        NerFileInfo now;
        if (!LookAt(sPath, bThere, now, eLook, sLook))
            return false;
        if (!bThere) {
            seen = ChangeSeen::Done;
            sSeen = u"the file is gone";
            return true;
        }
        NerFileInfo still;
        bool bStill = false;
        if (bBefore && !QuickLook(sPath, still, bStill, eLook, sLook))
            return false;
        if (bBefore && bStill && SameItem(before, still)) {
            seen = ChangeSeen::NotDone;
            sSeen = u"the file is there as before";
        } else {
            seen = ChangeSeen::Unclear;
            // Names both descriptions when there are two, for example "there is a file of 90
            // bytes, time 1700000500, not the file of 120 bytes, time 1700000000 it was".
            sSeen = bBefore ? u"there is a " + Described(now) + u", not the " + Described(before) + u" it was"
                            : u"a " + Described(now) + u" is there, and the server told nothing of it before";
        }
        return true;
    };
    return SimpleCommand("DELE", GetRelativePath(sPath), look, eErr, sErr);
}

bool FtpFileSysNerSock::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    BeginOperation();
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    // Reset for each call and set only when MKD was refused and the folder is there anyway. A
    // folder found after a lost reply leaves it false.
    m_bCreatedAlready = false;
    // A folder there after a lost reply is what was asked for, whoever made it.
    const ChangeLook look = [&](ChangeSeen& seen, CStringW& sSeen, DWORD& eLook, CStringW& sLook) {
        bool bThere = false;
        NerFileInfo now;
        if (!LookAt(sPath, bThere, now, eLook, sLook))
            return false;
        // A file under that name gives NotDone, so MKD is sent again and the server's own refusal
        // reaches the caller.
        seen = bThere && now.m_bFolder ? ChangeSeen::Done : ChangeSeen::NotDone;
        sSeen = !bThere ? u"nothing is there" : now.m_bFolder ? u"the folder is there" : u"a file is there";
        return true;
    };
    if (SimpleCommand("MKD", GetRelativePath(sPath), look, eErr, sErr))
        return true;
    // A folder that is there already is what was asked for.
    const DWORD eMkd = eErr;
    const CStringW sMkd = sErr;
    bool bFolder = false;
    DWORD eIs = 0;
    CStringW sIs;
    // After a network error the question is not asked. In the other cases a look that fails, or
    // that finds no folder, leaves MKD's own error as the result.
    if (eMkd != kNerErrKindNetwork && IsFolder(sPath, bFolder, eIs, sIs) && bFolder) {
        m_bCreatedAlready = true;
        return true;
    }
    eErr = eMkd;
    sErr = sMkd;
    return false;
}

bool FtpFileSysNerSock::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    BeginOperation();
    m_own = OwnRecord();
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    const CStringW host = GetRelativePath(sPath);
    CStringW name;
    CStringW parent;
    // Moves the connection to the parent, so that it does not stand in the folder about to be
    // removed.
    if (!ChangeDirToParent(host, name, parent, eErr, sErr)) {
        sErr = u"chdir when deleting: " + host + u": " + sErr;
        return false;
    }
    // RMD takes only an empty folder: sent again onto whatever is there it removes no item.
    const ChangeLook look = [&](ChangeSeen& seen, CStringW& sSeen, DWORD& eLook, CStringW& sLook) {
        bool bThere = false;
        NerFileInfo now;
        if (!LookAt(sPath, bThere, now, eLook, sLook))
            return false;
        seen = bThere ? ChangeSeen::NotDone : ChangeSeen::Done;
        sSeen = bThere ? u"the folder is there" : u"the folder is gone";
        return true;
    };
    if (SimpleCommand("RMD", host, look, eErr, sErr))
        return true;
    // The server's refusal does not say why: a folder that still holds items says it.
    CNerList<NerFileInfo> items;
    DWORD eList = 0;
    CStringW sList;
    // Only the code changes here; the text remains the server's refusal. If the listing fails or
    // is empty, the code stays as SimpleCommand set it.
    if (eErr != kNerErrKindNetwork && ListFolder(host, false, items, eList, sList) && items.GetCount() > 0)
        eErr = kNerErrKindNotEmpty;
    return false;
}

// --- modification times --------------------------------------------------------------------------

bool FtpFileSysNerSock::GetMdtm(const CStringW& sName, DWORD& nTime, DWORD& eErr, CStringW& sErr) {
    if (!m_caps.m_bHas_MDTM_get)
        NerAssertReport(__FILE__, __LINE__, 0, u"m_caps.m_bHas_MDTM_get", 1);
    if (sName.IsEmpty())
        NerAssertReport(__FILE__, __LINE__, 0, u"!sFileName.IsEmpty()", 1);
    int nCode = 0;
    CStringA sReply;
    // The name is relative, so the caller must have entered the file's folder. A reconnect inside
    // this call goes back to that folder before it resends, which keeps the name valid.
    if (!SendCommReadResp("MDTM " + ToServer(sName), nCode, sReply, eErr, sErr))
        return false;
    // The code matters to GetFileModTimeFtp: this one, also used below for a reply that holds no
    // time, is what makes it stop using MDTM.
    if (!Is2xx(nCode))
        return NerFail(eErr, sErr, kNerErrKindBadData, u"cannot get mod time: " + FtpReplyText(sReply));
    if (!FtpParseTime(sReply, nTime, sErr)) {
        eErr = kNerErrKindBadData;
        return false;
    }
    return true;
}

bool FtpFileSysNerSock::GetFileModTimeFtp(const CStringW& sHostPath, DWORD& nTime, DWORD& eErr,
                                          CStringW& sErr) {
    if (!m_caps.m_bHas_MDTM_get)
        return NerFail(eErr, sErr, kNerErrKindBadData, u"MDTM not available");
    CStringW name;
    CStringW parent;
    if (!ChangeDirToParent(sHostPath, name, parent, eErr, sErr)) {
        sErr = u"Chdir in GetFileModTimeFtp: " + sHostPath + u": " + sErr;
        return false;
    }
    if (GetMdtm(name, nTime, eErr, sErr))
        return true;
    if (eErr == kNerErrKindNetwork) {
        sErr = u"getting mod time: " + sErr;
        return false;
    }
    // A stop or a time-out says nothing about the server's MDTM: only its refusal, or an
    // answer that is no time, switches MDTM off.
    if (eErr != kNerErrKindBadData)
        return false;
    CStringW note;
    note.Format(u"FTP: MDTM GET not supported, stop using it: %s: %s", name, sErr);
    Message(1, note);
    // Both flags are needed. The first stops MDTM for this connection; the second belongs to the
    // settings that a reconnect uses again, so DiscoverFeatures does not turn it on from the FEAT
    // reply.
    m_caps.m_bHas_MDTM_get = false;
    m_Conn.m_bUseMDTM = false;
    // This call still fails; the next GetFileModTime finds the flags off and takes the time from
    // GetInfo.
    sErr = u"We have reset MDTM flag in your FTP connectoid, do NOT turn it back on. Re-run Analyze and Sync "
           u"with "
           u"MDTM turned OFF";
    return false;
}

bool FtpFileSysNerSock::GetFileModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                                       CStringW& sErr) {
    BeginOperation();
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    if (m_caps.m_bHas_MDTM_get && m_Conn.m_bUseMDTM) {
        if (!GetFileModTimeFtp(GetRelativePath(sPath), nModTime, eErr, sErr))
            return false;
        // MDTM gives a single time, so it serves as the creation time as well.
        nCreTime = nModTime;
        return true;
    }
    NerFileInfo info;
    if (!GetInfo(sPath, info, eErr, sErr))
        return false;
    nModTime = info.m_nModTime;
    nCreTime = info.m_nCreTime;
    return true;
}

bool FtpFileSysNerSock::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                       CStringW& sErr) {
    (void)nCreTime;
    BeginOperation();
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    // Same handling as in MoveFile: the record is dropped first and returns, with the new time,
    // only if the server accepted the change and the path is the recorded one.
    OwnRecord own = m_own;
    m_own = OwnRecord();
    if (!SetModTimeOnServer(sPath, nModTime, eErr, sErr))
        return false;
    if (!own.sPath.IsEmpty() && own.sPath == sPath) {
        own.nTime = nModTime;
        own.bTimeSet = true;
        m_own = own;
    }
    return true;
}

bool FtpFileSysNerSock::SetModTimeOnServer(const CStringW& sPath, DWORD nModTime, DWORD& eErr, CStringW& sErr) {
    const CStringW host = GetRelativePath(sPath);
    // Tries MFMT first, then MDTM with a time. Each pass either returns or clears the MFMT flag,
    // so there are at most two, and a refused form is not tried again on this connection.
    while (m_caps.m_bHas_MDTM_set || m_caps.m_bHas_MFMT_set) {
        CStringW name;
        CStringW parent;
        // Repeated on the second pass at little cost, because ChangeDir sends nothing when the
        // folder was entered a moment ago.
        if (!ChangeDirToParent(host, name, parent, eErr, sErr)) {
            sErr = u"chdir for SetFileModTime: " + host + u": " + sErr;
            return false;
        }
        std::tm tm{};
        const std::time_t t = static_cast<std::time_t>(nModTime);
        // The stamp is in UTC: 1700000000 gives "20231114221320", sent as "MFMT 20231114221320
        // name" with the name relative to the folder just entered.
        gmtime_r(&t, &tm);
        char stamp[32] = {0};
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
        const bool bMfmt = m_caps.m_bHas_MFMT_set;
        const CStringA command = CStringA(bMfmt ? "MFMT " : "MDTM ") + stamp + " " + ToServer(name);
        int nCode = 0;
        CStringA sReply;
        if (!SendCommReadResp(command, nCode, sReply, eErr, sErr))
            return false;
        if (Is2xx(nCode))
            return true;
        CStringW note;
        if (bMfmt) {
            note.Format(u"FTP: MFMT SET not supported, will try MDTM SET: %s: %s", name,
                        FtpReplyText(sReply));
            Message(2, note);
            m_caps.m_bHas_MFMT_set = false;
            // Goes back to the loop test: with MDTM available the second form is sent, otherwise
            // the loop ends and the error below is returned.
            continue;
        }
        note.Format(u"FTP: MDTM SET not supported, stop using MDTM SET: %s: %s", name, FtpReplyText(sReply));
        Message(2, note);
        m_caps.m_bHas_MDTM_set = false;
        // The time was not set: a success here would record a time the file does not have.
        return NerFail(eErr, sErr, kNerErrKindBadData, u"Server says: " + FtpReplyText(sReply));
    }
    sErr = u"SetFileModTime not available in FTP, use File Copy instead";
    // Keeps a code that is already in eErr and fills in a general one otherwise, so that a failure
    // does not go out with code 0.
    if (eErr == 0)
        eErr = kNerErrKindGeneral;
    return false;
}

} // namespace NER
