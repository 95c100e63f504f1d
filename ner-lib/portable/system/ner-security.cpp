#include "portable/system/ner-security.h"

#include <string>
#include <vector>

#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-privilege.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"
#include "platform/secdesc.h"
#include "platform/users.h"

namespace NER {

namespace {

// The name buffers of the owner look-up hold this many characters besides the terminator.
constexpr int kNameChars = 256;

CStringW Wide(const std::string& s) {
    return NerUtf8ToWide(s.c_str());
}

// The kernel path of a file operation, once the privileges are in place.
bool PrepareFileCall(const CStringW& sPath, std::string& native, DWORD& eErr, CStringW& sErr) {
    CStringW sLong;
    if (!NerMakeLongPath(sPath, sLong, eErr, sErr) || !NerEnableProcessPrivileges(eErr, sErr))
        return false;
    CStringA bytes = NerPathToNative(sLong);
    native.assign(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
    return true;
}

bool Decode(const CNerBlob& blob, NerSecurityDescriptor& sd) {
    return NerDecodeSecurityDescriptor(blob.GetData(), blob.GetCount(), sd);
}

// "COMPUTER\account" for a SID of a Linux user or group; false with the last error set.
bool LookupAccountName(const NerSidBytes& sid, CStringW& sName) {
    uint32_t id = 0;
    std::string name;
    NerAccount account;
    switch (NerSidToUnixId(sid.data(), sid.size(), id)) {
    case NerSidAccountKind::User:
        if (!NerLookupUserByUid(id, account))
            return false;
        name = account.name;
        break;
    case NerSidAccountKind::Group:
        if (!NerLookupGroupByGid(id, name))
            return false;
        break;
    case NerSidAccountKind::None:
        NerSetLastError(ERROR_NONE_MAPPED);
        return false;
    }
    std::string computer;
    if (!NerGetComputerName(computer))
        return false;
    CStringW account16 = Wide(name), domain16 = Wide(computer);
    if (account16.GetLength() > kNameChars || domain16.GetLength() > kNameChars) {
        NerSetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    sName = domain16 + u"\\" + account16;
    return true;
}

} // namespace

bool NerGetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD& eErr, CStringW& sErr) {
    std::string native;
    if (!PrepareFileCall(sPath, native, eErr, sErr))
        return false;
    NerSecurityDescriptor sd;
    if (!NerReadFileSecurity(native.c_str(), OWNER_SECURITY_INFORMATION, sd)) {
        sErr = u"NerGetFileOwner: cannot GetNamedSecurityInfo: ";
        sErr += NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    if (LookupAccountName(sd.owner, sOwner))
        return true;
    // An owner without an account (deleted, or of a directory this computer cannot reach) is
    // still named, by its SID.
    sErr = u"NerGetFileOwner: cannot LookupAccountSid: ";
    sErr += NerGetErrorTextAndCode(NerGetLastError(), eErr);
    std::vector<uint8_t> bytes;
    if (!NerEncodeSecurityDescriptor(sd, bytes) || bytes.empty()) {
        sErr = u"NerGetFileOwner: Zero-length descriptor returned";
        return false;
    }
    CNerBlob blob(bytes.data(), static_cast<uint32_t>(bytes.size()));
    CStringW sText, sConvErr;
    DWORD convKind = 0;
    if (!NerSecurityDescriptorToString(blob, true, false, sText, convKind, sConvErr)) {
        sErr = u"NerGetFileOwner: cannot NerSecurityDescriptorToString: ";
        sErr += NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    sOwner = sText;
    return true;
}

bool NerGetFileSecurity(const CStringW& sPath, CNerBlob& blob, DWORD& eErr, CStringW& sErr) {
    std::string native;
    if (!PrepareFileCall(sPath, native, eErr, sErr))
        return false;
    NerSecurityDescriptor sd;
    if (!NerReadFileSecurity(
            native.c_str(),
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd)) {
        sErr = NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!NerEncodeSecurityDescriptor(sd, bytes)) {
        sErr = NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    if (bytes.empty()) {
        sErr = u"Zero-length descriptor returned";
        eErr = kNerErrKindGeneral;
        return false;
    }
    if (!blob.SetData(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        sErr = u"Not enough memory";
        eErr = kNerErrKindGeneral;
        return false;
    }
    return true;
}

bool NerSetFileSecurity(const CStringW& sPath, const CNerBlob& blob, bool bOwnerGroup, bool bDacl,
                        DWORD& eErr, CStringW& sErr) {
    std::string native;
    if (!PrepareFileCall(sPath, native, eErr, sErr))
        return false;
    NerSecurityDescriptor sd;
    if (!Decode(blob, sd)) {
        sErr = u"NerSetFileSecurity: the security descriptor is not valid: ";
        sErr += NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    DWORD parts = 0;
    if (bOwnerGroup && bDacl) {
        parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    } else {
        // Applying one half, a part marked defaulted is not the caller's to set.
        if (bOwnerGroup && (sd.control & SE_OWNER_DEFAULTED) == 0)
            parts |= OWNER_SECURITY_INFORMATION;
        if (bOwnerGroup && (sd.control & SE_GROUP_DEFAULTED) == 0)
            parts |= GROUP_SECURITY_INFORMATION;
        if (bDacl && (sd.control & SE_DACL_DEFAULTED) == 0)
            parts |= DACL_SECURITY_INFORMATION;
    }
    std::string errText;
    if (!NerWriteFileSecurity(native.c_str(), sd, parts, errText)) {
        DWORD code = NerGetLastError();
        eErr = NerWin32ErrorKind(code);
        sErr = Wide(errText);
        return false;
    }
    return true;
}

bool NerSecurityDescriptorToString(const CNerBlob& blob, bool bOwnerGroup, bool bDacl, CStringW& sText,
                                   DWORD& eErr, CStringW& sErr) {
    NerSecurityDescriptor sd;
    std::string text;
    DWORD parts = (bOwnerGroup ? OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION : 0) |
                  (bDacl ? DACL_SECURITY_INFORMATION : 0);
    if (!Decode(blob, sd) || !NerSecurityDescriptorToSddl(sd, parts, text)) {
        sErr = u"NerSecurityDescriptorToString: ";
        sErr += NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    CStringW out = Wide(text);
    // Inheritance marks mean nothing on the other side of a sync; a protected list stays so.
    out.Replace(u"D:AI(", u"D:(");
    out.Replace(u"D:PAI(", u"D:P(");
    sText = out;
    return true;
}

bool NerStringToSecurityDescriptor(const CStringW& sText, CNerBlob& blob, DWORD& eErr, CStringW& sErr) {
    CStringA text = NerWideToUtf8(sText);
    NerSecurityDescriptor sd;
    std::string errText;
    std::vector<uint8_t> bytes;
    if (!NerSecurityDescriptorFromSddl(
            std::string_view(text.GetString(), static_cast<size_t>(text.GetLength())), sd, errText)) {
        DWORD code = NerGetLastError();
        sErr = u"NerStringToSecurityDescriptor: ";
        sErr += Wide(errText) + u": " + NerGetErrorTextAndCode(code, eErr);
        return false;
    }
    if (!NerEncodeSecurityDescriptor(sd, bytes)) {
        sErr = u"NerStringToSecurityDescriptor: ";
        sErr += NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    if (!blob.SetData(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        sErr = u"NerStringToSecurityDescriptor: ";
        sErr += NerGetErrorTextAndCode(ERROR_NOT_ENOUGH_MEMORY, eErr);
        return false;
    }
    return true;
}

} // namespace NER
