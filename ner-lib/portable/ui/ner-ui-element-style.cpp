// The element's side of styling: matching the sheets again, telling what changed, and asking the
// sheets' dependency test before a restyle.
#include <vector>

#include "portable/ui/ner-ui-element.h"
#include "portable/ui/ner-ui-style-sheet.h"

namespace NER {

namespace {

// The sheets in force for an element, outermost first: a sheet attached to a subtree comes
// after its host's.
void CollectSheets(CNerUIElementBase* pElement, std::vector<CNerUIStyleSheet*>& sheets) {
    // The climb collects the innermost sheet first, so the loop after it reverses the list: with
    // three sheets it swaps 0 and 2, then stops at the middle one.
    for (CNerUIElementBase* p = pElement; p != nullptr; p = NerUIElementBaseOf(p->GetParentElement())) {
        if (p->GetStyleSheet() != nullptr)
            sheets.push_back(p->GetStyleSheet());
    }
    for (size_t i = 0, j = sheets.size(); i + 1 < j; ++i, --j)
        std::swap(sheets[i], sheets[j - 1]);
}

bool Contains(const CNerList<int>& ids, int id) {
    return ids.Find(id) != nullptr;
}

} // namespace

// Builds the style in layers: the base style, the sheets from the outermost inward, then the
// element's own values.
void CNerUIElementBase::ComputeStyle(CNerUIStyleRule& out) {
    out.CopyFrom(NerUIBaseStyle());
    std::vector<CNerUIStyleSheet*> sheets;
    CollectSheets(this, sheets);
    for (CNerUIStyleSheet* pSheet : sheets)
        pSheet->ApplyTo(this, out);
    // Own values go on last and also remove a state-given value of the same id, so a state rule
    // cannot cover what was set on the element itself.
    for (POSITION pos = m_ownStyle.m_static.GetStartPosition(); pos != nullptr;) {
        const auto* pPair = m_ownStyle.m_static.GetNext(pos);
        out.Set(pPair->m_key, pPair->m_value);
        if (out.m_pDynamic)
            out.m_pDynamic->RemoveKey(pPair->m_key);
    }
    if (!out.m_pDynamic)
        return;
    if (out.m_pDynamic->IsEmpty()) {
        out.m_pDynamic.Free();
        return;
    }
    // A state-given value shows beside what the element has without the state.
    for (POSITION pos = out.m_pDynamic->GetStartPosition(); pos != nullptr;) {
        const int id = out.m_pDynamic->GetNext(pos)->m_key;
        if (out.m_static.Lookup(id) == nullptr)
            out.Set(id, GetDefaultProperty(id));
    }
}

// An id missing from the effective style is judged by its default value, so a property no rule
// mentions can still follow the parent.
bool CNerUIElementBase::TakesInherited(int id) {
    CNerUIVariant v;
    if (!m_effStyle.Lookup(id, v))
        v = GetDefaultProperty(id);
    return v.IsInherited();
}

// Recomputes the style and gathers in ids whatever differs. With bSubtree the children are
// restyled as well and receive ids as their parent's changes; without it the change is only
// announced and propagated.
void CNerUIElementBase::RestyleImpl(bool bSubtree, const CNerList<int>* pParentChanged) {
    ++m_nRestyleCount;
    ++m_nStyleDepth;
    CNerList<int> ids;
    // A second pass when the first changed what a rule's state depends on: a rule that sets
    // Enabled false turns on the disabled state its element is matched with.
    for (int pass = 0; pass < 2; ++pass) {
        CNerUIStyleRule next;
        ComputeStyle(next);
        CNerList<int> passIds;
        // Two walks are needed to see both sides. From A=1, B=2 to B=3, C=4, the first reports A
        // as gone and B as changed, and the second adds C.
        m_effStyle.ForEachId([&](int id) {
            CNerUIVariant a, b;
            m_effStyle.Lookup(id, a);
            if (!next.Lookup(id, b) || !a.StrictEquals(b))
                passIds.AddTail(id);
        });
        next.ForEachId([&](int id) {
            if (!m_effStyle.Has(id))
                passIds.AddTail(id);
        });
        // The new style is stored before the dependencies are asked, so a second pass matches the
        // element with the values the first one produced.
        m_effStyle = next;
        for (POSITION pos = passIds.GetHeadPosition(); pos != nullptr;) {
            const int id = passIds.GetNext(pos);
            if (!Contains(ids, id))
                ids.AddTail(id);
        }
        if (passIds.IsEmpty() || !AskDependencies(passIds))
            break;
    }
    // An inherited value changes with the parent even when this element's own style does not. The
    // question is put after the passes, so it is answered from the new style.
    if (pParentChanged != nullptr) {
        for (POSITION pos = pParentChanged->GetHeadPosition(); pos != nullptr;) {
            const int id = pParentChanged->GetNext(pos);
            if (!Contains(ids, id) && TakesInherited(id))
                ids.AddTail(id);
        }
    }
    if (bSubtree) {
        if (!ids.IsEmpty())
            OnPropertiesChanged(ids);
        // Children are visited even when ids is empty: a new sheet or an enclosing class can
        // change what matches them without changing anything here.
        ForEachChild([&](INerUIElement* pChild) {
            if (CNerUIElementBase* pBase = NerUIElementBaseOf(pChild))
                pBase->RestyleImpl(true, &ids);
        });
    } else {
        // The passes above have already asked the dependencies, hence false.
        EffectiveChanged(ids, false);
    }
    --m_nStyleDepth;
}

void CNerUIElementBase::ApplyStyleRules() {
    RestyleImpl(false, nullptr);
}

void CNerUIElementBase::RestyleForState() {
    RestyleImpl(false, nullptr);
    std::vector<CNerUIStyleSheet*> sheets;
    CollectSheets(this, sheets);
    // A state change can reach descendants through rules about an enclosing element's state. The
    // subtree is restyled only if a sheet in force here has such rules.
    bool bDescendants = false;
    for (CNerUIStyleSheet* pSheet : sheets)
        bDescendants = bDescendants || pSheet->HasEnclosingPseudoClass();
    if (!bDescendants)
        return;
    ForEachChild([&](INerUIElement* pChild) {
        if (CNerUIElementBase* pBase = NerUIElementBaseOf(pChild))
            pBase->RestyleImpl(true, nullptr);
    });
}

void CNerUIElementBase::EffectiveChanged(const CNerList<int>& ids, bool bAskDependencies) {
    if (ids.IsEmpty())
        return;
    OnPropertiesChanged(ids);
    // A restyle whose own changes make a rule apply differently (a rule setting Enabled false
    // turns on the disabled state) is followed by one more; the depth bounds a sheet whose
    // rules keep switching each other.
    if (bAskDependencies && m_nStyleDepth < 3 && AskDependencies(ids))
        RestyleImpl(false, nullptr);
    // A nested restyle above propagates its own changes, so only the original ids go down from
    // here.
    PropagateChange(ids);
}

// True as soon as one sheet in force has a rule that the changed ids could affect. The key list
// describes the element and its ancestors, and is not built when there are no sheets.
bool CNerUIElementBase::AskDependencies(const CNerList<int>& ids) {
    std::vector<CNerUIStyleSheet*> sheets;
    CollectSheets(this, sheets);
    if (sheets.empty())
        return false;
    CNerList<CStringA> keys;
    BuildStyleKeyList(keys, &ids);
    for (CNerUIStyleSheet* pSheet : sheets) {
        if (pSheet->IsAffectedByChange(keys, ids))
            return true;
    }
    return false;
}

void CNerUIElementBase::PropagateChange(const CNerList<int>& ids) {
    std::vector<CNerUIStyleSheet*> sheets;
    CollectSheets(this, sheets);
    bool bAsk = false;
    for (CNerUIStyleSheet* pSheet : sheets)
        bAsk = bAsk || pSheet->HasEnclosingDependency(ids);
    PropagateDown(ids, ids, bAsk);
}

// Carries two lists down. inheritedIds shrinks at each level to what the child really inherits,
// while depIds stays whole, since a rule may depend on an ancestor several levels up. With 5 and 7
// changed and a child inheriting only 5, its children are offered 5 but are still asked about
// both.
void CNerUIElementBase::PropagateDown(const CNerList<int>& inheritedIds, const CNerList<int>& depIds,
                                      bool bAsk) {
    ForEachChild([&](INerUIElement* pChild) {
        CNerUIElementBase* pBase = NerUIElementBaseOf(pChild);
        if (pBase == nullptr)
            return;
        CNerList<int> sub;
        for (POSITION pos = inheritedIds.GetHeadPosition(); pos != nullptr;) {
            const int id = inheritedIds.GetNext(pos);
            if (pBase->TakesInherited(id))
                sub.AddTail(id);
        }
        // A sheet attached at this child can start the asking from here downward, even if no sheet
        // above depends on these ids.
        const bool bAskHere =
            bAsk || (pBase->m_pStyleSheet != nullptr && pBase->m_pStyleSheet->HasEnclosingDependency(depIds));
        if (bAskHere && pBase->AskDependencies(depIds))
            pBase->RestyleImpl(false, nullptr);
        if (!sub.IsEmpty())
            pBase->OnPropertiesChanged(sub);
        // The descent ends where nothing is inherited any more and no sheet needs asking.
        if (!sub.IsEmpty() || bAskHere)
            pBase->PropagateDown(sub, depIds, bAskHere);
    });
}

void CNerUIElementBase::SetStyleSheet(CNerUIStyleSheet* pSheet) {
    m_pStyleSheet = pSheet;
    // Elements below match against this sheet too, so the whole subtree is restyled.
    RestyleImpl(true, nullptr);
}

bool CNerUIElementBase::HasClass(const char* pszClass) const {
    for (POSITION pos = m_classes.GetHeadPosition(); pos != nullptr;) {
        if (m_classes.GetNext(pos) == pszClass)
            return true;
    }
    return false;
}

void CNerUIElementBase::AddClass(const char* pszClass) {
    const char* add[] = {pszClass};
    ChangeClasses(add, 1, nullptr, 0);
}

void CNerUIElementBase::RemoveClass(const char* pszClass) {
    const char* remove[] = {pszClass};
    ChangeClasses(nullptr, 0, remove, 1);
}

// Tells whether a class change here can matter to descendants: some sheet must name one of the
// keys as an enclosing level.
bool CNerUIElementBase::SubtreeNamesEnclosing(const CNerList<CStringA>& keys) {
    auto names = [&](CNerUIStyleSheet* pSheet) {
        for (POSITION pos = keys.GetHeadPosition(); pos != nullptr;) {
            if (pSheet->NamesEnclosingKey(keys.GetNext(pos)))
                return true;
        }
        return false;
    };
    std::vector<CNerUIStyleSheet*> sheets;
    CollectSheets(this, sheets);
    for (CNerUIStyleSheet* pSheet : sheets) {
        if (names(pSheet))
            return true;
    }
    // Sheets attached below this element see it as an enclosing level too.
    bool bFound = false;
    std::vector<CNerUIElementBase*> stack;
    ForEachChild([&](INerUIElement* p) {
        if (CNerUIElementBase* pBase = NerUIElementBaseOf(p))
            stack.push_back(pBase);
    });
    // Visiting order is irrelevant, because a single hit settles the answer.
    while (!stack.empty() && !bFound) {
        CNerUIElementBase* p = stack.back();
        stack.pop_back();
        if (p->m_pStyleSheet != nullptr && names(p->m_pStyleSheet))
            bFound = true;
        p->ForEachChild([&](INerUIElement* q) {
            if (CNerUIElementBase* pBase = NerUIElementBaseOf(q))
                stack.push_back(pBase);
        });
    }
    return bFound;
}

// Applies additions, then removals, and restyles once for all of them; a class in both lists ends
// up absent. Adding a class already present or removing one that is absent does not count as a
// change.
void CNerUIElementBase::ChangeClasses(const char* const* ppAdd, int nAdd, const char* const* ppRemove,
                                      int nRemove) {
    CNerList<CStringA> changed;
    for (int i = 0; i < nAdd; ++i) {
        if (ppAdd[i] == nullptr || ppAdd[i][0] == 0 || HasClass(ppAdd[i]))
            continue;
        m_classes.AddTail(CStringA(ppAdd[i]));
        changed.AddTail(NerUIClassKey(ppAdd[i]));
    }
    for (int i = 0; i < nRemove; ++i) {
        if (ppRemove[i] == nullptr)
            continue;
        for (POSITION pos = m_classes.GetHeadPosition(); pos != nullptr;) {
            // GetNext moves pos on, so the node's own position is kept for RemoveAt. One match is
            // enough, as the additions above do not enter a class twice.
            POSITION here = pos;
            if (m_classes.GetNext(pos) == ppRemove[i]) {
                m_classes.RemoveAt(here);
                changed.AddTail(NerUIClassKey(ppRemove[i]));
                break;
            }
        }
    }
    if (changed.IsEmpty())
        return;
    RestyleImpl(false, nullptr);
    // The element itself is restyled in any case; its descendants only when a sheet looks at the
    // changed classes from below.
    if (!SubtreeNamesEnclosing(changed))
        return;
    ForEachChild([&](INerUIElement* pChild) {
        if (CNerUIElementBase* pBase = NerUIElementBaseOf(pChild))
            pBase->RestyleImpl(true, nullptr);
    });
}

// Order carries meaning: own class keys, change markers, then for each ancestor a separator and
// its class keys. For class a with id 5 changed, parent class b and grandparent class c, the list
// is a, marker 5, separator, b, b with the prefix 2, separator, c.
void CNerUIElementBase::BuildStyleKeyList(CNerList<CStringA>& keys, const CNerList<int>* pChanged) {
    for (POSITION pos = m_classes.GetHeadPosition(); pos != nullptr;)
        keys.AddTail(NerUIClassKey(m_classes.GetNext(pos).GetString()));
    if (pChanged != nullptr) {
        for (POSITION pos = pChanged->GetHeadPosition(); pos != nullptr;) {
            const int id = pChanged->GetNext(pos);
            // The id must fit in one nonzero character; 300 would be cut to 44 and pass for
            // another property. Ids left out here still reach the sheets through the id list that
            // AskDependencies hands over.
            if (id < 1 || id > 255)
                continue;
            CStringA marker;
            marker.AppendChar(4);
            marker.AppendChar(static_cast<char>(id));
            keys.AddTail(marker);
        }
    }
    int level = 1;
    for (CNerUIElementBase* p = NerUIElementBaseOf(m_pParent); p != nullptr;
         p = NerUIElementBaseOf(p->GetParentElement()), ++level) {
        keys.AddTail(NerUILevelSeparatorKey());
        for (POSITION pos = p->GetClasses().GetHeadPosition(); pos != nullptr;) {
            CStringA key = NerUIClassKey(p->GetClasses().GetNext(pos).GetString());
            keys.AddTail(key);
            // The nearest enclosing level also carries the keys of child-step rules.
            if (level == 1) {
                CStringA nearest;
                nearest.AppendChar(2);
                nearest += key;
                keys.AddTail(nearest);
            }
        }
    }
}

} // namespace NER
