// Pieces shared by the source files of WinFileSys: the elevated repeats and small helpers. Not
// for use outside them.
#pragma once

#include <sys/stat.h>

#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-error.h"

namespace NER {

template <class Call>
bool WinFileSys::Elevate(const char* op, DWORD& eErr, CStringW& sErr, Call call) {
    DWORD eConnect = 0;
    CStringW sConnect;
    if (!m_elevatedFs.ConnectElevatedLocal(m_Conn.m_RunOpts.m_bCopyLockedFiles, m_pProgress, eConnect,
                                           sConnect)) {
        // The local refusal stands: the code stays access denied.
        sErr.AppendFormat(u"; Elevating %S: %s", op, sConnect);
        return false;
    }
    CStringW sServer;
    if (!call(m_elevatedFs.operator->(), eErr, sServer)) {
        sErr.AppendFormat(u"; Elevated %S: %s", op, sServer);
        return false;
    }
    return true;
}

template <class Call>
bool WinFileSys::ElevatedHandle(const char* op, DWORD& eErr, CStringW& sErr, Call call) {
    DWORD eConnect = 0;
    CStringW sConnect;
    if (!m_elevatedFs.ConnectElevatedLocal(m_Conn.m_RunOpts.m_bCopyLockedFiles, m_pProgress, eConnect,
                                           sConnect)) {
        sErr.AppendFormat(u"; Elevating %S: %s", op, sConnect);
        return false;
    }
    CStringW sServer;
    if (!call(m_elevatedFs.operator->(), eErr, sServer)) {
        sErr.AppendFormat(u"; Elevated %S: %s", op, sServer);
        return false;
    }
    return true;
}

namespace winfs {

// The statx fields every description needs.
constexpr unsigned kStatxWanted = STATX_BASIC_STATS | STATX_BTIME;

// The item is the root of a mounted volume.
inline bool IsMountRoot(const struct statx& st) {
    return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// One path component of the relative path is "." or "..", or the path holds a zero unit.
bool HasBadComponent(const CStringW& sRel);

} // namespace winfs

} // namespace NER
