// The SSH client's own primitives against OpenSSL and zlib on the same machine and the same
// data: SHA-256, the HMAC-SHA2-256 and HMAC-SHA1 packet MACs over 32 KB packets (the SFTP
// transfer's size), modular exponentiation at 2048 and 4096 bits with full-size exponents (an
// RSA private operation without CRT) against BN_mod_exp, and the packet compressor against
// zlib at level 1 with a flush per packet (and the inflaters both ways). The pairs stand side
// by side in the output: their ratios bound what an SFTP transfer and its connect can reach.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ssh/base/ssh-memory.h"
#include "ssh/bignum/bignum.h"
#include "ssh/compress/zlib-stream.h"
#include "ssh/hash/hmac.h"
#include "ssh/hash/sha256.h"

namespace {

// Times each primitive and its library counterpart in separate benchmarks over identical data. The
// generators take fixed seeds, so both halves of a pair work on the same bytes without sharing a
// buffer. Keys, numbers and streams are prepared before the loop, which holds little beyond the
// call under test. The compressors keep one stream open across iterations, while the inflaters
// start a new one each time, because a stream can only be read from its first packet. Compression
// throughput is counted in uncompressed bytes on both sides.
constexpr size_t kPacket = 32768;

// The same n and seed give the same bytes on every run, since the standard fixes the output of
// mt19937_64. Each byte uses up one 64-bit value, of which the low 8 bits are kept.
std::string RandomBytes(size_t n, uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Text of the kind that compresses: listing lines and words with repeats.
std::string TextBytes(size_t n, uint64_t seed) {
    static const char* kWords[] = {"drwxr-xr-x", "-rw-r--r--", "user",   "group",   "4096",
                                   "Jan",        "README.md",  "src",    "include", "the",
                                   "sync",       "job",        "folder", "backup",  "_krdata_",
                                   "state",      "file",       "copy",   "12:00",   "2024"};
    std::mt19937_64 gen(seed);
    std::string s;
    while (s.size() < n) {
        s += kWords[gen() % (sizeof kWords / sizeof kWords[0])];
        s += gen() % 8 == 0 ? '\n' : ' ';
    }
    // The last word can overshoot n; the cut makes the length exact, even in the middle of a word.
    s.resize(n);
    return s;
}

// A view into s, not a copy: the pointer holds only while s lives and is not changed.
const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// --- SHA-256 ----------------------------------------------------------------------------------

void BM_Sha256_Own(benchmark::State& state) {
    const std::string data = RandomBytes(kPacket, 1);
    unsigned char out[32];
    for (auto _ : state) {
        sha256_digest(data.data(), data.size(), out);
        // Marks the hash as used, so the compiler can't drop work whose result nobody reads.
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256_Own);

void BM_Sha256_OpenSsl(benchmark::State& state) {
    const std::string data = RandomBytes(kPacket, 1);
    unsigned char out[32];
    unsigned n = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256_OpenSsl);

// --- packet MACs ------------------------------------------------------------------------------

void OwnMac(benchmark::State& state, const mac_alg& alg) {
    // The buffer is 64 bytes longer than the length given to append_mac, which leaves room behind
    // the data for the MAC: 32 bytes with SHA-256, 20 with SHA-1.
    std::string packet = RandomBytes(kPacket + 64, 2);
    const std::string key = RandomBytes(64, 3);
    void* ctx = alg.new_ctx();
    // The key is set once, outside the loop, as in OpensslMac. set_key gets no length, so how much
    // of the 64 bytes is read is up to the algorithm.
    alg.set_key(ctx, U(key));
    uint32_t seq = 0;
    for (auto _ : state) {
        alg.append_mac(ctx, reinterpret_cast<unsigned char*>(packet.data()), static_cast<int>(kPacket),
                       seq++);
        benchmark::DoNotOptimize(packet.data());
    }
    alg.free_ctx(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
}

// OpenSSL's HMAC keyed once and started again for each packet, as a transport would use it.
void OpensslMac(benchmark::State& state, const char* digest, size_t keyLen) {
    const std::string packet = RandomBytes(kPacket, 2);
    // The same seed as in OwnMac. Only the first keyLen bytes are used: 32 for SHA-256 and 20 for
    // SHA-1, the lengths of their digests.
    const std::string key = RandomBytes(64, 3);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, U(key), keyLen, params);
    unsigned char out[64];
    size_t n = 0;
    uint32_t seq = 0;
    for (auto _ : state) {
        // SSH computes the MAC over the packet's sequence number, as four bytes with the highest
        // first, followed by the packet: number 258 gives 0, 0, 1, 2.
        const unsigned char s[4] = {static_cast<unsigned char>(seq >> 24),
                                    static_cast<unsigned char>(seq >> 16),
                                    static_cast<unsigned char>(seq >> 8), static_cast<unsigned char>(seq)};
        ++seq;
        // A null key keeps the one set above and only starts a new message; passing the key here
        // would add its setup to every packet.
        EVP_MAC_init(ctx, nullptr, 0, nullptr);
        EVP_MAC_update(ctx, s, 4);
        EVP_MAC_update(ctx, U(packet), packet.size());
        EVP_MAC_final(ctx, out, &n, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
}

void BM_HmacSha256_Own(benchmark::State& state) {
    OwnMac(state, mac_hmac_sha2_256);
}
BENCHMARK(BM_HmacSha256_Own);
void BM_HmacSha256_OpenSsl(benchmark::State& state) {
    OpensslMac(state, "SHA256", 32);
}
BENCHMARK(BM_HmacSha256_OpenSsl);
void BM_HmacSha1_Own(benchmark::State& state) {
    OwnMac(state, mac_hmac_sha1);
}
BENCHMARK(BM_HmacSha1_Own);
void BM_HmacSha1_OpenSsl(benchmark::State& state) {
    OpensslMac(state, "SHA1", 20);
}
BENCHMARK(BM_HmacSha1_OpenSsl);

// --- modular exponentiation -----------------------------------------------------------------

struct ModExpInputs {
    std::string base, exponent, modulus;
};

ModExpInputs Inputs(int bits) {
    ModExpInputs in{RandomBytes(static_cast<size_t>(bits / 8), 10),
                    RandomBytes(static_cast<size_t>(bits / 8), 11),
                    RandomBytes(static_cast<size_t>(bits / 8), 12)};
    // The top bit gives the modulus its full length: a random first byte of 0x05 becomes 0x85,
    // where without this a 2048-bit run would work on 2043 bits.
    in.modulus[0] = static_cast<char>(in.modulus[0] | 0x80);
    in.modulus.back() = static_cast<char>(in.modulus.back() | 1); // odd, as RSA, DSA and DH moduli are
    // The exponent's length sets the number of squarings, so it gets its top bit too.
    in.exponent[0] = static_cast<char>(in.exponent[0] | 0x80);
    return in;
}

void BM_ModExp_Own(benchmark::State& state) {
    const ModExpInputs in = Inputs(static_cast<int>(state.range(0)));
    bignum_t b = bignum_from_be_bytes(U(in.base), static_cast<int>(in.base.size()));
    bignum_t e = bignum_from_be_bytes(U(in.exponent), static_cast<int>(in.exponent.size()));
    bignum_t m = bignum_from_be_bytes(U(in.modulus), static_cast<int>(in.modulus.size()));
    for (auto _ : state) {
        bignum_t r = bignum_modpow(b, e, m);
        benchmark::DoNotOptimize(r);
        // Each call returns a new number; without this, memory would grow with the iterations.
        bignum_free(r);
    }
    bignum_free(b);
    bignum_free(e);
    bignum_free(m);
}
BENCHMARK(BM_ModExp_Own)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_ModExp_OpenSsl(benchmark::State& state) {
    const ModExpInputs in = Inputs(static_cast<int>(state.range(0)));
    BIGNUM* b = BN_bin2bn(U(in.base), static_cast<int>(in.base.size()), nullptr);
    BIGNUM* e = BN_bin2bn(U(in.exponent), static_cast<int>(in.exponent.size()), nullptr);
    BIGNUM* m = BN_bin2bn(U(in.modulus), static_cast<int>(in.modulus.size()), nullptr);
    // The result and the scratch context are reused by all iterations, so creating them is not in
    // the time, while BM_ModExp_Own gets and frees a new result each time.
    BIGNUM* r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : state) {
        BN_mod_exp(r, b, e, m, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_CTX_free(ctx);
    BN_free(b);
    BN_free(e);
    BN_free(m);
    BN_free(r);
}
BENCHMARK(BM_ModExp_OpenSsl)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

// --- packet compression -------------------------------------------------------------------------

// The same packets for both: text that compresses (range 0) or random bytes that do not (1).
std::vector<std::string> Packets(int kind) {
    std::vector<std::string> p;
    for (int i = 0; i < 32; ++i)
        p.push_back(kind == 0 ? TextBytes(kPacket, 20 + static_cast<uint64_t>(i))
                              : RandomBytes(kPacket, 40 + static_cast<uint64_t>(i)));
    return p;
}

void BM_Compress_Own(benchmark::State& state) {
    const std::vector<std::string> packets = Packets(static_cast<int>(state.range(0)));
    sshz_compress_state* s = sshz_compress_new();
    size_t in = 0, out = 0, i = 0;
    for (auto _ : state) {
        // The remainder leads back to packet 0 after packet 31. By then 1 MiB has gone by, far
        // more than the 32 KB that deflate can look back, so a repeated packet is not compressed
        // as a copy of itself.
        const std::string& p = packets[i++ % packets.size()];
        unsigned char* o = nullptr;
        int n = 0;
        sshz_compress(s, U(p), static_cast<int>(p.size()), &o, &n);
        in += p.size();
        out += static_cast<size_t>(n);
        ssh_free(o);
    }
    sshz_compress_free(s);
    state.SetBytesProcessed(static_cast<int64_t>(in));
    // Compressed size over plain size, summed over all iterations: 0.25 means a quarter of the
    // size. Random bytes can't get much below 1.
    state.counters["ratio"] = in ? static_cast<double>(out) / static_cast<double>(in) : 0;
}
BENCHMARK(BM_Compress_Own)->Arg(0)->Arg(1);

void BM_Compress_Zlib1(benchmark::State& state) {
    const std::vector<std::string> packets = Packets(static_cast<int>(state.range(0)));
    // The zeroed allocator fields make zlib use its own defaults; deflateInit reads them, so they
    // must be set before it.
    z_stream z{};
    deflateInit(&z, 1);
    // deflateBound covers a packet deflated in one go, and the 64 bytes more are room for what the
    // flush adds, so a single deflate call can write all its output.
    std::vector<unsigned char> buf(deflateBound(&z, kPacket) + 64);
    size_t in = 0, out = 0, i = 0;
    for (auto _ : state) {
        const std::string& p = packets[i++ % packets.size()];
        z.next_in = const_cast<Bytef*>(U(p));
        z.avail_in = static_cast<uInt>(p.size());
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        // Z_SYNC_FLUSH pushes out all input given so far and ends on a byte boundary, so a
        // receiver can unpack each packet as it arrives. The window is kept, so later packets can
        // still refer to earlier ones.
        deflate(&z, Z_SYNC_FLUSH);
        in += p.size();
        out += buf.size() - z.avail_out;
        benchmark::DoNotOptimize(buf.data());
    }
    deflateEnd(&z);
    state.SetBytesProcessed(static_cast<int64_t>(in));
    state.counters["ratio"] = in ? static_cast<double>(out) / static_cast<double>(in) : 0;
}
BENCHMARK(BM_Compress_Zlib1)->Arg(0)->Arg(1);

// The packets of one zlib stream at level 6, as a server sends them.
std::vector<std::string> ServerStream(int kind) {
    std::vector<std::string> out;
    z_stream z{};
    deflateInit(&z, 6);
    for (const std::string& p : Packets(kind)) {
        std::string o(deflateBound(&z, p.size()) + 64, '\0');
        z.next_in = const_cast<Bytef*>(U(p));
        z.avail_in = static_cast<uInt>(p.size());
        z.next_out = reinterpret_cast<Bytef*>(o.data());
        z.avail_out = static_cast<uInt>(o.size());
        deflate(&z, Z_SYNC_FLUSH);
        // The string was made at its largest size; without the cut, the unused zero bytes would be
        // read as part of the stream.
        o.resize(o.size() - z.avail_out);
        out.push_back(o);
    }
    deflateEnd(&z);
    return out;
}

void BM_Inflate_Own(benchmark::State& state) {
    const std::vector<std::string> stream = ServerStream(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        // A new state for each pass over the stream: only the first packet carries the zlib header
        // and later ones refer back to earlier ones, so they must go in from the start and in
        // order.
        sshz_decompress_state* s = sshz_decompress_new();
        for (const std::string& p : stream) {
            unsigned char* o = nullptr;
            int n = 0;
            sshz_decompress(s, U(p), static_cast<int>(p.size()), &o, &n, 1 << 20);
            bytes += static_cast<size_t>(n);
            ssh_free(o);
        }
        sshz_decompress_free(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Inflate_Own)->Arg(0)->Arg(1);

void BM_Inflate_Zlib(benchmark::State& state) {
    const std::vector<std::string> stream = ServerStream(static_cast<int>(state.range(0)));
    // Much larger than the 32768 bytes a packet unpacks to, so one inflate call per packet is
    // enough.
    std::vector<unsigned char> buf(1 << 20);
    size_t bytes = 0;
    for (auto _ : state) {
        z_stream z{};
        inflateInit(&z);
        for (const std::string& p : stream) {
            z.next_in = const_cast<Bytef*>(U(p));
            z.avail_in = static_cast<uInt>(p.size());
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            inflate(&z, Z_SYNC_FLUSH);
            bytes += buf.size() - z.avail_out;
        }
        inflateEnd(&z);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Inflate_Zlib)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
