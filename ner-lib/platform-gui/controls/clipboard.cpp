// The clipboard in the process: one opener at a time, blocks owned once set.
#include <map>
#include <mutex>

#include "platform-gui/api/win-clipboard.h"
#include "platform-gui/api/win-ole.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace {

// Holds one process-wide table from format to data handle. The mutex guards each single call,
// while openThread records the thread that has the clipboard open across calls. Changing or
// reading the data requires that thread to have called OpenClipboard first; the queries for
// formats, owner and window work without it. EmptyClipboard turns the opening window into the
// owner.
struct Clipboard {
    std::mutex lock;
    DWORD openThread = 0;
    HWND openWindow = nullptr;
    HWND owner = nullptr;
    std::map<UINT, HANDLE> data;
};

Clipboard& Board() {
    // Never destroyed: threads that end after main returns may still close it.
    static auto* board = new Clipboard;
    return *board;
}

// The caller must hold b.lock. An openThread of 0 means closed.
bool OpenedByMe(Clipboard& b) {
    return b.openThread != 0 && b.openThread == NerPlatformThreadId();
}

} // namespace

BOOL OpenClipboard(HWND newOwner) {
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    // The same thread may open again, which only replaces the window. Opens are not counted, so
    // one CloseClipboard ends them all.
    if (b.openThread != 0 && b.openThread != NerPlatformThreadId()) {
        NerSetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    b.openThread = NerPlatformThreadId();
    b.openWindow = newOwner;
    return TRUE;
}

BOOL CloseClipboard() {
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    if (!OpenedByMe(b)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    b.openThread = 0;
    b.openWindow = nullptr;
    return TRUE;
}

BOOL EmptyClipboard() {
    std::map<UINT, HANDLE> gone;
    {
        Clipboard& b = Board();
        std::lock_guard<std::mutex> g(b.lock);
        if (!OpenedByMe(b)) {
            NerSetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Swapped out so that the blocks are freed after the lock is released.
        gone.swap(b.data);
        b.owner = b.openWindow;
    }
    for (auto& [format, block] : gone)
        GlobalFree(block);
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    HANDLE old = nullptr;
    {
        Clipboard& b = Board();
        std::lock_guard<std::mutex> g(b.lock);
        // On failure the block is not stored and stays the caller's.
        if (!OpenedByMe(b) || data == nullptr || format == 0) {
            NerSetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        auto it = b.data.find(format);
        if (it != b.data.end())
            old = it->second;
        b.data[format] = data;
    }
    // Setting the same handle again must not free it, as the table still holds it.
    if (old != nullptr && old != data)
        GlobalFree(old);
    return data;
}

HANDLE GetClipboardData(UINT format) {
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    if (!OpenedByMe(b)) {
        NerSetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto it = b.data.find(format);
    // The handle still belongs to the clipboard, which frees it when the format is replaced or the
    // clipboard emptied.
    return it != b.data.end() ? it->second : nullptr;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    return b.data.count(format) != 0 ? TRUE : FALSE;
}

HWND GetClipboardOwner() {
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    return b.owner;
}

HWND GetOpenClipboardWindow() {
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    // Also null when the clipboard was opened without a window.
    return b.openThread != 0 ? b.openWindow : nullptr;
}

int CountClipboardFormats() {
    Clipboard& b = Board();
    std::lock_guard<std::mutex> g(b.lock);
    return static_cast<int>(b.data.size());
}
