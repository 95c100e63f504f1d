// Mandatory integrity labels on shared objects and files. Linux has no integrity levels: every
// process may open what its uid and mode bits allow, so the label itself has nothing to add and
// changes nothing on the object. What a label call also asks for on a file, full control for
// an account, is made: the account gets an entry with read, write and execute in the file's
// POSIX access ACL (platform/secdesc). The calls keep their callers' contract (a missing object
// is still an error, success is S_OK). Stateless; any thread may call.
#pragma once

#include "platform/types.h"

namespace NER {

// The kinds of object a label can be set on.
enum SE_OBJECT_TYPE : int {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT = 1,
    SE_KERNEL_OBJECT = 6,
};

// Labels the object (by name when one is given, else by handle) low or medium. A file named
// with a SID (Windows layout, platform/users.h) also grants that account full control: its
// entry gets rwx, every other entry keeps the access it has now (an ACL mask that would cap
// the new entry is raised, the entries it capped are lowered to what it let through), so
// nobody else gains or loses anything. Bytes that are no valid SID grant nothing, as a grant
// that cannot be built is left out; a SID of no Linux account, an account other than the
// owner on a file system without ACLs or a final symbolic link (whose target the grant would
// reach) fail before anything changes. A kernel object, or an object by handle, only gets the label.
HRESULT NerSetIntegrityLabel(SE_OBJECT_TYPE type, HANDLE handle, const char16_t* name, const void* sid,
                             bool low);
HRESULT NerSetLowIntegrityLabel(SE_OBJECT_TYPE type, HANDLE handle, const char16_t* name);

// The HRESULT of a Win32 error code: the code itself when 0 or negative, else the code's low
// 16 bits with the Win32 facility and the failure bit.
HRESULT NerHresultFromWin32(int32_t code);

} // namespace NER

using NER::NerHresultFromWin32;
using NER::NerSetIntegrityLabel;
using NER::NerSetLowIntegrityLabel;
using NER::SE_FILE_OBJECT;
using NER::SE_KERNEL_OBJECT;
using NER::SE_OBJECT_TYPE;
using NER::SE_UNKNOWN_OBJECT_TYPE;
