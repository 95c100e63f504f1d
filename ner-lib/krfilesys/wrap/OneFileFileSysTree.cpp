// The one-file container's tree: nodes, path resolution, and the node and record forms.
#include "krfilesys/wrap/OneFileFileSysTree.h"

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/NerFileInfoTic.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/system/ner-path.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

namespace {

bool Fail(DWORD code, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

int CompareNames(const CStringW& a, const CStringW& b) {
    return ChTraitsSingle<char16_t>::StringCompareIgnore(a.GetString(), b.GetString());
}

// One resolution of a path; follow tells whether a link may still be followed.
OneFileNode* Resolve(OneFileNode* pRoot, const CStringW& sPath, bool bFollow,
                     std::unique_ptr<OneFileNode>* add, bool& bInserted, DWORD& eErr, CStringW& sErr) {
    bInserted = false;
    if (sPath.IsEmpty())
        return pRoot;
    if (sPath[0] != u'/') {
        Fail(6, CStringW(u"bad path: ") + sPath, eErr, sErr);
        return nullptr;
    }
    OneFileNode* cur = pRoot;
    const int n = sPath.GetLength();
    int start = 1;
    for (;;) {
        int end = sPath.FindChar(u'/', start);
        if (end < 0)
            end = n;
        if (end == start) {
            Fail(6, CStringW(u"bad path: ") + sPath, eErr, sErr);
            return nullptr;
        }
        const CStringW name = sPath.Mid(start, end - start);
        const bool last = end == n;
        if (bFollow && !last && cur->m_info.m_bLink) {
            // Through the link: the rest of the path below the link's target, from the root.
            CStringW target = NerPathFromNative(cur->m_body.data(), static_cast<int>(cur->m_body.size()));
            while (!target.IsEmpty() && target[target.GetLength() - 1] == u'/')
                target.Truncate(target.GetLength() - 1);
            return Resolve(pRoot, target + sPath.Mid(start - 1), false, add, bInserted, eErr, sErr);
        }
        OneFileNode* child = cur->FindChild(name);
        if (!child) {
            if (last && add) {
                OneFileNode* added = add->get();
                if (!cur->InsertChild(name, *add, eErr, sErr))
                    return nullptr;
                bInserted = true;
                return added;
            }
            Fail(17, CStringW(u"path not found: ") + sPath.Left(end), eErr, sErr);
            return nullptr;
        }
        cur = child;
        if (last)
            return cur;
        start = end + 1;
    }
}

} // namespace

// --- nodes --------------------------------------------------------------------------------------

std::unique_ptr<OneFileNode> OneFileNode::NewFolder(const CStringW& sName) {
    auto node = std::make_unique<OneFileNode>();
    node->m_info.m_sName = sName;
    node->m_info.m_bFolder = true;
    node->m_info.m_bLink = false;
    node->m_info.m_bFile = false;
    node->m_info.m_nSize = 0;
    node->m_info.m_nCkType = 0;
    node->m_info.m_sCkSumA.Empty();
    return node;
}

std::unique_ptr<OneFileNode> OneFileNode::NewFile(const CStringW& sName) {
    auto node = std::make_unique<OneFileNode>();
    node->m_info.m_sName = sName;
    node->m_info.SetIsFile();
    return node;
}

bool OneFileNode::SetName(const CStringW& sName) {
    if (m_info.m_sName == sName)
        return false;
    m_info.m_sName = sName;
    return true;
}

OneFileNode* OneFileNode::FindChild(const CStringW& sName) const {
    for (const auto& child : m_children)
        if (CompareNames(child->Name(), sName) == 0)
            return child.get();
    return nullptr;
}

int OneFileNode::Depth() const {
    int depth = 0;
    for (const OneFileNode* p = m_pParent; p; p = p->m_pParent)
        ++depth;
    return depth;
}

int OneFileNode::Height() const {
    int height = 0;
    for (const auto& child : m_children)
        height = std::max(height, child->Height() + 1);
    return height;
}

bool OneFileNode::Contains(const OneFileNode* other) const {
    for (const OneFileNode* p = other; p; p = p->m_pParent)
        if (p == this)
            return true;
    return false;
}

bool OneFileNode::InsertChild(const CStringW& sName, std::unique_ptr<OneFileNode>& node, DWORD& eErr,
                              CStringW& sErr) {
    if (!OneFileCheckName(sName, eErr, sErr))
        return false;
    size_t at = m_children.size();
    for (size_t i = 0; i < m_children.size(); ++i) {
        const int cmp = CompareNames(m_children[i]->Name(), sName);
        if (cmp == 0)
            return Fail(6, CStringW(u"already exists: ") + sName, eErr, sErr);
        if (cmp > 0 && at == m_children.size())
            at = i;
    }
    if (Depth() + 1 + node->Height() > kOneFileMaxDepth)
        return Fail(6, CStringW(u"path too deep: ") + sName, eErr, sErr);
    node->m_info.m_sName = sName;
    node->m_pParent = this;
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
    return true;
}

void OneFileNode::AppendChild(std::unique_ptr<OneFileNode> node) {
    node->m_pParent = this;
    m_children.push_back(std::move(node));
}

std::unique_ptr<OneFileNode> OneFileNode::Detach() {
    OneFileNode* parent = m_pParent;
    if (!parent)
        return nullptr;
    for (auto it = parent->m_children.begin(); it != parent->m_children.end(); ++it) {
        if (it->get() == this) {
            std::unique_ptr<OneFileNode> self = std::move(*it);
            parent->m_children.erase(it);
            m_pParent = nullptr;
            return self;
        }
    }
    NerAssertReport("OneFileFileSysTree.cpp", __LINE__, 0, u"false", 0);
    return nullptr;
}

bool OneFileCheckName(const CStringW& sName, DWORD& eErr, CStringW& sErr) {
    if (sName.IsEmpty())
        return Fail(6, u"name is empty", eErr, sErr);
    if (sName.FindChar(u'/') >= 0)
        return Fail(6, CStringW(u"name contains '/': ") + sName, eErr, sErr);
    // A name the container could hold but no listing may hand out would make its folder
    // unlistable, so it is not made at all.
    if (!KrCheckListedName(sName, eErr, sErr)) {
        eErr = 6;
        return false;
    }
    return true;
}

// --- paths --------------------------------------------------------------------------------------

OneFileNode* OneFileFindNodeAtPath(OneFileNode* pRoot, const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    bool inserted = false;
    return Resolve(pRoot, sPath, true, nullptr, inserted, eErr, sErr);
}

OneFileNode* OneFileAddNodeAtPath(OneFileNode* pRoot, const CStringW& sPath,
                                  std::unique_ptr<OneFileNode>& node, bool& bInserted, DWORD& eErr,
                                  CStringW& sErr) {
    return Resolve(pRoot, sPath, true, &node, bInserted, eErr, sErr);
}

std::unique_ptr<OneFileNode> OneFileDetachNodeAtPath(OneFileNode* pRoot, const CStringW& sPath, DWORD& eErr,
                                                     CStringW& sErr) {
    OneFileNode* node = OneFileFindNodeAtPath(pRoot, sPath, eErr, sErr);
    if (!node)
        return nullptr;
    if (!node->Parent()) {
        Fail(6, u"cannot detach the root folder", eErr, sErr);
        return nullptr;
    }
    return node->Detach();
}

// --- the stored forms ---------------------------------------------------------------------------

bool OneFileWriteNode(CNerStream& s, const OneFileNode& node, DWORD& eErr, CStringW& sErr) {
    if (!s.PutChar('[', eErr, sErr) || !s.PutChar('i', eErr, sErr) ||
        !NerFileInfoTicWriter(s, node.m_info, eErr, sErr) || !s.PutChar('b', eErr, sErr) ||
        !s.PutTicStringA(CStringA(node.m_body.data(), static_cast<int>(node.m_body.size())), eErr, sErr) ||
        !s.PutChar('s', eErr, sErr) || !s.PutTicStringA(node.m_sSi, eErr, sErr) ||
        !s.PutString("c<", eErr, sErr))
        return false;
    for (const auto& child : node.Children())
        if (!OneFileWriteNode(s, *child, eErr, sErr))
            return false;
    return s.PutChar('>', eErr, sErr) && s.PutChar(']', eErr, sErr);
}

bool OneFileReadNode(CNerStream& s, OneFileNode& node, int depth, DWORD& eErr, CStringW& sErr) {
    if (depth > kOneFileMaxDepth) {
        sErr.Format(u"Posn %d: folders nested deeper than %d levels", s.GetPosition(), kOneFileMaxDepth);
        eErr = 6;
        return false;
    }
    return NerReadTicRecord(s, eErr, sErr, [&](char key) {
        switch (key) {
        case 'b': {
            CStringA body;
            const bool ok = s.GetTicStringA('b', body, eErr, sErr);
            node.m_body.assign(body.GetString(), static_cast<size_t>(body.GetLength()));
            return NerTixRead(ok);
        }
        case 's':
            return NerTixRead(s.GetTicStringA('s', node.m_sSi, eErr, sErr));
        case 'i':
            return NerTixRead(NerFileInfoTicReader(s, node.m_info, eErr, sErr));
        case 'c':
            return NerTixRead(NerReadTicList(s, '<', '>', eErr, sErr, [&] {
                auto child = std::make_unique<OneFileNode>();
                if (!OneFileReadNode(s, *child, depth + 1, eErr, sErr))
                    return false;
                if (!OneFileCheckName(child->Name(), eErr, sErr)) {
                    sErr = CStringW(u"bad item name in the container: ") + sErr;
                    return false;
                }
                node.AppendChild(std::move(child));
                return true;
            }));
        default:
            // A field of a later writer, skipped with its value.
            return NerTixKey::Unknown;
        }
    });
}

bool OneFileWriteContent(CNerStream& s, const OneFileNode* pRoot, DWORD& eErr, CStringW& sErr) {
    if (!pRoot)
        return s.PutChar('-', eErr, sErr);
    return s.PutChar('=', eErr, sErr) && OneFileWriteNode(s, *pRoot, eErr, sErr);
}

bool OneFileReadContent(CNerStream& s, std::unique_ptr<OneFileNode>& root, DWORD& eErr, CStringW& sErr) {
    BYTE start = 0;
    if (!s.GetCharNoEof(start, eErr, sErr))
        return false;
    if (start == '-') {
        root = OneFileNode::NewFolder(CStringW());
        return true;
    }
    if (start != '=')
        return Fail(6, u"bad start of OneFile", eErr, sErr);
    auto fresh = OneFileNode::NewFolder(CStringW());
    if (!OneFileReadNode(s, *fresh, 0, eErr, sErr))
        return false;
    root = std::move(fresh);
    return true;
}

} // namespace NER
