// Style sheets: rules that give properties to the elements their selectors choose.
//
// A rule is built with BeginRule (a class name; type selectors such as "__ALL__", "__TEXT__",
// "__TABLE__", "__BUTTON__", "__TOP__" and id classes "__ID__<n>" are the names that begin with
// "__"), then properties with SetProperty or Set and the fluent setters. Two BeginRule calls in
// a row make a selector list (the rule applies to either); ChildStep and DescendantStep between
// two classes make the second an element whose parent, or some ancestor, carries the first;
// PseudoClass adds a state the element of that step must be in ('d' disabled, 'p' pressed, 'h'
// hot, 'i' not hot, 'f' focused, 'u' and 'o' of default buttons).
//
// Selector keys are narrow strings: byte 3 + name for a class, byte 3 + "." for the level
// separator of an element's key list, byte 2 + text for a rule that looks at the nearest
// enclosing level only (compared without its last byte), byte 4 + id for a property-change
// marker. The sheet keeps two dependency tables that tell an element whose properties changed
// whether a rule could now apply differently (IsAffectedByChange), so that a restyle runs only
// then: the own-key table (rules naming the element itself) and the parent-key table (rules
// naming an enclosing element), each record with the property ids its pseudo-classes depend on
// (Enabled for 'd'; Default and Enabled for 'u' and 'o'; the hover, press and focus states are
// not properties and restyle by themselves).
//
// Precedence is sheet order: a later rule overrides an earlier one on the same property; a sheet
// attached to a subtree comes after its host's sheet; the element's own values override every
// rule. "__TOP__" rules match no element: they give the values that inherited properties take at
// the root.
//
// Threads: one thread at a time; a sheet must outlive the elements it is attached to.
#pragma once

#include <cstdint>
#include <vector>

#include "portable/collections/ner-list.h"
#include "portable/collections/ner-map.h"
#include "portable/ui/ner-ui-style-rule.h"

namespace NER {

class CNerUIElementBase;

// True exactly for a two-byte key whose first byte is 4.
bool NerUIIsPropertyKey(const CStringA& key);
// The class key of a name: byte 3 and the name (a name that already begins with byte 3 is kept).
CStringA NerUIClassKey(const char* pszName);
// The level separator key.
const CStringA& NerUILevelSeparatorKey();

class CNerUIStyleSheet {
public:
    // A dependency record: a selector key and the ids its pseudo-classes depend on.
    struct CDependency {
        CStringA m_sKey;
        CNerMap<uint8_t, bool> m_ids;
    };

    // The chain of enclosing selectors of a rule, kept per selector for diagnosis.
    class CClassParents {
    public:
        CClassParents() : m_parents(10), m_rules(10) {}

        CNerList<CStringA> m_parents;
        CNerList<int32_t> m_rules;
        bool m_bHasPseudoClass = false;
        uint8_t m_cPseudoClass = 0;
    };

    CNerUIStyleSheet() = default;
    CNerUIStyleSheet(const CNerUIStyleSheet&) = delete;
    CNerUIStyleSheet& operator=(const CNerUIStyleSheet&) = delete;

    // ---- building ----
    CNerUIStyleSheet& BeginRule(const char* pszSelector);
    CNerUIStyleSheet& Rule(const char* pszSelector) { return BeginRule(pszSelector); }
    CNerUIStyleSheet& BeginTableRule() { return BeginRule("__TABLE__"); }
    CNerUIStyleSheet& BeginTextRule() { return BeginRule("__TEXT__"); }
    CNerUIStyleSheet& ChildStep();
    CNerUIStyleSheet& DescendantStep();
    CNerUIStyleSheet& PseudoClass(char cPseudoClassId);
    CNerUIStyleSheet& EndSelectorClass();
    CNerUIStyleSheet& SetProperty(int id, const CNerUIVariant& value);
    CNerUIStyleSheet& Set(int id, const CNerUIVariant& value) { return SetProperty(id, value); }
    // Appends every rule of the other sheet after this sheet's rules.
    void CopyFrom(const CNerUIStyleSheet& other);

    // ---- fluent setters (each sets properties on the current rule) ----
    CNerUIStyleSheet& NoFillAlign(int h, int v);
    CNerUIStyleSheet& NoFillWidthAlign1();
    CNerUIStyleSheet& NoFillWidthAlign2();
    CNerUIStyleSheet& NoFillHeightAlign(int v);
    CNerUIStyleSheet& NoFillHeightAlign0() { return NoFillHeightAlign(0); }
    CNerUIStyleSheet& SetHAlign(int h) { return Set(90, h); }
    CNerUIStyleSheet& SetVAlign(int v) { return Set(91, v); }
    CNerUIStyleSheet& FillWidth();
    CNerUIStyleSheet& FillHeight();
    CNerUIStyleSheet& FillBoth() { return FillWidth().FillHeight(); }
    CNerUIStyleSheet& SetCellHeight(int n);
    CNerUIStyleSheet& SetCellPaddingAll(int n);
    CNerUIStyleSheet& SetCellPaddingTop(int n) { return Set(93, n); }
    CNerUIStyleSheet& SetCellPaddingBottom(int n) { return Set(95, n); }
    CNerUIStyleSheet& SetMinSize(int w, int h);
    CNerUIStyleSheet& SetWidth(int w);
    CNerUIStyleSheet& NoPreferredSize(bool b);
    CNerUIStyleSheet& NoPreferredWidth() { return Set(11, true); }
    CNerUIStyleSheet& SetPadding(int h, int v) { return SetPadding4(h, v, h, v); }
    CNerUIStyleSheet& SetPadding4(int left, int top, int right, int bottom);
    CNerUIStyleSheet& SetGap(int n);
    CNerUIStyleSheet& SetMinWidthChars(int n);
    CNerUIStyleSheet& WrapWords();
    CNerUIStyleSheet& SetMaxTextLength(const CNerUIVariant& v) { return Set(65, v); }
    CNerUIStyleSheet& NumbersOnly() { return Set(64, true); }
    CNerUIStyleSheet& Password() { return Set(62, true); }
    CNerUIStyleSheet& SetFontCodepage(const CNerUIVariant& v) { return Set(27, v); }
    CNerUIStyleSheet& SetNormalFontSize() { return Set(24, 5003); }
    // InsetLeft, InsetTop, InsetRight and InsetBottom to one value.
    CNerUIStyleSheet& SetInset(int n);

    // ---- reading ----
    int GetRuleCount() const { return static_cast<int>(m_rules.size()); }
    // Applies, in sheet order, every rule matching the element to its static and dynamic maps:
    // a rule whose matching selector carries a pseudo-class writes the dynamic map.
    void ApplyTo(CNerUIElementBase* pElement, CNerUIStyleRule& result) const;
    // The value the "__TOP__" rules give an id (the last one wins).
    bool LookupTop(int id, CNerUIVariant& value) const;
    // Whether a rule could now apply differently to the element of this key list, given the ids
    // whose values changed.
    bool IsAffectedByChange(const CNerList<CStringA>& keys, const CNerList<int32_t>& changed) const;
    // Whether some record of the parent-key table depends on one of the ids: only then must the
    // descendants of a changed element ask IsAffectedByChange.
    bool HasEnclosingDependency(const CNerList<int32_t>& changed) const;
    // Whether a rule names this class key as an enclosing step: only then can a class change of
    // an element change the rules that apply to its descendants.
    bool NamesEnclosingKey(const CStringA& key) const;
    // Whether some rule puts a pseudo-class on an enclosing step: only then does a change of an
    // element's state (hot, pressed, focused, default) restyle its descendants.
    bool HasEnclosingPseudoClass() const { return m_bEnclosingPseudo; }

    // The tables, for tests and diagnosis.
    const CNerMap<CStringA, CDependency>& OwnKeyTable() const { return m_ownKeys; }
    const CNerMap<CStringA, CDependency>& ParentKeyTable() const { return m_parentKeys; }

private:
    enum EStage { enIdle, enSelector_class, enAfterStep, enProperties };
    struct CStep {
        CStringA m_sKey;
        char m_cPseudo = 0;
        bool m_bChild = false; // this step's element is the child of the previous step's
    };
    struct CSelector {
        std::vector<CStep> m_steps; // outermost first; the last one names the element
        bool HasPseudo() const;
    };
    struct CRule {
        std::vector<CSelector> m_alternatives;
        CNerUIStyleRule m_props;
        bool m_bTop = false;
    };

    void FinishSelectorClass();
    void StartRule();
    void FinishRule();
    void IndexRule(const CRule& rule);
    static bool MatchFrom(const CSelector& sel, int idx, CNerUIElementBase* pElement);
    static bool StepMatches(const CStep& step, CNerUIElementBase* pElement);
    static void AddPseudoDependencies(CDependency& dep, char cPseudo);

    std::vector<CRule> m_rules;
    bool m_bBuilding = false;
    EStage m_stage = enIdle;
    CStringA m_sCurClassA;
    char m_cCurPseudo = 0;
    bool m_bPendingChild = false;
    bool m_bPendingStep = false;

    CNerMap<CStringA, CDependency> m_ownKeys;
    CNerMap<CStringA, CDependency> m_parentKeys;
    CNerMap<CStringA, bool> m_enclosingKeys;
    uint64_t m_parentDepBits[2] = {0, 0};
    bool m_bEnclosingPseudo = false;
};

// Rule helpers of the file views.
CNerUIStyleSheet& NerUIStyleBeginIdRule(CNerUIStyleSheet& sheet, int nID);
CNerUIStyleSheet& NerUIStyleSetDefault(CNerUIStyleSheet& sheet);
CNerUIStyleSheet& NerUIStyleSetDefaultFocus(CNerUIStyleSheet& sheet);
CNerUIStyleSheet& NerUIStyleSetHidden(CNerUIStyleSheet& sheet);

} // namespace NER

using NER::CNerUIStyleSheet;
using NER::NerUIClassKey;
using NER::NerUIIsPropertyKey;
using NER::NerUILevelSeparatorKey;
using NER::NerUIStyleBeginIdRule;
using NER::NerUIStyleSetDefault;
using NER::NerUIStyleSetDefaultFocus;
using NER::NerUIStyleSetHidden;
