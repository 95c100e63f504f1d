#include "windows/system/ProcessesInfo.h"

#include <exception>
#include <string>
#include <vector>

#include "windows/system/NerFile.h"
#include "portable/system/ner-memtrace.h"
#include "portable/system/ner-path.h"
#include "platform/procinfo.h"

namespace NER {

namespace {

CStringW FromNative(const std::string& s) {
    return NerPathFromNative(s.c_str(), static_cast<int>(s.size()));
}

std::string ToNative(const CStringW& s) {
    CStringA bytes = NerPathToNative(s);
    return std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
}

CStringW Entry(const CStringW& name, const CStringW& filePath, bool bVersions, bool bReplaceSpaces) {
    CStringW entry = name.IsEmpty() ? CStringW(u"-unknown-") : name;
    if (bReplaceSpaces)
        entry.ReplaceChar(u' ', u'^');
    DWORD high = 0;
    DWORD low = 0;
    if (bVersions && !filePath.IsEmpty() && NerGetFileVersion(filePath, high, low))
        entry.AppendFormat(u":%d.%d.%d.%d", static_cast<int>(high >> 16), static_cast<int>(high & 0xFFFF),
                           static_cast<int>(low >> 16), static_cast<int>(low & 0xFFFF));
    return entry;
}

CStringW ListProcesses(const std::string& root, bool bVersions, bool bReplaceSpaces, const CStringW& sep) {
    std::vector<NerProcessEntry> procs;
    int err = 0;
    if (!NerListProcesses(root, procs, err))
        return u"(no process snapshot)";
    CStringW list;
    bool first = true;
    for (const NerProcessEntry& p : procs) {
        if (p.bKernelThread)
            continue;
        if (!first)
            list += sep;
        first = false;
        list += Entry(FromNative(p.sName), FromNative(p.sExePath), bVersions, bReplaceSpaces);
    }
    list.MakeLower();
    return list;
}

CStringW ListModules(const std::string& root, bool bVersions, bool bReplaceSpaces, const CStringW& sep) {
    std::vector<std::string> files;
    int err = 0;
    if (!NerListMappedFiles(root + "/self/maps", files, err))
        return u"(no modules snapshot)";
    CStringW list;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0)
            list += sep;
        CStringW path = FromNative(files[i]);
        CStringW name;
        NerGetFileName(name, path);
        list += Entry(name, path, bVersions, bReplaceSpaces);
    }
    list.MakeLower();
    return list;
}

} // namespace

void PlGetProcessAndModuleListIn(const CStringW& sProcRoot, CStringW& sOut, bool bVersions,
                                 bool bReplaceSpaces, const char16_t* szSeparator) {
    try {
        const CStringW sep = szSeparator ? CStringW(szSeparator) : CStringW(u"\n");
        const std::string root = ToNative(sProcRoot);
        if (!NerProcRootUsable(root)) {
            sOut = u"PlGetProcessAndModuleList: cannot init process info!!!\r\n";
            return;
        }
        const CStringW processes = ListProcesses(root, bVersions, bReplaceSpaces, sep);
        const CStringW modules = ListModules(root, bVersions, bReplaceSpaces, sep);
        CStringW out;
        out += u"*Modules*:";
        out += sep;
        out += modules;
        out += sep;
        out += u"*Processes*:";
        out += sep;
        out += processes;
        out += sep;
        sOut = out;
    } catch (...) {
        // Allocation failures inside the standard containers end here; the report still gets
        // a text.
        NerMemTrace(u"!EX GPML\n");
        sOut = u"PlGetProcessAndModuleList: coredump!!!\r\n";
    }
}

void PlGetProcessAndModuleList(CStringW& sOut, bool bVersions, bool bReplaceSpaces,
                               const char16_t* szSeparator) {
    PlGetProcessAndModuleListIn(FromNative(NerSystemProcRoot()), sOut, bVersions, bReplaceSpaces,
                                szSeparator);
}

} // namespace NER
