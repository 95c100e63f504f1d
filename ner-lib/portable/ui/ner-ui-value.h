// The value of a UI element property, and the property ids.
//
// CNerUIVariant is the one value class of the toolkit (CNerUIValue and CNerVariant name the same
// class): a kind (undefined, inherited, integer, truth value, text), a 32-bit payload and a text.
// A truth value lives in the first byte of the payload; a negative or unknown kind reads as
// undefined. Values are small records copied by value; their text shares its buffer.
//
// Property ids run from 1 to 117; NerUIPropertyName gives the name of each named id (the ids 6,
// 44, 45, 57, 79, 82 and 83 have none). Id 6 is the scale in 1/256 (256 is 96 DPI).
//
// Threads: plain values; a value shared between threads is only read.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"

namespace NER {

class CNerUIVariant {
public:
    enum EType : int32_t { enUndefined = 0, enInherited = 1, enInt = 2, enBool = 3, enString = 4 };

    CNerUIVariant() = default;
    // A value of a kind alone: payload 0, empty text.
    CNerUIVariant(EType type) : m_enType(type) {}
    CNerUIVariant(int n) : m_enType(enInt), m_nValue(n) {}
    CNerUIVariant(bool b) : m_enType(enBool), m_nValue(b ? 1 : 0) {}
    CNerUIVariant(const char16_t* psz) : m_enType(enString), m_sValue(psz) {}
    CNerUIVariant(const CStringW& s) : m_enType(enString), m_sValue(s) {}

    // The kind as the readers see it: negative and unknown kinds are undefined.
    EType GetType() const;
    bool IsUndefined() const { return GetType() == enUndefined; }
    bool IsInherited() const { return GetType() == enInherited; }

    // Truth: an integer not 0, a truth value's first byte, a text not empty; otherwise false.
    bool GetBool() const;
    // Integer: itself; a truth value as 0 or 1; a text parsed in base 10 (leading blanks, a
    // sign, digits; saturated at the 32-bit limits; no digits give 0); otherwise 0.
    int32_t GetInt() const;
    // "%d", "true"/"false", the text; empty for the other kinds.
    CStringW ToString() const;
    CStringW& GetText(CStringW& out) const {
        out = ToString();
        return out;
    }
    // Negative, 0 or positive: texts when either side is one (code unit by code unit), else
    // integers when either is one, else truth values when either is one; other kinds are equal.
    int Compare(const CNerUIVariant& other) const;
    // Same kind and same value: the test for ids, and for "did the effective value change".
    bool StrictEquals(const CNerUIVariant& other) const;
    bool operator==(const CNerUIVariant& other) const { return StrictEquals(other); }

    // The dump's typed text: "int:%d", "bool:true", "string:%s", "inherited" or "undefined".
    CStringW DumpText() const;

    int32_t m_enType = enUndefined;
    int32_t m_nValue = 0;
    CStringW m_sValue;

private:
    bool FirstByte() const;
};

using CNerUIValue = CNerUIVariant;
using CNerVariant = CNerUIVariant;

// The property ids, by the names the dump prints.
namespace NerUIProp {
enum : int {
    Visible = 1,
    Enabled = 2,
    Border = 3,
    Focusable = 4,
    DefaultFocus = 5,
    Scale = 6,
    MinWidth = 7,
    PreferredWidth = 8,
    MinHeight = 9,
    PreferredHeight = 10,
    NoPreferredWidth = 11,
    NoPreferredHeight = 12,
    PaddingLeft = 13,
    PaddingTop = 14,
    PaddingRight = 15,
    PaddingBottom = 16,
    EnlargeWidthBy = 17,
    EnlargeHeightBy = 18,
    InsetLeft = 19,
    InsetTop = 20,
    InsetRight = 21,
    InsetBottom = 22,
    FontName = 23,
    FontSize = 24,
    FontWeight = 25,
    FontStyle = 26,
    FontCodepage = 27,
    BackgroundColor = 28,
    BackgroundSysColor = 29,
    BackgroundImageFile = 30,
    BackgroundImageId = 31,
    BackgroundImageWidth = 32,
    BackgroundImageHeight = 33,
    BackgroundRepeat = 34,
    BackgroundGradient_Start = 35,
    BackgroundGradient_Middle = 36,
    BackgroundGradient_End = 37,
    BackgroundGradient_Vertical = 38,
    BackgroundEffect = 39,
    ForegroundColor = 40,
    ForegroundSysColor = 41,
    VScroll = 42,
    HScroll = 43,
    Multiline = 46,
    WordWrap = 47,
    CharWrap = 48,
    EndEllipsis = 49,
    PathEllipsis = 50,
    WordEllipsis = 51,
    DrawPrefix = 52,
    AlignRight = 53,
    MinWidthChars = 54,
    PrefWidthChars = 55,
    MinHeightChars = 56,
    DisabledLook = 57,
    PrefHeightChars = 58,
    TextSelectionStart = 59,
    TextSelectionEnd = 60,
    ReadOnly = 61,
    Protected = 62,
    NoHideSel = 63,
    Number = 64,
    MaxTextLength = 65,
    AutoVScrollBar = 66,
    AutoHScrollBar = 67,
    NeedUpdateAfterChange = 68,
    SelectAllOnFocus = 69,
    Overwrite = 70,
    Default = 71,
    ClosesWindow = 72,
    WantArrows = 73,
    ClickOnSpaceAndReturn = 74,
    AccName = 75,
    AccRole = 76,
    DefaultColours = 77,
    HandleChildWindows = 78,
    RowGap = 80,
    ColumnGap = 81,
    CellWidthLengthMode = 84,
    CellWidthLengthValue = 85,
    CellHeightLengthMode = 86,
    CellHeightLengthValue = 87,
    CellHorizontalFill = 88,
    CellVerticalFill = 89,
    CellHorizontalAlign = 90,
    CellVerticalAlign = 91,
    CellPaddingLeft = 92,
    CellPaddingTop = 93,
    CellPaddingRight = 94,
    CellPaddingBottom = 95,
    CellNextInRow = 96,
    CellNextInColumn = 97,
    CellSameRow = 98,
    CellSameCol = 99,
    CellRelativeColumns = 100,
    CellRelativeRows = 101,
    CellColumn = 102,
    CellRow = 103,
    CellColSpan = 104,
    CellRowSpan = 105,
    CellLastInRow = 106,
    CellLastInColumn = 107,
    CellResetPosition = 108,
    IsColumnSplitter = 109,
    IsRowSplitter = 110,
    SplitterControlsNextColRow = 111,
    SplitterControlsPrevColRow = 112,
    LimitSplitterByMinSizeOfPrevColRow = 113,
    LimitSplitterByMinSizeOfNextColRow = 114,
    ProportionalSplitter = 115,
    LimitSplitterByParentSize = 116,
    HoldPlace = 117,
    First = 1,
    Last = 117,
};
} // namespace NerUIProp

// The narrow name of a property id; null for an id without a name (also outside 1..117).
const char* NerUIPropertyName(int id);
// Ids that take the parent's value unless something else is set: the scale, the font ids and
// DefaultColours.
bool NerUIIsInheritedByDefault(int id);
// Colour ids (28, 29, 35 to 37, 40, 41): an unset colour reads as -1.
bool NerUIIsColourProperty(int id);
bool NerUIIsCellProperty(int id);

} // namespace NER

using NER::CNerUIValue;
using NER::CNerUIVariant;
using NER::CNerVariant;
using NER::NerUIIsCellProperty;
using NER::NerUIIsColourProperty;
using NER::NerUIIsInheritedByDefault;
using NER::NerUIPropertyName;
namespace NerUIProp = NER::NerUIProp;
