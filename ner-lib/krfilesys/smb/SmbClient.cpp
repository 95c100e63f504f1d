// The libsmbclient side of the layer: one SMB context per session, its credentials given
// through the context's authentication callback.
#include "krfilesys/smb/SmbClient.h"

#include <dlfcn.h>
#include <libsmbclient.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

#include "krfilesys/local/LocalErrors.h"
#include "krfilesys/smb/NetRoutines.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "platform/errors.h"

namespace NER {

namespace {

// libsmbclient and the many libraries it brings are loaded at the first SMB session, not at the
// start of every program that links this layer: most runs never reach a share, and the loader's
// work and the pages of some hundred libraries would weigh on each of them.
const char* g_pLibName = "libsmbclient.so.0";

// A table of the library's functions, named without their "smbc_" prefix and filled by Load. The
// pointers may be called after Load has returned true; until then they are null or belong to a
// library that was closed again.
class CSmbLibrary {
public:
    // decltype does not evaluate its operand, so naming the function here takes its type from the
    // header without making the program link against the library.
    decltype(&::smbc_free_context) free_context = nullptr;
    // The getFunction entries return a method of a context, which is then called with that
    // context. That is why the calls below have two pairs of brackets: the first fetches the
    // method, the second runs it.
    decltype(&::smbc_getFunctionClose) getFunctionClose = nullptr;
    decltype(&::smbc_getFunctionClosedir) getFunctionClosedir = nullptr;
    decltype(&::smbc_getFunctionFstat) getFunctionFstat = nullptr;
    decltype(&::smbc_getFunctionFtruncate) getFunctionFtruncate = nullptr;
    decltype(&::smbc_getFunctionGetxattr) getFunctionGetxattr = nullptr;
    decltype(&::smbc_getFunctionLseek) getFunctionLseek = nullptr;
    decltype(&::smbc_getFunctionMkdir) getFunctionMkdir = nullptr;
    decltype(&::smbc_getFunctionNotify) getFunctionNotify = nullptr;
    decltype(&::smbc_getFunctionOpen) getFunctionOpen = nullptr;
    decltype(&::smbc_getFunctionOpendir) getFunctionOpendir = nullptr;
    decltype(&::smbc_getFunctionRead) getFunctionRead = nullptr;
    decltype(&::smbc_getFunctionReaddir) getFunctionReaddir = nullptr;
    decltype(&::smbc_getFunctionReaddirPlus2) getFunctionReaddirPlus2 = nullptr;
    decltype(&::smbc_getFunctionRename) getFunctionRename = nullptr;
    decltype(&::smbc_getFunctionRmdir) getFunctionRmdir = nullptr;
    decltype(&::smbc_getFunctionSetxattr) getFunctionSetxattr = nullptr;
    decltype(&::smbc_getFunctionSplice) getFunctionSplice = nullptr;
    decltype(&::smbc_getFunctionStat) getFunctionStat = nullptr;
    decltype(&::smbc_getFunctionStatVFS) getFunctionStatVFS = nullptr;
    decltype(&::smbc_getFunctionUnlink) getFunctionUnlink = nullptr;
    decltype(&::smbc_getFunctionUtimes) getFunctionUtimes = nullptr;
    decltype(&::smbc_getFunctionWrite) getFunctionWrite = nullptr;
    decltype(&::smbc_getOptionUserData) getOptionUserData = nullptr;
    decltype(&::smbc_getWorkgroup) getWorkgroup = nullptr;
    decltype(&::smbc_init_context) init_context = nullptr;
    decltype(&::smbc_new_context) new_context = nullptr;
    decltype(&::smbc_setConfiguration) setConfiguration = nullptr;
    decltype(&::smbc_setFunctionAuthDataWithContext) setFunctionAuthDataWithContext = nullptr;
    decltype(&::smbc_setOptionFallbackAfterKerberos) setOptionFallbackAfterKerberos = nullptr;
    decltype(&::smbc_setOptionNoAutoAnonymousLogin) setOptionNoAutoAnonymousLogin = nullptr;
    decltype(&::smbc_setOptionUseCCache) setOptionUseCCache = nullptr;
    decltype(&::smbc_setOptionUseKerberos) setOptionUseKerberos = nullptr;
    decltype(&::smbc_setOptionUserData) setOptionUserData = nullptr;
    decltype(&::smbc_setPort) setPort = nullptr;
    decltype(&::smbc_setWorkgroup) setWorkgroup = nullptr;

    // Loads the library once; false, with the loader's text, when it or one of its functions is
    // missing.
    bool Load(CStringW& why) {
        // The flag is spent by a failed load too, because the lambda returns normally. A missing
        // library is thus not looked for again in this process, and later calls get the same
        // reason from m_sWhy.
        std::call_once(m_once, [this] {
            // RTLD_NOW resolves the library's symbols here, so a broken installation fails at this
            // line and not in the middle of a transfer. RTLD_LOCAL keeps its symbols, and those of
            // the libraries it brings, from being used by others loaded later.
            m_handle = ::dlopen(g_pLibName, RTLD_NOW | RTLD_LOCAL);
            if (m_handle == nullptr) {
                // dlerror may return null; the name of the library then serves as the reason.
                const char* text = ::dlerror();
                m_sWhy = NerPathFromNative(text != nullptr ? text : g_pLibName);
                return;
            }
            Bind(m_handle, "smbc_free_context", free_context);
            Bind(m_handle, "smbc_getFunctionClose", getFunctionClose);
            Bind(m_handle, "smbc_getFunctionClosedir", getFunctionClosedir);
            Bind(m_handle, "smbc_getFunctionFstat", getFunctionFstat);
            Bind(m_handle, "smbc_getFunctionFtruncate", getFunctionFtruncate);
            Bind(m_handle, "smbc_getFunctionGetxattr", getFunctionGetxattr);
            Bind(m_handle, "smbc_getFunctionLseek", getFunctionLseek);
            Bind(m_handle, "smbc_getFunctionMkdir", getFunctionMkdir);
            Bind(m_handle, "smbc_getFunctionNotify", getFunctionNotify);
            Bind(m_handle, "smbc_getFunctionOpen", getFunctionOpen);
            Bind(m_handle, "smbc_getFunctionOpendir", getFunctionOpendir);
            Bind(m_handle, "smbc_getFunctionRead", getFunctionRead);
            Bind(m_handle, "smbc_getFunctionReaddir", getFunctionReaddir);
            Bind(m_handle, "smbc_getFunctionReaddirPlus2", getFunctionReaddirPlus2);
            Bind(m_handle, "smbc_getFunctionRename", getFunctionRename);
            Bind(m_handle, "smbc_getFunctionRmdir", getFunctionRmdir);
            Bind(m_handle, "smbc_getFunctionSetxattr", getFunctionSetxattr);
            Bind(m_handle, "smbc_getFunctionSplice", getFunctionSplice);
            Bind(m_handle, "smbc_getFunctionStat", getFunctionStat);
            Bind(m_handle, "smbc_getFunctionStatVFS", getFunctionStatVFS);
            Bind(m_handle, "smbc_getFunctionUnlink", getFunctionUnlink);
            Bind(m_handle, "smbc_getFunctionUtimes", getFunctionUtimes);
            Bind(m_handle, "smbc_getFunctionWrite", getFunctionWrite);
            Bind(m_handle, "smbc_getOptionUserData", getOptionUserData);
            Bind(m_handle, "smbc_getWorkgroup", getWorkgroup);
            Bind(m_handle, "smbc_init_context", init_context);
            Bind(m_handle, "smbc_new_context", new_context);
            Bind(m_handle, "smbc_setConfiguration", setConfiguration);
            Bind(m_handle, "smbc_setFunctionAuthDataWithContext", setFunctionAuthDataWithContext);
            Bind(m_handle, "smbc_setOptionFallbackAfterKerberos", setOptionFallbackAfterKerberos);
            Bind(m_handle, "smbc_setOptionNoAutoAnonymousLogin", setOptionNoAutoAnonymousLogin);
            Bind(m_handle, "smbc_setOptionUseCCache", setOptionUseCCache);
            Bind(m_handle, "smbc_setOptionUseKerberos", setOptionUseKerberos);
            Bind(m_handle, "smbc_setOptionUserData", setOptionUserData);
            Bind(m_handle, "smbc_setPort", setPort);
            Bind(m_handle, "smbc_setWorkgroup", setWorkgroup);
            // Bind leaves a text when a function was not found, and one is enough to give the
            // library up: a partly filled table would end in a call through null.
            if (!m_sWhy.IsEmpty()) {
                ::dlclose(m_handle);
                m_handle = nullptr;
            }
        });
        // The handle doubles as the result of the one load. call_once makes it visible to threads
        // that did not run the lambda themselves.
        if (m_handle != nullptr)
            return true;
        why = u"Cannot load the SMB client library: " + m_sWhy;
        return false;
    }

private:
    template <class F>
    void Bind(void* handle, const char* name, F& fn) {
        // A new function needs both a member above and a Bind line in Load. Just the first missing
        // name is kept, as in "no smbc_setPort in libsmbclient.so.0".
        fn = reinterpret_cast<F>(::dlsym(handle, name));
        if (fn == nullptr && m_sWhy.IsEmpty())
            m_sWhy = CStringW(u"no ") + NerPathFromNative(name) + u" in " + NerPathFromNative(g_pLibName);
    }

    std::once_flag m_once;
    // Not closed after a successful load, so the pointers hold until the process ends.
    void* m_handle = nullptr;
    CStringW m_sWhy;
};

CSmbLibrary& Lib() {
    static CSmbLibrary lib;
    return lib;
}

// Guards the client pointer and the configuration path. It is separate from g_libMu so that
// reading them does not wait behind a long SMB call of another session.
std::mutex g_clientMu;
// A client set in place of the built-in one; null means libsmbclient. It is not owned here.
IKrSmbClient* g_pClient = nullptr;
// Path of a configuration file for new sessions; empty means that none is read.
CStringA g_sConfig;

// libsmbclient as Debian builds it keeps state of the whole process (its stack of temporary
// memory frames above all) without its thread functions: two threads inside it at once free
// each other's frames. Every call into it holds this lock; the one call that waits long, the
// change notification, lets go of it between its looks at the server.
std::mutex g_libMu;
using LibLock = std::lock_guard<std::mutex>;

// Copies a text into a buffer libsmbclient gives, cut to its size.
void Fill(char* dest, int size, const CStringA& text) {
    if (dest == nullptr || size <= 0)
        return;
    // One byte is kept for the closing zero: "share" into a buffer of 4 becomes "sha".
    const int n = text.GetLength() < size - 1 ? text.GetLength() : size - 1;
    std::memcpy(dest, text.GetString(), static_cast<size_t>(n));
    dest[n] = 0;
}

// One libsmbclient context with its logon. The methods take g_libMu, set errno to 0, make the call
// and let Failed read errno, so nothing that may change errno belongs between the call and Failed.
// Apart from Init and the destructor they use m_ctx unchecked, and so need an Init that succeeded.
class CLibSmbSession : public IKrSmbSession {
public:
    ~CLibSmbSession() override {
        // The lock covers free_context, which may talk to servers. After a failed load m_ctx is
        // null and the library is not touched.
        LibLock lk(g_libMu);
        if (m_ctx != nullptr)
            Lib().free_context(m_ctx, 1); // shuts the connections down even with files open
        // The password is wiped from the copy kept here.
        if (!m_creds.m_sPassword.IsEmpty()) {
            char* p = m_creds.m_sPassword.GetBuffer();
            std::memset(p, 0, static_cast<size_t>(m_creds.m_sPassword.GetLength()));
            m_creds.m_sPassword.ReleaseBuffer(0);
        }
    }

    // Builds the context in the order the library needs: create, set options, initialise, then
    // read the configuration. When it returns false the session is unusable and NewSession deletes
    // it.
    bool Init(const KrSmbCredentials& creds, const CStringA& config, int& err, CStringW& why) {
        LibLock lk(g_libMu);
        // Must come first, since the pointers used below are null before it. It also runs under
        // the lock, so loading does not mix with another session's call.
        if (!Lib().Load(why)) {
            err = ELIBACC;
            return false;
        }
        // Auth reads this copy whenever the library asks for a logon, so it has to live as long as
        // the context.
        m_creds = creds;
        m_ctx = Lib().new_context();
        if (m_ctx == nullptr) {
            err = errno != 0 ? errno : ENOMEM;
            why =
                CStringW(u"Cannot make an SMB client context: ") + NerGetWin32ErrorText(NerErrnoToWin32(err));
            return false;
        }
        // The way from the static Auth back to this object. The context holds the bare address, so
        // the session must stay where it is until the context is freed.
        Lib().setOptionUserData(m_ctx, this);
        Lib().setFunctionAuthDataWithContext(m_ctx, &CLibSmbSession::Auth);
        // Never the anonymous logon in place of the given one, never the shares' old NetBIOS
        // names of the user's cache.
        Lib().setOptionNoAutoAnonymousLogin(m_ctx, creds.m_sUser.IsEmpty() ? 0 : 1);
        // With Kerberos and the credentials cache off, the logon uses the name and password that
        // Auth hands over, not the tickets of whoever runs the program.
        Lib().setOptionUseKerberos(m_ctx, 0);
        Lib().setOptionFallbackAfterKerberos(m_ctx, 1);
        Lib().setOptionUseCCache(m_ctx, 0);
        // Port 0 means that none was given, and the library then chooses its own.
        if (creds.m_nPort != 0)
            Lib().setPort(m_ctx, creds.m_nPort);
        if (!creds.m_sWorkgroup.IsEmpty())
            Lib().setWorkgroup(m_ctx, const_cast<char*>(creds.m_sWorkgroup.GetString()));
        if (Lib().init_context(m_ctx) == nullptr) {
            err = errno != 0 ? errno : EINVAL;
            why = CStringW(u"Cannot start the SMB client: ") + NerGetWin32ErrorText(NerErrnoToWin32(err));
            // Freed and set to null here, otherwise the destructor would free the same context a
            // second time.
            Lib().free_context(m_ctx, 1);
            m_ctx = nullptr;
            return false;
        }
        // On this failure the context stays in m_ctx and is freed by the destructor when
        // NewSession deletes the session.
        if (!config.IsEmpty() && Lib().setConfiguration(m_ctx, config.GetString()) != 0) {
            err = errno != 0 ? errno : EINVAL;
            why = CStringW(u"Cannot read the SMB client's configuration ") +
                  NerPathFromNative(config.GetString());
            return false;
        }
        return true;
    }

    // Lists what stands above the files: workgroups, servers or shares, with the type and comment
    // the library gives for each. Entries are appended, and those read before an error stay in the
    // list.
    bool ListDir(const CStringA& url, CNerList<KrSmbEntry>& entries, int& err) override {
        LibLock lk(g_libMu);
        errno = 0;
        SMBCFILE* dir = Lib().getFunctionOpendir(m_ctx)(m_ctx, url.GetString());
        if (dir == nullptr)
            return Failed(err, EIO);
        for (;;) {
            errno = 0;
            const struct smbc_dirent* ent = Lib().getFunctionReaddir(m_ctx)(m_ctx, dir);
            if (ent == nullptr)
                break;
            KrSmbEntry& e = entries.GetAt(entries.AddTail());
            // The name ends at its zero byte; namelen + 1 bounds the search so that it does not
            // run past the entry.
            e.m_sName = CStringA(ent->name, static_cast<int>(::strnlen(ent->name, ent->namelen + 1)));
            e.m_nType = ent->smbc_type;
            if (ent->comment != nullptr)
                e.m_sComment = ent->comment;
        }
        // Saved before the folder is closed, because closing may change errno.
        const int readErr = errno;
        Lib().getFunctionClosedir(m_ctx)(m_ctx, dir);
        // A null entry means either the end or an error, and errno, set to 0 before each read,
        // tells them apart. ENOENT is taken as the end of the listing.
        if (readErr != 0 && readErr != ENOENT) {
            err = readErr;
            return false;
        }
        return true;
    }

    // Lists files and folders with their attributes. The library hands over each name together
    // with its stat data, which spares a separate Stat call for every file of a large folder.
    bool ListFolder(const CStringA& url, CNerList<KrSmbEntry>& entries, int& err) override {
        LibLock lk(g_libMu);
        errno = 0;
        SMBCFILE* dir = Lib().getFunctionOpendir(m_ctx)(m_ctx, url.GetString());
        if (dir == nullptr)
            return Failed(err, EIO);
        for (;;) {
            // Made anew for each entry, so no values of the previous one can remain in it.
            struct stat s {};
            errno = 0;
            const struct libsmb_file_info* ent = Lib().getFunctionReaddirPlus2(m_ctx)(m_ctx, dir, &s);
            if (ent == nullptr)
                break;
            // The folder itself and its parent are left out; a caller that descends into
            // subfolders would otherwise go round in circles.
            if (ent->name == nullptr || std::strcmp(ent->name, ".") == 0 || std::strcmp(ent->name, "..") == 0)
                continue;
            KrSmbEntry& e = entries.GetAt(entries.AddTail());
            e.m_sName = ent->name;
            e.m_nType = S_ISDIR(s.st_mode) ? kKrSmbDir : kKrSmbFile;
            FromStat(s, e.m_st);
        }
        const int readErr = errno;
        Lib().getFunctionClosedir(m_ctx)(m_ctx, dir);
        if (readErr != 0 && readErr != ENOENT) {
            err = readErr;
            return false;
        }
        return true;
    }

    bool Stat(const CStringA& url, KrSmbStat& st, int& err) override {
        LibLock lk(g_libMu);
        struct stat s {};
        errno = 0;
        if (Lib().getFunctionStat(m_ctx)(m_ctx, url.GetString(), &s) != 0)
            return Failed(err, EIO);
        FromStat(s, st);
        return true;
    }

    bool MakeDir(const CStringA& url, int& err) override {
        LibLock lk(g_libMu);
        errno = 0;
        // Failed always returns false, so the expression gives the result and, on failure, fills
        // err as well. The methods below use the same form.
        return Lib().getFunctionMkdir(m_ctx)(m_ctx, url.GetString(), 0755) == 0 || Failed(err, EIO);
    }
    bool RemoveDir(const CStringA& url, int& err) override {
        LibLock lk(g_libMu);
        errno = 0;
        return Lib().getFunctionRmdir(m_ctx)(m_ctx, url.GetString()) == 0 || Failed(err, EIO);
    }
    bool Unlink(const CStringA& url, int& err) override {
        LibLock lk(g_libMu);
        errno = 0;
        return Lib().getFunctionUnlink(m_ctx)(m_ctx, url.GetString()) == 0 || Failed(err, EIO);
    }
    bool Rename(const CStringA& from, const CStringA& to, int& err) override {
        LibLock lk(g_libMu);
        errno = 0;
        // The context is passed twice, for the source and for the target: both names are reached
        // with this session's logon.
        return Lib().getFunctionRename(m_ctx)(m_ctx, from.GetString(), m_ctx, to.GetString()) == 0 ||
               Failed(err, EIO);
    }
    bool SetModTime(const CStringA& url, int64_t modTime, int& err) override {
        LibLock lk(g_libMu);
        // The first value is the access time, the second the modification time; both get the same
        // whole second.
        struct timeval tv[2] = {{static_cast<time_t>(modTime), 0}, {static_cast<time_t>(modTime), 0}};
        errno = 0;
        return Lib().getFunctionUtimes(m_ctx)(m_ctx, url.GetString(), tv) == 0 || Failed(err, EIO);
    }
    bool FreeSpace(const CStringA& url, uint64_t& total, uint64_t& free, int& err) override {
        LibLock lk(g_libMu);
        struct statvfs st {};
        // A copy, because the library's function takes a path it could write to.
        CStringA path = url;
        errno = 0;
        if (Lib().getFunctionStatVFS(m_ctx)(m_ctx, path.GetBuffer(), &st) != 0)
            return Failed(err, EIO);
        const uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
        total = static_cast<uint64_t>(st.f_blocks) * unit;
        free = static_cast<uint64_t>(st.f_bavail) * unit;
        return true;
    }
    // Returns the library's file as a bare pointer, or null with err filled. It belongs to this
    // session's context: it may be used with this session's methods alone, and the caller must
    // give it to Close.
    void* Open(const CStringA& url, int flags, unsigned mode, int& err) override {
        LibLock lk(g_libMu);
        errno = 0;
        SMBCFILE* f = Lib().getFunctionOpen(m_ctx)(m_ctx, url.GetString(), flags, static_cast<mode_t>(mode));
        if (f == nullptr)
            Failed(err, EIO);
        return f;
    }
    bool Read(void* file, void* buffer, size_t count, size_t& got, int& err) override {
        LibLock lk(g_libMu);
        errno = 0;
        const ssize_t n = Lib().getFunctionRead(m_ctx)(m_ctx, static_cast<SMBCFILE*>(file), buffer, count);
        if (n < 0)
            return Failed(err, EIO);
        // May be less than count. Zero with a true result is the end of the file, and on failure
        // got keeps its old value.
        got = static_cast<size_t>(n);
        return true;
    }
    // Writes everything or fails. The library may accept less than it is given, so the loop goes
    // on with the remainder; after a failure part of the data may already be in the file. A count
    // of 0 succeeds without a call.
    bool Write(void* file, const void* data, size_t count, int& err) override {
        LibLock lk(g_libMu);
        const char* p = static_cast<const char*>(data);
        while (count > 0) {
            errno = 0;
            const ssize_t n = Lib().getFunctionWrite(m_ctx)(m_ctx, static_cast<SMBCFILE*>(file), p, count);
            // Zero counts as a failure too, since the loop would otherwise repeat the same call
            // for ever. With no errno set, err becomes EIO.
            if (n <= 0)
                return Failed(err, EIO);
            p += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Close(void* file, int& err) override {
        LibLock lk(g_libMu);
        errno = 0;
        return Lib().getFunctionClose(m_ctx)(m_ctx, static_cast<SMBCFILE*>(file)) == 0 || Failed(err, EIO);
    }
    CStringA Workgroup() override {
        LibLock lk(g_libMu);
        const char* wg = Lib().getWorkgroup(m_ctx);
        return wg != nullptr ? CStringA(wg) : CStringA();
    }
    bool Seek(void* file, uint64_t offset, int& err) override {
        LibLock lk(g_libMu);
        errno = 0;
        // The offset counts from the start of the file, and the result is the new position, so 0
        // is a success.
        return Lib().getFunctionLseek(m_ctx)(m_ctx, static_cast<SMBCFILE*>(file), static_cast<off_t>(offset),
                                             SEEK_SET) >= 0 ||
               Failed(err, EIO);
    }
    bool Truncate(void* file, uint64_t length, int& err) override {
        LibLock lk(g_libMu);
        errno = 0;
        return Lib().getFunctionFtruncate(m_ctx)(m_ctx, static_cast<SMBCFILE*>(file),
                                                 static_cast<off_t>(length)) == 0 ||
               Failed(err, EIO);
    }
    bool FileStat(void* file, KrSmbStat& st, int& err) override {
        LibLock lk(g_libMu);
        struct stat s {};
        errno = 0;
        if (Lib().getFunctionFstat(m_ctx)(m_ctx, static_cast<SMBCFILE*>(file), &s) != 0)
            return Failed(err, EIO);
        FromStat(s, st);
        return true;
    }
    // Reads an attribute as text in two steps: ask for its size, then fetch it into a buffer of
    // that size.
    bool GetAttr(const CStringA& url, const char* name, CStringA& value, int& err) override {
        LibLock lk(g_libMu);
        // A security descriptor of many entries is long; the size is asked first.
        errno = 0;
        int need = Lib().getFunctionGetxattr(m_ctx)(m_ctx, url.GetString(), name, nullptr, 0);
        if (need < 0)
            return Failed(err, EIO);
        // One byte more than asked for keeps a closing zero. When the library names no size, 64
        // KiB are tried.
        int size = need > 0 ? need + 1 : 65536;
        // The second round is for a value that grew after its size was asked, or a size given too
        // low: 3000 leads to a buffer of 3001, and after ERANGE to one of 12004.
        for (int attempt = 0; attempt < 2; ++attempt) {
            char* buffer = value.GetBuffer(size);
            std::memset(buffer, 0, static_cast<size_t>(size));
            errno = 0;
            const int rc = Lib().getFunctionGetxattr(m_ctx)(m_ctx, url.GetString(), name, buffer,
                                                            static_cast<size_t>(size - 1));
            if (rc >= 0) {
                // The text is cut at its first zero byte, so this suits attributes in text form
                // and not binary ones.
                value.ReleaseBuffer(static_cast<int>(::strnlen(buffer, static_cast<size_t>(size - 1))));
                return true;
            }
            value.ReleaseBuffer(0);
            if (errno != ERANGE)
                return Failed(err, EIO);
            size *= 4;
        }
        err = ERANGE;
        return false;
    }
    bool SetAttr(const CStringA& url, const char* name, const CStringA& value, int& err) override {
        LibLock lk(g_libMu);
        errno = 0;
        // The length leaves out the closing zero. With flags 0 the attribute is created if missing
        // and replaced if present.
        return Lib().getFunctionSetxattr(m_ctx)(m_ctx, url.GetString(), name, value.GetString(),
                                                static_cast<size_t>(value.GetLength()), 0) == 0 ||
               Failed(err, EIO);
    }
    bool CopyData(void* from, void* to, uint64_t count, uint64_t& copied, int& err) override {
        LibLock lk(g_libMu);
        // Set first, so a failed copy reports 0 bytes. After success the number can be below
        // count, and the caller has to compare them. The lock is held for the whole copy, so other
        // sessions wait for it.
        copied = 0;
        errno = 0;
        // The progress callback must be given: the library calls it without a check.
        const off_t n = Lib().getFunctionSplice(m_ctx)(m_ctx, static_cast<SMBCFILE*>(from),
                                                       static_cast<SMBCFILE*>(to), static_cast<off_t>(count),
                                                       &CLibSmbSession::SpliceProgress, nullptr);
        if (n < 0)
            return Failed(err, EIO);
        copied = static_cast<uint64_t>(n);
        return true;
    }
    // Watches a folder until the sink ends the watch or an error comes; it does not return in
    // between. The library calls OnNotify after each look, and that callback does the waiting and
    // decides whether to go on.
    bool Notify(const CStringA& url, bool recursive, uint32_t filter, unsigned tickMs, IKrSmbChangeSink& sink,
                int& err) override {
        // A unique_lock and not a LibLock, because OnNotify has to release it and take it again
        // through the state.
        std::unique_lock<std::mutex> lk(g_libMu);
        errno = 0;
        SMBCFILE* dir = Lib().getFunctionOpendir(m_ctx)(m_ctx, url.GetString());
        if (dir == nullptr)
            return Failed(err, EIO);
        // It lives on this stack frame, which is enough: the callback runs inside the call below
        // and the library has no use for the state afterwards.
        NotifyState state{&sink, false, tickMs, &lk};
        errno = 0;
        // The library looks at the server and comes back at once; the waiting is done outside it,
        // in the callback, without the lock. The server keeps what changes meanwhile for the
        // open folder.
        const int rc = Lib().getFunctionNotify(m_ctx)(m_ctx, dir, recursive ? 1 : 0, filter, kNotifyPollMs,
                                                      &CLibSmbSession::OnNotify, &state);
        const int notifyErr = errno;
        Lib().getFunctionClosedir(m_ctx)(m_ctx, dir);
        // The sink ending the watch is the one good end.
        if (state.m_bEnded)
            return true;
        // Reached when the library ended the watch by itself. Even an rc of 0 is then an error, so
        // the caller does not take a watch that died for one it ended.
        err = rc != 0 && notifyErr != 0 ? notifyErr : EIO;
        return false;
    }

private:
    // What OnNotify needs from Notify: the sink, the pause between looks, the lock to release
    // during it, and the mark that the sink asked to end.
    struct NotifyState {
        IKrSmbChangeSink* m_pSink;
        bool m_bEnded;
        unsigned m_nTickMs;
        std::unique_lock<std::mutex>* m_pLock;
    };
    // How long the library waits for the server at each look.
    static constexpr unsigned kNotifyPollMs = 5;

    static int SpliceProgress(off_t n, void* priv) {
        (void)n;
        (void)priv;
        return 1; // go on
    }

    // Called by the library with the changes of one look, or with a count of 0 when nothing came
    // within kNotifyPollMs. A return value other than 0 ends the watch.
    static int OnNotify(const struct smbc_notify_callback_action* actions, size_t count, void* priv) {
        auto* state = static_cast<NotifyState*>(priv);
        // The names are copied into strings of our own, since the action array belongs to the
        // library and lasts for this call.
        CNerList<KrSmbChange> changes;
        for (size_t i = 0; i < count; ++i) {
            KrSmbChange& c = changes.GetAt(changes.AddTail());
            c.m_nAction = actions[i].action;
            if (actions[i].filename != nullptr)
                c.m_sName = actions[i].filename;
        }
        // The sink runs with g_libMu held, here and below, so it must not call a method of any
        // session: the mutex is not recursive and the thread would wait for itself. An empty list
        // is passed too, which lets the sink end a quiet watch.
        if (!state->m_pSink->OnChanges(changes)) {
            state->m_bEnded = true;
            return 1;
        }
        // Only a look that found nothing waits: changes that came are followed by more soon.
        if (count == 0) {
            // With a tick of 500 ms a quiet watch holds the lock for about 5 ms and leaves it free
            // for 500, so other sessions can work in between. The lock must be held again before
            // returning, because control goes back into the library.
            state->m_pLock->unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(state->m_nTickMs));
            state->m_pLock->lock();
            // Asked again after the pause, so a stop requested meanwhile takes effect before
            // another look at the server.
            if (!state->m_pSink->OnChanges(CNerList<KrSmbChange>())) {
                state->m_bEnded = true;
                return 1;
            }
        }
        return 0;
    }

    static void FromStat(const struct stat& s, KrSmbStat& st) {
        st.m_bFolder = S_ISDIR(s.st_mode);
        st.m_nSize = st.m_bFolder ? 0 : static_cast<uint64_t>(s.st_size);
        st.m_nModTime = static_cast<int64_t>(s.st_mtime);
        st.m_nCreTime = static_cast<int64_t>(s.st_ctime);
        st.m_nMode = static_cast<uint32_t>(s.st_mode);
        st.m_nFileId = static_cast<uint64_t>(s.st_ino);
        st.m_nDosAttrs = 0;
        // The library carries DOS attributes in the permission bits: no owner write bit means
        // read-only, and the three execute bits stand for archive, system and hidden. A file of
        // mode 0744 is archive; one of mode 0445 is read-only and hidden.
        if ((s.st_mode & S_IWUSR) == 0)
            st.m_nDosAttrs |= kKrSmbAttrReadOnly;
        // A folder's execute bits say nothing: they are always set.
        if (!st.m_bFolder) {
            if (s.st_mode & S_IXUSR)
                st.m_nDosAttrs |= kKrSmbAttrArchive;
            if (s.st_mode & S_IXGRP)
                st.m_nDosAttrs |= kKrSmbAttrSystem;
            if (s.st_mode & S_IXOTH)
                st.m_nDosAttrs |= kKrSmbAttrHidden;
        }
    }

    static bool Failed(int& err, int fallback) {
        // errno can still be 0 after a failed call; the fallback then keeps err from reading as a
        // success.
        err = errno != 0 ? errno : fallback;
        return false;
    }

    // Called by the library from inside another call whenever a connection needs a logon. The
    // calling thread already holds g_libMu, so taking it here would block for ever. Server and
    // share are not looked at: the session gives the same logon to whatever it connects to.
    static void Auth(SMBCCTX* c, const char* srv, const char* shr, char* wg, int wglen, char* un, int unlen,
                     char* pw, int pwlen) {
        (void)srv;
        (void)shr;
        auto* self = static_cast<CLibSmbSession*>(Lib().getOptionUserData(c));
        if (self == nullptr)
            return;
        // Without a workgroup of its own the session leaves the library's default in the buffer.
        if (!self->m_creds.m_sWorkgroup.IsEmpty())
            Fill(wg, wglen, self->m_creds.m_sWorkgroup);
        // An empty user is filled in as it is; Init has allowed the anonymous logon for exactly
        // that case.
        Fill(un, unlen, self->m_creds.m_sUser);
        Fill(pw, pwlen, self->m_creds.m_sPassword);
    }

    SMBCCTX* m_ctx = nullptr;
    KrSmbCredentials m_creds;
};

class CLibSmbClient : public IKrSmbClient {
public:
    // The caller owns the session it gets. Null comes with both err and why filled.
    IKrSmbSession* NewSession(const KrSmbCredentials& creds, int& err, CStringW& why) override {
        CStringA config;
        {
            // The path is copied under the lock and used after it, so a slow Init does not hold up
            // other threads that read or set the client.
            std::lock_guard<std::mutex> lk(g_clientMu);
            config = g_sConfig;
        }
        // The nothrow form returns null when memory is short, which becomes an ordinary error here
        // and not an exception.
        auto* session = new (std::nothrow) CLibSmbSession();
        if (session == nullptr) {
            err = ENOMEM;
            why = u"Cannot make an SMB session: out of memory";
            return nullptr;
        }
        if (!session->Init(creds, config, err, why)) {
            delete session;
            return nullptr;
        }
        return session;
    }
};

// The characters that a URL may carry unescaped by the generic URI syntax. The ranges are spelled
// out so that the program's locale has no say.
bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void AppendEncoded(CStringA& out, const CStringA& bytes, bool keepSlash) {
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < bytes.GetLength(); ++i) {
        // Unsigned, because a plain char above 127 may be negative and would then give a wrong
        // index into the hex digits.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (IsUnreserved(c) || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            // Every other byte becomes three characters: a space is "%20", and "%" itself is
            // "%25", so a name that looks escaped already comes back unchanged after decoding.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

} // namespace

// This and the functions after it are the answers for a session class that does not offer the
// operation. ENOTSUP is not among the codes KrSmbErrorCode counts as network errors, so a caller
// can tell it from a lost connection.
bool IKrSmbSession::Seek(void* file, uint64_t offset, int& err) {
    (void)file;
    (void)offset;
    err = ENOTSUP;
    return false;
}
bool IKrSmbSession::Truncate(void* file, uint64_t length, int& err) {
    (void)file;
    (void)length;
    err = ENOTSUP;
    return false;
}
bool IKrSmbSession::FileStat(void* file, KrSmbStat& st, int& err) {
    (void)file;
    (void)st;
    err = ENOTSUP;
    return false;
}
bool IKrSmbSession::GetAttr(const CStringA& url, const char* name, CStringA& value, int& err) {
    (void)url;
    (void)name;
    // Emptied so that a caller does not go on with a value from an earlier call.
    value.Empty();
    err = ENOTSUP;
    return false;
}
bool IKrSmbSession::SetAttr(const CStringA& url, const char* name, const CStringA& value, int& err) {
    (void)url;
    (void)name;
    (void)value;
    err = ENOTSUP;
    return false;
}
bool IKrSmbSession::CopyData(void* from, void* to, uint64_t count, uint64_t& copied, int& err) {
    (void)from;
    (void)to;
    (void)count;
    copied = 0;
    err = ENOTSUP;
    return false;
}
bool IKrSmbSession::Notify(const CStringA& url, bool recursive, uint32_t filter, unsigned tickMs,
                           IKrSmbChangeSink& sink, int& err) {
    (void)url;
    (void)recursive;
    (void)filter;
    (void)tickMs;
    (void)sink;
    err = ENOTSUP;
    return false;
}

// "DOM\ann" gives workgroup "DOM" and user "ann", and "DOM/ann" the same. The port comes from the
// server text, so the session is tied to that port for whatever it opens.
KrSmbCredentials KrSmbCredentialsOf(const CStringW& sServer, const CStringW& sUser,
                                    const CStringW& sPassword) {
    KrSmbCredentials creds;
    CStringW user = sUser;
    int sep = user.FindChar(u'\\');
    // The slash is tried just when there is no backslash at all.
    if (sep < 0)
        sep = user.FindChar(u'/');
    // A separator in the first place names no workgroup, so such a text stays whole as the user.
    if (sep > 0) {
        creds.m_sWorkgroup = NerPathToNative(user.Left(sep));
        user = user.Mid(sep + 1);
    }
    creds.m_sUser = NerPathToNative(user);
    creds.m_sPassword = NerPathToNative(sPassword);
    creds.m_nPort = KrNetServerPort(sServer);
    return creds;
}

IKrSmbClient& KrSmbClient() {
    static CLibSmbClient libsmb;
    // The lock covers the reading of the pointer, not the use of the client afterwards. A client
    // given to KrSetSmbClient must therefore outlive the calls made through this reference.
    std::lock_guard<std::mutex> lk(g_clientMu);
    return g_pClient != nullptr ? *g_pClient : libsmb;
}

void KrSetSmbClient(IKrSmbClient* pClient) {
    std::lock_guard<std::mutex> lk(g_clientMu);
    // Null brings the built-in client back. Sessions that already exist stay with the client that
    // made them.
    g_pClient = pClient;
}

void KrSetSmbLibraryNameForTesting(const char* name) {
    // Has an effect before the first session alone, since Load runs once. The pointer is kept and
    // not the text, so the name must stay valid.
    g_pLibName = name;
}

void KrSetSmbClientConfig(const CStringA& sPath) {
    std::lock_guard<std::mutex> lk(g_clientMu);
    // Read when a session is made; existing sessions keep the configuration they started with.
    g_sConfig = sPath;
}

CStringA KrSmbUrl(const CStringW& sServer, const CStringW& sPath) {
    CStringA url = "smb://";
    // The server part keeps its ":" before a port; nothing else of it needs escaping.
    const CStringA server = NerPathToNative(sServer);
    for (int i = 0; i < server.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(server[i]);
        // Brackets stay as they are for IPv6 addresses such as "[::1]:445".
        if (IsUnreserved(c) || c == ':' || c == '[' || c == ']')
            url += static_cast<char>(c);
        else {
            CStringA one(server.Mid(i, 1));
            // A slash is escaped here, so a server name cannot run over into the path.
            AppendEncoded(url, one, false);
        }
    }
    // Slashes are kept here because they separate the folders of the path.
    AppendEncoded(url, NerPathToNative(sPath), true);
    return url;
}

// Sorts an errno into the layer's kinds: lost or unreachable servers become the network kind, and
// the rest goes through the same mapping as errors of local files.
DWORD KrSmbErrorCode(int err) {
    switch (err) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
    // What the client library reports for a server that went away in the middle of a request.
    case ENETRESET:
    case ETIMEDOUT:
    case EPIPE:
    case ENOTCONN:
    // Also the fallback of Failed, so a library call that fails without setting errno is counted
    // as a network error.
    case EIO:
        return kNerErrKindNetwork;
    default:
        return KrLocalErrorCode(NerErrnoToWin32(err, NerErrnoObject::File), true);
    }
}

CStringW KrSmbErrorText(int err) {
    return NerGetWin32ErrorText(NerErrnoToWin32(err, NerErrnoObject::File));
}

} // namespace NER
