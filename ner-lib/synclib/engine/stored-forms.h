// Shared pieces of the engine's record writers over the Tix and Tic forms (the record readers'
// loops are portable/formats/ner-tix-object.h's). Internal to the engine; used on whatever thread
// reads or writes the record.
#pragma once

#include "portable/formats/ner-stream.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

// "key = " and nothing more: the start of a nested record's line (the key is not indented).
inline bool KrPutTixObjectKey(CNerStream& s, const char* key, DWORD& eErr, CStringW& sErr) {
    return s.PutString(key, eErr, sErr) && s.PutString(" = ", eErr, sErr);
}

// A Yes/No line at the level, ended by a line feed.
inline bool KrPutTixBoolLine(CNerStream& s, const char* key, int level, bool value, DWORD& eErr,
                             CStringW& sErr) {
    return s.PutTixBool(key, level, value, eErr, sErr) && s.PutChar('\n', eErr, sErr);
}

// A key byte (values above 127 are written as that byte) and a Tic text value.
inline bool KrPutTicText(CNerStream& s, char key, const CStringW& value, DWORD& eErr, CStringW& sErr) {
    return s.PutChar(static_cast<BYTE>(key), eErr, sErr) && s.PutTicStringW(value, eErr, sErr);
}

} // namespace NER
