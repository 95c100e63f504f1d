// The extended record of one item that ListDirEx and GetInfoEx hand out: the item's
// NerFileInfo and what the option bits asked for besides (whether a folder is a bundle, the
// link target, owner and ACL texts), with the error of a step that failed for this item alone.
//
// Threads: a record belongs to its caller.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "portable/system/ner-fileinfo.h"

namespace NER {

struct NerFileInfoEx : public NerFileInfo {
    int32_t m_bBundle = 0;   // a folder whose child "Contents" is a folder (neither a link)
    KrExtAttrMap m_ExtAttrs; // the local file system leaves it empty
    CStringW m_sLinkTarget;
    BYTE m_nLinkKind = 0; // GetLinkInfo's must-drill-down flag
    CStringW m_sOwner;
    CStringW m_sACL;
    DWORD m_nErr = 0; // the code of the step that failed for this item; its text is m_sError

    NerFileInfoEx() = default;
    NerFileInfoEx(const NerFileInfoEx& other) : NerFileInfo(other) { CopyOwn(other); }
    NerFileInfoEx& operator=(const NerFileInfoEx& other) {
        if (this != &other) {
            NerFileInfo::operator=(other);
            CopyOwn(other);
        }
        return *this;
    }

private:
    void CopyOwn(const NerFileInfoEx& other) {
        m_bBundle = other.m_bBundle;
        m_ExtAttrs.RemoveAll();
        for (POSITION pos = other.m_ExtAttrs.GetHeadPosition(); pos;) {
            CStringA name, value;
            other.m_ExtAttrs.GetNextAssoc(pos, name, value);
            m_ExtAttrs.SetAt(name, value);
        }
        m_sLinkTarget = other.m_sLinkTarget;
        m_nLinkKind = other.m_nLinkKind;
        m_sOwner = other.m_sOwner;
        m_sACL = other.m_sACL;
        m_nErr = other.m_nErr;
    }
};

} // namespace NER

using NER::NerFileInfoEx;
