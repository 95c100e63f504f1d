// Memory of the SSH client. Every block carries its size, so that its release overwrites the
// whole block with zeros first: numbers that held key material, passwords, prompt answers and
// cipher keys never linger in freed memory, whoever forgets to wipe them by hand.
//
// A request of more than 2147483647 bytes, or one the heap cannot satisfy, throws
// SftpException with code 11 "SFTP out of memory"; an allocation never returns empty. New
// memory is zero-filled.
//
// Threads: any thread may allocate and release; the observer seam is atomic.
#pragma once

#include <cstddef>

// count × size bytes (at least one), zero-filled.
void* ssh_alloc(size_t count, size_t size);
// A block of count × size bytes holding the old one's bytes (the rest zero-filled); the old
// block is wiped and released. A null pointer allocates.
void* ssh_realloc(void* p, size_t count, size_t size);
// Wipes the whole block and releases it; null is ignored.
void ssh_free(void* p);
// The usable size of a block from ssh_alloc (0 for null).
size_t ssh_block_size(const void* p);
// Clears memory so that the compiler cannot drop the stores.
void ssh_wipe(void* p, size_t count);

template <class T>
T* ssh_alloc_array(size_t count) {
    return static_cast<T*>(ssh_alloc(count, sizeof(T)));
}

// Tests watch releases: the observer sees every block after its wipe, right before it goes
// back to the heap. Null removes it.
using SshReleaseObserver = void (*)(const void* block, size_t size);
void ssh_set_release_observer_for_testing(SshReleaseObserver observer);
