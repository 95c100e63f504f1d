// The processes of the computer and the files mapped into a process, read from /proc; the
// stand-in for the Toolhelp snapshots. A folder laid out like /proc can be named instead of the
// real one, so that odd names and unreadable entries can be tried.
//
// A process's name is the file name of its executable (the "exe" link, a " (deleted)" mark
// dropped); when the link cannot be read (a process of another user, or one that is ending),
// the file name of its first command-line word, else the short name in its "stat" record.
// Kernel threads have no program file: they are marked so that callers can leave them out, as
// the system's own pseudo-processes are left out on Windows.
//
// Each call reads the folder afresh and keeps nothing; any thread may call. A process that
// ends while the folder is read is left out, never listed half.
#pragma once

#include <string>
#include <vector>

namespace NER {

struct NerProcessEntry {
    int nPid = 0;
    std::string sName;    // see above; may be empty when nothing names the process
    std::string sExePath; // the executable's path, empty when it cannot be read
    bool bKernelThread = false;
};

// The proc folder of the running system: "/proc".
const std::string& NerSystemProcRoot();

// True when procRoot holds a process folder for the caller ("self"): the listing can be done.
bool NerProcRootUsable(const std::string& procRoot);
// When the process with that id started, in clock ticks since the computer started: with the id
// it tells one process from a later one that was given the same id. False when there is no such
// process (or its record cannot be read).
bool NerGetProcessStartTicks(const std::string& procRoot, int pid, unsigned long long& ticks);
// Every numeric entry of procRoot, in rising process id order. False (errno in err) when the
// folder cannot be listed.
bool NerListProcesses(const std::string& procRoot, std::vector<NerProcessEntry>& out, int& err);
// The distinct files of a maps text ("/proc/<pid>/maps": address, permissions, offset, device,
// inode, path), in the order they first appear; anonymous and special mappings ("[heap]", an
// inode of 0) are left out, " (deleted)" is dropped.
void NerParseMappedFiles(const std::string& mapsText, std::vector<std::string>& out);
bool NerListMappedFiles(const std::string& mapsPath, std::vector<std::string>& out, int& err);

} // namespace NER

using NER::NerGetProcessStartTicks;
using NER::NerListMappedFiles;
using NER::NerListProcesses;
using NER::NerParseMappedFiles;
using NER::NerProcessEntry;
using NER::NerProcRootUsable;
using NER::NerSystemProcRoot;
