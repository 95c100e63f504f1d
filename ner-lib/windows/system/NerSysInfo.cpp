#include "windows/system/NerSysInfo.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "windows/system/NerFile.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-sysver.h"
#include "platform/osfacts.h"

namespace NER {

OSVERSIONINFOEXW g_osVersionInfo{};
CStringW g_sOsName;
CStringW g_sOsDetails;
bool g_bIsProcessElevated = false;
bool g_bElevated = false;
int g_nIeVersion[4] = {0, 0, 0, 0};
CStringW g_sIeVersion;
CStringW g_sUserLanguage;
CStringW g_sProgramPath;
CStringW g_sProgramFileName;
CStringW g_sProgramFolder;
CStringW g_sProgramFolderWin;
CStringW g_sProgramFolderSlash;
bool g_bPortableApp = false;

namespace {

CStringW FromUtf8(const std::string& s) {
    return NerPathFromNative(s.c_str(), static_cast<int>(s.size()));
}

void FillVersionRecord(const NerKernelInfo& kernel, OSVERSIONINFOEXW& rec) {
    std::memset(&rec, 0, sizeof rec);
    rec.dwOSVersionInfoSize = sizeof rec;
    rec.dwMajorVersion = static_cast<DWORD>(kernel.nMajor);
    rec.dwMinorVersion = static_cast<DWORD>(kernel.nMinor);
    rec.dwBuildNumber = static_cast<DWORD>(kernel.nPatch);
    rec.dwPlatformId = kNerPlatformLinux;
    rec.wProductType = VER_NT_WORKSTATION;
    // The kernel's release text stands where Windows names its service pack.
    CStringW release = FromUtf8(kernel.sRelease);
    const int n = release.GetLength() < 127 ? release.GetLength() : 127;
    for (int i = 0; i < n; ++i)
        rec.szCSDVersion[i] = release[i];
}

} // namespace

bool NerInitSystemInfo(CStringW& sErr) {
    NerKernelInfo kernel;
    int err = 0;
    if (!NerReadKernelInfo(kernel, err)) {
        sErr = u"cannot determine OS version";
        return false;
    }
    FillVersionRecord(kernel, g_osVersionInfo);

    NerOsRelease rel;
    NerReadOsRelease(rel);
    CStringW name = FromUtf8(NerOsDisplayName(rel, kernel.sSysName + " " + kernel.sRelease));
    g_sOsDetails.Format(u"OS %d.%d.%d type=%d cd=%s", static_cast<int>(g_osVersionInfo.dwMajorVersion),
                        static_cast<int>(g_osVersionInfo.dwMinorVersion),
                        static_cast<int>(g_osVersionInfo.dwBuildNumber & 0xFFFF),
                        static_cast<int>(g_osVersionInfo.wProductType),
                        CStringW(g_osVersionInfo.szCSDVersion));
    if (NerIsWow64()) {
        g_bWow64 = true;
        name += u", Wow32on64";
    }
    g_sOsName = name;

    g_bInteractiveStation = NerProcessHasDisplay();
    g_bIsProcessElevated = NerIsEffectiveRoot();
    g_bElevated = g_bIsProcessElevated;

    // No Internet Explorer on Linux: the version stays not present.
    for (int& part : g_nIeVersion)
        part = 0;
    g_sIeVersion.Empty();

    g_sUserLanguage = FromUtf8(NerUserLanguage());

    CStringW path;
    if (!NerGetProgramPath(path, sErr))
        return false;
    g_sProgramPath = path;
    NerGetFileName(g_sProgramFileName, path);
    g_sProgramFileName.MakeLower();
    NerGetParentPath(g_sProgramFolder, path);
    g_sProgramFolderWin = NerToWindowsPathCopy(g_sProgramFolder);
    g_sProgramFolderSlash = g_sProgramFolder;
    NerAddTrailingSlash(g_sProgramFolderSlash);
    return true;
}

bool NerIsWindowsServer() {
    const OSVERSIONINFOEXW& v = g_osVersionInfo;
    if (v.wSuiteMask & VER_SUITE_WH_SERVER)
        return false;
    if (v.dwMajorVersion == 5 && v.dwMinorVersion == 2) {
        // Linux has no "Server 2003 R2" metric to ask.
        if (v.wSuiteMask == VER_SUITE_STORAGE_SERVER)
            return true;
        return v.wProductType != VER_NT_WORKSTATION;
    }
    return v.wProductType != VER_NT_WORKSTATION;
}

bool NerIsPortableProfile() {
    return g_bPortableApp;
}

void NerSplitCommandLine(NerCmdLineArgs& args, const char16_t* szLine) {
    NerSplitCommandLine(args.m_args, szLine);
}

void NerSplitCommandLine(CNerArray<CStringW>& args, const char16_t* szLine) {
    args.RemoveAll();
    if (!szLine)
        return;
    const CStringW line(szLine);
    const int n = line.GetLength();
    bool inArg = false;
    bool quoted = false;
    int pending = 0;
    CStringW cur;
    auto finish = [&]() {
        cur += CStringW(u'\\', pending);
        pending = 0;
        cur.Trim();
        args.Add(cur);
        cur.Empty();
        inArg = false;
        quoted = false;
    };
    for (int i = 0; i < n; ++i) {
        const char16_t c = line[i];
        if (!inArg) {
            if (c == u' ')
                continue;
            inArg = true;
            if (c == u'"')
                quoted = true;
            else if (c == u'\\')
                pending = 1;
            else
                cur += c;
            continue;
        }
        if (c == u' ' && !quoted) {
            finish();
        } else if (c == u'"') {
            cur += CStringW(u'\\', pending / 2);
            const bool escaped = pending % 2 == 1;
            pending = 0;
            if (escaped) {
                cur += u'"';
            } else if (!quoted) {
                quoted = true;
            } else if (i + 1 < n && line[i + 1] == u'"') {
                cur += u'"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == u'\\') {
            ++pending;
        } else {
            cur += CStringW(u'\\', pending);
            pending = 0;
            cur += c;
        }
    }
    if (inArg)
        finish();
}

CNerByteBuffer::CNerByteBuffer(size_t nSize, int nMinCapacity) {
    m_nSize = nSize;
    m_nMinCapacity = nMinCapacity > 0 ? static_cast<size_t>(nMinCapacity) : 0;
    m_nCapacity = m_nMinCapacity > nSize ? m_nMinCapacity : nSize;
    m_pData = static_cast<BYTE*>(std::calloc(m_nCapacity ? m_nCapacity : 1, 1));
    if (!m_pData) {
        m_nSize = 0;
        m_nCapacity = 0;
    }
}

CNerByteBuffer::~CNerByteBuffer() {
    std::free(m_pData);
}

void CNerHeapPtr::Release() {
    if (m_pData) {
        std::free(m_pData);
        m_pData = nullptr;
    }
}

CNerRawBuffer::CNerRawBuffer(size_t nSize, size_t nExtra) {
    if (nExtra > SIZE_MAX - nSize)
        return;
    void* p = std::malloc(nSize + nExtra ? nSize + nExtra : 1);
    if (!p)
        return;
    m_mem.Attach(p);
    m_nSize = nSize;
}

} // namespace NER
