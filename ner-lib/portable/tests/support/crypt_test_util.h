// Shared pieces of the crypto tests: a scripted random source behind the module's test seam,
// AES-256-CBC and the key derivation done with OpenSSL directly (to craft inputs the module
// would never write), a private platform root for the protected-data key files, and a test run
// in a process of its own that names OpenSSL's configuration only once it is under way.
#pragma once

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "portable/tests/support/test_util.h"

namespace crypttest {

// While it lives, every random draw takes its bytes from the script, in order; a draw for
// which the script holds too few bytes fails. Counts the draws and their sizes.
class ScriptedRandom {
public:
    explicit ScriptedRandom(std::vector<unsigned char> script = {}) {
        State().script.assign(script.begin(), script.end());
        State().draws.clear();
        m_previous = NerSetRandomSourceForTest(&Source);
    }
    ~ScriptedRandom() { NerSetRandomSourceForTest(m_previous); }
    ScriptedRandom(const ScriptedRandom&) = delete;
    ScriptedRandom& operator=(const ScriptedRandom&) = delete;

    // The sizes of the draws so far, failed ones included.
    const std::vector<int>& Draws() const { return State().draws; }

private:
    struct Data {
        std::deque<unsigned char> script;
        std::vector<int> draws;
    };
    static Data& State() {
        static Data s_data;
        return s_data;
    }
    static bool Source(void* buffer, int count) {
        Data& d = State();
        d.draws.push_back(count);
        if (d.script.size() < static_cast<size_t>(count))
            return false;
        auto* p = static_cast<unsigned char*>(buffer);
        for (int i = 0; i < count; ++i) {
            p[i] = d.script.front();
            d.script.pop_front();
        }
        return true;
    }
    NerRandomSource m_previous = nullptr;
};

inline std::string Bytes(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}
inline CStringA Narrow(const std::string& s) {
    return CStringA(s.data(), static_cast<int>(s.size()));
}

// EVP_BytesToKey with SHA-1: the 32-byte key followed by the 16-byte IV.
inline std::string KeyIv(const std::string& salt, const std::string& password, int rounds) {
    unsigned char key[32];
    unsigned char iv[16];
    EXPECT_EQ(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(),
                             reinterpret_cast<const unsigned char*>(salt.data()),
                             reinterpret_cast<const unsigned char*>(password.data()),
                             static_cast<int>(password.size()), rounds, key, iv),
              32);
    return std::string(reinterpret_cast<char*>(key), 32) + std::string(reinterpret_cast<char*>(iv), 16);
}

// AES-256-CBC with PKCS#7 padding under a KeyIv result.
inline std::string AesCbcEncrypt(const std::string& keyIv, const std::string& plain) {
    std::string out(plain.size() + 16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int fin = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(keyIv.data());
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k, k + 32), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())),
              1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &fin), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + fin));
    return out;
}

// A private KR_PLATFORM_ROOT for the test, and the environment as it was afterwards.
class PlatformRoot {
public:
    PlatformRoot() : m_folder("kr-crypt") {
        const char* old = std::getenv("KR_PLATFORM_ROOT");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("KR_PLATFORM_ROOT", m_folder.Path().c_str(), 1);
    }
    ~PlatformRoot() {
        if (m_had)
            ::setenv("KR_PLATFORM_ROOT", m_old.c_str(), 1);
        else
            ::unsetenv("KR_PLATFORM_ROOT");
    }
    PlatformRoot(const PlatformRoot&) = delete;
    PlatformRoot& operator=(const PlatformRoot&) = delete;

    std::string UserKey() const { return m_folder.Path("config/korvelan/protect.key"); }
    std::string MachineKey() const { return m_folder.Path("var/lib/korvelan/protect.key"); }

private:
    testutil::TempFolder m_folder;
    bool m_had = false;
    std::string m_old;
};

// Runs the disabled test of that full name in a new process of this program, where nothing has
// started OpenSSL yet; the test calls NameLateConfiguration when it wants the library's
// configuration to be one that refuses every digest. Passes when that test passes.
inline constexpr const char* kLateConfVariable = "KR_TEST_LATE_OPENSSL_CONF";

inline void RunInFreshProcess(const std::string& testName) {
    testutil::TempFolder folder("kr-late-conf");
    const std::string conf = folder.Path("refuse-all-digests.cnf");
    // Only a FIPS provider's algorithms may be fetched, and none is loaded.
    testutil::WriteAll(conf, "openssl_conf = openssl_init\n[openssl_init]\nalg_section = evp_properties\n"
                             "[evp_properties]\ndefault_properties = fips=yes\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kLateConfVariable, conf.c_str(), 1);
        ::unsetenv("OPENSSL_CONF");
        std::string asan = "detect_leaks=0";
        if (const char* old = std::getenv("ASAN_OPTIONS"))
            asan = std::string(old) + ":" + asan;
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n <= 0)
            ::_exit(127);
        self[n] = 0;
        std::string filter = "--gtest_filter=" + testName;
        char also[] = "--gtest_also_run_disabled_tests";
        char* argv[] = {self, filter.data(), also, nullptr};
        ::execv(self, argv);
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << testName << " failed in its own process";
}

// From now on, a start of OpenSSL reads the configuration RunInFreshProcess wrote; a library
// already started keeps the one it read. False outside such a run.
inline bool NameLateConfiguration() {
    const char* conf = std::getenv(kLateConfVariable);
    return conf != nullptr && ::setenv("OPENSSL_CONF", conf, 1) == 0;
}

} // namespace crypttest
