/*
 * Keeps each descriptor with a single holder through attach, detach and close, and returns a whole
 * open-file record to its empty state, abandoning unfinished uploads.
 */
#include "krfilesys/local/OpenFileRecord.h"

#include <unistd.h>

#include <cerrno>

#include "portable/system/ner-error.h"
#include "platform/errors.h"

namespace NER {

void CKrLocalFile::Attach(int fd, const CStringW& path) {
    CloseQuiet();
    m_fd = fd;
    m_sPath = path;
}

int CKrLocalFile::Detach() {
    int fd = m_fd;
    m_fd = -1;
    m_sPath.Empty();
    return fd;
}

bool CKrLocalFile::Close(DWORD& win32, CStringW& sErr) {
    if (m_fd < 0)
        return true;
    // Linux gives the descriptor up even when close reports an error: never close it twice.
    const int rc = ::close(m_fd);
    // Saved at once, because later calls may change errno.
    const int err = errno;
    m_fd = -1;
    // EINTR counts as closed, since the descriptor is already gone.
    if (rc != 0 && err != EINTR) {
        NerSetLastErrno(err, NerErrnoObject::File);
        win32 = NerGetLastError();
        sErr = CStringW(u"Cannot close file: ") + NerGetLastErrorText();
        return false;
    }
    return true;
}

void CKrLocalFile::CloseQuiet() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void KrOpenFileRecord::Reset() {
    m_file.CloseQuiet();
    m_upload.Abandon();
    m_deferred.Abandon();
    m_nUploadNewMode = 0;
    m_nPosition = 0;
    m_nWriteBackFrom = m_nWriteBackEnd = 0;
    // Zero would claim a known empty file; -1 means unknown.
    m_nKnownLength = -1;
    m_sRelPath.Empty();
    m_nMode = 0;
    m_bElevated = false;
}

void KrOpenFileRecord::TakeFile(CKrLocalFile& holder) {
    m_file.CloseQuiet();
    // Copied before Detach, which empties the holder's path.
    const CStringW path = holder.Path();
    m_file.Attach(holder.Detach(), path);
}

} // namespace NER
