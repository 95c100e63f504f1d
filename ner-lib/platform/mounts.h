// The kernel's table of mounted file systems (/proc/self/mountinfo): which file system holds a
// path, of what type, from what source. The volume functions of the shell layer and the
// portable path variables read it from here.
//
// Paths are the kernel's bytes. Mounts come and go: the process's own table
// (/proc/self/mountinfo) is kept between calls and read again as soon as the kernel reports a
// change, any other file is read on every call; every function may be called from any thread.
#pragma once

#include <string>
#include <vector>

namespace NER {

struct NerMountEntry {
    std::string mountPoint; // where it is mounted, absolute
    std::string root;       // the folder of the file system mounted there ("/" unless a bind)
    std::string fsType;
    std::string source;
    unsigned major = 0;
    unsigned minor = 0;
    bool readOnly = false;
};

// One mountinfo text; octal escapes ("\040") are decoded, and a line without the mountinfo
// shape is skipped, so a test may hand in a table of its own.
void NerParseMountInfo(const std::string& text, std::vector<NerMountEntry>& mounts);
// Reads and parses a mountinfo file; false with the errno when it cannot be read.
bool NerReadMountInfo(const std::string& file, std::vector<NerMountEntry>& mounts, int& err);
// How often this process has read its own table from the kernel.
int NerOwnMountTableReadsForTesting();

// An absolute path with "." and ".." segments resolved as text, repeated and trailing "/"
// removed; "/" for the root. Links are not looked at.
std::string NerNormalAbsolutePath(const std::string& path);

// The entry that holds an absolute normal path: the longest mount point that is a
// whole-component prefix of it, and of several mounts on one point the last, which hides the
// others. Null when none does.
const NerMountEntry* NerFindMountOf(const std::vector<NerMountEntry>& mounts, const std::string& normalPath);

// The mount point (normal form) that holds an absolute path, by the running system's table;
// empty when the path is not absolute or the table cannot be read.
std::string NerMountPointOf(const std::string& path);

} // namespace NER

using NER::NerFindMountOf;
using NER::NerMountEntry;
using NER::NerMountPointOf;
using NER::NerNormalAbsolutePath;
using NER::NerOwnMountTableReadsForTesting;
using NER::NerParseMountInfo;
using NER::NerReadMountInfo;
