#include "windows-gui/gui/KrJobIconList.h"

#include <algorithm>

#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace NER {

namespace {

CJobIconList* g_pJobIconList = nullptr;

} // namespace

CJobIconList::CJobIconList() : CNerMap<int32_t, HICON>(17, 0.75f, 0.25f, 2.25f, 10) {}

CJobIconList::~CJobIconList() = default;

CJobIconList* CJobIconList::Get() {
    if (g_pJobIconList == nullptr)
        g_pJobIconList = new CJobIconList;
    return g_pJobIconList;
}

CJobIconList* CJobIconList::Current() {
    return g_pJobIconList;
}

int32_t CJobIconList::Release() {
    const int32_t left = --m_nRefs;
    if (left != 0)
        return left;
    while (!IsEmpty()) {
        POSITION pos = GetStartPosition();
        // The count and the chains disagree: leave the rest to the map and still free the list.
        if (pos == nullptr)
            break;
        if (HICON icon = GetValueAt(pos); icon != nullptr)
            DestroyIcon(icon);
        RemoveAtPos(pos);
    }
    if (g_pJobIconList == this)
        g_pJobIconList = nullptr;
    delete this;
    return 0;
}

int32_t CJobIconList::DrawIcon(const DRAWITEMSTRUCT* dis, int32_t iconId, const RECT& cell, int32_t margin) {
    const int32_t width = cell.right - cell.left;
    const int32_t height = cell.bottom - cell.top;
    if (m_nIconSize == -1) {
        const int32_t available = std::min(width, std::max(0, height - margin));
        m_nIconSize = available >= 32 ? 32 : (available < 24 ? 16 : 24);
    }
    const int32_t size = m_nIconSize;
    HICON icon = nullptr;
    if (!Lookup(iconId, icon)) {
        icon =
            static_cast<HICON>(LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(static_cast<WORD>(iconId)),
                                          IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        if (icon == nullptr)
            NerAssertReport("KrJobIconList", __LINE__, 0, u"FALSE", 1);
        // Kept even when null, so a missing icon is not tried again.
        SetAt(iconId, icon);
    }
    if (icon != nullptr && width - size >= 0 && height - size >= 0) {
        DrawIconEx(dis->hDC, cell.left + (width - size) / 2, cell.top + (height - size) / 2, icon, size, size,
                   0, nullptr, DI_NORMAL);
    }
    return width;
}

} // namespace NER
