// krcli's progress sink: the runners' shared sink (synclib/runner/cl-progress.h) with the
// console's hooks. Lines go to standard output; progress lines with "/progress", the part before
// U+0001 and the rest joined by a blank. KrcliProgress is the program-wide instance; its first
// use sets the console's hooks.
#pragma once

#include "synclib/runner/cl-progress.h"

namespace NER {

// The program-wide instance, with the console's hooks set.
ClProgress& KrcliProgress();

} // namespace NER

using NER::KrcliProgress;
