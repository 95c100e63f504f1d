// The prototypes of the wrapping file systems for the registry's list: the one-file container
// ("onefile://"), the home-folder file systems ("home://", "qhome://") and the encrypting
// wrapper ("encr://"). Called once at start-up with the other backends' makers, before the list
// is filled (KrFillFileSysList); safe from the one thread that fills the list.
#pragma once

#include "krfilesys/core/KrFileSysRegistry.h"

namespace NER {

void KrAddWrapFileSysMakers(KrFsPrototypeMakers& makers);

} // namespace NER

using NER::KrAddWrapFileSysMakers;
