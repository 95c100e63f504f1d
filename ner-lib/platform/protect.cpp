#include "platform/protect.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/users.h"

namespace {

constexpr size_t kKeyBytes = 32;
constexpr const char* kKeyFileName = "protect.key";
constexpr const char* kServiceGroup = "korvelan";

// Wipes the key from the stack whatever way the function leaves.
struct KeyBuffer {
    unsigned char bytes[kKeyBytes];
    KeyBuffer() { std::memset(bytes, 0, sizeof bytes); }
    ~KeyBuffer() { OPENSSL_cleanse(bytes, sizeof bytes); }
    KeyBuffer(const KeyBuffer&) = delete;
    KeyBuffer& operator=(const KeyBuffer&) = delete;
};

struct Failure {
    DWORD& code;
    std::string& text;

    bool Set(DWORD c, const std::string& t) {
        code = c;
        text = t;
        return false;
    }
    // A failed system call: its sentence and number behind our own words.
    bool Errno(int err, const std::string& what) {
        const DWORD c = NerErrnoToWin32(err, NerErrnoObject::File);
        return Set(c, what + ": " + NerSystemErrorText(c, err));
    }
};

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void Reset(int fd) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes now, for callers that must see a close error.
    int Close() {
        const int rc = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool TestRootSet() {
    return !Env("KR_PLATFORM_ROOT").empty();
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

// The user whose key the user scope takes: the one the thread acts as for file access. A root
// thread that acts as a user (writing into that user's profile) must seal what the user's own
// programs are to open, so it takes that user's key, never root's.
uid_t ActingUid() {
    NerTokenInfo identity;
    NerGetThreadIdentity(identity);
    return static_cast<uid_t>(identity.uid);
}

// The user's key folder of a thread that acts as another user: the environment (and a test
// root) describes the process's own user, so only that user's account tells where it is.
std::string ActedUserKeyFolder(uid_t uid) {
    NerAccount account;
    if (!NerLookupUserByUid(static_cast<uint32_t>(uid), account) || account.home.empty() ||
        account.home[0] != '/')
        return std::string();
    return account.home + "/.config/korvelan";
}

std::string KeyFolder(NerProtectScope scope) {
    if (scope == NerProtectScope::User && NerIsThreadImpersonating() && ActingUid() != ::geteuid())
        return ActedUserKeyFolder(ActingUid());
    const std::string root = Env("KR_PLATFORM_ROOT");
    if (!root.empty())
        return root + (scope == NerProtectScope::Machine ? "/var/lib/korvelan" : "/config/korvelan");
    if (scope == NerProtectScope::Machine)
        return "/var/lib/korvelan";
    std::string config = Env("XDG_CONFIG_HOME");
    // A relative setting is not a base folder at all: fall back as if it were unset.
    if (config.empty() || config[0] != '/') {
        const std::string home = HomeFolder();
        if (home.empty())
            return std::string();
        config = home + "/.config";
    }
    return config + "/korvelan";
}

// The gid of the service's group, or -1 when the machine has none.
gid_t ServiceGroup() {
    uint32_t gid = 0;
    return NerLookupGroupByName(kServiceGroup, gid) ? static_cast<gid_t>(gid) : static_cast<gid_t>(-1);
}

// mkdir -p: missing components get mode, existing ones are left as they are. madeLast tells
// whether the folder itself was made here.
bool MakeFolders(const std::string& folder, mode_t mode, bool& madeLast, Failure& fail) {
    madeLast = false;
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        if (::mkdir(part.c_str(), mode) == 0)
            madeLast = pos == folder.size();
        else if (errno != EEXIST)
            return fail.Errno(errno, "cannot make the protected-data key folder " + part);
    }
    return true;
}

// The owner a key file and the machine key's folder must have: the user for the user's key,
// root for the machine's (or, under a test root, the process's own user).
bool OwnerOk(NerProtectScope scope, uid_t owner) {
    const uid_t me = ::geteuid();
    return scope == NerProtectScope::User ? owner == ActingUid()
                                          : (owner == 0 || (TestRootSet() && owner == me));
}

std::string ModeText(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The machine key's folder is checked as its key file is: root's, and open to nobody but the
// service's group, which may look inside (r-x) to reach the key.
bool MachineFolderOk(int dir, const std::string& folder, Failure& fail) {
    struct stat st;
    if (::fstat(dir, &st) != 0)
        return fail.Errno(errno, "cannot examine the protected-data key folder " + folder);
    if (!OwnerOk(NerProtectScope::Machine, st.st_uid))
        return fail.Set(ERROR_INVALID_OWNER, "the protected-data key folder " + folder +
                                                 " belongs to another user (uid " +
                                                 std::to_string(st.st_uid) + "): its key is not used");
    if ((st.st_mode & 0027) != 0)
        return fail.Set(ERROR_ACCESS_DENIED,
                        "the protected-data key folder " + folder + " has the loose permissions " +
                            ModeText(st.st_mode) +
                            ": its key is not used until only its owner may change it and "
                            "only its owner and group may look inside");
    return true;
}

bool WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Makes the key file unless another user of the key made it first. The key is written in full
// under a private temporary name and then linked to the real name: link fails when the name
// exists, so the first link wins and every reader sees a complete key.
bool CreateKeyFile(const std::string& folder, const std::string& path, NerProtectScope scope, Failure& fail) {
    const bool machine = scope == NerProtectScope::Machine;
    bool madeFolder = false;
    if (!MakeFolders(folder, machine ? 0750 : 0700, madeFolder, fail))
        return false;
    // The service's group must be able to reach the machine key inside its folder.
    if (machine && madeFolder && ServiceGroup() != static_cast<gid_t>(-1)) {
        Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0 || ::fchown(dir.get(), static_cast<uid_t>(-1), ServiceGroup()) != 0 ||
            ::fchmod(dir.get(), 0750) != 0)
            return fail.Errno(errno, "cannot give the protected-data key folder " + folder + " to its group");
    }
    std::string tmpl = folder + "/.protect.key.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC)); // O_EXCL and mode 0600
    if (fd.get() < 0)
        return fail.Errno(errno, "cannot make the protected-data key file in " + folder);
    const std::string tmp(name.data());
    auto failRemoving = [&](int err, const std::string& what) {
        ::unlink(tmp.c_str());
        return fail.Errno(err, what);
    };

    KeyBuffer key;
    if (RAND_bytes(key.bytes, static_cast<int>(kKeyBytes)) != 1) {
        ::unlink(tmp.c_str());
        return fail.Set(ERROR_INTERNAL_ERROR,
                        "cannot make a protected-data key: the random generator failed");
    }
    if (machine) {
        const gid_t group = ServiceGroup();
        if (group != static_cast<gid_t>(-1)) {
            if (::fchown(fd.get(), static_cast<uid_t>(-1), group) != 0 || ::fchmod(fd.get(), 0640) != 0)
                return failRemoving(errno,
                                    "cannot give the protected-data key file " + tmp + " to its group");
        }
    }
    if (!WriteAll(fd.get(), key.bytes, kKeyBytes) || ::fsync(fd.get()) != 0)
        return failRemoving(errno ? errno : EIO, "cannot write the protected-data key file " + tmp);
    if (fd.Close() != 0)
        return failRemoving(errno, "cannot write the protected-data key file " + tmp);
    if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        return failRemoving(errno, "cannot put the protected-data key file in place as " + path);
    ::unlink(tmp.c_str());
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get()); // the key must outlive a crash as long as the data sealed under it
    return true;
}

bool ReadKey(NerProtectScope scope, bool create, KeyBuffer& key, Failure& fail) {
    const std::string folder = KeyFolder(scope);
    if (folder.empty())
        return fail.Set(ERROR_PATH_NOT_FOUND,
                        "cannot find the protected-data key folder: neither HOME nor a passwd entry names "
                        "a home folder");
    const std::string path = folder + "/" + kKeyFileName;
    const bool machine = scope == NerProtectScope::Machine;
    // The key is opened inside the folder that was checked, never by a second look-up of it.
    Fd dir;
    Fd fd;
    int err = 0;
    auto open = [&] {
        dir.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (machine ? O_NOFOLLOW : 0)));
        fd.Reset(dir.get() >= 0 ? ::openat(dir.get(), kKeyFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
        err = fd.get() < 0 ? errno : 0;
    };
    open();
    if (err == ENOENT && create) {
        if (!CreateKeyFile(folder, path, scope, fail))
            return false;
        open();
    }
    if (dir.get() < 0 && (err == ELOOP || err == ENOTDIR))
        return fail.Set(ERROR_ACCESS_DENIED, "the protected-data key folder " + folder + " is not a folder");
    if (machine && dir.get() >= 0 && !MachineFolderOk(dir.get(), folder, fail))
        return false;
    if (fd.get() < 0) {
        if (err == ELOOP)
            return fail.Set(ERROR_ACCESS_DENIED,
                            "the protected-data key file " + path + " is a symbolic link");
        return fail.Errno(err, "cannot open the protected-data key file " + path);
    }

    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return fail.Errno(errno, "cannot read the protected-data key file " + path);
    if (!S_ISREG(st.st_mode))
        return fail.Set(ERROR_ACCESS_DENIED,
                        "the protected-data key file " + path + " is not a regular file");
    if (!OwnerOk(scope, st.st_uid)) {
        return fail.Set(ERROR_INVALID_OWNER, "the protected-data key file " + path +
                                                 " belongs to another user (uid " +
                                                 std::to_string(st.st_uid) + "): it is not used");
    }
    // The user's key is its owner's alone; the machine key may also be read by the service's group.
    const mode_t forbidden = scope == NerProtectScope::User ? 0077 : 0037;
    if ((st.st_mode & forbidden) != 0) {
        return fail.Set(ERROR_ACCESS_DENIED,
                        "the protected-data key file " + path + " has the loose permissions " +
                            ModeText(st.st_mode) + ": it is not used until only its owner" +
                            (scope == NerProtectScope::User ? "" : " and group") + " may read it");
    }
    if (st.st_size != static_cast<off_t>(kKeyBytes))
        return fail.Set(kNerProtectErrorBadData, "the protected-data key file " + path +
                                                     " is damaged: it does not hold a 32-byte key");
    size_t got = 0;
    while (got < kKeyBytes) {
        const ssize_t r = ::read(fd.get(), key.bytes + got, kKeyBytes - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return fail.Errno(errno, "cannot read the protected-data key file " + path);
        if (r == 0)
            return fail.Set(kNerProtectErrorBadData, "the protected-data key file " + path +
                                                         " is damaged: it does not hold a 32-byte key");
        got += static_cast<size_t>(r);
    }
    return true;
}

struct CipherCtx {
    EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
    CipherCtx() = default;
    CipherCtx(const CipherCtx&) = delete;
    CipherCtx& operator=(const CipherCtx&) = delete;
};

} // namespace

std::string NerPlatformProtectKeyPath(NerProtectScope scope) {
    const std::string folder = KeyFolder(scope);
    return folder.empty() ? folder : folder + "/" + kKeyFileName;
}

bool NerPlatformProtect(const void* data, size_t length, NerProtectScope scope, std::string& blob,
                        DWORD& code, std::string& text) {
    Failure fail{code, text};
    if (scope != NerProtectScope::User && scope != NerProtectScope::Machine)
        return fail.Set(ERROR_INVALID_PARAMETER, "cannot protect data: unknown protection scope");
    if ((!data && length > 0) || length > static_cast<size_t>(INT_MAX) - kNerProtectOverhead)
        return fail.Set(ERROR_INVALID_PARAMETER, "cannot protect data: no data or more than 2 GB");
    KeyBuffer key;
    if (!ReadKey(scope, true, key, fail))
        return false;

    std::string out(kNerProtectOverhead + length, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    o[0] = kNerProtectFormat;
    o[1] = static_cast<unsigned char>(scope);
    unsigned char* nonce = o + 2;
    unsigned char* body = nonce + kNerProtectNonceBytes;
    unsigned char* tag = body + length;
    if (RAND_bytes(nonce, static_cast<int>(kNerProtectNonceBytes)) != 1)
        return fail.Set(ERROR_INTERNAL_ERROR, "cannot protect data: the random generator failed");

    CipherCtx ctx;
    int n = 0;
    int fin = 0;
    const bool ok = ctx.p && EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNerProtectNonceBytes, nullptr) == 1 &&
                    EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, key.bytes, nonce) == 1 &&
                    EVP_EncryptUpdate(ctx.p, nullptr, &n, o, 2) == 1 &&
                    EVP_EncryptUpdate(ctx.p, body, &n, static_cast<const unsigned char*>(data),
                                      static_cast<int>(length)) == 1 &&
                    EVP_EncryptFinal_ex(ctx.p, body + n, &fin) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kNerProtectTagBytes, tag) == 1;
    if (!ok || static_cast<size_t>(n + fin) != length)
        return fail.Set(ERROR_INTERNAL_ERROR, "cannot protect data: the cipher failed");
    blob.swap(out);
    return true;
}

bool NerPlatformUnprotect(const void* blob, size_t length, std::string& data, DWORD& code,
                          std::string& text) {
    Failure fail{code, text};
    const auto* b = static_cast<const unsigned char*>(blob);
    if (!b || length < kNerProtectOverhead || length > static_cast<size_t>(INT_MAX))
        return fail.Set(kNerProtectErrorBadData,
                        "cannot unprotect data: it is too short to be protected data");
    if (b[0] != kNerProtectFormat)
        return fail.Set(kNerProtectErrorBadData,
                        "cannot unprotect data: it is not in a known protected-data format");
    if (b[1] != static_cast<unsigned char>(NerProtectScope::User) &&
        b[1] != static_cast<unsigned char>(NerProtectScope::Machine))
        return fail.Set(kNerProtectErrorBadData,
                        "cannot unprotect data: it names an unknown protection scope");
    const auto scope = static_cast<NerProtectScope>(b[1]);
    KeyBuffer key;
    if (!ReadKey(scope, false, key, fail))
        return false;

    const unsigned char* nonce = b + 2;
    const unsigned char* body = nonce + kNerProtectNonceBytes;
    const size_t bodyLength = length - kNerProtectOverhead;
    unsigned char tag[kNerProtectTagBytes];
    std::memcpy(tag, body + bodyLength, sizeof tag);
    std::string out(bodyLength, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());

    CipherCtx ctx;
    int n = 0;
    int fin = 0;
    const bool set =
        ctx.p && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNerProtectNonceBytes, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, key.bytes, nonce) == 1 &&
        EVP_DecryptUpdate(ctx.p, nullptr, &n, b, 2) == 1 &&
        EVP_DecryptUpdate(ctx.p, o, &n, body, static_cast<int>(bodyLength)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kNerProtectTagBytes, tag) == 1;
    if (!set)
        return fail.Set(ERROR_INTERNAL_ERROR, "cannot unprotect data: the cipher failed");
    if (EVP_DecryptFinal_ex(ctx.p, o + n, &fin) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return fail.Set(kNerProtectErrorBadData,
                        "cannot unprotect data: it is damaged or was protected under another key (" +
                            NerPlatformProtectKeyPath(scope) + ")");
    }
    data.swap(out);
    return true;
}
