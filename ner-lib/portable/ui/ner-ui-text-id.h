// A text given either as a literal or as a localised text id (tooltips, help texts, captions).
// An id is resolved through the process-wide translator that the program installs once with
// SetTextIDTranslator (before its first window); the resolved text is kept in the value.
//
// Threads: the translator is installed before the UI starts and only read afterwards; a
// CNerUITextID belongs to the thread of its element.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

// Fills the text of an id; false when the id is unknown.
using NerUITextIDTranslator = bool (*)(int id, CStringW& text);

void SetTextIDTranslator(NerUITextIDTranslator translator);
NerUITextIDTranslator GetTextIDTranslator();

class CNerUITextID {
public:
    CNerUITextID() = default;
    CNerUITextID(const char16_t* psz) : m_sText(psz) {}
    CNerUITextID(const CStringW& s) : m_sText(s) {}
    explicit CNerUITextID(int id) : m_nID(id) {}

    bool IsEmpty() const { return m_nID == 0 && m_sText.IsEmpty(); }
    int GetID() const { return m_nID; }
    // The literal, or the id's text: resolved once through the translator and then kept. Without
    // a translator the report "NERUI not initialized - SetTextIDTranslator must be called" is
    // made and the text is empty.
    CStringW GetText();

private:
    int m_nID = 0;
    bool m_bResolved = false;
    CStringW m_sText;
};

} // namespace NER

using NER::CNerUITextID;
using NER::GetTextIDTranslator;
using NER::NerUITextIDTranslator;
using NER::SetTextIDTranslator;
