#include "windows-gui/gui/KrJobIconList.h"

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

} // namespace NER
