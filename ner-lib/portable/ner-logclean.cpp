/*
 * Sweeps old log and temporary files, moves the main log to another folder, and shows severe
 * messages or logs them when no box can be shown. The log sweep turns an age into a cut-off time
 * once and then walks the tree depth first, comparing each entry with that same time. The temp
 * sweep gathers paths by mask and then tests and deletes them one by one. Both report a failed
 * deletion to the main log and go on, and both add just the paths really removed to the caller's
 * list.
 */
#include "ner-logclean.h"

#include <atomic>
#include <ctime>

#include "ner-fileops.h"
#include "ner-log.h"
#include "ner-temp.h"
#include "windows/NerSysInfo.h"

namespace NER {

namespace {

std::atomic<NerMessageBoxFn> g_messageBox{nullptr};

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// A modification time of 0 means unknown and is not old; a time equal to the cut-off is kept as
// well.
bool IsOld(DWORD modTime, int64_t cutOff) {
    return modTime != 0 && static_cast<int64_t>(modTime) < cutOff;
}

// A record still holding these four values counts as not filled in, which makes CleanUp read it
// from disk. Callers may therefore start the walk with a blank record.
bool IsUnset(const NerFileInfo& info) {
    return info.m_sName.IsEmpty() && info.m_nSize == -1 && info.m_nModTime == 0 && info.m_nCreTime == 0;
}

void RemoveItem(const CStringW& path, bool folder, CNerList<CStringW>& deleted) {
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = folder ? NerRemoveFolder(path, eErr, sErr) : NerDeleteFile(path, eErr, sErr);
    if (ok)
        deleted.AddTail(path);
    else if (folder)
        NerMainLog().Printf(u"KrCleanUpLogs: cannot delete folder %s: %s\n", path, sErr);
    else
        NerMainLog().Printf(u"KrCleanUpLogs: cannot delete file %s: %s\n", path, sErr);
}

void CleanUp(const CStringW& path, int64_t cutOff, int depth, NerFileInfo& info,
             CNerList<CStringW>& deleted) {
    // Bounds the recursion; the entry at the limit is logged and left in place.
    if (depth >= kNerCleanUpMaxDepth) {
        NerMainLog().Printf(u"KrCleanUpLogs: skip level that is too deep: %s\n", path);
        return;
    }
    if (IsUnset(info)) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!NerGetFileInfo(path, info, eErr, sErr))
            return;
    }
    const bool isLog = path.EndsWithNoCase(u".log");
    if (info.m_bLink && depth > 0) {
        // Not followed: what a link points to lies outside the tree being cleaned. The link's
        // own entry goes when it is old and stands for a folder or a log file; unlink never
        // touches the target.
        if ((info.m_bFolder || isLog) && IsOld(info.m_nModTime, cutOff))
            RemoveItem(path, false, deleted);
        return;
    }
    // Deeper links have returned above, so a link that gets here is the starting path itself, and
    // it is followed.
    if (info.m_bFolder || info.m_bLink) {
        CNerList<NerFileInfo> items;
        DWORD eErr = 0;
        CStringW sErr;
        if (!NerReadFolder(path, items, eErr, sErr))
            return;
        // The listing is taken before the children are cleaned, so a folder emptied in this pass
        // stays until a later one finds it empty and old. A starting path that is a real folder
        // can be removed too, but a link at the start is kept.
        if (!items.IsEmpty()) {
            for (POSITION pos = items.GetHeadPosition(); pos;) {
                NerFileInfo& item = items.GetNext(pos);
                CleanUp(path + u"/" + item.m_sName, cutOff, depth + 1, item, deleted);
            }
        } else if (depth > 0 || !info.m_bLink) {
            if (IsOld(info.m_nModTime, cutOff))
                RemoveItem(path, true, deleted);
        }
        return;
    }
    if (isLog && IsOld(info.m_nModTime, cutOff))
        RemoveItem(path, false, deleted);
}

void CollectMatches(const CStringW& folder, const char16_t* mask, CNerList<CStringW>& paths) {
    DWORD eErr = 0;
    CStringW sErr;
    NerReadFolderEx(folder, mask, true, false, true, paths, eErr, sErr);
}

} // namespace

bool NerSwitchLogFolder(const CStringW& folder, DWORD& eErr, CStringW& sErr) {
    // Creating the folder comes first, so a failure leaves the current log as it was. The file is
    // closed before the folder changes, which puts one message on each side of the switch.
    if (!NerCreateFolderPath(folder, kNerAttrUnixMode | 0755, eErr, sErr))
        return false;
    CNerLog& log = NerMainLog();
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
    // The handler is loaded once into a local, so a concurrent reset to null cannot fall between
    // the test and the call.
    NerMessageBoxFn show = g_messageBox.load();
    if (g_bInteractiveStation && show) {
        show(owner, text, caption, type);
        return;
    }
    NerMainLog().Printf(u"!!! SEVERE MESSAGE BOX: title: %s message: %s\n", caption, text);
}

int64_t KrCleanUpCutOff(int64_t now, int days, int hours) {
    // A positive day count wins and the hours are ignored. With now = 1000000, 2 days give 827200,
    // and 0 days with 5 hours give 982000. Widening before the multiplication keeps large counts
    // from overflowing int.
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
        // A path whose time cannot be read is skipped without a log line.
        if (!NerGetFileModTime(path, modTime, eErr, sErr) || static_cast<int64_t>(modTime) >= cutOff)
            continue;
        if (NerDeleteFile(path, eErr, sErr))
            deleted.AddTail(path);
        else
            NerMainLog().Printf(u"KrCleanUpTempFiles: cannot delete %s: %s\n", path, sErr);
    }
}

} // namespace NER
