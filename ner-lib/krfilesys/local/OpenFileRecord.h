// The local file system's record of one file opened under a handle number: the descriptor with
// the local path it was opened under, the logical position, the path and mode the caller gave,
// and whether the file lives in the elevated channel instead. The position is the file
// system's own (every read and write goes to it with pread and pwrite), so a file closed for
// sleep and reopened on wake, or reopened for every read in unlocked reading, goes on where it
// was. An upload's record also holds the temporary file beside its target that the upload writes
// (the descriptor of the record is a second one on it), or, for an upload into a temporary name
// that its caller flushes, that name itself: CloseUpload puts it in place or removes it, and
// every other end of the record (Reset) removes it, so the target never holds a part.
//
// Threads: a record belongs to its file system's table and to that file system's thread.
#pragma once

#include "krfilesys/local/LocalCopy.h"
#include "portable/base/ner-string.h"
#include "platform/atomicfile.h"
#include "platform/types.h"

namespace NER {

// One descriptor and the path it was opened under; exactly one holder owns a descriptor.
class CKrLocalFile {
public:
    CKrLocalFile() = default;
    ~CKrLocalFile() { CloseQuiet(); }
    CKrLocalFile(const CKrLocalFile&) = delete;
    CKrLocalFile& operator=(const CKrLocalFile&) = delete;

    // Closes what was held first.
    void Attach(int fd, const CStringW& path);
    // Gives the descriptor up without closing it; the holder is left empty.
    int Detach();
    // False with the system's Win32 number and text when the close reports an error (the
    // descriptor is given up all the same).
    bool Close(DWORD& win32, CStringW& sErr);
    void CloseQuiet();

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const CStringW& Path() const { return m_sPath; }

private:
    int m_fd = -1;
    CStringW m_sPath;
};

struct KrOpenFileRecord {
    CKrLocalFile m_file;
    ULONGLONG m_nPosition = 0;
    // The run of bytes written one after the other whose write-back has not been started yet.
    ULONGLONG m_nWriteBackFrom = 0;
    ULONGLONG m_nWriteBackEnd = 0;
    // The file's length as the open found it and this handle's writes and cuts changed it since;
    // -1 where that is not known (another way in, a failed write), and the close then looks.
    LONGLONG m_nKnownLength = -1;
    CStringW m_sRelPath;
    DWORD m_nMode = 0;
    bool m_bElevated = false;
    CNerAtomicFile m_upload;       // open while an upload is written
    // Open instead while an upload is written straight into a temporary name whose flush the
    // caller takes over (WinFileSys::m_bDeferFlush).
    CKrTempNameWriter m_deferred;
    unsigned m_nUploadNewMode = 0; // the mode the upload gets when it replaces no file

    bool IsUpload() const { return m_upload.IsOpen() || m_deferred.IsOpen(); }
    // Closes the file quietly and removes an upload's temporary file; position 0, no path,
    // mode 0, not elevated.
    void Reset();
    // Closes the record's own file, then takes the holder's descriptor and path; the holder is
    // left empty.
    void TakeFile(CKrLocalFile& holder);
};

} // namespace NER

using NER::CKrLocalFile;
using NER::KrOpenFileRecord;
