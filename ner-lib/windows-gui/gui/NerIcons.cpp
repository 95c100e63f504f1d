// Resource icons, window icons and the icon image list.
#include "windows-gui/gui/NerIcons.h"

#include "windows-gui/gui/NerResourceModule.h"

namespace NER {

namespace {

HINSTANCE g_module = nullptr;

} // namespace

HINSTANCE NerGetResourceModule() {
    // Until a module is set, resources come from the executable itself, which GetModuleHandleW
    // returns for null.
    return g_module != nullptr ? g_module : GetModuleHandleW(nullptr);
}

void NerSetResourceModule(HINSTANCE module) {
    g_module = module;
}

bool NerIconHandle::Load(UINT resourceId, int size) {
    // A reload releases the icon held before, unless it is shared: shared icons belong to the
    // system. The flag must be set before Load, because it also decides here whether LR_SHARED is
    // used.
    if (icon != nullptr && !shared)
        DestroyIcon(icon);
    icon = nullptr;
    icon =
        static_cast<HICON>(LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(static_cast<WORD>(resourceId)),
                                      IMAGE_ICON, size, size, shared ? LR_SHARED : 0));
    return icon != nullptr;
}

void NerIconHandle::Destroy() {
    if (!shared && icon != nullptr)
        DestroyIcon(icon);
    icon = nullptr;
}

int NerGetSystemIconSize(bool big) {
    int size = GetSystemMetrics(big ? SM_CYICON : SM_CYSMICON);
    // Any size but these four falls back to the standard one: a big icon metric of 48 gives 32, a
    // small one of 28 gives 16.
    if (size == 16 || size == 20 || size == 24 || size == 32)
        return size;
    return big ? 32 : 16;
}

NerWindowIcons::~NerWindowIcons() {
    small.Destroy();
    big.Destroy();
}

void NerWindowIcons::Apply(HWND hwnd, UINT resourceId) {
    // Each icon is loaded once, so a later call with another resource id still sends the first
    // pair.
    if (!big.IsLoaded())
        big.Load(resourceId, NerGetSystemIconSize(true));
    if (!small.IsLoaded())
        small.Load(resourceId, NerGetSystemIconSize(false));
    if (IsWindow(hwnd)) {
        // The wParam 1 names the big icon and 0 the small one. The window only borrows them, so
        // this object must outlive their use.
        SendMessageW(hwnd, WM_SETICON, 1, reinterpret_cast<LPARAM>(big.icon));
        SendMessageW(hwnd, WM_SETICON, 0, reinterpret_cast<LPARAM>(small.icon));
    }
}

int CNerIconImageList::AddResourceIcon(UINT resourceId, int key) {
    int index = -1;
    // A resource already added only gets another key for its index; a negative key means none.
    if (m_byResource.Lookup(resourceId, index)) {
        if (key >= 0)
            m_byKey.SetAt(key, index);
        return index;
    }
    HICON icon = LoadIconW(NerGetResourceModule(), MAKEINTRESOURCEW(static_cast<WORD>(resourceId)));
    index = AddIcon(icon, key);
    m_byResource.SetAt(resourceId, index);
    return index;
}

int CNerIconImageList::AddIcon(HICON icon, int key) {
    int index = -1;
    UINT_PTR k = reinterpret_cast<UINT_PTR>(icon);
    if (!m_byIcon.Lookup(k, index)) {
        // The index -1 appends the icon, and the list keeps its own copy of the image.
        index = ImageList_ReplaceIcon(m_hImageList, -1, icon);
        m_byIcon.SetAt(k, index);
    }
    if (key >= 0)
        m_byKey.SetAt(key, index);
    return index;
}

int CNerIconImageList::GetIndexForKey(int key) const {
    int index = -1;
    return m_byKey.Lookup(key, index) ? index : -1;
}

} // namespace NER
