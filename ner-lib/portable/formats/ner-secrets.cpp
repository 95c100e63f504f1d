// The installation's secrets in the profile's key file.
#include "portable/formats/ner-secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "platform/errors.h"
#include "platform/users.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

namespace {

// UnsealSecrets demands this exact line at the start, so changing it makes existing key files
// count as damaged.
constexpr char kHeader[] = "KrInstallSecrets 1\n";
constexpr int kSecretCount = 3;
// A key file is a header and one sealed line; anything much larger is not one.
constexpr off_t kMaxKeyFileBytes = 8192;

// One secret's form: its tag in the sealed record, its exact length, and whether digits may stand
// beside ASCII letters. MakeSecret builds by it and HasShape checks by it.
struct Shape {
    char tag;
    int length;
    bool digits;
};
// The order must match the values of NerInstallSecret, since the enum value is used directly as
// the index into the secrets. Each tag must be unique, because UnsealSecrets takes the first
// match.
constexpr Shape kShapes[kSecretCount] = {{'m', 10, true}, {'f', 10, true}, {'s', 18, false}};

// The lock guards the other three members. The secrets are valid only while loaded is true, and
// they belong to the folder stored beside them.
struct Store {
    std::mutex lock;
    CStringW folder;
    bool loaded = false;
    CStringW secrets[kSecretCount];
};

// A static inside the function is built on first use, and C++ makes that safe when several threads
// arrive at once.
Store& TheStore() {
    static Store store;
    return store;
}

// The file's owner must be the user the thread acts as for file access: root writing into a
// user's profile reads that user's files, whose key is that user's too (platform/protect.h).
uid_t ActingUid() {
    NerTokenInfo identity;
    NerGetThreadIdentity(identity);
    return static_cast<uid_t>(identity.uid);
}

// The result is false in every case, so a caller can fill the error and return in one statement.
bool Fail(DWORD eKind, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = eKind;
    sErr = text;
    return false;
}

bool FailErrno(const char16_t* what, const CStringW& path, int err, DWORD& eErr, CStringW& sErr) {
    CStringW text(what);
    text += path;
    text += u": ";
    text += NerGetErrorTextAndCode(NerErrnoToWin32(err), eErr);
    sErr = text;
    return false;
}

// An empty string fails on length alone, which is how a secret that the record did not contain is
// noticed.
bool HasShape(const CStringW& s, const Shape& shape) {
    if (s.GetLength() != shape.length)
        return false;
    for (int i = 0; i < s.GetLength(); ++i) {
        const char16_t c = s[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool digit = c >= u'0' && c <= u'9';
        if (!letter && !(shape.digits && digit))
            return false;
    }
    return true;
}

bool MakeSecret(const Shape& shape, CStringW& out) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The letters come first in the alphabet, so cutting the range to 52 leaves indexes 0 to 51,
    // letters only, while 62 adds the ten digits at 52 to 61.
    const uint32_t range = shape.digits ? 62 : 52;
    out.Empty();
    for (int i = 0; i < shape.length; ++i) {
        uint32_t v = 0;
        if (!NerRandomInRange(range, v))
            return false;
        out.AppendChar(static_cast<char16_t>(kAlphabet[v]));
    }
    return true;
}

// The secrets as a Tic record, sealed for the current user, after the header line.
bool SealSecrets(const CStringW (&secrets)[kSecretCount], CStringA& text, DWORD& eErr, CStringW& sErr) {
    CStringA record;
    CNerStreamPtr stream;
    NerOpenStringWriteStream(&record, stream);
    // The record is an opening bracket, then each tag followed by its string in the order m, f, s,
    // then a closing bracket. The stream must be closed before the record is used, and ok stops
    // the chain at the first failure.
    bool ok = stream->PutChar('[', eErr, sErr);
    for (int i = 0; ok && i < kSecretCount; ++i)
        ok = stream->PutChar(static_cast<BYTE>(kShapes[i].tag), eErr, sErr) &&
             stream->PutTicStringW(secrets[i], eErr, sErr);
    ok = ok && stream->PutChar(']', eErr, sErr) && stream->Close(eErr, sErr);
    if (!ok)
        return false;
    CStringA sealed;
    const bool sealedOk = NerProtectData(record, false, sealed, eErr, sErr);
    NerRandBytes(record.GetBuffer(), record.GetLength()); // no plain copy lingers in the heap
    if (!sealedOk)
        return false;
    text = kHeader;
    text += sealed;
    text += "\n";
    return true;
}

bool UnsealSecrets(const CStringA& text, const CStringW& path, CStringW (&secrets)[kSecretCount], DWORD& eErr,
                   CStringW& sErr) {
    const CStringW damaged = CStringW(u"Key file ") + path + u" is damaged";
    if (!text.StartsWith(kHeader) || !text.EndsWith("\n"))
        return Fail(kNerErrKindBadData, damaged, eErr, sErr);
    // sizeof counts the terminating zero, so 20 becomes 19 characters of header. The sealed part
    // starts at 19 and leaves out the final newline too: a 220-character text gives 200 sealed
    // characters.
    const int headerLength = static_cast<int>(sizeof(kHeader) - 1);
    const CStringA sealed = text.Mid(headerLength, text.GetLength() - headerLength - 1);
    CStringA record;
    CStringW why;
    if (!NerUnprotectData(sealed, record, eErr, why))
        return Fail(eErr, CStringW(u"Cannot unseal key file ") + path + u": " + why, eErr, sErr);
    CNerStreamPtr stream;
    NerOpenStringReadStream(&record, stream);
    // The strings are read into a local array and copied out only after all three pass, so a
    // damaged file leaves the caller's secrets as they were.
    CStringW read[kSecretCount];
    DWORD e = 0;
    // The callback finds the string's place by its tag, so the order in the file does not matter.
    // A tag outside kShapes is reported as Unknown.
    bool ok = NerReadTicRecord(*stream, e, why, [&](char tag) {
        int i = 0;
        while (i < kSecretCount && kShapes[i].tag != tag)
            ++i;
        return i < kSecretCount ? NerTixRead(stream->GetTicStringW(tag, read[i], e, why))
                                : NerTixKey::Unknown;
    });
    NerRandBytes(record.GetBuffer(), record.GetLength());
    for (int i = 0; ok && i < kSecretCount; ++i)
        ok = HasShape(read[i], kShapes[i]);
    if (!ok)
        return Fail(kNerErrKindBadData, damaged, eErr, sErr);
    for (int i = 0; i < kSecretCount; ++i)
        secrets[i] = read[i];
    return true;
}

// Capitalises the label's first letter for a sentence that begins with it.
CStringW Sentence(const char16_t* label) {
    CStringW text(label);
    if (!text.IsEmpty() && text[0] >= u'a' && text[0] <= u'z')
        text.SetAt(0, static_cast<char16_t>(text[0] - u'a' + u'A'));
    return text;
}

// Ties the general opener to this file's label and size limit. ReadAllFd must use the same pair,
// so that both judge the file by one limit.
bool OpenKeyFile(const CStringW& path, int& fd, bool& missing, DWORD& eErr, CStringW& sErr) {
    return NerOpenPrivateFile(path, u"key file", kMaxKeyFileBytes, fd, missing, eErr, sErr);
}

bool ReadAllFd(int fd, const CStringW& path, CStringA& text, DWORD& eErr, CStringW& sErr) {
    return NerReadPrivateFile(fd, path, u"key file", kMaxKeyFileBytes, text, eErr, sErr);
}

// write may take only part of the data, so the loop moves on by what was taken. An interrupted
// call is repeated, and a result of zero counts as failure to avoid looping for ever.
bool WriteAllFd(int fd, const CStringA& text) {
    const char* p = text.GetString();
    size_t left = static_cast<size_t>(text.GetLength());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Makes new secrets and links their file into place; EEXIST (another program was first) is no
// failure: that program's file is read then.
bool CreateKeyFile(const CStringW& folder, const CStringW& path, DWORD& eErr, CStringW& sErr) {
    CStringW made[kSecretCount];
    for (int i = 0; i < kSecretCount; ++i)
        if (!MakeSecret(kShapes[i], made[i]))
            return Fail(kNerErrKindGeneral, u"Cannot make the installation secrets: no random numbers", eErr,
                        sErr);
    CStringA text;
    if (!SealSecrets(made, text, eErr, sErr))
        return false;
    // The temporary file sits beside the final one because a hard link cannot cross file systems.
    // mkostemp replaces the six X characters in the buffer, so temp then holds the real name.
    CStringA temp = NerPathToNative(path);
    temp += ".XXXXXX";
    const int fd = ::mkostemp(temp.GetBuffer(), O_CLOEXEC);
    if (fd < 0)
        return FailErrno(u"Cannot create key file ", path, errno, eErr, sErr);
    // The content is synced before the link below gives it its final name, so a reader cannot find
    // a half-written key file under that name.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAllFd(fd, text) && ::fsync(fd) == 0;
    // errno is saved at once, since the close that follows may overwrite it. A close error counts
    // only when nothing failed earlier.
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // link fails when the name exists, where rename would replace it. That keeps the secrets of
    // the program that came first, and the ones made here are dropped with the temporary file.
    if (ok && ::link(temp.GetString(), NerPathToNative(path).GetString()) != 0 && errno != EEXIST) {
        ok = false;
        err = errno;
    }
    ::unlink(temp.GetString());
    // A write that returned zero may leave errno at 0, so EIO stands in to give the message a real
    // error.
    if (!ok)
        return FailErrno(u"Cannot create key file ", path, err != 0 ? err : EIO, eErr, sErr);
    // The new name must survive a crash as well as the content.
    const int dir = ::open(NerPathToNative(folder).GetString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // This sync is a best effort: the key file is already in place, so a folder that cannot be
    // opened does not turn success into failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Reads the folder's key file, or makes it when there is none.
bool ReadSecretsOf(const CStringW& folder, CStringW (&secrets)[kSecretCount], DWORD& eErr, CStringW& sErr) {
    if (folder.IsEmpty())
        return Fail(kNerErrKindGeneral, u"No profile folder is set for the installation secrets", eErr, sErr);
    CStringW path(folder);
    NerAddTrailingSlash(path);
    path += kNerSecretsFileName;
    // The first pass may find no file and make one; the second reads it back from disk. Secrets
    // just made are never returned directly, because another program's file may have won. A file
    // missing again on the second pass is an error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = -1;
        bool missing = false;
        if (!OpenKeyFile(path, fd, missing, eErr, sErr)) {
            if (!missing || attempt > 0)
                return false;
            if (!CreateKeyFile(folder, path, eErr, sErr))
                return false;
            continue;
        }
        CStringA text;
        const bool read = ReadAllFd(fd, path, text, eErr, sErr);
        ::close(fd);
        return read && UnsealSecrets(text, path, secrets, eErr, sErr);
    }
    return false;
}

// The caller must hold store.lock. After a failure loaded stays false, so the next request tries
// the file again.
bool LoadSecrets(Store& store, DWORD& eErr, CStringW& sErr) {
    if (!ReadSecretsOf(store.folder, store.secrets, eErr, sErr))
        return false;
    store.loaded = true;
    return true;
}

} // namespace

void NerSetSecretsFolder(const CStringW& sFolder) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    store.folder = sFolder;
    NerRemoveTrailingSlash(store.folder);
    // The root folder is put back whatever trimming its slash leaves, since an empty folder means
    // that none is set.
    if (sFolder == u"/")
        store.folder = u"/";
    store.loaded = false;
    for (CStringW& s : store.secrets)
        s.Empty();
}

CStringW NerGetSecretsFolder() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    return store.folder;
}

// The lock is taken only inside NerGetSecretsFolder and is free again on return. Taking it here as
// well would deadlock, because std::mutex is not recursive.
CStringW NerGetSecretsKeyPath() {
    const CStringW folder = NerGetSecretsFolder();
    if (folder.IsEmpty())
        return folder;
    CStringW path(folder);
    NerAddTrailingSlash(path);
    path += kNerSecretsFileName;
    return path;
}

bool NerGetInstallSecret(NerInstallSecret which, CStringW& sValue, DWORD& eErr, CStringW& sErr) {
    const int index = static_cast<int>(which);
    if (index < 0 || index >= kSecretCount)
        return Fail(kNerErrKindGeneral, u"Unknown installation secret", eErr, sErr);
    Store& store = TheStore();
    // The lock is held while the file is read or made, so a second thread waits and then finds the
    // secrets loaded.
    std::lock_guard<std::mutex> guard(store.lock);
    if (!store.loaded && !LoadSecrets(store, eErr, sErr))
        return false;
    sValue = store.secrets[index];
    return true;
}

bool NerGetInstallSecretOf(const CStringW& sFolder, NerInstallSecret which, CStringW& sValue, DWORD& eErr,
                           CStringW& sErr) {
    const int index = static_cast<int>(which);
    if (index < 0 || index >= kSecretCount)
        return Fail(kNerErrKindGeneral, u"Unknown installation secret", eErr, sErr);
    CStringW folder(sFolder);
    NerRemoveTrailingSlash(folder);
    if (sFolder == u"/")
        folder = u"/";
    // A local array is used instead of the shared store, so no lock is needed and each call opens
    // and unseals the file again.
    CStringW secrets[kSecretCount];
    if (!ReadSecretsOf(folder, secrets, eErr, sErr))
        return false;
    sValue = secrets[index];
    // The length is in 16-bit units and the wipe counts bytes, so 10 characters need 20 and 18
    // need 36.
    for (CStringW& s : secrets)
        NerRandBytes(s.GetBuffer(), s.GetLength() * static_cast<int>(sizeof(char16_t)));
    return true;
}

bool NerOpenPrivateFile(const CStringW& path, const char16_t* label, int64_t maxBytes, int& fd, bool& missing,
                        DWORD& eErr, CStringW& sErr) {
    missing = false;
    const CStringW what = Sentence(label) + u" " + path;
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link. O_NONBLOCK
    // keeps a named pipe from hanging the open before its type can be checked.
    fd = ::open(NerPathToNative(path).GetString(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        missing = err == ENOENT;
        if (err == ELOOP)
            return Fail(kNerErrKindAccess, what + u" is a link; it is refused", eErr, sErr);
        return FailErrno((CStringW(u"Cannot open ") + label + u" ").GetString(), path, err, eErr, sErr);
    }
    struct stat st;
    CStringW refusal;
    // The checks use the open descriptor and not the path, so they describe the very file that
    // will be read, even if the name is changed meanwhile.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fd = -1;
        return FailErrno((CStringW(u"Cannot read ") + label + u" ").GetString(), path, err, eErr, sErr);
    }
    // The first check that fails gives the message. The mode test looks at the group and other
    // bits only: 0600 and 0400 pass, while 0640 leaves 040 and is refused.
    if (!S_ISREG(st.st_mode))
        refusal = what + u" is not a regular file; it is refused";
    else if (st.st_uid != ActingUid())
        refusal.Format(u"%s belongs to another user (uid %u); it is refused", what.GetString(),
                       static_cast<unsigned>(st.st_uid));
    else if ((st.st_mode & 077) != 0)
        refusal.Format(u"%s is open to other users (mode %03o); it is refused", what.GetString(),
                       static_cast<unsigned>(st.st_mode & 0777));
    else if (st.st_size > maxBytes)
        refusal = what + u" is damaged";
    if (!refusal.IsEmpty()) {
        ::close(fd);
        fd = -1;
        return Fail(kNerErrKindAccess, refusal, eErr, sErr);
    }
    return true;
}

// Text is emptied first and may hold part of the file after a failure, so it is to be used only on
// true.
bool NerReadPrivateFile(int fd, const CStringW& path, const char16_t* label, int64_t maxBytes, CStringA& text,
                        DWORD& eErr, CStringW& sErr) {
    text.Empty();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FailErrno((CStringW(u"Cannot read ") + label + u" ").GetString(), path, errno, eErr, sErr);
        if (n == 0)
            return true;
        text.Append(buffer, static_cast<int>(n));
        // The file may have grown since its size was checked at opening, so the limit is applied
        // again here. Text can pass it by at most one buffer of 4096 bytes before the reading
        // stops.
        if (text.GetLength() > maxBytes)
            return Fail(kNerErrKindBadData, Sentence(label) + u" " + path + u" is damaged", eErr, sErr);
    }
}


} // namespace NER
