#include "portable/ui/ner-ui-value.h"

#include <cstring>

#include "portable/base/ner-chartraits.h"

namespace NER {

CNerUIVariant::EType CNerUIVariant::GetType() const {
    if (m_enType < enUndefined || m_enType > enString)
        return enUndefined;
    return static_cast<EType>(m_enType);
}

// Only the first byte of a truth value's payload is meaningful.
bool CNerUIVariant::FirstByte() const {
    unsigned char b = 0;
    std::memcpy(&b, &m_nValue, 1);
    return b != 0;
}

bool CNerUIVariant::GetBool() const {
    switch (GetType()) {
    case enInt:
        return m_nValue != 0;
    case enBool:
        return FirstByte();
    case enString:
        return !m_sValue.IsEmpty();
    default:
        return false;
    }
}

int32_t CNerUIVariant::GetInt() const {
    switch (GetType()) {
    case enInt:
        return m_nValue;
    case enBool:
        return FirstByte() ? 1 : 0;
    case enString:
        return NerWcsToLong(m_sValue.GetString(), nullptr, 10);
    default:
        return 0;
    }
}

CStringW CNerUIVariant::ToString() const {
    CStringW s;
    switch (GetType()) {
    case enInt:
        s.Format(u"%d", m_nValue);
        break;
    case enBool:
        s = FirstByte() ? u"true" : u"false";
        break;
    case enString:
        s = m_sValue;
        break;
    default:
        break;
    }
    return s;
}

static int Sign(int64_t d) {
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// A difference of two 32-bit integers can overflow: only its sign is answered.
int CNerUIVariant::Compare(const CNerUIVariant& other) const {
    const EType a = GetType();
    const EType b = other.GetType();
    if (a == enString || b == enString) {
        CStringW sa = ToString();
        CStringW sb = other.ToString();
        const int n = sa.GetLength() < sb.GetLength() ? sa.GetLength() : sb.GetLength();
        for (int i = 0; i < n; ++i) {
            if (sa[i] != sb[i])
                return sa[i] < sb[i] ? -1 : 1;
        }
        return Sign(static_cast<int64_t>(sa.GetLength()) - sb.GetLength());
    }
    if (a == enInt || b == enInt)
        return Sign(static_cast<int64_t>(GetInt()) - other.GetInt());
    if (a == enBool || b == enBool)
        return Sign(static_cast<int64_t>(GetBool()) - static_cast<int64_t>(other.GetBool()));
    return 0;
}

bool CNerUIVariant::StrictEquals(const CNerUIVariant& other) const {
    const EType a = GetType();
    if (a != other.GetType())
        return false;
    switch (a) {
    case enInt:
        return m_nValue == other.m_nValue;
    case enBool:
        return FirstByte() == other.FirstByte();
    case enString:
        return m_sValue == other.m_sValue;
    default:
        return true;
    }
}

namespace {

const char* const kPropertyNames[] = {
    nullptr,
    "Visible",
    "Enabled",
    "Border",
    "Focusable",
    "DefaultFocus",
    nullptr,
    "MinWidth",
    "PreferredWidth",
    "MinHeight",
    "PreferredHeight",
    "NoPreferredWidth",
    "NoPreferredHeight",
    "PaddingLeft",
    "PaddingTop",
    "PaddingRight",
    "PaddingBottom",
    "EnlargeWidthBy",
    "EnlargeHeightBy",
    "InsetLeft",
    "InsetTop",
    "InsetRight",
    "InsetBottom",
    "FontName",
    "FontSize",
    "FontWeight",
    "FontStyle",
    "FontCodepage",
    "BackgroundColor",
    "BackgroundSysColor",
    "BackgroundImageFile",
    "BackgroundImageId",
    "BackgroundImageWidth",
    "BackgroundImageHeight",
    "BackgroundRepeat",
    "BackgroundGradient_Start",
    "BackgroundGradient_Middle",
    "BackgroundGradient_End",
    "BackgroundGradient_Vertical",
    "BackgroundEffect",
    "ForegroundColor",
    "ForegroundSysColor",
    "VScroll",
    "HScroll",
    nullptr,
    nullptr,
    "Multiline",
    "WordWrap",
    "CharWrap",
    "EndEllipsis",
    "PathEllipsis",
    "WordEllipsis",
    "DrawPrefix",
    "AlignRight",
    "MinWidthChars",
    "PrefWidthChars",
    "MinHeightChars",
    nullptr,
    "PrefHeightChars",
    "TextSelectionStart",
    "TextSelectionEnd",
    "ReadOnly",
    "Protected",
    "NoHideSel",
    "Number",
    "MaxTextLength",
    "AutoVScrollBar",
    "AutoHScrollBar",
    "NeedUpdateAfterChange",
    "SelectAllOnFocus",
    "Overwrite",
    "Default",
    "ClosesWindow",
    "WantArrows",
    "ClickOnSpaceAndReturn",
    "AccName",
    "AccRole",
    "DefaultColours",
    "HandleChildWindows",
    nullptr,
    "RowGap",
    "ColumnGap",
    nullptr,
    nullptr,
    "CellWidthLengthMode",
    "CellWidthLengthValue",
    "CellHeightLengthMode",
    "CellHeightLengthValue",
    "CellHorizontalFill",
    "CellVerticalFill",
    "CellHorizontalAlign",
    "CellVerticalAlign",
    "CellPaddingLeft",
    "CellPaddingTop",
    "CellPaddingRight",
    "CellPaddingBottom",
    "CellNextInRow",
    "CellNextInColumn",
    "CellSameRow",
    "CellSameCol",
    "CellRelativeColumns",
    "CellRelativeRows",
    "CellColumn",
    "CellRow",
    "CellColSpan",
    "CellRowSpan",
    "CellLastInRow",
    "CellLastInColumn",
    "CellResetPosition",
    "IsColumnSplitter",
    "IsRowSplitter",
    "SplitterControlsNextColRow",
    "SplitterControlsPrevColRow",
    "LimitSplitterByMinSizeOfPrevColRow",
    "LimitSplitterByMinSizeOfNextColRow",
    "ProportionalSplitter",
    "LimitSplitterByParentSize",
    "HoldPlace",
};
static_assert(sizeof(kPropertyNames) / sizeof(kPropertyNames[0]) == 118, "one entry per id 0..117");

} // namespace

const char* NerUIPropertyName(int id) {
    if (id < NerUIProp::First || id > NerUIProp::Last)
        return nullptr;
    return kPropertyNames[id];
}

bool NerUIIsInheritedByDefault(int id) {
    return id == NerUIProp::Scale || (id >= NerUIProp::FontName && id <= NerUIProp::FontCodepage) ||
           id == NerUIProp::DefaultColours;
}

bool NerUIIsColourProperty(int id) {
    return id == NerUIProp::BackgroundColor || id == NerUIProp::BackgroundSysColor ||
           (id >= NerUIProp::BackgroundGradient_Start && id <= NerUIProp::BackgroundGradient_End) ||
           id == NerUIProp::ForegroundColor || id == NerUIProp::ForegroundSysColor;
}

bool NerUIIsCellProperty(int id) {
    return id >= NerUIProp::CellWidthLengthMode && id <= NerUIProp::HoldPlace;
}

} // namespace NER
