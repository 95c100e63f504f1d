#include "portable/system/ner-integrity.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "portable/system/ner-path.h"
#include "portable/system/ner-privilege.h"
#include "portable/system/ner-sysver.h"
#include "platform/errors.h"
#include "platform/secdesc.h"
#include "platform/users.h"

namespace NER {

namespace {

HRESULT LastErrorHresult() {
    return NerHresultFromWin32(static_cast<int32_t>(NerGetLastError()));
}

// Full control of the file for the account: its entry gets rwx. An extended ACL's mask caps
// every entry but the owner's and the other entry, so it is recomputed from the entries (then
// it lets the new one through), after the entries it capped were lowered to what it let
// through: every other account keeps exactly the access it had.
HRESULT GrantFullControl(const char* path, const NerSidBytes& account) {
    NerSecurityDescriptor now;
    if (!NerReadFileSecurity(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, now))
        return LastErrorHresult();
    const NerSidBytes everyone = NerEveryoneSid(), maskSid = NerAclMaskSid();
    unsigned mask = 7;
    for (const NerAce& ace : now.dacl) {
        if (ace.sid == maskSid)
            mask = NerMaskToRwx(ace.mask);
    }
    NerSecurityDescriptor sd;
    sd.control |= SE_DACL_PRESENT;
    for (const NerAce& ace : now.dacl) {
        if (ace.sid == maskSid)
            continue;
        NerAce kept = ace;
        if (ace.sid != now.owner && ace.sid != everyone)
            kept.mask = NerRwxToMask(NerMaskToRwx(ace.mask) & mask, false);
        sd.dacl.push_back(kept);
    }
    NerAce grant;
    grant.mask = GENERIC_ALL;
    grant.sid = account;
    sd.dacl.push_back(grant);
    std::string errText;
    if (!NerWriteFileSecurity(path, sd, DACL_SECURITY_INFORMATION, errText))
        return LastErrorHresult();
    return S_OK;
}

} // namespace

HRESULT NerHresultFromWin32(int32_t code) {
    if (code <= 0)
        return code;
    return static_cast<HRESULT>((static_cast<uint32_t>(code) & 0xFFFFu) | 0x80070000u);
}

HRESULT NerSetIntegrityLabel(SE_OBJECT_TYPE type, HANDLE handle, const char16_t* name, const void* sid,
                             bool low) {
    if (name && *name) {
        // A file named for a label must still exist, as callers count on an error for a
        // path that went away; kernel-object names have nothing on disk to look at.
        if (type == SE_FILE_OBJECT) {
            const CStringA native = NerPathToNative(CStringW(name));
            struct stat st;
            if (::lstat(native.GetString(), &st) != 0)
                return NerHresultFromWin32(static_cast<int32_t>(NerErrnoToWin32(errno)));
            const size_t length = sid != nullptr ? NerGetLengthSid(sid) : 0;
            if (length == 0)
                return S_OK;
            // The callers label files they made for a user, in folders that user may control:
            // a link put in the file's place must not hand the user what it points to.
            if (S_ISLNK(st.st_mode))
                return NerHresultFromWin32(static_cast<int32_t>(NerErrnoToWin32(ELOOP)));
            const BYTE* bytes = static_cast<const BYTE*>(sid);
            return GrantFullControl(native.GetString(), NerSidBytes(bytes, bytes + length));
        }
        return S_OK;
    }
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return E_HANDLE;
    return S_OK;
}

HRESULT NerSetLowIntegrityLabel(SE_OBJECT_TYPE type, HANDLE handle, const char16_t* name) {
    if (!NerIsVistaOrLater())
        return S_OK;
    return NerSetIntegrityLabel(type, handle, name, nullptr, true);
}

} // namespace NER
