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

} // namespace

struct NerHttpGzipInflater::State {
    z_stream zs{};
    bool started = false;
    bool ended = false;
    CStringA out;
    char* pOut = nullptr;
    int64_t room = 0;
    int64_t used = 0;
};

NerHttpGzipInflater::NerHttpGzipInflater() : m_pState(new State) {}

NerHttpGzipInflater::~NerHttpGzipInflater() {
    if (m_pState->started)
        inflateEnd(&m_pState->zs);
    delete m_pState;
}

bool NerHttpGzipInflater::Start(int64_t nRoomHint, DWORD& eErr, CStringW& sErr) {
    State& st = *m_pState;
    // Window bits 31: the gzip wrapper, not a raw or zlib stream.
    if (inflateInit2(&st.zs, 31) != Z_OK)
        return NerFail(eErr, sErr, kNerErrKindBadData, u"gzip inflate init failed");
    st.started = true;
    st.room = std::clamp<int64_t>(nRoomHint, 1, kNerHttpMaxMemoryBody + 1);
    st.pOut = st.out.GetBuffer(static_cast<int>(st.room));
    if (st.pOut == nullptr)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot unzip response body: out of memory");
    return true;
}

bool NerHttpGzipInflater::Feed(const char* pData, int64_t nData, DWORD& eErr, CStringW& sErr) {
    State& st = *m_pState;
    if (st.ended || nData <= 0)
        return true;
    st.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pData));
    st.zs.avail_in = static_cast<uInt>(nData);
    // Inflated straight into the text that becomes the body, its room doubled when full: no
    // staging buffer to copy from and no block copied more than a few times.
    while (st.zs.avail_in > 0) {
        if (st.used == st.room) {
            st.room = std::min<int64_t>(st.room * 2, kNerHttpMaxMemoryBody + 1);
            st.out.ReleaseBuffer(static_cast<int>(st.used));
            st.pOut = st.out.GetBuffer(static_cast<int>(st.room));
            if (st.pOut == nullptr)
                return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot unzip response body: out of memory");
        }
        st.zs.next_out = reinterpret_cast<Bytef*>(st.pOut + st.used);
        st.zs.avail_out = static_cast<uInt>(st.room - st.used);
        const int rc = inflate(&st.zs, Z_NO_FLUSH);
        st.used = st.room - st.zs.avail_out;
        if (st.used > kNerHttpMaxMemoryBody)
            return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot unzip response body: too large");
        if (rc == Z_STREAM_END) {
            st.ended = true;
            return true;
        }
        // Z_BUF_ERROR with input left means no room: the loop grows it. Without input left
        // the piece is used up and the next one continues the stream.
        if ((rc < 0 && rc != Z_BUF_ERROR) || rc == Z_NEED_DICT)
            return NerFail(eErr, sErr, kNerErrKindBadData, u"gzip inflate failed");
    }
    return true;
}

bool NerHttpGzipInflater::Finish(CStringA& sOut, DWORD& eErr, CStringW& sErr) {
    State& st = *m_pState;
    if (!st.ended)
        return NerFail(eErr, sErr, kNerErrKindBadData, u"gzip inflate failed");
    st.out.ReleaseBuffer(static_cast<int>(st.used));
    st.pOut = nullptr;
    sOut = st.out;
    return true;
}

bool NerHttpIsGzipBody(const NerHttpTxn& txn) {
    return txn.GetRespHeader("content-encoding").CompareNoCase("gzip") == 0;
}

bool NerHttpDecodeGzipBody(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (!NerHttpIsGzipBody(txn))
        return true;
    const CStringA& sIn = txn.m_sRespBodyA;
    NerHttpGzipInflater inflater;
    CStringA sOut;
    if (!inflater.Start(FirstOutputSize(sIn), eErr, sErr) ||
        !inflater.Feed(sIn.GetString(), sIn.GetLength(), eErr, sErr) || !inflater.Finish(sOut, eErr, sErr))
        return false;
    txn.m_sRespBodyA = sOut;
    return true;
}

} // namespace NER
