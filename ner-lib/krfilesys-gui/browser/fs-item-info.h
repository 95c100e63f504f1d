// The item report of the file views' properties command: everything a file system can tell
// about one item as plain lines ending in "\n": the path, any item error, the type with its
// folder flags, link target or size, both times, the attributes, the display name and comment,
// the owner and ACL where the file system keeps them, and the checksum. Meant for reading and
// for support, never parsed back.
//
// Threads: the caller's; the file system serves no other work meanwhile.
#pragma once

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"

namespace NER {

// Never fails: a failed information request is itself the report ("GetInfo Err: ..."). The
// file system is held by value for the length of the call.
CStringW FormatItemInfo(KrFileSysPtr fs, const CStringW& sPath);

} // namespace NER

using NER::FormatItemInfo;
