/*
 * Seals secrets with a key kept in a file and opens them again, once with a key per user and once
 * with one for the machine, and checks when a key is made, shared or refused. ProtectTest points
 * KR_PLATFORM_ROOT at a new folder, so the key files lie there unless a test changes the
 * environment or acts as another user. Its Protect and Unprotect clear m_code and m_text before
 * each call, so a check of these two speaks of the latest call only. OpenWithKey decrypts with
 * OpenSSL alone and so tells which key a blob was really sealed under. Tests that give files away
 * or change identity need root and are skipped without it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/protect.h"
#include "platform/tests/platform_test_util.h"
#include "platform/tests/users_test_util.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which OpenWithKey then turns down as a key
// of the wrong length.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns void because ASSERT_EQ needs that; a failure here marks the test as failed but does not
// stop the caller.
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    // A key's folder made by hand is closed to others, as the code makes it.
    ::chmod(fs::path(path).parent_path().c_str(), 0750);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // The inner block has closed the stream, so all bytes are written before the mode changes.
    // chmod sets the exact mode, which creating the file would not, because the umask takes bits
    // away.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Uses lstat, so for a symbolic link it reports on the link itself and not its target. The mask
// drops the file type and keeps the permission bits.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Every test gets its own platform root, and the environment it found back afterwards.
class ProtectTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kr-protect-XXXXXX";
        // mkdtemp writes the chosen name into its argument, so it needs a writable copy that ends
        // in NUL.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        m_root = buf.data();
        // The values must be saved before KR_PLATFORM_ROOT is set below, or TearDown would put the
        // test's own folder back. The other two are saved because some of the tests change them.
        Save("KR_PLATFORM_ROOT");
        Save("XDG_CONFIG_HOME");
        Save("HOME");
        ::setenv("KR_PLATFORM_ROOT", m_root.c_str(), 1);
    }
    void TearDown() override {
        // A variable that was not set is removed again and not set to an empty string, since the
        // two can mean different things to the code that reads them.
        for (const auto& [name, value] : m_saved) {
            if (value.first)
                ::setenv(name.c_str(), value.second.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // With an error code, a failed removal does not throw out of the clean-up.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // The expected paths are spelled out here and not asked from the code under test, so a key
    // that lands elsewhere is noticed.
    std::string UserKey() const { return m_root + "/config/korvelan/protect.key"; }
    std::string MachineKey() const { return m_root + "/var/lib/korvelan/protect.key"; }
    std::string KeyOf(NerProtectScope scope) const {
        return scope == NerProtectScope::User ? UserKey() : MachineKey();
    }

    // Leaves blob as the caller set it, so that a test can see whether a failed call touched it.
    bool Protect(const std::string& plain, NerProtectScope scope, std::string& blob) {
        m_code = 0;
        m_text.clear();
        return NerPlatformProtect(plain.data(), plain.size(), scope, blob, m_code, m_text);
    }
    bool Unprotect(const std::string& blob, std::string& plain) {
        m_code = 0;
        m_text.clear();
        return NerPlatformUnprotect(blob.data(), blob.size(), plain, m_code, m_text);
    }

    std::string m_root;
    DWORD m_code = 0;
    std::string m_text;

private:
    void Save(const char* name) {
        const char* v = std::getenv(name);
        m_saved.push_back({name, {v != nullptr, v ? v : ""}});
    }
    // Name, whether the variable was set, and its value.
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

// Opens a blob with OpenSSL directly under a known key: what the format promises, checked
// from outside the code that writes it.
bool OpenWithKey(const std::string& blob, const std::string& key, std::string& plain) {
    // The length check must come before the subtraction below, which would wrap around to a huge
    // size for a short blob. The key has 32 bytes because the cipher is AES-256.
    if (blob.size() < kNerProtectOverhead || key.size() != 32)
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    const size_t n = blob.size() - kNerProtectOverhead;
    std::string out(n, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int fin = 0;
    // The layout is 2 header bytes, 12 of nonce, the ciphertext and a tag of 16. For the 6 bytes
    // of "secret" the nonce is at 2 to 13, the ciphertext at 14 to 19 and the tag starts at 20.
    std::string tag = blob.substr(2 + 12 + n);
    // The update without an output buffer feeds in the two header bytes as additional data, so
    // format and scope are not encrypted but are covered by the tag. The tag must be set before
    // the final call, since that is where it is checked. The chain stops at the first step that
    // fails.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), b + 2) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, b, 2) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, b + 14,
                                static_cast<int>(n)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Only text whose tag was verified reaches the caller; GCM gives out plaintext before it has
    // checked anything.
    if (ok)
        plain = out;
    return ok;
}

const NerProtectScope kScopes[] = {NerProtectScope::User, NerProtectScope::Machine};

TEST_F(ProtectTest, FirstUseCreatesAPrivateKeyAndRoundTrips) {
    // Nine bytes, with a NUL in the middle and a character outside ASCII, so any step that treats
    // the secret as a C string would cut it short. The length is given for the same reason.
    const std::string secret("p\xC3\xA4ssw\0rd", 9);
    for (NerProtectScope scope : kScopes) {
        SCOPED_TRACE(static_cast<int>(scope));
        ASSERT_FALSE(fs::exists(KeyOf(scope)));
        std::string blob;
        ASSERT_TRUE(Protect(secret, scope, blob)) << m_text;
        ASSERT_TRUE(fs::is_regular_file(KeyOf(scope)));
        EXPECT_EQ(fs::file_size(KeyOf(scope)), 32u);
        // The machine key is 0640 when the service group exists, else 0600: never open to others.
        EXPECT_EQ(ModeOf(KeyOf(scope)) & 0037, 0u);
        if (scope == NerProtectScope::User) {
            EXPECT_EQ(ModeOf(KeyOf(scope)), 0600u);
        }

        ASSERT_EQ(blob.size(), secret.size() + kNerProtectOverhead);
        EXPECT_EQ(static_cast<unsigned char>(blob[0]), kNerProtectFormat);
        // The second byte records the scope, which is how Unprotect finds the right key without
        // being told.
        EXPECT_EQ(static_cast<unsigned char>(blob[1]), static_cast<unsigned char>(scope));
        // The secret must not appear in readable form anywhere in the blob.
        EXPECT_EQ(blob.find(secret), std::string::npos);

        std::string plain;
        ASSERT_TRUE(Unprotect(blob, plain)) << m_text;
        EXPECT_EQ(plain, secret);
        std::string direct;
        ASSERT_TRUE(OpenWithKey(blob, ReadFile(KeyOf(scope)), direct));
        EXPECT_EQ(direct, secret);

        std::string again;
        ASSERT_TRUE(Protect(secret, scope, again));
        EXPECT_NE(again, blob) << "every sealing takes a fresh nonce";
    }
    std::string empty;
    // An empty secret is valid. Its blob has no ciphertext, and opening it must succeed and clear
    // the "x" that plain held before.
    ASSERT_TRUE(Protect("", NerProtectScope::User, empty));
    std::string plain = "x";
    ASSERT_TRUE(Unprotect(empty, plain));
    EXPECT_EQ(plain, "");
}

TEST_F(ProtectTest, AnExistingKeyIsUsedAndNeverReplaced) {
    const std::string key(32, '\x5A');
    WriteFile(UserKey(), key, 0600);
    std::string blob;
    ASSERT_TRUE(Protect("secret", NerProtectScope::User, blob)) << m_text;
    EXPECT_EQ(ReadFile(UserKey()), key);
    std::string plain;
    // Opening with the known key proves that the existing file was used for sealing, beyond merely
    // being left unchanged.
    ASSERT_TRUE(OpenWithKey(blob, key, plain));
    EXPECT_EQ(plain, "secret");

    // The machine key may be shared with the service group: read access for the group is fine.
    WriteFile(MachineKey(), std::string(32, '\x11'), 0640);
    ASSERT_TRUE(Protect("m", NerProtectScope::Machine, blob)) << m_text;
    ASSERT_TRUE(Unprotect(blob, plain)) << m_text;
    EXPECT_EQ(plain, "m");
}

TEST_F(ProtectTest, UnprotectWithoutAKeyFailsAndMakesNone) {
    std::string blob;
    ASSERT_TRUE(Protect("secret", NerProtectScope::User, blob));
    // Without its key the blob cannot be opened. Making a new key at this point would hide the
    // loss, so the call must fail, name the missing file and leave plain as it was.
    fs::remove(UserKey());
    std::string plain = "kept";
    EXPECT_FALSE(Unprotect(blob, plain));
    EXPECT_EQ(m_code, ERROR_FILE_NOT_FOUND);
    EXPECT_NE(m_text.find(UserKey()), std::string::npos) << m_text;
    EXPECT_EQ(plain, "kept");
    EXPECT_FALSE(fs::exists(UserKey()));

    // A new key is made by the next protection; what was sealed before stays sealed.
    std::string other;
    ASSERT_TRUE(Protect("new", NerProtectScope::User, other));
    // The key file exists again but holds other bytes, so the tag does not match and the error is
    // now bad data, not a missing file.
    EXPECT_FALSE(Unprotect(blob, plain));
    EXPECT_EQ(m_code, kNerProtectErrorBadData);
}

struct LooseCase {
    NerProtectScope scope;
    mode_t mode;
};

TEST_F(ProtectTest, KeyFilesOpenToOthersAreRefused) {
    // The user's key may give nothing to group or others, so 0640 is refused there. For the
    // machine's key 0640 is allowed and therefore not in the list, but write access for the group
    // or any access for others is refused.
    const LooseCase cases[] = {
        {NerProtectScope::User, 0640},    {NerProtectScope::User, 0604},    {NerProtectScope::User, 0660},
        {NerProtectScope::User, 0644},    {NerProtectScope::Machine, 0644}, {NerProtectScope::Machine, 0660},
        {NerProtectScope::Machine, 0606},
    };
    for (const LooseCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "scope " << static_cast<int>(c.scope) << " mode " << std::oct << c.mode);
        const std::string key(32, '\x42');
        std::string blob;
        // The key starts out with a tight mode so that a valid blob can be made. After the chmod
        // below the mode is the only thing wrong, and the refusal to open the blob can have no
        // other cause.
        WriteFile(KeyOf(c.scope), key, 0600);
        ASSERT_TRUE(Protect("secret", c.scope, blob)) << m_text;

        ASSERT_EQ(::chmod(KeyOf(c.scope).c_str(), c.mode), 0);
        std::string other = "untouched";
        EXPECT_FALSE(Protect("secret", c.scope, other));
        EXPECT_EQ(m_code, ERROR_ACCESS_DENIED);
        EXPECT_NE(m_text.find("loose permissions"), std::string::npos) << m_text;
        EXPECT_EQ(other, "untouched");
        std::string plain = "untouched";
        EXPECT_FALSE(Unprotect(blob, plain));
        EXPECT_EQ(m_code, ERROR_ACCESS_DENIED);
        EXPECT_EQ(plain, "untouched");
        // Refused, not repaired or replaced.
        EXPECT_EQ(ModeOf(KeyOf(c.scope)), c.mode);
        EXPECT_EQ(ReadFile(KeyOf(c.scope)), key);
    }
}

// The service's group may read the machine key (0640): it must also be able to reach it, so the
// key's folder is the group's too, and still closed to everyone else.
TEST_F(ProtectTest, TheServiceGroupCanReachTheMachineKey) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to a group and running a child as another uid need root";
    usertest::Folder accounts;
    // The group's id 4321 comes from this made-up group file, and the owner checks below expect
    // the same number.
    usertest::AccountFiles files(accounts, "", "korvelan:x:4321:\n");
    // mkdtemp makes the folder 0700. The child that gives up root must pass through it, or it
    // would fail for a reason that has nothing to do with the key.
    ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
    fs::create_directories(m_root + "/var/lib"); // as on the machine: /var/lib is open to all
    ASSERT_EQ(::chmod((m_root + "/var").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((m_root + "/var/lib").c_str(), 0755), 0);
    std::string blob;
    ASSERT_TRUE(Protect("secret", NerProtectScope::Machine, blob)) << m_text;
    const std::string folder = fs::path(MachineKey()).parent_path();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_gid, 4321u);
    ASSERT_EQ(::stat(MachineKey().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 4321u);
    auto readAs = [&](bool inGroup) {
        // Done in a forked child because giving up root cannot be undone, and the tests that
        // follow still need it. The child returns 0 when the key opens, 1 when access is denied,
        // 20 when the change of identity fails and 21 for any other error.
        return platformtest::RunInChild([&] {
            const gid_t groups[] = {4321};
            // The groups must be set before the user id, since after setuid the process no longer
            // has the right to change them.
            if (::setgroups(inGroup ? 1 : 0, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 20;
            int fd = ::open(MachineKey().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            return fd >= 0 ? 0 : errno == EACCES ? 1 : 21;
        });
    };
    EXPECT_EQ(readAs(true), 0);
    // The same user without the group is turned away, so the success above came from the group and
    // not from access open to all.
    EXPECT_EQ(readAs(false), 1);
}

TEST_F(ProtectTest, AMachineKeyFolderOpenToOthersIsRefused) {
    std::string blob;
    ASSERT_TRUE(Protect("secret", NerProtectScope::Machine, blob)) << m_text;
    const std::string folder = fs::path(MachineKey()).parent_path();
    struct Case {
        // A mode passes when the group cannot write and others have no access, that is when mode &
        // 0027 is 0. So 0710 passes, 0730 fails on the group's write bit and 0751 on the execute
        // bit for others.
        mode_t mode;
        bool ok;
    } cases[] = {{0700, true},  {0750, true},  {0710, true},  {0770, false},
                 {0730, false}, {0751, false}, {0755, false}, {0757, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.mode);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        std::string plain;
        EXPECT_EQ(Unprotect(blob, plain), c.ok) << m_text;
        std::string other;
        EXPECT_EQ(Protect("x", NerProtectScope::Machine, other), c.ok) << m_text;
        if (!c.ok) {
            // Both calls were refused; the code and text checked here are those of the later one,
            // Protect.
            EXPECT_EQ(m_code, ERROR_ACCESS_DENIED);
            EXPECT_NE(m_text.find("key folder " + folder + " has the loose permissions"), std::string::npos)
                << m_text;
        }
    }
    // The folder gets a good mode back, so that the next refusal is due to the link alone.
    ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
    // A folder that is a link to another is not the machine's key folder.
    const std::string real = m_root + "/real-folder";
    fs::rename(folder, real);
    fs::create_symlink(real, folder);
    std::string plain;
    EXPECT_FALSE(Unprotect(blob, plain));
    EXPECT_EQ(m_code, ERROR_ACCESS_DENIED);
    EXPECT_NE(m_text.find("is not a folder"), std::string::npos) << m_text;
    // Removes only the link; the real folder then returns to its place with the key still in it.
    fs::remove(folder);
    fs::rename(real, folder);
    // The checks above work for any user, so this returns and does not skip; only the change of
    // owner needs root.
    if (::geteuid() != 0)
        return;
    // The group id -1 leaves the group as it is, so only the owner is wrong.
    ASSERT_EQ(::chown(folder.c_str(), 54321, static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(Unprotect(blob, plain));
    EXPECT_EQ(m_code, ERROR_INVALID_OWNER);
    EXPECT_NE(m_text.find("key folder " + folder + " belongs to another user (uid 54321)"), std::string::npos)
        << m_text;
}

TEST_F(ProtectTest, KeyFilesOfAnotherOwnerAreRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    for (NerProtectScope scope : kScopes) {
        SCOPED_TRACE(static_cast<int>(scope));
        std::string blob;
        ASSERT_TRUE(Protect("secret", scope, blob)) << m_text;
        // Giving the file away does not loosen its mode, so the refusal is about the owner.
        ASSERT_EQ(::chown(KeyOf(scope).c_str(), 54321, 54321), 0);
        std::string other;
        EXPECT_FALSE(Protect("secret", scope, other));
        EXPECT_EQ(m_code, ERROR_INVALID_OWNER);
        EXPECT_NE(m_text.find("another user (uid 54321)"), std::string::npos) << m_text;
        std::string plain;
        EXPECT_FALSE(Unprotect(blob, plain));
        EXPECT_EQ(m_code, ERROR_INVALID_OWNER);
    }
}

// Root acting as a user (to write into that user's profile) seals with that user's key, in
// that user's home whatever the environment says, so the user's own programs open it; root's
// own key opens nothing sealed so, and the user's key opens nothing of root's.
TEST_F(ProtectTest, AThreadActingAsAUserTakesThatUsersKey) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    usertest::Folder accounts("kr-protect-users");
    usertest::AccountFiles files(accounts, "kruser:x:12345:12345::@/home:/bin/sh\n", "kruser:x:12345:\n");
    const std::string home = accounts.Path("home");
    // The home belongs to the user and is closed to others, so the folders and the key in it can
    // be made with that user's rights.
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), 12345, 12345), 0);
    std::string rootBlob, userBlob, plain;
    // Sealed before the change of identity, so that root's key and blob already exist when the
    // user tries to open the blob.
    ASSERT_TRUE(Protect("root's", NerProtectScope::User, rootBlob)) << m_text;
    {
        // The identity holds until the end of this block. The scope is declared after the token
        // and so ends before the token is released; the checks after the block run as root again.
        CNerTokenHolder token(NerTokenOfIds(12345, 12345, {12345}));
        CNerImpersonationScope user(token.Get());
        ASSERT_TRUE(user.IsActive());
        ASSERT_TRUE(Protect("the user's", NerProtectScope::User, userBlob)) << m_text;
        EXPECT_TRUE(Unprotect(userBlob, plain)) << m_text;
        EXPECT_EQ(plain, "the user's");
        EXPECT_FALSE(Unprotect(rootBlob, plain));
    }
    // KR_PLATFORM_ROOT is still set, yet the key lies in the home that the account entry names.
    const std::string key = home + "/.config/korvelan/protect.key";
    struct stat st {};
    ASSERT_EQ(::lstat(key.c_str(), &st), 0) << key;
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(Unprotect(userBlob, plain)) << "root's own key does not open it";
    EXPECT_TRUE(Unprotect(rootBlob, plain)) << m_text;
    EXPECT_EQ(plain, "root's");
}

TEST_F(ProtectTest, KeyFilesThatAreNoPlainKeyAreRefused) {
    const std::string target = m_root + "/elsewhere.key";
    // The target is a good key in every respect, with 32 bytes and mode 0600, so only the link can
    // be the reason for the refusal.
    WriteFile(target, std::string(32, 'k'), 0600);
    fs::create_directories(fs::path(UserKey()).parent_path());
    fs::create_symlink(target, UserKey());
    std::string blob;
    EXPECT_FALSE(Protect("secret", NerProtectScope::User, blob));
    EXPECT_EQ(m_code, ERROR_ACCESS_DENIED);
    EXPECT_NE(m_text.find("symbolic link"), std::string::npos) << m_text;

    fs::remove(UserKey());
    // One byte short of a key. It is reported as damaged and kept, because a new key in its place
    // would make everything sealed before unreadable for good.
    WriteFile(UserKey(), std::string(31, 'k'), 0600);
    EXPECT_FALSE(Protect("secret", NerProtectScope::User, blob));
    EXPECT_EQ(m_code, kNerProtectErrorBadData);
    EXPECT_EQ(fs::file_size(UserKey()), 31u) << "a damaged key is never replaced";

    fs::remove(UserKey());
    fs::create_directory(UserKey());
    EXPECT_FALSE(Protect("secret", NerProtectScope::User, blob));
    EXPECT_NE(m_text.find("not a regular file"), std::string::npos) << m_text;
}

TEST_F(ProtectTest, AnyChangedByteIsDetected) {
    // Both keys exist, so a blob relabelled from the user's scope to the machine's meets a key.
    std::string machineBlob;
    ASSERT_TRUE(Protect("m", NerProtectScope::Machine, machineBlob));
    const std::string secret = "a secret of some length";
    std::string blob;
    ASSERT_TRUE(Protect(secret, NerProtectScope::User, blob));
    // Format, scope (1 becomes 2), nonce, ciphertext, tag.
    const size_t positions[] = {0, 1, 2, 13, 14, 14 + secret.size() - 1, blob.size() - 16, blob.size() - 1};
    for (size_t pos : positions) {
        SCOPED_TRACE(pos);
        std::string bad = blob;
        // For the scope, 1 xor 3 gives 2, which is a valid value, so only the tag can show the
        // change. Elsewhere one flipped bit is enough.
        bad[pos] = static_cast<char>(bad[pos] ^ (pos == 1 ? 0x03 : 0x01));
        std::string plain = "untouched";
        EXPECT_FALSE(Unprotect(bad, plain));
        EXPECT_EQ(plain, "untouched");
        EXPECT_EQ(m_code, kNerProtectErrorBadData) << m_text;
    }
    // Cuts off one byte, then 16, then enough to leave a single byte less than the smallest valid
    // blob, and at last everything.
    for (size_t cut : {size_t{1}, size_t{16}, blob.size() - kNerProtectOverhead + 1, blob.size()}) {
        SCOPED_TRACE(cut);
        std::string plain;
        EXPECT_FALSE(Unprotect(blob.substr(0, blob.size() - cut), plain));
        EXPECT_EQ(m_code, kNerProtectErrorBadData);
    }
}

TEST_F(ProtectTest, TwoFirstUsersAgreeOnOneKey) {
    constexpr int kUsers = 8;
    // Sized before the threads start, so each one writes to its own element and the vector never
    // moves them.
    std::vector<std::string> blobs(kUsers);
    // Of int and not bool, because vector<bool> packs its elements into shared words and the
    // threads would write over each other.
    std::vector<int> ok(kUsers, 0);
    std::latch start(kUsers);
    std::vector<std::thread> users;
    for (int i = 0; i < kUsers; ++i) {
        users.emplace_back([&, i] {
            // Holds every thread until all eight are ready, so that they meet the missing key at
            // about the same time.
            start.arrive_and_wait();
            // Each thread has its own code and text; the fixture's Protect would have them all
            // write to m_code and m_text.
            DWORD code = 0;
            std::string text;
            const std::string plain = "secret " + std::to_string(i);
            ok[i] =
                NerPlatformProtect(plain.data(), plain.size(), NerProtectScope::User, blobs[i], code, text);
        });
    }
    for (auto& t : users)
        t.join();
    // Read after all threads have ended, so this is the key that stayed. Each blob must open with
    // it, whichever thread made the file.
    const std::string key = ReadFile(UserKey());
    for (int i = 0; i < kUsers; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(ok[i]);
        std::string plain;
        ASSERT_TRUE(OpenWithKey(blobs[i], key, plain)) << "sealed under a key that lost the race";
        EXPECT_EQ(plain, "secret " + std::to_string(i));
    }
    int entries = 0;
    for (const auto& e : fs::directory_iterator(fs::path(UserKey()).parent_path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "temporary key files were left behind";
}

// Only asks for paths and creates nothing, so the made-up folders need not exist. KR_PLATFORM_ROOT
// comes before everything else, then XDG_CONFIG_HOME if it is an absolute path, then .config in
// HOME. The machine's key does not depend on the last two.
TEST_F(ProtectTest, KeyFoldersFollowTheConfigurationFolders) {
    ::unsetenv("KR_PLATFORM_ROOT");
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/xdg/conf", 1);
    EXPECT_EQ(NerPlatformProtectKeyPath(NerProtectScope::User), "/xdg/conf/korvelan/protect.key");
    ::setenv("XDG_CONFIG_HOME", "relative/conf", 1);
    EXPECT_EQ(NerPlatformProtectKeyPath(NerProtectScope::User), "/home/someone/.config/korvelan/protect.key");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(NerPlatformProtectKeyPath(NerProtectScope::User), "/home/someone/.config/korvelan/protect.key");
    EXPECT_EQ(NerPlatformProtectKeyPath(NerProtectScope::Machine), "/var/lib/korvelan/protect.key");
    ::setenv("KR_PLATFORM_ROOT", "/r", 1);
    EXPECT_EQ(NerPlatformProtectKeyPath(NerProtectScope::User), "/r/config/korvelan/protect.key");
    EXPECT_EQ(NerPlatformProtectKeyPath(NerProtectScope::Machine), "/r/var/lib/korvelan/protect.key");
}

TEST_F(ProtectTest, BadArgumentsAreRefused) {
    std::string blob = "untouched";
    DWORD code = 0;
    std::string text;
    // Called directly, because the fixture's helper takes a string and could not pass a null
    // pointer together with a length.
    EXPECT_FALSE(NerPlatformProtect(nullptr, 4, NerProtectScope::User, blob, code, text));
    EXPECT_EQ(code, ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(NerPlatformProtect("x", 1, static_cast<NerProtectScope>(7), blob, code, text));
    EXPECT_EQ(code, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(blob, "untouched");
    // The arguments are checked before the key is looked up, so a refused call must not create
    // one.
    EXPECT_FALSE(fs::exists(UserKey()));
}

} // namespace
