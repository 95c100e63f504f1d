#include "portable/system/ner-version.h"

#include <cstdio>

namespace NER {

NerVersion4 NerParseVersionText(const CStringA& sText) {
    NerVersion4 version;
    const int blank = sText.FindChar(' ');
    const CStringA numbers = blank < 0 ? sText : sText.Left(blank);
    if (blank >= 0)
        version.m_sText = sText.Mid(blank + 1);
    int parts[4] = {0, 0, 0, 0};
    // For "5.2" sscanf returns 2, so the record's numbers stay 0 although two parts were filled.
    if (std::sscanf(numbers.GetString(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) == 4) {
        version.m_nMajor = static_cast<uint8_t>(parts[0]);
        version.m_nMinor = static_cast<uint8_t>(parts[1]);
        version.m_nRelease = static_cast<uint8_t>(parts[2]);
        version.m_nBuild = static_cast<uint8_t>(parts[3]);
    }
    return version;
}

} // namespace NER
