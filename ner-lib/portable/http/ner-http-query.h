// The query part of a URL (name=value&name=value ...) as a map from the unescaped name (bytes,
// compared exactly) to the unescaped value read as UTF-8. The OAuth redirect servers, the
// job-server client and the request signing of the object stores read their parameters so.
//
// Threads: a pure function over the caller's map.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"

namespace NER {

using NerQueryMap = CNerMap<CStringA, CStringW>;

// The query without its "?". Both sides of each pair are form-decoded ("+" is a space, then the
// "%" escapes); a name that comes again keeps its last value. A name without "=" (the text ends
// before one; a "&" before it belongs to the name) makes the result false, the pairs before it
// stored. An empty query is an empty map and true.
bool NerParseQueryString(const CStringA& sQuery, NerQueryMap& map);

} // namespace NER

using NER::NerParseQueryString;
using NER::NerQueryMap;
