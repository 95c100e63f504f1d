/*
 * Keeps one-shot timers in a counted tree ordered by due time, so the next one to run is at index
 * 0. Scheduling inserts an entry, forgetting removes those of a context, and a run takes due
 * entries from the front and calls them. The tree holds allocated entries that this code frees
 * itself.
 */
#include "ssh/timing/ssh-timers.h"

#include <time.h>

#include <cstdint>

#include "ssh/base/ssh-memory.h"

namespace {

struct Timer {
    uint64_t due;
    ssh_timer_fn routine;
    void* context;
};

// Routine and context break ties, so different timers due at the same tick can coexist; only a
// full match compares equal.
int CompareTimers(void*, void* a, void* b) {
    const auto* x = static_cast<const Timer*>(a);
    const auto* y = static_cast<const Timer*>(b);
    if (x->due != y->due)
        return x->due < y->due ? -1 : 1;
    const auto rx = reinterpret_cast<uintptr_t>(x->routine), ry = reinterpret_cast<uintptr_t>(y->routine);
    if (rx != ry)
        return rx < ry ? -1 : 1;
    const auto cx = reinterpret_cast<uintptr_t>(x->context), cy = reinterpret_cast<uintptr_t>(y->context);
    if (cx != cy)
        return cx < cy ? -1 : 1;
    return 0;
}

} // namespace

uint64_t ssh_tick_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void ssh_timers_init(ssh_timer_list* list) {
    list->timers = create234(nullptr, CompareTimers);
    list->last_run = 0;
}

void ssh_timers_clear(ssh_timer_list* list) {
    if (!list->timers)
        return;
    while (void* t = removeat234(list->timers, 0))
        ssh_free(t);
    destroy234(list->timers);
    list->timers = nullptr;
}

uint64_t ssh_timer_schedule(ssh_timer_list* list, uint64_t delay_ms, ssh_timer_fn routine, void* context) {
    uint64_t due = ssh_tick_now() + delay_ms;
    // Keeps a routine that reschedules itself with no delay from looping within one run: after a
    // run at 5000 the earliest due time is 5001.
    if (due <= list->last_run)
        due = list->last_run + 1;
    auto* t = ssh_alloc_array<Timer>(1);
    t->due = due;
    t->routine = routine;
    t->context = context;
    if (insert234(list->timers, t) != t)
        ssh_free(t); // the same routine and context at the same tick is already there
    return due;
}

void ssh_timer_forget(ssh_timer_list* list, void* context) {
    if (!list->timers)
        return;
    // A removal moves the next entry to index i, so i advances only when nothing was removed.
    for (int i = 0; i < size234(list->timers);) {
        auto* t = static_cast<Timer*>(elemat234(list->timers, i));
        if (t->context == context) {
            removeat234(list->timers, i);
            ssh_free(t);
        } else {
            ++i;
        }
    }
}

bool ssh_timers_run(ssh_timer_list* list, uint64_t now, uint64_t* next) {
    list->last_run = now;
    while (auto* t = static_cast<Timer*>(elemat234(list->timers, 0))) {
        if (t->due > now) {
            if (next)
                *next = t->due;
            return true;
        }
        // The entry is unlinked, copied and freed before the call, so the routine may schedule or
        // forget timers in this list.
        removeat234(list->timers, 0);
        const Timer run = *t;
        ssh_free(t);
        run.routine(run.context, now);
    }
    return false;
}
