#include "portable/http/ner-http-query.h"

#include "portable/net/ner-url.h"
#include "portable/system/ner-textconv.h"

namespace NER {

bool NerParseQueryString(const CStringA& sQuery, NerQueryMap& map) {
    map.RemoveAll();
    const int length = sQuery.GetLength();
    int at = 0;
    while (at < length) {
        const int equals = sQuery.FindChar('=', at);
        if (equals < 0)
            return false;
        int end = sQuery.FindChar('&', equals + 1);
        if (end < 0)
            end = length;
        const CStringA name = NerFormDecode(sQuery.Mid(at, equals - at));
        map[name] = NerUtf8ToWide(NerFormDecode(sQuery.Mid(equals + 1, end - equals - 1)));
        at = end + 1;
    }
    return true;
}

} // namespace NER
