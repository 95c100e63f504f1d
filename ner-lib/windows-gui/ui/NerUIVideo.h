// The animated image element: an element tree's player of an animated PNG file, without a
// child control.
//
// The file is loaded when the element is attached: the decoder reads and inflates every frame
// and a 32-bit top-down DIB section of the frame size takes the frame of the moment. Each
// opaque paint asks the decoder for the frame that is due, blends it in place over the
// background colour the paint context carries (three tables per background colour replace a
// multiplication per channel), copies it to the element's content position and arms a timer
// for the next frame: the frame's delay, never below 30 ms, so a fast animation skips frames
// instead of flooding the window with paints. The decoder runs on the window layer's clock, the
// clock the timer counts on.
//
// The timer belongs to a hidden message-only window the element makes while attached; its id is
// the element's address, and the window's user data names the element, so a tick reaches only
// the element that armed it. A tick repaints the element (refresh 0x240).
//
// A file that cannot be opened or decoded, and a frame bitmap that cannot be made, set the
// error flag and its text; the element then keeps its place and draws nothing. Detaching gives
// up the window and forgets the file, so an element attached again shows nothing until its file
// is set again.
//
// Threads: the UI thread of the host window.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/formats/ner-png.h"
#include "portable/ui/ner-ui-element.h"
#include "windows-gui/ui/NerUINative.h"

namespace NER {

class CNerUIVideo : public CNerUIElementBase, public CNerUIElementNativeBase {
public:
    // The timer's floor: no frame is shown sooner than this after the one before.
    static constexpr UINT kMinFrameIntervalMs = 30;
    // The read buffer of the animation file.
    static constexpr DWORD kReadBufferSize = 32 * 1024;

    CNerUIVideo();
    ~CNerUIVideo() override;

    // Forgets what was shown and takes the path: an absolute path as it is, a relative one
    // looked up as image file names are. Null (the path left empty) when neither works.
    CNerUIVideo* SetFile(const CStringW& sPath);
    const CStringW& GetFilePath() const { return m_sFilePath; }
    // Plays from the first frame again.
    void Start();
    void Stop();

    bool HasError() const { return m_bError; }
    const CStringW& GetErrorText() const { return m_sErr; }
    HWND GetTimerWindow() const { return m_hWndTimer; }
    // The frames' width and height (0, 0 before the file is loaded).
    SIZE GetFrameSize() const;

    // ---- the window side ----
    bool Attach(HWND hWndHost, HWND hWndTooltip, CNerUIUndoQueue* pUndo, int nDirection) override;
    void Detach() override;
    bool CreateNativeWindow(HWND hWndHost) override;
    void DestroyNativeWindow();
    bool DrawContent(CNerUIPaintContext& ctx) override;

    // The offered size plays no part: the element takes its frame size.
    bool GetCachedSize(CNerUISize& size) override;
    // The dump's one line of the file, the error and the frame size, without a table and
    // without the base levels (windows-gui/ui-dump/NerUINativeDump.cpp).
    CStringW DumpHtmlLevels(const CStringW& sBaseLevel) override;

protected:
    CNerUISize CalcContentMinSize() override;
    bool CalcContentPreferredSize(CNerUISize& size) override;

private:
    static void CALLBACK_OnFrameTimer(HWND hWnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);
    void Load(HWND hWndHost);
    void FreeFrames();
    void Reset();
    void ClearBlendTables();
    void BuildBlendTables(COLORREF colour);
    void BlendFrame();
    void Fail(const CStringW& sErr);

    CStringW m_sFilePath;
    bool m_bError = false;
    CStringW m_sErr;
    HWND m_hWndTimer = nullptr;
    CNerPngDecoder m_decoder;
    HBITMAP m_hFrame = nullptr;
    uint32_t* m_pFrameBits = nullptr;
    COLORREF m_tintColour = 0;
    BYTE m_red[256] = {};
    BYTE m_green[256] = {};
    BYTE m_blue[256] = {};
};

} // namespace NER

using NER::CNerUIVideo;
