// The layer's error codes of the Win32 numbers that local file operations fail with. Linux
// errors reach the local file system as the platform's Win32 numbers (platform/errors); the
// table is the local file system's own and differs from the general one in a few places: a
// read-only volume (EROFS) is access denied, a disk quota (EDQUOT) is a full disk, and on a
// network volume an I/O error (EIO) or a time-out means the connection was lost.
//
// Pure functions: safe from any thread.
#pragma once

#include "platform/types.h"

namespace NER {

DWORD KrLocalErrorCode(DWORD win32, bool networkVolume);

// The numbers behind a full disk: the disk itself or the user's quota on it.
bool KrIsDiskFullError(DWORD win32);

} // namespace NER

using NER::KrIsDiskFullError;
using NER::KrLocalErrorCode;
