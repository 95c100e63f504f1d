// The size header in front of every block is 16 bytes, so the caller's part keeps the
// alignment malloc gives.
#include "ssh/base/ssh-memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ssh/base/ssh-error.h"

namespace {

constexpr size_t kHeader = 16;
constexpr size_t kMaxRequest = 2147483647;

std::atomic<SshReleaseObserver> g_releaseObserver{nullptr};

size_t CheckedBytes(size_t count, size_t size) {
    if (size != 0 && count > kMaxRequest / size)
        sftp_throw(kSshOutOfMemoryCode, kSshOutOfMemoryText);
    size_t bytes = count * size;
    return bytes == 0 ? 1 : bytes;
}

unsigned char* Base(const void* p) {
    return const_cast<unsigned char*>(static_cast<const unsigned char*>(p)) - kHeader;
}

} // namespace

void* ssh_alloc(size_t count, size_t size) {
    const size_t bytes = CheckedBytes(count, size);
    auto* base = static_cast<unsigned char*>(std::calloc(1, bytes + kHeader));
    if (!base)
        sftp_throw(kSshOutOfMemoryCode, kSshOutOfMemoryText);
    std::memcpy(base, &bytes, sizeof bytes);
    return base + kHeader;
}

size_t ssh_block_size(const void* p) {
    if (!p)
        return 0;
    size_t bytes;
    std::memcpy(&bytes, Base(p), sizeof bytes);
    return bytes;
}

void* ssh_realloc(void* p, size_t count, size_t size) {
    const size_t bytes = CheckedBytes(count, size);
    void* fresh = ssh_alloc(bytes, 1);
    if (p) {
        const size_t old = ssh_block_size(p);
        std::memcpy(fresh, p, old < bytes ? old : bytes);
        ssh_free(p);
    }
    return fresh;
}

void ssh_free(void* p) {
    if (!p)
        return;
    unsigned char* base = Base(p);
    const size_t bytes = ssh_block_size(p);
    ssh_wipe(p, bytes);
    if (SshReleaseObserver observer = g_releaseObserver.load(std::memory_order_acquire))
        observer(p, bytes);
    ssh_wipe(base, kHeader);
    std::free(base);
}

void ssh_wipe(void* p, size_t count) {
    // explicit_bzero, like OPENSSL_cleanse, is never dropped as a store nobody reads, and needs
    // no cipher library: a program that frees SSH memory outside a session (a list's prototype
    // does) does not load one for it.
    if (p && count)
        ::explicit_bzero(p, count);
}

void ssh_set_release_observer_for_testing(SshReleaseObserver observer) {
    g_releaseObserver.store(observer, std::memory_order_release);
}
