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

// Folders with fewer entries than this are described by the calling thread alone: handing a
// few names to other threads costs more than it saves.
constexpr size_t kKrStatFanOutMin = 48;

// statx(dirFd, names[i], flags, mask, &out[i]) for every i below n; errs[i] is 0 or the errno
// of that call. bAllowHelpers false keeps every call in the calling thread.
void KrStatxMany(int dirFd, const char* const* names, size_t n, int flags, unsigned mask, struct statx* out,
                 int* errs, bool bAllowHelpers = true);

// The helper threads the shared pool runs (0 on a computer with one core).
int KrStatFanOutThreads();

} // namespace NER

using NER::kKrStatFanOutMin;
using NER::KrStatFanOutThreads;
using NER::KrStatxMany;
