// The loop every reader of one Tix object runs: the opening tag (an "=" before it taken), then
// keys until the closing tag, each key's value read by the caller's handler, unknown keys
// skipped with their values.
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

} // namespace NER

using NER::NerReadTixObject;
using NER::NerTixKey;
