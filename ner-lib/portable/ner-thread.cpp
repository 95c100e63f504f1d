/*
 * Forwards the thread and process id queries to the platform layer.
 */
#include "ner-thread.h"

#include "platform/thread.h"

namespace NER {

DWORD NerGetCurrentThreadId() {
    return NerPlatformThreadId();
}
DWORD NerGetCurrentProcessId() {
    return NerPlatformProcessId();
}

} // namespace NER
