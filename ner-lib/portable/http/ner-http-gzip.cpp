#include "portable/http/ner-http-gzip.h"

#include <zlib.h>

#include <memory>
#include <string>

#include "portable/http/ner-http-head.h"
#include "portable/http/ner-httptxn.h"
#include "portable/system/ner-error.h"

namespace NER {

bool NerHttpDecodeGzipBody(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (txn.GetRespHeader("content-encoding").CompareNoCase("gzip") != 0)
        return true;
    z_stream zs{};
    // Window bits 31: the gzip wrapper, not a raw or zlib stream.
    if (inflateInit2(&zs, 31) != Z_OK) {
        inflateEnd(&zs);
        eErr = kNerErrKindBadData;
        sErr = u"gzip inflate init failed";
        return false;
    }
    constexpr uInt kBufSize = 32768;
    auto buffer = std::make_unique<Bytef[]>(kBufSize);
    const CStringA& sIn = txn.m_sRespBodyA;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(sIn.GetString()));
    zs.avail_in = static_cast<uInt>(sIn.GetLength());
    // Grown geometrically: appending block by block to one text would copy it over and over.
    std::string sOut;
    int64_t n64Out = 0;
    for (;;) {
        zs.next_out = buffer.get();
        zs.avail_out = kBufSize;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc < 0 || rc == Z_NEED_DICT) {
            inflateEnd(&zs);
            eErr = kNerErrKindBadData;
            sErr = u"gzip inflate failed";
            return false;
        }
        const uInt nGot = kBufSize - zs.avail_out;
        n64Out += nGot;
        if (n64Out > kNerHttpMaxMemoryBody) {
            inflateEnd(&zs);
            eErr = kNerErrKindGeneral;
            sErr = u"Cannot unzip response body: too large";
            return false;
        }
        sOut.append(reinterpret_cast<const char*>(buffer.get()), nGot);
        if (rc == Z_STREAM_END)
            break;
    }
    inflateEnd(&zs);
    txn.m_sRespBodyA = CStringA(sOut.data(), static_cast<int>(sOut.size()));
    return true;
}

} // namespace NER
