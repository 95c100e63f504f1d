// The job icons the job list views draw from: one list for the whole program, made on the first
// request, shared by the views and freed by the last of them, so a view made after that starts a
// new list. The list owns its icon handles (a null handle stands for an icon that did not load,
// so it is not tried again).
//
// Threads: the UI thread; the use count changes atomically.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform-gui/api/win32.h"
#include "portable/collections/ner-map.h"

namespace NER {

class CJobIconList : public CNerMap<int32_t, HICON> {
public:
    CJobIconList();
    virtual ~CJobIconList();
    CJobIconList(const CJobIconList&) = delete;
    CJobIconList& operator=(const CJobIconList&) = delete;

    // The shared list, made when there is none; takes no use. A view takes its use by
    // incrementing m_nRefs once when it is made.
    static CJobIconList* Get();
    // The list while one exists, else null.
    static CJobIconList* Current();

    // Gives back one use; the last one destroys every icon and deletes the list. The uses left.
    int32_t Release();

    // Draws the icon of that resource id centred in the cell on the row's device context, when it
    // fits the cell both ways; answers the cell's width. The first drawing of the list chooses
    // the size from its cell less the margin (16, 24 or 32 pixels) for the list's whole life. An
    // icon is loaded once at that size; one that does not load is reported once and kept as
    // null, its cells empty.
    int32_t DrawIcon(const DRAWITEMSTRUCT* dis, int32_t iconId, const RECT& cell, int32_t margin);

    // The pixel size of the icons, -1 until the first drawing chooses it.
    int32_t m_nIconSize = -1;
    std::atomic<int32_t> m_nRefs{0};
};

} // namespace NER

using NER::CJobIconList;
