// The shape of a skinned host window: a framed picture whose nine-cell grid gives the window's
// region for every size, corners kept, edges and centre stretched.
//
// Threads: the UI thread of the window.
#pragma once

#include "platform-gui/api/win32.h"
#include "windows-gui/ui/NerUIImage.h"

namespace NER {

class CNerUIWindowShape {
public:
    CNerUIWindowShape() = default;
    ~CNerUIWindowShape();
    CNerUIWindowShape(const CNerUIWindowShape&) = delete;
    CNerUIWindowShape& operator=(const CNerUIWindowShape&) = delete;

    // The shape's picture, owned from here on (null takes the shape away).
    void SetImage(CNerUIImage* pImage);
    CNerUIImage* GetImage() const { return m_pImage; }
    bool HasImage() const { return m_pImage != nullptr; }
    // Loads the picture; the shape is active when it loaded.
    bool LoadShapeImage();
    bool IsActive() const { return m_bActive; }
    // While active and when the size changed: the region for w x h becomes the window's.
    void UpdateShapeRegion(HWND hWnd, int w, int h);

private:
    CNerUIImage* m_pImage = nullptr;
    bool m_bTried = false;
    bool m_bActive = false;
    SIZE m_lastSize{-1, -1};
};

} // namespace NER

using NER::CNerUIWindowShape;
