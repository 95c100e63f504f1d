// The local file system's way to the kernel: a connection's root folder held as a descriptor
// (CKrLocalRoot), the one resolution of a path beneath a folder descriptor that every operation
// goes through (KrOpenBeneath), and one item of the tree as its parent folder's descriptor and
// its last name (CKrLocalItem).
//
// The root is opened once, when the connection is made: its path's own links are the user's
// choice and are followed then; afterwards nothing is looked up through that path again, so a
// folder that another user swaps for a link to somewhere else is not where the operations land.
// Whether the path still names the folder held can be asked (StillNamed), by device and inode.
//
// Every path below the root is resolved from the root's descriptor with RESOLVE_BENEATH: a link
// or ".." planted by whoever else writes in the tree never leads outside (such a path fails with
// access denied and says so); links that stay inside are followed as usual. The state folder
// "_krdata_" is the exception: from that name on no link is followed at any component, the last
// included, and every folder there (the state folder itself and each one inside it) must belong
// to the job's user or root and be writable by nobody else. A link met there, or a folder of
// another owner or mode, fails the look-up with access denied and a sentence that names it, its
// owner and its mode; nothing is done through it. Deleting or reading the information of a link
// in the state folder is no use of it and stays possible.
//
// An item is its parent folder's descriptor and its last name: the operations use the *at system
// calls on them (never following a link in the last name unless they open the item through
// OpenItem, which resolves beneath the root as well), and calls that only take a path get the
// parent's descriptor path "/proc/self/fd/N/name". The root itself is the item (root, ".").
// Without a root (the computer root, a file outside the connection) paths are looked up as
// written.
//
// Names are the kernel's bytes from the file-name codec; "\" is an ordinary character of a name.
// Threads: a root may be read by several threads at once once it is open (opening, closing and
// the state-folder owner are the owner's, on one thread); an item belongs to its caller.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The name of the state folder, which no link may stand in for.
extern const char* const kKrStateFolderName; // "_krdata_"

class CKrLocalRoot {
public:
    CKrLocalRoot() = default;
    ~CKrLocalRoot() { Close(); }
    CKrLocalRoot(const CKrLocalRoot&) = delete;
    CKrLocalRoot& operator=(const CKrLocalRoot&) = delete;

    // Opens the folder the local path names, following the path's own links. On failure win32,
    // err and sErr tell why and the root is closed, but keeps the path (IsNamed), so that the
    // folder can be opened once it exists (Reopen).
    bool Open(const CStringW& localPath, DWORD& win32, int& err, CStringW& sErr);
    // Opens again the folder of the path kept by a failed Open (not of a root opened below
    // another, which only OpenBelow opens).
    bool Reopen(DWORD& win32, int& err, CStringW& sErr);
    // Opens a folder that lies below the open root outer, beneath outer's descriptor and with no
    // link followed at any component: the root of a home, which a link there must not lead out of.
    bool OpenBelow(const CKrLocalRoot& outer, const CStringW& localPath, DWORD& win32, int& err,
                   CStringW& sErr);
    // This root becomes a second holder of other's folder (a descriptor of its own).
    bool CopyFrom(const CKrLocalRoot& other);
    void Close();
    // Forgets the path as well.
    void Clear();

    bool IsOpen() const { return m_fd >= 0; }
    // Changes whenever the folder held changes (opened, closed), so that what was opened beneath
    // an earlier one is not taken for a folder beneath this one.
    unsigned Serial() const { return m_serial; }
    // A path is kept: an open root, or one whose folder could not be opened yet.
    bool IsNamed() const { return !m_sPath.IsEmpty(); }
    // Made by OpenBelow: never reached through its path, not even while it does not exist yet.
    bool IsBelow() const { return m_bBelow; }
    int Fd() const { return m_fd; }
    // The local path the connection names its root by.
    const CStringW& Path() const { return m_sPath; }
    // The path of the folder held as the kernel names it now.
    CStringW KernelPath() const;
    // "/proc/self/fd/N", for calls that take only a path.
    CStringA FdPath() const;
    // The folder held, as "device:inode" in decimal; empty when none is open.
    CStringW Identity() const;
    // False, with a sentence naming the path, when the path no longer names the folder held: it
    // was replaced (by a link or another folder), moved away or removed. A look that fails for
    // another reason (a network volume that does not answer) says nothing and counts as true.
    bool StillNamed(CStringW& sErr) const;

    // The account besides root and the process's own user who may own state folders (the user
    // the files of the connection belong to); (uid_t)-1: none.
    void SetStateFolderOwner(uid_t uid) { m_stateOwner = uid; }
    // Whether a folder of this owner and mode may be a state folder or a folder in one.
    bool IsOwnStateFolder(uid_t owner, mode_t mode) const;

private:
    bool Adopt(int fd, DWORD& win32, int& err, CStringW& sErr);

    int m_fd = -1;
    unsigned m_serial = 0;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    CStringW m_sPath;
    bool m_bBelow = false;
    uid_t m_stateOwner = static_cast<uid_t>(-1);
};

// Why a look-up beneath a root was refused at a state folder: a link where its own folder or file
// was expected, or a folder that is not the job's own.
struct KrBeneathFault {
    int m_err = 0;     // 0: none; ELOOP: a link; EPERM: a folder of another owner or mode
    CStringA m_sPlace; // the refused name, relative to the start of the look-up
    uid_t m_owner = 0; // of the refused folder
    mode_t m_mode = 0;
    // The sentence that names the place (below the folder of the local path base), its owner
    // and its mode.
    CStringW Text(const CStringW& base) const;
};

// The one resolution of a path below a folder: opens rel (names joined by "/", no leading "/";
// empty: the start folder itself) beneath startFd with open(2) flags and mode. Links are followed
// only as long as they stay beneath the start, and from the first name "_krdata_" on (or from the
// start, with bInStateFolder) not at all, every folder there checked against root's state-folder
// rule. -1 with errno set on failure: EXDEV for a path that would leave the start, ELOOP or EPERM
// for a refusal at a state folder, which fault then describes.
int KrOpenBeneath(const CKrLocalRoot& root, int startFd, const CStringA& rel, bool bInStateFolder, int flags,
                  unsigned mode, KrBeneathFault& fault);

// A folder descriptor held for the items opened in it (closed with its last holder).
struct KrHeldFd {
    explicit KrHeldFd(int fd) : m_fd(fd) {}
    ~KrHeldFd();
    KrHeldFd(const KrHeldFd&) = delete;
    KrHeldFd& operator=(const KrHeldFd&) = delete;
    int m_fd;
};

// The folders below a root that a connection's operations keep open for a while, so that a run of
// operations in one folder (the copies into it, their temporaries in the state folder, their
// times and read-backs) resolves the folder's path once instead of at every step. A folder is
// opened exactly as without it (beneath the root, the state-folder rule checked); what is held
// is then used for at most kMaxAgeMs, and dropped at once when this connection renames or
// removes the folder or one above it (Forget). Used from its owner's thread only.
class CKrHeldFolders {
public:
    static constexpr int64_t kMaxAgeMs = 1000;
    static constexpr int kSlots = 8;

    // The folder (a path below the root without the leading "/") held beneath root, or null.
    std::shared_ptr<KrHeldFd> Find(const CKrLocalRoot& root, const CStringA& folder);
    void Keep(const CKrLocalRoot& root, const CStringA& folder, std::shared_ptr<KrHeldFd> fd);
    // The folder and whatever lies below it are no longer held.
    void Forget(const CStringA& folder);
    void Clear();

    // Tests replace the clock (milliseconds) by which a folder's age is measured; null gives
    // the coarse monotonic clock back.
    static void SetClockForTesting(int64_t (*pfnNowMillis)());

private:
    struct Slot {
        CStringA m_folder;
        std::shared_ptr<KrHeldFd> m_fd;
        int64_t m_since = 0;
        uint64_t m_used = 0;
    };
    const CKrLocalRoot* m_pRoot = nullptr;
    unsigned m_serial = 0;
    uint64_t m_uses = 0;
    Slot m_slots[kSlots];
};

class CKrLocalItem {
public:
    CKrLocalItem() = default;
    ~CKrLocalItem() { Close(); }
    CKrLocalItem(const CKrLocalItem&) = delete;
    CKrLocalItem& operator=(const CKrLocalItem&) = delete;

    // Resolves the local path: beneath the root when it lies inside an open root, as written
    // when there is no root or it lies outside. Below a root that is named but not open, only the
    // root itself is reached (through its parent, to be made; not a root opened below another).
    // The parent folder must exist. On
    // failure win32 and err tell why (err is 0 for a failure of the path's form) and sErr is a
    // sentence about it. The root must outlive the item. With held, the parent folder below the
    // root is taken from the folders the connection holds (and joins them once opened), and
    // the item's own name is opened straight from it. bOpenedNext: the caller's next step is
    // OpenItem, whose own look at what it opened judges a folder of a state folder, so the name
    // is not looked at before.
    bool Open(const CKrLocalRoot* root, const CStringW& localPath, DWORD& win32, int& err, CStringW& sErr,
              CKrHeldFolders* held = nullptr, bool bOpenedNext = false);
    void Close();

    // Opens the item itself with open(2) flags and a creation mode, beneath the root when there
    // is one (a link in the last name is followed only when it stays inside, and never in a state
    // folder). -1 with errno set on failure; EXDEV means the path would leave the root, ELOOP and
    // EPERM a refusal at a state folder (Refusal says it). pSeen, when given, gets the status of
    // what was opened when the open had to look at it (bSeen), so that the caller need not; the
    // look asks for seenMask (statx fields) besides the kind and owner it needs itself.
    int OpenItem(int flags, unsigned mode, struct statx* pSeen = nullptr, bool* pbSeen = nullptr,
                 unsigned seenMask = 0) const;
    // Whether the target of a link in the last name is a folder: the kind of a link, which tells
    // only that much of where it leads, even outside the root; never in a state folder.
    bool LinkTargetIsFolder() const;
    // The same of a name in this item, a folder listed from its descriptor dirFd.
    bool ChildIsFolder(int dirFd, const char* name) const;

    int ParentFd() const { return m_parentFd; }
    // The item's name in its parent; "." for the file system's own root "/" and for the root of
    // the connection.
    const char* Leaf() const { return m_leaf.GetString(); }
    const CStringW& Path() const { return m_sPath; }
    // The path through the parent's descriptor, for calls that take no descriptor.
    CStringA FdPath() const;
    // The native path as written, for texts and for the kernel calls of an unconfined item.
    const CStringA& NativePath() const { return m_native; }
    bool IsConfined() const { return m_pRoot != nullptr; }
    // The path below the root without its leading "/" (native bytes); empty for the root itself
    // and for an item outside a root.
    const CStringA& Rest() const { return m_rest; }
    // The item is the connection's root folder itself.
    bool IsRoot() const { return m_bRoot; }
    // The item lies in a state folder, or is one.
    bool InStateFolder() const { return m_bInState; }
    // The sentence of the last refusal for a path that leaves the root or meets a link or a
    // foreign folder in a state folder; empty when the last failure was none of those.
    const CStringW& Refusal() const { return m_sRefusal; }

private:
    void ReleaseParent();

    const CKrLocalRoot* m_pRoot = nullptr;
    int m_parentFd = -1;
    // The parent is a folder held for the connection (or the root's own descriptor): not closed
    // here, and the last name is opened straight from it.
    std::shared_ptr<KrHeldFd> m_heldParent;
    bool m_bBorrowedParent = false;
    CStringA m_leaf;
    CStringA m_rest; // below the root without the leading "/"; empty: the root itself
    CStringA m_native;
    CStringW m_sPath;
    bool m_bRoot = false;
    bool m_bInState = false;
    mutable CStringW m_sRefusal;
};

// The sentence of a path that leaves its root through a link or "..".
CStringW KrLeavesRootText(const CStringW& path);

} // namespace NER

using NER::CKrLocalItem;
using NER::CKrLocalRoot;
using NER::KrBeneathFault;
using NER::KrLeavesRootText;
using NER::KrOpenBeneath;
