// The face, height and style limits for a code page: which installed face has the glyphs of the
// code page's script (tested through the fonts' coverage, which the layer reads from
// fontconfig), how tall it must be to match the message font, and whether the script takes
// heavy weights, italics and small sizes.
//
// Threads: any thread. The two caches (code page to character set, request to face) share one
// font lock; the search for a new face runs under it, the height calculation outside it.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"

namespace NER {

struct NerFontSearchData {
    const BYTE* charsets = nullptr;
    int count = 0;
    int bestCount = 0;
    CStringW bestFace;
    bool fixedPitch = false;
    bool found = false;
};

// face is left as it was when no face is found (the height is then extra + 12, and an assertion
// is reported). The out pointers may be null.
void NerGetFontForCodePage(UINT codePage, CStringW& face, int* height, bool* heavyWeights, bool* italics,
                           bool* smallSizes, bool fixedPitch);
int NerGetMatchingFontHeight(const CStringW& face, int extra);
int NerGetFontSizeVariant(int height, bool smallAllowed, int kind);
bool NerFindFontFaceForCharsets(UINT codePage, bool fixedPitch, CStringW& face);
BYTE NerGetCharsetForCodePage(UINT codePage);
int NerCountFaceCharsets(const CStringW& face, NerFontSearchData& data);

// How many face searches (enumerations of the installed fonts) have run; for diagnosis.
int NerGetFontSearchCount();

} // namespace NER

using NER::NerCountFaceCharsets;
using NER::NerFindFontFaceForCharsets;
using NER::NerFontSearchData;
using NER::NerGetCharsetForCodePage;
using NER::NerGetFontForCodePage;
using NER::NerGetFontSearchCount;
using NER::NerGetFontSizeVariant;
using NER::NerGetMatchingFontHeight;
