#include "portable/system/ner-error.h"

#include <string>

#include "portable/system/ner-textconv.h"
#include "platform/errors.h"

namespace NER {

namespace {

CStringW TextOf(DWORD code, int err) {
    std::string message;
    CStringW text;
    // The system's sentence is taken exactly as it comes, nothing trimmed.
    if (NerSystemErrorMessage(code, err, message))
        text = NerUtf8ToWide(message.c_str());
    else
        text = u"Unknown Error";
    // HRESULTs are looked up by their hexadecimal form, Win32 numbers by their decimal one.
    if (static_cast<int32_t>(code) < 0)
        text.AppendFormat(u" (error 0x%0X)", code);
    else
        text.AppendFormat(u" (error %d)", static_cast<int32_t>(code));
    return text;
}

} // namespace

DWORD NerWin32ErrorKind(DWORD code) {
    switch (code) {
    case ERROR_DISK_FULL:
        return kNerErrKindDiskFull;
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NETNAME_DELETED:
    case ERROR_SEM_TIMEOUT:
    case ERROR_NETWORK_UNREACHABLE:
        return kNerErrKindNetwork;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_OWNER:
        return kNerErrKindAccess;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return kNerErrKindInUse;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
        return kNerErrKindNotFound;
    case ERROR_NOT_READY:
        return kNerErrKindNotReady;
    case ERROR_DIR_NOT_EMPTY:
        return kNerErrKindNotEmpty;
    case ERROR_ALREADY_EXISTS:
        return kNerErrKindExists;
    default:
        // Closed on purpose: a write-protected disk (19) or an existing file (80) stays general.
        return kNerErrKindGeneral;
    }
}

CStringW NerGetWin32ErrorText(DWORD code) {
    return TextOf(code, 0);
}

CStringW NerGetLastErrorText() {
    // The errno behind the last error names an unmapped kernel error better than its number.
    return TextOf(NerGetLastError(), NerGetLastErrno());
}

CStringW NerGetErrorTextAndCode(DWORD code, DWORD& eErr) {
    CStringW text = NerGetWin32ErrorText(code);
    eErr = NerWin32ErrorKind(code);
    return text;
}

bool NerIsFatalCopyError(DWORD eErr) {
    return eErr == 5 || eErr == kNerErrKindDiskFull || eErr == 11 || eErr == kNerErrKindStopped ||
           eErr == kNerErrKindNoReply;
}

} // namespace NER
