// Mandatory integrity labels on shared objects and files. Linux has no integrity levels: every
// process may open what its uid and mode bits allow, so a label has nothing to add. The calls
// keep their callers' contract (a missing object is still an error, success is S_OK) and
// change nothing on the object. Stateless; any thread may call.
#pragma once

#include "platform/types.h"

namespace NER {

// The kinds of object a label can be set on.
enum SE_OBJECT_TYPE : int {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT = 1,
    SE_KERNEL_OBJECT = 6,
};

// Labels the object (by name when one is given, else by handle) low or medium; for a file with
// a SID the account would also be granted full control, which on Linux its mode bits decide.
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
