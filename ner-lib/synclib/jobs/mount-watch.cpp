// The poll of the mount table for the jobs' monitors.
#include "synclib/jobs/mount-watch.h"

#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

namespace {

bool SameEntry(const NerMountEntry& a, const NerMountEntry& b) {
    return a.mountPoint == b.mountPoint && a.major == b.major && a.minor == b.minor && a.fsType == b.fsType &&
           a.root == b.root;
}

bool SameTable(const std::vector<NerMountEntry>& a, const std::vector<NerMountEntry>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameEntry(a[i], b[i]))
            return false;
    return true;
}

// The local folder of a side, empty for a side that is not a local file:// URL.
std::string LocalFolder(const KrFolderCoords& side) {
    const CStringW& url = side.m_Eff_Conn.m_sUrl;
    const CStringW prefix = u"file://";
    if (url.GetLength() <= prefix.GetLength() || url.Left(prefix.GetLength()).CompareNoCase(prefix) != 0)
        return std::string();
    const CStringA path = NerWideToUtf8(url.Mid(prefix.GetLength()));
    if (path.IsEmpty() || path[0] != '/')
        return std::string();
    return NerNormalAbsolutePath(std::string(path.GetString()));
}

bool HolderChanged(const std::vector<NerMountEntry>& before, const std::vector<NerMountEntry>& after,
                   const std::string& folder) {
    const NerMountEntry* a = NerFindMountOf(before, folder);
    const NerMountEntry* b = NerFindMountOf(after, folder);
    if (a == nullptr || b == nullptr)
        return a != b;
    return !SameEntry(*a, *b);
}

std::vector<NerMountEntry> g_lastTable;
bool g_bTableRead = false;

} // namespace

bool KrApplyMountChanges(CKorvelanSettings& settings, const std::vector<NerMountEntry>& before,
                         const std::vector<NerMountEntry>& after) {
    if (SameTable(before, after))
        return false;
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob == nullptr ||
            (pJob->m_options.OnFileChangeAction == 0 && pJob->m_options.OnFolderConnectAction == 0))
            continue;
        for (int side = 0; side < 2; ++side) {
            const std::string folder = LocalFolder(side == 0 ? pJob->m_options.Side1 : pJob->m_options.Side2);
            if (folder.empty() || !HolderChanged(before, after, folder))
                continue;
            NerMainLog().Printf(u"Job '%s': the mount holding side %d's folder changed: %s\n",
                                pJob->m_options.Name, side, NerUtf8ToWide(CStringA(folder.c_str())));
            if (pJob->m_FSmonitors[side].m_bConnected.load())
                pJob->m_FSmonitors[side].m_bDeviceDisconnected = true;
            else
                pJob->m_FSmonitors[side].m_bWakeUp = true;
        }
        pJob->m_bRetryConnectSoon = true;
    }
    return true;
}

void KrPollMountChanges(CKorvelanSettings& settings) {
    std::vector<NerMountEntry> table;
    int err = 0;
    if (!NerReadMountInfo("/proc/self/mountinfo", table, err))
        return;
    if (g_bTableRead)
        KrApplyMountChanges(settings, g_lastTable, table);
    g_lastTable = std::move(table);
    g_bTableRead = true;
}

} // namespace NER
