// WTL's common dialogs over the layer's: CFileDialog over GetOpenFileNameW and
// GetSaveFileNameW, CFolderDialog over SHBrowseForFolderW and SHGetPathFromIDListW. Paths are
// "/" paths. A class derived from CFolderDialogImpl may answer OnInitialized and OnSelChanged
// (called by the browser's callback, with the dialog's window in m_hWnd).
//
// Threads: a UI thread.
#pragma once

#include <algorithm>
#include <cstring>

#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/api/win-shell-files.h"
#include "windows-gui/atl/atl-window.h"

namespace WTL {

// Wraps the file and folder choosers so that a caller constructs an object, runs DoModal and reads
// the choice from member buffers. The constructors point the system structures at buffers inside
// the same object, so it has to stay at one address from construction until DoModal returns. The
// folder side also sends its own address through the browser to a static callback, which turns it
// back into the object and calls the derived class's handlers without virtual functions.
template <class T>
class CFileDialogImpl {
public:
    OPENFILENAMEW m_ofn{};
    BOOL m_bOpenFileDialog;
    WCHAR m_szFileTitle[64] = {};
    WCHAR m_szFileName[MAX_PATH] = {};

    // lpszDefExt and lpszFilter are kept as bare pointers, so their text must last until DoModal
    // returns; the file name is copied.
    explicit CFileDialogImpl(BOOL bOpenFileDialog, LPCWSTR lpszDefExt = nullptr, LPCWSTR lpszFileName = nullptr,
                             DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR lpszFilter = nullptr,
                             HWND hWndParent = nullptr)
        : m_bOpenFileDialog(bOpenFileDialog) {
        m_ofn.lStructSize = sizeof m_ofn;
        m_ofn.lpstrFile = m_szFileName;
        m_ofn.nMaxFile = MAX_PATH;
        m_ofn.lpstrDefExt = lpszDefExt;
        m_ofn.lpstrFileTitle = m_szFileTitle;
        m_ofn.nMaxFileTitle = 64;
        m_ofn.Flags = dwFlags | OFN_EXPLORER | OFN_ENABLESIZING;
        m_ofn.lpstrFilter = lpszFilter;
        m_ofn.hwndOwner = hWndParent;
        if (lpszFileName != nullptr) {
            // One place is kept for the terminator: with MAX_PATH at 260, a name of 300 characters
            // is cut to 259 and the zero goes to index 259.
            size_t n = std::min<size_t>(std::char_traits<char16_t>::length(lpszFileName), MAX_PATH - 1);
            std::memcpy(m_szFileName, lpszFileName, n * sizeof(WCHAR));
            m_szFileName[n] = 0;
        }
    }

    // IDOK with the choice in m_szFileName, IDCANCEL when cancelled or refused.
    INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow()) {
        // An owner already stored wins over hWndParent. It stays in m_ofn, so a second DoModal
        // keeps the first one's owner.
        if (m_ofn.hwndOwner == nullptr)
            m_ofn.hwndOwner = hWndParent;
        BOOL ok = m_bOpenFileDialog ? ::GetOpenFileNameW(&m_ofn) : ::GetSaveFileNameW(&m_ofn);
        return ok ? IDOK : IDCANCEL;
    }
};

class CFileDialog : public CFileDialogImpl<CFileDialog> {
public:
    using CFileDialogImpl<CFileDialog>::CFileDialogImpl;
};

// T must be the derived class itself, because BrowseCallbackProc casts the object down to T to
// reach its handlers.
template <class T>
class CFolderDialogImpl {
public:
    BROWSEINFOW m_bi{};
    LPCWSTR m_lpstrInitialFolder = nullptr;
    bool m_bExpandInitialSelection = false;
    WCHAR m_szFolderDisplayName[MAX_PATH] = {};
    WCHAR m_szFolderPath[MAX_PATH] = {};
    HWND m_hWnd = nullptr; // the browser while it runs

    explicit CFolderDialogImpl(HWND hWndParent = nullptr, LPCWSTR lpstrTitle = nullptr,
                               UINT uFlags = BIF_RETURNONLYFSDIRS) {
        m_bi.hwndOwner = hWndParent;
        m_bi.pszDisplayName = m_szFolderDisplayName;
        m_bi.lpszTitle = lpstrTitle;
        m_bi.ulFlags = uFlags;
        m_bi.lpfn = &BrowseCallbackProc;
        m_bi.lParam = reinterpret_cast<LPARAM>(this);
    }

    // The folder selected (and opened, with bExpand) when the browser starts; the caller keeps
    // the text.
    void SetInitialFolder(LPCWSTR lpstrInitialFolder, bool bExpand = true) {
        m_lpstrInitialFolder = lpstrInitialFolder;
        m_bExpandInitialSelection = bExpand;
    }

    // IDOK with the folder in m_szFolderPath (empty when it has no path), IDCANCEL otherwise.
    INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow()) {
        if (m_bi.hwndOwner == nullptr)
            m_bi.hwndOwner = hWndParent;
        // Drops the path of an earlier run, so a cancelled browser leaves an empty string and not
        // the old choice.
        m_szFolderPath[0] = 0;
        PIDLIST_ABSOLUTE pidl = ::SHBrowseForFolderW(&m_bi);
        m_hWnd = nullptr;
        if (pidl == nullptr)
            return IDCANCEL;
        // A virtual folder has no file system path; the result is still IDOK, and callers have to
        // test for the empty string.
        if (!::SHGetPathFromIDListW(pidl, m_szFolderPath))
            m_szFolderPath[0] = 0;
        ::ILFree(pidl);
        return IDOK;
    }

    LPCWSTR GetFolderPath() const { return m_szFolderPath; }
    LPCWSTR GetFolderDisplayName() const { return m_szFolderDisplayName; }
    int GetFolderImageIndex() const { return m_bi.iImage; }

    // TRUE in wParam says that lParam is a path and not an item list. This and the next two
    // members need the browser's window, so they work only from within the callbacks.
    void SetSelection(LPCWSTR lpstrPath) { ::SendMessageW(m_hWnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(lpstrPath)); }
    void SetExpanded(LPCWSTR lpstrPath) { ::SendMessageW(m_hWnd, BFFM_SETEXPANDED, TRUE, reinterpret_cast<LPARAM>(lpstrPath)); }
    void EnableOK(BOOL bEnable = TRUE) { ::SendMessageW(m_hWnd, BFFM_ENABLEOK, 0, bEnable); }

    void OnInitialized() {}
    void OnSelChanged(PCIDLIST_ABSOLUTE) {}

private:
    static int BrowseCallbackProc(HWND hWnd, UINT uMsg, LPARAM lParam, LPARAM lpData) {
        auto* self = reinterpret_cast<CFolderDialogImpl*>(lpData);
        T* pT = static_cast<T*>(self);
        // Must come before the branches below: SetExpanded, SetSelection and whatever the handlers
        // send all go to m_hWnd.
        self->m_hWnd = hWnd;
        if (uMsg == BFFM_INITIALIZED) {
            if (self->m_lpstrInitialFolder != nullptr && *self->m_lpstrInitialFolder != 0) {
                if (self->m_bExpandInitialSelection)
                    self->SetExpanded(self->m_lpstrInitialFolder);
                else
                    self->SetSelection(self->m_lpstrInitialFolder);
            }
            // Runs after the initial folder is applied, so a selection made by the handler is the
            // one that stands.
            pT->OnInitialized();
        } else if (uMsg == BFFM_SELCHANGED) {
            pT->OnSelChanged(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam));
        }
        return 0;
    }
};

class CFolderDialog : public CFolderDialogImpl<CFolderDialog> {
public:
    using CFolderDialogImpl<CFolderDialog>::CFolderDialogImpl;
};

} // namespace WTL

using WTL::CFileDialog;
using WTL::CFileDialogImpl;
using WTL::CFolderDialog;
using WTL::CFolderDialogImpl;
