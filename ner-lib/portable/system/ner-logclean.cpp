/*
 * Deletes old log files and empty old folders from a tree, and old temporary files from the temp
 * and profile folders; it also moves the main log to another folder and shows or logs severe
 * messages. CleanUp judges the starting path and opens it, then CleanUpFolderAt and CleanUpEntryAt
 * call each other down the tree, working from open descriptors instead of full paths. Ages are
 * compared with a single cut-off worked out before the walk. A failed deletion is written to the
 * main log and the walk goes on; what was removed is added to the caller's list.
 */
#include "portable/system/ner-logclean.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <vector>

#include "portable/system/ner-fileops-internal.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "platform/osfacts.h"

namespace NER {

namespace {

std::atomic<NerMessageBoxFn> g_messageBox{nullptr};

// The system's time, whatever clock NerSetLogClock has installed for the log.
int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// A time of 0 stands for an unusable one and never counts as old, so the item is kept. The limit
// itself is not old: with a cut-off of 1000, 999 is old and 1000 is not.
bool IsOld(DWORD modTime, int64_t cutOff) {
    return modTime != 0 && static_cast<int64_t>(modTime) < cutOff;
}

// Recognises an info the caller has not filled in, so that CleanUp looks the path up only then.
bool IsUnset(const NerFileInfo& info) {
    return info.m_sName.IsEmpty() && info.m_nSize == -1 && info.m_nModTime == 0 && info.m_nCreTime == 0;
}

// Deletes the entry name of the open folder dirFd (AT_FDCWD and a full kernel path for the
// starting point). Resolved from the handle, the name cannot be redirected by a folder above it
// that was swapped meanwhile.
void RemoveItemAt(int dirFd, const char* name, const CStringW& path, bool folder,
                  CNerList<CStringW>& deleted) {
    DWORD eErr = 0;
    CStringW sErr;
    bool ok;
    if (folder) {
        // AT_REMOVEDIR removes only an empty folder, so one that received an item since it was
        // listed stays.
        ok = ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 ||
             fileops::SystemFailure(errno, NerErrnoObject::Folder, CStringW(), eErr, sErr);
    } else {
        ok = fileops::DeleteFileAt(dirFd, name, path, NerPathToNative(path).GetString(), eErr, sErr);
    }
    if (ok)
        deleted.AddTail(path);
    else if (folder)
        NerMainLog().Printf(u"KrCleanUpLogs: cannot delete folder %s: %s\n", path, sErr);
    else
        NerMainLog().Printf(u"KrCleanUpLogs: cannot delete file %s: %s\n", path, sErr);
}

DWORD ModTimeOf(const struct stat& st) {
    if (st.st_mtim.tv_sec <= 0)
        return 0;
    // A bare cast would wrap: 4294967301 would become 5, a time that looks very old and would get
    // the item deleted.
    if (st.st_mtim.tv_sec > static_cast<int64_t>(UINT32_MAX))
        return UINT32_MAX;
    return static_cast<DWORD>(st.st_mtim.tv_sec);
}

bool TooDeep(const CStringW& path, int depth) {
    // Bounds the recursion and with it the descriptors in use, since each level keeps its folder
    // open while the levels below are walked. The caller's starting depth counts towards the
    // limit.
    if (depth < kNerCleanUpMaxDepth)
        return false;
    NerMainLog().Printf(u"KrCleanUpLogs: skip level that is too deep: %s\n", path);
    return true;
}

// Declared ahead because this function and CleanUpEntryAt call each other.
bool CleanUpFolderAt(int folderFd, const CStringW& folder, int64_t cutOff, int depth,
                     CNerList<CStringW>& deleted);

// One entry of the open folder dirFd as lstat saw it when the folder was listed.
void CleanUpEntryAt(int dirFd, const fileops::FolderEntry& entry, const CStringW& path, int64_t cutOff,
                    int depth, CNerList<CStringW>& deleted) {
    if (TooDeep(path, depth))
        return;
    const bool isLog = path.EndsWithNoCase(u".log");
    const bool old = IsOld(ModTimeOf(entry.st), cutOff);
    if (S_ISLNK(entry.st.st_mode)) {
        // Not followed: what a link points to lies outside the tree being cleaned. The link's
        // own entry goes when it is old and stands for a folder or a log file; unlink never
        // touches the target.
        struct stat target;
        // Flags of 0 make fstatat follow the link, just to learn the target's type. A dangling
        // link counts as not leading to a folder and goes only if its own name ends in ".log".
        const bool toFolder =
            ::fstatat(dirFd, entry.name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
        if ((toFolder || isLog) && old)
            RemoveItemAt(dirFd, entry.name.c_str(), path, false, deleted);
        return;
    }
    if (S_ISDIR(entry.st.st_mode)) {
        fileops::FdHolder sub(fileops::OpenFolderNoFollow(dirFd, entry.name.c_str()));
        if (sub.Get() < 0) {
            // These two errors say that the name is now a link or some other non-folder. After any
            // other error the entry is left alone.
            if (errno != ELOOP && errno != ENOTDIR)
                return;
            // Swapped for something else since it was listed: judged again as what it is now,
            // never entered through a link.
            fileops::FolderEntry now{entry.name, {}};
            // Insisting on a non-folder limits the repeat to one: the second call cannot get back
            // into this branch.
            if (::fstatat(dirFd, entry.name.c_str(), &now.st, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(now.st.st_mode))
                CleanUpEntryAt(dirFd, now, path, cutOff, depth, deleted);
            return;
        }
        // The order of the conditions matters: the contents are cleaned even when the folder
        // itself is too young to go.
        if (CleanUpFolderAt(sub.Get(), path, cutOff, depth, deleted) && old)
            RemoveItemAt(dirFd, entry.name.c_str(), path, true, deleted);
        return;
    }
    if (isLog && old)
        RemoveItemAt(dirFd, entry.name.c_str(), path, false, deleted);
}

// Cleans the items of the open folder; true when it had none. Files come before folders, so
// a folder is opened as late as the walk allows.
bool CleanUpFolderAt(int folderFd, const CStringW& folder, int64_t cutOff, int depth,
                     CNerList<CStringW>& deleted) {
    std::vector<fileops::FolderEntry> entries;
    // A folder that cannot be read counts as not empty, so the caller keeps it.
    if (fileops::ReadFolderAt(folderFd, entries) != 0)
        return false;
    for (int pass = 0; pass < 2; ++pass) {
        for (const fileops::FolderEntry& entry : entries) {
            // Pass 0 takes everything that is not a folder, pass 1 the folders.
            if (S_ISDIR(entry.st.st_mode) != (pass == 1))
                continue;
            const CStringW path = folder + u"/" + NerPathFromNative(entry.name.c_str());
            CleanUpEntryAt(folderFd, entry, path, cutOff, depth + 1, deleted);
        }
    }
    // Judged by the listing, not by what is left: a folder whose last items were deleted just now
    // gives false and stays. Those deletions also renewed its modification time, so it has to age
    // again before a later run removes it.
    return entries.empty();
}

void CleanUp(const CStringW& path, int64_t cutOff, int depth, NerFileInfo& info,
             CNerList<CStringW>& deleted) {
    if (TooDeep(path, depth))
        return;
    DWORD eErr = 0;
    CStringW sErr;
    // The result lands in the caller's info, which therefore holds the path's details afterwards.
    if (IsUnset(info) && !NerGetFileInfo(path, info, eErr, sErr))
        return;
    CStringA native;
    if (!fileops::NativePath(path, native, eErr, sErr))
        return;
    const bool isLog = path.EndsWithNoCase(u".log");
    const bool old = IsOld(info.m_nModTime, cutOff);
    // Below the starting level a link is treated as in CleanUpEntryAt: its own entry may go, but
    // it is not entered.
    if (info.m_bLink && depth > 0) {
        if ((info.m_bFolder || isLog) && old)
            RemoveItemAt(AT_FDCWD, native.GetString(), path, false, deleted);
        return;
    }
    if (info.m_bFolder || info.m_bLink) {
        // The caller's own folder may be a link; everything below it is walked by handle.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth > 0 ? O_NOFOLLOW : 0);
        // A starting link that leads to a file fails here because of O_DIRECTORY, so nothing is
        // deleted through it.
        fileops::FdHolder fd(::open(native.GetString(), flags));
        if (fd.Get() < 0)
            return;
        // The starting folder itself may go when it is empty and old, but not when it was reached
        // through a link.
        if (CleanUpFolderAt(fd.Get(), path, cutOff, depth, deleted) && (depth > 0 || !info.m_bLink) && old)
            RemoveItemAt(AT_FDCWD, native.GetString(), path, true, deleted);
        return;
    }
    if (isLog && old)
        RemoveItemAt(AT_FDCWD, native.GetString(), path, false, deleted);
}

void CollectMatches(const CStringW& folder, const char16_t* mask, CNerList<CStringW>& paths) {
    DWORD eErr = 0;
    CStringW sErr;
    // The error is dropped on purpose of the loop of masks: a folder that cannot be read does not
    // stop the remaining searches.
    NerReadFolderEx(folder, mask, true, false, true, paths, eErr, sErr);
}

} // namespace

bool NerSwitchLogFolder(const CStringW& folder, DWORD& eErr, CStringW& sErr) {
    // Creating the folder comes first, so a failure leaves the log writing where it was.
    if (!NerCreateFolderPath(folder, kNerAttrUnixMode | 0755, eErr, sErr))
        return false;
    CNerLog& log = NerMainLog();
    // Goes to the old file and tells its reader where the log continues; the line after SetFolder
    // goes to the new one.
    log.Printf(u"*** Switching to new global log folder %s\n", folder);
    log.CloseFile(true);
    log.SetFolder(folder);
    log.Printf(u"*** Switched to new global log folder %s\n", folder);
    return true;
}

void NerSetMessageBoxHandler(NerMessageBoxFn handler) {
    g_messageBox.store(handler);
}

void NerSevereMessageBox(HWND owner, const CStringW& text, const CStringW& caption, UINT type) {
    // Loaded once, so a handler replaced between the test and the call cannot turn into a null
    // call.
    NerMessageBoxFn show = g_messageBox.load();
    if (g_bInteractiveStation && show) {
        show(owner, text, caption, type);
        return;
    }
    NerMainLog().Printf(u"!!! SEVERE MESSAGE BOX: title: %s message: %s\n", caption, text);
}

// Days win over hours when positive. With now 1000000, 2 days and 5 hours give 827200 and the
// hours are ignored; 0 days and 5 hours give 982000. Widening before the multiplication keeps
// large values from overflowing an int.
int64_t KrCleanUpCutOff(int64_t now, int days, int hours) {
    return days > 0 ? now - static_cast<int64_t>(days) * 86400 : now - static_cast<int64_t>(hours) * 3600;
}

void KrCleanUpLogs(const CStringW& path, int days, int hours, int depth, NerFileInfo& info,
                   CNerList<CStringW>& deleted) {
    CleanUp(path, KrCleanUpCutOff(Now(), days, hours), depth, info, deleted);
}

void KrCleanUpTempFiles(const CStringW& profileFolder, CNerList<CStringW>& deleted) {
    CStringW temp;
    DWORD eErr = 0;
    CStringW sErr;
    // Without a temp folder the whole clean-up is skipped, the profile folder included.
    if (!NerGetTempFolder(temp, eErr, sErr) || temp.IsEmpty())
        return;
    CNerList<CStringW> paths;
    CollectMatches(temp, u"krtm_*", paths);
    CollectMatches(temp, u"kr*.tmp", paths);
    if (!profileFolder.IsEmpty())
        CollectMatches(profileFolder, u"*._krtmp", paths);
    CollectMatches(temp, u"Korvelan*.zip", paths);
    CollectMatches(temp, u"kr_crash*.zip", paths);
    const int64_t cutOff = Now() - kNerTempFileMaxAgeSeconds;
    for (POSITION pos = paths.GetHeadPosition(); pos;) {
        const CStringW& path = paths.GetNext(pos);
        DWORD modTime = 0;
        // A file whose time cannot be read is kept, and so is one exactly at the cut-off.
        if (!NerGetFileModTime(path, modTime, eErr, sErr) || static_cast<int64_t>(modTime) >= cutOff)
            continue;
        if (NerDeleteFile(path, eErr, sErr))
            deleted.AddTail(path);
        else
            NerMainLog().Printf(u"KrCleanUpTempFiles: cannot delete %s: %s\n", path, sErr);
    }
}

} // namespace NER
