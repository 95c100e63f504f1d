// The picture element: an element showing one picture value at its natural size times the
// element's scale, and the multi-size icon element that picks, of several sizes of one icon
// resource, the one that suits its display size.
//
// A picture owns the image set on it unless the caller says otherwise; an owned image is
// destroyed with the picture or when another replaces it. On attach the image takes the
// element's scale (property 6).
//
// Painting: pass 0 draws an image without transparency, stretched over and clipped to the
// element's rectangle (the painter then excludes the rectangle); pass 1 draws an image with
// transparency over what its parents painted.
//
// Threads: the UI thread of the host window.
#pragma once

#include <vector>

#include "platform-gui/api/win32.h"
#include "portable/ui/ner-ui-element.h"
#include "windows-gui/ui/NerUIClick.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUIThemed.h"

namespace NER {

class CNerUIPicture : public CNerUIElementBase, public CNerUIElementNativeThemedBase {
public:
    CNerUIPicture();
    ~CNerUIPicture() override;

    CNerUIImage* GetImage() const { return m_pImage; }
    bool OwnsImage() const { return m_bOwnsImage; }
    // Sets the image when it differs; bOwn: the picture destroys it.
    void SetImage(CNerUIImage* pImage, bool bOwn = true);

    // Draws the image for a painting pass (0 opaque, 1 overlay); true when the element's area is
    // covered by it (pass 0), or it drew (pass 1). Without an image, false.
    bool PaintImage(HDC hdc, int nPass);

    bool CompleteAttach(HWND hWndHost) override;
    // The element paint passes: an image without transparency in the opaque pass, one with it
    // in the overlay pass, over what its parents painted.
    bool DrawContent(CNerUIPaintContext& ctx) override;
    // Hover and press looks, then the clicks (NerUIClick.h).
    bool OnEvent(CNerUIEvent& ev) override { return NerUIThemedOnEvent(this, this, ev); }

    // The picture's dump level (windows-gui/ui-dump/NerUINativeDump.cpp): the themed level and
    // the image's text, with "shared" when the picture does not own it.
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override;

protected:
    bool CalcContentPreferredSize(CNerUISize& size) override;
    CNerUISize CalcContentMinSize() override;
    CNerUISize ScaledImageSize();
    // Property 6 in 1/256 (256 when unset).
    int ElementScale();

private:
    void FreeImage();

    CNerUIImage* m_pImage = nullptr;
    bool m_bOwnsImage = false;
};

class CKrMultiscaleIcon : public CNerUIPicture {
public:
    // The icon resource, the sizes it comes in (pixels) and the size to show it at (96-DPI
    // pixels, scaled to the screen's DPI, then to its tree's scale once it has one).
    CKrMultiscaleIcon(int nIconId, const std::vector<int>& sizes, int nDisplaySize);

    static int CompareSizes(const int32_t& a, const int32_t& b);
    // Shows another icon resource: nothing when it is the one shown; else the size is chosen
    // again for it and the element is measured again and redrawn.
    void SetIconId(int nIconId);
    int GetIconId() const { return m_nIconId; }
    // Creates the window side once; a change of width or of height repaints the whole icon.
    bool NativeCreate(HWND hWndHost);

    const std::vector<int>& GetSizes() const { return m_sizes; }
    int GetDisplaySize() const { return m_nDisplaySize; }
    int GetChosenSize() const { return m_nChosenSize; }
    bool RedrawsOnWidthChange() const { return m_bHRedraw; }
    bool RedrawsOnHeightChange() const { return m_bVRedraw; }

protected:
    bool CalcContentPreferredSize(CNerUISize& size) override;
    CNerUISize CalcContentMinSize() override;
    // A new scale (the window went to a monitor of another DPI) gives the display size of that
    // DPI and the size that covers it, as an icon made there has.
    void OnPropertiesChanged(const CNerList<int>& ids) override;

private:
    void LoadChosenSize();

    int m_nIconId;
    std::vector<int> m_sizes;
    int m_nBaseDisplaySize; // at 96 DPI
    int m_nDisplaySize;
    int m_nChosenSize = 0;
};

} // namespace NER

using NER::CKrMultiscaleIcon;
using NER::CNerUIPicture;
