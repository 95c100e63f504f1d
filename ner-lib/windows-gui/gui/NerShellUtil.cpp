#include "windows-gui/gui/NerShellUtil.h"

#include <string>
#include <vector>

#include "windows-gui/atl/atl-dlgs.h"
#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/shell/peer-windows.h"
#include "platform/spawn.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-sysver.h"
#include "portable/system/ner-textconv.h"
#include "windows/system/NerDefaultBrowser.h"

namespace NER {

namespace {

constexpr const char16_t* kDialogClass = u"#32770";

CStringW ShellPath(const CStringW& path) {
    CStringW p = path;
    NerToPortablePathNoCheck(p);
    if (p.IsEmpty())
        p = u"/";
    return p;
}

struct MarkerSearch {
    const CStringW* marker;
    HWND found;
};

BOOL CALLBACK_RememberMarked(HWND window, LPARAM lp) {
    auto* search = reinterpret_cast<MarkerSearch*>(lp);
    if (IsWindow(window) && NerIsDialogWithMarker(window, *search->marker))
        search->found = window;
    return TRUE;
}

bool PeerWindowHasMarker(const gui::NerPeerWindowInfo& info, const CStringW& marker) {
    return info.className == kDialogClass && info.hasControl &&
           info.controlText == std::u16string(marker.GetString(), static_cast<size_t>(marker.GetLength()));
}

} // namespace

HIMAGELIST NerGetSystemImageList(bool large) {
    // The root is Linux's one drive; the system image list is the same for every path.
    SHFILEINFOW info{};
    const UINT flags = SHGFI_SYSICONINDEX | SHGFI_OPENICON | (large ? 0 : SHGFI_SMALLICON);
    auto list = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(u"/", 0, &info, sizeof info, flags));
    if (list == nullptr)
        NerAssertReport(__FILE__, __LINE__, 0, u"hSys", 0);
    return list;
}

bool NerGetShellFileInfo(const CStringW& path, DWORD fileAttributes, UINT flags, SHFILEINFOW& info) {
    const CStringW p = ShellPath(path);
    info = SHFILEINFOW{};
    return SHGetFileInfoW(p.GetString(), fileAttributes, &info, sizeof info, flags) != 0;
}

int NerGetFileIconIndex(const CStringW& path, DWORD fileAttributes, UINT flags, bool parseFallback) {
    int index = -1;
    SHFILEINFOW info{};
    if (NerGetShellFileInfo(path, fileAttributes, flags, info))
        index = info.iIcon;
    if (index == -1 && parseFallback) {
        const CStringW p = ShellPath(path);
        PIDLIST_ABSOLUTE pidl = NerPathToIDList(p.GetString());
        if (pidl != nullptr) {
            SHFILEINFOW byList{};
            const UINT listFlags =
                SHGFI_PIDL | SHGFI_SYSICONINDEX | (flags & (SHGFI_SMALLICON | SHGFI_OPENICON));
            if (SHGetFileInfoW(reinterpret_cast<LPCWSTR>(pidl), 0, &byList, sizeof byList, listFlags) != 0)
                index = byList.iIcon;
            ILFree(pidl);
        }
    }
    return index;
}

bool NerIsDialogWithMarker(HWND window, const CStringW& marker) {
    if (!IsWindow(window))
        return false;
    if (gui::NerGuiIsPeerWindow(window)) {
        std::vector<gui::NerPeerWindowInfo> windows;
        if (!gui::NerGuiEnumPeerWindows(kNerDialogMarkerId, windows))
            return false;
        for (const auto& info : windows)
            if (info.hwnd == window)
                return PeerWindowHasMarker(info, marker);
        return false;
    }
    char16_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (std::u16string(className) != kDialogClass)
        return false;
    HWND control = GetDlgItem(window, kNerDialogMarkerId);
    if (control == nullptr)
        return false;
    const int length = GetWindowTextLengthW(control);
    CStringW text;
    if (length > 0) {
        char16_t* buffer = text.GetBuffer(length + 1);
        const int got = GetWindowTextW(control, buffer, length + 1);
        text.ReleaseBuffer(got);
    }
    return text == marker;
}

HWND NerFindDialogByMarker(const CStringW& marker) {
    MarkerSearch search{&marker, nullptr};
    EnumWindows(&CALLBACK_RememberMarked, reinterpret_cast<LPARAM>(&search));
    // The user's other programs come after this one's windows, in the order they answer.
    std::vector<gui::NerPeerWindowInfo> windows;
    if (gui::NerGuiEnumPeerWindows(kNerDialogMarkerId, windows))
        for (const auto& info : windows)
            if (PeerWindowHasMarker(info, marker) && IsWindow(info.hwnd))
                search.found = info.hwnd;
    return search.found;
}

bool NerIsFileAvailableOffline(const CStringW& path, bool& available, CStringW& sErr) {
    available = false;
    DWORD status = 0;
    const HRESULT hr = SHIsFileAvailableOffline(path.IsEmpty() ? nullptr : path.GetString(), &status);
    if (hr == S_OK) {
        available = true;
        return true;
    }
    if (hr == E_FAIL)
        return true; // not an offline file
    sErr.Format(u"Cannot get offline status of file: %s",
                NerGetWin32ErrorText(static_cast<DWORD>(hr)).GetString());
    return false;
}

bool NerGetHtmlProgId(CStringW& progId) {
    if (!NerIsVistaOrLater())
        return false;
    const std::string name = NerDefaultBrowserDesktopId();
    progId = NerUtf8ToWide(CStringA(name.c_str()));
    return !progId.IsEmpty();
}

bool NerGetDefaultBrowserExe(CStringW& exePath, int* verbIndex) {
    exePath.Empty();
    if (verbIndex != nullptr)
        *verbIndex = 0;
    const std::vector<std::string> command = NerDefaultBrowserCommand(std::string());
    std::string program;
    if (command.empty() || command[0].empty() || !NerFindProgram(command[0], program))
        return false;
    exePath = NerUtf8ToWide(CStringA(program.c_str()));
    return true;
}

bool NerGetExeFromCommandLine(CStringW commandLine, CStringW& exePath, CStringW& sErr) {
    exePath.Empty();
    if (commandLine.IsEmpty()) {
        sErr = u"command line is empty";
        return false;
    }
    commandLine.TrimLeft();
    const int at = NerFindEx(commandLine, u".exe", 0, false, false);
    if (at < 0) {
        sErr = u"no .exe in command line";
        return false;
    }
    const int start = commandLine[0] == u'"' ? 1 : 0;
    CStringW exe;
    NerFromWindowsPath(exe, commandLine.Mid(start, at + 4 - start));
    if (!NerIsFile(exe)) {
        sErr.Format(u"executable %s not found", exe.GetString());
        return false;
    }
    exePath = exe;
    return true;
}

CStringW NerCompactPath(const CStringW& path, int maxLength) {
    static constexpr int kEllipsis = 3;
    const int room = maxLength - 1;
    const int length = path.GetLength();
    if (length == 0 || room < kEllipsis + 1 || length <= room)
        return path;
    int slash = -1;
    for (int i = length - 1; i >= 0 && slash < 0; --i)
        if (path[i] == u'/' || path[i] == u'\\')
            slash = i;
    const CStringW last = slash >= 0 ? path.Mid(slash) : path; // with its separator
    if (slash >= 0 && last.GetLength() + kEllipsis <= room)
        return path.Left(room - kEllipsis - last.GetLength()) + u"..." + last;
    const CStringW name = slash >= 0 ? path.Mid(slash + 1) : path;
    if (slash >= 0 && name.GetLength() + kEllipsis <= room)
        return u"..." + name;
    return name.Left(room - kEllipsis) + u"...";
}

bool NerFileOpenDialog(bool open, const CStringW& defaultExt, const CStringW& fileName, DWORD flags,
                       const CStringW& filter, CStringW initialFolder, HWND owner, CStringW& path) {
    // The filter's pairs are separated by zeros inside the string; two more end the list.
    std::u16string filterText(filter.GetString(), static_cast<size_t>(filter.GetLength()));
    filterText.append(2, u'\0');
    CFileDialog dialog(open, defaultExt.IsEmpty() ? nullptr : defaultExt.GetString(),
                       fileName.IsEmpty() ? nullptr : fileName.GetString(), flags,
                       filter.IsEmpty() ? nullptr : filterText.c_str(), owner);
    if (!initialFolder.IsEmpty()) {
        NerToPortablePathNoCheck(initialFolder);
        dialog.m_ofn.lpstrInitialDir = initialFolder.GetString();
    }
    NerMainLog().Printf(u"NerFileOpenDialog: DefExt=%s sInitialDir=%s\n", defaultExt.GetString(),
                        initialFolder.GetString());
    if (dialog.DoModal(GetActiveWindow()) != IDOK)
        return false;
    CStringW chosen(dialog.m_szFileName);
    NerToPortablePathNoCheck(chosen);
    path = chosen;
    NerMainLog().Printf(u"NerFileOpenDialog: sFilePath=%s\n", path.GetString());
    return true;
}

bool NerFileOpenDialogMulti(DWORD flags, CStringW initialFolder, HWND owner, std::vector<CStringW>& paths) {
    CFileDialog dialog(true, nullptr, nullptr, flags | OFN_ALLOWMULTISELECT | OFN_EXPLORER, nullptr, owner);
    // The folder and every name, each ended by a zero, and one more zero.
    std::vector<WCHAR> buffer(64 * 1024, 0);
    dialog.m_ofn.lpstrFile = buffer.data();
    dialog.m_ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    if (!initialFolder.IsEmpty()) {
        NerToPortablePathNoCheck(initialFolder);
        dialog.m_ofn.lpstrInitialDir = initialFolder.GetString();
    }
    NerMainLog().Printf(u"NerFileOpenDialogMulti: sInitialDir=%s\n", initialFolder.GetString());
    if (dialog.DoModal(GetActiveWindow()) != IDOK)
        return false;
    std::vector<CStringW> parts;
    for (const WCHAR* p = buffer.data(); *p != 0 && p < buffer.data() + buffer.size();) {
        const CStringW part(p);
        parts.push_back(part);
        p += part.GetLength() + 1;
    }
    if (parts.empty())
        return false;
    std::vector<CStringW> chosen;
    if (parts.size() == 1) {
        chosen.push_back(parts[0]);
    } else {
        CStringW folder = parts[0];
        if (!folder.EndsWith(u"/"))
            folder += u"/";
        for (size_t i = 1; i < parts.size(); ++i)
            chosen.push_back(folder + parts[i]);
    }
    for (CStringW& c : chosen) {
        NerToPortablePathNoCheck(c);
        NerMainLog().Printf(u"NerFileOpenDialogMulti: sFilePath=%s\n", c.GetString());
    }
    paths = std::move(chosen);
    return true;
}

bool NerFolderOpenDialog(const CStringW& title, UINT flags, CStringW initialFolder, HWND owner,
                         CStringW& folder) {
    CFolderDialog dialog(owner, title.IsEmpty() ? nullptr : title.GetString(), flags);
    if (!initialFolder.IsEmpty()) {
        NerToPortablePathNoCheck(initialFolder);
        dialog.SetInitialFolder(initialFolder.GetString(), false);
    }
    NerMainLog().Printf(u"NerFolderOpenDialog: sInitialDir=%s\n", initialFolder.GetString());
    if (dialog.DoModal(owner != nullptr ? owner : GetActiveWindow()) != IDOK)
        return false;
    CStringW chosen(dialog.GetFolderPath());
    NerToPortablePathNoCheck(chosen);
    folder = chosen;
    NerMainLog().Printf(u"NerFolderOpenDialog: sFolder=%s\n", folder.GetString());
    return true;
}

} // namespace NER
