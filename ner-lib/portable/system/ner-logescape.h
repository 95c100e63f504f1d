// Bytes from a peer made printable for a log line: a datagram or a header that holds control
// characters or other bytes must not break the log into lines the peer chose.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

// Line feeds and the bytes 32 to 127 stay; a tab becomes "\t", a CR "\r", every other byte
// "&#<decimal>;". A text longer than 42000 bytes is cut there and ends with "...".
CStringW NerEscapeForLogA(const CStringA& text);
// The same text as ASCII bytes, for a line written as bytes.
CStringA NerEscapeForLogAsciiA(const CStringA& text);

} // namespace NER

using NER::NerEscapeForLogA;
using NER::NerEscapeForLogAsciiA;
