// NerAuth's costs: the key derivation of each password method at its iteration count beside the
// library's PBKDF2 with the same digest and count (what "openssl kdf PBKDF2" runs), the server's
// proof check, and the direct-sessions statistics page at 10 and 1,000 sessions.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <openssl/evp.h>

#include "kr-server/core/direct-session.h"
#include "kr-server/core/scram.h"
#include "kr-server/core/session.h"
#include "kr-server/core/stats-pages.h"
#include "portable/formats/ner-crypt.h"

namespace {

// Measures the password side of a SCRAM login and the page that lists direct sessions. The
// derivation benchmarks share one salt and count, so the project's ScramDeriveKeys and OpenSSL's
// PBKDF2 can be compared method by method. The proof benchmark plays the client's part once as
// setup and repeats only the server's last step. The page benchmark fills the process-wide user
// table, renders it repeatedly and empties it again.
constexpr int32_t kIterations = 4096;
const CStringA kSalt("bench-salt-16byt");

void BM_ScramDeriveKeys(benchmark::State& state) {
    const int32_t method = static_cast<int32_t>(state.range(0));
    CStringA salted, client, stored, server;
    for (auto _ : state) {
        ScramDeriveKeys(method, "correct horse battery", kSalt, kIterations, salted, client, stored, server);
        benchmark::DoNotOptimize(stored.GetString());
    }
}
BENCHMARK(BM_ScramDeriveKeys)->Arg(kScramSha256)->Arg(kScramSha256Pbkdf2Md5)->Arg(kScramSha256Pbkdf2Sha512)
    ->Unit(benchmark::kMillisecond);

// Runs PBKDF2 alone, whereas ScramDeriveKeys also produces the client, stored and server keys.
void BM_LibraryPbkdf2(benchmark::State& state) {
    const bool sha512 = state.range(0) == kScramSha256Pbkdf2Sha512;
    const EVP_MD* md = sha512 ? EVP_sha512() : EVP_sha256();
    // The output is exactly one digest long, so PBKDF2 computes a single block of kIterations
    // rounds; a longer output would add a second block and double the work.
    const int length = sha512 ? 64 : 32;
    // For the Md5 method PBKDF2 gets the hex MD5 digest of the password, 32 characters. It is
    // computed before the loop and so is not timed.
    const std::string password =
        state.range(0) == kScramSha256Pbkdf2Md5 ? std::string(NerMd5Hex(CStringA("correct horse battery")).GetString())
                                                 : std::string("correct horse battery");
    unsigned char out[64];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(kSalt.GetString()), kSalt.GetLength(), kIterations, md,
                          length, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_LibraryPbkdf2)->Arg(kScramSha256)->Arg(kScramSha256Pbkdf2Md5)->Arg(kScramSha256Pbkdf2Sha512)
    ->Unit(benchmark::kMillisecond);

void BM_ServerVerifyProof(benchmark::State& state) {
    CStringA salted, client, stored, server;
    ScramDeriveKeys(kScramSha256, "pw", kSalt, kIterations, salted, client, stored, server);
    ScramServerState base;
    DWORD eErr = 0;
    CStringW sErr;
    // The messages must go in protocol order: the client's first message, then the user's keys,
    // then the server's first message, whose text and nonce the proof below depends on.
    ScramServerStep(base, "n,,n=u,r=abc", eErr, sErr);
    ScramSetUserInfo(base, kScramSha256, kSalt, kIterations, server, stored);
    ScramBuildServerFirst(base, "serverpart");
    const CStringA withoutProof = "c=biws,r=" + base.m_sNonce;
    // SCRAM signs the client's first message without its header, the server's first message and
    // the final message without its proof, joined by commas. A change to any of them gives another
    // signature.
    const CStringA signature = ScramHmac(base, stored, base.m_sClientFirstBare + "," + base.m_sServerFirst + "," + withoutProof);
    CStringA proof = client;
    // The proof is the client key XORed with the signature, byte by byte. A server holding only
    // the stored key can undo the XOR and compare the hash of the result.
    for (int i = 0; i < proof.GetLength(); ++i)
        proof.SetAt(i, static_cast<char>(proof[i] ^ signature[i]));
    const CStringA final = withoutProof + ",p=" + NerBase64Encode(proof);
    for (auto _ : state) {
        // Each pass works on a copy, so it starts from the state just after the server's first
        // message. The time therefore covers the copy, the final step and the check.
        ScramServerState s = base;
        ScramServerStep(s, final, eErr, sErr);
        benchmark::DoNotOptimize(ScramServerVerifyProof(s, eErr, sErr));
    }
}
BENCHMARK(BM_ServerVerifyProof);

void BM_DirectSessionsPage(benchmark::State& state) {
    const int sessions = static_cast<int>(state.range(0));
    {
        // The enclosing block releases the table's lock before the page is built. Inside it the
        // table is locked first, then the single user.
        KrServerUsers& users = KrDirectUsers();
        CNerLockGuard guard(&users.Lock());
        for (int i = 0; i < sessions; ++i) {
            CStringW key;
            // At most 100 users: 10 sessions give 10 users with one each, 1,000 give 100 users
            // with ten each.
            key.Format(u"user-%d", i % 100);
            DirectOrReceiverUser& user = users.FindOrAdd(key);
            CNerLockGuard userGuard(&user.m_cs);
            auto session = std::make_unique<KrServerSession>();
            session->m_sClientAddress = "127.0.0.1";
            session->m_nLastSeq = 1;
            auto txn = std::make_unique<KrDirectTransaction>();
            txn->m_txn.m_headers.Add("user", "<b>user</b>");
            txn->m_txn.m_headers.Add("computer", "desk & co");
            txn->m_txn.m_sMethod = "GetInfo";
            txn->m_txn.m_sUri = "/docs/report \"final\".txt";
            // The session takes ownership of the transaction; its key 1 equals m_nLastSeq.
            session->m_transactions[1] = std::move(txn);
            user.m_sessions["s" + std::to_string(i)] = std::move(session);
        }
    }
    CStringA page;
    CStringW sErr;
    for (auto _ : state) {
        KrBuildStatsPage("/direct-sessions", 0, page, sErr);
        benchmark::DoNotOptimize(page.GetString());
    }
    state.SetItemsProcessed(state.iterations() * sessions);
    // The table outlives this function, which the library may call several times, so each call
    // leaves it empty for the next.
    KrDirectUsers().Clear();
}
BENCHMARK(BM_DirectSessionsPage)->Arg(10)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
