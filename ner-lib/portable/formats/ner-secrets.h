// The installation's own secrets: the master key that encrypts stored connection passwords and
// tokens, the folder pass phrase that encrypts folder passwords, and the settings pass phrase of
// the mail server settings. None is built into the program: each installation makes its own at
// first use, and every program of the same profile reads them from there, so a stored password
// copied off this installation says nothing to anyone who merely has the program.
//
// They live in one key file of the profile folder, "install-secrets.key": a header line and the
// secrets sealed with the current user's protected-data key (platform/protect.h), so the file
// alone is not enough either. The file is created 0600 under a temporary name and linked into
// place, so of two programs that start at once one set of secrets wins and both use it. A key
// file that is not a regular file, belongs to another user or is open to group or others is
// refused, never used or replaced; nor is a damaged one.
//
// The shapes are fixed: the master key and the folder pass phrase are 10 ASCII letters and
// digits, the settings pass phrase 18 ASCII letters.
//
// Threads: any thread may ask for a secret; the first request of a folder reads or makes the key
// file under a process-wide lock and later requests are answered from memory. The folder is set
// at start-up (NerSetSecretsFolder), and setting it again drops what was read.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

enum class NerInstallSecret { MasterKey = 0, FolderPassPhrase = 1, SettingsPassPhrase = 2 };

constexpr const char16_t* kNerSecretsFileName = u"install-secrets.key";

// The profile folder whose key file holds the secrets.
void NerSetSecretsFolder(const CStringW& sFolder);
CStringW NerGetSecretsFolder();
// The key file of the folder set, empty while none is set.
CStringW NerGetSecretsKeyPath();

// The secret, made with the key file when the file does not exist yet. False with the error when
// no folder is set, the key file is refused or damaged, or it cannot be read or made; the value
// is then untouched.
bool NerGetInstallSecret(NerInstallSecret which, CStringW& sValue, DWORD& eErr, CStringW& sErr);

// The secret of another profile folder's key file (made when it does not exist yet), read anew
// and kept nowhere: the folder set above and what was read of it stay as they are. The key file
// must belong to the user the thread acts as for file access, and is unsealed with that user's
// key, so root acting as a user (platform/users.h) reads that user's own secrets.
bool NerGetInstallSecretOf(const CStringW& sFolder, NerInstallSecret which, CStringW& sValue, DWORD& eErr,
                           CStringW& sErr);

// Opens a file that must be the current user's alone (a key file, a token cache) for reading,
// never through a link: a link, anything but a regular file, another owner, a mode open to group
// or others, or more than maxBytes is refused (kind 7) with a sentence that begins with the
// label ("key file"). A missing file is false with missing set. On success fd is open and the
// caller closes it.
bool NerOpenPrivateFile(const CStringW& path, const char16_t* label, int64_t maxBytes, int& fd, bool& missing,
                        DWORD& eErr, CStringW& sErr);
// Reads the rest of such a file; more than maxBytes is "<label> <path> is damaged" (kind 9).
bool NerReadPrivateFile(int fd, const CStringW& path, const char16_t* label, int64_t maxBytes, CStringA& text,
                        DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::kNerSecretsFileName;
using NER::NerGetInstallSecret;
using NER::NerGetInstallSecretOf;
using NER::NerGetSecretsFolder;
using NER::NerGetSecretsKeyPath;
using NER::NerInstallSecret;
using NER::NerOpenPrivateFile;
using NER::NerReadPrivateFile;
using NER::NerSetSecretsFolder;
