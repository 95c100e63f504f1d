// WinNetFileSys: the names and paths of a share, its listings and information, its folders,
// moves and times, each a call on the session of the share connection (held under the
// connection's lock). Files under handle numbers and the transfers are in
// WinNetFileSysHandles.cpp, the metadata and the refusals in WinNetFileSysMeta.cpp.
#include <cerrno>

#include "krfilesys/local/WinFileSysInternal.h"
#include "krfilesys/smb/WinNetFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-path.h"

namespace NER {

namespace {

// The characters a share cannot hold in a name, beside the control characters. "\" and NUL are
// refused rather than carried: no listing may hand them back.
bool IsWireReserved(char16_t c) {
    return c < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
           c == u'|' || c == u'\\';
}

constexpr char16_t kWireBase = 0xF000;

bool EndsComponent(const CStringW& s, int i) {
    return i + 1 == s.GetLength() || s[i + 1] == u'/';
}

// The code unit a private-use character of the share stands for (NUL included), -1 when it
// stands for none.
int WireMeaning(const CStringW& s, int i) {
    const char16_t c = s[i];
    if (c < kWireBase || c >= kWireBase + 0x80)
        return -1;
    const char16_t plain = static_cast<char16_t>(c - kWireBase);
    if (plain == 0 || IsWireReserved(plain))
        return plain;
    if (EndsComponent(s, i) && (plain == u' ' || plain == u'.'))
        return plain;
    return -1;
}

// The last component of a network path, as the store names it.
CStringW LeafOf(const CStringW& sNet) {
    const int slash = sNet.ReverseFind(u'/');
    return slash < 0 ? sNet : CStringW(sNet).Mid(slash + 1);
}

} // namespace

void KrSmbFillInfo(const CStringW& sName, const KrSmbStat& st, NerFileInfo& info) {
    info.Clear();
    info.m_sName = sName;
    if (st.m_bFolder)
        info.SetIsFolder();
    else
        info.SetIsFile();
    info.m_bValid = true;
    info.m_nSize = st.m_bFolder ? 0 : static_cast<LONGLONG>(st.m_nSize);
    DWORD attrs =
        st.m_nDosAttrs & (kKrSmbAttrReadOnly | kKrSmbAttrHidden | kKrSmbAttrSystem | kKrSmbAttrArchive);
    NerAttrsFromWindows(attrs);
    info.m_nAttrs = attrs;
    info.m_nModTime = st.m_nModTime > 0 ? static_cast<DWORD>(st.m_nModTime) : 0;
    // The client gives the change time, not the creation time: none is better than a wrong one.
    info.m_nCreTime = 0;
}

namespace {

CStringW Printable(const CStringW& s) {
    CStringW out;
    for (int i = 0; i < s.GetLength(); ++i) {
        if (s[i] < 0x20)
            out.AppendFormat(u"\\x%02X", static_cast<int>(s[i]));
        else
            out += s[i];
    }
    return out;
}

} // namespace

// --- names and paths -----------------------------------------------------------------------------

bool WinNetFileSys::ToWireName(const CStringW& sPath, CStringW& sWire, CStringW& sErr) {
    sWire.Empty();
    for (int i = 0; i < sPath.GetLength(); ++i) {
        const char16_t c = sPath[i];
        if (c == u'\\' || c == 0) {
            sErr = CStringW(u"a name with \"\\\" or a zero character cannot be kept on a share: ") +
                   Printable(sPath);
            return false;
        }
        // A private-use character the share's names use for another would come back as that
        // other one: the item would change its name on its way.
        if (WireMeaning(sPath, i) >= 0) {
            CStringW text;
            text.Format(u"the name holds U+%04X, which a share reads as another character: ",
                        static_cast<int>(c));
            sErr = text + Printable(sPath);
            return false;
        }
        // A share drops or mangles a blank or a dot at the end of a name, as Windows does.
        // ("." and ".." never come here: the paths are checked first.)
        const bool trailing = EndsComponent(sPath, i) && (c == u' ' || c == u'.');
        sWire += IsWireReserved(c) || trailing ? static_cast<char16_t>(kWireBase + c) : c;
    }
    return true;
}

bool WinNetFileSys::FromWireName(const CStringW& sName, CStringW& sDecoded, CStringW& sErr) {
    CStringW out;
    for (int i = 0; i < sName.GetLength(); ++i) {
        const int meant = WireMeaning(sName, i);
        const char16_t c = meant >= 0 ? static_cast<char16_t>(meant) : sName[i];
        if (c == u'\\' || c == u'/' || c == 0) {
            sErr = CStringW(u"the share's name \"") + Printable(sName) +
                   u"\" stands for a name with \"\\\", \"/\" or a zero character, which no item may have";
            return false;
        }
        out += c;
    }
    DWORD eCheck = 0;
    CStringW why;
    if (!KrCheckListedName(out, eCheck, why)) {
        sErr = CStringW(u"the share's name \"") + Printable(sName) + u"\": " + why;
        return false;
    }
    sDecoded = out;
    return true;
}

bool WinNetFileSys::ListedItem(const CStringA& sWireName, const KrSmbStat& st, NerFileInfo& info) {
    const CStringW raw = NerPathFromNative(sWireName.GetString(), sWireName.GetLength());
    CStringW name, why;
    if (FromWireName(raw, name, why)) {
        KrSmbFillInfo(name, st, info);
        return true;
    }
    // Listed under the share's own spelling, which names it safely, as an item that cannot be
    // read: no copy, no deletion follows from it.
    DWORD eCheck = 0;
    CStringW unsafe;
    if (!KrCheckListedName(raw, eCheck, unsafe)) {
        Message(1, CStringW(u"ListDir: an item left out: ") + unsafe);
        return false;
    }
    KrSmbFillInfo(raw, st, info);
    info.m_bValid = false;
    info.m_sError = why;
    return true;
}

bool WinNetFileSys::NetPath(const CStringW& sRel, CStringW& sNet, DWORD& eErr, CStringW& sErr) {
    if (!m_bConnected) {
        eErr = kNerErrKindGeneral;
        sErr = u"the network file system is not connected";
        return false;
    }
    if (!ToLocalPath(sRel, false, false, sNet, eErr, sErr))
        return false;
    CStringW wire;
    if (!ToWireName(sRel, wire, sErr)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    return true;
}

CStringA WinNetFileSys::UrlOf(const CStringW& sNet) const {
    CStringW server, share, rest;
    KrSplitNetPath(sNet, server, share, rest);
    if (share.IsEmpty())
        return KrSmbUrl(server, CStringW());
    // The root's own names come from the URL the side was given and are encoded alike; a name
    // the wire cannot carry was refused by NetPath, so what is left encodes.
    CStringW wire;
    for (int i = 0; i < rest.GetLength(); ++i) {
        const char16_t c = rest[i];
        const bool trailing = EndsComponent(rest, i) && (c == u' ' || c == u'.');
        wire += IsWireReserved(c) || trailing ? static_cast<char16_t>(kWireBase + c) : c;
    }
    return KrSmbUrl(server, CStringW(u"/") + share + wire);
}

bool WinNetFileSys::Session(MappedDiskEntry*& pEntry, DWORD& eErr, CStringW& sErr) {
    pEntry = m_pShare;
    if (pEntry == nullptr || pEntry->m_pSession == nullptr) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"not connected to a share: ") + m_sNetRoot;
        return false;
    }
    return true;
}

bool WinNetFileSys::Failed(int err, const CStringW& sPrefix, DWORD& eErr, CStringW& sErr) {
    eErr = KrSmbErrorCode(err);
    sErr = sPrefix + KrSmbErrorText(err);
    if (eErr == kNerErrKindNetwork)
        m_bConnectionLost = true;
    return false;
}

bool WinNetFileSys::NotHere(const char16_t* op, DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindGeneral;
    sErr = CStringW(op) + u": not available on a network share";
    return false;
}

bool WinNetFileSys::StatNet(const CStringW& sNet, KrSmbStat& st, int& err) {
    MappedDiskEntry* entry = nullptr;
    DWORD e = 0;
    CStringW s;
    if (!Session(entry, e, s)) {
        // No share: a failure of the request, not a lost connection to retry.
        err = EINVAL;
        return false;
    }
    CNerLockGuard guard(&entry->m_cs);
    return entry->m_pSession->Stat(UrlOf(sNet), st, err);
}

// --- listings and information --------------------------------------------------------------------

bool WinNetFileSys::ListServerShares(const CStringW& sServer, CNerList<NerFileInfo>& items, DWORD& eErr,
                                     CStringW& sErr) {
    CStringW password;
    CStringW sDecrypt;
    if (!m_Conn.DecryptPassword(password, sDecrypt)) {
        eErr = kNerErrKindGeneral;
        sErr = sDecrypt;
        return false;
    }
    // A listing of its own, logged on as this side's user: no share connection is held for a
    // server's root.
    const KrSmbCredentials creds = KrSmbCredentialsOf(sServer, m_Conn.m_sUserID, password);
    int err = 0;
    CStringW why;
    IKrSmbSession* session = KrSmbClient().NewSession(creds, err, why);
    if (session == nullptr) {
        eErr = KrSmbErrorCode(err);
        sErr = why;
        return false;
    }
    CNerList<KrConnectInfo> shares;
    const bool ok = WinNetEnumShares(*session, sServer, shares, m_pProgress, eErr, sErr);
    delete session;
    if (!ok)
        return false;
    for (POSITION pos = shares.GetHeadPosition(); pos;) {
        const KrConnectInfo& share = shares.GetNext(pos);
        // A share's name becomes a path component as any listed name does.
        DWORD eCheck = 0;
        CStringW unsafe;
        if (!KrCheckListedName(share.m_sUrl, eCheck, unsafe)) {
            Message(1, CStringW(u"ListDir: a share left out: ") + unsafe);
            continue;
        }
        NerFileInfo& info = items.GetAt(items.AddTail());
        info.Clear();
        info.m_sName = share.m_sUrl;
        info.m_bFolder = true;
        info.m_bFile = false;
        info.m_bLink = false;
        info.m_bValid = true;
        info.m_nSize = 0;
        info.m_nVolFlags = 1028;
        info.m_sComment = share.m_sComment;
    }
    return true;
}

bool WinNetFileSys::ListDirCore(const CStringW& sRel, size_t limit, CNerList<NerFileInfo>& items, DWORD& eErr,
                                CStringW& sErr) {
    CStringW net;
    if (!NetPath(sRel, net, eErr, sErr))
        return false;
    if (net == u"//" || net.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"cannot list SMB servers using ListDir";
        return false;
    }
    CStringW server, share, rest;
    KrSplitNetPath(net, server, share, rest);
    if (share.IsEmpty())
        return ListServerShares(server, items, eErr, sErr);
    CNerList<KrSmbEntry> entries;
    if (!OnSession(CStringW(u"ListDir ") + net + u": ", eErr, sErr, [&](IKrSmbSession& session, int& err) {
            return session.ListFolder(UrlOf(net), entries, err);
        }))
        return false;
    size_t added = 0;
    LONGLONG counter = 1;
    for (POSITION pos = entries.GetHeadPosition(); pos;) {
        const KrSmbEntry& e = entries.GetNext(pos);
        if (e.m_nType != kKrSmbDir && e.m_nType != kKrSmbFile)
            continue;
        NerFileInfo info;
        if (!ListedItem(e.m_sName, e.m_st, info))
            continue;
        items.AddTail(info);
        if (m_pProgress != nullptr && (m_pProgress->CheckSourceChanged(eErr, sErr) ||
                                       !m_pProgress->OnProgress(counter * 64, 0, eErr, sErr)))
            return false;
        ++counter;
        if (limit > 0 && ++added >= limit)
            break;
    }
    return true;
}

bool WinNetFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    KrSmbStat st;
    int err = 0;
    if (!StatNet(net, st, err))
        return Failed(err, CStringW(u"GetInfo ") + net + u": ", eErr, sErr);
    KrSmbFillInfo(sPath.IsEmpty() ? CStringW() : LeafOf(sPath), st, info);
    return true;
}

bool WinNetFileSys::GetInfoEx(const CStringW& sPath, NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) {
    info.m_bBundle = 0;
    info.m_ExtAttrs.RemoveAll();
    info.m_sOwner.Empty();
    info.m_sACL.Empty();
    if (!GetInfo(sPath, info, eErr, sErr))
        return false;
    if (info.IsFolderNotLink()) {
        NerFileInfo contents;
        if (GetInfo(sPath + u"/Contents", contents, eErr, sErr))
            info.m_bBundle = contents.IsFolderNotLink() ? 1 : 0;
        else if (eErr != kNerErrKindNotFound)
            return false;
        eErr = 0;
        sErr.Empty();
    }
    return true;
}

bool WinNetFileSys::GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                     LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    nFreeToCaller = nTotal = nFree = 0;
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    uint64_t total = 0, free = 0;
    if (!OnSession(CStringW(u"GetFreeDiskSpace ") + net + u": ", eErr, sErr,
                   [&](IKrSmbSession& session, int& err) {
                       return session.FreeSpace(UrlOf(net), total, free, err);
                   }))
        return false;
    nTotal = static_cast<LONGLONG>(total);
    nFree = nFreeToCaller = static_cast<LONGLONG>(free);
    return true;
}

// --- folders and names ---------------------------------------------------------------------------

bool WinNetFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    MappedDiskEntry* entry = nullptr;
    if (!Session(entry, eErr, sErr))
        return false;
    int err = 0;
    bool ok;
    {
        CNerLockGuard guard(&entry->m_cs);
        ok = entry->m_pSession->MakeDir(UrlOf(net), err);
    }
    if (ok)
        return true;
    if (err == EEXIST) {
        // A folder that is there is what was asked for; anything else under the name is not.
        KrSmbStat st;
        int e2 = 0;
        if (StatNet(net, st, e2) && st.m_bFolder)
            return true;
    }
    return Failed(err, CStringW(u"MakeFolder ") + net + u": ", eErr, sErr);
}

bool WinNetFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    return OnSession(CStringW(u"DeleteFolder ") + net + u": ", eErr, sErr,
                     [&](IKrSmbSession& session, int& err) { return session.RemoveDir(UrlOf(net), err); });
}

bool WinNetFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    return OnSession(CStringW(u"DeleteFile ") + net + u": ", eErr, sErr,
                     [&](IKrSmbSession& session, int& err) { return session.Unlink(UrlOf(net), err); });
}

bool WinNetFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    CStringW from, to;
    if (!NetPath(sFrom, from, eErr, sErr) || !NetPath(sTo, to, eErr, sErr))
        return false;
    return OnSession(
        CStringW(u"Move ") + from + u" to " + to + u": ", eErr, sErr,
        [&](IKrSmbSession& session, int& err) { return session.Rename(UrlOf(from), UrlOf(to), err); });
}

bool WinNetFileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    // Never over an existing name: libsmbclient's rename deletes a file that holds the new name
    // and tries again, and a folder moved there would take that file with it.
    CStringW to;
    if (!NetPath(sTo, to, eErr, sErr))
        return false;
    KrSmbStat st;
    int err = 0;
    if (StatNet(to, st, err)) {
        eErr = kNerErrKindExists;
        sErr = CStringW(u"MoveFolder: ") + to + u" exists";
        return false;
    }
    if (err != ENOENT)
        return Failed(err, CStringW(u"MoveFolder ") + to + u": ", eErr, sErr);
    return MoveFile(sFrom, sTo, eErr, sErr);
}

bool WinNetFileSys::MoveFileNoReplace(const CStringW& sFrom, const CStringW& sTo, bool& bAtomic, DWORD& eErr,
                                      CStringW& sErr) {
    return KrFileSys::MoveFileNoReplace(sFrom, sTo, bAtomic, eErr, sErr);
}

bool WinNetFileSys::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                   CStringW& sErr) {
    (void)nCreTime; // the client cannot set a creation time
    CStringW net;
    if (!NetPath(sPath, net, eErr, sErr))
        return false;
    return OnSession(CStringW(u"SetFileModTime ") + net + u": ", eErr, sErr,
                     [&](IKrSmbSession& session, int& err) {
                         return session.SetModTime(UrlOf(net), static_cast<int64_t>(nModTime), err);
                     });
}

bool WinNetFileSys::SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                     CStringW& sErr) {
    return SetFileModTime(sPath, nModTime, nCreTime, eErr, sErr);
}

} // namespace NER
