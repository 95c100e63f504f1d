#include "portable/ui/ner-ui-text-id.h"

#include <atomic>

#include "portable/base/ner-base.h"

namespace NER {

namespace {
std::atomic<NerUITextIDTranslator> g_translator{nullptr};
}

void SetTextIDTranslator(NerUITextIDTranslator translator) {
    g_translator.store(translator);
}
NerUITextIDTranslator GetTextIDTranslator() {
    return g_translator.load();
}

CStringW CNerUITextID::GetText() {
    if (m_nID == 0 || m_bResolved)
        return m_sText;
    NerUITextIDTranslator translator = g_translator.load();
    if (translator == nullptr) {
        NerAssertReport("stables2", 180, 0, u"NERUI not initialized - SetTextIDTranslator must be called", 1);
        return CStringW();
    }
    CStringW text;
    if (!translator(m_nID, text))
        return CStringW();
    m_sText = text;
    m_bResolved = true;
    return m_sText;
}

} // namespace NER
