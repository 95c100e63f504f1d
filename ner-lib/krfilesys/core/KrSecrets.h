// The secrets of the file-system layer's stored records, and the switch that chooses how they
// are stored. The master key encrypts the passwords and refresh tokens of connection records;
// the folder pass phrase encrypts the folder passwords of folder options. Both are this
// installation's own, kept in the profile's key file (portable/formats/ner-secrets.h), so that
// records written by one program of the profile are read by the others.
//
// With "SavePasswordsLocalEncrd" on, the Tic forms carry passwords and tokens sealed with the
// current user's protected-data key instead (never the machine key, which another account of the
// computer could also use).
//
// Threads: the switch is set by the program's options code and read by any thread; the secrets
// may be asked for from any thread.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The master key: 10 ASCII letters and digits. False with the key file's error.
bool KrGetMasterKey(CStringW& sKey, DWORD& eErr, CStringW& sErr);
// The master key of another profile's key file (NerGetInstallSecretOf), for records written
// into that profile: it must be read as that profile's user.
bool KrGetProfileMasterKey(const CStringW& sProfileFolder, CStringW& sKey, DWORD& eErr, CStringW& sErr);
// While it lives, KrGetMasterKey answers the calling thread with the given key, so that records
// sealed or opened on that thread meanwhile (their passwords and tokens) use another profile's
// key; other threads keep this installation's. Scopes nest: the end of one brings back what was
// there before it.
class CKrMasterKeyScope {
public:
    explicit CKrMasterKeyScope(const CStringW& sKey);
    ~CKrMasterKeyScope();
    CKrMasterKeyScope(const CKrMasterKeyScope&) = delete;
    CKrMasterKeyScope& operator=(const CKrMasterKeyScope&) = delete;

private:
    CStringW m_sPrevious;
    bool m_bHadPrevious;
};
// The folder pass phrase: 10 ASCII letters and digits.
bool KrGetFolderPassPhrase(CStringW& sPhrase, DWORD& eErr, CStringW& sErr);

// The program option "SavePasswordsLocalEncrd" as this layer sees it; off at start.
void KrSetSavePasswordsLocalEncrd(bool bOn);
bool KrGetSavePasswordsLocalEncrd();

} // namespace NER

using NER::CKrMasterKeyScope;
using NER::KrGetFolderPassPhrase;
using NER::KrGetMasterKey;
using NER::KrGetProfileMasterKey;
using NER::KrGetSavePasswordsLocalEncrd;
using NER::KrSetSavePasswordsLocalEncrd;
