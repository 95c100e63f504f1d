#include "portable/system/ner-logescape.h"

#include "portable/system/ner-textconv.h"

namespace NER {

CStringA NerEscapeForLogAsciiA(const CStringA& text) {
    constexpr int kLimit = 42000;
    const int length = text.GetLength() > kLimit ? kLimit : text.GetLength();
    const char* const bytes = text.GetString();
    auto stays = [bytes](int i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        return c == '\n' || (c >= 32 && c <= 127);
    };
    CStringA out;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (stays(i)) {
            // A run of bytes that stay goes in at once.
            int end = i + 1;
            while (end < length && stays(end))
                ++end;
            out.Append(bytes + i, end - i);
            i = end - 1;
        } else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out.AppendFormat("&#%d;", static_cast<int>(c));
    }
    if (text.GetLength() > kLimit)
        out += "...";
    return out;
}

CStringW NerEscapeForLogA(const CStringA& text) {
    // The escaped text is ASCII: its UTF-16 form has the same characters.
    return NerUtf8ToWide(NerEscapeForLogAsciiA(text));
}

} // namespace NER
