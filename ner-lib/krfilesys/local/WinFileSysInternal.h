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

// The side's folder options this file system reads. The interface's stand-in record of the
// options lacks these members until the real one replaces it; then these read the real ones.
template <class T>
auto OptFatLike(const T& o, int) -> decltype(bool(o.bFatLike)) {
    return o.bFatLike;
}
template <class T>
bool OptFatLike(const T&, long) {
    return false;
}
template <class T>
auto OptPreferCompressed(const T& o, int) -> decltype(bool(o.bPreferCompressed)) {
    return o.bPreferCompressed;
}
template <class T>
bool OptPreferCompressed(const T&, long) {
    return false;
}
template <class T>
auto OptPreferUncompressed(const T& o, int) -> decltype(bool(o.bPreferUncompressed)) {
    return o.bPreferUncompressed;
}
template <class T>
bool OptPreferUncompressed(const T&, long) {
    return false;
}
template <class T>
auto OptFilePerms(const T& o, int) -> decltype(DWORD(o.nFilePerms)) {
    return o.nFilePerms;
}
template <class T>
DWORD OptFilePerms(const T&, long) {
    return 0x800001A4; // 0644
}
template <class T>
auto OptFolderPerms(const T& o, int) -> decltype(DWORD(o.nFolderPerms)) {
    return o.nFolderPerms;
}
template <class T>
DWORD OptFolderPerms(const T&, long) {
    return 0x800001ED; // 0755
}

// One path component of the relative path is "." or "..", or the path holds a zero unit.
bool HasBadComponent(const CStringW& sRel);

} // namespace winfs

} // namespace NER
