/*
 * Serves random bytes from a buffer that the users of a pool share by reference count. The first
 * user arms a timer that renews itself while users remain, and the last one cancels it; each of
 * these events discards the buffered bytes.
 */
#include "ssh/timing/random-pool.h"

#include <openssl/rand.h>

#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"

namespace {

void Discard(ssh_random_pool* pool) {
    ssh_wipe(pool->out, sizeof pool->out);
    pool->pos = kSshRandomPoolBytes;
}

void NoiseTimer(void* context, uint64_t) {
    auto* pool = static_cast<ssh_random_pool*>(context);
    Discard(pool);
    if (pool->users > 0 && pool->timers)
        ssh_timer_schedule(pool->timers, kSshRandomNoiseMs, NoiseTimer, pool);
}

} // namespace

void ssh_random_ref(ssh_random_pool* pool, ssh_timer_list* timers) {
    // Only the first user's list is kept; the argument of later callers is ignored.
    if (pool->users++ > 0)
        return;
    Discard(pool);
    pool->timers = timers;
    if (timers)
        ssh_timer_schedule(timers, kSshRandomNoiseMs, NoiseTimer, pool);
}

void ssh_random_unref(ssh_random_pool* pool) {
    if (pool->users <= 0 || --pool->users > 0)
        return;
    if (pool->timers)
        ssh_timer_forget(pool->timers, pool);
    pool->timers = nullptr;
    Discard(pool);
}

int ssh_rand_byte(ssh_random_pool* pool) {
    if (pool->pos >= kSshRandomPoolBytes) {
        // On failure pos still marks the buffer as empty, so the next call tries a refill again.
        if (RAND_bytes(pool->out, kSshRandomPoolBytes) != 1)
            sftp_throw(9, "random generator failed");
        pool->pos = 0;
    }
    const int b = pool->out[pool->pos];
    // A byte is erased as it is handed out.
    pool->out[pool->pos++] = 0;
    return b;
}

void ssh_rand_bytes(ssh_random_pool* pool, void* out, size_t count) {
    auto* p = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < count; ++i)
        p[i] = static_cast<unsigned char>(ssh_rand_byte(pool));
}
