#include "portable/http/ner-http-gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "portable/http/ner-http-head.h"
#include "portable/http/ner-httptxn.h"
#include "portable/system/ner-error.h"

namespace NER {

namespace {

// Deflate gives at most about 1032 bytes for one byte of input.
constexpr int64_t kMostInflatedPerByte = 1032;
constexpr int64_t kFirstOutput = 64 << 10;

// How much room the inflated body is given first: the size the gzip trailer claims (its last
// four bytes, the size modulo 2^32), believed no further than deflate can give from the input
// and one byte past the limit, so that a body exactly at the limit needs no second block and
// one past it is seen.
int64_t FirstOutputSize(const CStringA& sIn) {
    const int64_t most = std::min<int64_t>(kNerHttpMaxMemoryBody + 1, sIn.GetLength() * kMostInflatedPerByte);
    int64_t claimed = 0;
    if (sIn.GetLength() >= 18) {
        const auto* p = reinterpret_cast<const unsigned char*>(sIn.GetString()) + sIn.GetLength() - 4;
        claimed = static_cast<int64_t>(p[0]) | static_cast<int64_t>(p[1]) << 8 |
                  static_cast<int64_t>(p[2]) << 16 | static_cast<int64_t>(p[3]) << 24;
    }
    return std::max<int64_t>(std::min<int64_t>(claimed + 1, most), std::min<int64_t>(kFirstOutput, most + 1));
}

bool Fail(z_stream& zs, DWORD& eErr, CStringW& sErr, DWORD kind, const char16_t* text) {
    inflateEnd(&zs);
    eErr = kind;
    sErr = text;
    return false;
}

} // namespace

bool NerHttpDecodeGzipBody(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (txn.GetRespHeader("content-encoding").CompareNoCase("gzip") != 0)
        return true;
    z_stream zs{};
    // Window bits 31: the gzip wrapper, not a raw or zlib stream.
    if (inflateInit2(&zs, 31) != Z_OK)
        return Fail(zs, eErr, sErr, kNerErrKindBadData, u"gzip inflate init failed");
    const CStringA& sIn = txn.m_sRespBodyA;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(sIn.GetString()));
    zs.avail_in = static_cast<uInt>(sIn.GetLength());

    // Inflated straight into the text that becomes the body, its room doubled when full: no
    // staging buffer to copy from and no block copied more than a few times.
    CStringA sOut;
    int64_t room = FirstOutputSize(sIn);
    char* pOut = sOut.GetBuffer(static_cast<int>(room));
    int64_t used = 0;
    for (;;) {
        if (pOut == nullptr)
            return Fail(zs, eErr, sErr, kNerErrKindGeneral, u"Cannot unzip response body: out of memory");
        if (used == room) {
            room = std::min<int64_t>(room * 2, kNerHttpMaxMemoryBody + 1);
            sOut.ReleaseBuffer(static_cast<int>(used));
            pOut = sOut.GetBuffer(static_cast<int>(room));
            continue;
        }
        zs.next_out = reinterpret_cast<Bytef*>(pOut + used);
        zs.avail_out = static_cast<uInt>(room - used);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        used = room - zs.avail_out;
        if (used > kNerHttpMaxMemoryBody)
            return Fail(zs, eErr, sErr, kNerErrKindGeneral, u"Cannot unzip response body: too large");
        if (rc < 0 || rc == Z_NEED_DICT)
            return Fail(zs, eErr, sErr, kNerErrKindBadData, u"gzip inflate failed");
        if (rc == Z_STREAM_END)
            break;
    }
    inflateEnd(&zs);
    sOut.ReleaseBuffer(static_cast<int>(used));
    txn.m_sRespBodyA = sOut;
    return true;
}

} // namespace NER
