/*
 * Routes narrow and wide formatting calls into one core that takes untyped buffers and a flag that
 * is true for UTF-16 text.
 */
#include "ner-format.h"

namespace NER {

// Placeholder until the engine lands.
int NerFormatCore(void*, int, bool, const void*, const void** stop, NerArgList)
{
    if (stop)
        *stop = nullptr;
    return -1;
}
int NerVsnprintfA(char* b, int c, const char* f, NerArgList a, const char** s)
{
    // A negative capacity returns -1 before the core runs, so *s stays unwritten.
    return c < 0 ? -1 : NerFormatCore(b, c, false, f, reinterpret_cast<const void**>(s), a);
}
int NerVsnprintfW(char16_t* b, int c, const char16_t* f, NerArgList a, const char16_t** s)
{
    return c < 0 ? -1 : NerFormatCore(b, c, true, f, reinterpret_cast<const void**>(s), a);
}
int NerFormatLengthA(const char* f, NerArgList a) { return NerFormatCore(nullptr, 0, false, f, nullptr, a); }
int NerFormatLengthW(const char16_t* f, NerArgList a) { return NerFormatCore(nullptr, 0, true, f, nullptr, a); }

} // namespace NER
