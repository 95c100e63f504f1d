// The tree of the one-file container file system (OneFileFileSys.h) and its stored form: one
// OneFileNode per file, folder or link, owned by its parent, and the node, record and container
// forms read and written over a character stream.
//
// Tree rules. The children of a node stand in ascending order of their names compared without
// regard to case (ChTraitsSingle's StringCompareIgnore, folding with the program's own table),
// and no two share a name under that comparison; a node made or inserted here keeps that order,
// children read from a container keep the order they were written in. A name is never empty,
// never holds "/", and is never one that no store may list (".", "..", "\" or a zero
// character: KrCheckListedName). The root is a folder with an empty name. Paths are the layer's
// relative paths: "/" and one component after each "/"; the empty path is the root. A tree is at
// most kOneFileMaxDepth levels deep, so that reading, writing and destroying it stays within the
// stack whatever a container holds.
//
// Links are followed only while a component that is not the last one of a path is resolved
// and the node reached before it is a link: the rest of the path is then resolved again from the
// root, starting from the link's target path (its body as text), and no link is followed a
// second time in one resolution. A path naming an item directly below a link is looked up among
// the link node's own children.
//
// Container content (inside the gzip, and with a password the encrypted, stream layers): one
// start byte, "=" when a tree follows and "-" for none, then the root in node form:
//   "[" "i" record "b" body "s" si-text "c<" children in order ">" "]"
// with text values ":" length ":" bytes "|". The record form is "[", the keys n a A b c m s d e
// f F L r i y z in this order (NerFileInfoTic.h), "]". Readers skip keys they do not know, so a
// later writer may add keys; every container written must be read back by every later version.
//
// Threads: a tree belongs to its file system and is used by that file system's thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "portable/formats/ner-stream.h"
#include "portable/system/ner-fileinfo.h"

namespace NER {

constexpr int kOneFileMaxDepth = 1000;

class OneFileNode {
public:
    OneFileNode() { m_info.Clear(); }
    OneFileNode(const OneFileNode&) = delete;
    OneFileNode& operator=(const OneFileNode&) = delete;

    // A fresh folder: cleared record, folder flag on, link and file off, size 0, no checksum.
    static std::unique_ptr<OneFileNode> NewFolder(const CStringW& sName);
    // A fresh file record: file flag on, folder and link off.
    static std::unique_ptr<OneFileNode> NewFile(const CStringW& sName);

    const CStringW& Name() const { return m_info.m_sName; }
    // Renames when the name differs case-sensitively (a change of case is a rename); returns
    // whether it changed.
    bool SetName(const CStringW& sName);
    // The child of that name without regard to case, or null.
    OneFileNode* FindChild(const CStringW& sName) const;
    // Checks the name, refuses one a child already has ("already exists: ", code 6) and a tree
    // that would grow too deep, and puts the node, named so, before the first child that sorts
    // after it. The node is taken only on success; a refused one stays with the caller.
    bool InsertChild(const CStringW& sName, std::unique_ptr<OneFileNode>& node, DWORD& eErr, CStringW& sErr);
    // Appends without the order and name checks: the reader keeps the order it reads.
    void AppendChild(std::unique_ptr<OneFileNode> node);
    // Unlinks the node from its parent and hands it to the caller.
    std::unique_ptr<OneFileNode> Detach();
    void DeleteChildren() { m_children.clear(); }
    OneFileNode* Parent() const { return m_pParent; }
    const std::vector<std::unique_ptr<OneFileNode>>& Children() const { return m_children; }
    // Levels from the root (0 for the root) and below this node (0 for a leaf).
    int Depth() const;
    int Height() const;
    // The node itself or a node below it.
    bool Contains(const OneFileNode* other) const;
    bool IsPlainFile() const { return m_info.m_bFile && !m_info.m_bLink; }
    bool IsPlainFolder() const { return m_info.m_bFolder && !m_info.m_bLink; }

    NerFileInfo m_info;
    std::string m_body; // a file's content; a link's target as UTF-8; empty for folders
    CStringA m_sSi;     // an opaque text kept with the node, emptied in copies

private:
    OneFileNode* m_pParent = nullptr;
    std::vector<std::unique_ptr<OneFileNode>> m_children;
};

// "name is empty", "name contains '/': " and the name, or the listing-name check's text for a
// name no store may list; code 6.
bool OneFileCheckName(const CStringW& sName, DWORD& eErr, CStringW& sErr);

// The node at a path: "bad path: " and the path for an empty component (code 6), "path not
// found: " and the path up to the missing component (code 17).
OneFileNode* OneFileFindNodeAtPath(OneFileNode* pRoot, const CStringW& sPath, DWORD& eErr, CStringW& sErr);
// Resolves the path; when only its last component is missing the new node is inserted there
// and returned; when the whole path exists, the existing node is returned and the new one is
// left with the caller (bInserted false); null on failure.
OneFileNode* OneFileAddNodeAtPath(OneFileNode* pRoot, const CStringW& sPath,
                                  std::unique_ptr<OneFileNode>& node, bool& bInserted, DWORD& eErr,
                                  CStringW& sErr);
// Resolves the path and unlinks the node from its parent; null on failure (and for the root,
// which has no parent: "cannot detach the root folder", code 6).
std::unique_ptr<OneFileNode> OneFileDetachNodeAtPath(OneFileNode* pRoot, const CStringW& sPath, DWORD& eErr,
                                                     CStringW& sErr);

// The stored forms; an item's record is NerFileInfoTicWriter's.
bool OneFileWriteNode(CNerStream& stream, const OneFileNode& node, DWORD& eErr, CStringW& sErr);
// Reads one node form into the node (depth counts the levels above it).
bool OneFileReadNode(CNerStream& stream, OneFileNode& node, int depth, DWORD& eErr, CStringW& sErr);
// The whole content: "-" for no tree, else "=" and the root. Reading "-" gives a fresh root.
bool OneFileWriteContent(CNerStream& stream, const OneFileNode* pRoot, DWORD& eErr, CStringW& sErr);
bool OneFileReadContent(CNerStream& stream, std::unique_ptr<OneFileNode>& root, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::kOneFileMaxDepth;
using NER::OneFileAddNodeAtPath;
using NER::OneFileCheckName;
using NER::OneFileDetachNodeAtPath;
using NER::OneFileFindNodeAtPath;
using NER::OneFileNode;
using NER::OneFileReadContent;
using NER::OneFileReadNode;
using NER::OneFileWriteContent;
using NER::OneFileWriteNode;
