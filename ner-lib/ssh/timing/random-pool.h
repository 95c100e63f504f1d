// The random pool of an SSH connection: padding, cookies, secret exponents and the padding of
// SSH-1 session keys draw their bytes one at a time from a 1200-byte buffer that OpenSSL's
// generator (seeded by the kernel) refills whenever it has been used up. The first user clears
// the pool and arms a noise timer that, every 300000 ms, throws away what is buffered, so no
// bytes drawn long ago are handed out later.
//
// A generator that fails throws SftpException with code 9: nothing predictable is handed out.
//
// Threads: a pool belongs to one connection's thread.
#pragma once

#include <cstddef>

#include "ssh/timing/ssh-timers.h"

constexpr int kSshRandomPoolBytes = 1200;
constexpr uint64_t kSshRandomNoiseMs = 300000;

struct ssh_random_pool {
    unsigned char out[kSshRandomPoolBytes];
    int pos = kSshRandomPoolBytes; // the next unread byte; the size means empty
    int users = 0;
    ssh_timer_list* timers = nullptr;
};

// Counts one more user; the first clears the pool and arms the noise timer in the list (which
// may be null: then no timer runs).
void ssh_random_ref(ssh_random_pool* pool, ssh_timer_list* timers);
// Counts one user less; the last forgets the timer and wipes the buffer.
void ssh_random_unref(ssh_random_pool* pool);
// The next byte, 0 to 255.
int ssh_rand_byte(ssh_random_pool* pool);
void ssh_rand_bytes(ssh_random_pool* pool, void* out, size_t count);
