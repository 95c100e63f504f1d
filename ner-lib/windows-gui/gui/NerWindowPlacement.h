// A main window's placement kept between runs: the 44-byte WINDOWPLACEMENT record stored as
// one REG_BINARY value named by the caller's prefix followed by "WindowPlacement", and restored
// only when its rectangle still lies on some monitor of the virtual screen.
//
// A stored value is taken only when it is binary, exactly 44 bytes and says so in its length
// field: a damaged or foreign value leaves the record as it was, never half-overwritten.
//
// Threads: the UI thread of the window it is taken from or applied to; Load and Save only touch
// the registry, which serialises concurrent changes itself.
#pragma once

#include "platform-gui/api/win32.h"
#include "platform/registry.h"
#include "portable/base/ner-string.h"

namespace NER {

class CNerWindowPlacement : public WINDOWPLACEMENT {
public:
    static constexpr UINT kRecordSize = 44;

    CNerWindowPlacement() : WINDOWPLACEMENT{} { Init(); }

    // Shown normally, the work area less 100 pixels on every side.
    void Init();
    void GetFrom(HWND window);
    // A record saved minimised comes back restored unless the caller asks for another show.
    void ApplyTo(HWND window, int showCommand);
    bool IsOnScreen() const;

    bool Load(const CStringW& keyPath, const CStringW& namePrefix, HKEY rootKey);
    bool Save(const CStringW& keyPath, const CStringW& namePrefix, HKEY rootKey) const;

    static CStringW ValueName(const CStringW& namePrefix) { return namePrefix + u"WindowPlacement"; }
};

static_assert(sizeof(CNerWindowPlacement) == CNerWindowPlacement::kRecordSize);

// Where a main window opens when it has no kept placement: centred in the primary monitor's
// work area, at least the share of that area given in percent and at least the design size
// (in 96-DPI units, scaled to the monitor's DPI, as a per-monitor aware program must), never
// larger than the work area.
RECT NerFirstWindowRect(int designWidth, int designHeight, int workPercent);

} // namespace NER

using NER::CNerWindowPlacement;
using NER::NerFirstWindowRect;
