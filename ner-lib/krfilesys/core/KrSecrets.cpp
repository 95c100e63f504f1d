// The master key, the folder pass phrase and the local-saving switch.
#include "krfilesys/core/KrSecrets.h"

#include <atomic>

#include "portable/formats/ner-secrets.h"

namespace NER {

namespace {

std::atomic<bool> g_bSavePasswordsLocalEncrd{false};

} // namespace

bool KrGetMasterKey(CStringW& sKey, DWORD& eErr, CStringW& sErr) {
    return NerGetInstallSecret(NerInstallSecret::MasterKey, sKey, eErr, sErr);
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
