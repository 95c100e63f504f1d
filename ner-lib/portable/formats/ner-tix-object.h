// The loops every reader of one record runs. Tix: the opening tag (an "=" before it taken), then
// keys until the closing tag. Tic: "[", then tag bytes until "]". Each key's value is read by the
// caller's handler; unknown keys are skipped with their values, so that older programs read the
// records of newer ones.
//
// Used on the thread that owns the stream; no state.
#pragma once

#include "portable/formats/ner-stream.h"

namespace NER {

// What a key handler answers.
enum class NerTixKey { Done, Failed, Unknown };

// Reads "<name>" ... "</name>". A quoted string where a key is expected fails with "string where
// token expected" (kind 6); the end of the data before the closing tag fails with the stream's
// end-of-data error. The first failure ends the read; members read before it keep their values.
template <class OnKey>
bool NerReadTixObject(CNerStream& s, const char* name, DWORD& eErr, CStringW& sErr, OnKey&& onKey) {
    if (!s.GetTixObjectPrefix(name, eErr, sErr))
        return false;
    CStringA closing("</");
    closing += name;
    closing += ">";
    for (;;) {
        CStringA token;
        bool quoted = false;
        if (!s.GetTixToken(token, quoted, eErr, sErr))
            return false;
        if (quoted) {
            eErr = kNerStreamErr;
            sErr = u"string where token expected";
            return false;
        }
        if (token == closing)
            return true;
        switch (onKey(token)) {
        case NerTixKey::Done:
            break;
        case NerTixKey::Failed:
            return false;
        case NerTixKey::Unknown:
            if (!s.SkipTixValue(token.GetString(), eErr, sErr))
                return false;
            break;
        }
    }
}

// A value reader's answer as a handler's.
inline NerTixKey NerTixRead(bool ok) {
    return ok ? NerTixKey::Done : NerTixKey::Failed;
}

// Reads one Tic record "[" ... "]": each tag byte goes to onTag (a char -> NerTixKey), which reads
// its value. The end of the data before "]" fails with the stream's end-of-data error; the first
// failure ends the read, and members read before it keep their values.
template <class OnTag>
bool NerReadTicRecord(CNerStream& s, DWORD& eErr, CStringW& sErr, OnTag&& onTag) {
    if (!s.GetTicPrefix('[', eErr, sErr))
        return false;
    for (;;) {
        BYTE b = 0;
        if (!s.GetCharNoEof(b, eErr, sErr))
            return false;
        const char tag = static_cast<char>(b);
        if (tag == ']')
            return true;
        switch (onTag(tag)) {
        case NerTixKey::Done:
            break;
        case NerTixKey::Failed:
            return false;
        case NerTixKey::Unknown:
            if (!s.SkipTicValue(tag, eErr, sErr))
                return false;
            break;
        }
    }
}

// Reads one Tic list: the opening bracket ("<" or "("), then items up to the closing one, each read
// by onItem (-> bool). Line feeds before an item are passed over: writers put one before each
// record of a long list. The first failure ends the read; items read before it stay taken.
template <class OnItem>
bool NerReadTicList(CNerStream& s, char open, char close, DWORD& eErr, CStringW& sErr, OnItem&& onItem) {
    if (!s.GetTicPrefix(open, eErr, sErr))
        return false;
    for (;;) {
        BYTE c = 0;
        if (!s.GetCharNoEof(c, eErr, sErr))
            return false;
        if (c == static_cast<BYTE>(close))
            return true;
        if (c == '\n')
            continue;
        if (!s.UngetChar(c, eErr, sErr) || !onItem())
            return false;
    }
}

} // namespace NER

using NER::NerReadTicList;
using NER::NerReadTicRecord;
using NER::NerReadTixObject;
using NER::NerTixKey;
using NER::NerTixRead;
