// Shared pieces of the toolkit tests: leaves of fixed measures, a pane, a host that records
// what the tree asks of it, and a report recorder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/ui/ner-ui-container.h"
#include "portable/ui/ner-ui-element.h"
#include "portable/ui/ner-ui-style-sheet.h"

namespace uitest {

// A leaf whose content measures a fixed size; it counts its measurings and its repaints.
class TestLeaf : public NER::CNerUIElementBase {
public:
    TestLeaf(int minW, int minH, int prefW = -1, int prefH = -1)
        : m_min(minW, minH), m_pref(prefW < 0 ? minW : prefW, prefH < 0 ? minH : prefH) {}

    int m_nMeasures = 0;
    int m_nRepaints = 0;
    bool m_bHasPref = true;
    bool m_bFocusable = false;
    bool m_bPushButton = false;

    void Invalidate() override { ++m_nRepaints; }
    bool IsPushButton() override { return m_bPushButton; }
    INerUIElement* NavigateFocus(int nKind) override {
        return m_bPushButton ? NavigateFocusAsPushButton(nKind) : CNerUIElementBase::NavigateFocus(nKind);
    }
    CNerUIVariant GetDefaultProperty(int id) override {
        if (id == NerUIProp::Focusable && m_bFocusable)
            return CNerUIVariant(true);
        return CNerUIElementBase::GetDefaultProperty(id);
    }
    void MarkCreated() { OnCreated(); }

protected:
    NER::CNerUISize CalcContentMinSize() override {
        ++m_nMeasures;
        return m_min;
    }
    bool CalcContentPreferredSize(NER::CNerUISize& size) override {
        size = m_pref;
        return m_bHasPref;
    }

private:
    NER::CNerUISize m_min;
    NER::CNerUISize m_pref;
};

// A pane without layout of its own use: a plain container for trees of focus and style tests.
class TestPane : public NER::CNerUIPane {
public:
    TestPane() = default;
    void MarkCreated() { OnCreated(); }
};

class TestHost : public NER::INerUIElementHost {
public:
    int m_nRelayouts = 0;
    std::vector<NER::INerUIElement*> m_focused;
    void RequestRelayout(NER::INerUIElement*) override { ++m_nRelayouts; }
    bool NotifyHostFocus(NER::INerUIElement* pElement, bool) override {
        m_focused.push_back(pElement);
        return true;
    }
};

struct Report {
    std::string file;
    int line;
    std::u16string expr;
};

class Reports {
public:
    Reports() {
        All().clear();
        NER::NerSetAssertHook(&Hook);
    }
    ~Reports() { NER::NerSetAssertHook(nullptr); }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    size_t Count() const { return All().size(); }
    bool Has(const std::u16string& expr) const {
        for (const Report& r : All()) {
            if (r.expr == expr)
                return true;
        }
        return false;
    }
    const std::vector<Report>& List() const { return All(); }
    void Clear() { All().clear(); }

private:
    static std::vector<Report>& All() {
        static std::vector<Report> s_reports;
        return s_reports;
    }
    static int Hook(const char* file, int line, int, const char16_t* expr, int) {
        All().push_back({file, line, expr ? expr : u""});
        return 1;
    }
};

inline std::string Narrow(const CStringW& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i)
        out += static_cast<char>(s[i] < 128 ? s[i] : '?');
    return out;
}

// A simple handler that counts its calls and answers a fixed result.
class Counter {
public:
    explicit Counter(bool bResult = false) : m_bResult(bResult) {}
    int m_nCalls = 0;
    bool m_bResult;
    bool OnCall() {
        ++m_nCalls;
        return m_bResult;
    }
    bool OnEventCall(NER::CNerUIEvent&) {
        ++m_nCalls;
        return m_bResult;
    }
    NER::INerUISimpleHandler* Simple() {
        return new CNerSimpleEventHandlerT<Counter>(this, &Counter::OnCall);
    }
    NER::INerUIEventHandler* WithEvent() {
        return new CNer1ArgEventHandlerT<Counter, NER::CNerUIEvent&>(this, &Counter::OnEventCall);
    }
};

} // namespace uitest
