#include "portable/ui-dump/ner-ui-dump.h"

#include "portable/formats/ner-html.h"
#include "portable/ui/ner-ui-container.h"
#include "portable/ui/ner-ui-element.h"
#include "portable/ui/ner-ui-style-rule.h"
#include "portable/ui/ner-ui-value.h"

namespace NER {

CStringW NerUIHtmlEscape(const CStringW& text) {
    return NerHtmlEscapeW(text);
}

CStringW NerUIHtmlTableStart(const CStringW& bgColor, int border, const CStringW& borderColor) {
    CStringW s(u"<table width=100%");
    if (!bgColor.IsEmpty())
        s += u" BGCOLOR='" + NerUIHtmlEscape(bgColor) + u"'";
    s.AppendFormat(u" BORDER=%d", border);
    if (!borderColor.IsEmpty())
        s += u" BORDERCOLOR='" + NerUIHtmlEscape(borderColor) + u"'";
    s += u">";
    return s;
}

CStringW NerUIHtmlRow(const CStringW& label, const CStringW& value) {
    return u"<tr><td>" + NerUIHtmlEscape(label) + u"='" + NerUIHtmlEscape(value) + u"'</td></tr>";
}

CStringW NerUIHtmlRowInt(const CStringW& label, int value) {
    CStringW v;
    v.Format(u"%d", value);
    return NerUIHtmlRow(label, v);
}

CStringW NerUIHtmlFlagRow(const CStringW& text) {
    return u"<tr><td>" + NerUIHtmlEscape(text) + u"</td></tr>";
}

CStringW NerUIHtmlNestedRow(const CStringW& fragment) {
    return u"<tr><td>" + fragment + u"</td></tr>";
}

CStringW NerUIClassListText(const CNerList<CStringA>& classes) {
    CStringW s;
    for (POSITION pos = classes.GetHeadPosition(); pos != nullptr;)
        s.AppendFormat(u"[%S]", classes.GetNext(pos));
    return s;
}

CStringW NerUIPropertyIdName(int id) {
    CStringW s;
    if (const char* pszName = NerUIPropertyName(id))
        s.Format(u"%S(%d)", pszName, id);
    return s;
}

CStringW NerUIPropertyLabel(int id) {
    CStringW s = NerUIPropertyIdName(id);
    if (s.IsEmpty())
        s.Format(u"%d", id);
    return s;
}

CStringW NerUICellLengthText(int value, int mode) {
    CStringW s;
    switch (mode) {
    case 0:
        s.Format(u"%d Pixels", value);
        break;
    case 1:
        s.Format(u"%d%%", value);
        break;
    case 2:
        s = u"Flexible";
        break;
    case 3:
        s = u"By Content";
        break;
    default:
        break;
    }
    return s;
}

CStringW CNerUIVariant::DumpText() const {
    CStringW s;
    switch (GetType()) {
    case enInherited:
        s = u"inherited";
        break;
    case enInt:
        s.Format(u"int:%d", m_nValue);
        break;
    case enBool:
        s.Format(u"bool:%s", GetBool() ? u"true" : u"false");
        break;
    case enString:
        s.Format(u"string:%s", m_sValue);
        break;
    default:
        s = u"undefined";
        break;
    }
    return s;
}

CStringW CNerUIStyleRule::DumpText() const {
    CStringW s;
    bool bFirst = true;
    for (POSITION pos = m_static.GetStartPosition(); pos != nullptr;) {
        const auto* pPair = m_static.GetNext(pos);
        if (!bFirst)
            s += u"; ";
        bFirst = false;
        CNerUIVariant dyn;
        if (m_pDynamic && m_pDynamic->Lookup(pPair->m_key, dyn))
            s.AppendFormat(u"%s=%s (static - %s)", NerUIPropertyLabel(pPair->m_key), dyn.DumpText(),
                           pPair->m_value.DumpText());
        else
            s.AppendFormat(u"%s=%s", NerUIPropertyLabel(pPair->m_key), pPair->m_value.DumpText());
    }
    return s;
}

CStringW CNerUIElementBase::DumpHtmlBase() {
    CStringW s = NerUIHtmlTableStart(u"LightCyan", 0, CStringW());
    s += NerUIHtmlRow(u"class", u"CNerUIElementBase");
    if (!m_sTag.IsEmpty())
        s += NerUIHtmlRow(u"tag", m_sTag);
    if (m_nID > 0)
        s += NerUIHtmlRowInt(u"ID", m_nID);
    if (m_nCommandID > 0)
        s += NerUIHtmlRowInt(u"CommandID", m_nCommandID);
    if (m_bRectSet) {
        s += NerUIHtmlRowInt(u"X", m_rect.left);
        s += NerUIHtmlRowInt(u"Y", m_rect.top);
        s += NerUIHtmlRowInt(u"Width", m_rect.Width());
        s += NerUIHtmlRowInt(u"Height", m_rect.Height());
    }
    if (IsInitialized()) {
        const CNerUISize minSize = CalcMinSize();
        s += NerUIHtmlRowInt(u"MIN Width", minSize.cx);
        s += NerUIHtmlRowInt(u"MIN Height", minSize.cy);
        CNerUISize pref(0, 0);
        if (CalcPreferredSize(pref)) {
            s += NerUIHtmlRowInt(u"PREF Width", pref.cx);
            s += NerUIHtmlRowInt(u"PREF Height", pref.cy);
        }
    }
    if (m_bDelayInit)
        s += NerUIHtmlRow(u"delay init", u"true");
    s += NerUIHtmlRow(u"Style Selector", NerUIClassListText(m_classes));
    s += NerUIHtmlRow(u"Style", m_ownStyle.DumpText());
    s += NerUIHtmlRow(u"Effective Style", m_effStyle.DumpText());
    if (m_pBackgroundImage != nullptr)
        s += NerUIHtmlRow(u"Non Style Background image", m_pBackgroundImage->DumpText());
    const struct {
        const char16_t* label;
        size_t count;
    } handlers[] = {
        {u"OnClick", m_events.m_onClick.GetCount()},
        {u"OnFocus", m_events.m_onFocus.GetCount()},
        {u"OnBlur", m_events.m_onBlur.GetCount()},
        {u"OnMouseEvent", m_events.m_onMouseEvent.GetCount()},
        {u"OnKeyboardEvent", m_events.m_onKeyboardEvent.GetCount()},
        {u"OnChange", m_events.m_onChange.GetCount()},
        {u"OnContextMenu", m_events.m_onContextMenu.GetCount()},
        {u"OnCommand", m_events.m_onCommand.GetCount()},
        {u"OnTooltip", m_events.m_onTooltip.GetCount()},
        {u"OnCustomTooltip", m_events.m_onCustomTooltip.GetCount()},
        {u"OnUndoneRedone", m_events.m_onUndoneRedone.GetCount()},
        {u"OnEvent", m_events.m_onEvent.GetCount()},
    };
    for (const auto& h : handlers) {
        if (h.count != 0)
            s += NerUIHtmlRowInt(h.label, static_cast<int>(h.count));
    }
    if (!m_tooltip.IsEmpty())
        s += NerUIHtmlRow(u"Tooltip", m_tooltip.GetText());
    if (!m_help.IsEmpty())
        s += NerUIHtmlRow(u"Help", m_help.GetText());
    s += u"</table>";
    return s;
}

CStringW NerUIHtmlLevelStart(const CStringW& bgColor, const CStringW& className, const CStringW& nested) {
    return NerUIHtmlTableStart(bgColor, 0, CStringW()) + NerUIHtmlRow(u"class", className) +
           NerUIHtmlNestedRow(nested);
}

CStringW CNerUIPane::DumpPaneLevel(const char16_t* pszClass) {
    CStringW s = NerUIHtmlLevelStart(u"PaleTurquoise", pszClass, DumpHtmlBase());
    s += NerUIHtmlNestedRow(m_pLayout ? m_pLayout->DumpHtml(this) : CStringW());
    s += u"</table>";
    return s;
}

CStringW CNerUIPane::DumpHtml() {
    // A pane on a window has the window side's pane level, which nests its layout's grid.
    if (m_pNative != nullptr)
        return m_pNative->DumpHtmlLevels(DumpHtmlBase());
    return DumpPaneLevel(u"CNerUIPane");
}

} // namespace NER
