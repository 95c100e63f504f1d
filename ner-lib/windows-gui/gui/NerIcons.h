// Icons from the program's resources: a handle that knows whether it must be destroyed, the
// pair of window icons at the system's sizes, and an image list that adds each resource icon
// once under numeric keys.
//
// Threads: the window's thread.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/collections/ner-map.h"

namespace NER {

struct NerIconHandle {
    HICON icon = nullptr;
    BOOL shared = FALSE;

    bool IsLoaded() const { return icon != nullptr; }
    bool Load(UINT resourceId, int size);
    void Destroy();
};

int NerGetSystemIconSize(bool big);

class NerWindowIcons {
public:
    virtual ~NerWindowIcons();
    void Apply(HWND hwnd, UINT resourceId);

    NerIconHandle big;
    NerIconHandle small;
};

class CNerIconImageList {
public:
    HIMAGELIST m_hImageList = nullptr;
    CNerMap<UINT, int> m_byResource;
    CNerMap<UINT_PTR, int> m_byIcon;
    CNerMap<int, int> m_byKey;

    int AddResourceIcon(UINT resourceId, int key);
    int AddIcon(HICON icon, int key);
    int GetIndexForKey(int key) const;
};

} // namespace NER

using NER::CNerIconImageList;
using NER::NerGetSystemIconSize;
using NER::NerIconHandle;
using NER::NerWindowIcons;
