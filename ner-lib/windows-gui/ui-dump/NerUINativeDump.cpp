// The dump levels of the native element families: the plain family's drawing settings and the
// picture with its image. Each level names its class, nests its base's level and adds its rows;
// every text goes through the rows' escape.
#include "portable/ui-dump/ner-ui-dump.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace NER {

namespace {

CStringW LevelStart(const char16_t* pszBackground, const char16_t* pszClass, const CStringW& sNested) {
    return NerUIHtmlTableStart(pszBackground, 0, CStringW()) + NerUIHtmlRow(u"class", pszClass) +
           NerUIHtmlNestedRow(sNested);
}

} // namespace

CStringW CNerUIElementNativeBase::DumpHtmlNative(const CStringW& sBaseLevel) const {
    CStringW s = LevelStart(u"LightCyan", u"CNerUIElementNativeBase", sBaseLevel);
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

CStringW CNerUIPicture::DumpHtml() {
    CStringW s = LevelStart(u"LightCyan", u"CNerUIPicture", DumpHtmlNative(DumpHtmlBase()));
    if (m_pImage != nullptr) {
        s += NerUIHtmlRow(u"Image", m_pImage->DumpText());
        if (!m_bOwnsImage)
            s += NerUIHtmlFlagRow(u"shared");
    }
    return s + u"</table>";
}

} // namespace NER
