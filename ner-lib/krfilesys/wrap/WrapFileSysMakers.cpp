// The wrapping file systems' entries in the list of prototypes.
#include "krfilesys/wrap/WrapFileSysMakers.h"

#include <new>

#include "krfilesys/wrap/EncrFileSys.h"
#include "krfilesys/wrap/HomeFileSys.h"
#include "krfilesys/wrap/OneFileFileSys.h"

namespace NER {

void KrAddWrapFileSysMakers(KrFsPrototypeMakers& makers) {
    makers.make[static_cast<int>(KrFsKind::OneFile)] = []() -> KrFileSys* {
        return new (std::nothrow) OneFile_FileSys();
    };
    makers.make[static_cast<int>(KrFsKind::Home)] = []() -> KrFileSys* {
        return new (std::nothrow) HomeFileSys();
    };
    makers.make[static_cast<int>(KrFsKind::HomeQuota)] = []() -> KrFileSys* {
        return new (std::nothrow) QuotaHomeFileSys();
    };
    makers.make[static_cast<int>(KrFsKind::Encrypting)] = []() -> KrFileSys* {
        return new (std::nothrow) EncryptedFileSys();
    };
}

} // namespace NER
