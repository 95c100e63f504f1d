// Small pieces shared by the copy and transfer routines of the file-system layer. Not for use
// outside them.
#pragma once

#include "krfilesys/core/KrFileSys.h"
#include "portable/system/ner-error.h"

namespace NER {
namespace krcopy {

// Transfers make at most this many attempts and never sleep themselves.
constexpr int kMaxAttempts = 19;

// The hard-stop test before a commit: on a file system whose connection is lost or whose sink
// asked for a hard stop nothing is closed. True (with the text and code 4 or 13) in that case.
inline bool SkipClose(KrFileSys* pFS, DWORD& eErr, CStringW& sErr,
                      const char16_t* text = u"Skip Close on Disconnected/Stopped file system") {
    if (!pFS->IsDisconnectedOrStopped())
        return false;
    eErr = pFS->m_bConnectionLost.load() ? kNerErrKindNetwork : kNerErrKindStopped;
    sErr = text;
    return true;
}

// The context in front of what the failing call left; the code stays.
inline bool Prefix(const char16_t* context, CStringW& sErr) {
    sErr.Insert(0, context);
    return false;
}

// The byte-counting flag of a file system's sink, when it has one.
inline void CountBytes(KrFileSys* pFS, bool bCount) {
    if (ICopyProgress* p = pFS->GetProgress())
        p->m_bCountBytes.store(bCount);
}

// Clears the flag of a sink on every way out of a scope.
class CountBytesScope {
public:
    explicit CountBytesScope(KrFileSys* pFS) : m_pFS(pFS) {}
    ~CountBytesScope() { CountBytes(m_pFS, false); }
    CountBytesScope(const CountBytesScope&) = delete;
    CountBytesScope& operator=(const CountBytesScope&) = delete;

private:
    KrFileSys* m_pFS;
};

// A temporary name in a store that is deleted again on the way out unless it was put in place.
class StoreTempGuard {
public:
    StoreTempGuard(KrFileSys* pFS, const CStringW& sTemp, bool bArmed)
        : m_pFS(pFS), m_sTemp(sTemp), m_bArmed(bArmed) {}
    ~StoreTempGuard() { Remove(); }
    StoreTempGuard(const StoreTempGuard&) = delete;
    StoreTempGuard& operator=(const StoreTempGuard&) = delete;
    // What an abandoned attempt wrote under the name goes.
    void Remove() {
        if (!m_bArmed)
            return;
        DWORD e = 0;
        CStringW s;
        m_pFS->DeleteFile(m_sTemp, e, s);
    }
    void Disarm() { m_bArmed = false; }

private:
    KrFileSys* m_pFS;
    CStringW m_sTemp;
    bool m_bArmed;
};

inline bool Fail(DWORD code, const char16_t* text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

// Whether a source of local paths (property 20) was written while a copy read it: it gave another
// number of bytes than it had when it was opened, or its size or modification time moved since
// (the source's transfer record holds what the open saw). Such a copy would be torn, or of
// another version than the one recorded for it. Stores of other kinds are not asked (their sizes
// may not be the bytes they give, and a look costs a round trip), nor is a read from a snapshot.
bool SourceChangedDuringRead(KrFileSys* pSrc, const CStringW& sSrcPath, LONGLONG nRead);

// The name of a copy's temporary beside its destination: on a local file system or a kr-server's
// the form every scan passes over (".krtmp-" and 16 hexadecimal digits), elsewhere the store's.
CStringW CopyTempName(KrFileSys* pDst, const CStringW& sDstPath);

// A copy written anew beside its destination (handle h of pDst) takes the source's times that
// its open saw (the source's transfer record, opened) before it is closed, on a local file system
// or a kr-server's, whose renames keep them: the copy takes its name equal to its source, so a
// run cut between the rename and the caller's own time copy leaves no file stamped with the
// moment of the copy. Every write and the length come first (each moves the time). Best effort:
// the caller still sets the times once the copy has its name.
void GiveSourceTimeByHandle(const NerFileInfo& opened, KrFileSys* pDst, DWORD64 h);

} // namespace krcopy
} // namespace NER
