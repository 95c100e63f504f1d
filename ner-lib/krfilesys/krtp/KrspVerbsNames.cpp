// The namespace verbs of the own protocol's file system: listings and item information.
#include "krfilesys/core/NerFileInfoTic.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/krtp/KrtpRecords.h"
#include "portable/formats/ner-stream.h"
#include "krfilesys/local/NerFileInfoEx.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// One record of a reply body; the text behind the verb's prefix on failure.
template <typename T, typename Read>
bool ReadOne(const NerHttpTxn& txn, const char16_t* prefix, T& record, Read read, DWORD& eErr,
             CStringW& sErr) {
    CStringA body = txn.m_sRespBodyA;
    CNerStreamPtr in;
    NerOpenStringReadStream(&body, in);
    if (read(*in, record, eErr, sErr))
        return true;
    sErr = CStringW(prefix) + sErr;
    return false;
}

bool NotFound(const NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (txn.GetRespHeader("not-found") != "1")
        return false;
    eErr = kNerErrKindNotFound;
    sErr = u"Not Found";
    return true;
}

template <typename... Args>
CStringA Lines(const char* format, Args... args) {
    CStringA text;
    text.Format(format, args...);
    return text;
}

// The records an -Ex reply carries: item by bit 0, then one parent, or two for a move.
bool ReadExInfos(const NerHttpTxn& txn, const char* verb, DWORD infoMode, NerFileInfo* pItem,
                 NerFileInfo* pParent, NerFileInfo* pParent2, DWORD& eErr, CStringW& sErr) {
    CStringA body = txn.m_sRespBodyA;
    CNerStreamPtr in;
    NerOpenStringReadStream(&body, in);
    bool ok = true;
    if (pItem != nullptr && (infoMode & kKrInfoItem) != 0)
        ok = GetTicFileInfo(*in, *pItem, eErr, sErr);
    if (ok && pParent != nullptr && (infoMode & kKrInfoParent) != 0) {
        ok = GetTicFileInfo(*in, *pParent, eErr, sErr);
        if (ok && pParent2 != nullptr)
            ok = GetTicFileInfo(*in, *pParent2, eErr, sErr);
    }
    if (!ok)
        sErr = NerUtf8ToWide(verb) + u" body: " + sErr;
    return ok;
}

// A verb the server does not know (an older or newer kr-server): the caller's fallback is the
// base's "not implemented", not a failure of the server.
bool UnknownVerb(const NerHttpTxn& txn, DWORD eErr) {
    return eErr == kNerErrKindBadData && txn.m_nStatus == 400 &&
           txn.m_sStatusTextA.StartsWith("Unrecognized verb");
}

bool YesNoHeader(const NerHttpTxn& txn, const char* name, bool& value, DWORD& eErr, CStringW& sErr) {
    const CStringA text = txn.GetRespHeader(name);
    if (text.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindBadData,
                       u"no '" + NerUtf8ToWide(name) + u"' header in server response");
    value = text == "True";
    return true;
}

} // namespace

bool KrspFileSys::AtServerTop(const CStringW& sPath) const {
    return m_bServerTop && m_sRootDir.IsEmpty() && (sPath.IsEmpty() || sPath == u"/");
}

bool KrspFileSys::AtServersComputer(const CStringW& sPath) const {
    if (!m_sRootDir.IsEmpty())
        return false;
    if (m_bServerLocalFs)
        return sPath.IsEmpty() || sPath == u"/";
    // From the top: the local file system's entry there, or its URL of no folder; that scheme
    // has no hosts, so both name the computer.
    return m_bServerTop && (sPath.CompareNoCase(u"/file://") == 0 || sPath.CompareNoCase(u"/file:///") == 0);
}

KrtpListing KrspFileSys::ListingOf(const CStringW& sPath) const {
    if (AtServerTop(sPath))
        return KrtpListing::ServerTop;
    return AtServersComputer(sPath) ? KrtpListing::Computer : KrtpListing::Items;
}

bool KrspFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = "single-file: false\r\n";
    if (!KrtpSendRecv(txn, "ListDir", sPath, eErr, sErr))
        return false;
    return KrtpReadInfoList(txn.m_sRespBodyA, "ListDir", items, eErr, sErr, ListingOf(sPath));
}

bool KrspFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info = NerFileInfo();
    if (m_bPrimed) {
        m_bPrimed = false;
        if (sPath == m_sPrimedPath) {
            info = m_primedInfo;
            return true;
        }
    }
    NerHttpTxn txn;
    if (!KrtpSendRecv(txn, "GetInfo", sPath, eErr, sErr))
        return false;
    if (NotFound(txn, eErr, sErr))
        return false;
    return ReadOne(txn, u"GetInfo body: ", info, GetTicFileInfo, eErr, sErr);
}

bool KrspFileSys::ListDirEx(const CStringW& sPath, DWORD options, int maxItems,
                            const CNerList<CStringW>& names, CNerList<NerFileInfoEx>& items, DWORD& eErr,
                            CStringW& sErr) {
    NerHttpTxn txn;
    if (!ListDirExRequest(txn, options, maxItems, names, eErr, sErr) ||
        !KrtpSendRecv(txn, "ListDirEx", sPath, eErr, sErr))
        return false;
    return KrtpReadInfoExList(txn.m_sRespBodyA, "ListDirEx", items, eErr, sErr, ListingOf(sPath));
}

bool KrspFileSys::ListDirExRequest(NerHttpTxn& txn, DWORD options, int maxItems,
                                   const CNerList<CStringW>& names, DWORD& eErr, CStringW& sErr) {
    if (!PutTicNameList(txn.m_sReqBodyA, names, eErr, sErr))
        return false;
    txn.m_sReqHeadersA =
        Lines("single-file: false\r\nlistdir-options: %i\r\nAccept-Encoding: gzip\r\nmax-items: %i\r\n",
              static_cast<int>(options), maxItems);
    return true;
}

bool KrspFileSys::ListDirExReq(const CStringW& sPath, DWORD options, int maxItems,
                               const CNerList<CStringW>& names, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return ListDirExRequest(txn, options, maxItems, names, eErr, sErr) &&
           SendRecvKrtpReq(txn, "ListDirEx", sPath, eErr, sErr);
}

bool KrspFileSys::ListDirExResp(CNerList<NerFileInfoEx>& items, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return KrtpRspRecvStore(txn, eErr, sErr) &&
           KrtpReadInfoExList(txn.m_sRespBodyA, "ListDirEx", items, eErr, sErr);
}

bool KrspFileSys::GetInfoReq(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return SendRecvKrtpReq(txn, "GetInfo", sPath, eErr, sErr);
}

bool KrspFileSys::GetInfoResp(NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info = NerFileInfo();
    NerHttpTxn txn;
    if (!KrtpRspRecvStore(txn, eErr, sErr) || NotFound(txn, eErr, sErr))
        return false;
    return ReadOne(txn, u"GetInfoResp body: ", info, GetTicFileInfo, eErr, sErr);
}

bool KrspFileSys::GetInfoEx(const CStringW& sPath, NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) {
    info = NerFileInfoEx();
    NerHttpTxn txn;
    if (!KrtpSendRecv(txn, "GetInfoEx", sPath, eErr, sErr) || NotFound(txn, eErr, sErr))
        return false;
    return ReadOne(txn, u"GetInfo body: ", info, GetTicFileInfoEx, eErr, sErr);
}

bool KrspFileSys::GetInfoExReq(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return SendRecvKrtpReq(txn, "GetInfoEx", sPath, eErr, sErr);
}

bool KrspFileSys::GetInfoExResp(NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) {
    info = NerFileInfoEx();
    NerHttpTxn txn;
    if (!KrtpRspRecvStore(txn, eErr, sErr) || NotFound(txn, eErr, sErr))
        return false;
    return ReadOne(txn, u"GetInfo body: ", info, GetTicFileInfoEx, eErr, sErr);
}

bool KrspFileSys::IsFile(const CStringW& sPath, bool& bIsFile, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return KrtpSendRecv(txn, "IsFile", sPath, eErr, sErr) && YesNoHeader(txn, "is-file", bIsFile, eErr, sErr);
}

bool KrspFileSys::IsFolder(const CStringW& sPath, bool& bIsFolder, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return KrtpSendRecv(txn, "IsFolder", sPath, eErr, sErr) &&
           YesNoHeader(txn, "is-folder", bIsFolder, eErr, sErr);
}

bool KrspFileSys::GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                   LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    nFreeToCaller = nTotal = nFree = 0;
    NerHttpTxn txn;
    if (!KrtpSendRecv(txn, "GetFreeDiskSpace", sPath, eErr, sErr))
        return false;
    int64_t value = 0;
    if (!txn.GetRespHeaderInt64("available", value, eErr, sErr))
        return false;
    nFreeToCaller = value;
    if (!txn.GetRespHeaderInt64("free", value, eErr, sErr))
        return false;
    nFree = value;
    if (!txn.GetRespHeaderInt64("total", value, eErr, sErr))
        return false;
    nTotal = value;
    return true;
}

bool KrspFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    NerAppendHeaderLine(txn.m_sReqHeadersA, "dest", EscapePath(sTo));
    return KrtpSendRecv(txn, "MoveFile", sFrom, eErr, sErr);
}

bool KrspFileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    NerAppendHeaderLine(txn.m_sReqHeadersA, "dest", EscapePath(sTo));
    return KrtpSendRecv(txn, "MoveFolder", sFrom, eErr, sErr);
}

bool KrspFileSys::MoveEx(const char* verb, const CStringW& sFrom, const CStringW& sTo, DWORD infoMode,
                         NerFileInfo& toInfo, NerFileInfo& fromParentInfo, NerFileInfo& toParentInfo,
                         DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("info-mode: %u\r\n", infoMode);
    NerAppendHeaderLine(txn.m_sReqHeadersA, "dest", EscapePath(sTo));
    return KrtpSendRecv(txn, verb, sFrom, eErr, sErr) &&
           ReadExInfos(txn, verb, infoMode, &toInfo, &fromParentInfo, &toParentInfo, eErr, sErr);
}

bool KrspFileSys::MoveFileEx(const CStringW& sFrom, const CStringW& sTo, DWORD infoMode, NerFileInfo& toInfo,
                             NerFileInfo& fromParentInfo, NerFileInfo& toParentInfo, DWORD& eErr,
                             CStringW& sErr) {
    return MoveEx("MoveFileEx", sFrom, sTo, infoMode, toInfo, fromParentInfo, toParentInfo, eErr, sErr);
}

bool KrspFileSys::MoveFolderEx(const CStringW& sFrom, const CStringW& sTo, DWORD infoMode,
                               NerFileInfo& toInfo, NerFileInfo& fromParentInfo, NerFileInfo& toParentInfo,
                               DWORD& eErr, CStringW& sErr) {
    return MoveEx("MoveFolderEx", sFrom, sTo, infoMode, toInfo, fromParentInfo, toParentInfo, eErr, sErr);
}

bool KrspFileSys::PlainVerb(const char* verb, const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return KrtpSendRecv(txn, verb, sPath, eErr, sErr);
}

bool KrspFileSys::ParentExVerb(const char* verb, const CStringW& sPath, DWORD infoMode,
                               NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("info-mode: %u\r\n", infoMode);
    return KrtpSendRecv(txn, verb, sPath, eErr, sErr) &&
           ReadExInfos(txn, verb, infoMode, nullptr, &parentInfo, nullptr, eErr, sErr);
}

bool KrspFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return PlainVerb("DeleteFile", sPath, eErr, sErr);
}

bool KrspFileSys::DeleteFileEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo, DWORD& eErr,
                               CStringW& sErr) {
    return ParentExVerb("DeleteFileEx", sPath, infoMode, parentInfo, eErr, sErr);
}

bool KrspFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return PlainVerb("DeleteFolder", sPath, eErr, sErr);
}

bool KrspFileSys::DeleteFolderEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo, DWORD& eErr,
                                 CStringW& sErr) {
    return ParentExVerb("DeleteFolderEx", sPath, infoMode, parentInfo, eErr, sErr);
}

bool KrspFileSys::DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return PlainVerb("DeleteLink", sPath, eErr, sErr);
}

bool KrspFileSys::DeleteLinkEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& parentInfo, DWORD& eErr,
                               CStringW& sErr) {
    return ParentExVerb("DeleteLinkEx", sPath, infoMode, parentInfo, eErr, sErr);
}

bool KrspFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    if (!KrtpSendRecv(txn, "MakeFolder", sPath, eErr, sErr))
        return false;
    m_bCreatedAlready = txn.GetRespHeader("created-already") == "1";
    return true;
}

bool KrspFileSys::MakeFolderEx(const CStringW& sPath, DWORD infoMode, NerFileInfo& info,
                               NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("info-mode: %u\r\n", infoMode);
    if (!KrtpSendRecv(txn, "MakeFolderEx", sPath, eErr, sErr))
        return false;
    m_bCreatedAlready = txn.GetRespHeader("created-already") == "1";
    return ReadExInfos(txn, "MakeFolderEx", infoMode, &info, &parentInfo, nullptr, eErr, sErr);
}

bool KrspFileSys::GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bMustDrillDown, DWORD& eErr,
                              CStringW& sErr) {
    bMustDrillDown = false;
    NerHttpTxn txn;
    if (!KrtpSendRecv(txn, "GetLinkInfo", sPath, eErr, sErr))
        return false;
    const CStringA target = txn.GetRespHeader("target-path");
    if (target.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindBadData, u"no 'target-path' header in server response");
    bMustDrillDown = txn.GetRespHeader("must-drill-down") == "1";
    if (!NerUtf8ToWideChecked(NerUrlUnescapeA(target), sTarget, sErr)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    return true;
}

bool KrspFileSys::GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info = NerFileInfo();
    NerHttpTxn txn;
    return KrtpSendRecv(txn, "GetLinkTargetInfo", sPath, eErr, sErr) &&
           ReadOne(txn, u"GetInfo body: ", info, GetTicFileInfo, eErr, sErr);
}

bool KrspFileSys::CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = "target: " + EscapePath(sTarget) + "\r\n";
    return KrtpSendRecv(txn, "CreateLink", sPath, eErr, sErr);
}

bool KrspFileSys::CreateLinkEx(const CStringW& sPath, const CStringW& sTarget, DWORD infoMode,
                               NerFileInfo& info, NerFileInfo& parentInfo, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("target: %s\r\ninfo-mode: %u\r\n", EscapePath(sTarget).GetString(), infoMode);
    return KrtpSendRecv(txn, "CreateLinkEx", sPath, eErr, sErr) &&
           ReadExInfos(txn, "CreateLinkEx", infoMode, &info, &parentInfo, nullptr, eErr, sErr);
}

bool KrspFileSys::DownloadThumb(const CStringW& sPath, CStringA& sImage, DWORD& nWidth, DWORD& nHeight,
                                DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("image-width: %u\r\nimage-height: %u\r\n", nWidth, nHeight);
    if (!KrtpSendRecv(txn, "DownloadThumb", sPath, eErr, sErr)) {
        if (UnknownVerb(txn, eErr))
            return KrFileSys::DownloadThumb(sPath, sImage, nWidth, nHeight, eErr, sErr);
        sErr = u"Downloading thumbnail: " + sErr;
        return false;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (!txn.GetRespHeaderUInt32("image-width", false, width, eErr, sErr) ||
        !txn.GetRespHeaderUInt32("image-height", false, height, eErr, sErr))
        return false;
    nWidth = width;
    nHeight = height;
    sImage = txn.m_sRespBodyA;
    return true;
}

bool KrspFileSys::StartMonitoring(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return PlainVerb("StartMonitoring", sPath, eErr, sErr);
}

bool KrspFileSys::GetChangedItems(CNerList<ChangedItem>& changes, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    return KrtpSendRecv(txn, "GetChangedItems", CStringW(), eErr, sErr) &&
           KrtpReadChangedItems(txn.m_sRespBodyA, changes, eErr, sErr);
}

bool KrspFileSys::StopMonitoring(DWORD& eErr, CStringW& sErr) {
    return PlainVerb("StopMonitoring", CStringW(), eErr, sErr);
}

bool KrspFileSys::GetFileIdentifier(const CStringW& sPath, ULONGLONG& nId, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    if (!KrtpSendRecv(txn, "GetFileIdentifier", sPath, eErr, sErr)) {
        if (UnknownVerb(txn, eErr))
            return KrFileSys::GetFileIdentifier(sPath, nId, eErr, sErr);
        return false;
    }
    uint64_t id = 0;
    if (!txn.GetRespHeaderUInt64("file-id", id, eErr, sErr))
        return false;
    nId = id;
    return true;
}

bool KrspFileSys::Ping(DWORD& eErr, CStringW& sErr) {
    // A ping tells whether the connection lives: no retry may hide that it does not.
    m_bAllowReconnect = false;
    const int32_t kept = m_retry.m_nTimeoutSec;
    m_retry.m_nTimeoutSec = 15;
    NerHttpTxn txn;
    if (!KrtpSendRecv(txn, "SimplePing", CStringW(), eErr, sErr))
        return false;
    m_bAllowReconnect = true;
    m_retry.m_nTimeoutSec = kept;
    return true;
}

} // namespace NER
