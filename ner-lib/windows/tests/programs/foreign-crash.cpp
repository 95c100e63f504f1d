// Foreign code for the crash handling tests: a library, not named as one of the system's own
// modules, whose thread faults with nothing of the program's own on its stack. The program hands
// in the routine that enters the crash guard, so the thread is guarded all the same.
#include <pthread.h>

#include <cstdint>

namespace {

// The sanitizers would stop at the null store before the fault could happen.
__attribute__((no_sanitize("address", "undefined"))) void* FaultingRoutine(void* enter) {
    reinterpret_cast<void (*)()>(enter)();
    int* volatile target = nullptr;
    *target = 1;
    return nullptr;
}

// Deep enough to run over the small stack of its thread: the recursion without end is the point,
// so the compiler's report of it is silenced here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((no_sanitize("address", "undefined"), noinline)) int Recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

void* OverflowingRoutine(void* enter) {
    reinterpret_cast<void (*)()>(enter)();
    return reinterpret_cast<void*>(static_cast<intptr_t>(Recurse(0)));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ForeignCrashOnThread(void (*enter)()) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, FaultingRoutine, reinterpret_cast<void*>(enter)) == 0)
        pthread_join(thread, nullptr);
}

extern "C" __attribute__((visibility("default"))) void ForeignOverflowOnThread(void (*enter)()) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, OverflowingRoutine, reinterpret_cast<void*>(enter)) == 0)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}
