// Shared loops of the engine's record readers and writers over the Tix and Tic forms (the
// stream primitives themselves are the stream's, portable/formats/ner-stream.h). Internal to the
// engine; used on whatever thread reads or writes the record.
#pragma once

#include <utility>

#include "portable/formats/ner-stream.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

// What a key handler of a record reader answers: the Tix object loop's own answers, which the
// Tic loop below shares.
using KrKeyResult = NerTixKey;

// Reads one Tix record "<name>" ... "</name>" through the one Tix object loop
// (portable/formats/ner-tix-object.h): each key goes to onKey (a const CStringA& -> KrKeyResult),
// which reads its value; an unknown key has its value skipped. The first failure ends the read
// with its kind and text; members read before it keep their new values.
template <class OnKey>
bool KrReadTixRecord(CNerStream& s, const char* name, DWORD& eErr, CStringW& sErr, OnKey&& onKey) {
    return NerReadTixObject(s, name, eErr, sErr, std::forward<OnKey>(onKey));
}

// Reads one Tic record "[" ... "]": each key byte goes to onKey (a char -> KrKeyResult), which
// reads its value; an unknown key has its value skipped; "]" ends the record.
template <class OnKey>
bool KrReadTicRecord(CNerStream& s, DWORD& eErr, CStringW& sErr, OnKey&& onKey) {
    if (!s.GetTicPrefix('[', eErr, sErr))
        return false;
    for (;;) {
        BYTE key = 0;
        if (!s.GetCharNoEof(key, eErr, sErr))
            return false;
        if (key == ']')
            return true;
        switch (onKey(static_cast<char>(key))) {
        case KrKeyResult::Done:
            break;
        case KrKeyResult::Failed:
            return false;
        case KrKeyResult::Unknown:
            if (!s.SkipTicValue(static_cast<char>(key), eErr, sErr))
                return false;
            break;
        }
    }
}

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
