// Protected data: secrets sealed for the current user or for the whole machine, so that a
// password saved in a settings file cannot be read by copying the file elsewhere or by another
// account. It stands in for the data protection a desktop system keeps per account.
//
// Each scope has one 32-byte key in a key file, created at first use:
// - user scope: $XDG_CONFIG_HOME/korvelan/protect.key (or ~/.config/korvelan/protect.key),
//   mode 0600, owned by the process's user. A thread that impersonates another user
//   (platform/users.h) takes that user's key instead, in ~/.config/korvelan of that user's
//   account, whatever the environment and a test root say: what root seals in a user's profile
//   is then opened by the user's own programs, as sealing under impersonation does elsewhere;
// - machine scope: /var/lib/korvelan/protect.key, owned by root, mode 0640 with the group
//   "korvelan" when that group exists (the service's group may read it), else 0600. Its
//   folder is made 0750 and given that group too, so the group can reach the key; the folder
//   is checked like the key (root's, not a link, nothing for others, no write for the group).
// With KR_PLATFORM_ROOT set, the folders are $KR_PLATFORM_ROOT/config/korvelan and
// $KR_PLATFORM_ROOT/var/lib/korvelan, and a machine key may also belong to the process's user
// (tests run unprivileged there).
//
// A key file is made under a temporary name and linked into place, so of two first users one
// key wins and both use it, and nobody ever reads a half-written key. A key file that is not a
// regular file, has the wrong size, is open to others or belongs to another owner (or lies in
// a machine key folder that fails its check) is refused;
// there is never a fall back to unprotected data.
//
// The sealed form is AES-256-GCM: a format byte, the scope byte, a 12-byte random nonce, the
// ciphertext and the 16-byte tag; the two leading bytes are authenticated too, so any change to
// the sealed bytes, or another key, makes unsealing fail.
//
// Every function may be called from any thread at the same time; no state is kept in memory.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"

enum class NerProtectScope : uint8_t { User = 1, Machine = 2 };

// The Win32 number of sealed data that is damaged or was sealed under another key.
constexpr DWORD kNerProtectErrorBadData = 13;

// Sealed bytes: the format byte, the scope, the nonce, at least no ciphertext, and the tag.
constexpr size_t kNerProtectNonceBytes = 12;
constexpr size_t kNerProtectTagBytes = 16;
constexpr size_t kNerProtectOverhead = 2 + kNerProtectNonceBytes + kNerProtectTagBytes;
constexpr uint8_t kNerProtectFormat = 0xB1;

// Seals length bytes (up to about 2 GB) under the key of the scope, creating the key file when
// it is missing. False with a Win32 error number and a sentence (UTF-8) naming the key file;
// the blob is then untouched.
bool NerPlatformProtect(const void* data, size_t length, NerProtectScope scope, std::string& blob,
                        DWORD& code, std::string& text);

// Unseals a blob made by NerPlatformProtect, under the key of the scope recorded in it. A
// missing key file is an error here, not a reason to make one. False with the error as above;
// the data is then untouched.
bool NerPlatformUnprotect(const void* blob, size_t length, std::string& data, DWORD& code, std::string& text);

// The key file of a scope; empty when no folder can be found (no HOME and no passwd entry).
std::string NerPlatformProtectKeyPath(NerProtectScope scope);
