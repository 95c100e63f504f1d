#include "platform/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

DWORD NerPlatformThreadId() {
    // Cached per thread: the id never changes and the trace prefix asks for it on every line.
    thread_local DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}

DWORD NerPlatformProcessId() {
    return static_cast<DWORD>(::getpid());
}
