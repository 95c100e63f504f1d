// The metadata verbs of the own protocol's file system: times, attributes, owner and access
// texts, extended attributes and the length of a file named by its path.
#include "krfilesys/core/NerFileInfoTic.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

template <typename... Args>
CStringA Lines(const char* format, Args... args) {
    CStringA text;
    text.Format(format, args...);
    return text;
}

// A creation time of 0 is no time: its line is left out and the item keeps its own.
CStringA TimeLines(DWORD nModTime, DWORD nCreTime) {
    CStringA text = Lines("mod-time: %u\r\n", nModTime);
    if (nCreTime != 0)
        text += Lines("cre-time: %u\r\n", nCreTime);
    return text;
}

bool ReadItem(const NerHttpTxn& txn, DWORD infoMode, const char16_t* prefix, NerFileInfo& info, DWORD& eErr,
              CStringW& sErr) {
    if ((infoMode & kKrInfoItem) == 0)
        return true;
    CStringA body = txn.m_sRespBodyA;
    CNerStreamPtr in;
    NerOpenStringReadStream(&body, in);
    if (GetTicFileInfo(*in, info, eErr, sErr))
        return true;
    sErr = CStringW(prefix) + sErr;
    return false;
}

bool ReadTimes(const NerHttpTxn& txn, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr, CStringW& sErr) {
    uint32_t mod = 0;
    if (!txn.GetRespHeaderUInt32("mod-time", true, mod, eErr, sErr))
        return false;
    nModTime = mod;
    nCreTime = 0;
    uint32_t cre = 0;
    if (!txn.GetRespHeaderUInt32("cre-time", false, cre, eErr, sErr))
        return false;
    nCreTime = cre;
    return true;
}

// The owner and access verbs carry one text each way: the reply's header (UTF-8, or Latin-1
// from an older server) and the request's header (UTF-8).
bool GetTextVerb(KrspFileSys& fs, const char* verb, const CStringW& sPath, const char* header,
                 CStringW& sValue, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    if (!fs.KrtpSendRecv(txn, verb, sPath, eErr, sErr))
        return false;
    sValue = NerUtf8OrLatin1ToWide(txn.GetRespHeader(header));
    return true;
}

bool SetTextVerb(KrspFileSys& fs, const char* verb, const CStringW& sPath, const char* header,
                 const CStringW& sValue, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = CStringA(header) + ": " + NerWideToUtf8(sValue) + "\r\n";
    return fs.KrtpSendRecv(txn, verb, sPath, eErr, sErr);
}

} // namespace

bool KrspFileSys::GetFileModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                                 CStringW& sErr) {
    NerHttpTxn txn;
    return KrtpSendRecv(txn, "GetFileModTime", sPath, eErr, sErr) &&
           ReadTimes(txn, nModTime, nCreTime, eErr, sErr);
}

bool KrspFileSys::GetFolderModTime(const CStringW& sPath, DWORD& nModTime, DWORD& nCreTime, DWORD& eErr,
                                   CStringW& sErr) {
    NerHttpTxn txn;
    return KrtpSendRecv(txn, "GetFolderModTime", sPath, eErr, sErr) &&
           ReadTimes(txn, nModTime, nCreTime, eErr, sErr);
}

bool KrspFileSys::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                 CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = TimeLines(nModTime, nCreTime);
    return KrtpSendRecv(txn, "SetFileModTime", sPath, eErr, sErr);
}

bool KrspFileSys::SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                   CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = TimeLines(nModTime, nCreTime);
    return KrtpSendRecv(txn, "SetFolderModTime", sPath, eErr, sErr);
}

bool KrspFileSys::SetFileModTimeByHandle(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                         CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA =
        Lines("dix: %llu\r\n", static_cast<unsigned long long>(h)) + TimeLines(nModTime, nCreTime);
    return KrtpSendRecv(txn, "SetFileModTimeByHandle", CStringW(), eErr, sErr);
}

bool KrspFileSys::SetFileModTimeEx(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD infoMode,
                                   NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("info-mode: %u\r\n", infoMode) + TimeLines(nModTime, nCreTime);
    return KrtpSendRecv(txn, "SetFileModTimeEx", sPath, eErr, sErr) &&
           ReadItem(txn, infoMode, u"SetFileModTimeEx body: ", info, eErr, sErr);
}

bool KrspFileSys::SetFileModTimeByHandleEx(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD infoMode,
                                           NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA =
        Lines("dix: %llu\r\ninfo-mode: %u\r\n", static_cast<unsigned long long>(h), infoMode) +
        TimeLines(nModTime, nCreTime);
    return KrtpSendRecv(txn, "SetFileModTimeByHandleEx", CStringW(), eErr, sErr) &&
           ReadItem(txn, infoMode, u"SetFileModTimeByHandleEx body: ", info, eErr, sErr);
}

bool KrspFileSys::SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("attributes: %u\r\n", nAttrs);
    return KrtpSendRecv(txn, "SetAttributes", sPath, eErr, sErr);
}

bool KrspFileSys::GetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD& eErr, CStringW& sErr) {
    return GetTextVerb(*this, "GetFileOwner", sPath, "owner", sOwner, eErr, sErr);
}

bool KrspFileSys::SetFileOwner(const CStringW& sPath, const CStringW& sOwner, DWORD& eErr, CStringW& sErr) {
    return SetTextVerb(*this, "SetFileOwner", sPath, "owner", sOwner, eErr, sErr);
}

bool KrspFileSys::GetFileACL(const CStringW& sPath, CStringW& sAcl, DWORD& eErr, CStringW& sErr) {
    return GetTextVerb(*this, "GetFileACL", sPath, "acl", sAcl, eErr, sErr);
}

bool KrspFileSys::SetFileACL(const CStringW& sPath, const CStringW& sAcl, DWORD& eErr, CStringW& sErr) {
    return SetTextVerb(*this, "SetFileACL", sPath, "acl", sAcl, eErr, sErr);
}

bool KrspFileSys::GetFileOwnerACL(const CStringW& sPath, CStringW& sOwnerAcl, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    if (!KrtpSendRecv(txn, "GetFileOwnerACL", sPath, eErr, sErr))
        return false;
    sOwnerAcl.Empty();
    const CStringA& body = txn.m_sRespBodyA;
    for (int i = 0; i < body.GetLength() && body[i] != 0; ++i)
        sOwnerAcl.AppendChar(static_cast<char16_t>(static_cast<unsigned char>(body[i])));
    return true;
}

bool KrspFileSys::SetFileOwnerACL(const CStringW& sPath, const CStringW& sOwnerAcl, DWORD& eErr,
                                  CStringW& sErr) {
    NerHttpTxn txn;
    for (int i = 0; i < sOwnerAcl.GetLength(); ++i) {
        const char16_t c = sOwnerAcl[i];
        txn.m_sReqBodyA.AppendChar(c > 0xFF ? '?' : static_cast<char>(c));
    }
    return KrtpSendRecv(txn, "SetFileOwnerACL", sPath, eErr, sErr);
}

bool KrspFileSys::GetExtendedAttrs(const CStringW& sPath, KrExtAttrMap& attrs, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    if (!KrtpSendRecv(txn, "GetExtendedAttrs", sPath, eErr, sErr))
        return false;
    CStringA body = txn.m_sRespBodyA;
    CNerStreamPtr in;
    NerOpenStringReadStream(&body, in);
    if (GetTicAttrMap(*in, attrs, eErr, sErr))
        return true;
    sErr = u"GetInfo body: " + sErr;
    return false;
}

bool KrspFileSys::SetExtendedAttrsEx(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD infoMode,
                                     NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("info-mode: %u\r\n", infoMode);
    CNerStreamPtr out;
    NerOpenStringWriteStream(&txn.m_sReqBodyA, out);
    if (!PutTicAttrMap(*out, attrs, eErr, sErr))
        return false;
    return KrtpSendRecv(txn, "SetExtendedAttrsEx", sPath, eErr, sErr) &&
           ReadItem(txn, infoMode, u"SetExtendedAttrsEx body: ", info, eErr, sErr);
}

bool KrspFileSys::SetExtendedAttrs(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD& eErr,
                                   CStringW& sErr) {
    NerHttpTxn txn;
    CNerStreamPtr out;
    NerOpenStringWriteStream(&txn.m_sReqBodyA, out);
    if (!PutTicAttrMap(*out, attrs, eErr, sErr))
        return false;
    return KrtpSendRecv(txn, "SetExtendedAttrs", sPath, eErr, sErr);
}

bool KrspFileSys::SetFileLengthByName(const CStringW& sPath, LONGLONG nLength, DWORD options, DWORD& eErr,
                                      CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA =
        Lines("length: %lld\r\nsfln-options: %u\r\n", static_cast<long long>(nLength), options);
    return KrtpSendRecv(txn, "SetFileLengthByName", sPath, eErr, sErr);
}

bool KrspFileSys::SetFileLengthByNameEx(const CStringW& sPath, LONGLONG nLength, DWORD options,
                                        DWORD infoMode, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sReqHeadersA = Lines("length: %lld\r\nsfln-options: %u\r\ninfo-mode: %u\r\n",
                               static_cast<long long>(nLength), options, infoMode);
    return KrtpSendRecv(txn, "SetFileLengthByNameEx", sPath, eErr, sErr) &&
           ReadItem(txn, infoMode, u"SetFileLengthByNameEx body: ", info, eErr, sErr);
}

} // namespace NER
