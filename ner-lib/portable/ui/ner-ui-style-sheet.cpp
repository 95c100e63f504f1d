#include "portable/ui/ner-ui-style-sheet.h"

#include <cstring>

#include "portable/ui/ner-ui-element.h"

namespace NER {

namespace {

constexpr char kNameKey = 3;
constexpr char kNearestKey = 2;
constexpr char kPropertyKey = 4;

const CStringA& AllKey() {
    static const CStringA s = NerUIClassKey("__ALL__");
    return s;
}
const CStringA& TopKey() {
    static const CStringA s = NerUIClassKey("__TOP__");
    return s;
}

// A record matches the changes when one of the changed ids, taken as one byte, is in its set;
// the ids are tried in list order.
bool RecordMatches(const CNerUIStyleSheet::CDependency& dep, const CNerList<int32_t>& changed) {
    if (dep.m_ids.IsEmpty())
        return false;
    for (POSITION pos = changed.GetHeadPosition(); pos != nullptr;) {
        const uint8_t id = static_cast<uint8_t>(changed.GetNext(pos));
        if (dep.m_ids.Lookup(id) != nullptr)
            return true;
    }
    return false;
}

void Report(int line, const char16_t* text) {
    NerAssertReport("stables2", line, 0, text, 1);
}

} // namespace

bool NerUIIsPropertyKey(const CStringA& key) {
    return key.GetLength() == 2 && key[0] == kPropertyKey;
}

CStringA NerUIClassKey(const char* pszName) {
    if (pszName != nullptr && pszName[0] == kNameKey)
        return CStringA(pszName);
    CStringA key;
    key.AppendChar(kNameKey);
    key += pszName ? pszName : "";
    return key;
}

const CStringA& NerUILevelSeparatorKey() {
    static const CStringA s = NerUIClassKey(".");
    return s;
}

bool CNerUIStyleSheet::CSelector::HasPseudo() const {
    for (const CStep& step : m_steps) {
        if (step.m_cPseudo != 0)
            return true;
    }
    return false;
}

// ---- building ----

void CNerUIStyleSheet::StartRule() {
    m_rules.emplace_back();
    m_rules.back().m_alternatives.emplace_back();
    m_bBuilding = true;
}

void CNerUIStyleSheet::FinishSelectorClass() {
    if (m_sCurClassA.IsEmpty() || m_rules.empty())
        return;
    CStep step;
    step.m_sKey = NerUIClassKey(m_sCurClassA.GetString());
    step.m_cPseudo = m_cCurPseudo;
    step.m_bChild = m_bPendingChild;
    m_rules.back().m_alternatives.back().m_steps.push_back(step);
    m_sCurClassA.Empty();
    m_cCurPseudo = 0;
    m_bPendingChild = false;
}

void CNerUIStyleSheet::FinishRule() {
    if (!m_bBuilding)
        return;
    FinishSelectorClass();
    CRule& rule = m_rules.back();
    for (const CSelector& sel : rule.m_alternatives) {
        if (sel.m_steps.size() == 1 && sel.m_steps[0].m_sKey == TopKey())
            rule.m_bTop = true;
    }
    IndexRule(rule);
    m_bBuilding = false;
}

CNerUIStyleSheet& CNerUIStyleSheet::BeginRule(const char* pszSelector) {
    switch (m_stage) {
    case enIdle:
    case enProperties:
        FinishRule();
        StartRule();
        break;
    case enSelector_class:
        // A second class in a row: another alternative of the same rule's selector list.
        FinishSelectorClass();
        if (!m_rules.back().m_alternatives.back().m_steps.empty())
            m_rules.back().m_alternatives.emplace_back();
        break;
    case enAfterStep:
        break;
    default:
        Report(617, u"FALSE");
        return *this;
    }
    m_sCurClassA = pszSelector ? pszSelector : "";
    m_cCurPseudo = 0;
    m_stage = enSelector_class;
    return *this;
}

CNerUIStyleSheet& CNerUIStyleSheet::ChildStep() {
    if (m_stage != enSelector_class) {
        Report(640, u"m_stage == enSelector_class");
        return *this;
    }
    if (m_sCurClassA.IsEmpty() && m_rules.back().m_alternatives.back().m_steps.empty()) {
        Report(641, u"!m_sCurClassA.IsEmpty()");
        return *this;
    }
    FinishSelectorClass();
    m_bPendingChild = true;
    m_stage = enAfterStep;
    return *this;
}

CNerUIStyleSheet& CNerUIStyleSheet::DescendantStep() {
    if (m_stage != enSelector_class) {
        Report(655, u"m_stage == enSelector_class");
        return *this;
    }
    if (m_sCurClassA.IsEmpty() && m_rules.back().m_alternatives.back().m_steps.empty()) {
        Report(656, u"!m_sCurClassA.IsEmpty()");
        return *this;
    }
    FinishSelectorClass();
    m_bPendingChild = false;
    m_stage = enAfterStep;
    return *this;
}

CNerUIStyleSheet& CNerUIStyleSheet::PseudoClass(char cPseudoClassId) {
    if (m_stage != enSelector_class) {
        Report(670, u"m_stage == enSelector_class");
        return *this;
    }
    if (m_sCurClassA.IsEmpty()) {
        Report(671, u"!m_sCurClassA.IsEmpty()");
        return *this;
    }
    if (m_cCurPseudo != 0) {
        Report(672, u"!IsPseudoClassDef(m_sCurClassA)");
        return *this;
    }
    if (!(static_cast<signed char>(cPseudoClassId) > 0)) {
        Report(673, u"cPseudoClassId > 0");
        return *this;
    }
    m_cCurPseudo = cPseudoClassId;
    return *this;
}

CNerUIStyleSheet& CNerUIStyleSheet::EndSelectorClass() {
    if (m_stage != enSelector_class) {
        Report(690, u"m_stage == enSelector_class");
        return *this;
    }
    if (m_sCurClassA.IsEmpty()) {
        Report(691, u"!m_sCurClassA.IsEmpty()");
        return *this;
    }
    FinishSelectorClass();
    return *this;
}

CNerUIStyleSheet& CNerUIStyleSheet::SetProperty(int id, const CNerUIVariant& value) {
    if (m_stage == enIdle || m_stage == enAfterStep || m_rules.empty()) {
        Report(705, u"FALSE");
        return *this;
    }
    if (m_stage == enSelector_class) {
        // The selector is complete: the rule takes part from now on.
        FinishRule();
        m_bBuilding = false;
    }
    m_stage = enProperties;
    m_rules.back().m_props.Set(id, value);
    return *this;
}

void CNerUIStyleSheet::CopyFrom(const CNerUIStyleSheet& other) {
    if (&other == this)
        return;
    FinishRule();
    for (const CRule& rule : other.m_rules) {
        m_rules.push_back(rule);
        IndexRule(m_rules.back());
    }
    m_stage = enIdle;
}

void CNerUIStyleSheet::AddPseudoDependencies(CDependency& dep, char cPseudo) {
    switch (cPseudo) {
    case 'd':
        dep.m_ids[static_cast<uint8_t>(NerUIProp::Enabled)] = true;
        break;
    case 'u':
    case 'o':
        dep.m_ids[static_cast<uint8_t>(NerUIProp::Default)] = true;
        dep.m_ids[static_cast<uint8_t>(NerUIProp::Enabled)] = true;
        break;
    default:
        break;
    }
}

void CNerUIStyleSheet::IndexRule(const CRule& rule) {
    for (const CSelector& sel : rule.m_alternatives) {
        const size_t n = sel.m_steps.size();
        if (n == 0)
            continue;
        const CStep& last = sel.m_steps[n - 1];
        CDependency& own = m_ownKeys[last.m_sKey];
        own.m_sKey = last.m_sKey;
        AddPseudoDependencies(own, last.m_cPseudo);
        for (size_t k = 0; k + 1 < n; ++k) {
            const CStep& step = sel.m_steps[k];
            CStringA key = step.m_sKey;
            if (k + 2 == n && last.m_bChild && key != AllKey()) {
                key.Empty();
                key.AppendChar(kNearestKey);
                key += step.m_sKey;
                key.AppendChar('>');
            }
            CDependency& dep = m_parentKeys[key];
            dep.m_sKey = key;
            AddPseudoDependencies(dep, step.m_cPseudo);
            for (POSITION pos = dep.m_ids.GetStartPosition(); pos != nullptr;) {
                const uint8_t id = dep.m_ids.GetNext(pos)->m_key;
                m_parentDepBits[id / 64] |= uint64_t{1} << (id % 64);
            }
            if (step.m_sKey != AllKey())
                m_enclosingKeys[step.m_sKey] = true;
            if (step.m_cPseudo != 0)
                m_bEnclosingPseudo = true;
        }
    }
}

// ---- fluent setters ----

CNerUIStyleSheet& CNerUIStyleSheet::NoFillAlign(int h, int v) {
    return Set(88, false).Set(89, false).Set(90, h).Set(91, v);
}
CNerUIStyleSheet& CNerUIStyleSheet::NoFillWidthAlign1() {
    return Set(88, false).Set(90, 1);
}
CNerUIStyleSheet& CNerUIStyleSheet::NoFillWidthAlign2() {
    return Set(88, false).Set(90, 2);
}
CNerUIStyleSheet& CNerUIStyleSheet::NoFillHeightAlign(int v) {
    return Set(89, false).Set(91, v);
}
CNerUIStyleSheet& CNerUIStyleSheet::FillWidth() {
    return Set(84, 2).Set(85, 0);
}
CNerUIStyleSheet& CNerUIStyleSheet::FillHeight() {
    return Set(86, 2).Set(87, 0);
}
CNerUIStyleSheet& CNerUIStyleSheet::SetCellHeight(int n) {
    return Set(86, 0).Set(87, n);
}
CNerUIStyleSheet& CNerUIStyleSheet::SetCellPaddingAll(int n) {
    return Set(92, n).Set(93, n).Set(94, n).Set(95, n);
}
CNerUIStyleSheet& CNerUIStyleSheet::SetMinSize(int w, int h) {
    return Set(7, w).Set(9, h);
}
CNerUIStyleSheet& CNerUIStyleSheet::SetWidth(int w) {
    return Set(7, w).Set(8, w);
}
CNerUIStyleSheet& CNerUIStyleSheet::NoPreferredSize(bool b) {
    return Set(11, b).Set(12, b);
}
CNerUIStyleSheet& CNerUIStyleSheet::SetPadding4(int left, int top, int right, int bottom) {
    return Set(13, left).Set(14, top).Set(15, right).Set(16, bottom);
}
CNerUIStyleSheet& CNerUIStyleSheet::SetGap(int n) {
    return Set(81, n).Set(80, n);
}
CNerUIStyleSheet& CNerUIStyleSheet::SetMinWidthChars(int n) {
    return Set(54, n).Set(11, true);
}
CNerUIStyleSheet& CNerUIStyleSheet::WrapWords() {
    return Set(47, true).Set(49, false).Set(50, false).Set(51, false);
}
CNerUIStyleSheet& CNerUIStyleSheet::SetInset(int n) {
    return Set(19, n).Set(20, n).Set(21, n).Set(22, n);
}

// ---- reading ----

bool CNerUIStyleSheet::StepMatches(const CStep& step, CNerUIElementBase* pElement) {
    if (step.m_sKey != AllKey()) {
        const char* pszName = step.m_sKey.GetString() + 1;
        bool bFound = false;
        const CNerList<CStringA>& classes = pElement->GetClasses();
        for (POSITION pos = classes.GetHeadPosition(); pos != nullptr && !bFound;)
            bFound = std::strcmp(classes.GetNext(pos).GetString(), pszName) == 0;
        if (!bFound)
            return false;
    }
    if (step.m_cPseudo == 0)
        return true;
    return pElement->GetPseudoClasses().FindChar(step.m_cPseudo) >= 0;
}

// Steps are matched from the element outwards: a child step asks the next level, a descendant
// step any level above.
bool CNerUIStyleSheet::MatchFrom(const CSelector& sel, int idx, CNerUIElementBase* pElement) {
    if (!StepMatches(sel.m_steps[idx], pElement))
        return false;
    if (idx == 0)
        return true;
    CNerUIElementBase* pParent = NerUIElementBaseOf(pElement->GetParentElement());
    if (sel.m_steps[idx].m_bChild)
        return pParent != nullptr && MatchFrom(sel, idx - 1, pParent);
    for (; pParent != nullptr; pParent = NerUIElementBaseOf(pParent->GetParentElement())) {
        if (MatchFrom(sel, idx - 1, pParent))
            return true;
    }
    return false;
}

void CNerUIStyleSheet::ApplyTo(CNerUIElementBase* pElement, CNerUIStyleRule& result) const {
    for (const CRule& rule : m_rules) {
        if (rule.m_bTop || rule.m_props.m_static.IsEmpty())
            continue;
        const CSelector* pMatch = nullptr;
        for (const CSelector& sel : rule.m_alternatives) {
            if (!sel.m_steps.empty() && MatchFrom(sel, static_cast<int>(sel.m_steps.size()) - 1, pElement)) {
                pMatch = &sel;
                break;
            }
        }
        if (pMatch == nullptr)
            continue;
        const bool bState = pMatch->HasPseudo();
        for (POSITION pos = rule.m_props.m_static.GetStartPosition(); pos != nullptr;) {
            const auto* pPair = rule.m_props.m_static.GetNext(pos);
            if (bState) {
                result.SetDynamic(pPair->m_key, pPair->m_value);
            } else {
                result.Set(pPair->m_key, pPair->m_value);
                if (result.m_pDynamic)
                    result.m_pDynamic->RemoveKey(pPair->m_key);
            }
        }
    }
}

bool CNerUIStyleSheet::LookupTop(int id, CNerUIVariant& value) const {
    bool bFound = false;
    for (const CRule& rule : m_rules) {
        if (rule.m_bTop && rule.m_props.m_static.Lookup(id, value))
            bFound = true;
    }
    return bFound;
}

bool CNerUIStyleSheet::IsAffectedByChange(const CNerList<CStringA>& keys,
                                          const CNerList<int32_t>& changed) const {
    const CNerMap<CStringA, CDependency>::CPair* pAll = m_ownKeys.Lookup(AllKey());
    if (pAll != nullptr && RecordMatches(pAll->m_value, changed))
        return true;
    POSITION parentStart = nullptr;
    for (POSITION pos = keys.GetHeadPosition(); pos != nullptr;) {
        const CStringA& key = keys.GetNext(pos);
        if (NerUIIsPropertyKey(key))
            continue;
        if (key == NerUILevelSeparatorKey()) {
            parentStart = pos;
            break;
        }
        const auto* pPair = m_ownKeys.Lookup(key);
        if (pPair != nullptr && RecordMatches(pPair->m_value, changed))
            return true;
    }
    for (POSITION rec = m_parentKeys.GetStartPosition(); rec != nullptr;) {
        const CDependency& dep = m_parentKeys.GetNext(rec)->m_value;
        if (!RecordMatches(dep, changed))
            continue;
        CStringA key = dep.m_sKey;
        bool bNearest = false;
        if (!key.IsEmpty() && key[0] == kNearestKey) {
            key = key.Left(key.GetLength() - 1);
            bNearest = true;
        }
        if (key == AllKey())
            return true;
        for (POSITION pos = parentStart; pos != nullptr;) {
            const CStringA& k = keys.GetNext(pos);
            if (NerUIIsPropertyKey(k))
                continue;
            if (k == NerUILevelSeparatorKey()) {
                if (bNearest)
                    break;
                continue;
            }
            if (k == key)
                return true;
        }
    }
    return false;
}

bool CNerUIStyleSheet::HasEnclosingDependency(const CNerList<int32_t>& changed) const {
    for (POSITION pos = changed.GetHeadPosition(); pos != nullptr;) {
        const uint8_t id = static_cast<uint8_t>(changed.GetNext(pos));
        if (m_parentDepBits[id / 64] & (uint64_t{1} << (id % 64)))
            return true;
    }
    return false;
}

bool CNerUIStyleSheet::NamesEnclosingKey(const CStringA& key) const {
    return m_enclosingKeys.Lookup(key) != nullptr;
}

// ---- helpers of the file views ----

CNerUIStyleSheet& NerUIStyleBeginIdRule(CNerUIStyleSheet& sheet, int nID) {
    CStringA s;
    s.Format("__ID__%d", nID);
    return sheet.BeginRule(s.GetString());
}
CNerUIStyleSheet& NerUIStyleSetDefault(CNerUIStyleSheet& sheet) {
    return sheet.Set(NerUIProp::Default, 1);
}
CNerUIStyleSheet& NerUIStyleSetDefaultFocus(CNerUIStyleSheet& sheet) {
    return sheet.Set(NerUIProp::DefaultFocus, 1);
}
CNerUIStyleSheet& NerUIStyleSetHidden(CNerUIStyleSheet& sheet) {
    return sheet.Set(NerUIProp::Visible, 0);
}

} // namespace NER
