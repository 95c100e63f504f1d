// How a GDI call records itself: GdiRecordCall at the top of the call; its argument writer runs
// only while a recorder records on this thread, so calls cost nothing more otherwise. Internal
// to platform-gui.
#pragma once

#include <string>

#include "platform-gui/api/win-gdi-draw.h"
#include "platform-gui/api/win-images.h"
#include "platform-gui/gdi/paint-recorder.h"

namespace NER::gui {

// The argument list of one recorded line.
class CNerGdiArgs {
public:
    explicit CNerGdiArgs(HDC hdc) : m_hdc(hdc) {}
    CNerGdiArgs& Int(long long v);
    CNerGdiArgs& Hex(unsigned long long v);
    CNerGdiArgs& Rect(const RECT* r);
    CNerGdiArgs& Point(POINT p);
    CNerGdiArgs& Points(const POINT* p, int count);
    CNerGdiArgs& Text(const char16_t* text, int count);
    CNerGdiArgs& Color(COLORREF c);
    CNerGdiArgs& Rop(DWORD rop);
    CNerGdiArgs& Object(const void* obj);
    CNerGdiArgs& Dc(HDC hdc);
    CNerGdiArgs& Word(const char* w);
    // The DC's state that the call uses, written after the arguments.
    CNerGdiArgs& UsesPen() {
        m_uses |= 1;
        return *this;
    }
    CNerGdiArgs& UsesBrush() {
        m_uses |= 2;
        return *this;
    }
    CNerGdiArgs& UsesFont() {
        m_uses |= 4;
        return *this;
    }
    CNerGdiArgs& UsesText() {
        m_uses |= 8;
        return *this;
    }
    CNerGdiArgs& UsesRop2() {
        m_uses |= 16;
        return *this;
    }

    std::string Line(const char* call) const;

private:
    void Sep();
    HDC m_hdc;
    std::string m_args;
    unsigned m_uses = 0;
};

bool GdiRecording();
std::string DescribeObject(const void* obj);

class GdiRecordCall {
public:
    template <class F>
    GdiRecordCall(const char* call, HDC hdc, F&& args) {
        if (!GdiRecording())
            return;
        CNerGdiArgs a(hdc);
        args(a);
        Begin(a.Line(call));
    }
    ~GdiRecordCall();
    GdiRecordCall(const GdiRecordCall&) = delete;
    GdiRecordCall& operator=(const GdiRecordCall&) = delete;

private:
    void Begin(const std::string& line);
    bool m_active = false;
};

} // namespace NER::gui
