// Thread services of the system library. Safe from any thread.
#pragma once

#include "platform/types.h"

namespace NER {

// The operating system's id of the calling thread (the kernel's tid).
DWORD NerGetCurrentThreadId();
DWORD NerGetCurrentProcessId();

} // namespace NER

using NER::NerGetCurrentProcessId;
using NER::NerGetCurrentThreadId;
