/*
 * Keeps the last error of each thread as a pair, a Win32 number and the errno behind it, and
 * translates errno and getaddrinfo results into such numbers and numbers into text. Several errnos
 * share one number, so the way back from a number is only a best guess; the pair keeps the exact
 * errno for the text. A text is looked for in the order given errno, remembered errno, guessed
 * errno, own sentence, and last a fixed fallback.
 */
#include "platform/errors.h"
#include "platform/service.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The two halves are written together. An err of 0 means that the number was set without an errno,
// and the text functions then have to guess one from the number.
struct LastError {
    DWORD code = 0;
    int err = 0;
};
// One pair per thread, so a failure on another thread cannot replace the error between a failed
// call and the question about it.
thread_local LastError t_last;

// The errno most often behind a Win32 number, for the text of a number given without errno.
int ErrnoForCode(DWORD code) {
    // Roughly the reverse of NerErrnoToWin32, but not exact: EPERM becomes ERROR_ACCESS_DENIED
    // there and comes back from here as EACCES. A result of 0 means that no errno is known, which
    // sends the search for a text on to OwnSentenceForCode.
    switch (code) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
        return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_READY:
        return ENXIO;
    case ERROR_SHARING_VIOLATION:
        return EBUSY;
    case ERROR_NOT_SUPPORTED:
        return EOPNOTSUPP;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_BROKEN_PIPE:
        return EPIPE;
    case ERROR_DISK_FULL:
        return ENOSPC;
    case ERROR_NEGATIVE_SEEK:
        return ESPIPE;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_FOUND:
        return ENODATA;
    case ERROR_IO_DEVICE:
        return EIO;
    case ERROR_TOO_MANY_LINKS:
        return EMLINK;
    case ERROR_CANCELLED:
        return ECANCELED;
    case ERROR_DISK_QUOTA_EXCEEDED:
        return EDQUOT;
    case ERROR_TIMEOUT:
    case WSAETIMEDOUT:
        return ETIMEDOUT;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case WSAEINTR:
        return EINTR;
    case WSAEBADF:
        return EBADF;
    case WSAEACCES:
        return EACCES;
    case WSAEFAULT:
        return EFAULT;
    case WSAEINVAL:
        return EINVAL;
    case WSAEMFILE:
        return EMFILE;
    case WSAEDESTADDRREQ:
        return EDESTADDRREQ;
    case WSAEPROTOTYPE:
        return EPROTOTYPE;
    case WSAENOPROTOOPT:
        return ENOPROTOOPT;
    case WSAESOCKTNOSUPPORT:
        return ESOCKTNOSUPPORT;
    case WSAEOPNOTSUPP:
        return EOPNOTSUPP;
    case WSAEPFNOSUPPORT:
        return EPFNOSUPPORT;
    case WSAENETRESET:
        return ENETRESET;
    case WSAEISCONN:
        return EISCONN;
    case WSAESHUTDOWN:
        return ESHUTDOWN;
    case WSAETOOMANYREFS:
        return ETOOMANYREFS;
    case WSAELOOP:
        return ELOOP;
    case WSAENAMETOOLONG:
        return ENAMETOOLONG;
    case WSAEWOULDBLOCK:
        return EWOULDBLOCK;
    case WSAEINPROGRESS:
        return EINPROGRESS;
    case WSAEALREADY:
        return EALREADY;
    case WSAENOTSOCK:
        return ENOTSOCK;
    case WSAEMSGSIZE:
        return EMSGSIZE;
    case WSAEPROTONOSUPPORT:
        return EPROTONOSUPPORT;
    case WSAEAFNOSUPPORT:
        return EAFNOSUPPORT;
    case WSAEADDRINUSE:
        return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
        return EADDRNOTAVAIL;
    case WSAENETDOWN:
        return ENETDOWN;
    case WSAENETUNREACH:
        return ENETUNREACH;
    case WSAECONNABORTED:
        return ECONNABORTED;
    case WSAECONNRESET:
        return ECONNRESET;
    case WSAENOBUFS:
        return ENOBUFS;
    case WSAENOTCONN:
        return ENOTCONN;
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    case WSAEHOSTDOWN:
        return EHOSTDOWN;
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    // Apart from ERROR_NETNAME_DELETED, NerErrnoToWin32 does not produce the numbers from here on.
    // They are listed so that a number set directly with NerSetLastError still finds a text.
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DEV_NOT_EXIST:
        return ENODEV;
    // NerErrnoToWin32 makes this number from ESTALE, yet the bare number is read as a reset
    // connection. The text for ESTALE appears only when that errno is passed in or still
    // remembered with the number.
    case ERROR_NETNAME_DELETED:
        return ECONNRESET;
    case ERROR_SEM_TIMEOUT:
        return ETIMEDOUT;
    case ERROR_NETWORK_UNREACHABLE:
        return ENETUNREACH;
    case ERROR_PRIVILEGE_NOT_HELD:
        return EPERM;
    default:
        return 0;
    }
}

// Numbers that the system's code uses although no errno stands behind them: their sentences,
// so that a text built from them still says what went wrong.
const char* OwnSentenceForCode(DWORD code) {
    // Asked only after the errno route gave no text. A number that ErrnoForCode also knows would
    // therefore have its sentence here hidden by the one from strerror_r, so a number belongs in
    // one of the two tables.
    switch (code) {
    case ERROR_NO_MORE_FILES:
        return "No more files were found.";
    case ERROR_LOCK_VIOLATION:
        return "Another process has locked a part of the file.";
    case ERROR_BAD_NETPATH:
        return "The network path cannot be found.";
    case ERROR_INVALID_OWNER:
        return "This account cannot be made the owner of the object.";
    case ERROR_INSUFFICIENT_BUFFER:
        return "The data area passed to a system call is too small.";
    case ERROR_NO_TOKEN:
        return "An attempt was made to reference a token that does not exist.";
    case ERROR_NO_SUCH_LOGON_SESSION:
        return "A specified logon session does not exist.";
    case ERROR_NO_SUCH_PRIVILEGE:
        return "A specified privilege does not exist.";
    case ERROR_LOGON_FAILURE:
        return "The user name or password is incorrect.";
    case ERROR_NONE_MAPPED:
        return "No mapping between account names and security IDs was done.";
    case ERROR_INVALID_SID:
        return "The security ID structure is invalid.";
    case ERROR_MORE_DATA:
        return "More data is available than the buffer holds.";
    case ERROR_NO_MORE_ITEMS:
        return "There are no more items to list.";
    case ERROR_REGISTRY_CORRUPT:
        return "The stored registry data is damaged.";
    case ERROR_KEY_DELETED:
        return "The registry key has been deleted.";
    case static_cast<DWORD>(E_NOTIMPL):
        return "The operation is not implemented.";
    // An HRESULT such as 0x8007000D arrives here already reduced to 13, so the plain number serves
    // both forms.
    case 13: // ERROR_INVALID_DATA
        return "The data is invalid.";
    case 1813: // ERROR_RESOURCE_TYPE_NOT_FOUND
        return "The specified resource type cannot be found in the image file.";
    case 1814: // ERROR_RESOURCE_NAME_NOT_FOUND
        return "The specified resource name cannot be found in the image file.";
    // The high word is 0x800A, not 0x8007, so NerSystemErrorMessage does not shorten this number
    // and it has to be matched in full.
    case 0x800A01E1u: // CTL_E_INVALIDPICTURE
        return "The bytes are not a picture that can be read (BMP, PNG, JPEG or ICO), or the picture is "
               "damaged.";
    case 0x800A0141u: // CTL_E_INVALIDFILEFORMAT
        return "GIF pictures are not supported; use PNG or JPEG.";
    case static_cast<DWORD>(E_NOINTERFACE):
        return "The object does not offer the interface asked for.";
    case static_cast<DWORD>(E_POINTER):
        return "A pointer that must be valid is not.";
    case static_cast<DWORD>(E_ABORT):
        return "The operation was aborted.";
    case static_cast<DWORD>(E_FAIL):
        return "The operation failed for an unspecified reason.";
    case static_cast<DWORD>(E_UNEXPECTED):
        return "An unexpected failure occurred.";
    default:
        // The last source asked: a null from it is handed on and makes NerSystemErrorMessage
        // return false.
        return NerScErrorSentence(code);
    }
}

} // namespace

namespace {

// The numbers in which a socket call's failure differs from a file call's; 0: the same.
DWORD SocketFormOf(int err) {
    // Holds only the errnos whose socket number differs from the common table. ECONNREFUSED, for
    // example, is absent because NerErrnoToWin32 gives it the Winsock number for every kind of
    // object.
    switch (err) {
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EBADF:
        return WSAEBADF;
    case EINVAL:
        return WSAEINVAL;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case ENOMEM:
        return WSAENOBUFS;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
        return WSAEPFNOSUPPORT;
    case ENETRESET:
        return WSAENETRESET;
    case EISCONN:
        return WSAEISCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETOOMANYREFS:
        return WSAETOOMANYREFS;
    case ELOOP:
        return WSAELOOP;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    // With MSG_NOSIGNAL a write after the peer has gone fails with EPIPE where Winsock says
    // the connection was reset.
    case EPIPE:
        return WSAECONNRESET;
    default:
        return 0;
    }
}

} // namespace

DWORD NerErrnoToWin32(int err, NerErrnoObject object) {
    // The socket table goes first because the switch below also knows many of its errnos: EACCES
    // must give WSAEACCES for a socket but ERROR_ACCESS_DENIED for a file. A 0 from it falls
    // through to the common numbers.
    if (object == NerErrnoObject::Socket)
        if (DWORD code = SocketFormOf(err))
            return code;
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return object == NerErrnoObject::Folder ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    // Windows also answers an attempt to open a folder as a file with access denied.
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        // Only a plain file gets ERROR_FILE_EXISTS; folders and the other kinds of object get
        // ERROR_ALREADY_EXISTS.
        return object == NerErrnoObject::File ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTDIR:
        return ERROR_DIRECTORY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return ERROR_NOT_READY;
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ESPIPE:
        return ERROR_NEGATIVE_SEEK;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case ENODATA:
        return ERROR_NOT_FOUND;
    case EIO:
        return ERROR_IO_DEVICE;
    // A file handle of a network file system whose server forgot the file: the network name is
    // gone, as Windows says when a share goes away under an open file.
    case ESTALE:
        return ERROR_NETNAME_DELETED;
    case EMLINK:
        return ERROR_TOO_MANY_LINKS;
    case ECANCELED:
        return ERROR_CANCELLED;
    case EDQUOT:
        return ERROR_DISK_QUOTA_EXCEEDED;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EINTR:
        return WSAEINTR;
    // On Linux EAGAIN has the same value, so it is covered here, and a case label of its own would
    // not compile beside this one.
    case EWOULDBLOCK:
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOBUFS:
        return WSAENOBUFS;
    case ENOTCONN:
        return WSAENOTCONN;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        // An errno outside the table must not look like success. NerSetLastErrno still stores the
        // errno itself, so the text stays exact although the number is general.
        return ERROR_INTERNAL_ERROR;
    }
}

// The results of getaddrinfo are a numbering of their own, not errnos. The second argument counts
// only for EAI_SYSTEM, where the real cause is in errno, so the caller has to save it before
// another call changes it.
DWORD NerGaiErrorToWin32(int eai, int err) {
    switch (eai) {
    case 0:
        return ERROR_SUCCESS;
    case EAI_BADFLAGS:
        return WSAEINVAL;
    // The two labels below are extensions that a C library may not define, hence the guards. All
    // of them end in the same answer, that the host was not found.
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        // EAI_AGAIN is a passing failure and EAI_FAIL a lasting one; separate numbers let a caller
        // decide whether a retry makes sense.
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
        return WSAESOCKTNOSUPPORT;
    case EAI_SERVICE:
        return WSATYPE_NOT_FOUND;
    case EAI_MEMORY:
        return WSA_NOT_ENOUGH_MEMORY;
    case EAI_SYSTEM:
        // With err 0 the translation would return ERROR_SUCCESS for a failed lookup, so a failure
        // number is given instead. With EMFILE the result is WSAEMFILE.
        return err != 0 ? NerErrnoToWin32(err, NerErrnoObject::Socket) : WSANO_RECOVERY;
    default:
        return WSANO_RECOVERY;
    }
}

void NerSetLastError(DWORD code) {
    // Clearing the errno matters: one left from an earlier failure would otherwise lend its text
    // to this number.
    t_last = {code, 0};
}

void NerSetLastErrno(int err, NerErrnoObject object) {
    // An err of 0 stores ERROR_SUCCESS and so clears the last error.
    t_last = {NerErrnoToWin32(err, object), err};
}

DWORD NerGetLastError() {
    return t_last.code;
}

int NerGetLastErrno() {
    return t_last.err;
}

// Reads the remembered pair but does not change it, and leaves message untouched when it returns
// false.
bool NerSystemErrorMessage(DWORD code, int err, std::string& message) {
    // An HRESULT of the Win32 facility carries the Win32 number in its low word.
    if ((code & 0xFFFF0000u) == 0x80070000u && (code & 0xFFFFu) != 0)
        code &= 0xFFFFu;
    // The remembered errno counts only if it belongs to the number asked about. After EPERM was
    // stored as ERROR_ACCESS_DENIED, that number gives the text of EPERM; on a thread with another
    // last error it gives that of EACCES. The HRESULT is shortened first so that it can match too.
    if (err == 0)
        err = (code == t_last.code && t_last.err != 0) ? t_last.err : ErrnoForCode(code);
    // Tested before the errno, so number 0 reads as success even when an errno is passed with it.
    if (code == ERROR_SUCCESS) {
        message = "The operation completed successfully.";
        return true;
    }
    if (err != 0) {
        char buf[256];
        // The GNU strerror_r returns the sentence, which may or may not live in buf.
        const char* s = strerror_r(err, buf, sizeof buf);
        // For an errno it does not know, the GNU function still returns a sentence of the kind
        // "Unknown error 9999", so a non-zero errno normally ends the search here.
        if (s != nullptr) {
            message = s;
            return true;
        }
    }
    if (const char* own = OwnSentenceForCode(code)) {
        message = own;
        return true;
    }
    return false;
}

std::string NerSystemErrorText(DWORD code, int err) {
    std::string text;
    if (!NerSystemErrorMessage(code, err, text))
        text = "Unknown error";
    char tail[32];
    // The number is shown as the caller gave it, since only the copy inside NerSystemErrorMessage
    // is shortened: 0x80070005 ends in "(error 2147942405)". The longest tail takes 20 bytes with
    // its terminator, so 32 are enough.
    std::snprintf(tail, sizeof tail, " (error %u)", static_cast<unsigned>(code));
    return text + tail;
}
