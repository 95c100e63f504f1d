// The list of prototypes, its lookups, the connect calls and the system-folder guard.
#include "krfilesys/core/KrFileSysRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-secret-text.h"

namespace NER {

namespace {

// Written only by KrFillFileSysList and KrFileSysDone (see the header).
KrFileSys* g_FileSystemList[kKrFileSysListRoom] = {};
int g_nFileSystemCount = 0;

// Null for the backends that are always in the list.
constexpr const char16_t* kDisableOptions[kKrFsKindCount] = {
    nullptr,              // Local
    u"DisableKrtp",       // Krtp
    u"DisableLocalNet",   // LocalNet
    u"DisableMTP",        // Mtp
    u"DisableFTP",        // Ftp
    u"DisableSFTP",       // Sftp
    u"DisableDAV",        // Dav
    u"DisableGDrive",     // GDrive
    u"DisableGTeamDrive", // GTeamDrive
    u"DisableGDocs",      // GDocs
    u"DisableS3",         // S3
    u"DisableCloudDrive", // CloudDrive
    u"DisableAzure",      // Azure
    u"DisableAzureFile",  // AzureFile
    u"DisableDropbox",    // Dropbox
    u"DisableOneDrive",   // OneDrive
    u"DisableSharepoint", // Sharepoint
    u"DisableBox",        // Box
    u"DisableBackblaze",  // Backblaze
    u"DisableOneFile",    // OneFile
    u"DisableWinCE",      // WinCe
    nullptr,              // Home
    nullptr,              // HomeQuota
    u"DisableGDrive2",    // GDrive2
    nullptr,              // Encrypting
};

} // namespace

const char16_t* KrFileSysDisableOption(KrFsKind kind) {
    const int i = static_cast<int>(kind);
    return i >= 0 && i < kKrFsKindCount ? kDisableOptions[i] : nullptr;
}

bool KrFillFileSysList(const KrFsPrototypeMakers& makers, const KrFsOptionTest& isOptionSet, DWORD& eErr,
                       CStringW& sErr) {
    if (g_nFileSystemCount != 0) {
        eErr = kNerErrKindGeneral;
        sErr = u"FS count must be zero";
        return false;
    }
    for (int i = 0; i < kKrFsKindCount && g_nFileSystemCount < kKrFileSysListRoom; ++i) {
        if (kDisableOptions[i] && isOptionSet && isOptionSet(CStringW(kDisableOptions[i])))
            continue;
        if (!makers.make[i])
            continue;
        if (KrFileSys* prototype = makers.make[i]())
            g_FileSystemList[g_nFileSystemCount++] = prototype;
    }
    return true;
}

// The prototypes are not reference counted: each is destroyed here, once.
void KrFileSysDone() {
    for (int i = 0; i < kKrFileSysListRoom; ++i) {
        delete g_FileSystemList[i];
        g_FileSystemList[i] = nullptr;
    }
    g_nFileSystemCount = 0;
}

// --- lookups ----------------------------------------------------------------------------------------

int KrGetFileSysCount() {
    return g_nFileSystemCount;
}

int KrFindFileSysIndexByUrl(const CStringW& sUrl) {
    for (int i = 0; i < g_nFileSystemCount; ++i) {
        if (g_FileSystemList[i] && g_FileSystemList[i]->MatchesUrl(sUrl))
            return i;
    }
    return -1;
}

KrFileSys* KrFindFileSysByUrl(const CStringW& sUrl) {
    const int i = KrFindFileSysIndexByUrl(sUrl);
    return i < 0 ? nullptr : g_FileSystemList[i];
}

int KrFindFileSysIndex(const KrFileSys* pPrototype) {
    for (int i = 0; i < g_nFileSystemCount; ++i) {
        if (g_FileSystemList[i] == pPrototype)
            return i;
    }
    return -1;
}

KrFileSys* KrGetFileSysPrototype(unsigned index) {
    return index < static_cast<unsigned>(g_nFileSystemCount) ? g_FileSystemList[index] : nullptr;
}

KrFileSys* KrCreateFileSysForUrl(const CStringW& sUrl) {
    KrFileSys* prototype = KrFindFileSysByUrl(sUrl);
    return prototype ? prototype->NewInstance() : nullptr;
}

KrFileSys* KrCreateFileSysByIndex(unsigned index) {
    if (index >= static_cast<unsigned>(g_nFileSystemCount))
        return nullptr;
    if (!g_FileSystemList[index]) {
        NerAssertReport("KrFileSysRegistry.cpp", __LINE__, 0, u"g_FileSystemList[idx]", 0);
        return nullptr;
    }
    return g_FileSystemList[index]->NewInstance();
}

bool KrBreakUrl(const CStringW& sUrl, CStringW& sServer, CStringW& sPath, CStringW& sErr) {
    KrFileSys* prototype = KrFindFileSysByUrl(sUrl);
    if (!prototype) {
        sErr = CStringW(u"Unknown FileSystem: ") + sUrl;
        return false;
    }
    return prototype->BreakURL(sUrl, sServer, sPath, sErr);
}

bool KrUrlListsServers(const CStringW& sUrl) {
    KrFileSys* prototype = KrFindFileSysByUrl(sUrl);
    return prototype && prototype->GetFSpropBool(kKrPropListsServers);
}

// --- connect calls ------------------------------------------------------------------------------------

bool KrConnectAnyFS(const KrConnectInfo& conn, ICopyProgress* pProgress, KrFileSys*& pFS, DWORD& eErr,
                    CStringW& sErr) {
    pFS = KrCreateFileSysForUrl(conn.m_sUrl);
    if (!pFS) {
        sErr = CStringW(u"KrConnectAnyFS Cannot create FS instance for: ") + NerMaskUrlPasswords(conn.m_sUrl);
        eErr = kNerErrKindGeneral;
        return false;
    }
    if (!pFS->Connect(conn, pProgress, eErr, sErr)) {
        sErr = CStringW(u"KrConnectAnyFS: Cannot Connect FS at: ") + NerMaskUrlPasswords(conn.m_sUrl) +
               u": " + sErr;
        return false;
    }
    return true;
}

bool KrConnectLocalFS(const CStringW& sLocalPath, KrFileSys*& pFS, CStringW& sName, ICopyProgress* pProgress,
                      DWORD& eErr, CStringW& sErr) {
    const CStringW url = KrPathToUrl(sLocalPath);
    const int slash = url.ReverseFind(u'/');
    const CStringW folderUrl = slash < 0 ? CStringW() : url.Left(slash);
    sName = CStringW(u"/") + (slash < 0 ? url : url.Mid(slash + 1));
    pFS = KrCreateFileSysForUrl(folderUrl);
    if (!pFS) {
        sErr = u"KrConnectLocalFS: Cannot create Local FS instance";
        eErr = kNerErrKindGeneral;
        return false;
    }
    KrConnectInfo conn;
    conn.m_sUrl = folderUrl;
    if (!pFS->Connect(conn, pProgress, eErr, sErr)) {
        sErr = CStringW(u"KrConnectLocalFS: Cannot Connect Local FS: ") + sErr;
        return false;
    }
    return true;
}

bool KrMakeEncryptingFileSys(const CStringW& sUrl, const KrFolderOptions& opts, KrFileSys*& pFS, DWORD& eErr,
                             CStringW& sErr) {
    pFS = nullptr;
    // The key comes from the clear password, never from its stored form: that form is sealed
    // with this installation's pass phrase, and the folder must open with the same password on
    // every computer and after the installation's secrets are made anew.
    CStringA password = opts.sPasswdPlain;
    if (!opts.GetPassword(password, eErr, sErr)) {
        sErr = CStringW(u"Cannot read the encryption password of '") + sUrl + u"': " + sErr;
        return false;
    }
    if (password.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"Encrypted folder without an encryption password: ") + sUrl;
        return false;
    }
    pFS = KrCreateFileSysForUrl(CStringW(u"encr://"));
    if (pFS) {
        pFS->SetOptionBool(kKrOptEncryptFiles, opts.bEncryptFiles);
        pFS->SetOptionBool(kKrOptEncryptPaths, opts.bEncryptPaths);
        pFS->SetOptionStringA(kKrOptEncryptPassword, password);
    }
    return true;
}

bool KrResolveConnectFS(KrFileSys*& pFS, KrConnectInfo& sideConn, const KrFolderOptions& sideOpts,
                        ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    if (sideConn.m_sUrl.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"Cannot Connect to Empty Url";
        return false;
    }
    CStringW url = sideConn.m_sUrl;
    if (url.FindChar(u'%') >= 0)
        NerExpandPathVariables(url);
    if (url != sideConn.m_sUrl) {
        CStringW note;
        note.Format(u"Expanded '%s' to '%s'\n", NerMaskUrlPasswords(sideConn.m_sUrl),
                    NerMaskUrlPasswords(url));
        NerTrace(u"KrResolveConnectFS: %s\n", note);
        sideConn.m_sUrl = KrPathToUrl(url);
    }
    NerRemoveTrailingSlashUrl(sideConn.m_sUrl);
    if (pFS)
        pFS->Close();
    if (sideOpts.bEncryptFiles || sideOpts.bEncryptPaths) {
        if (!KrMakeEncryptingFileSys(sideConn.m_sUrl, sideOpts, pFS, eErr, sErr))
            return false;
    } else {
        pFS = KrCreateFileSysForUrl(sideConn.m_sUrl);
    }
    if (!pFS) {
        eErr = kNerErrKindGeneral;
        sErr.Format(u"Unknown file system at '%s'", NerMaskUrlPasswords(sideConn.m_sUrl));
        return false;
    }
    if (!pFS->Connect(sideConn, pProgress, eErr, sErr))
        return false;
    pFS->m_Opts = sideOpts;
    pFS->m_Conn.m_sExtra = url;
    sideConn = pFS->m_Conn;
    return true;
}

bool KrResolveConnectFS(KrFileSys*& pFS, KrFolderCoords& side, ICopyProgress* pProgress, DWORD& eErr,
                        CStringW& sErr) {
    return KrResolveConnectFS(pFS, side.m_Eff_Conn, side.m_Eff_Opts, pProgress, eErr, sErr);
}

// --- the system-folder guard ---------------------------------------------------------------------

namespace {

constexpr const char* kSystemFolders[] = {"/bin",    "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64",
                                          "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr",   "/var/lib"};
// Links followed for one path at most, as the kernel's own limit.
constexpr int kMaxLinks = 40;

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        const size_t slash = path.find('/', i);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > i)
            parts.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

std::string Join(const std::vector<std::string>& parts, size_t from, size_t to) {
    size_t size = 0;
    for (size_t i = from; i < to; ++i)
        size += 1 + parts[i].size();
    if (size == 0)
        return std::string("/");
    std::string path;
    path.reserve(size);
    for (size_t i = from; i < to; ++i) {
        path += '/';
        path += parts[i];
    }
    return path;
}

// The guard asks this twice for every path a request names: no string is made for the asking.
bool IsSystemFolder(const std::string& path) {
    if (path == "/")
        return true;
    for (const std::string_view folder : kSystemFolders) {
        if (path.compare(0, folder.size(), folder) == 0 &&
            (path.size() == folder.size() || path[folder.size()] == '/'))
            return true;
    }
    return false;
}

// Components as the kernel walks them: "." dropped, ".." taking the one before (never above
// the root). Only for link targets, which the kernel reads the same way.
std::vector<std::string> WalkComponents(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& c : Components(path)) {
        if (c == ".")
            continue;
        if (c == "..") {
            if (!out.empty())
                out.pop_back();
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// The kernel's own name of what an existing path leads to, as realpath gives it: the path opened
// (through every link) and the name of the open handle read back, three calls however deep the
// path; realpath itself where that name cannot be had (no /proc, a folder removed meanwhile).
bool KernelName(const std::string& path, char* buf) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    char handle[64];
    std::snprintf(handle, sizeof handle, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(handle, buf, PATH_MAX - 1);
    ::close(fd);
    static const char kDeleted[] = " (deleted)";
    const size_t tail = sizeof kDeleted - 1;
    if (n > 0 && n < PATH_MAX - 1 && buf[0] == '/') {
        buf[n] = 0;
        if (static_cast<size_t>(n) < tail || std::strcmp(buf + n - tail, kDeleted) != 0)
            return true;
    }
    return ::realpath(path.c_str(), buf) != nullptr;
}

// The path the kernel reaches for an absolute path whose components hold no "." or "..": the
// longest part that exists resolved by realpath, the rest appended; a link at the end of the
// existing part whose target does not exist is followed as well. False when the path cannot be
// judged (a loop, too many links, a folder that cannot be read).
bool ResolveExisting(const std::vector<std::string>& parts, std::string& resolved, int& links) {
    for (size_t n = parts.size() + 1; n-- > 0;) {
        const std::string prefix = Join(parts, 0, n);
        char buf[PATH_MAX];
        if (KernelName(prefix, buf)) {
            resolved = buf;
            for (size_t i = n; i < parts.size(); ++i) {
                if (parts[i] == "." || parts[i] == "..")
                    return false;
                resolved += (resolved == "/" ? "" : "/") + parts[i];
            }
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        struct stat st;
        if (n == 0 || ::lstat(prefix.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        // A link to something that does not exist yet: an operation through it would create
        // the target, so the target is what is judged.
        if (++links > kMaxLinks)
            return false;
        char target[PATH_MAX];
        const ssize_t len = ::readlink(prefix.c_str(), target, sizeof target - 1);
        if (len <= 0)
            return false;
        std::string through(target, static_cast<size_t>(len));
        if (through[0] != '/') {
            std::string parent;
            if (!ResolveExisting(std::vector<std::string>(parts.begin(), parts.begin() + (n - 1)), parent,
                                 links))
                return false;
            through = parent + "/" + through;
        }
        for (size_t i = n; i < parts.size(); ++i)
            through += "/" + parts[i];
        return ResolveExisting(WalkComponents(through), resolved, links);
    }
    return false;
}

// The resolutions of the thread's memo: path to the resolved one (empty: none could be told).
thread_local std::map<std::string, std::string>* t_pMemo = nullptr;

// The folders of the thread's folder memo: path, the kernel's name for it and the folder's
// identity when that name was read.
struct KnownFolder {
    std::string resolved;
    dev_t dev = 0;
    ino_t ino = 0;
};
thread_local std::map<std::string, KnownFolder>* t_pFolders = nullptr;
constexpr size_t kMaxKnownFolders = 1024;

// The kernel's name of the folder of the first n parts: from the folder memo while the path
// still leads to the very folder it led to (one stat), else read anew and remembered. A folder
// keeps its identity only where it is; moving it into a system folder takes the rights the
// guard is there for.
bool ResolveKnownFolder(const std::vector<std::string>& parts, size_t n, std::string& resolved) {
    const std::string path = Join(parts, 0, n);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const auto it = t_pFolders->find(path);
    if (it != t_pFolders->end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino) {
        resolved = it->second.resolved;
        return true;
    }
    // The identity remembered is that of what was named: the handle's, not the path's again.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0)
        return false;
    char handle[64];
    std::snprintf(handle, sizeof handle, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    struct stat held;
    const ssize_t len = ::fstat(fd, &held) == 0 ? ::readlink(handle, buf, PATH_MAX - 1) : -1;
    ::close(fd);
    if (len <= 0 || len >= PATH_MAX - 1 || buf[0] != '/')
        return false;
    buf[len] = 0;
    static const char kDeleted[] = " (deleted)";
    const size_t tail = sizeof kDeleted - 1;
    if (static_cast<size_t>(len) >= tail && std::strcmp(buf + len - tail, kDeleted) == 0)
        return false;
    if (t_pFolders->size() >= kMaxKnownFolders)
        t_pFolders->clear();
    (*t_pFolders)[path] = {buf, held.st_dev, held.st_ino};
    resolved = buf;
    return true;
}

// A path whose last part is no link (or does not exist) is its folder's name and that part: with
// a folder memo, two calls however deep the path, the folder's name read once per folder.
bool ResolveThroughKnownFolder(const std::vector<std::string>& parts, const std::string& full,
                               std::string& resolved) {
    if (t_pFolders == nullptr || parts.empty())
        return false;
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0 ? S_ISLNK(st.st_mode) : errno != ENOENT)
        return false;
    std::string folder;
    if (!ResolveKnownFolder(parts, parts.size() - 1, folder))
        return false;
    resolved = folder + (folder == "/" ? "" : "/") + parts.back();
    return true;
}

// ResolveExisting of a whole path, through the thread's memo when there is one.
bool ResolveRemembered(const std::vector<std::string>& parts, std::string& resolved) {
    const std::string key = Join(parts, 0, parts.size());
    if (t_pMemo != nullptr) {
        const auto it = t_pMemo->find(key);
        if (it != t_pMemo->end()) {
            resolved = it->second;
            return !resolved.empty();
        }
    }
    int links = 0;
    const bool ok =
        ResolveThroughKnownFolder(parts, key, resolved) || ResolveExisting(parts, resolved, links);
    if (t_pMemo != nullptr)
        (*t_pMemo)[key] = ok ? resolved : std::string();
    return ok;
}

bool IsSafeLocalPath(const CStringW& sLocalPath) {
    std::string path = NerPathToNative(sLocalPath).GetString();
    // The computer-bound form "//=NAME/path" names a path of this computer when it is accepted.
    if (path.compare(0, 3, "//=") == 0) {
        const size_t slash = path.find('/', 3);
        path = slash == std::string::npos ? std::string("/") : path.substr(slash);
    }
    // A portable-volume name ("=Name/...") is not one of this computer's system folders. Any
    // other path is absolute; the kernel reads "//etc" as "/etc", and so does the judgement.
    if (path.empty() || path[0] != '/')
        return !path.empty();
    std::vector<std::string> parts;
    for (const std::string& c : Components(path)) {
        if (c == "..")
            return false;
        if (c != ".")
            parts.push_back(c);
    }
    if (IsSystemFolder(Join(parts, 0, parts.size())))
        return false;
    std::string resolved;
    if (!ResolveRemembered(parts, resolved))
        return false;
    return !IsSystemFolder(resolved);
}

} // namespace

std::string KrResolveKernelPath(const std::string& sPath) {
    if (sPath.empty() || sPath[0] != '/')
        return std::string();
    std::string resolved;
    return ResolveRemembered(Components(sPath), resolved) ? resolved : std::string();
}

KrKernelPathMemo::KrKernelPathMemo() {
    // The outermost memo holds the map; inner ones share it.
    if (t_pMemo == nullptr) {
        t_pMemo = new std::map<std::string, std::string>();
        m_bOwner = true;
    }
}

KrKernelPathMemo::~KrKernelPathMemo() {
    if (!m_bOwner)
        return;
    delete t_pMemo;
    t_pMemo = nullptr;
}

KrKernelFolderMemo::KrKernelFolderMemo() {
    if (t_pFolders == nullptr) {
        t_pFolders = new std::map<std::string, KnownFolder>();
        m_bOwner = true;
    }
}

KrKernelFolderMemo::~KrKernelFolderMemo() {
    if (!m_bOwner)
        return;
    delete t_pFolders;
    t_pFolders = nullptr;
}

bool KrIsSystemDamagingPath(const CStringW& sPath, bool bCheck, KrFileSys* pFS, DWORD& eErr, CStringW& sErr) {
    if (!bCheck)
        return true;
    if (!pFS) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    const CStringW full = pFS->MakeFullUrl(sPath);
    CStringW rest;
    if (!NerStripPrefixNoCase(full, CStringW(u"file://"), rest))
        return true;
    const CStringW local = KrUrlToLocalPath(full);
    if (IsSafeLocalPath(local.IsEmpty() || local == full ? CStringW(u"/") + rest : local))
        return true;
    sErr = CStringW(u"Skip operation that would damage system: ") + full;
    eErr = kNerErrKindAccess;
    return false;
}

} // namespace NER
