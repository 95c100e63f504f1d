// Signals to processes a test did not start itself and so cannot reap: programs that the code
// under test starts detached, known to the test only by the number they wrote down.
//
// Threads: any; nothing is shared.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "portable/tests/support/test_util.h"

namespace testutil {

// Sends the signal to process pid only while its command line holds mark; false, and nothing
// sent, when no process has the number or another program has it now. Such a process is
// nobody's child here: once it ended, its number was free at once, and on a busy machine it goes
// to another program within minutes. The process is held by a handle before its command line is
// read, and the signal goes through that handle, so a number taken over between the look and the
// signal still gets nothing.
inline bool SignalIfStill(pid_t pid, const std::string& mark, int signal) {
    if (pid <= 0)
        return false;
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0)
        return false;
    const std::string cmdline = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
    const bool sent = cmdline.find(mark) != std::string::npos &&
                      ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) == 0;
    ::close(handle);
    return sent;
}

} // namespace testutil
