// The jump list's tasks in the program's launcher (NerLauncherActions.h).
#include "windows-gui/gui/NerLauncherActions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/errors.h"
#include "platform/xdgfolders.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

// A launcher larger than this is no launcher.
constexpr off_t kMaxLauncherBytes = 1 << 20;

bool IsGroupHeader(const std::string& line) {
    // Only a bracket in the first column counts, so an indented one is treated as an ordinary
    // line.
    return !line.empty() && line[0] == '[';
}

std::string Line(const CStringW& text) {
    return NerWideToUtf8(text).GetString();
}

} // namespace

bool NerLauncherPath(const CStringW& sDesktopId, CStringW& sPath, CStringW& sErr) {
    std::string folder, err;
    if (!NerXdgSpecialFolder(CSIDL_PROGRAMS, folder, err)) {
        sErr = NerUtf8ToWide(err.c_str());
        return false;
    }
    sPath = NerPathFromNative(folder.c_str()) + u"/" + sDesktopId;
    return true;
}

CStringA NerLauncherWithActions(const CStringA& launcher, const CStringW& sProgram,
                                const CNerArray<NerJumpTask>& tasks) {
    std::vector<std::string> lines;
    const std::string text = launcher.GetString();
    // Splits at newlines without keeping them: "a\nb" and "a\nb\n" both give two lines, while a
    // blank line in between stays as an empty string.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::string ids;
    std::string groups;
    for (size_t i = 0; i < tasks.GetCount(); ++i) {
        const NerJumpTask& t = tasks[i];
        // The number comes from the task's place, so skipped tasks leave gaps: titles "A", "" and
        // "B" give the list "task-1;task-3;".
        if (t.title.IsEmpty())
            continue;
        const std::string id = "task-" + std::to_string(i + 1);
        ids += id + ";";
        // The leading newline puts a blank line before each group.
        groups += "\n[Desktop Action " + id + "]\n";
        groups += "Name=" + Line(NerDesktopEntryValue(t.title)) + "\n";
        groups += "Exec=" + Line(NerDesktopExecValue(sProgram, t.arguments)) + "\n";
    }
    // The main group keeps its keys but the old list of actions; the old actions go whole.
    std::string out;
    bool inMain = false, inAction = false, placed = false;
    // The list goes after the main group's last key, before the blank lines that end it.
    auto place = [&] {
        // With no titled tasks no key is written at all, and the old list still goes.
        if (!placed && !ids.empty()) {
            size_t blanks = 0;
            // Each pass takes off one blank line and counts it, to be put back after the new key:
            // "Name=X\n\n" becomes "Name=X\nActions=task-1;\n\n".
            while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') {
                out.pop_back();
                ++blanks;
            }
            out += "Actions=" + ids + "\n" + std::string(blanks, '\n');
        }
        placed = true;
    };
    for (const std::string& l : lines) {
        if (IsGroupHeader(l)) {
            // At a header, inMain still describes the group that just ended, so the list must be
            // placed before the flag changes and before the header is copied.
            if (inMain)
                place();
            inMain = l == "[Desktop Entry]";
            inAction = l.rfind("[Desktop Action ", 0) == 0;
        }
        // The flag is set by the action's own header, so that line is dropped too, with everything
        // up to the next header.
        if (inAction)
            continue;
        // Only the main group loses this key; a line of the same name in another group is copied.
        if (inMain && (l.rfind("Actions=", 0) == 0 || l.rfind("Actions =", 0) == 0))
            continue;
        out += l + "\n";
    }
    // When the main group is the last one, no header follows to trigger the placing.
    if (inMain)
        place();
    // The blank line before a dropped action stays with the group above it. Trimming here keeps
    // repeated rewrites from adding one blank line each time.
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n')
        out.pop_back();
    out += groups;
    return CStringA(out.c_str());
}

bool NerWriteLauncherActions(const CStringW& sPath, const CStringW& sProgram,
                             const CNerArray<NerJumpTask>& tasks, CStringW& sErr) {
    const CStringA native = NerPathToNative(sPath);
    // O_NOFOLLOW makes the open fail when the launcher itself is a symbolic link, so the later
    // replacement does not turn a link into a plain file.
    const int fd = ::open(native.GetString(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        sErr.Format(
            u"The launcher '%s' cannot be read: %s", sPath,
            NerUtf8ToWide(NerSystemErrorText(NerErrnoToWin32(errno, NerErrnoObject::File), errno).c_str()));
        return false;
    }
    struct stat st {};
    std::string bytes;
    // The checks use the open descriptor, so they hold for the very file that is read. A size of
    // exactly 1 MiB still passes.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxLauncherBytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        // A read shorter than the size counts as a failure; otherwise a truncated launcher would
        // be written back.
        ok = ::read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    ::close(fd);
    if (!ok) {
        sErr.Format(u"The launcher '%s' is no desktop file that can be read", sPath);
        return false;
    }
    const CStringA text = NerLauncherWithActions(CStringA(bytes.c_str()), sProgram, tasks);
    NerAtomicWriteOptions options;
    // Only the permission bits are carried over, without the file type or the set-id and sticky
    // bits.
    options.mode = st.st_mode & 0777;
    options.exactMode = true;
    const int err = NerWriteFileAtomic(native.GetString(), text.GetString(),
                                       static_cast<size_t>(text.GetLength()), options);
    if (err != 0) {
        sErr.Format(
            u"The launcher '%s' cannot be written: %s", sPath,
            NerUtf8ToWide(NerSystemErrorText(NerErrnoToWin32(err, NerErrnoObject::File), err).c_str()));
        return false;
    }
    return true;
}

} // namespace NER
