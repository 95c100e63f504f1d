// File owners and security descriptors: reading a file's owner, group and access list as a
// descriptor, its SDDL text, and applying a descriptor to another file, so that a sync can carry
// them from one side to the other.
//
// On Linux a descriptor holds the file's user and group as SIDs S-1-22-1-<uid> and
// S-1-22-2-<gid> and its POSIX access ACL (or its mode bits) as allow ACEs; the mapping, the
// SDDL the layer accepts and the byte form in the blob are described in platform/secdesc.h.
// Texts from outside are parsed strictly: a text that does not parse fails, and a descriptor
// that Linux cannot hold (deny ACEs, SIDs of no Linux account) fails before the file changes.
//
// Threads: no state; any thread may call. The privilege step runs once per process.
#pragma once

#include "portable/formats/ner-stream.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// "COMPUTER\account" of the file's owner; when no account has the owner's SID, "O:" and the SID
// (true, with sErr telling why the name was not found).
bool NerGetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD& eErr, CStringW& sErr);
// The owner, group and DACL of the file.
bool NerGetFileSecurity(const CStringW& sPath, CNerBlob& sd, DWORD& eErr, CStringW& sErr);
// Applies owner and group and/or the DACL of the descriptor; with only one of the two asked
// for, a part marked defaulted is left as the file has it.
bool NerSetFileSecurity(const CStringW& sPath, const CNerBlob& sd, bool bOwnerGroup, bool bDacl, DWORD& eErr,
                        CStringW& sErr);
// The SDDL text of the parts asked for; the auto-inherited mark is taken out of the DACL flags.
bool NerSecurityDescriptorToString(const CNerBlob& sd, bool bOwnerGroup, bool bDacl, CStringW& sText,
                                   DWORD& eErr, CStringW& sErr);
bool NerStringToSecurityDescriptor(const CStringW& sText, CNerBlob& sd, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::NerGetFileOwner;
using NER::NerGetFileSecurity;
using NER::NerSecurityDescriptorToString;
using NER::NerSetFileSecurity;
using NER::NerStringToSecurityDescriptor;
