// Element text: measuring, the DrawText format of a text element, the character-wrap line
// breaker, and the text element ("__TEXT__").
//
// Ordinary text goes through DrawTextW with the format the element's properties give; text with
// CharWrap goes through DrawTextWrapped, which breaks a line at any character, ends lines at
// carriage returns and expands tabs itself, and both draws and measures. A character wider than
// the whole line still takes a line of its own, so every call ends.
//
// Threads: the UI thread; nothing here keeps state between calls.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/ui/ner-ui-element.h"
#include "windows-gui/ui/NerUIClick.h"
#include "windows-gui/ui/NerUIThemed.h"

namespace NER {

// Lays the text out in rectToFitIn breaking at characters and draws it unless the format has
// DT_CALCRECT (then the rectangle becomes the one used). A bottom above 0 limits the lines.
// The height used, or -1 when a measurement failed.
int DrawTextWrapped(HDC hdc, const CStringW& sText, RECT& rectToFitIn, bool bBreakAtChars, UINT format);
// The height the text needs at the size's width (at least 1).
int GetTextHeightForWidth(HFONT hFont, const CStringW& sText, SIZE size, bool bCharWrap);
SIZE CalcTextExtent(HFONT hFont, const CStringW& sText, bool bMultiLine);
SIZE CalcTextExtentDC(HDC hdc, HFONT hFont, const char16_t* pText, int nLength, bool bMultiLine);

// The allowances that turn a text extent into the outer size of a control; each adds to size.
// Scroll bars and border of a window style.
void AddFrameAllowance(DWORD style, SIZE& size);
// The frame plus a "BUTTON" control's padding by its button type, scaled by the element's
// scale (property 6) when it has one.
void AddButtonPadding(DWORD style, bool bTextEmpty, CNerUIElementBase* pElement, SIZE& size);
// The frame plus 4 each way (rich edit controls).
void AddFixedAllowance(DWORD style, SIZE& size);
// Half a line of height for text controls; 4 without a window.
void AddStaticAllowance(HWND hWnd, SIZE& size);

class CNerUIText : public CNerUIElementBase, public CNerUIElementNativeThemedBase {
public:
    explicit CNerUIText(const CStringW& sText = CStringW());
    ~CNerUIText() override;

    // True when the text changed.
    bool SetText(const CStringW& sText);
    // The text of a localised text id.
    bool SetTextById(int nId) { return SetText(CNerUITextID(nId).GetText()); }
    const CStringW& GetText() const { return m_sText; }
    // The two centring switches of the owner.
    void SetCenterHorizontally(bool b) { m_bCenterH = b; }
    void SetCenterVertically(bool b) { m_bCenterV = b; }
    // The DrawText format the properties give.
    UINT GetDrawFormat();

    bool GetCachedSize(CNerUISize& size) override;
    // Hover and press looks, then the clicks (NerUIClick.h).
    bool OnEvent(CNerUIEvent& ev) override { return NerUIThemedOnEvent(this, this, ev); }
    bool DrawContent(CNerUIPaintContext& ctx) override;
    bool ContentDependsOnWidth() override;
    bool ContentDependsOnHeight() override { return false; }
    bool ContentPaintsBackground() override { return true; }

protected:
    CNerUISize CalcContentMinSize() override;
    bool CalcContentPreferredSize(CNerUISize& size) override;
    void DrawTextIn(CNerUIPaintContext& ctx);
    bool Wraps();

    CStringW m_sText;
    bool m_bCenterH = false;
    bool m_bCenterV = false;
};

} // namespace NER

using NER::AddButtonPadding;
using NER::AddFixedAllowance;
using NER::AddFrameAllowance;
using NER::AddStaticAllowance;
using NER::CalcTextExtent;
using NER::CalcTextExtentDC;
using NER::CNerUIText;
using NER::DrawTextWrapped;
using NER::GetTextHeightForWidth;
