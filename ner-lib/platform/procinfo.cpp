/*
 * Turns the text records under a /proc-like folder into process entries and lists of mapped files.
 * A listing gathers the numeric folder names first, then visits each process and tries one source
 * of a name after another until one gives text. The file-local helpers read and parse, and report
 * trouble by returning false; the public functions decide whether that fails the call or skips one
 * process.
 */
#include "platform/procinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

namespace NER {

namespace {

// The kernel's "this task is a kernel thread" bit in the flags of a stat record.
constexpr unsigned long kKernelThreadFlag = 0x00200000;

bool ReadSmallFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    // Copies until end of file, since files in /proc report a size of 0. An empty file sets the
    // fail state of ss, not of in, so it still counts as read, with empty text.
    ss << in.rdbuf();
    text = ss.str();
    return !in.bad();
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void DropDeletedMark(std::string& path) {
    static const std::string mark = " (deleted)";
    if (path.size() > mark.size() && path.compare(path.size() - mark.size(), mark.size(), mark) == 0)
        path.resize(path.size() - mark.size());
}

bool ReadLink(const std::string& path, std::string& target) {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0)
            return false;
        // readlink cuts a long target without an error, so a full buffer may hold only part of it.
        // The buffer doubles from 4096 up to 65536 bytes; a target that fills even that is
        // refused, and the caller's string stays untouched.
        if (static_cast<size_t>(n) < buf.size()) {
            target.assign(buf.data(), static_cast<size_t>(n));
            return true;
        }
        if (buf.size() >= 65536)
            return false;
        buf.resize(buf.size() * 2);
    }
}

// "pid (comm) state ppid pgrp session tty tpgid flags ...": the short name may hold spaces and
// ")", so it runs to the last ")".
bool ParseStat(const std::string& text, std::string& comm, unsigned long& flags) {
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    // Skips state to tpgid, so flags comes next: "7 (a) b) S 1 7 7 0 -1 64" gives the name "a) b"
    // and flags 64.
    for (int i = 0; i < 6; ++i)
        if (!(rest >> field))
            return false;
    return static_cast<bool>(rest >> flags);
}

// The start time of the process, field 22 of its stat record, in clock ticks since boot.
bool ParseStartTicks(const std::string& text, unsigned long long& ticks) {
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    // i is the field number: the first word after the name is field 3, so reading 3 to 21 leaves
    // field 22 next.
    for (int i = 3; i < 22; ++i)
        if (!(rest >> field))
            return false;
    return static_cast<bool>(rest >> ticks);
}

bool IsPid(const char* name, int& pid) {
    if (!*name)
        return false;
    long v = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
        // Checked at each digit, so a long run of digits stops before v can overflow a 64-bit
        // long; 2147483647 still passes, 2147483648 does not.
        if (v > 0x7fffffff)
            return false;
    }
    pid = static_cast<int>(v);
    return true;
}

} // namespace

const std::string& NerSystemProcRoot() {
    static const std::string root = "/proc";
    return root;
}

bool NerProcRootUsable(const std::string& procRoot) {
    struct stat st {};
    // "self" is a symbolic link in /proc; stat follows it, so the test sees the process folder
    // behind it.
    return ::stat((procRoot + "/self").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NerGetProcessStartTicks(const std::string& procRoot, int pid, unsigned long long& ticks) {
    std::string stat;
    return pid > 0 && ReadSmallFile(procRoot + "/" + std::to_string(pid) + "/stat", stat) &&
           ParseStartTicks(stat, ticks);
}

bool NerListProcesses(const std::string& procRoot, std::vector<NerProcessEntry>& out, int& err) {
    out.clear();
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir) {
        err = errno;
        return false;
    }
    std::vector<int> pids;
    while (dirent* e = ::readdir(dir)) {
        int pid = 0;
        if (IsPid(e->d_name, pid))
            pids.push_back(pid);
    }
    ::closedir(dir);
    // readdir promises no order; the sort gives callers the rising ids.
    std::sort(pids.begin(), pids.end());
    for (int pid : pids) {
        const std::string base = procRoot + "/" + std::to_string(pid);
        std::string stat;
        std::string comm;
        unsigned long flags = 0;
        // No stat record: the process ended after the folder was read.
        if (!ReadSmallFile(base + "/stat", stat) || !ParseStat(stat, comm, flags))
            continue;
        NerProcessEntry entry;
        entry.nPid = pid;
        entry.bKernelThread = (flags & kKernelThreadFlag) != 0;
        if (ReadLink(base + "/exe", entry.sExePath)) {
            DropDeletedMark(entry.sExePath);
            entry.sName = BaseName(entry.sExePath);
        }
        // Also reached when the link was read but its path ends in a slash, which leaves no file
        // name.
        if (entry.sName.empty()) {
            std::string cmdline;
            // Command-line words end in a zero byte, so c_str() cuts after the first:
            // "/usr/bin/foo", zero, "-x" gives "foo".
            if (ReadSmallFile(base + "/cmdline", cmdline) && !cmdline.empty())
                entry.sName = BaseName(std::string(cmdline.c_str()));
        }
        if (entry.sName.empty())
            entry.sName = comm;
        out.push_back(std::move(entry));
    }
    err = 0;
    return true;
}

void NerParseMappedFiles(const std::string& mapsText, std::vector<std::string>& out) {
    out.clear();
    std::set<std::string> seen;
    std::istringstream in(mapsText);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode;
        if (!(fields >> range >> perms >> offset >> device >> inode) || inode == "0")
            continue;
        // tellg gives -1 when the line ended with the inode, so a mapping without a path is
        // skipped. The path is cut from the line itself, not read as a word, so its spaces
        // survive.
        const std::streamoff after = fields.tellg();
        size_t at = after < 0 ? std::string::npos : line.find('/', static_cast<size_t>(after));
        if (at == std::string::npos)
            continue;
        std::string path = line.substr(at);
        DropDeletedMark(path);
        // Compared after the mark is dropped, so several segments of one file, deleted or not,
        // give one entry; the set only tests, out keeps the order.
        if (seen.insert(path).second)
            out.push_back(path);
    }
}

bool NerListMappedFiles(const std::string& mapsPath, std::vector<std::string>& out, int& err) {
    std::string text;
    if (!ReadSmallFile(mapsPath, text)) {
        // EIO stands in when errno is 0, so a failure never reports err as 0.
        err = errno ? errno : EIO;
        out.clear();
        return false;
    }
    NerParseMappedFiles(text, out);
    err = 0;
    return true;
}

} // namespace NER
