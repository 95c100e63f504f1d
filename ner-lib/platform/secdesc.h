// Security descriptors of files on Linux: the owner, the group and the access list of a file,
// read from and applied to fstat, fchownat and the POSIX access ACL of one open handle, in the
// shape of a Windows descriptor, with its SDDL text and a byte form that travels in a blob.
//
// What a descriptor says on Linux:
// - Owner "O:" is the file's user as S-1-22-1-<uid>, group "G:" its group as S-1-22-2-<gid>.
// - The DACL "D:" holds one allow ACE per entry of the access ACL (or of the mode bits when the
//   file has no extended ACL), in the ACL's own order:
//     owner entry          -> ACE for the owner's SID
//     named user <uid>     -> ACE for S-1-22-1-<uid>
//     owning-group entry   -> ACE for the group's SID
//     named group <gid>    -> ACE for S-1-22-2-<gid>
//     mask entry           -> ACE for S-1-22-3-0 (the ACL's mask; only in extended ACLs)
//     other entry          -> ACE for Everyone, "WD" (S-1-1-0)
//   Every entry gets its ACE, also one without rights ("0x0"), so an entry that takes rights
//   away survives the round trip.
// - Rights: r is FR (FILE_GENERIC_READ), w is FW (FILE_GENERIC_WRITE), x is FX
//   (FILE_GENERIC_EXECUTE); the owner entry with all three is FA (full access: the owner may
//   also change the file's mode), any other entry with all three is "FRFWFX". Read back, an ACE
//   grants r when its mask holds FILE_READ_DATA (or GENERIC_READ), w for FILE_WRITE_DATA (or
//   GENERIC_WRITE), x for FILE_EXECUTE (or GENERIC_EXECUTE); GENERIC_ALL grants all three.
// - Applying a DACL, an ACE for the owner's SID (the owner the file has after the change) is
//   the owner entry, one for its group's SID the owning-group entry, "WD" the other entry; any
//   other user or group SID is a named entry. Several ACEs for one entry add up, as allow ACEs
//   do. A missing entry has no rights; a missing mask is the union of the group class, as
//   setfacl computes it. A named user entry for the owner itself never decides any access
//   (the owner entry always matches first), so it is not written out.
// - What has no Linux counterpart is refused when it is applied, before anything changes: deny
//   ACEs, SIDs that name no Linux account, an owner that is not a user SID, a group that is not
//   a group SID. Inherit-only ACEs do not apply to the file itself and are skipped; other ACE
//   flags change nothing. The set-id and sticky bits of the mode are not carried; default ACLs
//   of folders are left as they are.
//
// SDDL parsing is strict: the parts O:, G: and D: at most once each, SIDs as "S-1-..." or one
// of the two-letter aliases below, ACEs "(type;flags;rights;;;sid)" with the types A and D, the
// flags OI CI NP IO ID, the rights as hex "0x..." or the tokens GA GR GW GX FA FR FW FX RC SD
// WD WO, no object GUIDs, no blanks. Anything else fails with a text naming what and where, and
// nothing is applied. SACLs ("S:") are refused.
//
// The byte form (the blob) is self-describing and checked as strictly when it is read:
//   byte 0      version, 1
//   byte 1      0
//   bytes 2-3   the control word, little-endian, in the Windows bits below (self-relative set)
//   byte 4      length of the owner SID, 0 for none; byte 5: length of the group SID
//   the owner SID, then the group SID, in the Windows SID layout (platform/users.h)
//   when the DACL is present: the ACE count (2 bytes, little-endian), then each ACE as its
//   type, its flags, its mask (4 bytes, little-endian), its SID length and its SID
//   nothing after the last ACE.
//
// Threads: no state; any thread may call. Failures set the calling thread's last error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "platform/users.h"

constexpr DWORD OWNER_SECURITY_INFORMATION = 0x1;
constexpr DWORD GROUP_SECURITY_INFORMATION = 0x2;
constexpr DWORD DACL_SECURITY_INFORMATION = 0x4;
constexpr DWORD SACL_SECURITY_INFORMATION = 0x8;

constexpr uint16_t SE_OWNER_DEFAULTED = 0x0001;
constexpr uint16_t SE_GROUP_DEFAULTED = 0x0002;
constexpr uint16_t SE_DACL_PRESENT = 0x0004;
constexpr uint16_t SE_DACL_DEFAULTED = 0x0008;
constexpr uint16_t SE_DACL_AUTO_INHERIT_REQ = 0x0100;
constexpr uint16_t SE_DACL_AUTO_INHERITED = 0x0400;
constexpr uint16_t SE_DACL_PROTECTED = 0x1000;
constexpr uint16_t SE_SELF_RELATIVE = 0x8000;

constexpr uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr uint8_t ACCESS_DENIED_ACE_TYPE = 1;

constexpr uint8_t OBJECT_INHERIT_ACE = 0x01;
constexpr uint8_t CONTAINER_INHERIT_ACE = 0x02;
constexpr uint8_t NO_PROPAGATE_INHERIT_ACE = 0x04;
constexpr uint8_t INHERIT_ONLY_ACE = 0x08;
constexpr uint8_t INHERITED_ACE = 0x10;

constexpr uint32_t FILE_READ_DATA = 0x0001;
constexpr uint32_t FILE_WRITE_DATA = 0x0002;
constexpr uint32_t FILE_EXECUTE = 0x0020;
constexpr uint32_t FILE_GENERIC_READ = 0x00120089;
constexpr uint32_t FILE_GENERIC_WRITE = 0x00120116;
constexpr uint32_t FILE_GENERIC_EXECUTE = 0x001200A0;
constexpr uint32_t FILE_ALL_ACCESS = 0x001F01FF;
constexpr uint32_t GENERIC_ALL = 0x10000000;
constexpr uint32_t GENERIC_EXECUTE = 0x20000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t GENERIC_READ = 0x80000000;

constexpr uint8_t kNerSecurityDescriptorVersion = 1;
// The SID that carries an extended ACL's mask entry.
constexpr uint32_t kNerUnixAclMaskSidKind = 3;
NerSidBytes NerAclMaskSid();
NerSidBytes NerEveryoneSid();

struct NerAce {
    uint8_t type = ACCESS_ALLOWED_ACE_TYPE;
    uint8_t flags = 0;
    uint32_t mask = 0;
    NerSidBytes sid;
};

struct NerSecurityDescriptor {
    uint16_t control = SE_SELF_RELATIVE; // SE_DACL_PRESENT when dacl holds the DACL
    NerSidBytes owner;                   // empty: none
    NerSidBytes group;                   // empty: none
    std::vector<NerAce> dacl;
    bool HasDacl() const { return (control & SE_DACL_PRESENT) != 0; }
};

// The byte form. Encoding fails (ERROR_INVALID_PARAMETER) for an invalid SID, more than 65535
// ACEs or control bits outside those above; decoding fails (ERROR_INVALID_PARAMETER) for
// anything that is not exactly one descriptor of this layout.
bool NerEncodeSecurityDescriptor(const NerSecurityDescriptor& sd, std::vector<uint8_t>& bytes);
bool NerDecodeSecurityDescriptor(const void* data, size_t count, NerSecurityDescriptor& sd);

// The SDDL text of the parts asked for (OWNER_ and GROUP_ and DACL_SECURITY_INFORMATION), in the
// order O: G: D:; a part the descriptor lacks is left out.
bool NerSecurityDescriptorToSddl(const NerSecurityDescriptor& sd, DWORD parts, std::string& text);
// Parses an SDDL text; on failure (ERROR_INVALID_PARAMETER, or ERROR_INVALID_SID for a bad SID)
// errText says what is wrong and at which character, and sd is untouched.
bool NerSecurityDescriptorFromSddl(std::string_view text, NerSecurityDescriptor& sd, std::string& errText);

// The rights of one entry ("rwx" bits 4, 2, 1) as an ACE mask, and back.
uint32_t NerRwxToMask(unsigned rwx, bool ownerEntry);
unsigned NerMaskToRwx(uint32_t mask);

// Reads the parts asked for of the file at the native path (a link at the name is followed).
// The name is looked up once: owner, group and access list come from that one file, even when
// the name is swapped meanwhile. False with the last error set from errno.
bool NerReadFileSecurity(const char* path, DWORD parts, NerSecurityDescriptor& sd);
// Applies the parts asked for; a part the descriptor lacks is not applied. The name is looked up
// once, without following a link, and every change goes through that handle (the access list
// through /proc/self/fd), so no link planted at the name, before or during the call, can steer
// a change to another file. A link at the name is handled as a link: owner and group change on
// the link itself, and a DACL for it is refused (ERROR_NOT_SUPPORTED: a link has no access list
// of its own). Everything is checked before the file changes; a failure after the owner was
// changed puts the old owner back. False with the last error set and errText a sentence for it.
bool NerWriteFileSecurity(const char* path, const NerSecurityDescriptor& sd, DWORD parts,
                          std::string& errText);
