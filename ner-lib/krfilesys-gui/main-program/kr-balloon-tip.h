// CKrBalloonTip: the program's own balloon, a borderless popup whose outline is a rounded
// rectangle with a pointing tail on one of its edges. It shows a title and a text, placed so
// that the tail points at an anchor rectangle on the screen (with a tail on the top or bottom
// edge the tail's tip lands on the anchor's centre), kept inside the work area by the toolkit's
// placement, and hides itself when clicked or when it loses the focus. The window object lives
// as long as its owner keeps it; showing again reuses the window.
//
// Threads: the UI thread of its owner window.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIWindow.h"

namespace NER {

class CNerUIText;

// The edge that carries the tail.
enum KrBalloonTail : int {
    KR_TAIL_RIGHT = 0,
    KR_TAIL_LEFT = 1,
    KR_TAIL_BOTTOM = 2,
    KR_TAIL_TOP = 3,
};

class CKrBalloonTip : public CNerUIWindowT<CKrBalloonTip> {
public:
    static constexpr int kDefaultTailOffset = 15;
    static constexpr int kDefaultTailHeight = 20;
    static constexpr COLORREF kBorderColour = RGB(120, 120, 120);
    static constexpr int kCornerEllipse = 18;
    static constexpr int kPadding = 10;
    static constexpr int kTextWidth = 250;

    CKrBalloonTip();
    ~CKrBalloonTip() override;

    CKrBalloonTip& SetTailOffset(int n) {
        m_nTailOffset = n;
        return *this;
    }
    CKrBalloonTip& SetTailHeight(int n) {
        m_nTailHeight = n;
        return *this;
    }
    CKrBalloonTip& SetTailSide(int n) {
        m_nTailSide = n;
        return *this;
    }
    int GetTailSide() const { return m_nTailSide; }
    int GetTailOffset() const { return m_nTailOffset; }
    int GetTailHeight() const { return m_nTailHeight; }

    // The outline for a window of w x h (window coordinates), its lengths in pixels: the caller
    // owns the region.
    static HRGN MakeRegion(int w, int h, int nTailSide, int nTailOffset, int nTailHeight,
                           int nCorner = kCornerEllipse);
    // The inset, anchor shift and placement flags of a tail side for an anchor of half width w2
    // and half height h2.
    struct Placement {
        int m_nInsetProp;
        int m_dx;
        int m_dy;
        int m_nFlags;
    };
    static Placement PlacementFor(int nTailSide, int w2, int h2, int nTailOffset, int nTailHeight);

    // Replaces the content by the title over the text (which wraps at the text width, its
    // height measured as it shows).
    void SetContent(const CStringW& sTitle, const CStringW& sText);
    // Places the window next to the anchor (screen coordinates) and shows it. The window must
    // exist.
    void ShowAt(const RECT& rcAnchor);
    void Hide();

    CNerUITablePane* GetContentPane() const { return m_pContent; }

    void LayoutClient(const RECT& rc) override;
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    // A length given for 96 DPI (the tail's, the corners') in the window's pixels, at the scale
    // the toolkit gives the root's insets.
    int Scaled(int n);
    // The outline of the window as it is now.
    HRGN MakeWindowRegion();

private:
    bool OnDismiss();
    void UpdateRegion();
    // Gives the text the height its lines take at the window's DPI, as a length of 96 DPI.
    void FitTextHeight();
    void DrawOutline(HDC dc);

    int m_nTailSide = KR_TAIL_TOP;
    int m_nTailOffset = kDefaultTailOffset;
    int m_nTailHeight = kDefaultTailHeight;
    CNerUITablePane* m_pContent = nullptr;
    CNerUIText* m_pText = nullptr; // in the content, which owns it
    bool m_bHandlersBound = false;
};

} // namespace NER

using NER::CKrBalloonTip;
using NER::KR_TAIL_BOTTOM;
using NER::KR_TAIL_LEFT;
using NER::KR_TAIL_RIGHT;
using NER::KR_TAIL_TOP;
using NER::KrBalloonTail;
