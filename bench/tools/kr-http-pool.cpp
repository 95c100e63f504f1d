// The HTTP client's side of bench/pool_bench.sh: N GETs of one URL, each as the pool's callers
// make them (NerHttpConnectPooled, the transaction, the connection given back), or with
// --unpooled each on a connection of its own that is connected, used and closed. The time runs
// from before the first connect to the end of the last request.
//
//   kr-http-pool [--unpooled] [--trust-set NAME] --count N URL
//
// Prints "requests=%d handshakes=%d seconds=%.3f", handshakes being the connections opened; a
// failure prints its text and exits 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "portable/http/ner-http-pool.h"
#include "portable/net/ner-ssl.h"
#include "portable/system/ner-textconv.h"

namespace {

int Fail(const CStringW& text) {
    std::fprintf(stderr, "kr-http-pool: %s\n", NER::NerWideToUtf8(text).GetString());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    bool pooled = true;
    int count = 0;
    const char* url = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unpooled") == 0)
            pooled = false;
        else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            count = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--trust-set") == 0 && i + 1 < argc)
            NER::NerSslSetExtraRootSetNames(NER::NerUtf8ToWide(argv[++i]));
        else
            url = argv[i];
    }
    if (url == nullptr || count < 1) {
        std::fprintf(stderr, "usage: kr-http-pool [--unpooled] [--trust-set NAME] --count N URL\n");
        return 2;
    }
    NER::NerHttpConnPool& pool = NER::NerTheHttpConnPool();
    int handshakes = 0;
    DWORD eErr = 0;
    CStringW sErr;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        NER::NerHttpConnParams params;
        params.m_sUrl = NER::NerUtf8ToWide(url);
        params.m_bUseProxy = false;
        NER::NerHttpTxn txn;
        txn.m_sVerbA = "GET";
        NER::NerHttpConnection* conn = nullptr;
        bool reused = false;
        if (pooled) {
            if (!NER::NerHttpConnectPooled(params, conn, pool, reused, txn, nullptr, eErr, sErr))
                return Fail(sErr);
        } else {
            conn = new NER::NerHttpConnection();
            if (!NER::NerHttpConnectUrl(params, *conn, txn, nullptr, eErr, sErr))
                return Fail(sErr);
        }
        if (!reused)
            ++handshakes;
        NER::CNerInternetHandle hRequest;
        if (!conn->SendRecv(hRequest, txn, eErr, sErr))
            return Fail(sErr);
        if (pooled) {
            pool.Release(params, conn);
        } else {
            conn->Close(false);
            delete conn;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("requests=%d handshakes=%d seconds=%.3f\n", count, handshakes, seconds);
    return 0;
}
