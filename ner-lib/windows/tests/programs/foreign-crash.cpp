// Foreign code for the crash handling tests: a library, not named as one of the system's own
// modules, whose thread faults with nothing of the program's own on its stack. The program hands
// in the routine that enters the crash guard, so the thread is guarded all the same.
#include <pthread.h>

namespace {

// The sanitizers would stop at the null store before the fault could happen.
__attribute__((no_sanitize("address", "undefined"))) void* FaultingRoutine(void* enter) {
    reinterpret_cast<void (*)()>(enter)();
    int* volatile target = nullptr;
    *target = 1;
    return nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ForeignCrashOnThread(void (*enter)()) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, FaultingRoutine, reinterpret_cast<void*>(enter)) == 0)
        pthread_join(thread, nullptr);
}
