// One item of the local file system, reached through descriptors rather than repeated path
// look-ups, and kept inside the folder the connection is rooted at.
//
// A connection works below an anchor: the local path of its root folder (a job's folder, a
// user's home). Every path below the anchor is resolved from a descriptor of the anchor with
// RESOLVE_BENEATH, so a link or a ".." planted by whoever else writes in the tree can never
// lead an operation outside it (such a path fails with access denied and says so); links that
// stay inside the tree are followed as usual. The anchor itself is the user's own choice and is
// looked up as written. The computer root has no anchor: its paths are looked up as written.
//
// The item is then its parent folder's descriptor and its last name: the operations use the
// *at system calls on them (never following a link in the last name unless they open the item
// through OpenItem, which resolves beneath the anchor too), and calls that only take a path get
// the parent's descriptor path "/proc/self/fd/N/name".
//
// Names are the kernel's bytes from the file-name codec; "\" is an ordinary character of a
// name. Threads: an item belongs to the caller; the functions keep no state.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CKrLocalItem {
public:
    CKrLocalItem() = default;
    ~CKrLocalItem() { Close(); }
    CKrLocalItem(const CKrLocalItem&) = delete;
    CKrLocalItem& operator=(const CKrLocalItem&) = delete;

    // Resolves the local path below the anchor (an empty anchor, or a path outside it: looked
    // up as written). The parent folder must exist. On failure win32 and err tell why (err is 0
    // for a failure of the path's form) and sErr is a sentence about it.
    bool Open(const CStringW& anchor, const CStringW& localPath, DWORD& win32, int& err, CStringW& sErr);
    void Close();

    // Opens the item itself with open(2) flags and a creation mode, beneath the anchor when
    // there is one (a link in the last name is followed only when it stays inside). -1 with
    // errno set on failure; EXDEV means the path would leave the anchor.
    int OpenItem(int flags, unsigned mode) const;

    int ParentFd() const { return m_parentFd; }
    // The item's name in its parent; "." for the file system's own root "/".
    const char* Leaf() const { return m_leaf.GetString(); }
    const CStringW& Path() const { return m_sPath; }
    // The path through the parent's descriptor, for calls that take no descriptor.
    CStringA FdPath() const;
    // The native path as written, for texts and for the kernel calls of an unconfined item.
    const CStringA& NativePath() const { return m_native; }
    bool IsConfined() const { return m_anchorFd >= 0; }

private:
    int m_anchorFd = -1;
    int m_parentFd = -1;
    CStringA m_leaf;
    CStringA m_rest; // below the anchor without the leading "/"; empty: the anchor itself
    CStringA m_native;
    CStringW m_sPath;
};

// The sentence of a path that leaves its anchor through a link or "..".
CStringW KrLeavesRootText(const CStringW& path);

} // namespace NER

using NER::CKrLocalItem;
using NER::KrLeavesRootText;
