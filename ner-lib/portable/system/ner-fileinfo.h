// The system's record of one file-system item (NerFileInfo) with its portable attribute word,
// filled for local paths and for the entries of local folders, and the conversions of that word
// to and from Windows attributes, Unix modes and text.
//
// Every file system fills, copies and compares NerFileInfo. Local items on Linux carry the
// attribute word in its Unix-mode form (kNerAttrUnixMode plus the item's 12 mode bits), their
// modification time, and their birth time as creation time (0 where the file system keeps
// none). A symbolic link is described itself, not followed: link set, and folder or file after
// what it points to (a dangling link counts as a file).
//
// Names come from the kernel through NerPathFromNative and go to it through NerPathToNative,
// so a listed name always reopens the same item, valid UTF-8 or not. Paths are absolute "/"
// paths (NerMakeLongPath refuses any other). Every operation that can fail returns true on
// success and otherwise fills the caller's error kind and error text.
//
// Threads: nothing here is shared. A record, a list and a find handle belong to one thread at a
// time; the functions may run on any thread at once.
#pragma once

#include <dirent.h>

#include <cstdint>

#include "portable/collections/ner-list.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

struct statx;

namespace NER {

// --- the portable attribute word -----------------------------------------------------------

constexpr DWORD kNerAttrWinKept = 0x20A7; // read-only, hidden, system, archive, normal, no index
constexpr DWORD kNerAttrReadOnly = 0x10000000;
constexpr DWORD kNerAttrSystem = 0x20000000;
constexpr DWORD kNerAttrHidden = 0x40000000;
constexpr DWORD kNerAttrUnixMode = 0x80000000; // the low 12 bits are a Unix mode, nothing else
constexpr DWORD kNerAttrInvalid = 0xFFFFFFFF;

// The Windows attribute bits the conversions speak of.
constexpr DWORD kNerWinAttrReadOnly = 0x1;
constexpr DWORD kNerWinAttrHidden = 0x2;
constexpr DWORD kNerWinAttrSystem = 0x4;
constexpr DWORD kNerWinAttrDirectory = 0x10;
constexpr DWORD kNerWinAttrNormal = 0x80;
constexpr DWORD kNerWinAttrReparsePoint = 0x400;

// --- the record --------------------------------------------------------------------------------

// The sub-second part of a time that its store does not keep.
constexpr DWORD kNerNoSubsecond = 0xFFFFFFFF;

// What a local item is beyond file, folder and link (NerFileInfo::m_nNodeKind): the kernel's
// answer for the item, which a view shows without asking it again.
constexpr BYTE kNerNodePlain = 0;
constexpr BYTE kNerNodeDevice = 1;    // a block or character device
constexpr BYTE kNerNodeMountRoot = 2; // a folder at the top of a mounted file system

struct NerFileInfo {
    CStringW m_sName; // one path component in listings; empty from NerGetFileInfo
    bool m_bFolder;   // a link to a folder has folder and link set
    bool m_bLink;
    bool m_bFile;     // files and links to files
    bool m_bValid;    // cleared by a file system that could not describe the item
    BYTE m_nCkType;   // kind of m_sCkSumA, 0 for none
    BYTE m_nNodeKind; // kNerNode...; plain where the store does not tell
    DWORD m_nAttrs;   // portable attribute word
    DWORD m_nModTime; // seconds since 1970 UTC, 0 for none
    // The nanoseconds within that second where the store keeps finer times (a local disk), else
    // kNerNoSubsecond.
    DWORD m_nModTimeNs;
    DWORD m_nCreTime;
    DWORD m_nVolFlags;   // item flags of the file systems
    LONGLONG m_nSize;    // -1 for none, 0 for folders
    ULONGLONG m_nValue1; // two values kept for the file systems
    ULONGLONG m_nValue2;
    CStringA m_sCkSumA;
    CStringW m_sDisplay;
    CStringW m_sComment;
    CStringW m_sError; // why the item is not valid

    NerFileInfo() { Clear(); }
    ~NerFileInfo() = default;
    NerFileInfo(const NerFileInfo&) = default;
    NerFileInfo& operator=(const NerFileInfo&) = default;
    NerFileInfo(NerFileInfo&&) = default;
    NerFileInfo& operator=(NerFileInfo&&) = default;

    // Every field back to its default: texts empty, flags clear but valid set, size -1.
    void Clear();
    // The same but for the name, whose block the next name can be written into (a listing that
    // reuses one record for every entry).
    void ClearAllButName();
    bool IsFolderNotLink() const { return m_bFolder && !m_bLink; }
    void SetIsFile() {
        m_bFolder = false;
        m_bLink = false;
        m_bFile = true;
    }
    // A folder (not a link to one): no size and no content checksum.
    void SetIsFolder() {
        m_bFolder = true;
        m_bLink = false;
        m_bFile = false;
        m_nSize = 0;
        m_nCkType = 0;
        m_sCkSumA.Empty();
    }

    // Every field equal.
    bool operator==(const NerFileInfo& other) const;
};

// --- the directory-search handle ---------------------------------------------------------------

// Holds one open directory stream and closes it when released or destroyed.
class CNerFindHandle {
public:
    CNerFindHandle() = default;
    explicit CNerFindHandle(DIR* dir) : m_dir(dir) {}
    ~CNerFindHandle() { Release(); }
    CNerFindHandle(const CNerFindHandle&) = delete;
    CNerFindHandle& operator=(const CNerFindHandle&) = delete;

    // Releases what it held first.
    void Attach(DIR* dir) {
        Release();
        m_dir = dir;
    }
    void Release();
    bool IsValid() const { return m_dir != nullptr; }
    DIR* Get() const { return m_dir; }

private:
    DIR* m_dir = nullptr;
};

// --- information of local items ------------------------------------------------------------

// The record is cleared first; the name stays empty.
bool NerGetFileInfo(const CStringW& path, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
bool NerPathExists(const CStringW& path);
bool NerIsFile(const CStringW& path);
bool NerIsFolderOrLink(const CStringW& path);
bool NerGetFileModTime(const CStringW& path, DWORD& time, DWORD& eErr, CStringW& sErr);
// The size of what the path names, links followed; 0 for a folder.
bool NerGetFileSize(const CStringW& path, ULONGLONG& size, DWORD& eErr, CStringW& sErr);

// Kind, size, attributes and times from Windows data (file times in 100-nanosecond units
// since 1601); bDstFix is the daylight-saving fix of NerFileTimeToTime32Ex.
void NerFillFileInfo(DWORD winAttrs, ULONGLONG size, ULONGLONG lastWriteTime, ULONGLONG creationTime,
                     bool bDstFix, NerFileInfo& info);
// Kind, size, attributes and times of a local item from its statx data, taken without following
// a link; targetIsFolder tells, for a link, whether what it points to is a folder.
void NerFillFileInfoFromStatx(const struct statx& st, bool targetIsFolder, NerFileInfo& info);

// --- folder listings -----------------------------------------------------------------------

// Appends a record for every item of the folder ("." and ".." left out) in the order the
// system gives them. The empty folder stands for "/". A missing folder fails (kind 17), it is
// not an empty one. An item that vanishes while the folder is read is left out. On failure
// the records already appended stay in the list.
bool NerReadFolder(const CStringW& folder, CNerList<NerFileInfo>& list, DWORD& eErr, CStringW& sErr);
// Names only, of the items whose name matches the mask ("*" any run, "?" one character, a
// trailing ".*" also matches names without a dot; empty or "*.*" matches every name; case
// counts). A folder, or a link to one, is listed when bFolders is set, anything else when bFiles
// is set; with bFullPaths each entry is the folder, "/" (unless the folder ends with one) and
// the name.
bool NerReadFolderEx(const CStringW& folder, const CStringW& mask, bool bFiles, bool bFolders,
                     bool bFullPaths, CNerList<CStringW>& list, DWORD& eErr, CStringW& sErr);
// True when the record's name, made a valid file name, ends with the name made valid alike.
bool NerMatchFileNameSuffix(const NerFileInfo& item, const CStringW& name);
// The mask matching of NerReadFolderEx.
bool NerMatchFolderMask(const CStringW& name, const CStringW& mask);

// --- attribute conversions ------------------------------------------------------------------

void NerAttrsFromWindows(DWORD& attrs);
DWORD NerAttrsToWindows(DWORD attrs);
DWORD NerFileInfoToWindowsAttrs(const NerFileInfo& info);
void NerAttrsMakeUnixMode(DWORD& attrs);
// Unix-mode form: its mode; otherwise 0444 for a read-only word and 0644 for any other.
DWORD NerAttrsToUnixMode(DWORD attrs);
// Unix-mode form: the owner may not write; otherwise the read-only bit.
bool NerAttrsIsReadOnly(DWORD attrs);
// "ReadOnly", "Hidden", "System" joined by ","; with bAll also the mode in octal of a Unix-mode
// word, or the further Windows bits by name.
CStringW NerAttributesToText(DWORD attrs, bool bAll);

// --- changing attributes ----------------------------------------------------------------------

// Gives a local item the attributes of the word: a Unix-mode word sets the item's 12 mode bits;
// another word sets or clears the write bits after its read-only bit (clearing it gives the
// owner write access). A symbolic link has no mode of its own and is left unchanged; the item
// it points to is never touched. Fails when the item cannot be read or changed.
bool NerSetFileAttributes(const CStringW& path, DWORD attrs, DWORD& eErr, CStringW& sErr);
// Gives the owner write access to a read-only item.
bool NerMakeWritable(const CStringW& path, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::CNerFindHandle;
using NER::kNerNodeDevice;
using NER::kNerNodeMountRoot;
using NER::kNerNodePlain;
using NER::kNerNoSubsecond;
using NER::NerAttributesToText;
using NER::NerAttrsFromWindows;
using NER::NerAttrsIsReadOnly;
using NER::NerAttrsMakeUnixMode;
using NER::NerAttrsToUnixMode;
using NER::NerAttrsToWindows;
using NER::NerFileInfo;
using NER::NerFileInfoToWindowsAttrs;
using NER::NerFillFileInfo;
using NER::NerFillFileInfoFromStatx;
using NER::NerGetFileInfo;
using NER::NerGetFileModTime;
using NER::NerGetFileSize;
using NER::NerIsFile;
using NER::NerIsFolderOrLink;
using NER::NerMakeWritable;
using NER::NerMatchFileNameSuffix;
using NER::NerMatchFolderMask;
using NER::NerPathExists;
using NER::NerReadFolder;
using NER::NerReadFolderEx;
using NER::NerSetFileAttributes;
