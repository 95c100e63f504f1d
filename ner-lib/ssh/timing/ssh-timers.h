// The timers of one SSH connection: routines due at a tick of the monotonic clock in
// milliseconds (CLOCK_MONOTONIC, so a change of the wall clock moves nothing), kept in a
// counted tree ordered by due tick, then routine, then context. The connection's loop runs
// what is due; a context that goes away is forgotten, so its timers never fire.
//
// Threads: a list belongs to one connection's thread.
#pragma once

#include <cstdint>

#include "ssh/tree/counted-tree.h"

using ssh_timer_fn = void (*)(void* context, uint64_t now);

struct ssh_timer_list {
    counted234* timers = nullptr;
    uint64_t last_run = 0; // the tick of the last run; nothing is ever due at or before it
};

// Milliseconds of the monotonic clock.
uint64_t ssh_tick_now();

void ssh_timers_init(ssh_timer_list* list);
// Drops every timer and the tree.
void ssh_timers_clear(ssh_timer_list* list);
// Records a timer due at now plus the delay (never earlier than the last run plus 1) and
// returns that due tick.
uint64_t ssh_timer_schedule(ssh_timer_list* list, uint64_t delay_ms, ssh_timer_fn routine, void* context);
// Drops every timer of the context.
void ssh_timer_forget(ssh_timer_list* list, void* context);
// Runs, in order, every timer due at or before now (a routine may schedule again); true with
// the next due tick when a timer remains.
bool ssh_timers_run(ssh_timer_list* list, uint64_t now, uint64_t* next);
