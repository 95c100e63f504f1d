// The markup tokenizer's item kinds. The tokenizer itself is made of members of CNerStream
// (ner-stream.h), so it reads any stream or stack of streams; it builds no tree and decodes no
// entities: names, values and texts are the input's bytes. A caller walks the items with
// HtmlNextItem until kNerHtmlEnd and reads or skips each one with the call its kind names.
// Beside it, the escaper of the texts that the servers' pages show.
//
// Threads: as the stream it reads, one thread at a time.
#pragma once

#include "portable/formats/ner-stream.h"

namespace NER {

constexpr int kNerHtmlTagEnd = 0;  // a tag's end has been read, or no item is open
constexpr int kNerHtmlTag = 1;     // a tag's name has been read; its attributes follow
constexpr int kNerHtmlAttr = 2;    // an attribute name has been read; its value follows
constexpr int kNerHtmlText = 3;    // text up to the next "<" follows
constexpr int kNerHtmlCData = 4;   // "![CDATA[" has been read
constexpr int kNerHtmlComment = 5; // "!--" has been read
constexpr int kNerHtmlEnd = 6;     // the end of the input

// & < > " ' as entities: a text that is safe inside an HTML element or attribute.
CStringA NerHtmlEscapeA(const CStringA& text);
CStringW NerHtmlEscapeW(const CStringW& text);

} // namespace NER

using NER::NerHtmlEscapeA;
using NER::NerHtmlEscapeW;
