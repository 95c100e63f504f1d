// CProgressBarCtrl and CUpDownCtrl: CWindow over the layer's "msctls_progress32" and
// "msctls_updown32" classes, their messages as members, in the shape of WTL's wrappers. What the
// controls do with them is their behaviour notes' (platform-gui/controls/progress.h, updown.h).
//
// Threads: as the controls, on the thread that owns them.
#pragma once

#include "windows-gui/atl/atl-window.h"

namespace WTL {

// Turns member calls into window messages for two common controls, a progress bar and an up-down.
// Each wrapper holds just the window handle it inherits from TBase; range, position and step live
// in the control, so several wrappers may refer to one window. Every call ends in the private
// Send, which returns once the control has answered, and the member then casts or unpacks the
// result. Create a control or assign an existing handle before calling the rest.
template <class TBase = ATL::CWindow>
class CProgressBarCtrlT : public TBase {
public:
    CProgressBarCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    // Only the handle changes; a window referred to before is neither destroyed nor altered.
    CProgressBarCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return u"msctls_progress32"; }

    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, UINT_PTR nID = 0, LPVOID lpCreateParam = nullptr) {
        // For a child window the menu parameter carries the control id, hence the cast of nID.
        return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle,
                             reinterpret_cast<HMENU>(nID), lpCreateParam);
    }

    // Both limits are cut to 16 bits: an upper limit of 70000 arrives as 4464 (70000 - 65536).
    // SetRange32 takes larger or negative limits. The result is the previous range, low limit in
    // the low word and high limit in the high word.
    DWORD SetRange(int nLower, int nUpper) {
        return static_cast<DWORD>(
            Send(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(nLower), static_cast<WORD>(nUpper))));
    }
    DWORD SetRange32(int nMin, int nMax) {
        return static_cast<DWORD>(Send(PBM_SETRANGE32, static_cast<WPARAM>(nMin), nMax));
    }
    void GetRange(PBRANGE* pPBRange) const { Send(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(pPBRange)); }
    void GetRange(int& nLower, int& nUpper) const {
        // Zeroed first, so both limits read 0 if the message leaves the structure unfilled.
        PBRANGE r{};
        GetRange(&r);
        nLower = r.iLow;
        nUpper = r.iHigh;
    }
    // TRUE asks for the low limit, FALSE for the high one; without a structure the answer is the
    // return value alone.
    int GetRangeLimit(BOOL bLowLimit) const {
        return static_cast<int>(Send(PBM_GETRANGE, static_cast<WPARAM>(bLowLimit)));
    }
    int GetPos() const { return static_cast<int>(Send(PBM_GETPOS)); }
    int SetPos(int nPos) { return static_cast<int>(Send(PBM_SETPOS, static_cast<WPARAM>(nPos))); }
    // nPos is an amount to add to the position, not a position; the result is the position before
    // the move.
    int OffsetPos(int nPos) { return static_cast<int>(Send(PBM_DELTAPOS, static_cast<WPARAM>(nPos))); }
    int SetStep(int nStep) { return static_cast<int>(Send(PBM_SETSTEP, static_cast<WPARAM>(nStep))); }
    int GetStep() const { return static_cast<int>(Send(PBM_GETSTEP)); }
    int StepIt() { return static_cast<int>(Send(PBM_STEPIT)); }
    // Returns the previous colour, which a caller can keep to restore it later.
    COLORREF SetBarColor(COLORREF clr) {
        return static_cast<COLORREF>(Send(PBM_SETBARCOLOR, 0, static_cast<LPARAM>(clr)));
    }
    COLORREF GetBarColor() const { return static_cast<COLORREF>(Send(PBM_GETBARCOLOR)); }
    COLORREF SetBkColor(COLORREF clr) {
        return static_cast<COLORREF>(Send(PBM_SETBKCOLOR, 0, static_cast<LPARAM>(clr)));
    }
    COLORREF GetBkColor() const { return static_cast<COLORREF>(Send(PBM_GETBKCOLOR)); }
    BOOL SetMarquee(BOOL bMarquee, UINT uUpdateTime = 0U) {
        return static_cast<BOOL>(
            Send(PBM_SETMARQUEE, static_cast<WPARAM>(bMarquee), static_cast<LPARAM>(uUpdateTime)));
    }
    int SetState(int nState) { return static_cast<int>(Send(PBM_SETSTATE, static_cast<WPARAM>(nState))); }
    int GetState() const { return static_cast<int>(Send(PBM_GETSTATE)); }

private:
    LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
        return ::SendMessageW(this->m_hWnd, msg, wp, lp);
    }
};

using CProgressBarCtrl = CProgressBarCtrlT<ATL::CWindow>;

// The control's 16-bit messages (SetPos, GetPos, SetRange, GetRange) pack values into words that
// are read back as signed, while the 32-bit ones carry a full int. Values outside -32768 to 32767
// need the 32-bit members.
template <class TBase = ATL::CWindow>
class CUpDownCtrlT : public TBase {
public:
    CUpDownCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CUpDownCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return u"msctls_updown32"; }

    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, UINT_PTR nID = 0, LPVOID lpCreateParam = nullptr) {
        return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle,
                             reinterpret_cast<HMENU>(nID), lpCreateParam);
    }

    // pAccel must point to at least nAccel entries, as the control reads that many.
    BOOL SetAccel(int nAccel, UDACCEL* pAccel) {
        return static_cast<BOOL>(
            Send(UDM_SETACCEL, static_cast<WPARAM>(nAccel), reinterpret_cast<LPARAM>(pAccel)));
    }
    // Here nAccel is the room in pAccel, the most entries the control may write.
    UINT GetAccel(int nAccel, UDACCEL* pAccel) const {
        return static_cast<UINT>(
            Send(UDM_GETACCEL, static_cast<WPARAM>(nAccel), reinterpret_cast<LPARAM>(pAccel)));
    }
    UINT GetBase() const { return static_cast<UINT>(Send(UDM_GETBASE)); }
    int SetBase(int nBase) { return static_cast<int>(Send(UDM_SETBASE, static_cast<WPARAM>(nBase))); }
    HWND GetBuddy() const { return reinterpret_cast<HWND>(Send(UDM_GETBUDDY)); }
    // Returns the previous buddy window, null if there was none.
    HWND SetBuddy(HWND hWndBuddy) {
        return reinterpret_cast<HWND>(Send(UDM_SETBUDDY, reinterpret_cast<WPARAM>(hWndBuddy)));
    }
    // The position, reading the buddy with UDS_SETBUDDYINT; the high word is non-zero on an error.
    int GetPos(BOOL* lpbError = nullptr) const {
        DWORD r = static_cast<DWORD>(Send(UDM_GETPOS));
        if (lpbError != nullptr)
            *lpbError = HIWORD(r) != 0 ? TRUE : FALSE;
        // The cast to SHORT restores the sign: a position of -5 comes as the word 0xFFFB, which
        // would otherwise read as 65531.
        return static_cast<SHORT>(LOWORD(r));
    }
    // The position travels in the low word, so 40000 would arrive as -25536. The result is the
    // previous position, sign-extended in the same way.
    int SetPos(int nPos) {
        return static_cast<SHORT>(LOWORD(Send(UDM_SETPOS, 0, MAKELPARAM(static_cast<WORD>(nPos), 0))));
    }
    // The control itself writes the error flag through lpbError, unlike GetPos, which works it out
    // from the high word.
    int GetPos32(BOOL* lpbError = nullptr) const {
        return static_cast<int>(Send(UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(lpbError)));
    }
    int SetPos32(int nPos) { return static_cast<int>(Send(UDM_SETPOS32, 0, static_cast<LPARAM>(nPos))); }
    DWORD GetRange() const { return static_cast<DWORD>(Send(UDM_GETRANGE)); }
    void GetRange(int& nLower, int& nUpper) const {
        DWORD r = GetRange();
        // The lower limit sits in the high word and the upper in the low word. For -10 to 100 the
        // packed value is 0xFFF60064: 0xFFF6 gives -10 and 0x0064 gives 100.
        nLower = static_cast<SHORT>(HIWORD(r));
        nUpper = static_cast<SHORT>(LOWORD(r));
    }
    void SetRange(int nLower, int nUpper) {
        // The upper limit goes first, into the low word, the reverse of the progress bar's
        // SetRange; swapping the two would turn the range round.
        Send(UDM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(nUpper), static_cast<WORD>(nLower)));
    }
    void SetRange32(int nLower, int nUpper) {
        Send(UDM_SETRANGE32, static_cast<WPARAM>(nLower), static_cast<LPARAM>(nUpper));
    }
    void GetRange32(int& nLower, int& nUpper) const {
        // The control fills the caller's variables by address, which works because Send does not
        // return before the message is handled.
        Send(UDM_GETRANGE32, reinterpret_cast<WPARAM>(&nLower), reinterpret_cast<LPARAM>(&nUpper));
    }

private:
    LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
        return ::SendMessageW(this->m_hWnd, msg, wp, lp);
    }
};

using CUpDownCtrl = CUpDownCtrlT<ATL::CWindow>;

} // namespace WTL
