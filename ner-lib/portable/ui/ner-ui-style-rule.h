// A property set: the values of one style-sheet rule, an element's own style, or the style in
// force for an element. The static map holds the values; the optional dynamic map holds values
// that override static ones. For an element's effective style the dynamic map carries the
// values that rules with a pseudo-class (a state such as hot or disabled) gave it, and the
// static entry of the same id the value the element would have without those states.
//
// Threads: one thread at a time (the UI thread of the tree).
#pragma once

#include "portable/collections/ner-map.h"
#include "portable/collections/ner-ref.h"
#include "portable/ui/ner-ui-value.h"

namespace NER {

class CNerUIStyleRule {
public:
    using CValueMap = CNerMap<int, CNerUIVariant>;

    CNerUIStyleRule() = default;
    CNerUIStyleRule(const CNerUIStyleRule& other) { CopyFrom(other); }
    CNerUIStyleRule& operator=(const CNerUIStyleRule& other) {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }

    void Set(int id, const CNerUIVariant& value) { m_static.SetAt(id, value); }
    void SetDynamic(int id, const CNerUIVariant& value);
    void Remove(int id);
    // The value in force: the dynamic one when there is one, else the static one.
    bool Lookup(int id, CNerUIVariant& value) const;
    // The value in force without a copy; null when the set has none.
    const CNerUIVariant* Find(int id) const {
        if (m_pDynamic) {
            if (const auto* p = m_pDynamic->Lookup(id))
                return &p->m_value;
        }
        const auto* p = m_static.Lookup(id);
        return p ? &p->m_value : nullptr;
    }
    bool Has(int id) const {
        return m_static.Lookup(id) != nullptr || (m_pDynamic && m_pDynamic->Lookup(id));
    }
    bool IsEmpty() const { return m_static.IsEmpty() && (!m_pDynamic || m_pDynamic->IsEmpty()); }
    void RemoveAll();
    void CopyFrom(const CNerUIStyleRule& other);
    // Every id of either map, each once, in no particular order.
    template <class F>
    void ForEachId(F&& f) const;

    // The dump's text of the set: "label=typed" entries in the static map's order, "; " apart.
    CStringW DumpText() const;

    CValueMap m_static;
    CNerAutoPtr<CValueMap> m_pDynamic;
};

template <class F>
void CNerUIStyleRule::ForEachId(F&& f) const {
    for (POSITION pos = m_static.GetStartPosition(); pos != nullptr;)
        f(m_static.GetNext(pos)->m_key);
    if (!m_pDynamic)
        return;
    for (POSITION pos = m_pDynamic->GetStartPosition(); pos != nullptr;) {
        const int id = m_pDynamic->GetNext(pos)->m_key;
        if (m_static.Lookup(id) == nullptr)
            f(id);
    }
}

} // namespace NER

using NER::CNerUIStyleRule;
