// Pieces shared by the SSH library's tests: numbers that free themselves, conversions between
// the client's numbers and OpenSSL's (the oracle of the arithmetic and the keys), repeatable
// random bytes, and hexadecimal text.
#pragma once

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ssh/base/ssh-memory.h"
#include "ssh/bignum/bignum.h"

namespace sshtest {

// A number owned by the test.
class Num {
public:
    Num() = default;
    explicit Num(bignum_t b) : m_b(b) {}
    ~Num() { bignum_free(m_b); }
    Num(Num&& o) noexcept : m_b(o.m_b) { o.m_b = nullptr; }
    Num& operator=(Num&& o) noexcept {
        if (this != &o) {
            bignum_free(m_b);
            m_b = o.m_b;
            o.m_b = nullptr;
        }
        return *this;
    }
    Num(const Num&) = delete;
    Num& operator=(const Num&) = delete;
    bignum_t get() const { return m_b; }
    operator bignum_t() const { return m_b; }
    explicit operator bool() const { return m_b != nullptr; }
    bignum_t release() {
        bignum_t b = m_b;
        m_b = nullptr;
        return b;
    }

private:
    bignum_t m_b = nullptr;
};

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// A string's bytes as the unsigned bytes the client's functions take.
inline const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

inline std::string Bytes(const void* p, size_t n) {
    return std::string(static_cast<const char*>(p), n);
}

inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

inline std::string Unhex(const std::string& hex) {
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    return out;
}

inline Num FromBytes(const std::string& be) {
    return Num(
        bignum_from_be_bytes(reinterpret_cast<const unsigned char*>(be.data()), static_cast<int>(be.size())));
}

inline Num FromHex(const std::string& hex) {
    return FromBytes(Unhex(hex.size() % 2 ? "0" + hex : hex));
}

inline std::string ToHex(bignum_t a) {
    char* t = bignum_to_hex(a);
    std::string s(t);
    ssh_free(t);
    return s;
}

inline Bn ToBN(bignum_t a) {
    const int n = (bignum_bit_length(a) + 7) / 8;
    std::vector<unsigned char> be(static_cast<size_t>(n > 0 ? n : 1));
    bignum_to_be_bytes(a, be.data(), n);
    return Bn(BN_bin2bn(be.data(), n, nullptr));
}

inline Num FromBN(const BIGNUM* b) {
    std::vector<unsigned char> be(static_cast<size_t>(BN_num_bytes(b)) + 1);
    const int n = BN_bn2bin(b, be.data());
    return Num(bignum_from_be_bytes(be.data(), n));
}

inline std::string BnHex(const BIGNUM* b) {
    char* h = BN_bn2hex(b);
    std::string s(h);
    OPENSSL_free(h);
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t nz = s.find_first_not_of('0');
    return nz == std::string::npos ? "0" : s.substr(nz);
}

// A buffer from the client's allocator as a string, released. The length is read after the
// call that fills it, so Take(make(..., &n), n) is safe.
inline std::string Take(unsigned char* p, const int& n) {
    std::string s = p ? std::string(reinterpret_cast<char*>(p), static_cast<size_t>(n)) : std::string();
    ssh_free(p);
    return s;
}

inline std::string TakeText(char* t) {
    std::string s = t ? t : "<null>";
    ssh_free(t);
    return s;
}

// Repeatable random bytes: every test that draws them names its seed.
class Rng {
public:
    explicit Rng(uint64_t seed) : m_gen(seed) {}
    uint64_t Next() { return m_gen(); }
    int Below(int n) { return static_cast<int>(m_gen() % static_cast<uint64_t>(n)); }
    std::string Bytes(size_t n) {
        std::string s(n, '\0');
        for (char& c : s)
            c = static_cast<char>(m_gen());
        return s;
    }
    // A number of exactly bits bits (its top bit set), or zero for 0 bits.
    Num Number(int bits) {
        if (bits <= 0)
            return Num(bignum_new(0));
        std::string be = Bytes(static_cast<size_t>((bits + 7) / 8));
        const int spare = 8 * static_cast<int>(be.size()) - bits;
        be[0] = static_cast<char>((static_cast<unsigned char>(be[0]) & (0xFF >> spare)) | (0x80 >> spare));
        return FromBytes(be);
    }

private:
    std::mt19937_64 m_gen;
};

} // namespace sshtest
