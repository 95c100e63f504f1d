// The HTTP client's side of bench/http_bench.sh: GETs of the URLs given, in order (each
// repeated --repeat times), over one kept-alive connection for as long as the URLs name the same
// server, every body streamed into a page-aligned buffer of 128 KiB and dropped, as curl
// -o /dev/null does. The buffer starts on a page as a transfer buffer should: large pieces are
// read straight into it, and on some processors (this machine's AMD EPYC among them) the kernel
// copies into a buffer that starts off a 64-byte line several times more slowly.
// With --gzip each request asks for a gzip-encoded body, which is read into memory whole and
// inflated there as the transaction completes, as curl --compressed -o /dev/null inflates what
// it receives; the bytes counted are the inflated ones.
// The time runs from before the first connect to the last byte of the last body.
//
//   kr-http-get [--repeat N] [--trust-set NAME] [--gzip] URL...
//
// --trust-set names a root set of <KR_PLATFORM_ROOT>/etc/korvelan/ca-sets that the TLS layer
// trusts besides the system's roots. Prints "requests=%d bytes=%llu seconds=%.3f"; a failure
// prints its text and exits 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "portable/http/ner-http-body.h"
#include "portable/http/ner-http-connection.h"
#include "portable/net/ner-ssl.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-textconv.h"

namespace {

constexpr uint32_t kBufferSize = 128u << 10;

struct Target {
    CStringA host;
    int port = 0;
    bool https = false;
    CStringA path;
};

bool ParseTarget(const char* text, Target& target) {
    NER::CNerUrl url;
    if (!url.Parse(NER::NerUtf8ToWide(text).GetString()))
        return false;
    target.host = url.GetHostName();
    target.port = url.GetPort();
    target.https = CStringW(url.GetSchemeName()).CompareNoCase(u"https") == 0;
    target.path = url.GetPathAndExtra();
    if (target.path.IsEmpty())
        target.path = "/";
    return true;
}

int Fail(const CStringW& text) {
    std::fprintf(stderr, "kr-http-get: %s\n", NER::NerWideToUtf8(text).GetString());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    int repeat = 1;
    bool gzip = false;
    std::vector<Target> targets;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--gzip") == 0) {
            gzip = true;
        } else if (std::strcmp(argv[i], "--trust-set") == 0 && i + 1 < argc) {
            NER::NerSslSetExtraRootSetNames(NER::NerUtf8ToWide(argv[++i]));
        } else {
            Target target;
            if (!ParseTarget(argv[i], target))
                return Fail(u"cannot parse the URL " + NER::NerUtf8ToWide(argv[i]));
            targets.push_back(target);
        }
    }
    if (targets.empty() || repeat < 1) {
        std::fprintf(stderr, "usage: kr-http-get [--repeat N] [--trust-set NAME] [--gzip] URL...\n");
        return 2;
    }

    std::unique_ptr<char, decltype(&std::free)> buffer(
        static_cast<char*>(std::aligned_alloc(4096, kBufferSize)), &std::free);
    if (buffer == nullptr)
        return Fail(u"out of memory");
    NER::NerHttpConnection conn;
    const Target* connected = nullptr;
    uint64_t bytes = 0;
    int requests = 0;
    DWORD eErr = 0;
    CStringW sErr;
    const auto start = std::chrono::steady_clock::now();
    for (const Target& target : targets) {
        for (int r = 0; r < repeat; ++r) {
            if (connected == nullptr || connected->host != target.host || connected->port != target.port ||
                connected->https != target.https) {
                NER::NerHttpConnParams params;
                params.m_sHostA = target.host;
                params.m_nPort = target.port;
                params.m_bHttps = target.https;
                params.m_bUseProxy = false;
                if (!conn.Connect(params, nullptr, eErr, sErr))
                    return Fail(sErr);
                connected = &target;
            }
            NER::NerHttpTxn txn;
            txn.m_sVerbA = "GET";
            txn.m_sUriA = target.path;
            if (gzip) {
                txn.m_sReqHeadersA = "Accept-Encoding: gzip\r\n";
                if (!NER::NerHttpRunTxn(txn, conn, eErr, sErr))
                    return Fail(sErr);
                // The transaction inflated the body already (FinishTxn).
                if (txn.GetRespHeader("content-encoding").CompareNoCase("gzip") != 0)
                    return Fail(u"the server did not send a gzip-encoded body");
                bytes += static_cast<uint64_t>(txn.m_sRespBodyA.GetLength());
                ++requests;
                continue;
            }
            txn.m_nRespBodyMode = 2;
            if (!NER::NerHttpRunTxn(txn, conn, eErr, sErr))
                return Fail(sErr);
            for (;;) {
                uint32_t count = 0;
                if (!NER::NerHttpRecvBodyBuf(conn, nullptr, txn, buffer.get(), kBufferSize, count, eErr,
                                             sErr))
                    return Fail(sErr);
                bytes += count;
                if (count < kBufferSize)
                    break;
            }
            conn.EndBodyRecv(nullptr);
            ++requests;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("requests=%d bytes=%llu seconds=%.3f\n", requests, static_cast<unsigned long long>(bytes),
                seconds);
    return 0;
}
