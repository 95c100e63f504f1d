// Short-name test, the program's own file, file versions and the special folders.
#include "windows/system/NerFile.h"

#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"

namespace NER {

// --- path forms -------------------------------------------------------------------------------

bool NerHasShortNameComponent(const CStringW& sPath) {
    // The bound is inclusive so that an empty path, or the empty text after a trailing "/", still
    // gets one pass; such a component has length 0 and never matches.
    int start = 0;
    while (start <= sPath.GetLength()) {
        int slash = sPath.FindChar(u'/', start);
        int end = slash < 0 ? sPath.GetLength() : slash;
        CStringW component = sPath.Mid(start, end - start);
        int dot = component.ReverseFind(u'.');
        // Only the last extension is cut: "PROGRA~1.TXT" is tested as "PROGRA~1" and matches,
        // while "ab~1.tar.gz" is tested as "ab~1.tar" and does not.
        if (dot >= 0)
            component = component.Left(dot);
        int n = component.GetLength();
        // The length test keeps the index from going below 0. Just one character may follow the
        // "~": "a~1" matches, "a~10" does not.
        if (n >= 2 && component[n - 2] == u'~')
            return true;
        if (slash < 0)
            break;
        start = slash + 1;
    }
    return false;
}

// --- program and system folders ---------------------------------------------------------------

bool NerGetModulePath(HANDLE hModule, CStringW& sPath, CStringW& sErr) {
    // Stays empty for a null handle and for a module whose link map has no name, which is how the
    // loader lists the main program; both cases then take the /proc branch.
    std::string file;
    if (hModule) {
        struct link_map* map = nullptr;
        if (::dlinfo(hModule, RTLD_DI_LINKMAP, &map) != 0 || !map) {
            NerSetLastError(ERROR_INVALID_HANDLE);
            sErr = NerGetLastErrorText();
            NerAssertReport("NerFile", 1411, 0, u"FALSE", 1);
            return false;
        }
        if (map->l_name)
            file = map->l_name;
    }
    if (file.empty()) {
        // The program itself: its link in /proc, read into a buffer that grows as needed.
        std::vector<char> buffer(1024);
        for (;;) {
            ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0) {
                NerSetLastErrno(errno, NerErrnoObject::File);
                sErr = NerGetLastErrorText();
                NerAssertReport("NerFile", 1411, 0, u"FALSE", 1);
                return false;
            }
            // readlink neither ends the text with a zero nor reports a cut, so only a result
            // shorter than the buffer is known to be whole. A link of exactly 1024 bytes is read
            // again with 2048.
            if (static_cast<size_t>(n) < buffer.size()) {
                file.assign(buffer.data(), static_cast<size_t>(n));
                break;
            }
            buffer.resize(buffer.size() * 2);
        }
    }
    // Reached only with a file name in hand; the error returns above leave sPath as the caller
    // passed it.
    NerGetLongPathName(sPath, NerPathFromNative(file.data(), static_cast<int>(file.size())));
    return true;
}

bool NerGetProgramPath(CStringW& sPath, CStringW& sErr) {
    return NerGetModulePath(nullptr, sPath, sErr);
}

bool NerGetModuleVersion(HANDLE hModule, DWORD& nVersionHigh, DWORD& nVersionLow) {
    // The outputs are zeroed although the call fails, so a caller that ignores the result reads
    // version 0.0 and not leftover values.
    nVersionHigh = 0;
    nVersionLow = 0;
    NerSetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool NerGetFileVersionInfo(const CStringW& sPath, VS_FIXEDFILEINFO& info) {
    info = VS_FIXEDFILEINFO{};
    struct stat st {};
    // The file is looked up first so that a missing or unreachable one reports its own error; only
    // a file that exists gets ERROR_NOT_SUPPORTED.
    if (::stat(NerPathToNative(sPath).GetString(), &st) != 0) {
        NerSetLastErrno(errno, NerErrnoObject::File);
        return false;
    }
    // Linux program files carry no version resource.
    NerSetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool NerGetFileVersion(const CStringW& sPath, DWORD& nVersionHigh, DWORD& nVersionLow) {
    nVersionHigh = 0;
    nVersionLow = 0;
    VS_FIXEDFILEINFO info;
    // The last error set by NerGetFileVersionInfo is left in place for the caller, and both
    // version halves are still 0.
    if (!NerGetFileVersionInfo(sPath, info))
        return false;
    nVersionHigh = info.dwFileVersionMS;
    nVersionLow = info.dwFileVersionLS;
    return true;
}

void NerGetWindowsFolder(CStringW& sPath) {
    sPath = NerPathFromNative(kNerOsFolder);
}

bool NerGetSpecialFolder(int nFolder, CStringW& sPath, CStringW& sErr) {
    std::string path, err;
    if (!NerXdgSpecialFolder(nFolder, path, err)) {
        // The path is emptied on failure because NerGetSpecialFolderPath returns it without
        // looking at the result.
        sPath.Empty();
        sErr = u"NerGetSpecialFolder: " + NerUtf8ToWide(err.c_str());
        return false;
    }
    sPath = NerPathFromNative(path.c_str());
    return true;
}

CStringW NerGetSpecialFolderPath(int nFolder) {
    CStringW path, err;
    // The result and the error text are dropped here: an empty return value is the caller's only
    // sign of failure.
    NerGetSpecialFolder(nFolder, path, err);
    return path;
}

} // namespace NER
