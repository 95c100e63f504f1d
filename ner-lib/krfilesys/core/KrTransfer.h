// The holders that close what a copy or transfer routine opened on a file system, on every way
// out of the routine, and the digest and comparison of the extended attributes of a file.
//
// A holder closes without reporting and without touching the caller's error: the failure that
// made the routine leave stays the one its caller sees. An upload or download a holder closes is
// closed without being committed. A file system whose connection is lost or whose sink asked
// for a hard stop gets no close call at all. Holders do not own the file system; they are the
// routine's own, on its stack.
//
// The digest is what the sync engine stores for a file's extended attributes and compares
// between runs and sides: MD5 over a version tag and every name and value in name order, each
// preceded by its length, so that two different maps never share a digest by construction.
//
// Threads: a holder belongs to the thread of its routine, as the file system does; the digest
// functions keep no state.
#pragma once

#include "krfilesys/core/KrFileSys.h"

namespace NER {

// A file opened with OpenFile under a handle number.
class KrOpenFileHolder {
public:
    KrOpenFileHolder() = default;
    KrOpenFileHolder(KrFileSys* pFS, DWORD64 nDescr) { Attach(pFS, nDescr); }
    ~KrOpenFileHolder() { Close(); }
    KrOpenFileHolder(const KrOpenFileHolder&) = delete;
    KrOpenFileHolder& operator=(const KrOpenFileHolder&) = delete;

    // A holder that still holds a file is reported ("!m_pFS && m_nDescr==(DWORD64)(-1)") and
    // takes the new one all the same.
    void Attach(KrFileSys* pFS, DWORD64 nDescr);
    // Closes the file unless its file system's work has ended; empty afterwards.
    void Close();
    // CloseFile with its result and error; empty afterwards whatever it gave. An empty holder
    // has nothing to close and succeeds.
    bool CloseReport(DWORD& eErr, CStringW& sErr);
    bool IsEmpty() const { return m_pFS == nullptr; }

    KrFileSys* m_pFS = nullptr;
    DWORD64 m_nDescr = kKrNoDescr;
};

// The open download of a file system (OpenDownloadEx fills it).
class KrDownloadHolder {
public:
    KrDownloadHolder() = default;
    ~KrDownloadHolder() { Close(); }
    KrDownloadHolder(const KrDownloadHolder&) = delete;
    KrDownloadHolder& operator=(const KrDownloadHolder&) = delete;

    // CloseDownload without commit unless the file system's work has ended; empty afterwards.
    void Close();
    bool IsEmpty() const { return m_pFS == nullptr; }

    KrFileSys* m_pFS = nullptr;
};

// The open upload of a file system (OpenUploadEx fills it).
class KrUploadHolder {
public:
    KrUploadHolder() = default;
    ~KrUploadHolder() { Close(); }
    KrUploadHolder(const KrUploadHolder&) = delete;
    KrUploadHolder& operator=(const KrUploadHolder&) = delete;

    // CloseUpload without commit (the upload is abandoned) unless the file system's work has
    // ended; empty afterwards.
    void Close();
    bool IsEmpty() const { return m_pFS == nullptr; }

    KrFileSys* m_pFS = nullptr;
};

// Empty for an empty map; otherwise 32 lower-case hexadecimal digits.
CStringA KrExtAttrsDigest(const KrExtAttrMap& attrs);
// The same names with the same bytes.
bool KrExtAttrsEqual(const KrExtAttrMap& first, const KrExtAttrMap& second);

} // namespace NER

using NER::KrDownloadHolder;
using NER::KrExtAttrsDigest;
using NER::KrExtAttrsEqual;
using NER::KrOpenFileHolder;
using NER::KrUploadHolder;
