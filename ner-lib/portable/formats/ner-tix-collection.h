// The one written shape of a collection inside a Tix record, "Key = { | element | element } ",
// and its reader. The records that hold collections (object arrays, object key maps, sets of
// texts) share it; each kind names itself in its error texts ("TIX_GET_OBJ_KEY_MAP expecting {
// getting ..."), so a reader of the job list's files tells which collection was damaged.
//
// Threads: as the stream (one thread at a time).
#pragma once

#include "portable/formats/ner-stream.h"

namespace NER {

// Reads "=" and "{" (both unquoted), then either "}", which ends the collection, or "|" followed
// by one element, which readElement (() -> bool) reads from the stream. The separators are
// recognised by their letters also when quoted. A wrong token fails with "<kind> expecting =
// getting ", "... { getting " or "... | getting " and the token, kind 6; a failing element fails
// the collection with its own kind and text, the elements before it kept.
template <class ReadElement>
bool NerGetTixCollection(CNerStream& s, const char* kind, DWORD& eErr, CStringW& sErr,
                         ReadElement&& readElement) {
    auto wrong = [&](const char* expected, const CStringA& token) {
        CStringW text;
        // The token as the bytes it is, each widened.
        for (const char* parts[] = {kind, " expecting ", expected, " getting "}; const char* part : parts)
            for (const char* p = part; *p != 0; ++p)
                text.AppendChar(static_cast<char16_t>(static_cast<unsigned char>(*p)));
        for (int i = 0; i < token.GetLength(); ++i)
            text.AppendChar(static_cast<char16_t>(static_cast<unsigned char>(token.GetString()[i])));
        eErr = 6;
        sErr = text;
        return false;
    };
    CStringA token;
    bool quoted = false;
    if (!s.GetTixToken(token, quoted, eErr, sErr))
        return false;
    if (quoted || !(token == "="))
        return wrong("=", token);
    if (!s.GetTixToken(token, quoted, eErr, sErr))
        return false;
    if (quoted || !(token == "{"))
        return wrong("{", token);
    for (;;) {
        if (!s.GetTixToken(token, quoted, eErr, sErr))
            return false;
        if (token == "}")
            return true;
        if (!(token == "|"))
            return wrong("|", token);
        if (!readElement())
            return false;
    }
}

// "Key = {": the opening of a collection; the key is not indented.
inline bool NerPutTixCollectionStart(CNerStream& s, const char* key, DWORD& eErr, CStringW& sErr) {
    return s.PutString(key, eErr, sErr) && s.PutString(" = {", eErr, sErr);
}
// " | ": before each element.
inline bool NerPutTixCollectionItem(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return s.PutString(" | ", eErr, sErr);
}
// " } ": the end; the next key follows on the same line.
inline bool NerPutTixCollectionEnd(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return s.PutString(" } ", eErr, sErr);
}

} // namespace NER

using NER::NerGetTixCollection;
using NER::NerPutTixCollectionEnd;
using NER::NerPutTixCollectionItem;
using NER::NerPutTixCollectionStart;
