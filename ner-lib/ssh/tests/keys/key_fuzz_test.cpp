// A bounded fuzz run over the readers of outside input: key blobs (public, private, OpenSSH's
// order), signature blobs and the SSH-1 forms, fed valid blobs with random changes in exactly
// sized buffers, so ASan sees any read past the input. Each call must end with a key or
// nothing, never a crash.
#include <gtest/gtest.h>

#include <openssl/core_names.h>

#include <memory>
#include <string>
#include <vector>

#include "ssh/base/ssh-memory.h"
#include "ssh/keys/dsa.h"
#include "ssh/keys/rsa.h"
#include "ssh/tests/support/key_util.h"

namespace {

class Exact {
public:
    explicit Exact(const std::string& s)
        : m_p(new unsigned char[s.size() ? s.size() : 1]), m_n(static_cast<int>(s.size())) {
        std::memcpy(m_p.get(), s.data(), s.size());
    }
    const unsigned char* p() const { return m_p.get(); }
    int n() const { return m_n; }

private:
    std::unique_ptr<unsigned char[]> m_p;
    int m_n;
};

std::string Mutate(sshtest::Rng& rng, std::string s) {
    const int changes = 1 + rng.Below(4);
    for (int c = 0; c < changes; ++c) {
        if (s.empty()) {
            s = rng.Bytes(4);
            continue;
        }
        const size_t at = static_cast<size_t>(rng.Below(static_cast<int>(s.size())));
        switch (rng.Below(5)) {
        case 0:
            s[at] = static_cast<char>(s[at] ^ (1 << rng.Below(8)));
            break;
        case 1:
            s.resize(at);
            break;
        case 2:
            s.insert(at, rng.Bytes(static_cast<size_t>(1 + rng.Below(8))));
            break;
        case 3: {
            // A length field that lies: four bytes set to a large or a small value.
            const uint32_t v = rng.Below(2) ? 0x7FFFFFF0u + static_cast<uint32_t>(rng.Below(32))
                                            : static_cast<uint32_t>(rng.Below(300));
            for (int i = 0; i < 4 && at + static_cast<size_t>(i) < s.size(); ++i)
                s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
            break;
        }
        default:
            s.erase(at, static_cast<size_t>(1 + rng.Below(8)));
            break;
        }
    }
    return s;
}

TEST(KeyReaderFuzz, BlobReadersSurviveBrokenInput) {
    keytest::Pkey rsa = keytest::LoadPem(keytest::Key("rsa", 1024).pem);
    keytest::Pkey dsa = keytest::LoadPem(keytest::Key("dsa", 1024).pem);
    using keytest::Param;
    using keytest::Ssh2Mpint;
    using keytest::Ssh2String;
    const std::string rsaPub = keytest::PublicBlob(keytest::Key("rsa", 1024).pub);
    const std::string dsaPub = keytest::PublicBlob(keytest::Key("dsa", 1024).pub);
    const std::string rsaOpenssh = keytest::OpensshPrivateNumbers(keytest::Key("rsa", 1024).openssh);
    const std::string dsaOpenssh = keytest::OpensshPrivateNumbers(keytest::Key("dsa", 1024).openssh);
    const std::string dsaPriv = Ssh2Mpint(Param(dsa.get(), OSSL_PKEY_PARAM_PRIV_KEY).get());
    const unsigned char* at = reinterpret_cast<const unsigned char*>(rsaOpenssh.data());
    int left = static_cast<int>(rsaOpenssh.size());
    rsa_key* rkey = rsa_read_openssh(&at, &left);
    ASSERT_NE(rkey, nullptr);
    // p the larger prime, for the own private form.
    if (bignum_compare(rkey->p, rkey->q) < 0) {
        std::swap(rkey->p, rkey->q);
        bignum_free(rkey->q_inv);
        rkey->q_inv = bignum_modinv(rkey->q, rkey->p);
    }
    int n = 0;
    const std::string rsaPriv = sshtest::Take(rsa_write_private(rkey, &n), n);
    dsa_key* dkey = dss_read_private(
        reinterpret_cast<const unsigned char*>(dsaPub.data()), static_cast<int>(dsaPub.size()),
        reinterpret_cast<const unsigned char*>(dsaPriv.data()), static_cast<int>(dsaPriv.size()));
    ASSERT_NE(dkey, nullptr);
    const std::string data = "the exchange hash";
    const std::string rsaSig =
        sshtest::Take(hostkey_alg_rsa_sha256.make_signature(
                          rkey, reinterpret_cast<const unsigned char*>(data.data()), 17, &n),
                      n);
    const std::string dsaSig = sshtest::Take(
        hostkey_alg_dss.make_signature(dkey, reinterpret_cast<const unsigned char*>(data.data()), 17, &n), n);

    sshtest::Rng rng(0xB10B);
    int keys = 0;
    for (int iter = 0; iter < 6000; ++iter) {
        const int which = rng.Below(8);
        switch (which) {
        case 0: {
            Exact e(Mutate(rng, rsaPub));
            rsa_key* k = rsa_read_public(e.p(), e.n());
            keys += k != nullptr;
            rsa_free_key(k);
            rsa_public_bits(e.p(), e.n());
            break;
        }
        case 1: {
            Exact e(Mutate(rng, dsaPub));
            dsa_key* k = dss_read_public(e.p(), e.n());
            keys += k != nullptr;
            dss_free_key(k);
            dss_public_bits(e.p(), e.n());
            break;
        }
        case 2: {
            Exact pub(rng.Below(4) ? rsaPub : Mutate(rng, rsaPub));
            Exact priv(Mutate(rng, rsaPriv));
            rsa_free_key(rsa_read_private(pub.p(), pub.n(), priv.p(), priv.n()));
            break;
        }
        case 3: {
            Exact pub(rng.Below(4) ? dsaPub : Mutate(rng, dsaPub));
            Exact priv(Mutate(rng, dsaPriv + (rng.Below(2) ? Ssh2String(rng.Bytes(20)) : "")));
            dss_free_key(dss_read_private(pub.p(), pub.n(), priv.p(), priv.n()));
            break;
        }
        case 4: {
            Exact e(Mutate(rng, rng.Below(2) ? rsaOpenssh : dsaOpenssh));
            const unsigned char* p = e.p();
            int len = e.n();
            rsa_free_key(rsa_read_openssh(&p, &len));
            p = e.p();
            len = e.n();
            dss_free_key(dss_read_openssh(&p, &len));
            break;
        }
        case 5: {
            Exact e(Mutate(rng, rsaSig));
            for (const hostkey_alg* a : {&hostkey_alg_rsa, &hostkey_alg_rsa_sha256, &hostkey_alg_rsa_sha512})
                EXPECT_EQ(a->verify(rkey, e.p(), e.n(), reinterpret_cast<const unsigned char*>(data.data()),
                                    17) == 1,
                          a == &hostkey_alg_rsa_sha256 && std::string(reinterpret_cast<const char*>(e.p()),
                                                                      static_cast<size_t>(e.n())) == rsaSig);
            break;
        }
        case 6: {
            Exact e(Mutate(rng, rng.Below(2) ? dsaSig : dsaSig.substr(15)));
            hostkey_alg_dss.verify(dkey, e.p(), e.n(), reinterpret_cast<const unsigned char*>(data.data()),
                                   17);
            break;
        }
        default: {
            // The SSH-1 forms: a number, and public keys in both orders.
            const std::string e = std::string("\x00\x11\x01\x00\x01", 5);
            std::string nn(static_cast<size_t>(bignum_ssh1_size(rkey->modulus)), '\0');
            bignum_write_ssh1(reinterpret_cast<unsigned char*>(nn.data()), rkey->modulus);
            Exact blob(Mutate(rng, std::string("\0\0\x04\0", 4) + (rng.Below(2) ? e + nn : nn + e)));
            bignum_t num = nullptr;
            if (bignum_read_ssh1(blob.p(), blob.n(), &num) >= 0) {
                EXPECT_NE(num, nullptr);
            }
            bignum_free(num);
            rsa_key k{};
            rsa1_read_public(blob.p(), blob.n(), &k, nullptr, rng.Below(2));
            rsa_key_clear(&k);
            rsa1_read_public(blob.p(), blob.n(), nullptr, nullptr, rng.Below(2));
            rsa1_public_blob_len(blob.p(), blob.n());
            break;
        }
        }
    }
    EXPECT_GT(keys, 0) << "some changes leave a readable key";
    rsa_free_key(rkey);
    dss_free_key(dkey);
}

} // namespace
