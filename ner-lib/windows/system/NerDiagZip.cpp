#include "windows/system/NerDiagZip.h"

#include <sys/statvfs.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mounts.h"
#include "platform/osfacts.h"
#include "portable/collections/ner-list.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-path.h"
#include "windows/system/NerFile.h"
#include "windows/system/NerSysInfo.h"
#include "windows/system/ProcessesInfo.h"

namespace NER {

namespace {

CStringW g_diagPaths[kNerDiagnosticPathSlots];
int g_nDiagPaths = 0;
CStringW g_sDiagAppInfo;
int g_nDiagFileCount = 0;
int g_nDiagAddedCount = 0;

CStringW FromNative(const std::string& s) {
    return NerPathFromNative(s.c_str(), static_cast<int>(s.size()));
}

void Show(INerDiagnosticProgress* pProgress, const CStringW& sText) {
    if (pProgress != nullptr)
        pProgress->SetStepText(sText);
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The "Key: <n> kB" lines of meminfo, in bytes.
std::map<std::string, unsigned long long> ParseMeminfo(const std::string& text) {
    std::map<std::string, unsigned long long> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const char* p = line.c_str() + colon + 1;
        char* end = nullptr;
        unsigned long long n = std::strtoull(p, &end, 10);
        if (end == p)
            continue;
        if (std::string(end).find("kB") != std::string::npos)
            n *= 1024;
        values[line.substr(0, colon)] = n;
    }
    return values;
}

void AppendSpaceLine(CStringW& sText, const char16_t* label, const CStringW& sPath) {
    ULONGLONG avail = 0, free = 0, total = 0;
    DWORD eErr = 0;
    CStringW sErr;
    const CStringW shown = sPath.Left(20);
    if (NerGetDiskFreeSpace(sPath, avail, free, total, eErr, sErr))
        sText.AppendFormat(u"%s %s: avail=%s free=%s total=%s\r\n", label, shown,
                           NerFormatInt64(static_cast<int64_t>(avail)),
                           NerFormatInt64(static_cast<int64_t>(free)),
                           NerFormatInt64(static_cast<int64_t>(total)));
    else
        sText.AppendFormat(u"%s %s: free space error=%s\r\n", label, shown, sErr);
}

// The volumes that hold files: pseudo file systems report no blocks and are left out.
void AppendVolumes(CStringW& sText, const std::string& mountInfo) {
    std::vector<NerMountEntry> mounts;
    NerParseMountInfo(mountInfo, mounts);
    for (const NerMountEntry& m : mounts) {
        struct statvfs st {};
        if (::statvfs(m.mountPoint.c_str(), &st) != 0 || st.f_blocks == 0)
            continue;
        const unsigned long long unit = st.f_frsize ? st.f_frsize : st.f_bsize;
        sText.AppendFormat(u"Volume %s (%s): avail=%s free=%s total=%s\r\n", FromNative(m.mountPoint),
                           FromNative(m.fsType), NerFormatInt64(static_cast<int64_t>(st.f_bavail * unit)),
                           NerFormatInt64(static_cast<int64_t>(st.f_bfree * unit)),
                           NerFormatInt64(static_cast<int64_t>(st.f_blocks * unit)));
    }
}

void AppendMemory(CStringW& sText, const std::string& meminfo) {
    auto v = ParseMeminfo(meminfo);
    const unsigned long long total = v["MemTotal"];
    const unsigned long long avail = v.count("MemAvailable") ? v["MemAvailable"] : v["MemFree"];
    const int load = total ? static_cast<int>((total - (avail < total ? avail : total)) * 100 / total) : 0;
    auto n = [](unsigned long long x) { return NerFormatInt64(static_cast<int64_t>(x)); };
    sText.AppendFormat(u"Memory is in use: %d percent.\r\n", load);
    sText.AppendFormat(u"Physical memory: %s free out of %s total bytes.\r\n", n(avail), n(total));
    sText.AppendFormat(u"Paging file: %s free out of %s total bytes.\r\n", n(v["SwapFree"]),
                       n(v["SwapTotal"]));
    // The commit limit is what the kernel lets processes promise themselves.
    const unsigned long long limit = v["CommitLimit"];
    const unsigned long long committed = v["Committed_AS"];
    sText.AppendFormat(u"Virtual memory: %s free out of %s total bytes.\r\n",
                       n(limit > committed ? limit - committed : 0), n(limit));
}

void AddFile(INerDiagnosticProgress* pProgress, NerZipHandle* pZip, bool bCounting, const CStringW& sPath) {
    if (bCounting) {
        ++g_nDiagFileCount;
        return;
    }
    ++g_nDiagAddedCount;
    const int percent = g_nDiagFileCount > 0 ? g_nDiagAddedCount * 100 / g_nDiagFileCount : 100;
    CStringW step;
    step.Format(u"%02d%%: %s", percent, sPath);
    Show(pProgress, step);
    NerZipAddFile(pZip, NerDiagnosticEntryName(sPath), sPath);
}

} // namespace

void NerAddDiagnosticPath(const CStringW& sPath) {
    CStringW path = sPath;
    NerToPortablePath(path, true);
    for (int i = 0; i < g_nDiagPaths; ++i)
        if (g_diagPaths[i].CompareNoCase(path) == 0)
            return;
    if (g_nDiagPaths >= kNerDiagnosticPathSlots)
        return;
    g_diagPaths[g_nDiagPaths++] = path.Left(kNerDiagnosticPathMax);
}

int NerDiagnosticPathCount() {
    return g_nDiagPaths;
}

CStringW NerDiagnosticPath(int i) {
    return i >= 0 && i < g_nDiagPaths ? g_diagPaths[i] : CStringW();
}

void NerClearDiagnosticPathsForTests() {
    for (int i = 0; i < g_nDiagPaths; ++i)
        g_diagPaths[i].Empty();
    g_nDiagPaths = 0;
}

void NerSetDiagnosticAppInfo(const CStringW& sText) {
    g_sDiagAppInfo = sText;
}

void NerAppendSystemInfo(CStringW& sText) {
    NerAppendSystemInfoFrom(sText, CStringW());
}

void NerAppendSystemInfoFrom(CStringW& sText, const CStringW& sRoot) {
    const CStringA nativeRoot = NerPathToNative(sRoot);
    const std::string root(nativeRoot.GetString(), static_cast<size_t>(nativeRoot.GetLength()));
    sText += u"--- System Info ---\r\n";
    NerKernelInfo kernel;
    int err = 0;
    if (NerReadKernelInfo(kernel, err))
        sText.AppendFormat(u"Kernel: %s %s %s %s\r\n", FromNative(kernel.sSysName),
                           FromNative(kernel.sRelease), FromNative(kernel.sVersion),
                           FromNative(kernel.sMachine));
    NerOsRelease rel;
    NerParseOsRelease(ReadSmallFile(root + "/etc/os-release"), rel);
    sText.AppendFormat(u"Distribution: %s\r\n", FromNative(NerOsDisplayName(rel, "unknown")));

    sText += u"--- System Disk Info ---\r\n";
    AppendSpaceLine(sText, u"Disk of", g_sProgramFolder.IsEmpty() ? CStringW(u"/") : g_sProgramFolder);
    AppendVolumes(sText, ReadSmallFile(root + "/proc/self/mountinfo"));

    sText += u"--- Memory Info ---\r\n";
    AppendMemory(sText, ReadSmallFile(root + "/proc/meminfo"));
}

void NerAppendProcessesInfo(CStringW& sText) {
    sText += u"--- Processes Info ---\r\n";
    DWORD high = 0, low = 0;
    NerGetModuleVersion(nullptr, high, low);
    sText.AppendFormat(u"Our Module: Path=%s Ver=%d.%d.%d.%d\r\n", g_sProgramPath,
                       static_cast<int>(high >> 16), static_cast<int>(high & 0xFFFF),
                       static_cast<int>(low >> 16), static_cast<int>(low & 0xFFFF));
    CStringW list;
    PlGetProcessAndModuleList(list, true, true, u"\r\n");
    sText += list;
}

CStringW NerDiagnosticEntryName(const CStringW& sPath) {
    CStringW name = sPath;
    name.Replace(u"://", u"-");
    name.Replace(u":", u"-");
    name.Replace(u"/", u"-");
    name.Replace(u"\\", u"-");
    name.Replace(u"--", u"-");
    return name;
}

bool NerIsDiagnosticLogFile(const CStringW& sName) {
    CStringW base;
    NerGetFileName(base, sName);
    return base.GetLength() > 4 && base.Right(4).CompareNoCase(u".log") == 0;
}

void NerAddDiagnosticFiles(INerDiagnosticProgress* pProgress, NerZipHandle* pZip, bool bCounting) {
    NerAddDiagnosticFilesAt(pProgress, pZip, bCounting, static_cast<int64_t>(std::time(nullptr)));
}

void NerAddDiagnosticFilesAt(INerDiagnosticProgress* pProgress, NerZipHandle* pZip, bool bCounting,
                             int64_t now) {
    if (bCounting)
        g_nDiagFileCount = 0;
    g_nDiagAddedCount = 0;
    for (int i = 0; i < g_nDiagPaths; ++i) {
        const CStringW& path = g_diagPaths[i];
        NerFileInfo info;
        DWORD eErr = 0;
        CStringW sErr;
        if (!NerGetFileInfo(path, info, eErr, sErr))
            continue;
        if (!info.m_bFolder && !info.m_bLink) {
            if (NerIsDiagnosticLogFile(path))
                AddFile(pProgress, pZip, bCounting, path);
            continue;
        }
        CNerList<CStringW> names;
        if (!NerReadFolderEx(path, u"*.*", true, false, false, names, eErr, sErr))
            continue;
        for (POSITION pos = names.GetHeadPosition(); pos != nullptr;) {
            const CStringW& name = names.GetNext(pos);
            if (!NerIsDiagnosticLogFile(name))
                continue;
            CStringW file = path;
            if (file.IsEmpty() || file[file.GetLength() - 1] != u'/')
                file += u'/';
            file += name;
            NerFileInfo one;
            if (!NerGetFileInfo(file, one, eErr, sErr) || !one.m_bFile)
                continue;
            if (static_cast<int64_t>(one.m_nModTime) < now - kNerDiagnosticMaxAge)
                continue;
            AddFile(pProgress, pZip, bCounting, file);
        }
    }
}

int NerDiagnosticFileCount() {
    return g_nDiagFileCount;
}

int NerDiagnosticAddedCount() {
    return g_nDiagAddedCount;
}

bool NerCreateDiagnosticZip(INerDiagnosticProgress* pProgress, const CStringW& sZipPath,
                            const CStringW& sFilePath, const CStringW& sEntryName, CStringW& sErr) {
    Show(pProgress, u"---creating zip file---");
    NerZipHandle* zip = NerZipCreate(sZipPath);
    if (zip == nullptr) {
        sErr = CStringW(u"cannot open ZIP file ") + sZipPath;
        return false;
    }
    CStringW info = g_sDiagAppInfo;
    NerAppendSystemInfo(info);
    NerAppendProcessesInfo(info);
    CStringA text;
    text = info.GetString(); // each character above U+00FF becomes "?"
    text.Replace("\r\n", "\n");
    text.Replace("\n", "\r\n");
    Show(pProgress, u"_sysinfo.txt");
    NerZipAddMemory(zip, u"_sysinfo.txt", text.GetString(), static_cast<DWORD>(text.GetLength()));
    if (!sFilePath.IsEmpty()) {
        Show(pProgress, CStringW(u"Adding file:\n") + sFilePath);
        NerZipAddFile(zip, sEntryName, sFilePath);
    }
    // The current log file is then complete on disk; the log reopens it with its next line.
    NerMainLog().CloseFile(true);
    NerAddDiagnosticFiles(pProgress, zip, true);
    NerAddDiagnosticFiles(pProgress, zip, false);
    Show(pProgress, u"---closing zip file---");
    NerZipClose(zip);
    return true;
}

} // namespace NER
