// Pieces shared by the source files of WinFileSys: the shape every operation of a local path
// has (an attempt waited out after network failures and repeated on the local server after a
// refusal for lack of rights), the elevated repeat, and small helpers. Not for use outside them.
#pragma once

#include <sys/stat.h>

#include <vector>

#include "krfilesys/local/LocalSecurity.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-error.h"
#include "platform/errors.h"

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

template <class Attempt, class Call>
bool WinFileSys::Retrying(const char* verb, const char* op, DWORD& eErr, CStringW& sErr, Attempt attempt,
                          Call elevated) {
    m_retry.Init(static_cast<int>(m_Conn.m_RunOpts.m_nRetryTimeoutSec), m_pProgress);
    for (;;) {
        switch (attempt()) {
        case KrTry::Done:
            return true;
        case KrTry::Final:
            return false;
        case KrTry::Failed:
            break;
        }
        if (eErr == kNerErrKindNetwork) {
            if (!WaitAfterNetworkFailure(verb, eErr, sErr))
                return false;
            continue;
        }
        if (op && MayElevate(eErr))
            return Elevate(op, eErr, sErr, elevated);
        return false;
    }
}

template <class Attempt>
bool WinFileSys::Retrying(const char* verb, DWORD& eErr, CStringW& sErr, Attempt attempt) {
    return Retrying(verb, nullptr, eErr, sErr, attempt, [](KrFileSys*, DWORD&, CStringW&) { return false; });
}

template <class Act, class Call>
bool WinFileSys::OnItem(const CStringW& sPath, const char* op, DWORD& eErr, CStringW& sErr, Act act,
                        Call elevated) {
    CKrLocalItem item;
    CStringW local;
    if (!OpenRel(sPath, item, local, u"", eErr, sErr))
        return false;
    DWORD win32 = 0;
    CStringW text;
    if (act(item, win32, text))
        return true;
    MapWin32Error(win32, eErr);
    sErr = text;
    // A text that is no owner or ACL is the caller's: the server could not read it either.
    if (op && win32 != ERROR_INVALID_PARAMETER && MayElevate(eErr))
        return Elevate(op, eErr, sErr,
                       [&](KrFileSys* fs, DWORD& e, CStringW& s) { return elevated(fs, local, e, s); });
    return false;
}

template <class Act>
bool WinFileSys::OnItem(const CStringW& sPath, DWORD& eErr, CStringW& sErr, Act act) {
    return OnItem(sPath, nullptr, eErr, sErr, act,
                  [](KrFileSys*, const CStringW&, DWORD&, CStringW&) { return false; });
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

// A listing in parts on this thread (WinFileSys::ListDirInParts): where ListFolder hands each
// block of entries, and the owners of the block being handed over as the listing's own stat of
// each entry read them, so that GetFolderOwners, asked by the part's handler, reads no entry a
// second time. One file system may be listed by several threads at once, so the target is the
// calling thread's own, for that file system alone.
struct ListPartTarget {
    struct Owner {
        const NerFileInfo* item; // the record handed over
        uid_t uid;
        gid_t gid;
    };
    const WinFileSys* fs = nullptr;
    const KrFileSys::ListPartFn* onPart = nullptr;
    const CStringW* folder = nullptr; // as ListDirInParts was given it
    std::vector<Owner> owners;        // in the order of the block's records
    KrOwnerTexts* texts = nullptr;    // each account named once for the whole listing
};
extern thread_local ListPartTarget t_listPart;

} // namespace winfs

} // namespace NER
