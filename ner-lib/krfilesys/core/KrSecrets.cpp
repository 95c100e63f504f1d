// The master key, the folder pass phrase and the local-saving switch.
#include "krfilesys/core/KrSecrets.h"

#include <atomic>

#include "portable/formats/ner-secrets.h"

namespace NER {

namespace {

std::atomic<bool> g_bSavePasswordsLocalEncrd{false};

// The key of the thread's CKrMasterKeyScope; none while t_bKeyOverridden is false.
thread_local CStringW t_sKeyOverride;
thread_local bool t_bKeyOverridden = false;

} // namespace

bool KrGetMasterKey(CStringW& sKey, DWORD& eErr, CStringW& sErr) {
    if (t_bKeyOverridden) {
        sKey = t_sKeyOverride;
        return true;
    }
    return NerGetInstallSecret(NerInstallSecret::MasterKey, sKey, eErr, sErr);
}

bool KrGetProfileMasterKey(const CStringW& sProfileFolder, CStringW& sKey, DWORD& eErr, CStringW& sErr) {
    return NerGetInstallSecretOf(sProfileFolder, NerInstallSecret::MasterKey, sKey, eErr, sErr);
}

CKrMasterKeyScope::CKrMasterKeyScope(const CStringW& sKey)
    : m_sPrevious(t_sKeyOverride), m_bHadPrevious(t_bKeyOverridden) {
    t_sKeyOverride = sKey;
    t_bKeyOverridden = true;
}

CKrMasterKeyScope::~CKrMasterKeyScope() {
    t_sKeyOverride = m_sPrevious;
    t_bKeyOverridden = m_bHadPrevious;
}

bool KrGetFolderPassPhrase(CStringW& sPhrase, DWORD& eErr, CStringW& sErr) {
    return NerGetInstallSecret(NerInstallSecret::FolderPassPhrase, sPhrase, eErr, sErr);
}

void KrSetSavePasswordsLocalEncrd(bool bOn) {
    g_bSavePasswordsLocalEncrd.store(bOn, std::memory_order_relaxed);
}

bool KrGetSavePasswordsLocalEncrd() {
    return g_bSavePasswordsLocalEncrd.load(std::memory_order_relaxed);
}

} // namespace NER
