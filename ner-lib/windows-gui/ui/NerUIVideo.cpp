// The animated image element.
#include "windows-gui/ui/NerUIVideo.h"

#include "portable/base/ner-base.h"
#include "windows-gui/ui/NerUIImage.h"

namespace NER {

namespace {

// The frames are chosen on the clock the frame timer counts on: the layer's (a virtual one
// under the headless backend).
uint32_t LayerClock() {
    return static_cast<uint32_t>(::GetTickCount());
}

} // namespace

CNerUIVideo::CNerUIVideo() : CNerUIElementNativeBase(this, nullptr) {
    SetNativeInterface(this);
    m_decoder.SetClock(&LayerClock);
}

CNerUIVideo::~CNerUIVideo() {
    // No tick may reach the element once it is gone.
    DestroyNativeWindow();
    SetNativeInterface(nullptr);
}

// ---- the file ----

CNerUIVideo* CNerUIVideo::SetFile(const CStringW& sPath) {
    Reset();
    // An absolute path stands as it is; a relative one must be found where images are.
    CStringW path = NerUIResolveImageFile(sPath);
    if (path.IsEmpty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
        return nullptr;
    }
    m_sFilePath = path;
    return this;
}

void CNerUIVideo::Start() {
    m_decoder.StartAnimation();
    Refresh(NerUIRefresh::Repaint | NerUIRefresh::Force);
}

void CNerUIVideo::Stop() {
    if (m_hWndTimer != nullptr)
        ::KillTimer(m_hWndTimer, reinterpret_cast<UINT_PTR>(this));
    m_decoder.StopAnimation();
}

SIZE CNerUIVideo::GetFrameSize() const {
    return SIZE{static_cast<LONG>(m_decoder.GetWidth()), static_cast<LONG>(m_decoder.GetHeight())};
}

void CNerUIVideo::Fail(const CStringW& sErr) {
    m_bError = true;
    m_sErr = sErr;
}

void CNerUIVideo::ClearBlendTables() {
    for (int i = 0; i < 256; ++i)
        m_red[i] = m_green[i] = m_blue[i] = 0;
    // Empty tables blend over black: say so, or a later background of the colour they were
    // made for would never fill them again.
    m_tintColour = 0;
}

void CNerUIVideo::Load(HWND hWndHost) {
    FreeFrames();
    ClearBlendTables();
    m_bError = false;
    m_sErr.Empty();
    if (m_sFilePath.IsEmpty())
        return;
    {
        CNerBufferedFile file(kReadBufferSize);
        DWORD eErr = 0;
        CStringW sErr;
        if (!file.OpenRead(m_sFilePath, eErr, sErr) || !m_decoder.ReadHeader(file, eErr, sErr) ||
            !m_decoder.ReadChunks(file, eErr, sErr)) {
            Fail(sErr);
            m_decoder.Reset();
            return;
        }
    }
    m_decoder.StartAnimation();
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = static_cast<LONG>(m_decoder.GetWidth());
    bi.bmiHeader.biHeight = -static_cast<LONG>(m_decoder.GetHeight());
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC hdc = ::GetDC(hWndHost);
    void* bits = nullptr;
    m_hFrame = ::CreateDIBSection(hdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (hdc != nullptr)
        ::ReleaseDC(hWndHost, hdc);
    if (m_hFrame == nullptr || bits == nullptr) {
        // Without the bitmap there is nowhere to decode a frame to: the frames go too.
        CStringW sErr;
        sErr.Format(u"cannot make the frame bitmap of %u x %u pixels", m_decoder.GetWidth(),
                    m_decoder.GetHeight());
        FreeFrames();
        Fail(sErr);
        return;
    }
    m_pFrameBits = static_cast<uint32_t*>(bits);
}

void CNerUIVideo::FreeFrames() {
    m_decoder.Reset();
    if (m_hFrame != nullptr) {
        ::DeleteObject(reinterpret_cast<HGDIOBJ>(m_hFrame));
        m_hFrame = nullptr;
    }
    m_pFrameBits = nullptr;
}

void CNerUIVideo::Reset() {
    m_sFilePath.Empty();
    m_sErr.Empty();
    m_bError = false;
    FreeFrames();
}

// ---- the window side ----

bool CNerUIVideo::Attach(HWND hWndHost, HWND hWndTooltip, CNerUIUndoQueue* pUndo, int nDirection) {
    if (!IsNativelyInitialized()) {
        Load(hWndHost);
        // What was measured before the file was loaded no longer holds.
        Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
    }
    return CNerUIElementNativeBase::Attach(hWndHost, hWndTooltip, pUndo, nDirection);
}

bool CNerUIVideo::CreateNativeWindow(HWND) {
    if (m_hWndTimer == nullptr) {
        m_hWndTimer =
            ::CreateWindowExW(0, u"Static", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (m_hWndTimer != nullptr)
            ::SetWindowLongPtrW(m_hWndTimer, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // Without the window the animation stands on its frame; the element still shows it.
    return true;
}

void CNerUIVideo::DestroyNativeWindow() {
    if (m_hWndTimer != nullptr) {
        ::KillTimer(m_hWndTimer, reinterpret_cast<UINT_PTR>(this));
        ::DestroyWindow(m_hWndTimer);
        m_hWndTimer = nullptr;
    }
    Reset();
}

void CNerUIVideo::Detach() {
    DestroyNativeWindow();
    CNerUIElementNativeBase::Detach();
}

void CNerUIVideo::CALLBACK_OnFrameTimer(HWND hWnd, UINT, UINT_PTR idEvent, DWORD) {
    if (idEvent == 0 || hWnd == nullptr)
        return;
    // The window names its element; an id of another element's is no element of this window.
    auto* pVideo = reinterpret_cast<CNerUIVideo*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (pVideo == nullptr || reinterpret_cast<UINT_PTR>(pVideo) != idEvent || pVideo->m_hWndTimer != hWnd)
        return;
    pVideo->Refresh(NerUIRefresh::Repaint | NerUIRefresh::Force);
}

// ---- measuring ----

CNerUISize CNerUIVideo::CalcContentMinSize() {
    SIZE frame = GetFrameSize();
    return CNerUISize(frame.cx, frame.cy);
}

bool CNerUIVideo::CalcContentPreferredSize(CNerUISize& size) {
    size = CalcContentMinSize();
    return true;
}

bool CNerUIVideo::GetCachedSize(CNerUISize& size) {
    // The preferred size already stands between the minimum and the preferred properties.
    CNerUISize answer;
    if (!CalcPreferredSize(answer))
        answer = CalcMinSize();
    size = answer;
    return true;
}

// ---- drawing ----

void CNerUIVideo::BuildBlendTables(COLORREF colour) {
    const int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    // Rounded over 255, so a pixel the frame leaves clear (i = 255) gets the background exactly.
    for (int i = 0; i < 256; ++i) {
        m_red[i] = static_cast<BYTE>((r * i + 127) / 255);
        m_green[i] = static_cast<BYTE>((g * i + 127) / 255);
        m_blue[i] = static_cast<BYTE>((b * i + 127) / 255);
    }
    m_tintColour = colour;
}

void CNerUIVideo::BlendFrame() {
    // Premultiplied colour never exceeds its alpha, so a channel plus the background's share
    // of the rest stays within a byte.
    const size_t count = size_t(m_decoder.GetWidth()) * m_decoder.GetHeight();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = m_pFrameBits[i];
        const uint32_t k = 255 - (p >> 24);
        const uint32_t red = ((p >> 16) & 0xff) + m_red[k];
        const uint32_t green = ((p >> 8) & 0xff) + m_green[k];
        const uint32_t blue = (p & 0xff) + m_blue[k];
        // The layer's surfaces take a pixel's alpha byte at its word: the blended pixel is opaque.
        m_pFrameBits[i] = 0xff000000u | (red << 16) | (green << 8) | blue;
    }
}

bool CNerUIVideo::DrawContent(CNerUIPaintContext& ctx) {
    if (ctx.pass == CNerUIPaintContext::PassOverlay)
        return false;
    if (ctx.pass != CNerUIPaintContext::PassOpaque) {
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
        return true;
    }
    if (m_hWndTimer != nullptr)
        ::KillTimer(m_hWndTimer, reinterpret_cast<UINT_PTR>(this));
    if (!m_bError) {
        int32_t delay = 0;
        CStringW sErr;
        const size_t bytes = size_t(m_decoder.GetWidth()) * m_decoder.GetHeight() * 4;
        if (m_pFrameBits == nullptr) {
            // Nothing loaded: the decoder says so in its own words.
            m_decoder.GetFrame(nullptr, 0, delay, sErr);
            Fail(sErr);
        } else if (!m_decoder.GetFrame(reinterpret_cast<BYTE*>(m_pFrameBits), bytes, delay, sErr)) {
            Fail(sErr);
        } else {
            // A negative delay: the last play has ended and its frame stays.
            if (delay > 0 && m_hWndTimer != nullptr)
                ::SetTimer(m_hWndTimer, reinterpret_cast<UINT_PTR>(this),
                           static_cast<UINT>(delay) < kMinFrameIntervalMs ? kMinFrameIntervalMs
                                                                          : static_cast<UINT>(delay),
                           &CALLBACK_OnFrameTimer);
            if (ctx.backColor != m_tintColour)
                BuildBlendTables(ctx.backColor);
            BlendFrame();
            const CNerUIRect content = GetContentRect();
            HDC mem = ::CreateCompatibleDC(ctx.dc);
            if (mem != nullptr) {
                HGDIOBJ old = ::SelectObject(mem, reinterpret_cast<HGDIOBJ>(m_hFrame));
                ::BitBlt(ctx.dc, content.left, content.top, static_cast<int>(m_decoder.GetWidth()),
                         static_cast<int>(m_decoder.GetHeight()), mem, 0, 0, SRCCOPY);
                ::SelectObject(mem, old);
                ::DeleteDC(mem);
            }
        }
    }
    ExcludeSelf(ctx.dc);
    return true;
}

} // namespace NER
