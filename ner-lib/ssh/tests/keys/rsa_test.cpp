// RSA: keys made by ssh-keygen and openssl; signatures of all three forms made here verify
// with OpenSSL over the same data and OpenSSL's verify here; the blobs, texts and
// fingerprints (ssh-keygen's as the oracle); the private key checks; the SSH-1 forms.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/keys/key-blob.h"
#include "ssh/keys/hostkey-alg.h"
#include "ssh/keys/rsa.h"
#include "ssh/tests/support/key_util.h"

using keytest::Param;
using keytest::Ssh2Mpint;
using keytest::Ssh2String;
using sshtest::Num;
using sshtest::Take;
using sshtest::TakeText;

namespace {

using sshtest::U;

struct KeyPtr {
    rsa_key* k;
    ~KeyPtr() { rsa_free_key(k); }
    rsa_key* operator->() const { return k; }
    operator rsa_key*() const { return k; }
};

// The public blob, and the private blob of d, p, q, q^-1 mod p with p the larger prime.
struct Blobs {
    std::string pub, priv;
};

Blobs BlobsOf(EVP_PKEY* k) {
    sshtest::Bn n = Param(k, OSSL_PKEY_PARAM_RSA_N), e = Param(k, OSSL_PKEY_PARAM_RSA_E),
                d = Param(k, OSSL_PKEY_PARAM_RSA_D), p = Param(k, OSSL_PKEY_PARAM_RSA_FACTOR1),
                q = Param(k, OSSL_PKEY_PARAM_RSA_FACTOR2);
    if (BN_cmp(p.get(), q.get()) < 0)
        std::swap(p, q);
    BN_CTX* ctx = BN_CTX_new();
    sshtest::Bn iqmp(BN_mod_inverse(nullptr, q.get(), p.get(), ctx));
    BN_CTX_free(ctx);
    return {Ssh2String("ssh-rsa") + Ssh2Mpint(e.get()) + Ssh2Mpint(n.get()),
            Ssh2Mpint(d.get()) + Ssh2Mpint(p.get()) + Ssh2Mpint(q.get()) + Ssh2Mpint(iqmp.get())};
}

rsa_key* PrivateKey(EVP_PKEY* k) {
    const Blobs b = BlobsOf(k);
    return rsa_read_private(U(b.pub), static_cast<int>(b.pub.size()), U(b.priv),
                            static_cast<int>(b.priv.size()));
}

struct Form {
    const hostkey_alg* alg;
    const EVP_MD* md;
};

std::vector<Form> Forms() {
    return {{&hostkey_alg_rsa, EVP_sha1()},
            {&hostkey_alg_rsa_sha256, EVP_sha256()},
            {&hostkey_alg_rsa_sha512, EVP_sha512()}};
}

// The signature value inside an SSH signature blob.
std::string SigValue(const std::string& blob) {
    blob_cursor c{U(blob), static_cast<int>(blob.size())};
    const unsigned char* s = nullptr;
    int n = 0;
    blob_read_string(&c, &s, &n);
    blob_read_string(&c, &s, &n);
    return std::string(reinterpret_cast<const char*>(s), static_cast<size_t>(n));
}

TEST(SshRsa, SignaturesOfAllFormsAgreeWithOpenSsl) {
    const std::vector<const keytest::KeyFiles*> keys = {
        &keytest::Key("rsa", 1024), &keytest::Key("rsa", 2048), &keytest::Key("rsa-openssl", 2049),
        &keytest::Key("rsa", 4096)};
    sshtest::Rng rng(8332);
    for (const keytest::KeyFiles* files : keys) {
        keytest::Pkey pk = keytest::LoadPem(files->pem);
        ASSERT_TRUE(pk);
        KeyPtr key{PrivateKey(pk.get())};
        ASSERT_NE(key.k, nullptr) << files->pem;
        const int k = (bignum_bit_length(key->modulus) + 7) / 8;
        for (const Form& f : Forms()) {
            for (int trial = 0; trial < 3; ++trial) {
                const std::string data = rng.Bytes(static_cast<size_t>(rng.Below(600)));
                int n = 0;
                const std::string blob =
                    Take(f.alg->make_signature(key, U(data), static_cast<int>(data.size()), &n), n);
                ASSERT_FALSE(blob.empty());
                blob_cursor c{U(blob), static_cast<int>(blob.size())};
                EXPECT_TRUE(blob_read_name(&c, f.alg->wire_name));
                // OpenSSL wants the value at the modulus length.
                std::string value = SigValue(blob);
                value.insert(0, static_cast<size_t>(k) - value.size(), '\0');
                EXPECT_TRUE(keytest::OpensslVerify(pk.get(), f.md, data, value))
                    << f.alg->wire_name << " " << k;
                EXPECT_EQ(f.alg->verify(key, U(blob), static_cast<int>(blob.size()), U(data),
                                        static_cast<int>(data.size())),
                          1);
                // OpenSSL's signature verifies here, and fails over other data.
                const std::string theirs =
                    Ssh2String(f.alg->wire_name) + Ssh2String(keytest::OpensslSign(pk.get(), f.md, data));
                EXPECT_EQ(f.alg->verify(key, U(theirs), static_cast<int>(theirs.size()), U(data),
                                        static_cast<int>(data.size())),
                          1);
                const std::string other = data + "x";
                EXPECT_EQ(f.alg->verify(key, U(theirs), static_cast<int>(theirs.size()), U(other),
                                        static_cast<int>(other.size())),
                          0);
            }
        }
    }
}

TEST(SshRsa, EachFormChecksItsOwnNameAndDigest) {
    keytest::Pkey pk = keytest::LoadPem(keytest::Key("rsa", 2048).pem);
    KeyPtr key{PrivateKey(pk.get())};
    ASSERT_NE(key.k, nullptr);
    const std::string data = "exchange hash";
    for (const Form& signer : Forms()) {
        int n = 0;
        const std::string blob =
            Take(signer.alg->make_signature(key, U(data), static_cast<int>(data.size()), &n), n);
        for (const Form& verifier : Forms())
            EXPECT_EQ(verifier.alg->verify(key, U(blob), static_cast<int>(blob.size()), U(data),
                                           static_cast<int>(data.size())),
                      signer.alg == verifier.alg ? 1 : 0)
                << signer.alg->wire_name << " checked as " << verifier.alg->wire_name;
        // The right value under the wrong name is refused too.
        for (const Form& verifier : Forms()) {
            if (verifier.alg == signer.alg)
                continue;
            const std::string renamed = Ssh2String(verifier.alg->wire_name) + Ssh2String(SigValue(blob));
            EXPECT_EQ(verifier.alg->verify(key, U(renamed), static_cast<int>(renamed.size()), U(data),
                                           static_cast<int>(data.size())),
                      0);
        }
    }
}

TEST(SshRsa, SigningRepeatsAndLeadingZerosAreKept) {
    keytest::Pkey pk = keytest::LoadPem(keytest::Key("rsa", 1024).pem);
    KeyPtr key{PrivateKey(pk.get())};
    ASSERT_NE(key.k, nullptr);
    int n = 0;
    const std::string a = Take(hostkey_alg_rsa.make_signature(key, U(std::string("same")), 4, &n), n);
    const std::string b = Take(hostkey_alg_rsa.make_signature(key, U(std::string("same")), 4, &n), n);
    EXPECT_EQ(a, b) << "the blinding is deterministic";
    // A signature whose value starts with a zero byte is still as long as the modulus, as a
    // verifier that takes only that length (OpenSSL's) wants it; our own verifier takes it too.
    bool found = false;
    for (int i = 0; i < 3000 && !found; ++i) {
        const std::string data = "message " + std::to_string(i);
        const std::string blob =
            Take(hostkey_alg_rsa.make_signature(key, U(data), static_cast<int>(data.size()), &n), n);
        const std::string value = SigValue(blob);
        ASSERT_EQ(value.size(), 128u) << data;
        if (value[0] == '\0') {
            found = true;
            EXPECT_EQ(blob.size(), 15u + 128u);
            EXPECT_EQ(hostkey_alg_rsa.verify(key, U(blob), static_cast<int>(blob.size()), U(data),
                                             static_cast<int>(data.size())),
                      1);
            EXPECT_TRUE(keytest::OpensslVerify(pk.get(), EVP_sha1(), data, value));
            // A shorter form another signer may send is still taken.
            const std::string shorter = Ssh2String("ssh-rsa") + Ssh2String(value.substr(1));
            EXPECT_EQ(hostkey_alg_rsa.verify(key, U(shorter), static_cast<int>(shorter.size()), U(data),
                                             static_cast<int>(data.size())),
                      1);
        }
    }
    EXPECT_TRUE(found) << "one signature in 256 starts with a zero byte";
}

TEST(SshRsa, BlobsTextsAndFingerprints) {
    const keytest::KeyFiles& files = keytest::Key("rsa", 1024);
    const std::string pub = keytest::PublicBlob(files.pub);
    KeyPtr key{rsa_read_public(U(pub), static_cast<int>(pub.size()))};
    ASSERT_NE(key.k, nullptr);
    EXPECT_EQ(key->private_exponent, nullptr);
    int n = 0;
    EXPECT_EQ(Take(rsa_write_public(key, &n), n), pub);
    EXPECT_EQ(rsa_public_bits(U(pub), static_cast<int>(pub.size())), 1024);
    const std::string fp = TakeText(rsa_key_fingerprint(key));
    EXPECT_EQ(fp, "ssh-rsa 1024 " + keytest::KeygenMd5(files.pub));
    EXPECT_EQ(fp.size(), std::string("ssh-rsa 1024 ").size() + 47);
    const std::string text = TakeText(rsa_key_text(key));
    EXPECT_EQ(text.substr(0, 10), "0x10001,0x");
    EXPECT_EQ(text.substr(10), sshtest::ToHex(key->modulus));

    keytest::Pkey three = keytest::LoadPem(keytest::Key("rsa-openssl", 1024, 3).pem);
    KeyPtr k3{PrivateKey(three.get())};
    ASSERT_NE(k3.k, nullptr);
    EXPECT_EQ(TakeText(rsa_key_text(k3)).substr(0, 6), "0x3,0x");
}

TEST(SshRsa, PrivateKeysRoundTripAndAreChecked) {
    keytest::Pkey pk = keytest::LoadPem(keytest::Key("rsa", 2048).pem);
    const Blobs b = BlobsOf(pk.get());
    KeyPtr key{rsa_read_private(U(b.pub), static_cast<int>(b.pub.size()), U(b.priv),
                                static_cast<int>(b.priv.size()))};
    ASSERT_NE(key.k, nullptr);
    int n = 0;
    EXPECT_EQ(Take(rsa_write_private(key, &n), n), b.priv);
    EXPECT_EQ(rsa_check_private(key), 1);
    // p and q swapped, or q_inv the inverse of p modulo q: refused.
    blob_cursor c{U(b.priv), static_cast<int>(b.priv.size())};
    Num d(rsa_read_mpint(&c)), p(rsa_read_mpint(&c)), q(rsa_read_mpint(&c)), qinv(rsa_read_mpint(&c));
    auto Mp = [](bignum_t x) {
        std::string s(static_cast<size_t>(bignum_ssh2_size(x)), '\0');
        bignum_write_ssh2(reinterpret_cast<unsigned char*>(s.data()), x);
        return s;
    };
    Num pinv(bignum_modinv(p, q));
    const std::string swapped = Mp(d) + Mp(q) + Mp(p) + Mp(pinv);
    EXPECT_EQ(rsa_read_private(U(b.pub), static_cast<int>(b.pub.size()), U(swapped),
                               static_cast<int>(swapped.size())),
              nullptr);
    const std::string wrongInv = Mp(d) + Mp(p) + Mp(q) + Mp(pinv);
    EXPECT_EQ(rsa_read_private(U(b.pub), static_cast<int>(b.pub.size()), U(wrongInv),
                               static_cast<int>(wrongInv.size())),
              nullptr);
    Num d2(bignum_add_uint(d, 2));
    const std::string wrongD = Mp(d2) + Mp(p) + Mp(q) + Mp(qinv);
    EXPECT_EQ(rsa_read_private(U(b.pub), static_cast<int>(b.pub.size()), U(wrongD),
                               static_cast<int>(wrongD.size())),
              nullptr);
    const std::string missing = Mp(d) + Mp(p) + Mp(q);
    EXPECT_EQ(rsa_read_private(U(b.pub), static_cast<int>(b.pub.size()), U(missing),
                               static_cast<int>(missing.size())),
              nullptr);
}

TEST(SshRsa, OpensshOrderOfTheKeygenFile) {
    const keytest::KeyFiles& files = keytest::Key("rsa", 2048);
    keytest::Pkey pk = keytest::LoadPem(files.pem);
    const std::string numbers = keytest::OpensshPrivateNumbers(files.openssh);
    const unsigned char* at = U(numbers);
    int left = static_cast<int>(numbers.size());
    KeyPtr key{static_cast<rsa_key*>(hostkey_alg_rsa.read_openssh(&at, &left))};
    ASSERT_NE(key.k, nullptr);
    EXPECT_EQ(sshtest::ToHex(key->modulus), sshtest::BnHex(Param(pk.get(), OSSL_PKEY_PARAM_RSA_N).get()));
    EXPECT_EQ(sshtest::ToHex(key->private_exponent),
              sshtest::BnHex(Param(pk.get(), OSSL_PKEY_PARAM_RSA_D).get()));
    const int used = static_cast<int>(numbers.size()) - left;
    std::vector<unsigned char> out(static_cast<size_t>(used));
    EXPECT_EQ(hostkey_alg_rsa.write_openssh(key, out.data(), used), used);
    EXPECT_EQ(std::string(out.begin(), out.end()), numbers.substr(0, static_cast<size_t>(used)));
    EXPECT_EQ(hostkey_alg_rsa.write_openssh(key, nullptr, 0), used) << "too small: measured, not written";
    // A cursor that ends inside the numbers gives nothing.
    for (int cut : {0, 10, used / 2, used - 1}) {
        const unsigned char* p = U(numbers);
        int len = cut;
        EXPECT_EQ(hostkey_alg_rsa.read_openssh(&p, &len), nullptr) << cut;
    }
}

// Every truncation of a valid blob, lying lengths and wrong names give no key, never a read
// past the bytes (exactly sized buffers under ASan).
TEST(SshRsa, MalformedPublicBlobsGiveNoKey) {
    const std::string pub = keytest::PublicBlob(keytest::Key("rsa", 1024).pub);
    for (size_t cut = 0; cut < pub.size(); ++cut) {
        std::vector<unsigned char> exact(pub.begin(), pub.begin() + static_cast<long>(cut));
        EXPECT_EQ(rsa_read_public(exact.data(), static_cast<int>(exact.size())), nullptr) << cut;
        EXPECT_EQ(rsa_public_bits(exact.data(), static_cast<int>(exact.size())), -1);
    }
    const std::string longName = Ssh2String("ssh-rsaX") + pub.substr(11);
    EXPECT_EQ(rsa_read_public(U(longName), static_cast<int>(longName.size())), nullptr);
    std::string lying = pub;
    lying[11] = '\x80'; // e's length 2^31 and more
    EXPECT_EQ(rsa_read_public(U(lying), static_cast<int>(lying.size())), nullptr);
}

// --- SSH-1 ------------------------------------------------------------------------------------

std::string Ssh1Number(bignum_t a) {
    std::string s(static_cast<size_t>(bignum_ssh1_size(a)), '\0');
    bignum_write_ssh1(reinterpret_cast<unsigned char*>(s.data()), a);
    return s;
}

std::string U32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

TEST(SshRsa1, PublicFormsInBothOrders) {
    keytest::Pkey pk = keytest::LoadPem(keytest::Key("rsa", 1024).pem);
    KeyPtr full{PrivateKey(pk.get())};
    ASSERT_NE(full.k, nullptr);
    const std::string e = Ssh1Number(full->public_exponent), n = Ssh1Number(full->modulus);
    const std::string order0 = U32(1024) + e + n, order1 = U32(1024) + n + e;
    rsa_key a{}, b{};
    const unsigned char* modBytes = nullptr;
    EXPECT_EQ(rsa1_read_public(U(order0), static_cast<int>(order0.size()), &a, &modBytes, 0),
              static_cast<int>(order0.size()));
    EXPECT_EQ(modBytes, U(order0) + 4 + e.size() + 2);
    EXPECT_EQ(rsa1_read_public(U(order1), static_cast<int>(order1.size()), &b, nullptr, 1),
              static_cast<int>(order1.size()));
    EXPECT_EQ(bignum_compare(a.modulus, b.modulus), 0);
    EXPECT_EQ(bignum_compare(a.public_exponent, b.public_exponent), 0);
    EXPECT_EQ(a.bits, 1024);
    EXPECT_EQ(a.bytes, 128);
    EXPECT_EQ(rsa1_read_public(U(order0), static_cast<int>(order0.size()), nullptr, nullptr, 0),
              static_cast<int>(order0.size()))
        << "measures without a key";
    EXPECT_EQ(rsa1_public_blob_len(U(order0), static_cast<int>(order0.size())),
              static_cast<int>(order0.size()));
    int len = 0;
    EXPECT_EQ(Take(rsa1_write_public(&a, &len), len), order0);
    for (size_t cut = 0; cut < order0.size(); ++cut) {
        std::vector<unsigned char> exact(order0.begin(), order0.begin() + static_cast<long>(cut));
        EXPECT_EQ(rsa1_read_public(exact.data(), static_cast<int>(cut), nullptr, nullptr, 0), -1) << cut;
        EXPECT_EQ(rsa1_public_blob_len(exact.data(), static_cast<int>(cut)), -1) << cut;
    }
    const std::string zeroMod = U32(8) + e + std::string("\x00\x08\x00", 3);
    EXPECT_EQ(rsa1_read_public(U(zeroMod), static_cast<int>(zeroMod.size()), nullptr, nullptr, 0), -1);
    rsa_key_clear(&a);
    rsa_key_clear(&b);
}

TEST(SshRsa1, EncryptionPadsForTheKeyAndOpenSslDecrypts) {
    keytest::Pkey pk = keytest::LoadPem(keytest::Key("rsa", 2048).pem);
    KeyPtr key{PrivateKey(pk.get())};
    ASSERT_NE(key.k, nullptr);
    key->bytes = 256;
    ssh_random_pool pool;
    const std::string session = sshtest::Rng(1).Bytes(32);
    std::vector<unsigned char> buf(256);
    std::memcpy(buf.data(), session.data(), 32);
    ASSERT_EQ(rsa1_encrypt(buf.data(), 32, key, &pool), 1);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pk.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    unsigned char out[256];
    size_t outlen = sizeof out;
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, out, &outlen, buf.data(), buf.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outlen), session);
    // The private operation here inverts it too.
    Num c(bignum_from_be_bytes(buf.data(), 256));
    Num m(rsa1_private_op(c, key));
    std::vector<unsigned char> plain(256);
    bignum_to_be_bytes(m, plain.data(), 256);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.data()) + 224, 32), session);
}

TEST(SshRsa1, PaddingLayoutAtTheSmallestKey) {
    // An exponent of 1 leaves the padded block visible.
    sshtest::Rng rng(36);
    rsa_key key{};
    key.public_exponent = bignum_from_uint32(1);
    std::string n = rng.Bytes(40);
    n[0] = '\x7f';
    key.modulus = bignum_from_be_bytes(U(n), 40);
    ssh_random_pool pool;
    const std::string msg = rng.Bytes(32);
    std::vector<unsigned char> buf(64);
    std::memcpy(buf.data(), msg.data(), 32);
    key.bytes = 35;
    EXPECT_EQ(rsa1_encrypt(buf.data(), 32, &key, &pool), 0);
    key.bytes = 36;
    ASSERT_EQ(rsa1_encrypt(buf.data(), 32, &key, &pool), 1);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0x02);
    EXPECT_NE(buf[2], 0x00) << "one random non-zero padding byte";
    EXPECT_EQ(buf[3], 0x00) << "the separator";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 4, 32), msg);
    rsa_key_clear(&key);
}

TEST(SshRsa1, FingerprintAndTextIntoBuffers) {
    keytest::Pkey pk = keytest::LoadPem(keytest::Key("rsa", 1024).pem);
    KeyPtr key{PrivateKey(pk.get())};
    ASSERT_NE(key.k, nullptr);
    char small[8];
    rsa1_key_fingerprint(small, sizeof small, key);
    EXPECT_EQ(std::string(small).size(), 7u);
    EXPECT_EQ(std::string(small).substr(0, 5), "1024 ");
    key->comment = ssh_strdup("my key");
    char full[128];
    rsa1_key_fingerprint(full, sizeof full, key);
    EXPECT_EQ(std::string(full).size(), 5 + 47 + 7u);
    EXPECT_EQ(std::string(full).substr(52), " my key");
    char tiny[8];
    rsa1_key_fingerprint(tiny, sizeof tiny, key);
    EXPECT_EQ(std::string(tiny).size(), 7u);
    std::vector<char> text(static_cast<size_t>(rsa1_key_text_len(key)));
    rsa1_key_text(text.data(), key);
    EXPECT_EQ(std::string(text.data()), TakeText(rsa_key_text(key)));
}

} // namespace

namespace {

// A blinding value that shares a factor with the modulus has no inverse: the private operation
// fails instead of using a wrong number. A toy modulus of 15 makes that likely.
TEST(SshRsa, BlindingWithoutAnInverseFailsTheOperation) {
    rsa_key key{};
    key.modulus = bignum_from_uint32(15);
    key.public_exponent = bignum_from_uint32(3);
    key.private_exponent = bignum_from_uint32(3); // 3·3 ≡ 1 modulo lcm(2, 4)
    int failed = 0, done = 0;
    for (uint32_t x = 1; x < 15; ++x) {
        Num in(bignum_from_uint32(x));
        Num out(rsa_blinded_decrypt(in, &key));
        if (!out) {
            ++failed;
            continue;
        }
        ++done;
        EXPECT_EQ(bignum_mod_u16(out, 1000), (x * x * x) % 15) << x;
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(done, 0);
    // A modulus of 1 or 0 leaves no blinding value at all.
    for (uint32_t tiny : {0u, 1u}) {
        bignum_free(key.modulus);
        key.modulus = bignum_from_uint32(tiny);
        Num in(bignum_from_uint32(1));
        EXPECT_FALSE(Num(rsa_blinded_decrypt(in, &key))) << tiny;
    }
    rsa_key_clear(&key);
}

} // namespace
