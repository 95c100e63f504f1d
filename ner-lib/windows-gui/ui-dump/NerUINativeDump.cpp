// The dump levels of the native element families: the plain family's drawing settings, the
// themed family's part, the frame around a content, the picture with its image, and the
// animated image's one line. Each table level names its class, nests its base's level and adds
// its rows; every text goes through the rows' escape.
#include "portable/ui-dump/ner-ui-dump.h"
#include "windows-gui/ui/NerUIContentWrapper.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUIThemed.h"
#include "windows-gui/ui/NerUIVideo.h"

namespace NER {

namespace {

// The names of the part kinds 1 to 13 as the dump shows them; other kinds have none.
const char16_t* PartKindName(int32_t nKind) {
    static const char16_t* const kNames[] = {
        u"PushButton",
        u"ToolbarButton",
        u"ToolbarDropdownButton",
        u"ToolbarSplitButton",
        u"ToolbarSplitButtonDropdown",
        u"ComboboxDropdownButton",
        u"WindowCloseButton",
        u"WindowSmallCloseButton",
        u"ExplorerNormalGroup",
        u"ExplorerSpecialGroup",
        u"ExplorerIeBarMenu",
        u"ExplorerHeaderClose",
        u"ExplorerHeaderPin",
    };
    constexpr int32_t kCount = static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0]));
    return nKind >= 1 && nKind <= kCount ? kNames[nKind - 1] : nullptr;
}

} // namespace

CStringW CNerUIElementNativeBase::DumpHtmlNative(const CStringW& sBaseLevel) const {
    CStringW s = NerUIHtmlLevelStart(u"LightCyan", u"CNerUIElementNativeBase", sBaseLevel);
    if (m_bTransparent)
        s += NerUIHtmlRow(u"Transparent", u"true");
    if (m_bDoubleBuffer)
        s += NerUIHtmlRow(u"DoubleBiffer", u"true");
    if (m_nTransparencyMode != 0)
        s += NerUIHtmlRowInt(u"TransparencyMode", m_nTransparencyMode);
    if (m_bVRedraw)
        s += NerUIHtmlRow(u"VRedraw", u"true");
    if (m_bHRedraw)
        s += NerUIHtmlRow(u"HRedraw", u"true");
    return s + u"</table>";
}

CStringW CNerUIElementNativeThemedBase::DumpHtmlThemed(const CStringW& sBaseLevel) const {
    CStringW s =
        NerUIHtmlLevelStart(u"LightCyan", u"CNerUIElementNativeThemedBase", DumpHtmlNative(sBaseLevel));
    if (const char16_t* pszPart = PartKindName(m_nPartKind))
        s += NerUIHtmlRow(u"style", pszPart);
    if (m_bTransparent)
        s += NerUIHtmlRow(u"Transparent", u"true");
    return s + u"</table>";
}

CStringW CNerUIContentWrapperBase::DumpHtmlLevels(const CStringW& sBaseLevel) {
    return NerUIHtmlLevelStart(u"PaleTurquoise", u"CNerUIFrameElementBase", DumpHtmlThemed(sBaseLevel)) +
           u"</table>";
}

CStringW CNerUIPicture::DumpHtmlLevels(const CStringW& sBaseLevel) {
    CStringW s = NerUIHtmlLevelStart(u"LightCyan", u"CNerUIPicture", DumpHtmlThemed(sBaseLevel));
    if (m_pImage != nullptr) {
        s += NerUIHtmlRow(u"Image", m_pImage->DumpText());
        if (!m_bOwnsImage)
            s += NerUIHtmlFlagRow(u"shared");
    }
    return s + u"</table>";
}

CStringW CNerUIVideo::DumpHtmlLevels(const CStringW&) {
    // No table, so no row escapes the texts: the file name and the error text are escaped here.
    const SIZE frame = GetFrameSize();
    CStringW s;
    s.Format(u"CNerUIVideo: m_sFilePath=%s", NerUIHtmlEscape(m_sFilePath).GetString());
    s.AppendFormat(u", m_bError=%d, m_sErr=%s", m_bError ? 1 : 0, NerUIHtmlEscape(m_sErr).GetString());
    s.AppendFormat(u", width=%d, height=%d", static_cast<int>(frame.cx), static_cast<int>(frame.cy));
    return s;
}

} // namespace NER
