// The paint recorder: while it records, every GDI call of its thread becomes one line (the
// call, its arguments and the objects and colours of the DC it uses), calls made inside another
// call indented under it. Paint lists recorded this way are what the layer's tests compare.
//
//     DrawEdge(dc, {0,0,20,20}, 0x5, 0xF)
//       PatBlt(dc, 0, 0, 19, 1, PATCOPY) brush=solid #E3E3E3
//
// Threads: a recorder records the calls of the thread that started it; one recorder per thread
// at a time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform-gui/api/win-base.h"

namespace NER::gui {

class CNerPaintRecorder {
public:
    CNerPaintRecorder() = default;
    ~CNerPaintRecorder();
    CNerPaintRecorder(const CNerPaintRecorder&) = delete;
    CNerPaintRecorder& operator=(const CNerPaintRecorder&) = delete;

    void Start();
    void Stop();
    void Clear() {
        m_lines.clear();
        m_seen.clear();
    }
    const std::vector<std::string>& Lines() const { return m_lines; }
    // Lines as one text, each ended by a newline.
    std::string Text() const;
    // A name for a DC in the lines. An unnamed DC is "dc" and the order in which this recorder first
    // met it (dc1, dc2, ...): the layer hands out freed handle slots again in no fixed order, so a
    // slot would depend on which windows and DCs earlier code made and let go.
    void Name(HDC hdc, const std::string& name) { m_names[hdc] = name; }

    // Used by the GDI's calls.
    void Add(const std::string& line) { m_lines.push_back(line); }
    std::string NameOf(HDC hdc) const;

private:
    std::vector<std::string> m_lines;
    std::map<HDC, std::string> m_names;
    mutable std::map<HDC, unsigned> m_seen;
    bool m_started = false;
};

} // namespace NER::gui
