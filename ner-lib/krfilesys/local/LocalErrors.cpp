/*
 * Sorts Win32 error numbers into the layer's error kinds with one switch and tests separately for
 * a full disk; both functions look only at their arguments and keep no state.
 */
#include "krfilesys/local/LocalErrors.h"

#include "portable/system/ner-error.h"
#include "platform/errors.h"

namespace NER {

namespace {

constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

} // namespace

bool KrIsDiskFullError(DWORD win32) {
    return win32 == ERROR_DISK_FULL || win32 == ERROR_DISK_QUOTA_EXCEEDED;
}

DWORD KrLocalErrorCode(DWORD win32, bool networkVolume) {
    switch (win32) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DEVICE_NOT_CONNECTED:
        return kNerErrKindNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_OWNER:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT:
        return kNerErrKindAccess;
    case ERROR_NOT_READY:
        return kNerErrKindNotReady;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return kNerErrKindInUse;
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NETNAME_DELETED:
    case ERROR_SEM_TIMEOUT:
    case ERROR_NETWORK_UNREACHABLE:
        return kNerErrKindNetwork;
    case ERROR_IO_DEVICE:
    case ERROR_TIMEOUT:
        // These two numbers do not name the connection by themselves, so the volume decides:
        // ERROR_TIMEOUT gives kNerErrKindNetwork on a network volume and kNerErrKindGeneral on any
        // other.
        return networkVolume ? kNerErrKindNetwork : kNerErrKindGeneral;
    case ERROR_DISK_FULL:
    // The same pair that KrIsDiskFullError tests; a number added to one place belongs in the other
    // too.
    case ERROR_DISK_QUOTA_EXCEEDED:
        return kNerErrKindDiskFull;
    case ERROR_DIR_NOT_EMPTY:
        return kNerErrKindNotEmpty;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return kNerErrKindExists;
    default:
        return kNerErrKindGeneral;
    }
}

} // namespace NER
