// The attributes of many entries of one open folder at once: the listing core asks them of every
// entry, and on a warm cache the kernel answers each in a few microseconds of CPU, so a large
// folder is described faster by a few threads than by one. The answers are the same as one
// statx(2) call per name in turn, and land in the caller's arrays by index, so the order of a
// listing does not change.
//
// Threads: any thread may call; one listing at a time uses the shared helper threads, and a
// call that finds them busy, or a process forked after they were started, does its statx calls
// itself. The helpers are started on first use and live as long as the process.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>

namespace NER {

// Blocks of fewer entries than this are described by the calling thread alone. Waking the
// helpers and waiting for them costs some 100 microseconds of CPU a block, more than the statx
// calls of a folder of a hundred files, and the scan already lists both sides on threads of
// their own beside the tree it builds: with helpers for such folders a no-op spent a fifth more
// CPU for no shorter run, and more time where other work held the cores.
constexpr size_t kKrStatFanOutMin = 256;

// statx(dirFd, names[i], flags, mask, &out[i]) for every i below n; errs[i] is 0 or the errno
// of that call. bAllowHelpers false keeps every call in the calling thread.
void KrStatxMany(int dirFd, const char* const* names, size_t n, int flags, unsigned mask, struct statx* out,
                 int* errs, bool bAllowHelpers = true);

// The helper threads the shared pool runs (0 on a computer with one core).
int KrStatFanOutThreads();

// The calls the helpers took part in since the process started, for the tests.
size_t KrStatFanOutJobs();

} // namespace NER

using NER::kKrStatFanOutMin;
using NER::KrStatFanOutJobs;
using NER::KrStatFanOutThreads;
using NER::KrStatxMany;
