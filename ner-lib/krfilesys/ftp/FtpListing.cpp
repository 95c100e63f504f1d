// FTP folder listings (MLSD where offered, LIST otherwise, with the MDTM pass), MLST of one item,
// the reading of MLSD facts, and item information with the folder test and its experiments.
#include "krfilesys/ftp/FtpFileSys.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

constexpr int kMaxBadLines = 10;
// A name that never exists, for the CWD probe.
constexpr const char16_t* kNeverThere = u"/3_1-4_159_2478-530462_94373";

bool ContainsNoCase(const CStringW& text, const char16_t* what) {
    CStringW lower = text;
    lower.MakeLower();
    return lower.Find(what) >= 0;
}

int NameClass(const CStringW& name) {
    int c = 0;
    if (name.FindChar(u' ') >= 0)
        c += 1;
    if (name.FindChar(u'[') >= 0 || name.FindChar(u']') >= 0)
        c += 2;
    return c;
}

CStringW LastComponent(const CStringW& path) {
    const int slash = path.ReverseFind(u'/');
    return slash < 0 ? path : path.Mid(slash + 1);
}

CStringW ParentOf(const CStringW& path) {
    const int slash = path.ReverseFind(u'/');
    return slash < 0 ? CStringW() : path.Left(slash);
}

bool NameEndsWith(const CStringW& returned, const CStringW& expected) {
    CStringW a = returned;
    CStringW b = expected;
    a.MakeLower();
    b.MakeLower();
    return a.GetLength() >= b.GetLength() && a.EndsWith(b);
}

// A text's heap block: its characters, the end mark and the block's own head.
template <class T>
size_t TextHeldBytes(const T& text) {
    constexpr size_t kBlockHead = 32;
    return text.IsEmpty() ? 0 : kBlockHead + (static_cast<size_t>(text.GetLength()) + 1) * sizeof(text[0]);
}

// The memory one record takes in the listing: the record, the list's links and its texts'
// storage, for a short line several times the bytes it came in.
size_t HeldBytes(const NerFileInfo& info) {
    return sizeof(NerFileInfo) + 2 * sizeof(void*) + TextHeldBytes(info.m_sName) + TextHeldBytes(info.m_sCkSumA) +
           TextHeldBytes(info.m_sDisplay) + TextHeldBytes(info.m_sComment) + TextHeldBytes(info.m_sError);
}

CStringW SizeTime(const NerFileInfo& info) {
    CStringW text;
    text.Format(u"size=%lld time=%u", info.m_nSize, info.m_nModTime);
    return text;
}

} // namespace

bool FtpFileSysNerSock::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                                CStringW& sErr) {
    BeginOperation();
    items.RemoveAll();
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    if (m_transfer != FtpTransferKind::None) {
        FtpFileSysNerSock* side = SideConnection(eErr, sErr);
        return side != nullptr && side->ListDir(sPath, items, eErr, sErr);
    }
    return ListFolder(GetRelativePath(sPath), false, items, eErr, sErr);
}

bool FtpFileSysNerSock::ListFolder(const CStringW& sHostPath, bool bSingleItem, CNerList<NerFileInfo>& items,
                                   DWORD& eErr, CStringW& sErr) {
    return bSingleItem ? ListSingle(sHostPath, items, eErr, sErr)
                       : ListFolderOnce(sHostPath, items, eErr, sErr);
}

bool FtpFileSysNerSock::ListFolderOnce(const CStringW& sHostPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                                       CStringW& sErr) {
    for (;;) {
        items.RemoveAll();
        if (!ChangeDir(sHostPath, eErr, sErr))
            return false;
        if (m_caps.m_bHas_MLST) {
            if (!DownUpLoadFileStart("MLSD", FtpTransferKind::Listing, eErr, sErr)) {
                if (eErr == kNerErrKindNetwork) {
                    sErr = u"listing folder with MLSD: " + sErr;
                    return false;
                }
                m_caps.m_bHas_MLST = false;
                Message(2, u"FTP: MLSD is broken, so turn it off: " + sErr);
                continue;
            }
            if (!ReadListing(true, false, items, eErr, sErr))
                return false;
        } else {
            if (!DownUpLoadFileStart(m_Conn.m_bUseListLA ? "LIST -la" : "LIST", FtpTransferKind::Listing,
                                     eErr, sErr)) {
                sErr = u"listing folder with LIST: " + sErr;
                return false;
            }
            if (!ReadListing(false, false, items, eErr, sErr))
                return false;
        }
        return MdtmPass(sHostPath, false, items, eErr, sErr);
    }
}

bool FtpFileSysNerSock::ListSingle(const CStringW& sHostPath, CNerList<NerFileInfo>& items, DWORD& eErr,
                                   CStringW& sErr) {
    items.RemoveAll();
    CStringW name;
    CStringW parent;
    if (!ChangeDirToParent(sHostPath, name, parent, eErr, sErr)) {
        sErr = u"chdir when listing: " + sHostPath + u": " + sErr;
        return false;
    }
    if (m_caps.m_bHas_MLST) {
        NerFileInfo info;
        if (!ListOneItem(name, info, eErr, sErr)) {
            if (eErr == kNerErrKindNetwork)
                sErr = u"listing item with MLST: " + sErr;
            return false;
        }
        items.AddTail(info);
        return true;
    }
    if (!DownUpLoadFileStart("LIST " + ToServer(name), FtpTransferKind::Listing, eErr, sErr)) {
        if (m_nLastTransferReply > 399)
            eErr = kNerErrKindNotFound;
        return false;
    }
    if (!ReadListing(false, true, items, eErr, sErr))
        return false;
    return MdtmPass(sHostPath, true, items, eErr, sErr);
}

bool FtpFileSysNerSock::ReadListing(bool bMlsd, bool bSingleItem, CNerList<NerFileInfo>& items, DWORD& eErr,
                                    CStringW& sErr) {
    int bad = 0;
    bool bReadOk = true;
    DWORD eRead = 0;
    CStringW sRead;
    NerSocket& data = m_dataConn.m_sock;
    int64_t nBytes = 0;
    for (;;) {
        CStringA line;
        bool bEnd = false;
        if (!data.RecvLine(line, bEnd, eRead, sRead)) {
            m_dataConn.Close(true);
            sRead = u"Reading listing: " + sRead;
            bReadOk = false;
            break;
        }
        if (bEnd && line.IsEmpty())
            break;
        // A server that never ends its listing would fill the memory: what the listing holds
        // counts against its bound, each record it keeps by the memory the record takes (for a
        // short line several times the line), each line that makes none by its bytes.
        const auto overBound = [&](size_t held) {
            nBytes += static_cast<int64_t>(held);
            if (nBytes <= m_nMaxListingBytes)
                return false;
            m_dataConn.Close(true);
            eRead = kNerErrKindBadData;
            sRead.Format(u"Reading listing: the listing passed %lld bytes, the most a listing may hold",
                         static_cast<long long>(m_nMaxListingBytes));
            items.RemoveAll();
            bReadOk = false;
            return true;
        };
        if (m_pProgress && m_pProgress->CheckStop(eRead, sRead)) {
            m_dataConn.Close(true);
            bReadOk = false;
            break;
        }
        if (!line.IsEmpty()) {
            bool bSkip = false;
            NerFileInfo info;
            DWORD eLine = 0;
            CStringW sLine;
            const bool parsed = ParseListLine(line, bMlsd, bSkip, info, eLine, sLine);
            if (overBound(parsed && !bSkip ? HeldBytes(info) : static_cast<size_t>(line.GetLength()) + 1))
                break;
            if (parsed) {
                if (!bSkip)
                    items.AddTail(info);
            } else if (m_bNameRefused) {
                // A name that is no child of this folder is the server's fault, and the whole
                // listing is refused with it, as the own protocol's client refuses a reply.
                m_dataConn.Close(true);
                eRead = eLine;
                sRead = sLine;
                items.RemoveAll();
                bReadOk = false;
                break;
            } else if (bSingleItem) {
                m_dataConn.Close(true);
                eRead = ContainsNoCase(sLine, u"no such file or directory") ? kNerErrKindNotFound
                                                                            : kNerErrKindBadData;
                sRead = sLine;
                bReadOk = false;
                break;
            } else if (++bad >= kMaxBadLines) {
                sRead = u"Too many errors, stop listing";
                Message(2, sRead);
                items.RemoveAll();
                m_dataConn.Close(true);
                eRead = kNerErrKindBadData;
                bReadOk = false;
                break;
            } else {
                CStringW note;
                note.Format(u"Cannot parse line: %S: %s", NerEscapeNonPrintableA(line), sLine);
                Message(2, note);
            }
        }
        if (line.IsEmpty() && overBound(1))
            break;
        if (bEnd)
            break;
    }
    // The transfer's end is read in every case, so the control connection stays in step; but a
    // listing this side broke off fails for its own reason, not for the server's "426" that the
    // closed data connection brings.
    const bool bEnded = EndTransfer(eErr, sErr);
    if (!bReadOk) {
        eErr = eRead;
        sErr = sRead;
        return false;
    }
    if (!bEnded) {
        if (m_nLastTransferReply > 399)
            eErr = kNerErrKindNotFound;
        return false;
    }
    return true;
}

bool FtpFileSysNerSock::MdtmPass(const CStringW& sHostPath, bool bSingleItem, CNerList<NerFileInfo>& items,
                                 DWORD& eErr, CStringW& sErr) {
    if (!m_caps.m_bHas_MDTM_get || !m_Conn.m_bUseMDTM)
        return true;
    for (POSITION pos = items.GetHeadPosition(); pos;) {
        NerFileInfo& info = items.GetNext(pos);
        if (!info.m_bFile)
            continue;
        DWORD nTime = 0;
        DWORD eTime = 0;
        CStringW sTime;
        const CStringW path = bSingleItem ? sHostPath : sHostPath + u"/" + info.m_sName;
        if (GetFileModTimeFtp(path, nTime, eTime, sTime)) {
            info.m_nModTime = nTime;
            info.m_nCreTime = nTime;
        } else if (eTime == kNerErrKindNetwork) {
            eErr = eTime;
            sErr = u"listing folder: " + sTime;
            return false;
        } else {
            CStringW note;
            note.Format(u"FTP: Cannot get file mod time: %s: %s", info.m_sName, sTime);
            Message(2, note);
        }
        if (!m_caps.m_bHas_MDTM_get)
            break;
    }
    return true;
}

// A name as the store hands it on: the server's bytes decoded and checked as they came, so that
// "../x" or "a/b" is refused, never taken for another name; only an item named by its path
// (MLST) is reduced to its last component first. A listing's own "." and ".." are skipped.
// Blanks at either end are the name's own: a name without them would be another item.
static bool ReduceListedName(FtpFileSysNerSock& fs, const CStringA& bytes, bool bPathGiven, bool& bSkip,
                             bool& bRefused, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    bRefused = false;
    if (!KrCheckListedNameBytes(bytes, eErr, sErr)) {
        bRefused = true;
        return false;
    }
    CStringW name;
    if (!fs.FromServer(bytes, name, eErr, sErr))
        return false;
    if (bPathGiven)
        name = LastComponent(name);
    else if (name == u"." || name == u"..") {
        bSkip = true;
        return true;
    }
    if (!KrCheckListedName(name, eErr, sErr)) {
        bRefused = true;
        return false;
    }
    info.m_sName = name;
    return true;
}

bool FtpFileSysNerSock::ParseListLine(const CStringA& sLine, bool bMlsd, bool& bSkip, NerFileInfo& info,
                                      DWORD& eErr, CStringW& sErr) {
    bSkip = false;
    m_bNameRefused = false;
    if (bMlsd) {
        if (!ParseMlstFacts(sLine, info, bSkip, eErr, sErr)) {
            eErr = kNerErrKindBadData;
            return false;
        }
        return true;
    }
    FtpListResult r;
    if (!FtpParseListLine(r, sLine.GetString(), sLine.GetLength())) {
        if (sLine.Left(6).CompareNoCase("total ") == 0) {
            bSkip = true;
            return true;
        }
        return NerFail(eErr, sErr, kNerErrKindBadData,
                       u"Cannot parse FTP listing line: " + NerEscapeNonPrintableAW(sLine));
    }
    info.Clear();
    if (!ReduceListedName(*this, CStringA(r.name, r.nameLength), false, bSkip, m_bNameRefused, info, eErr,
                          sErr)) {
        eErr = kNerErrKindBadData;
        return false;
    }
    if (bSkip)
        return true;
    if (r.mayBeFolder == r.mayBeFile) {
        bSkip = true;
        return true;
    }
    if (r.mayBeFolder) {
        info.SetIsFolder();
    } else {
        info.SetIsFile();
        info.m_nSize = r.size;
    }
    info.m_nModTime = static_cast<DWORD>(r.time);
    info.m_nCreTime = info.m_nModTime;
    return true;
}

bool FtpFileSysNerSock::ParseMlstFacts(const CStringA& sLine, NerFileInfo& info, bool& bSkip, DWORD& eErr,
                                       CStringW& sErr, bool bPathGiven) {
    info.Clear();
    bSkip = false;
    m_bNameRefused = false;
    CStringA line = sLine;
    line.TrimLeft();
    const int space = line.FindChar(' ');
    if (space < 0) {
        sErr = u"FTP: bad MLST line (no space): " + NerEscapeNonPrintableAW(line);
        return false;
    }
    const CStringA facts = line.Left(space);
    bool bNameSkip = false;
    if (!ReduceListedName(*this, line.Mid(space + 1), bPathGiven, bNameSkip, m_bNameRefused, info, eErr,
                          sErr))
        return false;
    bool bKind = false;
    int at = 0;
    while (at < facts.GetLength()) {
        int semi = facts.FindChar(';', at);
        if (semi < 0)
            semi = facts.GetLength();
        CStringA fact = facts.Mid(at, semi - at);
        at = semi + 1;
        if (fact.IsEmpty())
            break;
        const int eq = fact.FindChar('=');
        if (eq < 0) {
            sErr = u"bad fact: " + NerEscapeNonPrintableAW(fact);
            return false;
        }
        CStringA key = fact.Left(eq);
        key.TrimLeft();
        key.TrimRight();
        const CStringA value = fact.Mid(eq + 1);
        if (key.CompareNoCase("type") == 0) {
            if (value.CompareNoCase("file") == 0) {
                info.SetIsFile();
                bKind = true;
            } else if (value.CompareNoCase("dir") == 0) {
                info.SetIsFolder();
                bKind = true;
            } else if (value.CompareNoCase("cdir") == 0 || value.CompareNoCase("pdir") == 0) {
                info.SetIsFolder();
                bSkip = true;
                return true;
            } else if (value.StartsWithNoCase("OS.unix=symlink") || value.StartsWithNoCase("OS.unix=slink")) {
                Message(2, u"Skip sym link " + info.m_sName);
                bSkip = true;
                return true;
            }
        } else if (key.CompareNoCase("modify") == 0) {
            DWORD t = 0;
            if (!FtpParseTime(value, t, sErr))
                return false;
            info.m_nModTime = t;
            info.m_nCreTime = t;
        } else if (key.CompareNoCase("size") == 0) {
            int64_t size = 0;
            bool ok = !value.IsEmpty();
            for (int i = 0; ok && i < value.GetLength(); ++i) {
                const int d = value[i] - '0';
                ok = d >= 0 && d <= 9 && size <= (INT64_MAX - d) / 10;
                if (ok)
                    size = size * 10 + d;
            }
            if (!ok)
                return NerFail(eErr, sErr, kNerErrKindGeneral,
                               u"bad UInt64(A) number in size: " + NerEscapeNonPrintableAW(value));
            info.m_nSize = size;
        }
    }
    if (bNameSkip) {
        bSkip = true;
        return true;
    }
    if (!bKind) {
        sErr = u"item with no type: " + info.m_sName;
        return false;
    }
    if (info.m_bFolder)
        info.m_nSize = 0;
    return true;
}

bool FtpFileSysNerSock::ListOneItem(const CStringW& sName, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    int nCode = 0;
    CStringA sReply;
    if (!SendCommReadResp("MLST " + ToServer(sName), nCode, sReply, eErr, sErr))
        return false;
    if (nCode < 200 || nCode > 299) {
        CStringW lower = FtpReplyText(sReply);
        lower.MakeLower();
        if ((nCode >= 550 && nCode <= 599) || lower.Find(u"not found") >= 0 ||
            lower.Find(u"does not exist") >= 0)
            return NerFail(eErr, sErr, kNerErrKindNotFound, u"Not Found in the Mslt");
        return NerFail(eErr, sErr, kNerErrKindBadData, u"bad server reply to MLST: " + FtpReplyText(sReply));
    }
    CStringA rest = sReply;
    const int lf = rest.FindChar('\n');
    rest = lf >= 0 ? rest.Mid(lf + 1) : CStringA();
    if (!rest.IsEmpty() && rest[0] == ' ')
        rest = rest.Mid(1);
    else if (rest.Find("modify=") < 0 && rest.Find("size=") < 0 && rest.Find("perm=") < 0)
        return NerFail(eErr, sErr, kNerErrKindNotFound, u"bad reply to MLST: " + FtpReplyText(sReply));
    const int lf2 = rest.FindChar('\n');
    if (lf2 >= 0)
        rest = rest.Left(lf2);
    if (rest.GetLength() <= 1)
        return NerFail(eErr, sErr, kNerErrKindBadData, u"bad reply to MLST: " + FtpReplyText(sReply));
    bool bSkip = false;
    if (!ParseMlstFacts(rest, info, bSkip, eErr, sErr, true)) {
        if (m_bNameRefused)
            return false;
        CStringW lower = FtpReplyText(rest);
        eErr = sErr.Find(u"bad fact: ") >= 0 && ContainsNoCase(lower, u"no such file or directory")
                   ? kNerErrKindNotFound
                   : kNerErrKindBadData;
        return false;
    }
    // A link or a folder's own entry is no item this store shows, as its listings skip it.
    if (bSkip)
        return NerFail(eErr, sErr, kNerErrKindNotFound,
                       u"the server's MLST answer names no file or folder: " + NerEscapeNonPrintableAW(rest));
    return true;
}

// --- item information -------------------------------------------------------------------------------

bool FtpFileSysNerSock::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    BeginOperation();
    info.Clear();
    if (!CheckPath(sPath, eErr, sErr))
        return false;
    if (m_own.bTimeSet && m_own.sPath == sPath && OwnRecordUsable())
        return AnswerFromOwnRecord(sPath, info, eErr, sErr);
    return GetInfoFromServer(sPath, info, eErr, sErr);
}

bool FtpFileSysNerSock::OwnRecordUsable() const {
    // The record holds the time that was set; only listings that show a set time to the second
    // (MLSD, or LIST with the MDTM pass) can agree with it.
    return m_caps.m_nOwnRecordAgrees >= 0 && (m_caps.m_bHas_MLST || (m_caps.m_bHas_MDTM_get && m_Conn.m_bUseMDTM));
}

bool FtpFileSysNerSock::AnswerFromOwnRecord(const CStringW& sPath, NerFileInfo& info, DWORD& eErr,
                                            CStringW& sErr) {
    const OwnRecord own = m_own;
    m_own = OwnRecord();
    if (m_caps.m_nOwnRecordAgrees > 0) {
        info.Clear();
        info.SetIsFile();
        info.m_sName = LastComponent(GetRelativePath(sPath));
        info.m_nSize = own.nSize;
        info.m_nModTime = own.nTime;
        info.m_nCreTime = own.nTime;
        return true;
    }
    // The first time on a connection the server is asked, and the record is trusted from then
    // on only when the server described the file exactly as it was made.
    if (!GetInfoFromServer(sPath, info, eErr, sErr))
        return false;
    const bool agrees = info.m_bFile && !info.m_bFolder && !info.m_bLink && info.m_nSize == own.nSize &&
                        info.m_nModTime == own.nTime;
    m_caps.m_nOwnRecordAgrees = agrees ? 1 : -1;
    if (!agrees) {
        CStringW note;
        note.Format(u"FTP: the server describes an uploaded file otherwise than it was made (%s, made size=%lld "
                    u"time=%u): every look asks the server",
                    SizeTime(info), own.nSize, own.nTime);
        Message(2, note);
    }
    return true;
}

bool FtpFileSysNerSock::GetInfoBySizeTime(const CStringW& sHostPath, NerFileInfo& info, bool& bAnswered,
                                          DWORD& eErr, CStringW& sErr) {
    bAnswered = false;
    // Only where the listing takes its times from MDTM too: the item is then the same whichever
    // way it was described.
    if (m_caps.m_bHas_MLST || !m_caps.m_bHas_SIZE || !m_caps.m_bHas_MDTM_get || !m_Conn.m_bUseMDTM)
        return true;
    const CStringW expected = LastComponent(sHostPath);
    // Servers differ in what they make of blanks at the edges of an argument; a listing shows
    // the name as it is.
    if (expected.IsEmpty() || expected[0] == u' ' || expected[expected.GetLength() - 1] == u' ')
        return true;
    CStringW name;
    CStringW parent;
    DWORD eCd = 0;
    CStringW sCd;
    if (!ChangeDirToParent(sHostPath, name, parent, eCd, sCd))
        return true; // the listing meets the same folder and says why
    int nCode = 0;
    CStringA sReply;
    if (!SendCommReadResp("SIZE " + ToServer(name), nCode, sReply, eErr, sErr))
        return false;
    if (nCode != 213)
        return true; // a refusal, a missing item among them: the listing decides
    LONGLONG size = 0;
    if (!FtpParseSizeReply(sReply, size)) {
        m_caps.m_bHas_SIZE = false;
        Message(2, u"FTP: SIZE answered with no size, stop using it: " + FtpReplyText(sReply));
        return true;
    }
    DWORD nTime = 0;
    DWORD eTime = 0;
    CStringW sTime;
    if (!GetMdtm(name, nTime, eTime, sTime)) {
        if (eTime == kNerErrKindBadData)
            return true; // refused or no time: the listing's own MDTM pass judges it
        eErr = eTime;
        sErr = sTime;
        return false;
    }
    info.Clear();
    info.SetIsFile();
    info.m_sName = expected;
    info.m_nSize = size;
    info.m_nModTime = nTime;
    info.m_nCreTime = nTime;
    bAnswered = true;
    return true;
}

bool FtpFileSysNerSock::GetInfoFromServer(const CStringW& sPath, NerFileInfo& info, DWORD& eErr,
                                          CStringW& sErr) {
    if (m_transfer != FtpTransferKind::None) {
        FtpFileSysNerSock* side = SideConnection(eErr, sErr);
        return side != nullptr && side->GetInfo(sPath, info, eErr, sErr);
    }
    const CStringW host = GetRelativePath(sPath);
    if (host.IsEmpty() || host == u"/") {
        info.SetIsFolder();
        return true;
    }
    if (sPath.IsEmpty() || sPath == u"/") {
        if (!ChangeDir(host, eErr, sErr)) {
            if (eErr != kNerErrKindNotFound)
                sErr = u"ChangeDir: " + sErr;
            return false;
        }
        info.SetIsFolder();
        return true;
    }
    if (m_caps.m_bCdTestDone && !m_caps.m_bCdTestUnreliable) {
        const int c = NameClass(LastComponent(host));
        const bool listOneWorks = m_caps.m_bListOneTested[c] && !m_caps.m_bListOneBroken[c];
        if (!(listOneWorks && m_caps.m_bHas_MLST)) {
            if (ChangeDir(host, eErr, sErr)) {
                info.SetIsFolder();
                return true;
            }
            if (eErr != kNerErrKindNotFound) {
                sErr = u"ChangeDir: " + sErr;
                return false;
            }
            if (m_bInIsFolder)
                return false;
            bool bAnswered = false;
            if (!GetInfoBySizeTime(host, info, bAnswered, eErr, sErr))
                return false;
            if (bAnswered)
                return true;
        }
        if (listOneWorks) {
            CNerList<NerFileInfo> items;
            if (!ListFolder(host, true, items, eErr, sErr))
                return false;
            if (items.GetCount() == 0)
                return NerFail(eErr, sErr, kNerErrKindNotFound, u"Not Found, Zero Items");
            const CStringW expected = LastComponent(host);
            if (items.GetCount() == 1) {
                info = items.GetHead();
                if (NameEndsWith(info.m_sName, expected)) {
                    info.m_sName = expected;
                    return true;
                }
                CStringW note;
                note.Format(u"FTP: Listing one file returns wrong file: %s != %s", info.m_sName, expected);
                Message(2, note);
            } else {
                CStringW note;
                note.Format(u"FTP: Listing one file of class %d became not supported (more than one file "
                            u"returned): %s",
                            c, sErr);
                Message(2, note);
            }
            for (int k = 0; k < 4; ++k) {
                m_caps.m_bListOneTested[k] = true;
                m_caps.m_bListOneBroken[k] = true;
            }
            info.Clear();
        }
    }
    return GetInfoSlow(host, info, eErr, sErr);
}

bool FtpFileSysNerSock::GetInfoSlow(const CStringW& sHostPath, NerFileInfo& info, DWORD& eErr,
                                    CStringW& sErr) {
    const CStringW parent = ParentOf(sHostPath);
    const CStringW expected = LastComponent(sHostPath);
    for (;;) {
        CNerList<NerFileInfo> items;
        if (!ListFolder(parent, false, items, eErr, sErr))
            return false;
        bool bFound = false;
        bool bRestart = false;
        for (POSITION pos = items.GetHeadPosition(); pos;) {
            const NerFileInfo& item = items.GetNext(pos);
            if (item.m_sName == expected) {
                info = item;
                bFound = true;
            }
            const bool plainFile = item.m_bFile && !item.m_bLink;
            if (!m_caps.m_bCdTestDone && plainFile) {
                DWORD eCd = 0;
                CStringW sCd;
                if (ChangeDir(parent + u"/" + item.m_sName, eCd, sCd)) {
                    m_caps.m_bCdTestDone = true;
                    m_caps.m_bCdTestUnreliable = true;
                    Message(2,
                            u"FTP: CD to file returns ok, so do not use it to test for folder: " + sHostPath);
                } else {
                    m_caps.m_bCdTestDone = true;
                    m_caps.m_bCdTestUnreliable = ChangeDir(parent + kNeverThere, eCd, sCd);
                    if (m_caps.m_bCdTestUnreliable)
                        Message(2, u"FTP: CD to non-existent item returns ok, so do not use it to test for "
                                   u"folder: " +
                                       sHostPath);
                }
            }
            const int k = NameClass(item.m_sName);
            if (!plainFile || m_caps.m_bListOneTested[k])
                continue;
            CNerList<NerFileInfo> one;
            DWORD eOne = 0;
            CStringW sOne;
            CStringW failure;
            if (!ListFolder(parent + u"/" + item.m_sName, true, one, eOne, sOne)) {
                failure.Format(u"Listing one file is not supported (returns nothing): %s", sOne);
            } else if (one.GetCount() == 0) {
                failure = u"Listing one file is not supported: no files returned";
            } else if (one.GetCount() > 1) {
                failure = u"Listing one file is not supported: more than one file returned";
            } else if (!NameEndsWith(one.GetHead().m_sName, item.m_sName)) {
                failure.Format(u"Listing one file is not supported: wrong file returned: '%s' vs '%s'",
                               one.GetHead().m_sName, item.m_sName);
            } else if (one.GetHead().m_nModTime != item.m_nModTime) {
                failure.Format(u"Listing one file is not supported: wrong time returned: '%s' vs '%s'",
                               SizeTime(one.GetHead()), SizeTime(item));
            }
            m_caps.m_bListOneTested[k] = true;
            m_caps.m_bListOneBroken[k] = !failure.IsEmpty();
            if (failure.IsEmpty())
                continue;
            if (k == 0 && m_caps.m_bHas_MLST) {
                m_caps.m_bHas_MLST = false;
                Message(2, u"FTP: MLSD/MLST is broken, so turn it off: " + failure);
                bRestart = true;
                break;
            }
            if (k == 0)
                for (int j = 0; j < 4; ++j) {
                    m_caps.m_bListOneTested[j] = true;
                    m_caps.m_bListOneBroken[j] = true;
                }
            CStringW note;
            note.Format(u"FTP [class %d]: %s", k, failure);
            Message(2, note);
        }
        if (bRestart) {
            info.Clear();
            continue;
        }
        if (bFound)
            return true;
        return NerFail(eErr, sErr, kNerErrKindNotFound, u"FtpFileSysNerSock::GetInfo: file/folder not found");
    }
}

FtpFileSysNerSock* FtpFileSysNerSock::SideConnection(DWORD& eErr, CStringW& sErr) {
    // The control connection of an open transfer carries no other command until the transfer
    // ends: a look meanwhile goes over a connection of its own.
    if (m_pSide && m_pSide->IsConnected())
        return m_pSide.get();
    m_pSide = std::make_unique<FtpFileSysNerSock>();
    m_pSide->m_retry.m_pClock = m_retry.m_pClock;
    if (!m_pSide->Connect(m_storedConn, m_pProgress, eErr, sErr)) {
        m_pSide.reset();
        return nullptr;
    }
    return m_pSide.get();
}

bool FtpFileSysNerSock::IsFolder(const CStringW& sPath, bool& bIsFolder, DWORD& eErr, CStringW& sErr) {
    bIsFolder = false;
    m_bInIsFolder = true;
    const bool ok = KrFileSys::IsFolder(sPath, bIsFolder, eErr, sErr);
    m_bInIsFolder = false;
    return ok;
}

} // namespace NER
