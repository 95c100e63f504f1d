#include "portable/system/ner-logescape.h"

namespace NER {

CStringW NerEscapeForLogA(const CStringA& text) {
    constexpr int kLimit = 42000;
    const int length = text.GetLength() > kLimit ? kLimit : text.GetLength();
    CStringW out;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || (c >= 32 && c <= 127))
            out += static_cast<char16_t>(c);
        else if (c == '\t')
            out += u"\\t";
        else if (c == '\r')
            out += u"\\r";
        else
            out.AppendFormat(u"&#%d;", static_cast<int>(c));
    }
    if (text.GetLength() > kLimit)
        out += u"...";
    return out;
}

} // namespace NER
