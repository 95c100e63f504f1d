#include "portable/system/ner-integrity.h"

#include <sys/stat.h>

#include "portable/system/ner-path.h"
#include "portable/system/ner-sysver.h"
#include "platform/errors.h"

namespace NER {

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
            struct stat st;
            if (::lstat(NerPathToNative(CStringW(name)).GetString(), &st) != 0)
                return NerHresultFromWin32(static_cast<int32_t>(NerErrnoToWin32(errno)));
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
