// The process-wide list of file-system prototypes, one per backend class, chosen by URL, and
// the connect calls that make and connect a file system for a side; and the guard that refuses
// operations changing the system's own folders.
//
// The list is filled once, in a fixed order, each backend skipped when its "Disable..." option is
// set or when it is not built; a URL is served by the first prototype whose MatchesUrl accepts
// it, so the order decides between backends that would accept the same URL. The prototypes are
// owned by the list (never reference counted) and only asked MatchesUrl, BreakURL,
// GetFSpropBool and NewInstance; a connection is always a fresh instance.
//
// The connect calls hand out a plain pointer to a new object with a count of 0, filled even when
// its Connect failed: the caller adopts it into a KrFileSysPtr either way.
//
// Threads: the list takes no lock. It is filled before any other thread uses it and released
// after they have ended; in between every lookup only reads it. The connect calls and the guard
// run on the caller's thread.
#pragma once

#include <functional>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFolderCoords.h"

namespace NER {

// The backends in the order of the list.
enum class KrFsKind : int {
    Local,    // the local file system, always
    Krtp,     // the own transfer protocol's client
    LocalNet, // network shares
    Mtp,      // portable devices
    Ftp,
    Sftp,
    Dav,
    GDrive,
    GTeamDrive,
    GDocs,
    S3,
    CloudDrive,
    Azure,
    AzureFile,
    Dropbox,
    OneDrive,
    Sharepoint,
    Box,
    Backblaze,
    OneFile, // the single-file container
    WinCe,
    Home,       // the home-folder file system, always
    HomeQuota,  // the quota home-folder file system, always
    GDrive2,    // the older Google Drive backend
    Encrypting, // the encrypting wrapper ("encr://"), always
};
constexpr int kKrFsKindCount = 25;
constexpr int kKrFileSysListRoom = 30;

// The option that removes a backend from the list ("DisableFTP"); null for those always there.
const char16_t* KrFileSysDisableOption(KrFsKind kind);

// How to make the prototype of each backend that is built; a kind without a maker is left out.
struct KrFsPrototypeMakers {
    std::function<KrFileSys*()> make[kKrFsKindCount];
};
// Whether a program option of that name is set.
using KrFsOptionTest = std::function<bool(const CStringW& sOption)>;

// Fills the empty list in the fixed order ("FS count must be zero", code 6, on a list that is
// not empty). A maker that gives nothing leaves its backend out.
bool KrFillFileSysList(const KrFsPrototypeMakers& makers, const KrFsOptionTest& isOptionSet, DWORD& eErr,
                       CStringW& sErr);
// Destroys every prototype and leaves the list empty.
void KrFileSysDone();

// --- lookups ----------------------------------------------------------------------------------------

int KrGetFileSysCount();
// The first prototype that accepts the URL; -1 / null when none does.
int KrFindFileSysIndexByUrl(const CStringW& sUrl);
KrFileSys* KrFindFileSysByUrl(const CStringW& sUrl);
int KrFindFileSysIndex(const KrFileSys* pPrototype);
// Null for an index not below the count.
KrFileSys* KrGetFileSysPrototype(unsigned index);
// A new disconnected instance (count 0) of the URL's prototype; null when none accepts it.
KrFileSys* KrCreateFileSysForUrl(const CStringW& sUrl);
// Null for an index not below the count, and (reported) for an empty entry.
KrFileSys* KrCreateFileSysByIndex(unsigned index);
// BreakURL of the URL's prototype; "Unknown FileSystem: " and the URL, no code, without one.
bool KrBreakUrl(const CStringW& sUrl, CStringW& sServer, CStringW& sPath, CStringW& sErr);
// A prototype accepts the URL and offers a list of servers, accounts or volumes.
bool KrUrlListsServers(const CStringW& sUrl);

// --- connect calls ------------------------------------------------------------------------------------

// Makes and connects the file system of the record's URL.
bool KrConnectAnyFS(const KrConnectInfo& conn, ICopyProgress* pProgress, KrFileSys*& pFS, DWORD& eErr,
                    CStringW& sErr);
// Connects the file system of a local path's folder; sName is "/" and the item's name.
bool KrConnectLocalFS(const CStringW& sLocalPath, KrFileSys*& pFS, CStringW& sName, ICopyProgress* pProgress,
                      DWORD& eErr, CStringW& sErr);
// The encrypting wrapper for a side whose folder options ask for encryption, disconnected
// (count 0), with the two switches (options 137, 138) and the folder's clear password (139),
// decrypted from its stored form, pushed in. False (pFS null) with code 6 for a stored form
// that cannot be decrypted and for an empty password; true with pFS null when the list holds no
// wrapper.
bool KrMakeEncryptingFileSys(const CStringW& sUrl, const KrFolderOptions& opts, KrFileSys*& pFS, DWORD& eErr,
                             CStringW& sErr);
// A side's connect: expands the path variables of its URL (the side's URL becomes the expanded
// URL), chooses the encrypting wrapper when the folder options ask for encryption and the plain
// file system otherwise, and connects it. The wrapper gets the two switches (options 137, 138)
// and the folder's clear password (139), decrypted from its stored form; a stored form that
// cannot be decrypted, and an empty password, fail the connect (code 6) with pFS null. A file
// system already in pFS is closed first (not released: its holder does that). On success the file system
// takes the options, its record's m_sExtra the expanded text, and the side's record becomes the file
// system's, so what Connect learned reaches the side.
bool KrResolveConnectFS(KrFileSys*& pFS, KrConnectInfo& sideConn, const KrFolderOptions& sideOpts,
                        ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr);
// The same for a side given by its folder coordinates: their effective connection and options.
bool KrResolveConnectFS(KrFileSys*& pFS, KrFolderCoords& side, ICopyProgress* pProgress, DWORD& eErr,
                        CStringW& sErr);

// --- the system-folder guard ---------------------------------------------------------------------

// True when an operation that changes the item at the path of the file system may go on; always
// with bCheck false. Without a file system: false, code 6. A local path that is, or lies below,
// a system folder of this computer is refused with code 7 and "Skip operation that would damage
// system: " and the full URL: the root folder itself, and /bin, /boot, /dev, /etc, /lib, /lib32,
// /lib64, /libx32, /proc, /run, /sbin, /sys, /usr and /var/lib with everything below them. The
// path is judged as the kernel would reach it: ".." components are refused outright, the part
// that exists is resolved through its links (a link whose target does not exist yet is followed
// too), and folders are compared by whole components (/usrx is not /usr). Only local URLs
// ("file://...") are judged; the items of other file systems are not this computer's folders.
bool KrIsSystemDamagingPath(const CStringW& sPath, bool bCheck, KrFileSys* pFS, DWORD& eErr, CStringW& sErr);

// The path this computer's kernel reaches for an absolute local path, judged as above: the
// longest part that exists resolved through its links, the rest appended. Empty when it cannot
// be told: a relative path, a loop or too many links, or "." or ".." below a name that does not
// exist (the kernel never reads those against a real folder).
std::string KrResolveKernelPath(const std::string& sPath);

// While one lives on a thread, the judgements above remember their resolutions: a path asked
// again on that thread is not walked again. A server keeps one for the length of one request,
// whose checks ask the same paths several times; the folders may change between requests.
class KrKernelPathMemo {
public:
    KrKernelPathMemo();
    ~KrKernelPathMemo();
    KrKernelPathMemo(const KrKernelPathMemo&) = delete;
    KrKernelPathMemo& operator=(const KrKernelPathMemo&) = delete;

private:
    bool m_bOwner = false; // the outermost memo of the thread, which holds the map
};

// While one lives on a thread, the judgements above take a path whose last part is no link as
// its folder's name and that part, and remember each folder's name with the folder's identity:
// a folder asked again is proved by one stat that finds the same folder there, however many of
// its files are judged. A server's connection keeps one for its life, so that the files of one
// folder do not each walk the folder's path again.
class KrKernelFolderMemo {
public:
    KrKernelFolderMemo();
    ~KrKernelFolderMemo();
    KrKernelFolderMemo(const KrKernelFolderMemo&) = delete;
    KrKernelFolderMemo& operator=(const KrKernelFolderMemo&) = delete;

private:
    bool m_bOwner = false;
};

} // namespace NER

using NER::KrBreakUrl;
using NER::KrConnectAnyFS;
using NER::KrConnectLocalFS;
using NER::KrCreateFileSysByIndex;
using NER::KrCreateFileSysForUrl;
using NER::KrFileSysDisableOption;
using NER::KrFileSysDone;
using NER::KrFillFileSysList;
using NER::KrFindFileSysByUrl;
using NER::KrFindFileSysIndex;
using NER::KrFindFileSysIndexByUrl;
using NER::KrFsKind;
using NER::KrFsOptionTest;
using NER::KrFsPrototypeMakers;
using NER::KrGetFileSysCount;
using NER::KrGetFileSysPrototype;
using NER::KrIsSystemDamagingPath;
using NER::KrKernelFolderMemo;
using NER::KrKernelPathMemo;
using NER::KrMakeEncryptingFileSys;
using NER::KrResolveConnectFS;
using NER::KrResolveKernelPath;
using NER::KrUrlListsServers;
