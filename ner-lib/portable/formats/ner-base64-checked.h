// Base64 decoding that refuses what is not Base64, for values a peer sends in a protocol field:
// the lenient NerBase64Decode skips every character it does not know, so a damaged or forged
// field would decode to something instead of failing.
//
// Accepted: the standard alphabet and the file-name-safe one ("-" and "_"), mixed freely;
// padding with "=" only at the end and only where a group is incomplete (one or two, or none at
// all). Refused: any other character (white space included), padding in the middle, a last
// group of a single character. An empty text decodes to nothing.
//
// Threads: no state.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

bool NerBase64DecodeChecked(const CStringA& text, CStringA& bytes);

} // namespace NER

using NER::NerBase64DecodeChecked;
