// What the accessibility tests of element trees build their dialogs from: a windowless push
// button that takes the focus and writes its clicks, and a label a client reads as a text.
#pragma once

#include <string>
#include <vector>

#include "windows-gui/ui/NerUINative.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER::gui::test {

// The clicks of every CAccButton, as "name click".
inline std::vector<std::string>& Seen() {
    static std::vector<std::string> seen;
    return seen;
}

class CAccButton : public CNerUIElementBase, public CNerUIElementNativeBase {
public:
    explicit CAccButton(const char* name) : CNerUIElementNativeBase(this, nullptr), m_name(name) {
        SetNativeInterface(this);
        SetProperty(NerUIProp::AccRole, static_cast<int>(ROLE_SYSTEM_PUSHBUTTON));
    }
    ~CAccButton() override { SetNativeInterface(nullptr); }
    bool IsPushButton() override { return true; }
    CNerUIVariant GetDefaultProperty(int id) override {
        if (id == NerUIProp::Focusable)
            return CNerUIVariant(true);
        return CNerUIElementBase::GetDefaultProperty(id);
    }
    bool OnEvent(CNerUIEvent& ev) override {
        if (ev.m_nType == NerUIEvent::Click)
            Seen().push_back(m_name + " click");
        return CNerUIElementBase::OnEvent(ev);
    }
    std::string m_name;

protected:
    CNerUISize CalcContentMinSize() override { return CNerUISize(60, 24); }
};

inline CNerUIText* Label(const char16_t* text) {
    auto* t = new CNerUIText(CStringW(text));
    t->SetProperty(NerUIProp::AccRole, static_cast<int>(ROLE_SYSTEM_TEXT));
    return t;
}

} // namespace NER::gui::test
